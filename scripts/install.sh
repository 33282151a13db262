#!/usr/bin/env bash
# Installs dulm into the virtual environment .venv (made with Python 3.13 when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ensure_venv
"$VENV/bin/python" -m pip install .
echo "installed into $VENV; run programs with $VENV/bin/python"
