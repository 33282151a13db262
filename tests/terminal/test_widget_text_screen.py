"""End to end: a program in a pseudo-terminal sets the texts and colours of a Text, a
ClickableText, a Box, a Badge and a Tag from Python between frames; a terminal emulator
shows, after the next frame, what a person would see. The program pauses at each step
until the test has looked at the screen."""

import pytest

from stepped_screen import line, near, run_in_steps, stepped_program

COLS, ROWS = 40, 12

CHILD = stepped_program("""
    _, text = make(b"TextBuilder", 0, 0, 30, 1)
    link_uid, link = make(b"ClickableTextBuilder", 0, 2, 30, 1)
    _, box = make(b"BoxBuilder", 0, 4, 30, 3)
    _, badge = make(b"BadgeBuilder", 0, 8, 30, 1)
    _, tag = make(b"TagBuilder", 0, 10, 30, 1)

    assert m.dulm_text_set_text(text, b"first text") == 0
    assert m.py_dulm_clickable_text_set_text(link, b"first link") == 0
    assert m.dulm_box_set_title(box, b"First") == 0
    assert m.dulm_badge_set_text(badge, b"first") == 0
    assert m.dulm_tag_set_text(tag, b"first") == 0
    m.main_loop()
    m.main_loop()
    step()

    # Every text and colour changes; one frame follows.
    assert m.dulm_text_set_text(text, b"second text") == 0
    assert m.dulm_text_set_fg(text, 256 + 200, 40, 90) == 0
    assert m.dulm_text_set_bg(text, 30, 60, 120) == 0
    assert m.py_dulm_clickable_text_set_label(link, b"second link") == 0
    assert m.py_dulm_clickable_text_set_foreground(link, 250, 200, 60) == 0
    assert m.py_dulm_clickable_text_set_background(link, 90, 30, 30) == 0
    assert m.dulm_box_set_title(box, b"Second") == 0
    assert m.dulm_box_set_colors(box, 60, 220, 120, 40, 40, 100) == 0
    assert m.dulm_badge_set_text(badge, b"second") == 0
    assert m.dulm_badge_set_colors(badge, 20, 20, 20, 230, 180, 40) == 0
    assert m.dulm_tag_set_text(tag, b"second") == 0
    assert m.dulm_tag_set_brackets(tag, 91, 93) == 0
    assert m.dulm_tag_set_colors(tag, 240, 240, 240, 150, 40, 160) == 0
    m.main_loop()
    step()

    # Backgrounds cleared, a style, the box's single colour; one frame follows.
    assert m.dulm_text_clear_bg(text) == 0
    assert m.py_dulm_text_set_style(text, 1, 0, 1, 0) == 0
    assert m.py_dulm_clickable_text_clear_background(link) == 0
    assert m.dulm_box_set_color(box, 200, 100, 50) == 0
    m.main_loop()
    step()

    # The test types Enter while the clickable text has the focus.
    assert m.dulm_scene_set_focus(b"main", link_uid) == 0
    m.main_loop()
    step()
    pressed = 0
    for _ in range(1000):
        m.main_loop()
        pressed = m.py_dulm_clickable_text_take_pressed(link)
        if pressed:
            break
        time.sleep(0.005)
    assert pressed == 1, "the press did not arrive"
    assert m.py_dulm_clickable_text_take_pressed(link) == 0
    assert m.shutdown() == 0
""")


@pytest.fixture(scope="module")
def steps():
    copies, status, errors = run_in_steps(CHILD, {3: b"\r"}, COLS, ROWS)
    assert status == 0, errors
    assert len(copies) == 4
    return copies


def test_the_first_frame_shows_the_first_texts(steps):
    first = steps[0]
    assert line(first, 0) == "first text"
    assert line(first, 2) == "first link"
    assert line(first, 4) == "+-First" + "-" * 22 + "+"
    assert line(first, 8).strip() == "[first]"
    assert line(first, 10) == " <first>"


def test_texts_and_colours_change_after_the_next_frame(steps):
    second = steps[1]
    assert line(second, 0) == "second text"
    assert line(second, 2) == "second link"
    assert line(second, 4) == "+-Second" + "-" * 21 + "+"
    assert line(second, 8).strip() == "[second]"
    assert line(second, 10) == " [second]"
    # (row, column, foreground, background); the text's red of 456 arrives as 200
    for y, x, fg, bg in [(0, 0, (200, 40, 90), (30, 60, 120)),
                         (2, 0, (250, 200, 60), (90, 30, 30)),
                         (4, 0, (60, 220, 120), (40, 40, 100)),
                         (5, 5, (60, 220, 120), (40, 40, 100)),
                         (8, 20, (20, 20, 20), (230, 180, 40)),
                         (10, 1, (240, 240, 240), (150, 40, 160))]:
        cell = second[y][x]
        assert near(cell.fg, fg) and near(cell.bg, bg), (y, x, cell)
    assert second[2][0].underscore  # the link keeps its underline


def test_cleared_backgrounds_styles_and_the_single_box_colour(steps):
    third = steps[2]
    text, link, corner, inside = third[0][0], third[2][0], third[4][0], third[5][5]
    assert near(text.fg, (200, 40, 90)) and text.bg == "black"
    assert text.bold and text.underscore and not text.italics
    assert line(third, 2) == "second link"
    assert near(link.fg, (250, 200, 60)) and link.bg == "black"
    assert near(corner.fg, (200, 100, 50)) and corner.bg == "black"
    assert inside.bg == "black"
    assert third[0][12].bg == "black"  # past the text: its own cells, cleared as well


def test_a_key_press_on_the_focused_clickable_text_is_read_once(steps):
    # The child asserts the read of 1 and then 0 and exits 0 (checked by the fixture).
    assert line(steps[3], 2) == "second link"
