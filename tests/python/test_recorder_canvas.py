"""The canvas records: their exact bytes, their conversions, and a round trip for every
recording method: the record's fields read back by the layout the executor reads, and the
executed stream drawing what the direct call draws."""

import ctypes
import struct

import pytest

from dulm.core import _dulm_cy as m
from canvas_cells import block, cells_of, create_canvas

NCB = m.NativeCommandBuffer


def test_golden_bytes_with_the_unaligned_flags(registry):
    assert NCB().canvas_draw_rect(4096, 1, 2, 3, 4, 35, 1, 255, 0, 0, 0, 0, 0).build()[-40:] == \
        bytes.fromhex("4a23000000" "0010000000000000" "01000000" "02000000" "03000000"
                      "04000000" "23" "01000000" "ff0000" "000000")
    assert NCB().canvas_draw_circle(4096, 10, 5, 3, 42, 7, 0, 255, 0, 0, 0, 0).build()[-36:] == \
        bytes.fromhex("4b1f000000" "0010000000000000" "0a000000" "05000000" "03000000" "2a"
                      "01000000" "00ff00" "000000")
    assert NCB().canvas_free_cached_sprite(4096, 2).build()[-17:] == \
        bytes.fromhex("4e0c000000001000000000000002000000")


def test_conversions(registry):
    rec = NCB()
    assert rec.canvas_set_pixel(1, 0, 0, 200, 0, 0, 0, 0, 0, 0) is rec
    assert rec.build()[5 + 16] == 200
    with pytest.raises(OverflowError, match="^can't convert negative value to unsigned char$"):
        rec.canvas_set_pixel(1, 0, 0, -1, 0, 0, 0, 0, 0, 0)
    with pytest.raises(OverflowError, match="^value too large to convert to uint8_t$"):
        rec.canvas_draw_line(1, 0, 0, 1, 1, 35, 256, 0, 0, 0, 0, 0)
    with pytest.raises(OverflowError, match="^value too large to convert to char$"):
        m.dulm_canvas_set_pixel(0, 0, 0, 200, 0, 0, 0, 0, 0, 0)
    assert len(rec) == 1  # the refused calls appended nothing
    rec = NCB().canvas_draw_text(1, 0, 0, "same", *[0] * 6).canvas_draw_text(1, 0, 0, b"same",
                                                                             *[0] * 6)
    stream = rec.build()
    assert stream.count(b"same") == 1
    ops = [stream[i] for i in (len(stream) - 31 - 31, len(stream) - 31)]
    assert ops == [0x4C, 0x4C]
    assert stream[-31 + 5 + 16:-31 + 5 + 20] == stream[-62 + 5 + 16:-62 + 5 + 20]
    chained = NCB().canvas_set_pixel(1, 0, 0, 1, *[0] * 6).canvas_draw_line(1, 0, 0, 1, 1, 1,
                                                                            *[0] * 6)
    assert [b for b in chained.build()[:1]] == [0x47] and chained.build()[28] == 0x49
    assert not any(hasattr(NCB, name) for name in ("canvas_draw_sprite", "canvas_insert_buffer",
                                                   "canvas_cache_sprite"))


@pytest.fixture
def pair(scene, capfd):
    """Two 10 x 4 canvases after their first frame, each with one cached sprite (id 0)."""
    made = []
    for left in (0, 10):
        uid, h = create_canvas()
        assert m.dulm_set_buffer_layout_rect_by_uid(uid, left, 0, 10, 4) == 0
        sprite = block(["s", "t"], fg=(9, 9, 9))
        assert m.dulm_canvas_cache_sprite(h, 1, 2, ctypes.addressof(sprite)) == 0
        made.append((uid, h))
    m.main_loop()
    yield made
    capfd.readouterr()


# (method, its arguments after the handle, the direct call, its arguments, the payload layout)
F, B = (250, 128, 7), (1, 2, 3)
ROUND_TRIP = [
    ("canvas_set_pixel", (3, 2, 64) + F + B, "dulm_canvas_set_pixel", None, "<QiiB3B3B"),
    ("canvas_draw_line", (-2, 0, 9, 3, 108) + F + B, "dulm_canvas_draw_line", None,
     "<QiiiiB3B3B"),
    ("canvas_draw_rect", (1, 1, 5, 3, 114, 0) + F + B, "dulm_canvas_draw_rect", None,
     "<QiiiiBi3B3B"),
    ("canvas_draw_circle", (5, 2, 2, 99, 9) + F + B, "dulm_canvas_draw_circle",
     (5, 2, 2, 99, 1) + F + B, "<QiiiBi3B3B"),
    ("canvas_draw_text", (1, 1, "héllo\n日本") + F + B, "dulm_canvas_draw_text",
     (1, 1, "héllo\n日本".encode()) + F + B, "<QiiI3B3B"),
    ("canvas_free_cached_sprite", (0,), "dulm_canvas_free_cached_sprite", None, "<Qi"),
    ("canvas_draw_cached_sprite", (0, 8, 2), "dulm_canvas_draw_cached_sprite", None, "<Qiii"),
]


@pytest.mark.parametrize("method, args, direct, direct_args, layout", ROUND_TRIP,
                         ids=[r[0] for r in ROUND_TRIP])
def test_round_trip(pair, method, args, direct, direct_args, layout):
    (ua, a), (ub, b) = pair
    rec = NCB()
    assert getattr(rec, method)(a, *args) is rec
    stream = rec.build()
    if method == "canvas_draw_text":  # the string table comes first
        at = 5 + int.from_bytes(stream[1:5], "little")
    else:
        at = 0
    payload = stream[at + 5:]
    assert len(payload) == struct.calcsize(layout) == int.from_bytes(stream[at + 1:at + 5],
                                                                    "little")
    values = struct.unpack(layout, payload)
    flat = list(args)
    filled = {"canvas_draw_rect": 5, "canvas_draw_circle": 4}.get(method)
    if filled is not None:
        flat[filled] = 1 if flat[filled] else 0  # written as a flag
    if method == "canvas_draw_text":
        flat[2] = 0  # the text's id in the stream's table
    flat = tuple(flat)
    assert values == (a,) + flat
    assert rec.execute() == (2 if at else 1)
    result = getattr(m, direct)(b, *(direct_args or args))
    assert result in (0, None)
    if method == "canvas_free_cached_sprite":
        for h in (a, b):
            assert m.dulm_canvas_draw_cached_sprite(h, 0, 0, 0) == -4
    m.main_loop()
    assert cells_of(ua) == cells_of(ub)
    assert any(c and c[0] != " " for row in cells_of(ua) for c in row) or \
        method == "canvas_free_cached_sprite"


def test_records_outside_the_canvas_are_dropped_and_the_stream_goes_on(pair):
    (ua, a), _ = pair
    rec = NCB().canvas_set_pixel(a, 99, 0, 35, *F, *B).canvas_draw_cached_sprite(a, 7, 0, 0)
    rec.canvas_set_pixel(a, 0, 0, 35, *F, *B)
    assert rec.execute() == 3
    m.main_loop()
    assert cells_of(ua)[0][0] == ("#", F, B)
