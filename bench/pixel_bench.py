"""Pixel benchmark: the fifteen generator scenes of NativeBuffer through the renderer, and a
scene of Text widgets through pipeline_tick, at 80x24 and 200x60.

Each row is one scene: the fill (or setter) runs, then the render; the table shows the
time per frame (fill plus render, or the whole tick) and the bytes the renderer wrote per
frame. Renderer output goes to /dev/null; the table goes to the terminal.

    python bench/pixel_bench.py [--frames N]
"""

import argparse
import os
import sys
import time
from contextlib import contextmanager

from dulm.core import _dulm_cy as m

# Measured as on a terminal that shows true colour, whatever terminal runs it.
os.environ["COLORTERM"] = "truecolor"

SIZES = [(80, 24), (200, 60)]


# Each scene: (name, fill(buffer, frame)). Every fill is one NativeBuffer method.
SCENES = [
    ("noop", lambda b, f: b.fill_noop()),
    ("random", lambda b, f: b.fill_random(f)),
    ("gradient", lambda b, f: b.fill_gradient(f)),
    ("content_update", lambda b, f: b.fill_content_update(f)),
    ("tree", lambda b, f: b.fill_tree(b.height // 2, f)),
    ("layout_grid", lambda b, f: b.fill_layout_grid(3, 4, f)),
    ("scroll", lambda b, f: b.fill_scroll(f)),
    ("virtual_list", lambda b, f: b.fill_virtual_list(f, 10000)),
    ("table", lambda b, f: b.fill_table(6, f)),
    ("dirty_rows", lambda b, f: b.fill_dirty_rows(3, f)),
    ("dashboard", lambda b, f: b.fill_dashboard(6, f)),
    ("fps_region", lambda b, f: b.fill_fps_region(f, 2)),
    ("input_cell", lambda b, f: b.fill_input_cell(f)),
    ("transition", lambda b, f: b.fill_transition(f)),
    ("dash_nav", lambda b, f: b.fill_dash_nav(6, 30, f)),
]


@contextmanager
def output_to_null():
    """Points file descriptor 1 at /dev/null; yields a file for the table."""
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.close(null)
    table = os.fdopen(os.dup(saved), "w", buffering=1)
    try:
        yield table
    finally:
        table.flush()
        os.dup2(saved, 1)
        os.close(saved)
        table.close()


def measure(frames, step):
    """Mean microseconds and renderer bytes per frame of `step(frame)`."""
    total_bytes = 0
    start = time.perf_counter()
    for f in range(frames):
        step(f)
        total_bytes += m.py_dulm_renderer_get_last_frame_bytes()
    elapsed = time.perf_counter() - start
    return elapsed * 1e6 / frames, total_bytes / frames


def generator_rows(frames, w, h):
    for name, fill in SCENES:
        buf = m.NativeBuffer(w, h)
        m.py_dulm_renderer_invalidate_all()
        buf.render()  # the first frame of a scene is a full redraw; not measured

        def step(f, buf=buf, fill=fill):
            fill(buf, f + 1)
            buf.render()

        yield name, measure(frames, step)


def tick_rows(frames, w, h):
    """A scene of one Text widget per row, ticked with one, then every row changing."""
    assert m.init_registry() == 0
    try:
        assert m.dulm_register_standart_builders() == 0
        assert m.dulm_init_scene(b"bench") == 0
        assert m.dulm_select_scene(b"bench") == 0
        m.set_terminal_size(w, h)
        handles = []
        for row in range(h - 1):
            uid = m.dulm_create_object(b"TextBuilder", b"bench", 1.0, 1.0, 0.0, 0.0)
            assert m.dulm_set_buffer_layout_rect_by_uid(uid, 0, row, w, 1) == 0
            handles.append(m._dulm_get_object_addr_by_uid(uid))
        m.pipeline_tick(b"bench")

        def one_row(f):
            m.dulm_text_set_text(handles[f % len(handles)], b"tick %08d" % f)
            m.pipeline_tick(b"bench")

        def every_row(f):
            for k, handle in enumerate(handles):
                m.dulm_text_set_text(handle, b"row %d frame %d" % (k, f))
            m.pipeline_tick(b"bench")

        yield "tick: nothing", measure(frames, lambda f: m.pipeline_tick(b"bench"))
        yield "tick: one row", measure(frames, one_row)
        yield "tick: every row", measure(frames, every_row)
    finally:
        m.destroy_registry()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=300)
    frames = max(1, parser.parse_args().frames)
    with output_to_null() as table:
        table.write(f"{'scene':<18}{'size':>9}{'us/frame':>12}{'bytes/frame':>14}\n")
        for w, h in SIZES:
            for rows in (generator_rows(frames, w, h), tick_rows(frames, w, h)):
                for name, (us, nbytes) in rows:
                    table.write(f"{name:<18}{f'{w}x{h}':>9}{us:>12.1f}{nbytes:>14.0f}\n")


if __name__ == "__main__":
    main()
