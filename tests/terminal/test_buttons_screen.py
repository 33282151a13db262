"""End to end: a Button, a Checkbox, a ProgressBar, a Status and two Dividers in a
pseudo-terminal. A terminal emulator shows what a person sees after each frame; Space
toggles the focused checkbox, a click on the button presses it, and a press that is released
outside does not."""

import pytest

from stepped_screen import line, near, run_in_steps, stepped_program

CHILD = stepped_program("""
    def until(condition, what):
        for _ in range(2000):
            m.main_loop()
            if condition():
                return
            time.sleep(0.005)
        raise AssertionError(what + " did not happen")

    button_uid, button = make(b"ButtonBuilder", 0, 0, 10, 3)
    box_uid, box = make(b"CheckboxBuilder", 12, 1, 14, 1)
    _, bar = make(b"ProgressBarBuilder", 0, 4, 20, 1)
    _, status = make(b"StatusBuilder", 0, 6, 20, 1)
    _, line = make(b"DividerBuilder", 0, 8, 40, 1)
    _, post = make(b"DividerBuilder", 29, 0, 3, 4)
    assert m.dulm_divider_set_orientation(post, 1) == 0
    assert m.dulm_divider_set_symbol(post, ord("|")) == 0
    assert m.dulm_scene_set_focus(b"main", box_uid) == 0
    m.main_loop()
    m.main_loop()
    step()                                                        # 0: the defaults

    assert m.dulm_progressbar_set_value(bar, 0.5) == 0
    assert m.dulm_status_set_level(status, 2) == 0
    assert m.dulm_status_set_text(status, b"disk") == 0
    assert m.dulm_checkbox_set_label(box, b"Agree") == 0
    assert m.dulm_divider_set_color(line, 200, 60, 60) == 0
    m.main_loop()
    step()                                                        # 1: Space is typed
    until(lambda: m.dulm_checkbox_take_changed(box), "the toggle")
    assert m.dulm_checkbox_get_checked(box) == 1
    m.main_loop()
    step()                                                        # 2: a click on the button
    until(lambda: m.dulm_button_take_pressed(button), "the press")
    m.main_loop()
    step()                                                        # 3: press in, release out
    seen = []
    def released():
        seen.append(m.dulm_get_mouse_capture_uid())
        return button_uid in seen and seen[-1] == -1
    until(released, "the release")
    assert m.dulm_button_is_pressed(button) == 0
    m.main_loop()
    step()                                                        # 4
    assert m.shutdown() == 0
""")


def press(col, row):
    return f"\x1b[<0;{col};{row}M".encode()


def release(col, row):
    return f"\x1b[<0;{col};{row}m".encode()


@pytest.fixture(scope="module")
def steps():
    copies, status, errors = run_in_steps(CHILD, {
        1: b" ",
        2: press(3, 2) + release(4, 2),
        3: press(6, 2) + release(35, 11),  # elsewhere in the button: no double click
    })
    assert status == 0, errors
    assert len(copies) == 5
    return copies


def test_the_defaults_of_each_widget(steps):
    first = steps[0]
    assert line(first, 0).startswith("+--------+")
    assert line(first, 1).startswith("| Button |   [ ] Checkbox")
    assert line(first, 2).startswith("+--------+")
    assert line(first, 4) == "[-------------]  0%"
    assert line(first, 6) == "    [IDLE] idle"
    assert line(first, 8) == "-" * 40
    assert [first[y][30].data for y in range(4)] == ["|"] * 4
    assert near(first[1][3].fg, (220, 220, 220)) and near(first[1][3].bg, (60, 60, 70))
    assert near(first[1][13].bg, (46, 64, 108))  # the focused checkbox
    assert near(first[4][0].fg, (180, 180, 180)) and near(first[4][1].fg, (80, 80, 80))
    assert near(first[6][5].fg, (160, 167, 176)) and first[6][5].bg == "black"
    assert near(first[8][0].fg, (170, 170, 170)) and first[8][0].bg == "black"


def test_setters_show_after_the_next_frame(steps):
    second = steps[1]
    assert line(second, 1).startswith("| Button |   [ ] Agree")
    assert line(second, 4) == "[#######------] 50%"
    assert near(second[4][1].fg, (80, 200, 120)) and near(second[4][1].bg, (30, 30, 30))
    assert line(second, 6) == "    [WARN] disk"
    assert near(second[6][5].fg, (255, 193, 7))
    assert near(second[8][10].fg, (200, 60, 60))


def test_space_checks_the_focused_checkbox(steps):
    assert line(steps[2], 1).startswith("| Button |   [x] Agree")


def test_a_click_presses_the_button_and_a_release_outside_does_not(steps):
    # The child waits for each press and checks the second one left nothing to read. The
    # click focused the button: under the pointer it is focused and hovered, then focused.
    third, fourth = steps[3], steps[4]
    assert line(third, 1).startswith("| Button |")
    assert near(third[1][3].bg, (84, 110, 205))
    assert near(fourth[1][3].bg, (70, 95, 180))
