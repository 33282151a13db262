"""End to end: a program in a pseudo-terminal paints a canvas by direct calls and by
recorded streams, and draws a sprite whose source cells are freed before later frames; a
terminal emulator shows the picture a person would see."""

import pytest

from stepped_screen import line, near, run_in_steps, stepped_program

CHILD = stepped_program("""
    import ctypes
    import gc

    class Cell(ctypes.Structure):
        _fields_ = [("sym", ctypes.c_void_p), ("sym_len", ctypes.c_int32),
                    ("width", ctypes.c_uint8), ("flags", ctypes.c_uint8),
                    ("fg", ctypes.c_uint8 * 3), ("bg", ctypes.c_uint8 * 3),
                    ("custom_bg", ctypes.c_uint8), ("custom_fg", ctypes.c_uint8),
                    ("rest", ctypes.c_uint8 * 18)]

    _, c = make(b"CanvasBuilder", 0, 0, 30, 8)
    m.main_loop()

    # Direct calls: a filled rectangle, a line, a text.
    assert m.dulm_canvas_draw_rect(c, 0, 0, 6, 2, ord("#"), 1, 250, 60, 60, 20, 20, 90) == 0
    assert m.dulm_canvas_draw_line(c, 0, 3, 29, 3, ord("="), 60, 220, 60, 0, 0, 0) == 0
    assert m.dulm_canvas_draw_text(c, 8, 0, b"hello", 255, 255, 255, 0, 0, 0) == 0
    m.main_loop()
    step()

    # Recorded: an outline rectangle, a pixel and a circle; then executed.
    rec = m.NativeCommandBuffer()
    rec.canvas_draw_rect(c, 20, 4, 6, 3, ord("+"), 0, 200, 200, 40, 0, 0, 0)
    rec.canvas_set_pixel(c, 29, 7, ord("@"), 255, 255, 255, 0, 0, 0)
    rec.canvas_draw_circle(c, 5, 6, 1, ord("o"), 1, 80, 80, 250, 0, 0, 0)
    rec.canvas_draw_text(c, 8, 1, "recorded", 255, 255, 255, 0, 0, 0)
    assert rec.execute() == 5
    m.main_loop()
    step()

    # A sprite from memory of this program, cached; the memory is freed before it is drawn.
    texts = [ctypes.create_string_buffer(t.encode()) for t in ("S", "p", "r", "t")]
    cells = (Cell * 4)()
    for cell, t in zip(cells, texts):
        cell.sym, cell.sym_len, cell.width = ctypes.addressof(t), 1, 1
        cell.fg[:], cell.bg[:] = (0, 0, 0), (240, 240, 240)
        cell.custom_fg = cell.custom_bg = 1
    sprite = m.dulm_canvas_cache_sprite(c, 2, 2, ctypes.addressof(cells))
    assert sprite == 0
    for t in texts:
        ctypes.memset(t, ord("X"), 1)
    del cells, texts
    gc.collect()
    for x in (12, 15):
        assert m.dulm_canvas_draw_cached_sprite(c, sprite, x, 5) == 0
        m.main_loop()
    step()
    assert m.shutdown() == 0
""")


@pytest.fixture(scope="module")
def steps():
    copies, status, errors = run_in_steps(CHILD, {})
    assert status == 0, errors
    assert len(copies) == 3
    return copies


def test_direct_calls_paint_the_canvas(steps):
    first = steps[0]
    assert line(first, 0) == "######  hello"
    assert line(first, 1) == "######"
    assert line(first, 3) == "=" * 30
    assert near(first[0][0].fg, (250, 60, 60)) and near(first[0][0].bg, (20, 20, 90))
    assert near(first[3][10].fg, (60, 220, 60))


def test_recorded_drawing_joins_what_was_drawn_before(steps):
    second = steps[1]
    assert line(second, 0) == "######  hello"
    assert line(second, 1) == "######  recorded"
    assert line(second, 3) == "=" * 30
    assert line(second, 4)[20:] == "++++++"
    assert line(second, 5)[20:] == "+    +"
    assert line(second, 6) == "   ooooo" + " " * 12 + "++++++"
    assert line(second, 7) == "     o" + " " * 23 + "@"
    assert near(second[6][5].fg, (80, 80, 250))


def test_a_cached_sprite_draws_after_its_source_is_gone(steps):
    third = steps[2]
    assert line(third, 5)[12:] == "Sp Sp   +    +"
    assert line(third, 6)[12:].startswith("rt rt")
    assert near(third[5][12].bg, (240, 240, 240))
