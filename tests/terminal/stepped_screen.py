"""Runs a program in a pseudo-terminal step by step: at each step() of the program (a byte
on a pipe) the test copies the emulator's screen and may type keys, then lets it go on. Also
the start every such program shares, and readers of the copied screens."""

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


# What every stepped program starts with: the engine started with the standard builders and
# the scene "main" shown, step(), and make() for an object at a rectangle of cells.
PREAMBLE = textwrap.dedent("""
    import os
    import time
    from dulm.core import _dulm_cy as m

    SYNC_W, GO_R = int(os.environ["SCREEN_SYNC_W"]), int(os.environ["SCREEN_GO_R"])

    def step():
        # Tells the test that a frame is on the screen; waits until it has looked.
        os.write(SYNC_W, b"s")
        assert os.read(GO_R, 1) == b"g"

    def make(builder, left, top, width, height):
        uid = m.dulm_create_object(builder, b"main", 1.0, 1.0, 0.0, 0.0)
        assert m.dulm_set_buffer_layout_rect_by_uid(uid, left, top, width, height) == 0
        return uid, m._dulm_get_object_addr_by_uid(uid)

    assert m.init() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
""")


def stepped_program(body):
    """The preamble followed by `body` (dedented): a program for run_in_steps."""
    return PREAMBLE + textwrap.dedent(body)


NAMED = {"black": (0, 0, 0)}


def colour(name):
    """The emulator's colour as (r, g, b): true colour as hex, or a named colour."""
    if name in NAMED:
        return NAMED[name]
    assert len(name) == 6, name
    return tuple(int(name[k:k + 2], 16) for k in (0, 2, 4))


def near(name, rgb):
    """The shown colour is the requested one, up to the renderer's rounding."""
    return all(abs(a - b) <= 8 for a, b in zip(colour(name), rgb))


def line(copy, y):
    """Row `y` of a screen copy, trailing blanks dropped."""
    return "".join(c.data for c in copy[y]).rstrip()


class AnsweringScreen(pyte.Screen):
    """A screen that answers the program's status requests (cursor position reports)."""

    def __init__(self, cols, rows, master):
        super().__init__(cols, rows)
        self.master = master

    def write_process_input(self, data):
        os.write(self.master, data.encode())


def take_terminal():
    """In the child before it runs: a session of its own whose controlling terminal is the
    pseudo-terminal, so that the terminal's signals (a window-size change) reach it."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run_in_steps(code, keys_after_step, cols=40, rows=12, timeout=30.0, controlling=False):
    """Runs `code` in a child Python on a pseudo-terminal. At each step() of the child the
    screen is copied; keys_after_step[n], if any, are typed after step n (or, when it is a
    function, called with the screen and the master's descriptor). With `controlling` the
    pseudo-terminal is the child's controlling terminal. Returns the copies and the child's
    exit status and error output."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    sync_r, sync_w = os.pipe()
    go_r, go_w = os.pipe()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), TERM="xterm",
               SCREEN_SYNC_W=str(sync_w), SCREEN_GO_R=str(go_r))
    child = subprocess.Popen([sys.executable, "-c", code], stdin=slave, stdout=slave,
                             stderr=subprocess.PIPE, env=env, pass_fds=(sync_w, go_r),
                             preexec_fn=take_terminal if controlling else None)
    for fd in (slave, sync_w, go_r):
        os.close(fd)
    screen = AnsweringScreen(cols, rows, master)
    stream = pyte.ByteStream(screen)
    copies = []

    def read_output():
        try:
            data = os.read(master, 65536)
        except OSError:  # the child closed the terminal
            return False
        stream.feed(data)
        return bool(data)

    try:
        watched = [master, sync_r]
        while master in watched:
            ready, _, _ = select.select(watched, [], [], timeout)
            if not ready:
                child.kill()
                pytest.fail("the program stopped producing output and did not exit")
            if master in ready and not read_output():
                watched.remove(master)
            if sync_r in ready:
                if not os.read(sync_r, 1):
                    watched.remove(sync_r)
                    continue
                # What the frame wrote is already in the terminal: take all of it.
                while select.select([master], [], [], 0)[0] and read_output():
                    pass
                copies.append(([list(screen.buffer[y][x] for x in range(cols))
                                for y in range(rows)]))
                keys = keys_after_step.get(len(copies) - 1)
                if callable(keys):
                    keys(screen, master)
                elif keys:
                    os.write(master, keys)
                os.write(go_w, b"g")
        status = child.wait(timeout)
        errors = child.stderr.read().decode(errors="replace")
    finally:
        for fd in (master, sync_r, go_w):
            os.close(fd)
        child.stderr.close()
    return copies, status, errors
