"""The Choice, Menu, Input, TextArea and ListView widget functions: binding, handles, the
list-of-texts parameter, the text getters, and what each one stores in its widget."""

import gc
import sys

import pytest

from dulm.core import _dulm_cy as m
from binding_checks import check_refused_handles, check_wrong_calls, raises
from entry_states import colour, items, state
from widget_states import create

NO_OP = "DEPRECATED: Input handling is now automatic in v0.3. This is a no-op."
C9 = ("text_r", "text_g", "text_b", "bg_r", "bg_g", "bg_b", "border_r", "border_g", "border_b")
C12 = ("fg_r", "fg_g", "fg_b", "bg_r", "bg_g", "bg_b", "selected_fg_r", "selected_fg_g",
       "selected_fg_b", "selected_bg_r", "selected_bg_g", "selected_bg_b")

# (function, parameter names, valid arguments after the handle, a builder it serves, its
#  answer for the handle 0 and for handles of no object of its family)
FUNCTIONS = [
    ("dulm_choice_set_options", ("obj_addr", "labels"), ([b"a"],), "Choice", -3),
    ("dulm_choice_get_selected", ("obj_addr",), (), "Choice", -1),
    ("dulm_choice_is_confirmed", ("obj_addr",), (), "Choice", 0),
    ("dulm_choice_get_result", ("obj_addr",), (), "Choice", -1),
    ("dulm_choice_reset", ("obj_addr",), (), "Choice", None),
    ("dulm_choice_feed_input", ("obj_addr", "snap"), (None,), "Choice", 0),
    ("dulm_input_set_placeholder", ("obj_addr", "text"), (b"p",), "Input", -3),
    ("dulm_input_get_text", ("obj_addr",), (), "Input", b""),
    ("dulm_input_is_submitted", ("obj_addr",), (), "Input", 0),
    ("dulm_input_get_result", ("obj_addr",), (), "Input", None),
    ("dulm_input_feed_input", ("obj_addr", "snap"), (1,), "Input", 0),
    ("dulm_input_reset", ("obj_addr",), (), "Input", None),
    ("dulm_menu_set_title", ("obj_addr", "title"), (b"t",), "Menu", -3),
    ("dulm_menu_set_items", ("obj_addr", "labels"), ([b"a"],), "Menu", -3),
    ("dulm_menu_set_options", ("obj_addr", "labels"), ([b"a"],), "Menu", -3),
    ("dulm_menu_get_selected", ("obj_addr",), (), "Menu", -1),
    ("dulm_menu_take_activated", ("obj_addr",), (), "Menu", -1),
    ("dulm_menu_is_activated", ("obj_addr",), (), "Menu", -1),
    ("dulm_menu_feed_input", ("obj_addr", "snap"), ("x",), "Menu", 0),
    ("dulm_menu_reset", ("obj_addr",), (), "Menu", None),
    ("dulm_listview_set_title", ("obj_addr", "title"), (b"t",), "ListView", -3),
    ("dulm_listview_set_items", ("obj_addr", "items"), ([b"a"],), "ListView", -3),
    ("dulm_listview_set_selected", ("obj_addr", "index"), (0,), "ListView", -3),
    ("dulm_listview_get_selected", ("obj_addr",), (), "ListView", -1),
    ("dulm_listview_take_activated", ("obj_addr",), (), "ListView", -1),
    ("dulm_textarea_set_title", ("obj_addr", "title"), (b"t",), "TextArea", -3),
    ("dulm_textarea_set_text", ("obj_addr", "text"), (b"t",), "TextArea", -3),
    ("dulm_textarea_get_text", ("obj_addr",), (), "TextArea", b""),
    ("dulm_textarea_set_placeholder", ("obj_addr", "text"), (b"t",), "TextArea", -3),
    ("dulm_textarea_set_readonly", ("obj_addr", "readonly"), (1,), "TextArea", -3),
    ("py_dulm_choice_set_colors", ("obj_ptr",) + C12, (1,) * 12, "Choice", -3),
    ("py_dulm_choice_set_selected", ("obj_ptr", "index"), (0,), "Choice", -3),
    ("py_dulm_input_set_text", ("obj_ptr", "text"), (b"t",), "Input", -3),
    ("py_dulm_input_set_colors", ("obj_ptr",) + C9, (1,) * 9, "Input", -3),
    ("py_dulm_input_set_border", ("obj_ptr", "visible", "r", "g", "b"), (1, 2, 3, 4), "Input",
     -3),
    ("py_dulm_input_clear_submitted", ("obj_ptr",), (), "Input", None),
    ("py_dulm_text_area_set_colors", ("obj_ptr",) + C9, (1,) * 9, "TextArea", -3),
]
STUBS = {"dulm_choice_feed_input", "dulm_input_feed_input", "dulm_menu_feed_input"}
BUILDERS = ("Choice", "Menu", "Input", "TextArea", "ListView")


@pytest.fixture
def widgets(scene):
    """One object of each of the five builders, and a Text: builder name -> handle."""
    return {name: create(name) for name in BUILDERS + ("Text",)}


def test_the_module_binds_every_function_in_source_order():
    names = [n for n in m.__dict__ if n in {r[0] for r in FUNCTIONS}]
    assert names == [r[0] for r in FUNCTIONS]


@pytest.mark.parametrize("row", FUNCTIONS, ids=[r[0] for r in FUNCTIONS])
def test_binding_and_handles(widgets, row):
    name, params, args, home, neutral = row
    f = getattr(m, name)
    check_wrong_calls(f, name, params, args, surplus=False)
    expected_doc = ("Set choice options from a list of bytes strings."
                    if name == "dulm_choice_set_options" else
                    NO_OP if name in ("dulm_choice_feed_input", "dulm_input_feed_input") else None)
    assert f.__doc__ == expected_doc
    assert f(**dict(zip(params, (0,) + args))) == neutral
    if name in STUBS:
        assert f(widgets[home], *args) == 0
        return

    # Handles that name no live object of the family are answered as the handle 0 is; the
    # objects they name are left alone.
    foreign = [widgets[b] for b in BUILDERS if b != home and not
               (name.endswith("get_selected") and b in ("Choice", "Menu") and
                home in ("Choice", "Menu"))]
    check_refused_handles(f, args, home, widgets["Text"], "Text", neutral, foreign)
    result = f(widgets[home], *args)
    assert result != neutral or neutral in (0, -1, None, b"")


def test_the_selection_getters_serve_choice_and_menu_alike(widgets):
    assert m.dulm_menu_set_items(widgets["Menu"], [b"a", b"b"]) == 0
    assert m.py_dulm_choice_set_selected(widgets["Choice"], 0) == 0
    state(widgets["Menu"], "Menu").selected = 1
    assert m.dulm_choice_get_selected(widgets["Menu"]) == 1
    assert m.dulm_menu_get_selected(widgets["Menu"]) == 1
    assert m.dulm_menu_get_selected(widgets["Choice"]) == 0


@pytest.mark.parametrize("name,builder,param", [
    ("dulm_choice_set_options", "Choice", "labels"), ("dulm_menu_set_items", "Menu", "labels"),
    ("dulm_menu_set_options", "Menu", "labels"), ("dulm_listview_set_items", "ListView", "items")])
def test_list_parameters(widgets, name, builder, param):
    f, h = getattr(m, name), widgets[builder]
    texts = [b"one", "zwei".encode() + str(id(f)).encode(), b"cut\0off"]
    assert f(h, texts) == 0
    expected = [b"one", "zwei".encode() + str(id(f)).encode(), b"cut"]
    del texts
    gc.collect()
    assert items(h, builder) == expected

    class Sub(list):
        pass

    for bad, exc, text in [
            (None, TypeError, "object of type 'NoneType' has no len()"),
            ((b"a",), TypeError, f"Argument '{param}' has incorrect type (expected list, got tuple)"),
            (Sub([b"a"]), TypeError, f"Argument '{param}' has incorrect type (expected list, got Sub)"),
            ([b"a", None], TypeError, "expected bytes, NoneType found"),
            ([b"a", "str"], TypeError, "expected bytes, str found"),
            ([bytearray(b"x")], TypeError, "expected bytes, bytearray found")]:
        raises(exc, text, f, h, bad)
    assert items(h, builder) == expected  # every refusal leaves the widget as it was

    class Bytes(bytes):
        pass

    item = Bytes(b"sub")
    refs = sys.getrefcount(item)
    assert f(h, [item]) == 0
    assert sys.getrefcount(item) == refs  # no reference is kept after the call
    assert items(h, builder) == [b"sub"]


def test_empty_lists(widgets):
    c, mn, lv = widgets["Choice"], widgets["Menu"], widgets["ListView"]
    for h, f in ((c, m.dulm_choice_set_options), (mn, m.dulm_menu_set_items),
                 (lv, m.dulm_listview_set_items)):
        assert f(h, [b"a", b"b"]) == 0
    state(mn, "Menu").activated = 1
    assert m.dulm_choice_set_options(c, []) == -3
    assert items(c, "Choice") == [b"a", b"b"]
    assert m.dulm_menu_set_items(mn, []) == 0
    assert items(mn, "Menu") == [] and m.dulm_menu_take_activated(mn) == -1
    assert m.dulm_menu_get_selected(mn) == 0
    assert m.dulm_listview_set_items(lv, []) == 0
    assert items(lv, "ListView") == [] and m.dulm_listview_get_selected(lv) == -1


def test_activations_are_read_once(widgets):
    mn, lv = widgets["Menu"], widgets["ListView"]
    assert m.dulm_menu_set_items(mn, [b"a", b"b"]) == 0
    assert m.dulm_listview_set_items(lv, [b"a", b"b"]) == 0
    for take in (m.dulm_menu_take_activated, m.dulm_menu_is_activated):
        state(mn, "Menu").activated = 1
        assert take(mn) == 1
        assert m.dulm_menu_take_activated(mn) == -1
        assert m.dulm_menu_is_activated(mn) == -1
    state(lv, "ListView").activated = 1
    assert m.dulm_listview_take_activated(lv) == 1
    assert m.dulm_listview_take_activated(lv) == -1


def test_input_texts_and_results(widgets):
    h = widgets["Input"]
    assert m.py_dulm_input_set_text(h, "grüße".encode()) == 0
    assert m.dulm_input_get_text(h) == "grüße".encode()
    assert m.dulm_input_get_result(h) is None
    for clear in (lambda: m.py_dulm_input_clear_submitted(h), lambda: m.dulm_input_reset(h),
                  lambda: m.py_dulm_input_set_text(h, b"new")):
        state(h, "Input").submitted = 1
        assert m.dulm_input_get_result(h) == m.dulm_input_get_text(h)
        assert m.dulm_input_is_submitted(h) == 1
        clear()
        assert m.dulm_input_get_result(h) is None
    assert m.dulm_input_get_text(h) == b"new"
    long_text = b"x" * 5000  # longer than the module's result buffer
    assert m.py_dulm_input_set_text(h, long_text) == 0
    assert m.dulm_input_get_text(h) == long_text
    assert m.dulm_input_set_placeholder(h, b"hint") == 0
    assert state(h, "Input").placeholder == b"hint"
    assert m.dulm_input_feed_input(h, object()) == 0
    raises(OverflowError, "can't convert negative value to size_t", m.dulm_input_feed_input, -1, 0)


def test_stored_values(widgets):
    i, t, c, lv = widgets["Input"], widgets["TextArea"], widgets["Choice"], widgets["ListView"]
    assert m.py_dulm_input_set_colors(i, 1, 2, 3, 255, 255, 255, 7, 8, 9) == 0
    s = state(i, "Input")
    assert [colour(x) for x in (s.text_color, s.border_color, s.field_bg, s.outer_bg,
                                s.placeholder_color)] == [(1, 2, 3), (7, 8, 9), (255,) * 3,
                                                         (255,) * 3, (95, 99, 104)]
    with pytest.raises(OverflowError):
        m.py_dulm_input_set_colors(i, 1, 2, 3, 4, 5, 6, 7, 8, 256)
    assert m.py_dulm_input_set_border(i, 5, 10, 20, 30) == 0
    assert (s.border_visible, colour(s.border_color)) == (1, (10, 20, 30))

    assert m.dulm_textarea_set_readonly(t, 2) == 0
    assert state(t, "TextArea").read_only == 1
    assert m.dulm_textarea_set_title(t, b"Notes") == 0
    assert state(t, "TextArea").title == b"Notes"
    assert m.dulm_textarea_set_text(t, "a\nб".encode()) == 0
    assert m.dulm_textarea_get_text(t) == "a\nб".encode()
    assert m.py_dulm_text_area_set_colors(t, 1, 2, 3, 4, 5, 6, 7, 8, 9) == 0
    ts = state(t, "TextArea")
    assert [colour(x) for x in (ts.text_color, ts.placeholder_color, ts.border_color,
                                ts.bg_color, ts.border_bg)] == [(1, 2, 3), (7, 8, 9), (7, 8, 9),
                                                               (4, 5, 6), (4, 5, 6)]
    assert m.dulm_textarea_set_placeholder(t, b"p") == 0
    assert state(t, "TextArea").placeholder == b"p"
    raises(TypeError, "expected bytes, NoneType found", m.dulm_textarea_set_placeholder, t, None)

    assert m.dulm_choice_set_options(c, [b"x", b"y", b"z"]) == 0
    assert m.py_dulm_choice_set_selected(c, 99) == 0 and m.dulm_choice_get_selected(c) == 2
    assert m.py_dulm_choice_set_colors(c, *range(1, 13)) == 0
    cs = state(c, "Choice")
    assert [colour(x) for x in (cs.normal_fg, cs.normal_bg, cs.selected_fg, cs.selected_bg)] == \
        [(1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12)]
    assert m.dulm_listview_set_items(lv, [b"a", b"b"]) == 0
    assert m.dulm_listview_set_selected(lv, -5) == 0 and m.dulm_listview_get_selected(lv) == 0
    assert m.dulm_listview_set_title(lv, b"T") == 0 and state(lv, "ListView").title == b"T"
