"""The Text, ClickableText, Box, Badge and Tag widget functions: binding, handles, and what
each one stores in its widget's state."""


import pytest

from dulm.core import _dulm_cy as m
from binding_checks import check_refused_handles, check_text_copies, check_wrong_calls, raises
from support import buffer_address
from widget_states import STATES, BufferHead, ObjectRecord, create, fields, state


@pytest.fixture
def widgets(scene):
    """One object of each of the five builders: builder name -> handle."""
    return {name: create(name) for name in STATES}


# (function, parameter names, valid arguments after the handle, a builder it serves, a
#  builder whose objects it refuses, its answer for the handle 0)
RGB = ("r", "g", "b")
TWO = ("fg_r", "fg_g", "fg_b", "bg_r", "bg_g", "bg_b")
FUNCTIONS = [
    ("dulm_text_set_text", ("obj_addr", "text"), (b"x",), "Text", "Badge", -3),
    ("dulm_text_set_fg", ("obj_addr",) + RGB, (1, 2, 3), "Text", "Badge", -3),
    ("dulm_text_set_bg", ("obj_addr",) + RGB, (1, 2, 3), "ClickableText", "Tag", -3),
    ("dulm_text_clear_bg", ("obj_addr",), (), "Text", "Box", -3),
    ("dulm_box_set_title", ("obj_addr", "title"), (b"x",), "Box", "Text", -3),
    ("dulm_box_set_colors",
     ("obj_addr", "border_r", "border_g", "border_b", "bg_r", "bg_g", "bg_b"), (1,) * 6,
     "Box", "Tag", -3),
    ("dulm_box_set_color", ("obj_addr",) + RGB, (1, 2, 3), "Box", "Tag", -3),
    ("dulm_box_set_border", ("obj_addr", "enabled"), (1,), "Box", "Text", 0),
    ("dulm_badge_set_text", ("obj_addr", "text"), (b"x",), "Badge", "ClickableText", -3),
    ("dulm_badge_set_colors", ("obj_addr",) + TWO, (1,) * 6, "Badge", "Text", -3),
    ("dulm_tag_set_text", ("obj_addr", "text"), (b"x",), "Tag", "Text", -3),
    ("dulm_tag_set_brackets", ("obj_addr", "left", "right"), (91, 93), "Tag", "Box", -3),
    ("dulm_tag_set_colors", ("obj_addr",) + TWO, (1,) * 6, "Tag", "Badge", -3),
    ("py_dulm_clickable_text_set_text", ("obj_ptr", "text"), (b"x",), "ClickableText", "Badge",
     -3),
    ("py_dulm_clickable_text_set_label", ("obj_ptr", "text"), (b"x",), "ClickableText", "Box",
     -3),
    ("py_dulm_clickable_text_set_foreground", ("obj_ptr",) + RGB, (1, 2, 3), "ClickableText",
     "Box", -3),
    ("py_dulm_clickable_text_set_background", ("obj_ptr",) + RGB, (1, 2, 3), "Text", "Tag", -3),
    ("py_dulm_clickable_text_clear_background", ("obj_ptr",), (), "ClickableText", "Tag", -3),
    ("py_dulm_clickable_text_take_pressed", ("obj_ptr",), (), "ClickableText", "Text", 0),
    ("py_dulm_clickable_text_reset", ("obj_ptr",), (), "ClickableText", "Text", None),
    ("py_dulm_text_set_style", ("obj_ptr", "bold", "italic", "underlined", "dim"), (1, 0, 1, 0),
     "Text", "ClickableText", -3),
]


@pytest.mark.parametrize("row", FUNCTIONS, ids=[r[0] for r in FUNCTIONS])
def test_binding_and_handles(widgets, row):
    name, params, args, home, foreign, neutral = row
    f = getattr(m, name)
    check_wrong_calls(f, name, params, args)
    assert f(**dict(zip(params, (0,) + args))) == neutral

    check_refused_handles(f, args, home, widgets[foreign], foreign, neutral)

    assert f(widgets[home], *args) == (0 if neutral == -3 else neutral)


# (setter, builder, parameter name of the text)
TEXT_SETTERS = [
    ("dulm_text_set_text", "Text", "text"),
    ("dulm_text_set_text", "ClickableText", "text"),
    ("py_dulm_clickable_text_set_text", "ClickableText", "text"),
    ("py_dulm_clickable_text_set_label", "ClickableText", "text"),
    ("py_dulm_clickable_text_set_text", "Text", "text"),
    ("dulm_box_set_title", "Box", "title"),
    ("dulm_badge_set_text", "Badge", "text"),
    ("dulm_tag_set_text", "Tag", "text"),
    ("dulm_badge_set_text", "Tag", "text"),
    ("dulm_tag_set_text", "Box", "text"),
]


@pytest.mark.parametrize("name,builder,param", TEXT_SETTERS)
def test_texts_are_copied_up_to_the_first_nul(widgets, name, builder, param):
    f, h = getattr(m, name), widgets[builder]
    check_text_copies(f, h, lambda: state(h, builder).text, param,
                      refused=(None, "str", bytearray(b"x")))


# (builder, calls in order, the state fields expected afterwards)
COLOUR_CASES = [
    ("Text", [("dulm_text_set_fg", 300, -1, 256)], {"fg": (44, 255, 0)}),
    ("Text", [("dulm_text_set_bg", 1, 2, 3)], {"bg": (1, 2, 3), "bg_set": 1}),
    ("Text", [("dulm_text_set_bg", 1, 2, 3), ("dulm_text_clear_bg",)],
     {"bg": (1, 2, 3), "bg_set": 0}),
    ("ClickableText", [("dulm_text_set_fg", 7, 8, 9)], {"fg": (7, 8, 9)}),
    ("ClickableText", [("py_dulm_clickable_text_set_foreground", 0, 128, 255)],
     {"fg": (0, 128, 255)}),
    ("ClickableText", [("py_dulm_clickable_text_set_background", 255, 1, 0)],
     {"bg": (255, 1, 0), "bg_set": 1}),
    ("ClickableText", [("py_dulm_clickable_text_set_background", 4, 5, 6),
                       ("py_dulm_clickable_text_clear_background",)],
     {"bg": (4, 5, 6), "bg_set": 0}),
    ("Text", [("py_dulm_text_set_style", 2, 0, -1, 0)],
     {"bold": 1, "italic": 0, "underline": 1, "dim": 0}),
    ("Text", [("py_dulm_text_set_style", 1, 1, 1, 1),
              ("py_dulm_text_set_style", 0, 3, 0, 2**31 - 1)],
     {"bold": 0, "italic": 1, "underline": 0, "dim": 1}),
    ("Box", [("dulm_box_set_colors", 1, 2, 3, 4, 5, 6)], {"fg": (1, 2, 3), "bg": (4, 5, 6)}),
    ("Box", [("dulm_box_set_colors", 1, 2, 3, 4, 5, 6), ("dulm_box_set_color", 255, 0, 0)],
     {"fg": (255, 0, 0), "bg": (0, 0, 0)}),
    ("Box", [("dulm_box_set_color", 256 + 9, -2, 2**31 - 1)],
     {"fg": (9, 254, 255), "bg": (0, 0, 0)}),
    ("Badge", [("dulm_badge_set_colors", 300, 301, 302, -1, -2, -3)],
     {"fg": (44, 45, 46), "bg": (255, 254, 253)}),
    ("Badge", [("dulm_box_set_colors", 10, 20, 30, 40, 50, 60)],
     {"fg": (10, 20, 30), "bg": (40, 50, 60)}),
    ("Tag", [("dulm_tag_set_colors", 1, 2, 3, 4, 5, 6)], {"fg": (1, 2, 3), "bg": (4, 5, 6)}),
    ("Tag", [("dulm_tag_set_brackets", 91, 93)], {"left": ord("["), "right": ord("]")}),
    ("Tag", [("dulm_tag_set_brackets", 347, -163)], {"left": 91, "right": 93}),
]


@pytest.mark.parametrize("builder,calls,expected", COLOUR_CASES)
def test_colours_styles_and_brackets_are_stored(widgets, builder, calls, expected):
    h = widgets[builder]
    for name, *args in calls:
        result = getattr(m, name)(h, *args)
        assert result == 0
    got = fields(h, builder)
    assert {k: got[k] for k in expected} == expected


@pytest.mark.parametrize("name", ["py_dulm_clickable_text_set_foreground",
                                  "py_dulm_clickable_text_set_background"])
@pytest.mark.parametrize("position", [1, 2, 3])
def test_hook_colours_are_refused_outside_a_byte(widgets, name, position):
    f, h = getattr(m, name), widgets["ClickableText"]
    before = fields(h, "ClickableText")
    for value, exc, text in [(256, OverflowError, "value too large to convert to uint8_t"),
                             (-1, OverflowError, "can't convert negative value to uint8_t"),
                             (-2**40, OverflowError, "can't convert negative value to uint8_t"),
                             ("1", TypeError, "an integer is required")]:
        args = [10, 20, 30]
        args[position - 1] = value
        raises(exc, text, f, h, *args)
    with pytest.raises(OverflowError):
        f(h, 2**32, 0, 0)
    assert fields(h, "ClickableText") == before


def test_take_pressed_reads_and_clears_the_press(widgets):
    h = widgets["ClickableText"]
    view = state(h, "ClickableText")
    assert m.py_dulm_clickable_text_take_pressed(h) == 0
    view.pressed = 1  # as an activation by key or mouse leaves it
    assert m.py_dulm_clickable_text_take_pressed(h) == 1
    assert m.py_dulm_clickable_text_take_pressed(h) == 0
    view.pressed = 1
    assert m.py_dulm_clickable_text_reset(h) is None
    assert view.pressed == 0
    assert m.py_dulm_clickable_text_take_pressed(obj_ptr=h) == 0


def test_the_text_setters_mark_the_buffer_for_redraw_and_the_panels_do_not(widgets):
    def redraw_generation(builder):
        uid = ObjectRecord.from_address(widgets[builder]).uid
        return BufferHead.from_address(buffer_address(b"main", uid)).redraw_generation

    for builder, name, args, marks in [
            ("Text", "dulm_text_set_text", (b"a",), True),
            ("Text", "dulm_text_set_fg", (1, 2, 3), True),
            ("ClickableText", "py_dulm_clickable_text_reset", (), True),
            ("ClickableText", "py_dulm_clickable_text_take_pressed", (), False),
            ("Badge", "dulm_badge_set_text", (b"a",), False),
            ("Box", "dulm_box_set_color", (1, 2, 3), False),
            ("Tag", "dulm_tag_set_brackets", (1, 2), False)]:
        before = redraw_generation(builder)
        getattr(m, name)(widgets[builder], *args)
        assert (redraw_generation(builder) > before) == marks, name


def test_a_widget_of_another_scene_is_served(scene):
    assert m.dulm_init_scene(b"other") == 0
    h = create("Tag", b"other")
    assert m.dulm_tag_set_text(h, b"there") == 0
    assert state(h, "Tag").text == b"there"
    m.dulm_free_scene(b"other")
    assert m.dulm_tag_set_text(h, b"gone") == -3


def test_handles_die_with_the_registry(m):
    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    h = create("Text")
    assert m.dulm_text_set_text(h, b"x") == 0
    m.destroy_registry()
    assert m.dulm_text_set_text(h, b"x") == -3
    assert m.py_dulm_clickable_text_take_pressed(h) == 0
