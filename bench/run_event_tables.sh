#!/usr/bin/env bash
# Runs the benches of input, edits and frees against ncurses (input_frames_bench at 20,000,
# 2,000 and 200 widgets, edit_key_bench, free_order_bench by calls and by a stream) several
# times each, counts the event and key frames' instructions under callgrind once (they do not
# depend on the load), and prints docs/performance.md's tables of them.
#
#   bash bench/run_event_tables.sh          # three runs of each, the benches of build/native
#   DULM_BENCH_BUILD=build/release DULM_BENCH_CPUS=2,3 bash bench/run_event_tables.sh 5
#
# The raw output of every run, and the load before it, are kept in
# $DULM_BENCH_BUILD/bench-event-tables/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=${DULM_BENCH_BUILD:-build/native}
cpus=${DULM_BENCH_CPUS:-2,3}
cd "$root"
out="$build/bench-event-tables"
mkdir -p "$out"
rm -f "$out"/*.txt
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), the tree at $(git rev-parse --short HEAD 2>/dev/null || echo '?')" > "$out/when.txt"

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpus"); fi
# A bench's exit status says whether its own target was met; the tables say that too.
bench() { "${pin[@]}" "$build/bench/$1" "${@:2}" || true; }

for run in $(seq 1 "$runs"); do
    echo "run $run of $runs" >&2
    uptime > "$out/input.$run.load.txt"
    for count in 20000 2000 200; do bench input_frames_bench "" "$count"; done > "$out/input.$run.txt"
    uptime > "$out/edit.$run.load.txt"
    bench edit_key_bench > "$out/edit.$run.txt"
    uptime > "$out/free.$run.load.txt"
    { bench free_order_bench calls; bench free_order_bench stream; } > "$out/free.$run.txt"
done

if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
    frames=60
    for scene in Buttons Input ScrollContainer; do
        for count in 20000 2000 200; do
            echo "callgrind: $scene $count" >&2
            raw="$out/callgrind.$scene.$count.$frames.out"
            DULM_BENCH_FRAMES=$frames valgrind --tool=callgrind --toggle-collect='*event_frame*' \
                --callgrind-out-file="$raw" "$build/bench/input_frames_bench" "$scene" "$count" \
                > /dev/null 2>&1
            # Three runs of `frames` event frames each, so 3 * frames frames in all.
            callgrind_annotate --inclusive=yes "$raw" > "$out/callgrind.$scene.$count.$((3 * frames)).txt"
        done
    done
    # The key frames of the edit bench: three runs of `frames` keys a side (its first start
    # not counted), in a child process of the bench.
    for lines in 100000 10000; do
        echo "callgrind: edit $lines" >&2
        rm -f "$out"/callgrind.Edit.raw.*
        DULM_BENCH_KEYS=$frames valgrind --tool=callgrind --trace-children=yes \
            --toggle-collect='*key_frame*' --callgrind-out-file="$out/callgrind.Edit.raw.%p" \
            "$build/bench/edit_key_bench" "$lines" > /dev/null 2>&1 || true
        raw=$(ls -S "$out"/callgrind.Edit.raw.* | head -1)
        callgrind_annotate --inclusive=yes "$raw" > "$out/callgrind.Edit.$lines.$((3 * frames)).txt"
        rm -f "$out"/callgrind.Edit.raw.*
    done
fi

python3 "$root/bench/event_tables.py" "$out"
