"""What every widget function shares: the parameter kinds as the widget functions take them
(accepted values, what reaches the widget, the refusal texts), the order in which arguments
are converted, and the GIL rule of the dulm_ and py_dulm_ families."""

import os
import subprocess
import sys
import textwrap
import warnings

import pytest

from dulm.core import _dulm_cy as m
from widget_states import create, fields, state


class IntLike:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 3


class IntSub(int):
    pass


# An exception class and its exact text, or only the class where the interpreter's own
# text applies.
NEGATIVE = "can't convert negative value to {}"
TOO_LARGE = "value too large to convert to {}"
NO_INT = (TypeError, "an integer is required")

# (value, the byte the widget stores, or the refusal)
INT_CASES = [
    (True, 1), (False, 0), (2.9, 2), (-2.9, 254), (IntLike(7), 7), (IntSub(5), 5),
    (300, 44), (-1, 255), (2**31 - 1, 255), (-2**31, 0),
    ("1", NO_INT), (None, NO_INT), (IndexOnly(), NO_INT), (1j, NO_INT),
    (IntLike("x"), (TypeError, "__int__ returned non-int (type str)")),
    (IntLike(1.5), (TypeError, "__int__ returned non-int (type float)")),
    (2**31, (OverflowError,)), (-2**31 - 1, (OverflowError,)), (2**70, (OverflowError,)),
]

UINT8_CASES = [
    (0, 0), (255, 255), (True, 1), (2.9, 2), (IntLike(200), 200),
    (256, (OverflowError, TOO_LARGE.format("uint8_t"))),
    (2**31, (OverflowError, TOO_LARGE.format("uint8_t"))),
    (-1, (OverflowError, NEGATIVE.format("uint8_t"))),
    (-2.9, (OverflowError, NEGATIVE.format("uint8_t"))),
    (-2**70, (OverflowError, NEGATIVE.format("uint8_t"))),
    (2**32, (OverflowError,)),
    ("1", NO_INT),
]


def expect_refusal(refusal, f, /, *args, **kwargs):
    with pytest.raises(refusal[0]) as info:
        f(*args, **kwargs)
    assert type(info.value) is refusal[0]
    if len(refusal) > 1:
        assert str(info.value) == refusal[1]


@pytest.mark.parametrize("name,builder,cases", [
    ("dulm_text_set_fg", "Text", INT_CASES),
    ("py_dulm_clickable_text_set_foreground", "ClickableText", UINT8_CASES),
], ids=["int", "uint8"])
def test_colour_kinds(scene, name, builder, cases):
    f, h = getattr(m, name), create(builder)
    for value, outcome in cases:
        assert f(h, 10, 20, 30) == 0
        if isinstance(outcome, tuple):
            expect_refusal(outcome, f, h, 1, value, 2)
            assert fields(h, builder)["fg"] == (10, 20, 30), value  # the widget was not reached
        else:
            assert f(h, 1, value, 2) == 0
            assert fields(h, builder)["fg"] == (1, outcome, 2), value


def test_int_subclass_from_int_is_accepted_with_a_deprecation_warning(scene):
    h = create("Text")
    text = (r"__int__ returned non-int \(type bool\).  The ability to return an instance of a "
            r"strict subclass of int is deprecated, and may be removed in a future version of "
            r"Python.")
    with pytest.warns(DeprecationWarning, match=text):
        assert m.dulm_text_set_fg(h, IntLike(True), 0, 0) == 0
    assert fields(h, "Text")["fg"] == (1, 0, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            m.dulm_text_set_fg(h, 9, IntLike(True), 0)
    assert fields(h, "Text")["fg"] == (1, 0, 0)


ADDRESS_REFUSALS = [
    (-1, (OverflowError, NEGATIVE.format("size_t"))),
    (-2**70, (OverflowError, NEGATIVE.format("size_t"))),
    (IntLike(-1), (OverflowError, NEGATIVE.format("size_t"))),
    (2**64, (OverflowError,)),
    ("0", NO_INT),
    (None, NO_INT),
]


@pytest.mark.parametrize("value,refusal", ADDRESS_REFUSALS)
def test_address_refusals(registry, value, refusal):
    expect_refusal(refusal, m.dulm_text_set_fg, value, 0, 0, 0)
    expect_refusal(refusal, m.py_dulm_clickable_text_reset, value)


def test_addresses_are_taken_like_other_integers(scene):
    h = create("Text")
    for value in (0, 2**64 - 1, 2**63, True, 2.9, IntLike(12345)):
        assert m.dulm_text_set_fg(value, 1, 2, 3) == -3, value
    assert m.dulm_text_set_fg(IntLike(h), 4, 5, 6) == 0
    assert fields(h, "Text")["fg"] == (4, 5, 6)


def test_addresses_of_two_and_three_digits_are_read_whole(scene):
    # Ints of two and three 30-bit digits take a short road; the values on each side of
    # its bounds name no object, and a live handle built afresh still names its own.
    h = create("Text")
    for value in (2**30, 2**30 + 1, 2**60 - 1, 2**60, 2**63 - 1, 2**63, h ^ 1, h + 2**40):
        assert m.dulm_text_set_fg(value, 1, 2, 3) == -3, value
    assert m.dulm_text_set_fg(int(str(h)), 7, 8, 9) == 0
    assert fields(h, "Text")["fg"] == (7, 8, 9)
    for value in (-(2**30), -(2**60), -h):
        with pytest.raises(OverflowError, match="can't convert negative value to size_t"):
            m.dulm_text_set_fg(value, 1, 2, 3)


# A widget function of another widget with parameters of the kinds char and uchar:
# (function, position, arguments with the handle 0 and valid values elsewhere). The float
# kind shares the conversion of the module's other float parameters.
CHAR_SITE = ("dulm_progressbar_set_style", 1, (0, 35, 45, 1, 2, 3, 4, 5, 6))
UCHAR_SITE = ("dulm_progressbar_set_style", 3, (0, 35, 45, 1, 2, 3, 4, 5, 6))


def site(entry):
    name, position, args = entry
    f = getattr(m, name)

    def call(value):
        given = list(args)
        given[position] = value
        return f(*given)
    return call


@pytest.mark.parametrize("entry,accepted,refused", [
    (CHAR_SITE, [-128, 127, 0, True, 2.9, -2.9],
     [(128, (OverflowError, TOO_LARGE.format("char"))),
      (-129, (OverflowError, TOO_LARGE.format("char"))),
      (2**31, (OverflowError,)), (-2**31 - 1, (OverflowError,)), ("#", NO_INT)]),
    (UCHAR_SITE, [0, 255, True],
     [(256, (OverflowError, TOO_LARGE.format("unsigned char"))),
      (-1, (OverflowError, NEGATIVE.format("unsigned char"))),
      (2**32, (OverflowError,)), ("1", NO_INT)]),
], ids=["char", "uchar"])
def test_byte_kinds(registry, entry, accepted, refused):
    call = site(entry)
    for value in accepted:
        assert call(value) == -3, value
    for value, refusal in refused:
        with pytest.raises(refusal[0]) as info:
            call(value)
        if len(refusal) > 1:
            assert str(info.value) == refusal[1]


# (function, arguments, the first refusal): numbers in parameter order first, then the
# types of texts, then None.
ORDER_CASES = [
    ("dulm_text_set_text", ("h", None), NO_INT),
    ("dulm_text_set_text", (-1, "text"), (OverflowError, NEGATIVE.format("size_t"))),
    ("dulm_text_set_text", (0, "text"),
     (TypeError, "Argument 'text' has incorrect type (expected bytes, got str)")),
    ("dulm_text_set_text", (0, None), (TypeError, "expected bytes, NoneType found")),
    ("py_dulm_clickable_text_set_label", (2**64, None), (OverflowError,)),
    ("dulm_box_set_title", (0, 7),
     (TypeError, "Argument 'title' has incorrect type (expected bytes, got int)")),
    ("dulm_text_set_fg", (-1, "r", 2**31, 0), (OverflowError, NEGATIVE.format("size_t"))),
    ("dulm_text_set_fg", (0, 1, "g", 2**31), NO_INT),
    ("dulm_text_set_fg", (0, 1, 2, 2**31), (OverflowError,)),
    ("py_dulm_clickable_text_set_foreground", (0, 1, 256, -1),
     (OverflowError, TOO_LARGE.format("uint8_t"))),
    ("dulm_box_set_border", (0, "x"), NO_INT),
    ("dulm_box_set_border", (-1, 1), (OverflowError, NEGATIVE.format("size_t"))),
]


@pytest.mark.parametrize("name,args,refusal", ORDER_CASES)
def test_conversion_order(registry, name, args, refusal):
    expect_refusal(refusal, getattr(m, name), *args)


def test_keywords_do_not_change_the_order(registry):
    expect_refusal((OverflowError, NEGATIVE.format("size_t")), m.dulm_text_set_text,
                   text=None, obj_addr=-1)
    expect_refusal(NO_INT, m.dulm_tag_set_colors, 0, 1, 2, 3, 4, 5, bg_b="6")


def test_a_late_refusal_leaves_the_widget_unchanged(scene):
    h = create("Tag")
    before = fields(h, "Tag")
    expect_refusal(NO_INT, m.dulm_tag_set_colors, h, 1, 2, 3, 4, 5, "6")
    expect_refusal((OverflowError,), m.dulm_tag_set_brackets, h, 40, 2**31)
    expect_refusal((TypeError, "expected bytes, NoneType found"), m.dulm_tag_set_text, h, None)
    assert fields(h, "Tag") == before
    assert state(h, "Tag").text == b"new"


# ---- the GIL rule, each case in a child process so that a deadlock fails the test

PRELUDE = textwrap.dedent("""
    from dulm.core import _dulm_cy as m
    from lock_waits import call_while_locked

    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0

    def make(builder):
        uid = m.dulm_create_object(builder, b"main", 1.0, 1.0, 0.0, 0.0)
        return m._dulm_get_object_addr_by_uid(uid)

    text, link, box = make(b"TextBuilder"), make(b"ClickableTextBuilder"), make(b"BoxBuilder")

    def while_locked(call, patience=0.2):
        # This thread holds the registry lock; another thread makes the call. Returns whether
        # the call was still waiting `patience` seconds after it was inside, when the lock
        # is given up; this thread kept running Python meanwhile.
        return call_while_locked(m, call, patience)
""")


def run_child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


@pytest.mark.parametrize("call", [
    "m.dulm_text_set_text(text, b'x')",
    "m.dulm_badge_set_text(box, b'x')",
    "m.py_dulm_clickable_text_set_text(link, b'x')",
    "m.py_dulm_clickable_text_take_pressed(link)",
    "m.py_dulm_text_set_style(12345, 1, 1, 1, 1)",
    "m.dulm_progressbar_set_style(12345, -1, 35, 1, 2, 3, 4, 5, 6)",
    "m.py_dulm_button_set_colors(12345, 1, 2, 3, 4, 5, 6)",
])
def test_widget_functions_wait_for_the_registry_lock_without_the_gil(call):
    run_child(f"assert while_locked(lambda: {call})")


@pytest.mark.parametrize("call", ["m.dulm_box_set_border(box, 0)",
                                  "m.dulm_button_feed_input(box, None)"])
def test_the_stubs_call_nothing_and_take_no_lock(call):
    run_child(f"assert not while_locked(lambda: {call}, patience=30)")


def test_the_lock_holder_calls_both_families():
    run_child("""
        m.dulm_lock()
        assert m.dulm_text_set_text(text, b'x') == 0
        assert m.py_dulm_clickable_text_set_label(link, b'y') == 0
        m.dulm_unlock()
    """)
