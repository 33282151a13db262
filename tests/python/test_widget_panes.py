"""The SplitPane, ScrollContainer and Dialog widget functions: binding, handles, the tree
operations (which take any live object as the container), and what each one stores."""

import inspect
import math
import struct

import pytest

from dulm.core import _dulm_cy as m
from binding_checks import check_wrong_calls, dead_handles, raises
from container_states import fields, state
from widget_states import ObjectRecord


def create(builder, w=1.0, h=1.0):
    uid = m.dulm_create_object(builder.encode() + b"Builder", b"main", w, h, 0.0, 0.0)
    assert uid > 0
    return m._dulm_get_object_addr_by_uid(uid)


def uid_of(handle):
    return ObjectRecord.from_address(handle).uid


@pytest.fixture
def widgets(scene):
    return {name: create(name) for name in ("SplitPane", "ScrollContainer", "Dialog", "Text")}


COLOURS9 = tuple(range(1, 10))
SC_COLOURS = ("border_r", "border_g", "border_b", "text_r", "text_g", "text_b", "border_bg_r",
              "border_bg_g", "border_bg_b", "body_bg_r", "body_bg_g", "body_bg_b")

# (function, parameter names, valid arguments after the handle, its builder, the answer
#  for a handle that names no object of it, the answer for its own fresh object)
FUNCTIONS = [
    ("dulm_splitpane_set_orientation", ("orientation",), (2,), "SplitPane", -3, 0),
    ("dulm_splitpane_set_split_ratio", ("ratio",), (0.5,), "SplitPane", -3, 0),
    ("dulm_splitpane_set_split_pixels", ("pixels",), (9,), "SplitPane", -3, 0),
    ("dulm_splitpane_set_divider_size", ("divider_size",), (2,), "SplitPane", -3, 0),
    ("dulm_splitpane_set_min_sizes", ("min_first", "min_second"), (1, 2), "SplitPane", -3, 0),
    ("dulm_splitpane_set_colors",
     ("divider_fg_r", "divider_fg_g", "divider_fg_b", "divider_bg_r", "divider_bg_g",
      "divider_bg_b", "bg_r", "bg_g", "bg_b"), COLOURS9, "SplitPane", -3, 0),
    ("dulm_splitpane_clear_bg", (), (), "SplitPane", -3, 0),
    ("dulm_scroll_container_set_title", ("title",), (b"t",), "ScrollContainer", -3, 0),
    ("dulm_scroll_container_set_content_size", ("content_w", "content_h"), (50, 30),
     "ScrollContainer", -3, 0),
    ("dulm_scroll_container_set_offset", ("offset_x", "offset_y"), (3, 4), "ScrollContainer",
     -3, 0),
    ("dulm_scroll_container_get_offset_x", (), (), "ScrollContainer", -1, 0),
    ("dulm_scroll_container_get_offset_y", (), (), "ScrollContainer", -1, 0),
    ("dulm_scroll_container_is_viewport", (), (), "ScrollContainer", 0, 1),
    ("dulm_scroll_container_get_viewport_offset", (), (), "ScrollContainer", None, (0, 0)),
    ("dulm_scroll_container_get_viewport_insets", (), (), "ScrollContainer", None,
     (1, 1, 1, 1)),
    ("dulm_scroll_container_get_content_width", (), (), "ScrollContainer", -1, 240),
    ("dulm_scroll_container_get_content_height", (), (), "ScrollContainer", -1, 120),
    ("dulm_scroll_container_feed_input", ("snap",), (None,), "ScrollContainer", 0, 0),
    ("dulm_scroll_container_get_scroll_pos", (), (), "ScrollContainer", -1, 0),
    ("py_dulm_scroll_container_set_colors", SC_COLOURS, tuple(range(12)), "ScrollContainer",
     -3, 0),
    ("py_dulm_scroll_container_set_frame", ("frame",), (0,), "ScrollContainer", -3, 0),
    ("dulm_dialog_set_title", ("title",), (b"t",), "Dialog", -3, 0),
    ("dulm_dialog_set_body_size", ("width", "height"), (20, 10), "Dialog", -3, 0),
    ("dulm_dialog_set_padding", ("left", "top", "right", "bottom"), (1, 2, 3, 4), "Dialog", -3,
     0),
    ("dulm_dialog_set_close_on_esc", ("enabled",), (0,), "Dialog", -3, 0),
    ("dulm_dialog_set_close_on_backdrop", ("enabled",), (1,), "Dialog", -3, 0),
    ("dulm_dialog_set_colors",
     ("backdrop_r", "backdrop_g", "backdrop_b", "border_r", "border_g", "border_b", "body_r",
      "body_g", "body_b"), COLOURS9, "Dialog", -3, 0),
    ("dulm_dialog_take_close_requested", (), (), "Dialog", 0, 0),
]


@pytest.mark.parametrize("row", FUNCTIONS, ids=[r[0] for r in FUNCTIONS])
def test_binding_and_handles(widgets, row):
    name, params, args, home, neutral, fresh = row
    f = getattr(m, name)
    first = "obj_ptr" if name.startswith("py_") else "obj_addr"
    params = (first,) + params
    check_wrong_calls(f, name, params, args, surplus=False)
    assert f(**dict(zip(params, (0,) + args))) == neutral

    foreign = [h for b, h in widgets.items() if b != home]
    with dead_handles(home) as dead:
        for handle in foreign + dead:
            assert f(handle, *args) == neutral
    assert f(widgets[home], *args) == fresh


def test_a_foreign_handle_leaves_its_object_alone(widgets):
    before = {b: fields(widgets[b], b) for b in ("SplitPane", "ScrollContainer", "Dialog")}
    for name, params, args, home, _, _ in FUNCTIONS:
        for b, h in widgets.items():
            if b != home:
                getattr(m, name)(h, *args)
    assert {b: fields(widgets[b], b) for b in before} == before


# (function, the parameters after the handle: scene, then the child's uid)
TREE = ["dulm_splitpane_attach_child", "dulm_splitpane_detach_child",
        "dulm_scroll_container_attach_child", "dulm_scroll_container_detach_child",
        "dulm_dialog_attach_child", "dulm_dialog_detach_child"]


@pytest.mark.parametrize("name", TREE)
def test_tree_operations_take_any_live_object(widgets, name):
    f = getattr(m, name)
    assert tuple(inspect.signature(f).parameters) == ("obj_addr", "scene_name", "child_uid")
    child = m.dulm_create_object(b"TextBuilder", b"main", 0.5, 0.5, 0.0, 0.0)
    container = widgets["Text"]  # not a container: its uid is all that is read
    assert f(container, b"main", 0) == -3
    if "attach" in name:
        assert f(container, b"main", child) == 0
        assert m.dulm_get_buffer_parent(b"main", child) == uid_of(container)
        assert f(0, b"main", child) == -3
    else:
        m.dulm_set_buffer_parent(b"main", child, uid_of(container))
        assert f(container, b"main", child) == 0
        assert m.dulm_get_buffer_parent(b"main", child) == -1
        m.dulm_set_buffer_parent(b"main", child, uid_of(container))
        expected = -3 if "scroll" in name else 0  # only the scroll container needs a handle
        assert f(0, b"main", child) == expected
    raises(TypeError, "expected bytes, NoneType found", f, 0, None, 1)


ADDERS = [
    ("dulm_splitpane_add_object", ("width_mod", "height_mod"), (1.0, 1.0)),
    ("dulm_dialog_add_object", ("width_mod", "height_mod"), (1.0, 1.0)),
    ("dulm_scroll_container_add_object",
     ("width_mod", "height_mod", "margin_top_mod", "margin_left_mod"), (0.5, 0.5, 0.0, 0.0)),
    ("dulm_scroll_container_add_object_at", ("content_x", "content_y", "content_w", "content_h"),
     (10, 5, 0, 0)),
]


@pytest.mark.parametrize("name,numbers,args", ADDERS, ids=[a[0] for a in ADDERS])
def test_adding_objects(widgets, name, numbers, args):
    f = getattr(m, name)
    params = ("obj_addr", "scene_name", "builder_name") + numbers + ("namespace_name",)
    assert tuple(inspect.signature(f).parameters) == params
    assert f.__defaults__ == (b"dulm",)
    focus = m.dulm_scene_get_stats(b"main")["current_focus"]
    uid = f(widgets["ScrollContainer"], b"main", b"TextBuilder", *args)
    assert uid > 0 and m.dulm_scene_get_stats(b"main")["current_focus"] == focus
    assert f(widgets["ScrollContainer"], b"main", b"NoBuilder", *args) == -4
    assert f(0, b"main", b"TextBuilder", *args) == -3
    count = m.dulm_scene_get_stats(b"main")["buffer_count"]
    assert m.dulm_init_scene(b"aside") == 0
    want = -8 if "dialog" in name else -4
    assert f(widgets["ScrollContainer"], b"aside", b"TextBuilder", *args) == want
    assert m.dulm_scene_get_stats(b"aside")["buffer_count"] == 0  # freed again
    assert m.dulm_scene_get_stats(b"main")["buffer_count"] == count
    # None is refused in the engine's order: scene, namespace, builder.
    raises(TypeError, "expected bytes, NoneType found", f, 0, b"main", None, *args, None)
    raises(TypeError, "Argument 'builder_name' has incorrect type (expected bytes, got str)", f,
           0, None, "x", *args, None)


def test_add_object_at_turns_content_cells_into_fractions(widgets):
    sc = widgets["ScrollContainer"]
    uid = m.dulm_scroll_container_add_object_at(sc, b"main", b"TextBuilder", 10, 5, 0, 0)
    snap = m.dulm_get_object_snapshot_by_uid(uid)
    def f32(v):
        return struct.unpack("<f", struct.pack("<f", v))[0]
    assert (snap["width_mod"], snap["height_mod"]) == (f32(1 / 240), f32(1 / 120))
    assert (snap["margin_top_mod"], snap["margin_left_mod"]) == (f32(5 / 120), f32(10 / 240))


def test_split_pane_setters(widgets):
    h = widgets["SplitPane"]
    assert m.dulm_splitpane_set_orientation(h, 0) == -7
    assert m.dulm_splitpane_set_orientation(h, 3) == -7
    assert fields(h, "SplitPane")["orientation"] == 1
    for given, stored in [(-0.5, 0.0), (1.5, 1.0), (1, 1.0), (1e40, 1.0), (math.nan, 0.0)]:
        assert m.dulm_splitpane_set_split_ratio(h, given) == 0
        assert fields(h, "SplitPane")["ratio"] == stored
        assert fields(h, "SplitPane")["split_mode"] == 0
    assert m.dulm_splitpane_set_split_pixels(h, -3) == 0
    assert (fields(h, "SplitPane")["split_mode"], fields(h, "SplitPane")["split_pixels"]) == (1, 0)
    assert m.dulm_splitpane_set_divider_size(h, 0) == 0
    assert m.dulm_splitpane_set_min_sizes(h, -1, -9) == 0
    f = fields(h, "SplitPane")
    assert (f["divider_size"], f["min_first"], f["min_second"]) == (1, 0, 0)
    assert m.dulm_splitpane_clear_bg(h) == 0
    assert fields(h, "SplitPane")["has_bg"] == 0
    assert m.dulm_splitpane_set_colors(h, 256, -1, 3, 4, 5, 6, 7, 8, 9) == 0
    f = fields(h, "SplitPane")
    assert (f["divider_fg"], f["divider_bg"], f["bg"], f["has_bg"]) == (
        (0, 255, 3), (4, 5, 6), (7, 8, 9), 1)
    raises(OverflowError, None, m.dulm_splitpane_set_colors, h, 2**31, 0, 0, 0, 0, 0, 0, 0, 0)
    assert fields(h, "SplitPane")["divider_fg"] == (0, 255, 3)


def test_scroll_container_setters_and_getters(widgets):
    h = widgets["ScrollContainer"]
    assert m.dulm_scroll_container_set_content_size(h, 0, -5) == 0
    assert (m.dulm_scroll_container_get_content_width(h),
            m.dulm_scroll_container_get_content_height(h)) == (1, 1)
    assert m.dulm_scroll_container_set_offset(h, 1000, -3) == 0
    assert (m.dulm_scroll_container_get_offset_x(h), m.dulm_scroll_container_get_offset_y(h),
            m.dulm_scroll_container_get_scroll_pos(h)) == (1000, -3, -3)
    assert m.dulm_scroll_container_get_viewport_offset(h) == (1000, -3)
    assert m.py_dulm_scroll_container_set_frame(h, 0) == 0
    assert m.dulm_scroll_container_get_viewport_insets(h) == (0, 0, 0, 0)
    assert m.py_dulm_scroll_container_set_frame(h, 7) == 0
    assert m.dulm_scroll_container_get_viewport_insets(h) == (1, 1, 1, 1)
    raises(OverflowError, "value too large to convert to uint8_t",
           m.py_dulm_scroll_container_set_colors, h, *([0] * 11), 256)
    assert m.py_dulm_scroll_container_set_colors(h, *range(1, 13)) == 0
    f = fields(h, "ScrollContainer")
    assert (f["border_fg"], f["text_fg"], f["bottom_fg"], f["border_bg"], f["body_bg"]) == (
        (1, 2, 3), (4, 5, 6), (4, 5, 6), (7, 8, 9), (10, 11, 12))
    assert m.dulm_scroll_container_set_title(h, b"Logs") == 0
    assert state(h, "ScrollContainer").title == b"Logs"
    for snap in (None, "x", m.InputSnapshot()):
        assert m.dulm_scroll_container_feed_input(h, snap) == 0


def test_dialog_setters_and_activation(widgets):
    h = widgets["Dialog"]
    assert m.dulm_dialog_set_body_size(h, 3, 2) == 0
    assert m.dulm_dialog_set_padding(h, -1, 2, -3, 4) == 0
    assert m.dulm_dialog_set_close_on_esc(h, 0) == 0
    assert m.dulm_dialog_set_close_on_backdrop(h, 5) == 0
    assert m.dulm_dialog_set_colors(h, 256, -1, 1, 2, 3, 4, 5, 6, 7) == 0
    assert m.dulm_dialog_set_title(h, b"Sure?") == 0
    f = fields(h, "Dialog")
    assert (f["body_w"], f["body_h"]) == (8, 6)
    assert (f["padding_left"], f["padding_top"], f["padding_right"], f["padding_bottom"]) == (
        0, 2, 0, 4)
    assert (f["close_on_esc"], f["close_on_backdrop"]) == (0, 1)
    assert (f["backdrop"], f["border"], f["body"], f["title_fg"]) == (
        (0, 255, 1), (2, 3, 4), (5, 6, 7), (2, 3, 4))
    assert f["title"] == b"Sure?"

    focus = m.dulm_scene_get_stats(b"main")["current_focus"]
    assert m.dulm_dialog_activate(h, b"nowhere") == -4
    assert m.dulm_dialog_activate(h, b"main") == 0
    dialog_uid = m.dulm_scene_get_active_modal(b"main")
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == dialog_uid
    assert m.dulm_dialog_deactivate(widgets["Text"], b"main") == -8
    assert m.dulm_dialog_deactivate(h, b"main") == 0
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == focus
    assert m.dulm_get_buffer_z_index(b"main", dialog_uid) == 1000000
    assert m.dulm_dialog_deactivate(h, b"main") == 0  # no modal left
    assert m.dulm_dialog_activate(widgets["Text"], b"main") == 0  # any live object serves
    assert m.dulm_dialog_activate(0, b"main") == -3
