#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan), replays the kept
# corpus and regression inputs of every target, then fuzzes every target at the same time for
# the given seconds each (10 by default), starting from the seed corpus. New inputs go to
# build/fuzz/corpus/<target>, a crash to build/fuzz/artifacts; the logs are in build/fuzz/logs.
#   bash tests/fuzz/run.sh        # the short run of the test command
#   bash tests/fuzz/run.sh 900    # a longer run
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
cxx=${DULM_FUZZ_CXX:-$(command -v clang++-19 || true)}
if [ -z "$cxx" ]; then
    echo "no clang++-19 for the fuzz targets; run: sudo apt-get install clang-19 libclang-rt-19-dev" >&2
    exit 1
fi
out=${DULM_FUZZ_OUT:-build/fuzz}  # another directory lets two runs go side by side
# DULM_WERROR=ON (the test command sets it) makes a compiler warning fail the build.
cmake -S tests/fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DDULM_WERROR="${DULM_WERROR:-OFF}" >/dev/null
cmake --build "$out" -j4
mkdir -p "$out/logs" "$out/artifacts"

# Bounds, so that a real fault is reported rather than the machine swapping: one input may
# take 10 s, one allocation 512 MB (a bounded cell array is 160 MB), the process 2 GB.
opts=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -close_fd_mask=1)
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

targets=()
for src in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
done

status=0
for t in "${targets[@]}"; do
    for kept in tests/fuzz/corpus/$t tests/fuzz/regressions/$t; do
        compgen -G "$kept/*" >/dev/null || continue
        log="$out/logs/$t-$(basename "$(dirname "$kept")").log"
        if "$out/${t}_fuzz" "${opts[@]}" "$kept"/* >"$log" 2>&1; then
            echo "fuzz $t: $(compgen -G "$kept/*" | wc -l) kept inputs of $kept replayed"
        else
            echo "fuzz $t: a kept input of $kept fails" >&2
            tail -40 "$log" >&2
            status=1
        fi
    done
done

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t"
    "$out/${t}_fuzz" "${opts[@]}" -max_total_time="$seconds" -artifact_prefix="$out/artifacts/$t-" \
        "$out/corpus/$t" "tests/fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1 &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "fuzz $t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/logs/$t.log" | tail -1)"
    else
        echo "fuzz $t found a fault; the input is in $out/artifacts, the log:" >&2
        tail -60 "$out/logs/$t.log" >&2
        status=1
    fi
done
exit $status
