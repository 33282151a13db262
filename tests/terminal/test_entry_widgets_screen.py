"""End to end: a program in a pseudo-terminal shows an Input, a TextArea, a Menu, a Choice
and a ListView; a terminal emulator shows what a person would see. Keys typed at the
terminal edit the focused Input through the real input path, and the value Python reads
back is the typed UTF-8."""

import pytest

from stepped_screen import line, near, run_in_steps, stepped_program

CHILD = stepped_program("""
    field_uid, field = make(b"InputBuilder", 0, 0, 20, 3)
    _, area = make(b"TextAreaBuilder", 20, 0, 20, 5)
    _, menu = make(b"MenuBuilder", 0, 3, 20, 6)
    _, choice = make(b"ChoiceBuilder", 20, 5, 20, 2)
    _, lst = make(b"ListViewBuilder", 20, 7, 20, 4)
    assert m.dulm_input_set_placeholder(field, b"your name") == 0
    assert m.dulm_textarea_set_text(area, "first\\nsecond 日本".encode()) == 0
    assert m.dulm_textarea_set_title(area, b"Notes") == 0
    assert m.dulm_menu_set_items(menu, [b"Open", b"Save", b"Quit"]) == 0
    assert m.dulm_choice_set_options(choice, [b"yes", b"no"]) == 0
    assert m.py_dulm_choice_set_selected(choice, 1) == 0
    assert m.dulm_listview_set_items(lst, [b"one", b"two", b"three"]) == 0
    assert m.dulm_scene_set_focus(b"main", field_uid) == 0
    m.main_loop()
    m.main_loop()
    step()

    # The test types into the focused Input and ends with Enter.
    deadline = time.monotonic() + 20
    while not m.dulm_input_is_submitted(field) and time.monotonic() < deadline:
        m.main_loop()
        time.sleep(0.002)
    assert m.dulm_input_get_result(field) == "héllo!日本".encode(), m.dulm_input_get_text(field)
    m.main_loop()
    step()
    assert m.shutdown() == 0
""")

TYPED = ("héllo 日本".encode() + b"\x1b[D\x1b[D" + b"\x7f" + b"!" + b"\r")


@pytest.fixture(scope="module")
def steps():
    copies, status, errors = run_in_steps(CHILD, {0: TYPED})
    assert status == 0, errors
    assert len(copies) == 2
    return copies


def text(copy, y, x0, x1):
    return "".join(c.data for c in copy[y][x0:x1])


def test_every_widget_is_drawn(steps):
    first = steps[0]
    # Input: a box with its placeholder
    assert text(first, 0, 0, 20) == "+" + "-" * 18 + "+"
    assert text(first, 1, 0, 20) == "|your name         |"
    assert near(first[1][1].fg, (100, 100, 100))
    # TextArea: frame, title and two lines, the wide glyphs in two cells each
    assert text(first, 0, 20, 40) == "+-Notes------------+"
    assert text(first, 1, 20, 40) == "|first             |"
    assert line(first, 2)[20:].startswith("|second 日")
    # Menu: title, the selected item, the hint
    assert text(first, 3, 0, 20) == "+-------Menu-------+"
    assert text(first, 5, 0, 20) == "|> Open            |"
    assert near(first[5][5].bg, (70, 112, 210))
    assert text(first, 8, 0, 20) == "+-Up/Down + Enter--+"
    # Choice: the marker on the selected second option
    assert text(first, 5, 20, 40) == "   yes              "
    assert text(first, 6, 20, 40) == " > no               "
    assert near(first[6][22].bg, (60, 120, 220))
    # ListView: two of three items shown, with the footer
    assert text(first, 7, 20, 40) == "+-ListView---------+"
    assert text(first, 8, 20, 40) == "|> one             |"
    assert text(first, 10, 20, 40) == "+----------1-2 / 3-+"


def test_typed_keys_edit_the_input(steps):
    # The child checked the submitted value; the screen shows it without a cursor.
    after = steps[1]
    assert line(after, 1)[:20].startswith("|héllo!日本")
    cursor_cells = [c for c in after[1][1:19] if near(c.bg, (230, 230, 230))]
    assert not cursor_cells
    assert near(after[1][1].fg, (230, 230, 230))
