#!/usr/bin/env bash
# Runs the benches that compare dulm with ncurses (frame_bench, widget_frame_bench,
# widget_memory_bench) several times each and prints docs/performance.md's tables: for every
# figure the median of the runs and, in brackets, the smallest and largest.
#
#   bash bench/run_tables.sh              # three runs of each, the benches of build/native
#   bash bench/run_tables.sh 5            # five runs of each
#   DULM_BENCH_BUILD=build/release DULM_BENCH_CPUS=2,3 bash bench/run_tables.sh
#
# The raw output of every run, and the load before it (uptime), are kept in
# $DULM_BENCH_BUILD/bench-tables/. The frames run on the first of DULM_BENCH_CPUS and the
# pipe's reader on the last (the benches pin themselves within what taskset allows).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=${DULM_BENCH_BUILD:-build/native}
cpus=${DULM_BENCH_CPUS:-6,7}
cd "$root"
out="$build/bench-tables"
mkdir -p "$out"
rm -f "$out"/*.txt

# When and on which tree, for the page's header.
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), the tree at $(git rev-parse --short HEAD 2>/dev/null || echo '?')" > "$out/when.txt"

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpus"); fi

for bench in frame_bench widget_frame_bench widget_memory_bench; do
    exe="$build/bench/$bench"
    if [ ! -x "$exe" ]; then
        echo "no $exe: build it first (cmake --build $build --target $bench)" >&2
        exit 1
    fi
    for run in $(seq 1 "$runs"); do
        echo "$bench, run $run of $runs" >&2
        uptime > "$out/$bench.$run.load.txt"
        "${pin[@]}" "$exe" > "$out/$bench.$run.txt"
    done
done

python3 "$root/bench/tables.py" "$out" "$runs" "${pin[*]}" "$build"
