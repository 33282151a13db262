"""Idle frames: the cost of main_loop() when nothing changed, for 100, 1,000 and 5,000
widgets on a 200x60 terminal (a pseudo-terminal whose output is drained and dropped).

    .venv/bin/python bench/idle_frames.py [--frames N]
"""

import argparse
import sys
import time

from dulm.core import _dulm_cy as m
from drained_pty import stdout_on_drained_pty

COLS, ROWS = 200, 60


def idle_cost(widgets, frames):
    """Microseconds per idle main_loop() with `widgets` texts on screen."""
    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"idle") == 0
    per_row = 10
    for k in range(widgets):
        w, h = 1.0 / per_row, 1.0 / (ROWS - 1)
        top = (k // per_row % (ROWS - 1)) / (ROWS - 1)
        left = (k % per_row) / per_row
        uid = m.dulm_create_object(b"TextBuilder", b"idle", w, h, top, left)
        m.dulm_text_set_text(m._dulm_get_object_addr_by_uid(uid), b"widget %d" % k)
    m.dulm_select_scene(b"idle")
    for _ in range(5):  # the first frames draw and composite everything
        m.main_loop()
    start = time.perf_counter()
    for _ in range(frames):
        m.main_loop()
    elapsed = time.perf_counter() - start
    m.destroy_registry()
    return elapsed / frames * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=2000)
    args = parser.parse_args()
    with stdout_on_drained_pty(COLS, ROWS):
        results = [(n, idle_cost(n, args.frames)) for n in (100, 1000, 5000)]
    print(f"{'widgets':>8} {'us/frame':>10} {'x 100':>7}")
    for n, us in results:
        print(f"{n:>8} {us:>10.2f} {us / results[0][1]:>7.1f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
