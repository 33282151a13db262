"""End to end: the demo program in a pseudo-terminal shows its scene, updates it every
frame, quits on q or Esc, and leaves the terminal's settings as it found them."""

import fcntl
import os
import pathlib
import pty
import re
import select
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
        self.screen = AnsweringScreen(cols, rows, self.master)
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


@pytest.fixture
def demo():
    program = TerminalProgram([sys.executable, str(DEMO)])
    yield program
    program.close()


def frame_number(text):
    found = re.search(r"Frame\s+(\d+)", text)
    return int(found.group(1)) if found else None


@pytest.mark.parametrize("key", [b"q", b"\x1b"])
def test_the_demo_shows_its_scene_updates_it_and_quits(demo, key):
    text = demo.wait_for(lambda t: "dulm demo" in t and frame_number(t))
    for expected in ("Every frame records its changes", "Time", "[scene]", "[recorder]",
                     "[frames]", "Press q or Esc to quit."):
        assert expected in text
    assert re.search(r"Time\s+\d\d:\d\d:\d\d", text)
    first = frame_number(text)
    text = demo.wait_for(lambda t: (frame_number(t) or 0) > first + 3)
    assert any(word in text for word in ("LIVE", "BUSY", "HOT", "COOL"))
    demo.send(key)
    status, errors = demo.finish()
    assert status == 0, errors
    assert termios.tcgetattr(demo.slave) == demo.modes_before
