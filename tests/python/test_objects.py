"""Object functions: creating objects, standalone object blocks, snapshots and handles."""

import ctypes

import pytest

from dulm.core import _dulm_cy as m

ARGS = (b"TextBuilder", b"main", 0.5, 0.25, 0.125, 0.0625)


class ObjectRecord(ctypes.Structure):
    _fields_ = [("uid", ctypes.c_int32), ("builder", ctypes.c_void_p), ("state", ctypes.c_void_p),
                ("width_mod", ctypes.c_float), ("height_mod", ctypes.c_float),
                ("margin_top_mod", ctypes.c_float), ("margin_left_mod", ctypes.c_float)]


def test_create_object_and_read_its_snapshot(scene):
    uid = m.dulm_create_object(*ARGS)
    assert uid > 0
    snap = m.dulm_get_object_snapshot_by_uid(uid)
    assert snap == {"uid": uid, "width_mod": 0.5, "height_mod": 0.25, "margin_top_mod": 0.125,
                    "margin_left_mod": 0.0625}
    assert list(snap) == ["uid", "width_mod", "height_mod", "margin_top_mod", "margin_left_mod"]
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == uid


def test_create_object_with_keywords_and_explicit_namespace(scene):
    uid = m.dulm_create_object(ml=0.0, mt=0.0, h=1.0, w=1.0, scene_name=b"main",
                               builder_name=b"TextBuilder", namespace_name=b"dulm")
    assert uid > 0


@pytest.mark.parametrize("args", [
    (b"NoSuchBuilder", b"main", 1.0, 1.0, 0.0, 0.0),
    (b"TextBuilder", b"nope", 1.0, 1.0, 0.0, 0.0),
    (b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0, b"other"),
])
def test_create_object_failures_are_returned(scene, args):
    assert m.dulm_create_object(*args) < 0
    assert m.dulm_scene_get_stats(b"main")["buffer_count"] == 0


def test_create_ex_and_its_focus_flag(scene):
    first = m.py_dulm_object_create_ex(b"dulm", b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0, 1)
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == first
    second = m.py_dulm_object_create_ex(b"dulm", b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0, 0)
    assert second > first
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == first
    with pytest.raises(TypeError, match="Argument 'scene' has incorrect type"):
        m.py_dulm_object_create_ex(b"dulm", b"TextBuilder", "main", 1.0, 1.0, 0.0, 0.0, 1)


@pytest.mark.parametrize("uid", [0, -1, 999])
def test_snapshot_and_address_of_a_missing_uid(scene, uid):
    assert m.dulm_get_object_snapshot_by_uid(uid) is None
    assert m._dulm_get_object_addr_by_uid(uid) == 0


def test_object_address_is_stable_until_the_buffer_is_freed(scene):
    uid = m.dulm_create_object(*ARGS)
    addr = m._dulm_get_object_addr_by_uid(uid)
    assert addr != 0 and m._dulm_get_object_addr_by_uid(uid) == addr
    assert ObjectRecord.from_address(addr).uid == uid
    m.dulm_free_buffer(b"main", uid)
    assert m._dulm_get_object_addr_by_uid(uid) == 0
    assert m.dulm_get_object_snapshot_by_uid(uid) is None


def test_standalone_block_holds_the_next_uid_without_a_buffer(scene):
    before = m.dulm_create_object(*ARGS)
    block = m.dulm_objects_new_object(*ARGS)
    assert block != 0
    record = ObjectRecord.from_address(block)
    assert record.uid == before + 1
    assert (record.width_mod, record.height_mod) == (0.5, 0.25)
    assert record.state is None
    assert m.dulm_scene_get_stats(b"main")["buffer_count"] == 1
    assert m.dulm_create_object(*ARGS) == before + 2
    m.dulm_free_object_ptr(block)


def test_standalone_block_of_an_unknown_scene_is_zeros(scene):
    block = m.dulm_objects_new_object(b"TextBuilder", b"nope", 1.0, 1.0, 1.0, 1.0)
    assert block != 0
    assert bytes(ctypes.string_at(block, ctypes.sizeof(ObjectRecord))) == bytes(
        ctypes.sizeof(ObjectRecord))
    m.dulm_free_object_ptr(block)
    assert m.dulm_create_object(*ARGS) == 1  # the uid counter did not advance


def test_free_object_ptr_frees_only_live_blocks(scene):
    uid = m.dulm_create_object(*ARGS)
    record = m._dulm_get_object_addr_by_uid(uid)
    block = m.dulm_objects_new_object(*ARGS)
    for addr in (0, record, block + 1, 12345):
        assert m.dulm_free_object_ptr(addr) is None
    assert m._dulm_get_object_addr_by_uid(uid) == record
    m.dulm_init_buffer(b"main", block)  # the block is still live
    assert m.dulm_scene_get_stats(b"main")["buffer_count"] == 2
    m.dulm_free_object_ptr(block)
    m.dulm_free_object_ptr(block)  # freed already: ignored
    with pytest.raises(ValueError, match="^invalid handle$"):
        m.dulm_init_buffer(b"main", block)
