#!/usr/bin/env bash
# Runs the demo (examples/demo.py) in this terminal. Builds and installs the package into
# the virtual environment first when it is missing or older than the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ensure_venv

installed_module() {  # the installed extension module's path, or nothing
    (cd / && "$VENV/bin/python" -c 'import dulm.core._dulm_cy as m; print(m.__file__)' \
        2>/dev/null) || true
}

module=$(installed_module)
if [ -z "$module" ] || [ -n "$(find native src CMakeLists.txt pyproject.toml -newer "$module" \
        -print -quit 2>/dev/null)" ]; then
    echo "building and installing dulm into $VENV (this takes a minute) ..."
    "$VENV/bin/python" -m pip install -q .
fi

exec "$VENV/bin/python" examples/demo.py "$@"
