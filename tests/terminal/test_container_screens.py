"""End to end in a pseudo-terminal: a SplitPane of two Texts whose divider moves by a key and
by a drag, a ScrollContainer that clips its children and scrolls by a key and the wheel, and a
Dialog that takes the modal and the focus, blocks input to what is behind it, closes on Esc
and gives the focus back."""

import pytest

from stepped_screen import run_in_steps, stepped_program

COLS, ROWS = 80, 24

CHILD = stepped_program("""
    def frames_until(done, what):
        for _ in range(2000):
            m.main_loop()
            if done():
                m.main_loop()
                return
            time.sleep(0.005)
        raise AssertionError(what)

    def addr(uid):
        return m._dulm_get_object_addr_by_uid(uid)

    def width(uid):
        return m.dulm_get_buffer_snapshot_by_uid(uid)["width"]

    # A full-screen split pane of two texts.
    pane_uid = m.dulm_create_object(b"SplitPaneBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    pane = addr(pane_uid)
    left = m.dulm_splitpane_add_object(pane, b"main", b"TextBuilder", 1.0, 1.0)
    right = m.dulm_splitpane_add_object(pane, b"main", b"TextBuilder", 1.0, 1.0)
    assert m.dulm_text_set_text(addr(left), b"left") == 0
    assert m.dulm_text_set_text(addr(right), b"right") == 0
    assert m.dulm_scene_set_focus(b"main", pane_uid) == 0
    m.main_loop()
    m.main_loop()
    step()                                                    # 0
    frames_until(lambda: width(left) == 29, "the Right key did not move the divider")
    step()                                                    # 1
    frames_until(lambda: width(left) == 50, "the drag did not move the divider")
    step()                                                    # 2

    # A framed scroll container with a long line and a line far below the view.
    m.dulm_clear_scene(b"main")
    sc_uid = m.dulm_create_object(b"ScrollContainerBuilder", b"main", 0.375, 0.5, 0.0, 0.0)
    sc = addr(sc_uid)
    long = m.dulm_scroll_container_add_object_at(sc, b"main", b"TextBuilder", 2, 1, 60, 1)
    far = m.dulm_scroll_container_add_object_at(sc, b"main", b"TextBuilder", 0, 30, 10, 1)
    text = bytes(ord("a") + k % 26 for k in range(60))
    assert m.dulm_text_set_text(addr(long), text) == 0
    assert m.dulm_text_set_text(addr(far), b"far below") == 0
    assert m.dulm_scene_set_focus(b"main", sc_uid) == 0
    m.main_loop()
    m.main_loop()
    step()                                                    # 3
    frames_until(lambda: m.dulm_scroll_container_get_offset_x(sc) == 2 and
                 m.dulm_scroll_container_get_offset_y(sc) == 2, "the key and wheel did not scroll")
    step()                                                    # 4
    assert m.dulm_scroll_container_set_offset(sc, 0, 26) == 0
    m.main_loop()
    m.main_loop()
    step()                                                    # 5

    # A dialog over a clickable text that has the focus.
    m.dulm_clear_scene(b"main")
    link_uid = m.dulm_create_object(b"ClickableTextBuilder", b"main", 0.5, 0.1, 0.0, 0.0)
    link = addr(link_uid)
    assert m.py_dulm_clickable_text_set_text(link, b"behind") == 0
    dialog_uid = m.dulm_create_object(b"DialogBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    dialog = addr(dialog_uid)
    assert m.dulm_dialog_set_title(dialog, b"Really quit?") == 0
    assert m.dulm_scene_set_focus(b"main", link_uid) == 0
    assert m.dulm_dialog_activate(dialog, b"main") == 0
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == dialog_uid
    m.main_loop()
    m.main_loop()
    step()                                                    # 6: Enter, then Esc
    frames_until(lambda: m.dulm_dialog_take_close_requested(dialog), "Esc did not arrive")
    assert m.py_dulm_clickable_text_take_pressed(link) == 0, "Enter reached what is behind"
    assert m.dulm_dialog_deactivate(dialog, b"main") == 0
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == link_uid
    assert m.dulm_set_buffer_z_index(b"main", dialog_uid, -1) == 0
    m.main_loop()
    step()                                                    # 7: Enter reaches the link
    frames_until(lambda: m.py_dulm_clickable_text_take_pressed(link), "Enter did not arrive")
    assert m.shutdown() == 0
""")

KEYS = {
    0: b"\x1b[C",                                             # Right
    1: b"\x1b[<0;30;5M" b"\x1b[<32;51;5M" b"\x1b[<0;51;5m",   # press, drag, release
    3: b"l" b"\x1b[<65;5;5M",                                 # "l", the wheel back
    6: b"\r" b"\x1b",                                         # Enter, Esc
    7: b"\r",
}


def line(copy, y):
    return "".join(c.data for c in copy[y])


@pytest.fixture(scope="module")
def steps():
    copies, status, errors = run_in_steps(CHILD, KEYS, COLS, ROWS)
    assert status == 0, errors
    assert len(copies) == 8
    return copies


def test_the_split_pane_divides_28_to_51_and_its_divider_moves(steps):
    row = line(steps[0], 5)
    assert row[28] == "|"
    assert line(steps[0], 0).startswith("left")
    assert line(steps[0], 0)[29:34] == "right"
    assert line(steps[1], 5)[29] == "|" and line(steps[1], 5)[28] == " "
    assert line(steps[1], 0)[30:35] == "right"
    assert line(steps[2], 5)[50] == "|"
    assert line(steps[2], 0)[51:56] == "right"


def test_the_scroll_container_clips_and_scrolls_its_children(steps):
    text = "".join(chr(ord("a") + k % 26) for k in range(60))
    first = steps[3]
    assert line(first, 0)[:30] == "+-ScrollContainer" + "-" * 12 + "+"
    assert line(first, 2)[:31] == "|  " + text[:26] + "| "  # cut at the frame
    assert all("far below" not in line(first, y) for y in range(ROWS))
    scrolled = steps[4]  # two columns right by "l", two rows down by the wheel
    assert all(text[:10] not in line(scrolled, y) for y in range(ROWS))
    assert line(scrolled, 2)[:30] == "|" + " " * 28 + "|"
    assert "far below" in line(steps[5], 5)[:30]


def test_the_dialog_is_modal_and_closes_on_esc(steps):
    shown = steps[6]
    assert line(shown, 4)[12:30] == "+-Really quit?----"
    assert "behind" not in line(shown, 0)  # under the backdrop
    assert "behind" in line(steps[7], 0)  # lowered again after closing
