"""End to end: the demo program in a pseudo-terminal at 40 x 12, 80 x 24 and 120 x 40 shows
its scene, updates it every frame, follows the window's size, quits on q, Esc or a click on its
quit line, and leaves the terminal's settings as it found them, its last frame on the screen
and what the shell showed before it in the history."""

import fcntl
import os
import pathlib
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time

import pyte
import pytest

from stepped_screen import AnsweringScreen

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"
COLS, ROWS = 80, 24
SIZES = [(40, 12), (80, 24), (120, 40)]
QUIT_LINE = "Quit: q, Esc or a click here"


class AnsweringHistoryScreen(pyte.HistoryScreen):
    """An answering screen that also keeps the lines that scroll off its top."""

    def __init__(self, cols, rows, master):
        super().__init__(cols, rows, history=200)
        self.master = master

    write_process_input = AnsweringScreen.write_process_input


class TerminalProgram:
    """A child process on a pseudo-terminal whose output feeds a pyte screen."""

    def __init__(self, argv, cols=COLS, rows=ROWS, pass_fds=()):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
                   TERM="xterm")
        self.child = subprocess.Popen(argv, stdin=self.slave, stdout=self.slave,
                                      stderr=subprocess.PIPE, env=env, close_fds=True,
                                      pass_fds=pass_fds)
        self.screen = AnsweringHistoryScreen(cols, rows, self.master)
        self.stream = pyte.ByteStream(self.screen)

    def pump(self, seconds):
        """Feeds what the program writes for up to `seconds`."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            ready, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    return
                self.stream.feed(data)
            elif self.child.poll() is not None:
                return

    def wait_for(self, predicate, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate(self.text()):
                return self.text()
            if self.child.poll() is not None:
                break
            self.pump(0.1)
        pytest.fail("the screen never showed what was expected:\n" + self.text())

    def text(self):
        return "\n".join(self.screen.display)

    def send(self, data):
        os.write(self.master, data)

    def resize(self, cols, rows):
        """Gives the terminal a new size, as a terminal window does when it is resized."""
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.screen.resize(rows, cols)
        self.child.send_signal(signal.SIGWINCH)

    def history(self):
        """The lines that scrolled off the top of the screen, oldest first."""
        return ["".join(line[x].data for x in sorted(line)).rstrip()
                for line in self.screen.history.top]

    def finish(self, timeout=20.0):
        """Waits for the program to end; returns its status and what it wrote on stderr."""
        end = time.monotonic() + timeout
        while self.child.poll() is None and time.monotonic() < end:
            self.pump(0.1)
        if self.child.poll() is None:
            self.child.kill()
            self.child.wait()
            pytest.fail("the program did not quit")
        self.pump(0.2)
        return self.child.returncode, self.child.stderr.read().decode(errors="replace")

    def close(self):
        """Ends the program if it still runs; returns what it wrote on stderr."""
        if self.master < 0:
            return ""
        if self.child.poll() is None:
            self.child.kill()
            self.child.wait()
        errors = self.child.stderr.read().decode(errors="replace")
        self.child.stderr.close()
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = -1
        return errors


SHELL_LINE = "the shell said this before the demo"


@pytest.fixture(params=SIZES, ids=lambda size: "%dx%d" % size)
def demo(request):
    cols, rows = request.param
    program = TerminalProgram(["sh", "-c", f'echo "{SHELL_LINE}"; exec "$0" "$1"',
                               sys.executable, str(DEMO)], cols=cols, rows=rows)
    yield program
    program.close()


def frame_number(text):
    found = re.search(r"Frame\s+(\d+)", text)
    return int(found.group(1)) if found else None


def click(program, col, row):
    program.send(f"\x1b[<0;{col};{row}M\x1b[<0;{col};{row}m".encode())


def find(text, word, below=0):
    """The 1-based column and row of the middle of `word` on the screen, at row `below` or
    lower (0-based)."""
    for y, line in enumerate(text.split("\n")):
        x = line.find(word)
        if x >= 0 and y >= below:
            return x + len(word) // 2 + 1, y + 1
    pytest.fail(f"{word!r} is not on the screen:\n{text}")


def shows_the_scene(text):
    """Every text of the scene whole, the badges' and the clock's included."""
    return all(expected in text for expected in (
        "dulm demo", "Each frame records its changes.", "[scene]", "[recorder]", "[frames]",
        QUIT_LINE, " fps]")) and re.search(r"Time\s+\d\d:\d\d:\d\d", text) \
        and re.search(r"\[(LIVE|BUSY|HOT|COOL)\]", text)


@pytest.mark.parametrize("way", ["q", "esc", "click"])
def test_the_demo_shows_its_scene_updates_it_and_quits(demo, way):
    text = demo.wait_for(lambda t: frame_number(t) and shows_the_scene(t))
    first = frame_number(text)
    text = demo.wait_for(lambda t: (frame_number(t) or 0) > first + 3)
    assert any(word in text for word in ("LIVE", "BUSY", "HOT", "COOL"))
    if way == "click":
        row = next(y for y, line in enumerate(text.split("\n")) if QUIT_LINE in line)
        col = text.split("\n")[row].index(QUIT_LINE) + 3
        demo.send(b"x")  # a key the demo does not use: it goes on
        text = demo.wait_for(lambda t: (frame_number(t) or 0) > first + 6)
        click(demo, col, row + 1)
    else:
        demo.send(b"q" if way == "q" else b"\x1b")
    status, errors = demo.finish()
    assert status == 0, errors
    assert termios.tcgetattr(demo.slave) == demo.modes_before


def frame_edges(text):
    """The rows of the frame's top and bottom border and the column of its right border."""
    lines = text.split("\n")
    rows = [y for y, line in enumerate(lines) if line.startswith("+")]
    right = lines[rows[0]].rstrip().rindex("+") if rows else None
    return rows, right


@pytest.mark.parametrize("cols, rows", [(60, 16), (40, 12), (100, 30)])
def test_the_demo_follows_the_window_size(demo, cols, rows):
    demo.wait_for(lambda t: frame_number(t))
    demo.resize(cols, rows)
    # The frame fills the window but its last row, whichever way the window changed; its
    # children keep their places inside it, their texts whole.
    text = demo.wait_for(lambda t: frame_edges(t) == ([0, rows - 2], cols - 1)
                         and shows_the_scene(t))
    lines = text.split("\n")
    assert all(line[0] == "|" and line[cols - 1] == "|" for line in lines[1:rows - 2])
    assert lines[rows - 1].strip() == ""
    first = frame_number(text)
    demo.wait_for(lambda t: (frame_number(t) or 0) > first + 3)
    demo.send(b"q")
    status, errors = demo.finish()
    assert status == 0, errors


def test_the_demo_leaves_its_last_frame_and_the_shell_lines_in_place(demo):
    text = demo.wait_for(lambda t: frame_number(t))
    assert SHELL_LINE not in text            # scrolled up, not drawn over
    assert SHELL_LINE in demo.history()
    demo.send(b"q")
    status, errors = demo.finish()
    assert status == 0, errors
    text = demo.text()
    cols, rows = demo.screen.columns, demo.screen.lines
    assert frame_edges(text) == ([0, rows - 2], cols - 1)
    assert QUIT_LINE in text
    assert SHELL_LINE in demo.history()
    # The shell goes on at the start of the free last row, with plain attributes.
    cursor = demo.screen.cursor
    assert (cursor.y, cursor.x) == (rows - 1, 0)
    assert (cursor.attrs.fg, cursor.attrs.bg, cursor.attrs.bold) == ("default", "default", False)
    assert not cursor.hidden


def test_a_complete_environment_starts_without_pip(tmp_path):
    """ensure_venv, which `make demo` runs before the demo, leaves a virtual environment that
    has everything alone: no pip run on each start."""
    root = pathlib.Path(__file__).resolve().parents[2]
    log = tmp_path / "calls"
    python = tmp_path / "venv" / "bin" / "python"
    python.parent.mkdir(parents=True)
    python.write_text(f'#!/bin/sh\necho "$*" >> {log}\nexec {sys.executable} "$@"\n')
    python.chmod(0o755)
    env = dict(os.environ, DULM_VENV=str(python.parents[1]))
    done = subprocess.run(["bash", "-c", "source scripts/setup.sh && ensure_venv"], cwd=root,
                          env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    calls = log.read_text().splitlines()
    assert calls, "ensure_venv did not look at the environment"
    assert not any("pip" in call for call in calls), calls
