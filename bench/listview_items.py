"""A log viewer's ListView given its whole list through the Python module, against joining
the same items in Python: each row of the log, the program adds an item and calls
dulm_listview_set_items() with the whole list (the module converts the list, the engine
copies the items) and selects the last, against b"\\n".join() of the same list. Calls
alternate in blocks; each figure is the median over blocks, with the spread of the blocks.
A frame (main_loop) follows each call when --frames is given, for the viewer's whole cost.

    .venv/bin/python bench/listview_items.py [--items 100000] [--blocks 15] [--calls 20]
"""

import argparse
import statistics
import time

from dulm.core import _dulm_cy as m
from drained_pty import stdout_on_drained_pty

COLS, ROWS = 200, 60


def log_line(k):
    return b"%06d  request %d handled in %3d us, status ok" % (k, k * 7 % 100000, k * 13 % 1000)


def spread(values, digits=1):
    """The median and the range of a list of figures, as text."""
    f = "%%.%df" % digits
    return (f + "  (" + f + "-" + f + ")") % (statistics.median(values), min(values), max(values))


def measure(n, blocks, calls, frames):
    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"log") == 0
    uid = m.dulm_create_object(b"ListViewBuilder", b"log", 1.0, 1.0, 0.0, 0.0)
    obj = m._dulm_get_object_addr_by_uid(uid)
    m.dulm_select_scene(b"log")
    items = [log_line(k) for k in range(n)]
    set_items, select, join = m.dulm_listview_set_items, m.dulm_listview_set_selected, b"\n".join
    main_loop = m.main_loop
    assert set_items(obj, items) == 0
    for _ in range(3):
        main_loop()
    dulm_us, join_us = [], []
    for b in range(blocks):
        for side in ((0, 1) if b % 2 == 0 else (1, 0)):
            del items[n:]
            start = time.perf_counter()
            for k in range(calls):
                items.append(log_line(n + k))
                if side == 0:
                    set_items(obj, items)
                    select(obj, len(items) - 1)
                    if frames:
                        main_loop()
                else:
                    join(items)
            us = (time.perf_counter() - start) / calls * 1e6
            (dulm_us if side == 0 else join_us).append(us)
    return dulm_us, join_us


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--items", type=int, default=100000)
    parser.add_argument("--blocks", type=int, default=15)
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--frames", action="store_true", help="a main_loop() after each call")
    args = parser.parse_args()
    with stdout_on_drained_pty(COLS, ROWS):
        dulm_us, join_us = measure(args.items, args.blocks, args.calls, args.frames)
    ratios = [d / j for d, j in zip(dulm_us, join_us)]
    what = "set_items + select" + (" + frame" if args.frames else "")
    print("%d items, us a call, median (range) over %d blocks" % (args.items, args.blocks))
    print("  %-28s %s" % (what, spread(dulm_us)))
    print("  %-28s %s" % ('b"\\n".join', spread(join_us)))
    print("  %-28s %s  (target <= 4)" % ("ratio", spread(ratios, 2)))


if __name__ == "__main__":
    main()
