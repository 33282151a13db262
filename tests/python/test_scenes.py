"""Scene functions: creation, lookup, listing, statistics, focus, modals, transactions,
compaction, the current scene name and the per-frame object lists."""

import gc

import pytest

from support import buffer_address
from dulm.core import _dulm_cy as m

STATS_KEYS = ["buffer_count", "active", "current_focus", "last_active_frame",
              "last_compacted_frame", "pixel_bytes", "approx_heap_bytes"]


def new_text(scene=b"main", w=1.0, h=1.0):
    uid = m.dulm_create_object(b"TextBuilder", scene, w, h, 0.0, 0.0)
    assert uid > 0
    return uid


def test_scene_list_follows_creation_and_freeing(registry):
    assert m.dulm_get_scenes() == []
    assert m.dulm_init_scene(b"a") == 0
    assert m.dulm_init_scene(b"b") == 0
    assert m.dulm_get_scenes() == [b"a", b"b"]
    m.dulm_free_scene(b"a")
    assert m.dulm_get_scenes() == [b"b"]


def test_creating_a_scene_twice(registry, capfd):
    assert m.dulm_init_scene(b"a") == 0
    assert m.dulm_init_scene(b"a") == -6
    assert "Scene with this name already exists\n" in capfd.readouterr().out


def test_scene_address_is_stable_until_freed(registry):
    assert m.dulm_get_scene(b"nope") == 0
    m.dulm_init_scene(b"a")
    addr = m.dulm_get_scene(b"a")
    assert addr > 0 and m.dulm_get_scene(b"a") == addr
    m.dulm_free_scene(b"a")
    assert m.dulm_get_scene(b"a") == 0


def test_free_and_clear_report_missing_scenes(registry, capfd):
    assert m.dulm_free_scene(b"x") is None
    assert "There are no scenes available\n" in capfd.readouterr().out
    m.dulm_init_scene(b"a")
    assert m.dulm_free_scene(b"x") is None
    assert m.dulm_clear_scene(b"x") is None
    assert capfd.readouterr().out.count("Scene not found: x\n") == 2


def test_scene_stats(registry):
    assert m.dulm_scene_get_stats(b"nope") is None
    m.dulm_init_scene(b"a")
    m.dulm_init_scene(b"b")
    stats = m.dulm_scene_get_stats(b"a")
    assert list(stats) == STATS_KEYS
    assert stats == {"buffer_count": 0, "active": 0, "current_focus": -1,
                     "last_active_frame": 0, "last_compacted_frame": 0, "pixel_bytes": 0,
                     "approx_heap_bytes": 0}
    assert m.dulm_select_scene(b"a") == 0
    assert m.dulm_scene_get_stats(b"a")["active"] == 1
    assert m.dulm_scene_get_stats(b"b")["active"] == 0


def test_select_scene_of_an_unknown_name(registry):
    m.dulm_init_scene(b"a")
    assert m.dulm_select_scene(b"nope") == -4


def test_focus_and_modal(builders):
    m.dulm_init_scene(b"main")
    first, second = new_text(), new_text()
    stats = m.dulm_scene_get_stats(b"main")
    assert stats["buffer_count"] == 2 and stats["current_focus"] == second
    assert m.dulm_scene_set_focus(b"main", first) == 0
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == first
    assert m.dulm_scene_set_previous_focus(b"main") == 0
    assert m.dulm_scene_get_active_modal(b"main") == -1
    assert m.dulm_scene_get_active_modal(b"nope") == -4
    assert m.dulm_scene_activate_modal(b"main", first) == 0
    assert m.dulm_scene_get_active_modal(b"main") == first
    assert m.dulm_scene_deactivate_modal(b"main", first) == 0
    assert m.dulm_scene_get_active_modal(b"main") == -1


def test_transactions(registry):
    m.dulm_init_scene(b"a")
    assert m.dulm_scene_begin_transaction(b"a") == 0
    assert m.dulm_scene_commit_transaction(b"a") == 0
    assert m.dulm_scene_commit_transaction(b"a") == -8
    assert m.dulm_scene_begin_transaction(b"nope") == -4


def test_compaction(registry):
    assert m.dulm_compact_scene_pixels(b"nope") == 0
    m.dulm_init_scene(b"a")
    assert m.dulm_compact_scene_pixels(b"a") == 0
    assert m.dulm_compact_cold_scenes(0, 0, 0) == 0
    with pytest.raises(OverflowError, match="unsigned PY_LONG_LONG"):
        m.dulm_compact_cold_scenes(-1, 0, 0)


def test_set_current_scene_name_points_frames_at_a_scene(scene):
    m.dulm_init_scene(b"other")
    name = bytes(b"oth") + b"er"  # a fresh object, dropped at once
    m.set_current_scene_name(name)
    del name
    gc.collect()
    m.dulm_init_scene(b"x" * 64)  # reuse freed memory
    m.main_loop()
    assert m.get_core_loop_stats()["has_scene"] is True
    frame = m.get_core_loop_stats()["frame_counter"]
    assert m.dulm_scene_get_stats(b"other")["last_active_frame"] == frame
    # Unlike selecting, pointing leaves every scene's active flag as it was.
    assert m.dulm_scene_get_stats(b"main")["active"] == 1
    assert m.dulm_scene_get_stats(b"other")["active"] == 0
    # An unregistered name changes nothing.
    assert m.set_current_scene_name(b"never registered") is None
    m.main_loop()
    assert m.dulm_scene_get_stats(b"other")["last_active_frame"] == frame + 1
    m.dulm_free_scene(b"other")  # freeing the current scene clears the name
    m.main_loop()
    assert m.get_core_loop_stats()["has_scene"] is False


def test_force_scene_redraw(scene):
    uid = new_text()
    assert m.force_scene_redraw(b"nope") is None
    assert m.force_scene_redraw(b"main") is None
    assert m.dulm_get_buffer_snapshot(b"main", uid)["required_redraw"] == 1


def test_subcycle_init_takes_only_live_records_of_the_named_scene(scene):
    uid = new_text()
    record = m._dulm_get_object_addr_by_uid(uid)
    m.dulm_init_scene(b"other")
    assert m.dulm_subcycle_init(b"main", 0) == -1
    assert m.dulm_subcycle_free(b"main", uid) is None  # listed since its creation
    assert m.dulm_subcycle_init(b"main", record) == 0
    assert m.dulm_subcycle_init(b"other", record) == -3
    assert m.dulm_subcycle_init(b"nope", record) == -3
    assert m.dulm_subcycle_init(b"main", record + 8) == -3
    assert m.dulm_subcycle_init(b"main", buffer_address(b"main", uid)) == -3
    block = m.dulm_objects_new_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert m.dulm_subcycle_init(b"main", block) == -3
    m.dulm_free_object_ptr(block)
