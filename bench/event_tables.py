"""Turns the kept runs of bench/run_event_tables.sh into docs/performance.md's tables of input,
edits and frees: each figure the median of the runs, with the smallest and largest in brackets.

    python3 bench/event_tables.py build/native/bench-event-tables
"""

import pathlib
import re
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from tables import loads, number, spread  # noqa: E402

INPUT_ROW = re.compile(
    r"^(?P<scene>\D+?)\s+(?P<count>\d+)\s+(?P<run>\d+)\s+(?P<event>[\d.]+)\s+(?P<loop>[\d.]+)"
    r"\s+(?P<after>[\d.]+)\s+(?P<idle>[\d.]+)\s+(?P<curses>[\d.]+|-)")
EDIT_ROW = re.compile(r"^(?P<lines>\d+) lines\s+(?P<dulm>[\d.]+)\S*\s+(?:\([^)]*\)\s+)?"
                      r"(?P<curses>[\d.]+)")
FREE_ROW = re.compile(r"^(?P<road>calls|stream)\s+(?P<objects>\d+)\s+(?P<oldest>[\d.]+)"
                      r"\s+(?P<newest>[\d.]+)\s+(?P<random>[\d.]+)")
INSTR = re.compile(r"^\s*([\d,]+) .*\b(dulm|curses)_(?:event|key)_frame")


def rows(paths, pattern):
    found = {}
    for path in paths:
        for line in path.read_text().splitlines():
            match = pattern.match(line.strip())
            if match:
                found.setdefault(key_of(match), []).append(match.groupdict())
    return found


def key_of(match):
    """What names a row: its scene and count, its line count, or its road and objects."""
    return tuple(v for k, v in match.groupdict().items()
                 if k in ("scene", "count", "lines", "road", "objects"))


def column(runs, name):
    return [float(r[name]) for r in runs]


def ratio(runs, top, bottom):
    return [float(r[top]) / float(r[bottom]) for r in runs if r[bottom] not in ("-", "0")]


def met(values, target):
    return "met" if statistics.median(values) <= target else "missed"


def instructions(out):
    """{(scene word, count): (dulm, curses) instructions per event frame}."""
    found = {}
    for path in sorted(out.glob("callgrind.*.txt")):
        _, scene, count, frames = path.stem.split(".")[0:4]
        totals = {}
        for line in path.read_text().splitlines():
            match = INSTR.match(line)
            if match:  # the first is the inclusive count; the source lines come later
                totals.setdefault(match[2], int(match[1].replace(",", "")) / int(frames))
        found[(scene, count)] = totals
    return found


def input_tables(out):
    runs = rows(sorted(out.glob("input.*.txt")), INPUT_ROW)
    counts = instructions(out)
    print("| scene | widgets | dulm event µs | dulm loop µs | ncurses µs | event / ncurses "
          "| dulm instr. | ncurses instr. | instr. ratio | target |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (scene, count), found in runs.items():
        word = ("ScrollContainer" if "ScrollContainer" in scene
                else "Buttons" if "Button" in scene else "Input")
        instr = counts.get((word, count), {})
        dulm, curses = instr.get("dulm"), instr.get("curses")
        target = ""
        if count == "20000":
            target = f"<= 1 {met(ratio(found, 'event', 'curses'), 1)} by time"
            if dulm and curses:
                target += f", {'met' if dulm <= curses else 'missed'} by instructions"
        cells = [scene, f"{int(count):,}", spread(column(found, "event")),
                 spread(column(found, "loop")), spread(column(found, "curses")),
                 spread(ratio(found, "event", "curses")),
                 f"{dulm:,.0f}" if dulm else "", f"{curses:,.0f}" if curses else "",
                 number(dulm / curses) if dulm and curses else "", target]
        print("| " + " | ".join(cells) + " |")
    print("\n| scene | widgets | after µs | idle µs | after / idle | target |")
    print("|---|---|---|---|---|---|")
    for (scene, count), found in runs.items():
        idle = column(found, "idle")
        target = f"after <= 2x idle {met(ratio(found, 'after', 'idle'), 2)}; idle <= 1 µs {met(idle, 1)}"
        cells = [scene, f"{int(count):,}", spread(column(found, "after")), spread(idle),
                 spread(ratio(found, "after", "idle")), target]
        print("| " + " | ".join(cells) + " |")


def edit_table(out):
    runs = rows(sorted(out.glob("edit.*.txt")), EDIT_ROW)
    counts = instructions(out)
    print("| scene | dulm µs | ncurses µs | dulm / ncurses | dulm instr. | ncurses instr. "
          "| instr. ratio | target |")
    print("|---|---|---|---|---|---|---|---|")
    for (lines,), found in runs.items():
        values = ratio(found, "dulm", "curses")
        instr = counts.get(("Edit", lines), {})
        dulm, curses = instr.get("dulm"), instr.get("curses")
        target = f"<= 1 {met(values, 1)}" if lines == "100000" else ""
        cells = [f"one key mid-TextArea, {int(lines):,} lines", spread(column(found, "dulm")),
                 spread(column(found, "curses")), spread(values),
                 f"{dulm:,.0f}" if dulm else "", f"{curses:,.0f}" if curses else "",
                 number(dulm / curses) if dulm and curses else "", target]
        print("| " + " | ".join(cells) + " |")


def free_table(out):
    runs = rows(sorted(out.glob("free.*.txt")), FREE_ROW)
    print("| road | objects | oldest first ms | newest first ms | random ms | random / oldest "
          "| target |")
    print("|---|---|---|---|---|---|---|")
    for (road, objects), found in runs.items():
        values = ratio(found, "random", "oldest")
        target = f"<= 4 {met(values, 4)}" if objects == "200000" else ""
        cells = [road, f"{int(objects):,}", spread(column(found, "oldest")),
                 spread(column(found, "newest")), spread(column(found, "random")),
                 spread(values), target]
        print("| " + " | ".join(cells) + " |")


def main():
    out = pathlib.Path(sys.argv[1])
    when = out / "when.txt"
    if when.exists():
        print(f"Runs started {when.read_text().strip()}.")
    for title, prefix, table in (("Input among crowds", "input", input_tables),
                                 ("Edits", "edit", edit_table), ("Frees", "free", free_table)):
        print(f"\n#### {title}\n\nLoad average (1 min) before each run: {loads(out, prefix)}.\n")
        table(out)


if __name__ == "__main__":
    main()
