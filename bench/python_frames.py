"""Frames of a 30-widget screen driven from Python against the same frames through the C API:
one dulm_text_set_text() and one main_loop() per frame, on a drained 200x60 pseudo-terminal.

Two C sides, both built with the benchmarks (see the README):
- in-process: bench/c_api_frames.cpp, loaded into this process after the extension module,
  calls the module's own engine on the same objects, so the ratio is what the module's
  calls add;
- linked: bench/c_api_frames_bench.cpp, a program with the engine linked in, on the same
  terminal and core, serving blocks of frames on request; its ratio also holds what the
  module's link step costs the engine.
The loops alternate in blocks of frames, each round starting with another; each ratio is the
median over rounds, of the wall clock and of the driving process's processor time (which
waits and other load on the machine disturb less).

    .venv/bin/python bench/python_frames.py [--blocks N] [--frames N]
"""

import argparse
import ctypes
import os
import socket
import statistics
import subprocess
import sys
import time

from dulm.core import _dulm_cy as m
from drained_pty import stdout_on_drained_pty

COLS, ROWS = 200, 60
WIDGETS, TEXTS = 30, 1024
BUILT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                     "build", "bench", "bench")


def make_screen():
    """Three columns of ten one-row Texts."""
    objects = []
    for k in range(WIDGETS):
        top, left = (1 + 2 * (k // 3)) / (ROWS - 1), (k % 3) / 3
        uid = m.dulm_create_object(b"TextBuilder", b"frames", 0.3, 1.0 / (ROWS - 1), top, left)
        obj = m._dulm_get_object_addr_by_uid(uid)
        m.dulm_text_set_fg(obj, 230, 230, 200)
        m.dulm_text_set_bg(obj, 20, 40, 80 + k)
        m.dulm_text_set_text(obj, b"field %02d" % k)
        objects.append(obj)
    return objects


def load_in_process(path):
    """The C loop, its engine calls bound to the extension module's engine."""
    ctypes.CDLL(m.__file__, mode=os.RTLD_NOLOAD | os.RTLD_GLOBAL)
    run = ctypes.CDLL(path).dulm_bench_c_api_frames
    run.restype = None
    run.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int,
                    ctypes.c_int, ctypes.c_int]
    return run


class Linked:
    """The linked program, serving blocks of frames on this terminal."""

    def __init__(self, path):
        self.ours, theirs = socket.socketpair()
        self.child = subprocess.Popen([path, "--serve", str(theirs.fileno())],
                                      pass_fds=[theirs.fileno()])
        theirs.close()
        self.channel = self.ours.makefile("rw")

    def block(self, first, frames):
        """Wall and processor microseconds per frame of one block."""
        self.channel.write(f"{first} {frames}\n")
        self.channel.flush()
        return tuple(float(v) / frames * 1e6 for v in self.channel.readline().split())

    def close(self):
        self.channel.close()
        self.ours.close()
        self.child.wait()


def measure(in_process, linked, blocks, frames):
    """Microseconds per frame of each block: Python, in-process C, linked C."""
    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"frames") == 0
    objects = make_screen()
    texts = [b"value: %8d" % (i * 7919 % 100000000) for i in range(TEXTS)]
    c_objects = (ctypes.c_void_p * WIDGETS)(*objects)
    c_texts = (ctypes.c_char_p * TEXTS)(*texts)
    m.dulm_select_scene(b"frames")
    for _ in range(5):  # the first frames draw everything
        m.main_loop()
    set_text, main_loop = m.dulm_text_set_text, m.main_loop

    def per_frame(start, cpu):
        """Wall and processor microseconds per frame since `start` and `cpu`."""
        return ((time.perf_counter() - start) / frames * 1e6,
                (time.process_time() - cpu) / frames * 1e6)

    def python_block(first):
        # The objects and texts of every frame, so that the loop makes the two calls only.
        plan = [(objects[i % WIDGETS], texts[i % TEXTS]) for i in range(first, first + frames)]
        start, cpu = time.perf_counter(), time.process_time()
        for obj, text in plan:
            set_text(obj, text)
            main_loop()
        return per_frame(start, cpu)

    def in_process_block(first):
        start, cpu = time.perf_counter(), time.process_time()
        in_process(c_objects, WIDGETS, c_texts, TEXTS, first, frames)
        return per_frame(start, cpu)

    sides = [python_block, in_process_block]
    if linked:
        sides.append(lambda first: linked.block(first, frames))
    runs = [[] for _ in sides]
    for b in range(blocks):
        # Each round starts with another side, so no side always follows the same one.
        for k in range(len(sides)):
            side = (b + k) % len(sides)
            runs[side].append(sides[side](frames * (len(sides) * b + k)))
    m.destroy_registry()
    return runs[0], runs[1], runs[2] if linked else []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--blocks", type=int, default=60)
    parser.add_argument("--frames", type=int, default=1000, help="frames per block")
    parser.add_argument("--built", default=BUILT, help="the benchmarks' build directory")
    args = parser.parse_args()
    lib = os.path.join(args.built, "c_api_frames.so")
    program = os.path.join(args.built, "c_api_frames_bench")
    if not os.path.exists(lib):
        sys.exit(f"{lib} not found: build the benchmarks first")
    in_process = load_in_process(lib)
    with stdout_on_drained_pty(COLS, ROWS):
        linked = Linked(program) if os.access(program, os.X_OK) else None
        try:
            py, c_in, c_linked = measure(in_process, linked, args.blocks, args.frames)
        finally:
            if linked:
                linked.close()
    def median(runs, k):
        return statistics.median(r[k] for r in runs)

    def ratio(runs, k):
        return statistics.median(p[k] / q[k] for p, q in zip(py, runs))

    print(f"{'30-widget screen, 200x60':<26} {'wall us':>8} {'cpu us':>8} "
          f"{'Python/it wall':>15} {'cpu':>6}")
    print(f"{'Python':<26} {median(py, 0):>8.3f} {median(py, 1):>8.3f}")
    for name, runs in (("C API, module's engine", c_in), ("C API, engine linked in", c_linked)):
        if runs:
            print(f"{name:<26} {median(runs, 0):>8.3f} {median(runs, 1):>8.3f} "
                  f"{ratio(runs, 0):>15.3f} {ratio(runs, 1):>6.3f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
