"""The ProgressBar, Divider, Button, Status and Checkbox widget functions: binding, handles,
and what each one stores in its widget's state."""

import inspect
import math

import pytest

from dulm.core import _dulm_cy as m
from binding_checks import check_refused_handles, check_text_copies, check_wrong_calls, raises
from support import buffer_address
from widget_states import STATES, BufferHead, ObjectRecord, create, dirty, fields, state


@pytest.fixture
def widgets(scene):
    """One object of each standard builder: builder name -> handle."""
    return {name: create(name) for name in STATES}


RGB = ("r", "g", "b")
PALETTE = tuple(f"{level}_{c}" for level in ("ok", "warn", "err", "idle") for c in "rgb")
STYLE = ("fill", "empty", "fr", "fg", "fb", "er", "eg", "eb")
TWO = ("fg_r", "fg_g", "fg_b", "bg_r", "bg_g", "bg_b")

# (function, parameter names, valid arguments after the handle, a builder it serves, a
#  builder whose objects it refuses, its answer for the handle 0)
FUNCTIONS = [
    ("dulm_progressbar_set_value", ("obj_addr", "value"), (0.5,), "ProgressBar", "Status", -3),
    ("dulm_progressbar_get_value", ("obj_addr",), (), "ProgressBar", "Button", 0.0),
    ("dulm_progressbar_set_style", ("obj_addr",) + STYLE, (35, 45, 1, 2, 3, 4, 5, 6),
     "ProgressBar", "Divider", -3),
    ("dulm_progressbar_show_percentage", ("obj_addr", "show"), (0,), "ProgressBar", "Status",
     None),
    ("dulm_divider_set_orientation", ("obj_addr", "orientation"), (1,), "Divider", "Checkbox",
     -3),
    ("dulm_divider_set_symbol", ("obj_addr", "sym"), (61,), "Divider", "ProgressBar", -3),
    ("dulm_divider_set_color", ("obj_addr",) + RGB, (1, 2, 3), "Divider", "Text", -3),
    ("dulm_button_set_label", ("obj_addr", "label"), (b"x",), "Button", "Checkbox", -3),
    ("dulm_button_take_pressed", ("obj_addr",), (), "Button", "ClickableText", 0),
    ("dulm_button_reset", ("obj_addr",), (), "Button", "ClickableText", None),
    ("dulm_button_feed_input", ("obj_addr", "snap"), (None,), "Button", "Text", 0),
    ("dulm_button_is_pressed", ("obj_addr",), (), "Button", "Checkbox", 0),
    ("dulm_button_get_state", ("obj_addr",), (), "Button", "Status", 0),
    ("dulm_status_set_text", ("obj_addr", "text"), (b"x",), "Status", "Badge", -3),
    ("dulm_status_set_level", ("obj_addr", "level"), (2,), "Status", "ProgressBar", -3),
    ("dulm_status_set_palette", ("obj_addr",) + PALETTE, tuple(range(12)), "Status", "Divider",
     -3),
    ("dulm_status_set_status", ("obj_addr", "status"), (3,), "Status", "Button", -3),
    ("dulm_checkbox_set_label", ("obj_addr", "label"), (b"x",), "Checkbox", "Button", -3),
    ("dulm_checkbox_set_checked", ("obj_addr", "checked"), (1,), "Checkbox", "Button", -3),
    ("dulm_checkbox_get_checked", ("obj_addr",), (), "Checkbox", "Button", 0),
    ("dulm_checkbox_toggle", ("obj_addr",), (), "Checkbox", "Divider", -3),
    ("dulm_checkbox_take_changed", ("obj_addr",), (), "Checkbox", "Button", 0),
    ("dulm_checkbox_set_disabled", ("obj_addr", "disabled"), (1,), "Checkbox", "Status", -3),
    ("py_dulm_button_set_border", ("obj_ptr", "visible") + RGB, (0, 1, 2, 3), "Button",
     "Checkbox", -3),
    ("py_dulm_button_set_colors",
     ("obj_ptr", "label_r", "label_g", "label_b", "bg_r", "bg_g", "bg_b"), (1,) * 6, "Button",
     "Text", -3),
    ("py_dulm_button_set_transparent_background", ("obj_ptr", "transparent"), (1,), "Button",
     "Checkbox", -3),
    ("py_dulm_checkbox_set_colors", ("obj_ptr",) + TWO, (1,) * 6, "Checkbox", "Button", -3),
]


def test_the_table_holds_every_function_of_these_widgets():
    prefixes = tuple(f"{p}{w}_" for p in ("dulm_", "py_dulm_")
                     for w in ("progressbar", "divider", "button", "status", "checkbox"))
    assert {n for n in dir(m) if n.startswith(prefixes)} == {r[0] for r in FUNCTIONS}


@pytest.mark.parametrize("row", FUNCTIONS, ids=[r[0] for r in FUNCTIONS])
def test_binding_and_handles(widgets, row):
    name, params, args, home, foreign, neutral = row
    f = getattr(m, name)
    check_wrong_calls(f, name, params, args)
    assert f.__doc__ is None
    result = f(**dict(zip(params, (0,) + args)))
    assert result == neutral and type(result) is type(neutral)

    check_refused_handles(f, args, home, widgets[foreign], foreign, neutral)

    assert f(widgets[home], *args) == (0 if neutral == -3 else neutral)


# (builder, calls in order, the state fields expected afterwards)
STORE_CASES = [
    ("ProgressBar", [("dulm_progressbar_set_value", 0.5)], {"value": 0.5}),
    ("ProgressBar", [("dulm_progressbar_set_value", 1.5)], {"value": 1.0}),
    ("ProgressBar", [("dulm_progressbar_set_value", -0.25)], {"value": 0.0}),
    ("ProgressBar", [("dulm_progressbar_set_value", math.nan)], {"value": 0.0}),
    ("ProgressBar", [("dulm_progressbar_set_value", 1e300)], {"value": 1.0}),  # beyond 32 bits
    ("ProgressBar", [("dulm_progressbar_set_value", -1e300)], {"value": 0.0}),
    ("ProgressBar", [("dulm_progressbar_set_style", 35, 45, 0, 255, 0, 50, 50, 50)],
     {"fill": 35, "empty": 45, "fill_color": (0, 255, 0), "empty_color": (50, 50, 50),
      "fill_bg": (30, 30, 30), "bg": (30, 30, 30)}),
    ("ProgressBar", [("dulm_progressbar_set_style", -1, -128, 1, 2, 3, 4, 5, 6)],
     {"fill": 255, "empty": 128}),
    ("ProgressBar", [("dulm_progressbar_show_percentage", 0)], {"show_percentage": 0}),
    ("ProgressBar", [("dulm_progressbar_show_percentage", 0),
                     ("dulm_progressbar_show_percentage", -7)], {"show_percentage": 1}),
    ("Divider", [("dulm_divider_set_orientation", 1)], {"orientation": 1}),
    ("Divider", [("dulm_divider_set_orientation", 1), ("dulm_divider_set_orientation", 2)],
     {"orientation": 0}),
    ("Divider", [("dulm_divider_set_symbol", 0x13D)], {"symbol": ord("=")}),
    ("Divider", [("dulm_divider_set_symbol", 61), ("dulm_divider_set_symbol", 256)],
     {"symbol": ord("-")}),
    ("Divider", [("dulm_divider_set_color", 256, -1, 300)], {"fg": (0, 255, 44)}),
    ("Button", [("py_dulm_button_set_border", 0, 9, 8, 7)],
     {"border_visible": 0, "border_color": (9, 8, 7), "border_color_set": 1}),
    ("Button", [("py_dulm_button_set_transparent_background", 5)], {"transparent": 1}),
    ("Button", [("py_dulm_button_set_transparent_background", 1),
                ("py_dulm_button_set_colors", 1, 2, 3, 4, 5, 6)],
     {"transparent": 0, "custom_colors": 1, "label_color": (1, 2, 3), "bg_color": (4, 5, 6)}),
    ("Status", [("dulm_status_set_level", 2)], {"level": 2}),
    ("Status", [("dulm_status_set_status", 3)], {"level": 3}),
    ("Status", [("dulm_status_set_palette", *range(300, 312))],
     {"palette": ((44, 45, 46), (47, 48, 49), (50, 51, 52), (53, 54, 55))}),
    ("Checkbox", [("dulm_checkbox_set_checked", 5)], {"checked": 1, "changed": 0}),
    ("Checkbox", [("dulm_checkbox_set_disabled", -2)], {"disabled": 1}),
    ("Checkbox", [("py_dulm_checkbox_set_colors", 1, 2, 3, 4, 5, 6)],
     {"custom_colors": 1, "fg_color": (1, 2, 3), "bg_color": (4, 5, 6)}),
]


@pytest.mark.parametrize("builder,calls,expected", STORE_CASES)
def test_values_are_stored(widgets, builder, calls, expected):
    h = widgets[builder]
    for name, *args in calls:
        assert getattr(m, name)(h, *args) in (0, None)
    got = fields(h, builder)
    assert {k: got[k] for k in expected} == expected


def test_progress_value_reads_back_widened(widgets):
    h = widgets["ProgressBar"]
    for given, read in [(0.5, 0.5), (1.5, 1.0), (-0.25, 0.0), (0.1, 0.10000000149011612)]:
        assert m.dulm_progressbar_set_value(h, given) == 0
        assert m.dulm_progressbar_get_value(h) == read


def test_status_levels_outside_their_set_are_refused(widgets):
    h = widgets["Status"]
    assert m.dulm_status_set_level(h, 1) == 0
    for level in (4, -1, 2**31 - 1):
        assert m.dulm_status_set_level(h, level) == -7
        assert m.dulm_status_set_status(h, level) == -7
    assert fields(h, "Status")["level"] == 1


def test_the_button_press_is_taken_by_whichever_reader_comes_first(widgets):
    h = widgets["Button"]
    view = state(h, "Button")
    for first in ("dulm_button_is_pressed", "dulm_button_get_state", "dulm_button_take_pressed"):
        view.pressed = 1  # as an activation by key or mouse leaves it
        assert getattr(m, first)(h) == 1
        assert (m.dulm_button_is_pressed(h), m.dulm_button_get_state(h),
                m.dulm_button_take_pressed(h)) == (0, 0, 0)
    view.pressed = 1
    assert m.dulm_button_reset(h) is None and view.pressed == 0
    assert m.dulm_button_feed_input(h, object()) == 0


def test_checkbox_toggle_and_changed_flag(widgets):
    h = widgets["Checkbox"]
    assert m.dulm_checkbox_toggle(h) == 0
    assert m.dulm_checkbox_get_checked(h) == 1
    assert (m.dulm_checkbox_take_changed(h), m.dulm_checkbox_take_changed(h)) == (1, 0)
    assert m.dulm_checkbox_set_disabled(h, 1) == 0
    assert m.dulm_checkbox_toggle(h) == 0
    assert (m.dulm_checkbox_get_checked(h), m.dulm_checkbox_take_changed(h)) == (1, 0)
    assert m.dulm_checkbox_set_checked(h, 0) == 0  # still changes a disabled checkbox
    assert (m.dulm_checkbox_get_checked(h), m.dulm_checkbox_take_changed(h)) == (0, 0)


@pytest.mark.parametrize("name,builder,param", [
    ("dulm_button_set_label", "Button", "label"),
    ("dulm_status_set_text", "Status", "text"),
    ("dulm_checkbox_set_label", "Checkbox", "label"),
])
def test_texts_are_copied_up_to_the_first_nul(widgets, name, builder, param):
    f, h = getattr(m, name), widgets[builder]
    check_text_copies(f, h, lambda: state(h, builder).text, param)


# (function, position of a colour, the type name of its kind)
BYTE_REFUSALS = [
    ("py_dulm_button_set_colors", 1, "uint8_t"),
    ("py_dulm_button_set_border", 4, "uint8_t"),
    ("py_dulm_checkbox_set_colors", 6, "uint8_t"),
    ("dulm_progressbar_set_style", 3, "unsigned char"),
]


@pytest.mark.parametrize("name,position,type_name", BYTE_REFUSALS)
def test_byte_colours_are_refused_outside_a_byte(widgets, name, position, type_name):
    f = getattr(m, name)
    builder = "ProgressBar" if "progressbar" in name else name.split("_")[2].capitalize()
    h = widgets[builder]
    args = [h, 1] + [2] * (len(inspect.signature(f).parameters) - 2)
    before = fields(h, builder)
    for value, text in [(256, f"value too large to convert to {type_name}"),
                        (-1, f"can't convert negative value to {type_name}")]:
        given = list(args)
        given[position] = value
        raises(OverflowError, text, f, *given)
    assert fields(h, builder) == before
    raises(OverflowError, 'value too large to convert to char', m.dulm_progressbar_set_style,
           widgets["ProgressBar"], 200, 45, 0, 0, 0, 0, 0, 0)


def test_setters_mark_the_buffer_as_their_widgets_say(widgets):
    def generation(builder):
        uid = ObjectRecord.from_address(widgets[builder]).uid
        return BufferHead.from_address(buffer_address(b"main", uid)).redraw_generation

    for builder, name, args, marks in [
            ("Button", "dulm_button_set_label", (b"a",), True),
            ("Button", "dulm_button_reset", (), True),
            ("Button", "py_dulm_button_set_border", (1, 2, 3, 4), True),
            ("Button", "py_dulm_button_set_colors", (1, 2, 3, 4, 5, 6), True),
            ("Button", "py_dulm_button_set_transparent_background", (1,), True),
            ("Button", "dulm_button_take_pressed", (), False),
            ("Checkbox", "py_dulm_checkbox_set_colors", (1, 2, 3, 4, 5, 6), True),
            ("Checkbox", "dulm_checkbox_set_label", (b"a",), False),
            ("Checkbox", "dulm_checkbox_toggle", (), False),
            ("ProgressBar", "dulm_progressbar_set_value", (0.5,), False),
            ("Status", "dulm_status_set_text", (b"a",), False),
            ("Divider", "dulm_divider_set_symbol", (61,), False)]:
        state(widgets[builder], builder)._cs.dirty = 0
        before = generation(builder)
        getattr(m, name)(widgets[builder], *args)
        assert (generation(builder) > before) == marks, name
        assert dirty(widgets[builder], builder) == (name != "dulm_button_take_pressed"), name
