"""What the scene, object, buffer, layout and widget records do once a stream runs: the
same as the direct engine and widget calls, with the engine's refusals printed, not raised."""

import ctypes

import pytest

from dulm.core import _dulm_cy as m
import widget_states
from support import buffer_address

NCB = m.NativeCommandBuffer
TEXT = b"TextBuilder"


def run(rec):
    """Executes the recorder's stream; returns the executor's count."""
    return rec.execute()


def new_object(scene=b"main"):
    uid = m.dulm_create_object(TEXT, scene, 1.0, 1.0, 0.0, 0.0)
    assert uid > 0
    return uid


def stats(scene=b"main"):
    return m.dulm_scene_get_stats(scene)


def snapshot(uid):
    return m.dulm_get_buffer_snapshot_by_uid(uid)


# ---------------------------------------------------------------------------------------
# Scenes

def test_scene_life_through_records(scene, capfd):
    assert run(NCB().scene_init("main").scene_init("other").scene_select("other")) == 4
    assert "Scene with this name already exists" in capfd.readouterr().out
    assert stats(b"other")["active"] == 1 and stats(b"main")["active"] == 0
    new_object(b"other")
    assert run(NCB().scene_clear("other")) == 2
    assert stats(b"other")["buffer_count"] == 0
    assert run(NCB().scene_free("other").scene_free("nowhere")) == 3
    assert m.dulm_get_scene(b"other") == 0
    assert "Scene not found: nowhere" in capfd.readouterr().out


def test_focus_and_modal_records(scene, capfd):
    a, b = new_object(), new_object()
    assert stats()["current_focus"] == b
    run(NCB().scene_focus_set("main", a))
    assert stats()["current_focus"] == a
    run(NCB().scene_focus_previous("main"))  # wraps from the first buffer to the last
    assert stats()["current_focus"] == b
    run(NCB().scene_focus_set("main", 999))
    assert stats()["current_focus"] == b
    assert "Object not found in scene: main" in capfd.readouterr().out
    run(NCB().scene_modal_activate("main", a))
    assert m.dulm_scene_get_active_modal(b"main") == a and stats()["current_focus"] == a
    run(NCB().scene_focus_set("main", b))  # outside the modal: refused
    assert stats()["current_focus"] == a
    run(NCB().scene_modal_deactivate("main", b))  # not the modal: refused
    assert m.dulm_scene_get_active_modal(b"main") == a
    run(NCB().scene_modal_deactivate("main", 0))
    assert m.dulm_scene_get_active_modal(b"main") != a and stats()["current_focus"] == b


def test_transaction_records(scene):
    run(NCB().scene_transaction_begin("main"))
    assert m.dulm_scene_commit_transaction(b"main") == 0  # the recorded one was open
    run(NCB().scene_transaction_begin("main").scene_transaction_commit("main"))
    assert m.dulm_scene_commit_transaction(b"main") == -8  # none left open


# ---------------------------------------------------------------------------------------
# Objects

def test_object_records_and_builder_texts(scene):
    first = new_object()
    rec = NCB()
    rec.object_create("dulm:TextBuilder", "main", 0.5, 0.25, 0.125, 0)
    rec.object_create("TextBuilder", b"main", 1, 1, 0, 0)
    rec.object_create("TextBuilder:", "main", 1, 1, 0, 0)  # a builder named with the colon
    rec.add_create_object("BadgeBuilder", "main", 1, 1, 0, 0)
    assert run(rec) == 5
    assert stats()["buffer_count"] == 4
    made = m.dulm_get_object_snapshot_by_uid(first + 1)
    assert (made["width_mod"], made["height_mod"], made["margin_top_mod"]) == (0.5, 0.25, 0.125)
    assert stats()["current_focus"] == first + 3  # the colon text used no uid


def test_object_create_ex_focuses_only_when_asked(scene):
    first = new_object()
    run(NCB().object_create_ex("TextBuilder", "main", 1, 1, 0, 0, 0))
    assert stats()["buffer_count"] == 2 and stats()["current_focus"] == first
    run(NCB().object_create_ex("TextBuilder", "main", 1, 1, 0, 0))
    assert stats()["current_focus"] == first + 2


# ---------------------------------------------------------------------------------------
# Buffers and layout

def test_parent_and_stacking_records(scene, capfd):
    parent, child = new_object(), new_object()
    run(NCB().buffer_set_parent("main", child, parent))
    assert snapshot(child)["parent_uid"] == parent
    run(NCB().buffer_set_parent("main", child, 0).buffer_set_parent("main", child, child))
    out = capfd.readouterr().out
    assert "Parent buffer not found: 0" in out
    assert f"buffer {child} cannot be its own parent" in out
    assert snapshot(child)["parent_uid"] == parent
    run(NCB().buffer_set_parent("main", child, -1))
    assert snapshot(child)["parent_uid"] < 0
    run(NCB().buffer_set_z_index("main", child, 3).buffer_set_z_index("main", child, 8))
    assert snapshot(child)["z_index"] == 8


def test_layout_records(scene):
    uid = new_object()
    initial = snapshot(uid)["layout_slot"]
    run(NCB().buffer_set_layout_slot(uid, 2, 0.5, 10, 1, 2, 30, 40, 1, 3, 4, 2, 5))
    assert snapshot(uid)["layout_slot"] == {
        "grow": 2.0, "shrink": 0.5, "basis": 10, "min_w": 1, "min_h": 2, "max_w": 30,
        "max_h": 40, "align_self": 1, "grid_row": 3, "grid_col": 4, "row_span": 2,
        "col_span": 5}
    run(NCB().buffer_set_grid_placement(uid, -1, 2, 0))
    slot = snapshot(uid)["layout_slot"]
    assert (slot["grid_row"], slot["grid_col"], slot["row_span"], slot["col_span"]) == (0, 2, 1, 1)
    assert slot["grow"] == 2.0  # the flex fields are kept
    run(NCB().buffer_set_layout_slot(uid))
    assert snapshot(uid)["layout_slot"] == initial
    run(NCB().buffer_set_layout_rect(uid, 1, 2, -3, 4))
    assert snapshot(uid)["layout_rect"] == {"active": 1, "offset_left": 1, "offset_top": 2,
                                            "width": 0, "height": 4}
    run(NCB().buffer_clear_layout_rect(uid))
    assert snapshot(uid)["layout_rect"]["active"] == 0


def test_clearing_freeing_and_marking_buffers(scene, capfd):
    m.set_terminal_size(40, 10)
    parent, child = new_object(), new_object()
    m.dulm_set_buffer_parent(b"main", child, parent)
    m.dulm_set_buffer_layout_rect_by_uid(child, 0, 0, 6, 2)
    for uid in (parent, child):
        m.dulm_resolve_geometry(buffer_address(b"main", uid))
    assert snapshot(child)["width"] == 6
    assert run(NCB().buffer_mark_children_geometry_dirty(parent).buffer_mark_redraw(999)) == 2
    assert (snapshot(child)["width"], snapshot(child)["height"]) == (0, 0)
    assert snapshot(parent)["width"] > 0  # the buffer itself is not marked
    run(NCB().buffer_clear("main", parent))
    assert (snapshot(parent)["width"], snapshot(parent)["required_redraw"]) == (0, 1)
    run(NCB().buffer_free("main", parent).buffer_free("main", 999))
    assert snapshot(parent) is None and snapshot(child)["parent_uid"] < 0
    assert "Buffer not found: 999" in capfd.readouterr().out


# ---------------------------------------------------------------------------------------
# Widgets

@pytest.fixture
def widgets(scene):
    return {name: widget_states.create(name) for name in widget_states.STATES}


# (builder, recording calls, expected fields of its state)
WIDGET_CASES = [
    ("Text", [("text_set_text", "héllo")], {"text": "héllo".encode()}),
    ("Text", [("text_set_text", b"cut\0here")], {"text": b"cut"}),
    ("Text", [("text_set_foreground", 1, 2, 3), ("text_set_background", 4, 5, 6)],
     {"fg": (1, 2, 3), "bg": (4, 5, 6), "bg_set": 1}),
    ("Text", [("text_set_background", 4, 5, 6), ("text_clear_background",)], {"bg_set": 0}),
    ("ClickableText", [("clickable_text_set_text", "a"), ("clickable_text_set_label", "b")],
     {"text": b"b"}),
    ("ClickableText", [("clickable_text_set_foreground", 7, 8, 9),
                       ("clickable_text_set_background", 1, 1, 1),
                       ("clickable_text_clear_background",)],
     {"fg": (7, 8, 9), "bg_set": 0}),
    ("Box", [("box_set_title", "Title"), ("box_set_colors", 1, 2, 3, 4, 5, 6)],
     {"text": b"Title", "fg": (1, 2, 3), "bg": (4, 5, 6)}),
    ("Badge", [("badge_set_text", None), ("badge_set_colors", 10, 20, 30, 40, 50, 60)],
     {"text": b"None", "fg": (10, 20, 30), "bg": (40, 50, 60)}),
    ("Tag", [("tag_set_text", "v1"), ("tag_set_brackets", 91, 93),
             ("tag_set_colors", 1, 2, 3, 4, 5, 6)],
     {"text": b"v1", "left": ord("["), "right": ord("]"), "fg": (1, 2, 3), "bg": (4, 5, 6)}),
]


@pytest.mark.parametrize("builder, calls, expected", WIDGET_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(WIDGET_CASES)])
def test_widget_records_store_what_the_widget_functions_store(widgets, builder, calls, expected):
    h = widgets[builder]
    rec = NCB()
    for name, *args in calls:
        getattr(rec, name)(h, *args)
    assert run(rec) == len(calls) + any(isinstance(a, (str, bytes, type(None)))
                                        for _, *args in calls for a in args)
    got = widget_states.fields(h, builder)
    assert {k: got[k] for k in expected} == expected


def test_one_text_for_three_widgets_is_one_string(widgets):
    rec = NCB()
    for builder, method in (("Text", "text_set_text"), ("Badge", "badge_set_text"),
                            ("Tag", "tag_set_text")):
        getattr(rec, method)(widgets[builder], "shared")
    stream = rec.build()
    assert stream.count(b"shared") == 1
    assert run(rec) == 4
    for builder in ("Text", "Badge", "Tag"):
        assert widget_states.state(widgets[builder], builder).text == b"shared"


def test_clickable_text_reset_clears_an_untaken_press(widgets):
    h = widgets["ClickableText"]
    widget_states.state(h, "ClickableText").pressed = 1
    run(NCB().clickable_text_reset(h))
    assert widget_states.state(h, "ClickableText").pressed == 0


def test_records_for_handles_that_are_no_objects_change_nothing(widgets):
    before = widget_states.fields(widgets["Text"], "Text")
    rec = NCB().text_set_text(0, "zero").text_set_text(12345678, "bogus")
    memory = ctypes.create_string_buffer(64)
    rec.badge_set_text(memory, "memory, not an object")  # its address, by ctypes
    assert run(rec) == 4
    assert widget_states.fields(widgets["Text"], "Text") == before
