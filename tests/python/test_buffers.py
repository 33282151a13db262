"""Buffer and layout functions: buffers from standalone blocks, the tree, layout slots,
rectangles and grid placement, geometry, reads through addresses and snapshots."""

import pytest

from support import buffer_address
from dulm.core import _dulm_cy as m

SNAPSHOT_KEYS = ["uid", "pixels_owned", "width", "height", "required_redraw", "margin_left",
                 "margin_top", "parent_uid", "z_index", "flat_index", "children_count",
                 "children_capacity", "layout_slot", "layout_rect"]
DEFAULT_SLOT = {"grow": 0.0, "shrink": 1.0, "basis": -1, "min_w": 0, "min_h": 0, "max_w": -1,
                "max_h": -1, "align_self": -1, "grid_row": 0, "grid_col": 0, "row_span": 1,
                "col_span": 1}
EMPTY_RECT = {"active": 0, "offset_left": 0, "offset_top": 0, "width": 0, "height": 0}


def new_text(w=1.0, h=1.0, mt=0.0, ml=0.0):
    uid = m.dulm_create_object(b"TextBuilder", b"main", w, h, mt, ml)
    assert uid > 0
    return uid


def test_buffer_from_a_standalone_block(scene):
    existing = new_text()
    block = m.dulm_objects_new_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    uid = existing + 1
    assert m.dulm_init_buffer(b"main", block) is None
    snap = m.dulm_get_buffer_snapshot(b"main", uid)
    assert list(snap) == SNAPSHOT_KEYS
    assert snap == {"uid": uid, "pixels_owned": 0, "width": 0, "height": 0,
                    "required_redraw": 1, "margin_left": 0, "margin_top": 0, "parent_uid": -1,
                    "z_index": 0, "flat_index": 1, "children_count": 0,
                    "children_capacity": 0, "layout_slot": DEFAULT_SLOT,
                    "layout_rect": EMPTY_RECT}
    assert list(snap["layout_slot"]) == list(DEFAULT_SLOT)
    assert list(snap["layout_rect"]) == list(EMPTY_RECT)
    # The buffer holds its own copy: the block stays the caller's.
    assert m._dulm_get_object_addr_by_uid(uid) != block
    m.dulm_free_object_ptr(block)
    assert m.dulm_get_buffer_snapshot_by_uid(uid) == snap


@pytest.mark.parametrize("addr,exc,text", [
    (0, ValueError, "obj_addr must be non-zero"),
    (-1, OverflowError, "can't convert negative value to size_t"),
    (12345, ValueError, "invalid handle"),
])
def test_init_buffer_refuses_bad_addresses(scene, addr, exc, text):
    with pytest.raises(exc) as info:
        m.dulm_init_buffer(b"main", addr)
    assert str(info.value) == text
    assert m.dulm_scene_get_stats(b"main")["buffer_count"] == 0


def test_init_buffer_refuses_a_buffer_owned_record(scene):
    record = m._dulm_get_object_addr_by_uid(new_text())
    with pytest.raises(ValueError, match="^invalid handle$"):
        m.dulm_init_buffer(b"main", record)


def test_init_buffer_in_a_missing_scene_only_prints(scene, capfd):
    block = m.dulm_objects_new_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert m.dulm_init_buffer(b"nope", block) is None
    assert "Scene not found: nope\n" in capfd.readouterr().out
    m.dulm_free_object_ptr(block)


def test_tree_parent_and_z_index(scene, capfd):
    parent, child = new_text(), new_text(0.5, 0.5)
    assert m.dulm_get_buffer_parent(b"main", child) == -1
    assert m.dulm_set_buffer_parent(b"main", child, parent) == 0
    assert m.dulm_get_buffer_parent(b"main", child) == parent
    assert m.dulm_set_buffer_parent(b"main", child, child) == -3
    assert "Invalid parent assignment: buffer %d cannot be its own parent\n" % child in \
        capfd.readouterr().out
    assert m.dulm_set_buffer_z_index(b"main", child, 5) == 0
    assert m.dulm_get_buffer_z_index(b"main", child) == 5
    assert m.dulm_get_buffer_parent(b"main", 999) == -4
    assert m.dulm_get_buffer_z_index(b"main", 999) == 0
    assert capfd.readouterr().out.count("Buffer not found: 999\n") == 2
    snap = m.dulm_get_buffer_snapshot(b"main", parent)
    assert (snap["children_count"], snap["children_capacity"]) == (0, 0)


def test_free_and_clear_buffer(scene, capfd):
    new_text()
    uid = new_text()
    assert m.dulm_clear_buffer(b"main", uid) is None
    assert m.dulm_free_buffer(b"main", uid) is None
    assert m.dulm_get_buffer_snapshot_by_uid(uid) is None
    m.dulm_free_buffer(b"main", uid)
    assert "Buffer not found: %d\n" % uid in capfd.readouterr().out


def test_layout_slot_round_trip(scene):
    uid = new_text()
    assert m.dulm_get_buffer_layout_slot_by_uid(uid) == DEFAULT_SLOT
    assert m.dulm_set_buffer_layout_slot_by_uid(uid, 2, 0.5, 10, 1, 2, 30, 40, 1, 3, 4, 2, 5) == 0
    slot = m.dulm_get_buffer_layout_slot_by_uid(uid)
    assert slot == {"grow": 2.0, "shrink": 0.5, "basis": 10, "min_w": 1, "min_h": 2,
                    "max_w": 30, "max_h": 40, "align_self": 1, "grid_row": 3, "grid_col": 4,
                    "row_span": 2, "col_span": 5}
    assert type(slot["grow"]) is float
    assert m.dulm_get_buffer_snapshot_by_uid(uid)["layout_slot"] == slot


def test_grid_placement_is_clamped_by_the_engine(scene):
    uid = new_text()
    assert m.dulm_set_buffer_grid_placement_by_uid(uid, -3, -1, 0, -5) == 0
    slot = m.dulm_get_buffer_layout_slot_by_uid(uid)
    assert (slot["grid_row"], slot["grid_col"], slot["row_span"], slot["col_span"]) == (0, 0, 1, 1)


def test_layout_rect(scene):
    uid = new_text()
    assert m.dulm_set_buffer_layout_rect_by_uid(uid, 2, 3, 10, 4) == 0
    rect = m.dulm_get_buffer_snapshot_by_uid(uid)["layout_rect"]
    assert rect == {"active": 1, "offset_left": 2, "offset_top": 3, "width": 10, "height": 4}
    assert m.dulm_clear_buffer_layout_rect_by_uid(uid) == 0
    assert m.dulm_get_buffer_snapshot_by_uid(uid)["layout_rect"]["active"] == 0


@pytest.mark.parametrize("uid", [0, -1, 999])
def test_readers_of_a_missing_uid(scene, uid):
    assert m.dulm_get_buffer_layout_slot_by_uid(uid) is None
    assert m.dulm_get_buffer_snapshot_by_uid(uid) is None
    assert m.dulm_get_buffer_snapshot(b"main", uid) is None
    assert m.dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, 1, 1) < 0


def test_snapshot_in_a_missing_scene(scene):
    uid = new_text()
    assert m.dulm_get_buffer_snapshot(b"nope", uid) is None


def test_deprecated_lookups_return_zero(scene):
    assert m.dulm_get_buffer_by_uid(2**31 - 1) == 0
    assert m.dulm_get_buffer(None, 1) == 0
    assert m.dulm_get_buffer(b"main", new_text()) == 0


def test_reads_through_a_buffer_address(scene):
    m.set_terminal_size(60, 20)
    uid = new_text(0.5, 0.5, 0.25, 0.5)
    buf = buffer_address(b"main", uid)
    assert m.buffer_obj(buf) == m._dulm_get_object_addr_by_uid(uid)
    assert (m.buffer_width(buf), m.buffer_height(buf)) == (0, 0)
    assert m.dulm_resolve_geometry(buf) is None
    assert (m.buffer_width(buf), m.buffer_height(buf)) == (30, 10)
    snap = m.dulm_get_buffer_snapshot_by_uid(uid)
    assert (snap["margin_left"], snap["margin_top"]) == (30, 5)


@pytest.mark.parametrize("addr", [0, 8, 12345, 2**64 - 1])
def test_unknown_buffer_addresses_read_as_zero(scene, addr):
    known = buffer_address(b"main", new_text())
    for a in (addr, known + 8 if addr == 8 else addr):
        assert m.buffer_width(a) == 0
        assert m.buffer_height(a) == 0
        assert m.buffer_obj(a) == 0
        assert m.dulm_resolve_geometry(a) is None


def test_a_freed_buffer_address_is_unknown(scene):
    uid = new_text()
    buf = buffer_address(b"main", uid)
    m.dulm_resolve_geometry(buf)
    assert m.buffer_width(buf) > 0
    m.dulm_free_buffer(b"main", uid)
    assert m.buffer_width(buf) == 0
    assert m.buffer_obj(buf) == 0
    assert m.dulm_resolve_geometry(buf) is None
