"""The stack and grid records: their exact bytes, and each record executed reaching the
stack or grid function with its fields in order."""

import pytest

from dulm.core import _dulm_cy as m
from widget_states import ObjectRecord, create, state

NCB = m.NativeCommandBuffer
H = (4096).to_bytes(8, "little")


def i32(*vs):
    return b"".join(v.to_bytes(4, "little", signed=True) for v in vs)


def record(op, payload):
    return bytes([op]) + len(payload).to_bytes(4, "little") + payload


# (method, arguments, the record's bytes); the stream's first string has id 0.
GOLDEN = [
    ("stack_attach_child", (b"main", 4096, 7), record(100, i32(0) + H + i32(7))),
    ("stack_detach_child", ("main", 4096, -1), record(101, i32(0) + H + i32(-1))),
    ("stack_set_gap", (4096, -5), record(102, H + i32(-5))),
    ("stack_set_padding", (4096, 1, 2, 3, 4), record(103, H + i32(1, 2, 3, 4))),
    ("stack_set_justify", (4096, 9), record(104, H + i32(9))),
    ("stack_set_align", (4096, 2), record(105, H + i32(2))),
    ("stack_set_background", (4096, 1, 2, 255), record(106, H + bytes([1, 2, 255]))),
    ("stack_clear_background", (4096,), bytes.fromhex("6b08000000" "0010000000000000")),
    ("grid_attach_child", ("main", 4096, 3), record(120, i32(0) + H + i32(3))),
    ("grid_detach_child", ("main", 4096, 3), record(121, i32(0) + H + i32(3))),
    ("grid_set_columns", (1, [(0, 10), (1, 2)]),
     bytes.fromhex("7a1c000000" "0100000000000000" "02000000" "000000000a000000"
                   "0100000002000000")),
    ("grid_set_rows", (4096, []), record(123, H + i32(0))),
    ("grid_set_rows", (4096, ((1.9, "3") for _ in range(1))), record(123, H + i32(1, 1, 3))),
    ("grid_set_columns", (4096, ((-1, 0),)), record(122, H + i32(1, -1, 0))),
    ("grid_set_padding", (4096, -1, 2, 3, 4), record(124, H + i32(-1, 2, 3, 4))),
    ("grid_set_gaps", (4096, 2, 0), record(125, H + i32(2, 0))),
    ("grid_set_background", (4096, 9, 8, 7), record(126, H + bytes([9, 8, 7]))),
    ("grid_clear_background", (4096,), record(127, H)),
]


@pytest.mark.parametrize("method, args, wire", GOLDEN, ids=[g[0] for g in GOLDEN])
def test_golden_bytes(method, args, wire):
    rec = NCB()
    assert getattr(rec, method)(*args) is rec
    stream = rec.build()
    if method.endswith("_child"):
        assert stream.startswith(b"\xff\x05\x00\x00\x00main\x00")
        stream = stream[10:]
    assert stream == wire


def test_tree_records_share_the_scene_id():
    rec = NCB().grid_attach_child("main", 1, 2).grid_detach_child(b"main", 1, 2)
    rec.stack_attach_child(bytearray(b"main"), 1, 2)
    assert rec.build().count(b"main") == 1


class Yields:
    """An entry that is iterated anew each time (not a tuple or list)."""

    def __init__(self, *values):
        self.values = values

    def __iter__(self):
        return iter(self.values)


@pytest.mark.parametrize("method", ["grid_set_columns", "grid_set_rows"])
@pytest.mark.parametrize("tracks, exc, text", [
    ([(0, 10, 5)], ValueError, "too many values to unpack (expected 2)"),
    ([(0,)], ValueError, "need more than 1 value to unpack"),
    ([[]], ValueError, "need more than 0 values to unpack"),
    ([Yields(1)], ValueError, "need more than 1 value to unpack"),
    ([Yields(1, 2, 3)], ValueError, "too many values to unpack (expected 2)"),
    ([{"kind": 0, "value": 10}], ValueError, None),  # unpacks into the two key texts
    ([(0, 1), 5], TypeError, None),
    ([Yields(0, 4)], None, None),  # accepted: the iterated pair
    ([(2**31, 0)], OverflowError, None),
    (5, TypeError, None),
])
def test_bad_tracks_leave_the_stream_as_it_was(method, tracks, exc, text):
    rec = NCB().stack_set_gap(1, 1)
    before = (len(rec), rec.build())
    if exc is None:
        getattr(rec, method)(1, tracks)
        assert rec.build().endswith(i32(1, 0, 4))
        return
    with pytest.raises(exc) as info:
        getattr(rec, method)(1, tracks)
    if text:
        assert str(info.value) == text
    assert (len(rec), rec.build()) == before


def test_colour_components_are_checked_when_recorded():
    rec = NCB()
    for method in ("stack_set_background", "grid_set_background"):
        for bad in (256, -1):
            with pytest.raises(OverflowError):
                getattr(rec, method)(1, bad, 0, 0)
    assert rec.is_empty()


def uid_of(handle):
    return ObjectRecord.from_address(handle).uid


def test_stack_records_reach_the_stack(scene):
    row = create("Row")
    s = state(row, "Row")
    rec = NCB().stack_set_gap(row, -5).stack_set_padding(row, 1, -2, 3, 4)
    rec.stack_set_justify(row, 2).stack_set_align(row, 1).stack_set_justify(row, 9)
    rec.stack_set_background(row, 5, 6, 7)
    assert rec.execute() == 6
    assert (s.gap, list(s.padding), s.justify, s.align) == (0, [1, 0, 3, 4], 2, 1)
    assert (s.has_bg, s.bg.r, s.bg.g, s.bg.b) == (1, 5, 6, 7)
    assert NCB().stack_clear_background(row).execute() == 1 and s.has_bg == 0
    child = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert NCB().stack_attach_child("main", row, child).execute() == 2
    assert m.dulm_get_buffer_parent(b"main", child) == uid_of(row)
    assert NCB().stack_detach_child("main", 0, child).execute() == 2  # no stack needed
    assert m.dulm_get_buffer_parent(b"main", child) == -1
    grid = create("Grid")
    assert NCB().stack_attach_child("main", grid, child).execute() == 2  # not a stack
    assert m.dulm_get_buffer_parent(b"main", child) == -1


def test_grid_records_reach_the_grid(scene):
    grid = create("Grid")
    s = state(grid, "Grid")
    rec = NCB().grid_set_columns(grid, [(0, 10), (7, -3)]).grid_set_rows(grid, ((0, 2),))
    rec.grid_set_rows(grid, []).grid_set_gaps(grid, 2, 1).grid_set_padding(grid, 1, 2, -3, 4)
    rec.grid_set_background(grid, 1, 2, 3)
    assert rec.execute() == 6
    assert (s.columns.pairs(), s.rows.pairs()) == ([(0, 10), (1, 1)], [(0, 2)])
    assert (s.gap_x, s.gap_y, list(s.padding)) == (2, 1, [1, 2, 0, 4])
    assert (s.has_bg, s.bg.r, s.bg.g, s.bg.b) == (1, 1, 2, 3)
    assert NCB().grid_clear_background(grid).execute() == 1 and s.has_bg == 0
    child = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert NCB().grid_attach_child("main", grid, child).execute() == 2
    assert m.dulm_get_buffer_parent(b"main", child) == uid_of(grid)
    assert NCB().grid_detach_child("main", create("Row"), child).execute() == 2
    assert m.dulm_get_buffer_parent(b"main", child) == -1
