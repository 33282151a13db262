"""End to end: native pixel buffers, Python pixel buffers and patches drawn by the renderer
in a pseudo-terminal show the intended screen."""

import re
import textwrap

from test_text_scene import run_in_terminal

COLS, ROWS = 30, 8

SGR = re.compile(rb"\x1b\[[0-9;]*m")


def rows_of(flat, width):
    """The screen rows that the flat text of an ASCII buffer stands for."""
    chars = SGR.sub(b"", flat).decode()
    return [chars[i:i + width] for i in range(0, len(chars), width)]


def run(body):
    code = "from dulm.core import _dulm_cy as m\nimport sys\n" + textwrap.dedent(body)
    screen, status, errors = run_in_terminal(code, cols=COLS, rows=ROWS)
    assert status == 0, errors
    return [line.rstrip() for line in screen.display], errors


def test_native_buffer_scenes_show_their_cells():
    lines, flat = run("""
        b = m.NativeBuffer(10, 3)
        b.fill_table(3, 0)
        b.render()
        b.fill_dirty_rows(1, 2)          # row 2 changes: only it is sent again
        sys.stderr.write(repr(b.render_to_bytes()))
    """)
    rows = rows_of(eval(flat), 10)
    assert rows[0] == "+--+--+--+"
    assert lines[:3] == [r.rstrip() for r in rows]


def test_python_pixel_buffer_and_its_patches():
    lines, _ = run("""
        import struct

        class Pixel:
            def __init__(self, sym):
                self.sym = sym

        class Buffer:
            width, height = 8, 2
            def __init__(self, text):
                self.pixels = [Pixel(c) for c in text.ljust(16)]

        m.py_dulm_render_streaming(Buffer("escape\\x1b[2Jhere"))
        handle = m.py_dulm_create_native_buffer(Buffer("hello"))
        patch = struct.pack("<I7sx3B3BBx", 1, b"a", 255, 0, 0, 0, 0, 0, 1)
        patch += struct.pack("<I7sx3B3BBx", 8, b"Z\\x1b[31m", 0, 0, 0, 0, 0, 0, 0)
        m.py_dulm_apply_patch_and_render(handle, patch)
        assert m.py_dulm_free_native_buffer(handle) == 0
    """)
    assert lines[0] == "hallo"
    assert lines[1] == "Z"


def test_pipeline_tick_draws_a_setter_in_the_same_tick():
    lines, _ = run("""
        assert m.init_registry() == 0
        assert m.dulm_register_standart_builders() == 0
        assert m.dulm_init_scene(b"main") == 0
        m.set_terminal_size(30, 8)
        uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
        assert m.dulm_set_buffer_layout_rect_by_uid(uid, 2, 1, 20, 1) == 0
        text = m._dulm_get_object_addr_by_uid(uid)
        m.dulm_text_set_text(text, b"first")
        m.pipeline_tick(b"main")
        m.dulm_text_set_text(text, b"second")
        m.pipeline_tick(b"main")
        m.set_terminal_size(20, 6)
        m.pipeline_tick(b"main")
        m.destroy_registry()
    """)
    assert lines[1] == "  second"
