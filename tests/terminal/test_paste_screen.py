"""End to end: a paste reaches a program in a pseudo-terminal whole. Three hundred characters
written to the terminal in one burst all land in a focused TextArea, and three hundred Down
keys in one burst move a ListView's selection three hundred rows."""

import pytest

from stepped_screen import run_in_steps, stepped_program

COUNT = 300
PASTE = "".join("abcdefghijklmnopqrstuvwxyz"[i % 26] for i in range(COUNT))

CHILD = stepped_program(f"""
    area_uid, area = make(b"TextAreaBuilder", 0, 0, 40, 5)
    list_uid, lst = make(b"ListViewBuilder", 0, 5, 40, 6)
    assert m.dulm_listview_set_items(lst, [b"row %d" % i for i in range(400)]) == 0
    assert m.dulm_listview_set_selected(lst, 0) == 0
    assert m.dulm_scene_set_focus(b"main", area_uid) == 0
    m.listen_input()
    m.main_loop()
    step()

    def frames_until(done, limit=20.0):
        deadline = time.monotonic() + limit
        while not done() and time.monotonic() < deadline:
            m.main_loop()
            time.sleep(0.001)

    frames_until(lambda: len(m.dulm_textarea_get_text(area)) >= {COUNT})
    text = m.dulm_textarea_get_text(area)
    assert text == b"{PASTE}", (len(text), text)
    assert m.dulm_scene_set_focus(b"main", list_uid) == 0
    m.main_loop()
    step()

    frames_until(lambda: m.dulm_listview_get_selected(lst) >= {COUNT})
    assert m.dulm_listview_get_selected(lst) == {COUNT}, m.dulm_listview_get_selected(lst)
    m.main_loop()
    step()
    assert m.shutdown() == 0
""")


def test_a_paste_and_a_burst_of_keys_keep_every_key():
    copies, status, errors = run_in_steps(
        CHILD, {0: PASTE.encode(), 1: b"\x1b[B" * COUNT}, rows=12)
    assert status == 0, errors
    assert len(copies) == 3
    shown = ["".join(c.data for c in row).rstrip() for row in copies[2]]
    assert any("row 300" in line for line in shown), shown
