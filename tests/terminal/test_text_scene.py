"""End to end: a Python program in a pseudo-terminal starts the engine, builds a scene of
Text widgets, runs frames and shuts down; a terminal emulator shows what a person sees."""

import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import textwrap

import pyte
import pytest

from stepped_screen import AnsweringScreen

COLS, ROWS = 40, 12

LINES = [(0, 0, "Hello, terminal"), (2, 4, "second line"), (5, 20, "third: ünï")]

CHILD = textwrap.dedent(f"""
    from dulm.core import _dulm_cy as m

    assert m.init() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    for top, left, text in {LINES!r}:
        uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
        assert uid > 0
        assert m.dulm_set_buffer_layout_rect_by_uid(uid, left, top, len(text), 1) == 0
        handle = m._dulm_get_object_addr_by_uid(uid)
        assert m.dulm_text_set_text(handle, text.encode()) == 0
    for _ in range(3):
        m.main_loop()
    assert m.shutdown() == 0
""")


def run_in_terminal(code, cols=COLS, rows=ROWS, timeout=30.0):
    """Runs `code` in a child Python on a pseudo-terminal; returns (screen, exit status)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), TERM="xterm")
    child = subprocess.Popen([sys.executable, "-c", code], stdin=slave, stdout=slave,
                             stderr=subprocess.PIPE, env=env, close_fds=True)
    os.close(slave)
    screen = AnsweringScreen(cols, rows, master)
    stream = pyte.ByteStream(screen)
    try:
        while True:
            ready, _, _ = select.select([master], [], [], timeout)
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
        status = child.wait(timeout)
        errors = child.stderr.read().decode(errors="replace")
    finally:
        os.close(master)
        child.stderr.close()
    return screen, status, errors


def test_text_widgets_appear_where_they_were_placed():
    screen, status, errors = run_in_terminal(CHILD)
    assert status == 0, errors
    expected = [" " * COLS for _ in range(ROWS)]
    for top, left, text in LINES:
        row = expected[top]
        expected[top] = row[:left] + text + row[left + len(text):]
    assert [line.rstrip() for line in screen.display] == [line.rstrip() for line in expected]
