#!/usr/bin/env bash
# Runs every test: native (plain and with AddressSanitizer + UBSan), Python and terminal.
# Installs what is missing first. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
# A compiler warning fails the native and fuzz builds (each is kept free of them); the Python
# extension is built as a user builds it.
export DULM_WERROR=ON

run_native() {  # build dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DDULM_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

# The native test binary once more with DULM_CHECKING=1, split among processes by gtest's
# shards: every frame of every test is checked against the frame with every shortcut off,
# and each process's line on standard error must report no difference.
run_checking() {  # build dir
    local bin=$1/tests/native/dulm_native_tests logs status=0 frames=0 i
    logs=$(mktemp -d)
    local pids=()
    for ((i = 0; i < jobs; i++)); do
        DULM_CHECKING=1 GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i "$bin" \
            >"$logs/$i.out" 2>"$logs/$i.err" &
        pids+=($!)
    done
    for ((i = 0; i < jobs; i++)); do
        local line
        wait "${pids[$i]}" || { tail -60 "$logs/$i.out" >&2; status=1; }
        line=$(grep '^dulm checking mode: ' "$logs/$i.err" || true)
        if [[ $line =~ ^dulm\ checking\ mode:\ ([0-9]+)\ frames\ checked,\ 0\ differences$ ]]; then
            frames=$((frames + BASH_REMATCH[1]))
        else
            echo "checking mode, shard $i: ${line:-no report}" >&2
            status=1
        fi
    done
    echo "checking mode: $frames frames checked in $jobs processes"
    rm -rf "$logs"
    return $status
}

echo "== native tests"
run_native build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== native tests in the checking mode"
run_checking build/native
echo "== native tests under AddressSanitizer and UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_native build/asan -DCMAKE_BUILD_TYPE=Debug -DDULM_SANITIZE=ON -DDULM_BUILD_BENCH=OFF
echo "== threaded stress test under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_native build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDULM_SANITIZE_THREAD=ON -DDULM_BUILD_BENCH=OFF

echo "== fuzz targets (libFuzzer with AddressSanitizer and UBSan), 10 s each"
bash tests/fuzz/run.sh 10

if [ -d tests/python ] && ls tests/python/test_*.py >/dev/null 2>&1; then
    echo "== Python and terminal tests"
    ensure_venv
    "$VENV/bin/python" -m pip install -q . 
    "$VENV/bin/python" -m pytest -q tests/python tests/terminal
fi
