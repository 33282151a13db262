# Sourced by the test and demo scripts: finds or installs what the build needs.

need_apt=()
cmake --version >/dev/null 2>&1 || need_apt+=(cmake)
ninja --version >/dev/null 2>&1 || need_apt+=(ninja-build)
command -v g++ >/dev/null || need_apt+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev)
[ -f /usr/include/vterm.h ] || need_apt+=(libvterm-dev)
# clang with its libFuzzer runtime, for the fuzz targets (tests/fuzz).
{ command -v clang++-19 >/dev/null &&
  compgen -G "/usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null; } ||
    need_apt+=(clang-19 libclang-rt-19-dev)
if [ ${#need_apt[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "installing: ${need_apt[*]}"
        apt-get update -qq >/dev/null
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}" >/dev/null
    else
        echo "missing packages; run: sudo apt-get install ${need_apt[*]}" >&2
        exit 1
    fi
fi

# A Python 3.13 interpreter: on PATH, or one of pyenv's.
find_python313() {
    local c
    for c in python3.13 "$HOME"/.pyenv/versions/3.13*/bin/python3.13 /usr/local/bin/python3.13 \
             /usr/bin/python3.13; do
        if "$c" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1; then
            command -v "$c" 2>/dev/null || echo "$c"
            return 0
        fi
    done
    echo "no Python 3.13 interpreter found; install python3.13 with its headers" >&2
    return 1
}

VENV=${DULM_VENV:-$PWD/.venv}
ensure_venv() {
    if [ ! -x "$VENV/bin/python" ]; then
        local py
        py=$(find_python313)
        "$py" -m venv "$VENV"
    fi
    # pip only when something is missing: a complete environment starts at once.
    "$VENV/bin/python" -c 'import scikit_build_core, pytest, pyte' >/dev/null 2>&1 ||
        "$VENV/bin/python" -m pip install -q scikit-build-core pytest pyte
}
