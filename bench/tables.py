"""Turns the kept runs of bench/run_tables.sh into docs/performance.md's tables: each figure
the median of the runs, with the smallest and largest in brackets.

    python3 bench/tables.py build/native/bench-tables 3 "taskset -c 6,7" build/native
"""

import pathlib
import re
import statistics
import sys

# A frame row: scene, size, dulm us and bytes, ncurses us and bytes (or "-"), then frame_bench's
# ratio or widget_frame_bench's ratios and targets.
FRAME_ROW = re.compile(
    r"^(?P<scene>.+?)\s+(?P<size>\d+x\d+)\s+(?P<du>[\d.]+)\s+(?P<db>\d+)"
    r"\s+(?P<cu>[\d.]+|-)\s+(?P<cb>\d+|-)\s*(?P<rest>.*)$")
# One ratio of widget_frame_bench: "0.26 x ncurses (<= 0.5 set at 200x60)", "0.81 x one-row
# Text change <= 3 ok".
RATIO = re.compile(r"^(?P<value>[\d.]+) x (?P<against>.+?)(?: \(?<= (?P<target>[\d.]+).*)?$")
MEMORY_ROW = re.compile(r"^(?P<scene>.+?)\s+(?P<dulm>\d+)\s+(?P<curses>\d+|-)\s+(?P<rest>.*)$")

# widget_frame_bench's scenes by family: the first pattern a scene name matches.
WIDGET_FAMILIES = [
    ("First frames", r"^first frame"),
    ("Structure changes that touch what they change",
     r"middle row freed|^Menu made|^SplitPane divider|^full-window Dialog|^1,000 one-row widgets"),
    ("Logs", r"^log |log of|^TextArea log|^ListView log|^Text log"),
    ("Scrolling", r"^ScrollContainer of"),
    ("Structure changes and Texts that set no colour", r"default Texts|^Dialog|^window resized"),
    ("Many widgets and nesting", r"^one of \d{3,} one-row Texts changes$|^972-Text|^Boxes nested"),
    ("Standard widgets, small changes", r"."),
]


def spread(values, digits=None):
    """The median and, where the runs differ, the smallest and largest."""
    mid = statistics.median(values)
    low, high = min(values), max(values)
    if low == high:
        return number(mid, digits)
    return f"{number(mid, digits)} ({number(low, digits)}-{number(high, digits)})"


def number(value, digits=None):
    if digits is None:
        digits = 2 if value < 100 else 1 if value < 1000 else 0
    return f"{value:,.{digits}f}"


def frame_rows(paths):
    """{(scene, size): [parsed row of each run]} in the order of the first run."""
    rows = {}
    for path in paths:
        for line in path.read_text().splitlines()[1:]:
            match = FRAME_ROW.match(line.strip())
            if match:
                rows.setdefault((match["scene"], match["size"]), []).append(match.groupdict())
    return rows


def ratios(rest):
    """[(value, against, target)] of one widget_frame_bench row."""
    found = []
    for part in filter(None, (p.strip() for p in rest.split(";"))):
        match = RATIO.match(part)
        if match:
            target = float(match["target"]) if match["target"] else None
            found.append((float(match["value"]), match["against"], target))
    return found


def ncurses_columns(runs):
    if any(r["cu"] == "-" for r in runs):
        return ["-", "-"]
    return [spread([float(r["cu"]) for r in runs]), spread([float(r["cb"]) for r in runs], 0)]


def frame_bench_table(rows):
    print("| scene | size | dulm µs | dulm B | ncurses µs | ncurses B | dulm / ncurses |")
    print("|---|---|---|---|---|---|---|")
    for (scene, size), runs in rows.items():
        cells = [scene, size, spread([float(r["du"]) for r in runs]),
                 spread([float(r["db"]) for r in runs], 0), *ncurses_columns(runs)]
        rest = [float(r["rest"]) for r in runs if re.fullmatch(r"[\d.]+", r["rest"])]
        cells.append(spread(rest) if rest else "")
        print("| " + " | ".join(cells) + " |")


def ratio_cells(runs):
    """The ratio column (each ratio's spread and what it is against) and the target column
    (met or missed by the median, at 200x60 where the targets are set)."""
    per_run = [ratios(r["rest"]) for r in runs]
    if not per_run[0]:
        return "", ""
    texts, targets = [], []
    for k, (_, against, target) in enumerate(per_run[0]):
        values = [found[k][0] for found in per_run if len(found) > k]
        texts.append(f"{spread(values)} x {against}")
        if target is not None:
            met = "met" if statistics.median(values) <= target else "missed"
            targets.append(f"<= {target:g} {met}" if runs[0]["size"] == "200x60" else f"(<= {target:g})")
    return "; ".join(texts), "; ".join(targets)


def widget_frame_tables(rows):
    families = {name: [] for name, _ in WIDGET_FAMILIES}
    for key in rows:
        name = next(n for n, pattern in WIDGET_FAMILIES if re.search(pattern, key[0]))
        families[name].append(key)
    for name, _ in reversed(WIDGET_FAMILIES):
        if not families[name]:
            continue
        print(f"\n#### {name}\n")
        print("| scene | size | dulm µs | dulm B | ncurses µs | ncurses B | ratio | target |")
        print("|---|---|---|---|---|---|---|---|")
        for key in sorted(families[name], key=lambda k: (k[1] != "200x60", list(rows).index(k))):
            runs = rows[key]
            cells = [key[0], key[1], spread([float(r["du"]) for r in runs]),
                     spread([float(r["db"]) for r in runs], 0), *ncurses_columns(runs),
                     *ratio_cells(runs)]
            print("| " + " | ".join(cells) + " |")


def memory_table(paths):
    rows = {}
    for path in paths:
        for line in path.read_text().splitlines()[1:]:
            match = MEMORY_ROW.match(line.strip())
            if match:
                rows.setdefault(match["scene"], []).append(match.groupdict())
    print("| scene | dulm B | ncurses B | ratio | target |")
    print("|---|---|---|---|---|")
    for scene, runs in rows.items():
        curses = "-" if runs[0]["curses"] == "-" else spread([float(r["curses"]) for r in runs], 0)
        parts = [re.match(r"([\d.]+) x ([^;<]*?)\s*(?:;\s*)?(<=.*?)?(?: ok| MISSED)?$", r["rest"]) for r in runs]
        ratio = f"{spread([float(m[1]) for m in parts])} x {parts[0][2]}" if all(parts) else runs[0]["rest"]
        target = parts[0][3] or "" if all(parts) else ""
        cells = [scene, spread([float(r["dulm"]) for r in runs], 0), curses, ratio, target]
        print("| " + " | ".join(cells) + " |")


def loads(out, bench):
    found = []
    for path in sorted(out.glob(f"{bench}.*.load.txt")):
        match = re.search(r"load average: ([\d.]+)", path.read_text())
        if match:
            found.append(match[1])
    return ", ".join(found)


def nproc():
    import os
    return os.cpu_count()


def main():
    out, runs, pin, build = pathlib.Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    prefix = f"{pin} " if pin else ""
    when = out / "when.txt"
    if when.exists():
        print(f"\nRuns started {when.read_text().strip()}; {nproc()} cores.")
    for bench, title in (("frame_bench", "Whole frames of a test builder"),
                         ("widget_frame_bench", "Standard widgets, as programs build them"),
                         ("widget_memory_bench", "Memory per widget")):
        paths = [out / f"{bench}.{k}.txt" for k in range(1, runs + 1)]
        print(f"\n### {title}\n")
        print(f"`{prefix}{build}/bench/{bench}`, {runs} runs; load average (1 min) before each: "
              f"{loads(out, bench)}.\n")
        if bench == "frame_bench":
            frame_bench_table(frame_rows(paths))
        elif bench == "widget_frame_bench":
            widget_frame_tables(frame_rows(paths))
        else:
            memory_table(paths)


if __name__ == "__main__":
    main()
