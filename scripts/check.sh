#!/usr/bin/env bash
# The check to run for a change: the plain native build and its tests, then the Python and
# terminal tests; none of the sanitizer and fuzz builds of scripts/test.sh. Arguments are
# passed to pytest (bash scripts/check.sh -k readme). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== native tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$jobs"
ctest --test-dir build/native -j "$jobs" --output-on-failure --timeout 900

echo "== Python and terminal tests"
ensure_venv
"$VENV/bin/python" -m pip install -q .
"$VENV/bin/python" -m pytest -q tests/python tests/terminal "$@"
