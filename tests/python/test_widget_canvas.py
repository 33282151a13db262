"""The Canvas widget functions: binding, handles and parameter kinds, and what the canvas
shows after a frame."""

import ctypes
import gc

import pytest

from dulm.core import _dulm_cy as m
from binding_checks import check_refused_handles, check_wrong_calls, raises
from canvas_cells import block, cells_of, create_canvas, texts
from widget_states import create

COLOURS = ("fgr", "fgg", "fgb", "bgr", "bgg", "bgb")
C = (1, 2, 3, 4, 5, 6)

# (function, parameter names, arguments after the handle, the answer of a new canvas before
#  its first frame, the answer for the handle 0)
FUNCTIONS = [
    ("dulm_canvas_set_pixel", ("obj_addr", "x", "y", "sym") + COLOURS, (0, 0, 35) + C, -7, -3),
    ("dulm_canvas_draw_line", ("obj_addr", "x0", "y0", "x1", "y1", "sym") + COLOURS,
     (0, 0, 3, 3, 35) + C, 0, -3),
    ("dulm_canvas_draw_rect", ("obj_addr", "x", "y", "w", "h", "sym", "filled") + COLOURS,
     (0, 0, 3, 3, 35, 1) + C, 0, -3),
    ("dulm_canvas_draw_circle", ("obj_addr", "cx", "cy", "radius", "sym", "filled") + COLOURS,
     (2, 2, 1, 35, 0) + C, 0, -3),
    ("dulm_canvas_draw_text", ("obj_addr", "x", "y", "text") + COLOURS, (0, 0, b"t") + C, 0, -3),
    ("dulm_canvas_draw_sprite", ("obj_addr", "dst_x", "dst_y", "sprite_w", "sprite_h",
                                 "sprite_ptr"), (0, 0, 0, 0, 8), 0, -3),
    ("dulm_canvas_insert_buffer", ("obj_addr", "pixels_ptr", "size"), (0, 0), 0, -3),
    ("dulm_canvas_cache_sprite", ("obj_addr", "sprite_w", "sprite_h", "sprite_ptr"), (0, 1, 8),
     -3, -3),
    ("dulm_canvas_free_cached_sprite", ("obj_addr", "sprite_id"), (0,), None, None),
    ("dulm_canvas_draw_cached_sprite", ("obj_addr", "sprite_id", "dst_x", "dst_y"), (0, 0, 0),
     -7, -3),
]


@pytest.mark.parametrize("row", FUNCTIONS, ids=[r[0] for r in FUNCTIONS])
def test_binding_and_handles(scene, row):
    name, params, args, fresh, neutral = row
    f = getattr(m, name)
    check_wrong_calls(f, name, params, args)
    assert f(**dict(zip(params, (0,) + args))) == neutral

    check_refused_handles(f, args, "Canvas", create("Text"), "Text", neutral)

    _, canvas = create_canvas()
    assert f(canvas, *args) == fresh


def test_symbol_and_colour_kinds(scene):
    _, h = create_canvas()
    f = m.dulm_canvas_set_pixel
    for sym in (-128, 127, 0, True):
        assert f(h, 0, 0, sym, *C) == -7
    raises(OverflowError, "value too large to convert to char", f, h, 0, 0, 128, *C)
    raises(OverflowError, "value too large to convert to char", f, h, 0, 0, -129, *C)
    raises(OverflowError, "value too large to convert to unsigned char", f, h, 0, 0, 35,
           1, 256, 3, 4, 5, 6)
    raises(OverflowError, "can't convert negative value to unsigned char", f, h, 0, 0, 35,
           1, 2, 3, 4, 5, -1)
    raises(TypeError, "an integer is required", m.dulm_canvas_draw_sprite, h, 0, 0, 1, 1, "p")
    raises(TypeError, "expected bytes, NoneType found", m.dulm_canvas_draw_text, h, 0, 0, None,
           *C)


@pytest.fixture
def canvas(scene, capfd):
    """A 12 x 5 canvas after its first frame (frames write to the captured output)."""
    uid, h = create_canvas()
    assert m.dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, 12, 5) == 0
    m.main_loop()
    yield uid, h
    capfd.readouterr()


def test_drawing_shows_after_the_next_frame_and_persists(canvas):
    uid, h = canvas
    assert texts(uid) == ["." * 12] * 5
    assert m.dulm_canvas_set_pixel(h, 0, 0, ord("a"), *C) == 0
    assert m.dulm_canvas_set_pixel(h, 12, 0, ord("a"), *C) == -7
    assert m.dulm_canvas_draw_line(h, 0, 4, 11, 4, ord("-"), *C) == 0
    assert m.dulm_canvas_draw_rect(h, 2, 0, 4, 3, ord("#"), 0, *C) == 0
    assert m.dulm_canvas_draw_circle(h, 9, 1, 1, ord("o"), 1, *C) == 0
    assert m.dulm_canvas_draw_text(h, 3, 1, "é\nxy".encode(), 9, 9, 9, 0, 0, 0) == 0
    assert texts(uid)[0] == "." * 12  # nothing before the frame
    m.main_loop()
    shown = texts(uid)
    assert shown == ["a.####...o..", "..#é.#.ooooo", "..#xy#...o..", "." * 12, "-" * 12]
    assert cells_of(uid)[0][0] == ("a", (1, 2, 3), (4, 5, 6))
    m.main_loop()
    assert texts(uid) == shown  # the grid keeps what was drawn


def test_sprites_outlive_the_memory_they_came_from(canvas):
    uid, h = canvas
    cells = block(["é", "日", "z", "w"])
    addr = ctypes.addressof(cells)
    assert m.dulm_canvas_draw_sprite(h, 10, 3, 2, 2, addr) == 0
    sprite = m.dulm_canvas_cache_sprite(h, 2, 2, addr)
    assert sprite == 0
    assert m.dulm_canvas_cache_sprite(h, 1, 1, addr) == 1
    del cells, addr
    gc.collect()
    m.main_loop()
    assert texts(uid)[3:] == ["..........é日", "..........zw"]
    for frame in range(2):
        assert m.dulm_canvas_draw_cached_sprite(h, sprite, frame, 0) == 0
        m.main_loop()
    assert texts(uid)[:2] == ["éé日.........", "zzw........."]
    m.dulm_canvas_free_cached_sprite(h, sprite)
    assert m.dulm_canvas_draw_cached_sprite(h, sprite, 0, 0) == -4
    assert m.dulm_canvas_draw_cached_sprite(h, 2, 0, 0) == -7
    assert m.dulm_canvas_cache_sprite(h, 1, 1, 0) == -3


def test_inserted_grids(canvas):
    uid, h = canvas
    grid = block(["g"] * 60)
    assert m.dulm_canvas_set_pixel(h, 1, 1, ord("x"), *C) == 0  # lost by the insert
    assert m.dulm_canvas_insert_buffer(h, ctypes.addressof(grid), 60 * 40) == 0
    assert m.dulm_canvas_set_pixel(h, 0, 0, ord("+"), *C) == 0
    del grid
    m.main_loop()
    assert texts(uid) == ["+" + "g" * 11] + ["g" * 12] * 4
    other = block(["q"] * 4)
    assert m.dulm_canvas_insert_buffer(h, ctypes.addressof(other), 4 * 40) == 0
    assert m.dulm_canvas_set_pixel(h, 2, 2, ord("!"), *C) == 0
    m.main_loop()
    assert texts(uid) == ["." * 12, "." * 12, "..!" + "." * 9, "." * 12, "." * 12]
