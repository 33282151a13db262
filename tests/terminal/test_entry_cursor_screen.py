"""End to end: the cursor of a text field after typing in front of text that joins the typed
character, and an Input's view after its buffer grew, as a terminal emulator shows them."""

import unicodedata

import pytest

from stepped_screen import line, near, run_in_steps, stepped_program

CHILD = stepped_program("""
    field_uid, field = make(b"InputBuilder", 0, 0, 20, 3)
    area_uid, area = make(b"TextAreaBuilder", 0, 3, 20, 4)
    wide_uid, wide = make(b"InputBuilder", 0, 8, 10, 1)
    assert m.dulm_textarea_set_text(area, "\\u0301abc".encode()) == 0
    assert m.dulm_scene_set_focus(b"main", wide_uid) == 0
    m.main_loop()
    m.main_loop()
    step()

    def frames_until(done):
        deadline = time.monotonic() + 20
        while not done() and time.monotonic() < deadline:
            m.main_loop()
            time.sleep(0.002)
        m.main_loop()

    def focus(uid):
        assert m.dulm_scene_set_focus(b"main", uid) == 0
        m.main_loop()
        step()

    # The narrow Input scrolls to the end of what the test typed; then it grows until the
    # whole text fits.
    frames_until(lambda: len(m.dulm_input_get_text(wide)) == 20)
    assert m.dulm_set_buffer_layout_rect_by_uid(wide_uid, 0, 8, 30, 1) == 0
    m.main_loop()
    focus(field_uid)
    # A lone accent and "abc" typed into the first Input, then Home and "e".
    frames_until(lambda: len(m.dulm_input_get_text(field)) == 6)
    focus(area_uid)
    # Home and "e" typed into the TextArea, then Backspace and "x".
    frames_until(lambda: m.dulm_textarea_get_text(area) != "\\u0301abc".encode())
    step()
    frames_until(lambda: m.dulm_textarea_get_text(area).startswith(b"x"))
    step()
    assert m.shutdown() == 0
""")

HOME = b"\x1b[H"
KEYS = {0: b"abcdefghijklmnopqrst", 1: "\u0301abc".encode() + HOME + b"e", 2: HOME + b"e",
        3: b"\x7fx"}


@pytest.fixture(scope="module")
def steps():
    copies, status, errors = run_in_steps(CHILD, KEYS)
    assert status == 0, errors
    assert len(copies) == 5
    return copies


def glyph(copy, y, x):
    return unicodedata.normalize("NFC", copy[y][x].data)


def test_a_grown_input_shows_its_text_from_the_start(steps):
    assert line(steps[1], 8) == "[abcdefghijklmnopqrst" + " " * 8 + "]"


def test_the_input_cursor_stands_after_the_joined_grapheme(steps):
    typed = steps[2]
    assert glyph(typed, 1, 1) == "\u00e9"
    assert glyph(typed, 1, 2) == "a"
    assert near(typed[1][2].bg, (230, 230, 230))  # the cursor on "a"
    assert not near(typed[1][1].bg, (230, 230, 230))


def test_the_textarea_cursor_stands_after_the_joined_grapheme(steps):
    typed, retyped = steps[3], steps[4]
    assert glyph(typed, 4, 1) == "\u00e9"
    assert near(typed[4][2].bg, (234, 236, 242))  # the cursor on "a"
    # Backspace takes the whole grapheme the cursor stands after: no accent is left for
    # the next letter.
    assert [glyph(retyped, 4, x) for x in range(5)] == ["|", "x", "a", "b", "c"]
    assert near(retyped[4][2].bg, (234, 236, 242))
