"""Layout and object counts as they grow: one main_loop() with a Row of 100 children of
basis 2^20 (the base sizes far exceed the row), a Column of 20,000 children of height 0.1,
the cost per object of making and freeing 20,000 and 200,000 objects from Python, and a
chain 20,000 deep made by re-parenting, on a 120x40 terminal (a pseudo-terminal whose
output is drained and dropped). Each case runs in a process of its own.

    .venv/bin/python bench/layout_objects.py [--repeat N]

Targets: the Row frame under 1 ms, the Column frame under 20 ms, and 200,000 objects at
most 1.5x the per-object cost of 20,000.
"""

import argparse
import random
import subprocess
import sys
import time

from dulm.core import _dulm_cy as m
from drained_pty import stdout_on_drained_pty

COLS, ROWS = 120, 40
SCENE = b"growth"


def start():
    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(SCENE) == 0
    assert m.dulm_select_scene(SCENE) == 0


def timed_frame():
    t = time.perf_counter()
    m.main_loop()
    return time.perf_counter() - t


def stack_frames(builder, children, slot_for, fraction):
    """Seconds of the first frame, and of a frame after a change that lays the container
    out again, for a full-screen container with `children` Text children."""
    start()
    uid = m.dulm_create_object(builder, SCENE, 1.0, 1.0, 0.0, 0.0)
    stack = m._dulm_get_object_addr_by_uid(uid)
    for _ in range(children):
        kid = m.dulm_stack_add_object(stack, SCENE, b"TextBuilder", *fraction)
        assert kid > 0
        assert m.dulm_set_buffer_layout_slot_by_uid(kid, *slot_for()) == 0
    first = timed_frame()
    again = []
    for k in range(3):
        # Another justification: the same sizes, handed out again.
        assert m.dulm_stack_set_justify(stack, (k + 1) % 2) == 0
        again.append(timed_frame())
    m.destroy_registry()
    return first, min(again)


def row_slot():
    # grow 0, shrink 1, basis 2^20, no minimum or maximum, default alignment and grid cell
    return (0.0, 1.0, 1 << 20, 0, 0, -1, -1, -1, 0, 0, 1, 1)


def column_slot():
    return (0.0, 1.0, -1, 0, 0, -1, -1, -1, 0, 0, 1, 1)


def objects(n, shuffled=False):
    """Microseconds per object to make n objects and free them in creation order (or in a
    random order)."""
    start()
    t = time.perf_counter()
    uids = [m.dulm_create_object(b"TextBuilder", SCENE, 0.1, 0.1, 0.0, 0.0) for _ in range(n)]
    if shuffled:
        t0 = time.perf_counter()
        random.Random(n).shuffle(uids)
        t += time.perf_counter() - t0
    for u in uids:
        m.dulm_free_buffer(SCENE, u)
    elapsed = time.perf_counter() - t
    m.destroy_registry()
    return elapsed / n * 1e6


def chain(n):
    """Seconds to hang n objects one below the other with dulm_set_buffer_parent."""
    start()
    uids = [m.dulm_create_object(b"TextBuilder", SCENE, 0.1, 0.1, 0.0, 0.0) for _ in range(n)]
    t = time.perf_counter()
    for parent, child in zip(uids, uids[1:]):
        assert m.dulm_set_buffer_parent(SCENE, child, parent) == 0
    elapsed = time.perf_counter() - t
    m.destroy_registry()
    return elapsed


def best(fn, repeat):
    runs = [fn() for _ in range(repeat)]
    return tuple(min(r[i] for r in runs) for i in range(len(runs[0])))


CASES = {
    "row": lambda r: best(lambda: stack_frames(b"RowBuilder", 100, row_slot, (0.0, 1.0)), r),
    "column": lambda r: best(
        lambda: stack_frames(b"ColumnBuilder", 20000, column_slot, (1.0, 0.1)), r),
    "objects-20000": lambda r: (min(objects(20000) for _ in range(r)),),
    "objects-200000": lambda r: (min(objects(200000) for _ in range(r)),),
    "shuffled-20000": lambda r: (min(objects(20000, True) for _ in range(r)),),
    "shuffled-200000": lambda r: (min(objects(200000, True) for _ in range(r)),),
    "chain": lambda r: (min(chain(20000) for _ in range(r)),),
}


def run_case(name, repeat):
    """Runs one case with the terminal on a drained pseudo-terminal; its figures."""
    with stdout_on_drained_pty(COLS, ROWS):
        return CASES[name](repeat)


def in_child(name, repeat):
    """Each case runs in a process of its own, so no case inherits another's heap."""
    out = subprocess.run([sys.executable, __file__, "--case", name, "--repeat", str(repeat)],
                         check=True, capture_output=True, text=True).stdout
    return tuple(float(v) for v in out.split())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--case", choices=sorted(CASES), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.case:
        print(" ".join(repr(v) for v in run_case(args.case, args.repeat)))
        return
    row = in_child("row", args.repeat)
    col = in_child("column", args.repeat)
    small = in_child("objects-20000", args.repeat)[0]
    large = in_child("objects-200000", args.repeat)[0]
    deep = in_child("chain", args.repeat)[0]
    small_shuffled = in_child("shuffled-20000", args.repeat)[0]
    large_shuffled = in_child("shuffled-200000", args.repeat)[0]
    print(f"{'case':<44} {'first frame':>12} {'relayout':>10}")
    print(f"{'Row, 100 children of basis 2^20':<44} {row[0] * 1e3:>9.3f} ms "
          f"{row[1] * 1e3:>7.3f} ms")
    print(f"{'Column, 20,000 children of height 0.1':<44} {col[0] * 1e3:>9.3f} ms "
          f"{col[1] * 1e3:>7.3f} ms")
    print(f"{'objects made and freed':<44} {'us/object':>12}")
    print(f"{'20,000':<44} {small:>12.3f}")
    print(f"{'200,000':<44} {large:>12.3f}   x{large / small:.2f} per object")
    print(f"{'20,000, freed in a random order':<44} {small_shuffled:>12.3f}")
    print(f"{'200,000, freed in a random order':<44} {large_shuffled:>12.3f}   "
          f"x{large_shuffled / small_shuffled:.2f} per object")
    print(f"{'a chain 20,000 deep by dulm_set_buffer_parent':<44} {deep * 1e3:>9.3f} ms")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
