"""End to end: a Python program in a pseudo-terminal listens for input and reads snapshots
while keys and mouse reports are written to the terminal's master side; events Python takes
are not routed by the frames that follow."""

import fcntl
import json
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import textwrap
import time

import pyte
import pytest


COLS, ROWS = 40, 10
MOUSE_ON = b"\x1b[?1006h"

# The child announces each stage with a marker; the parent then writes that stage's input.
CHILD = textwrap.dedent("""
    import json, sys, time
    from dulm.core import _dulm_cy as m

    def say(marker):
        sys.stdout.write("@@" + marker + "@@")
        sys.stdout.flush()

    def take(count_keys, count_mice, limit=20.0):
        keys, mice = [], []
        deadline = time.monotonic() + limit
        while (len(keys) < count_keys or len(mice) < count_mice) and time.monotonic() < deadline:
            s = m.get_input_snapshot()
            k, ms = s.keyboard, s.mouse
            if k.has_event:
                keys.append([k.btn, k.code, k.scancode, k.modifiers, k.pressed, k.repeat])
            if ms.has_event:
                mice.append([ms.event, ms.btn, ms.buttons_held, ms.col, ms.row])
            time.sleep(0.002)
        return keys, mice

    def frames_until_pressed(handle, limit=20.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            m.main_loop()
            if m.py_dulm_clickable_text_take_pressed(handle):
                return True
            time.sleep(0.002)
        return False

    results = {}
    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    uid = m.dulm_create_object(b"ClickableTextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert m.dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, 8, 1) == 0
    handle = m._dulm_get_object_addr_by_uid(uid)
    assert m.py_dulm_clickable_text_set_text(handle, b"Click me") == 0
    assert m.dulm_scene_set_focus(b"main", uid) == 0
    for _ in range(3):
        m.main_loop()
    m.listen_input()

    say("EVENTS")
    results["keys"], results["mice"] = take(2, 6)

    # Python takes Enter and a click on the widget; the frames after it see nothing.
    say("TAKEN")
    results["taken"] = take(1, 2)
    for _ in range(5):
        m.main_loop()
    results["pressed_after_taken"] = m.py_dulm_clickable_text_take_pressed(handle)

    # The same input left to the frames activates the widget, once by key, once by mouse.
    say("ROUTED_KEY")
    results["routed_key"] = frames_until_pressed(handle)
    say("ROUTED_MOUSE")
    results["routed_mouse"] = frames_until_pressed(handle)

    m.stop_input_listening()
    m.main_loop()
    with open(sys.argv[1], "w") as f:
        json.dump(results, f)
    assert m.destroy_registry() == 0
""")

PRESS, RELEASE = b"\x1b[<0;5;3M", b"\x1b[<0;5;3m"
MIDDLE = b"\x1b[<1;6;3M\x1b[<1;6;3m"
RIGHT = b"\x1b[<2;7;3M\x1b[<2;7;3m"
CLICK = b"\x1b[<0;2;1M\x1b[<0;2;1m"  # on the widget's second cell
STAGES = {
    b"@@EVENTS@@": b"%\x1b[D" + PRESS + RELEASE + MIDDLE + RIGHT,
    b"@@TAKEN@@": b"\r" + CLICK,
    b"@@ROUTED_KEY@@": b"\r",
    b"@@ROUTED_MOUSE@@": CLICK,
}


def run_interactive(code, results_path, timeout=60.0):
    """Runs `code` in a child Python on a pseudo-terminal, writing each stage's input once
    the child has switched mouse reporting on and announced the stage. Returns the screen."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), TERM="xterm")
    child = subprocess.Popen([sys.executable, "-c", code, results_path], stdin=slave,
                             stdout=slave, stderr=subprocess.PIPE, env=env, close_fds=True)
    os.close(slave)
    screen = pyte.Screen(COLS, ROWS)
    stream = pyte.ByteStream(screen)
    seen = b""
    pending = dict(STAGES)
    deadline = time.monotonic() + timeout
    try:
        while True:
            ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                child.kill()
                pytest.fail("the program stopped producing output and did not exit")
            try:
                data = os.read(master, 65536)
            except OSError:  # the child closed the terminal
                break
            if not data:
                break
            stream.feed(data)
            seen += data
            for marker in [mk for mk in pending if mk in seen and MOUSE_ON in seen]:
                os.write(master, pending.pop(marker))
        status = child.wait(timeout)
        errors = child.stderr.read().decode(errors="replace")
    finally:
        os.close(master)
        child.stderr.close()
    assert status == 0, errors
    assert not pending, "the program did not reach every stage"
    return screen


def test_snapshots_reflect_terminal_input_and_taken_events_are_not_routed():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "results.json")
        screen = run_interactive(CHILD, path)
        with open(path) as f:
            r = json.load(f)
    # "%" and the left arrow share the code 37 (only the engine's text tells them apart)
    assert r["keys"] == [[37, 37, -1, 0, 1, 0], [37, 37, -1, 0, 1, 0]]
    # SGR presses and releases of the left, middle and right buttons (the numbers
    # docs/input.md gives: btn 0, 1, 2; held bits 1, 2, 4)
    assert r["mice"] == [[1, 0, 1, 5, 3], [2, 0, 0, 5, 3], [1, 1, 2, 6, 3], [2, 1, 0, 6, 3],
                         [1, 2, 4, 7, 3], [2, 2, 0, 7, 3]]
    assert r["taken"] == [[[13, 13, -1, 0, 1, 0]], [[1, 0, 1, 2, 1], [2, 0, 0, 2, 1]]]
    assert r["pressed_after_taken"] == 0
    assert r["routed_key"] is True and r["routed_mouse"] is True
    assert screen.display[0].startswith("Click me")
