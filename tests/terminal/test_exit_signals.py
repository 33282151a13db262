"""SIGTERM and SIGHUP while the terminal is prepared: where the program left their default
action the engine puts the terminal back (settings and mouse tracking) and the program dies
of the signal; a program's own handler is left alone, and shutdown() puts back what was
there before."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
import textwrap

import pyte
import pytest

from stepped_screen import AnsweringScreen

MOUSE_OFF = b"\x1b[?1000l"

# The program tells the test through a pipe when frames run (b"r"), then waits for a signal.
# caught() lists which of HUP, TERM and WINCH the process catches now, from the kernel's view.
CHILD = textwrap.dedent("""
    import os
    import signal
    import sys
    from dulm.core import _dulm_cy as m

    SYNC_W = int(os.environ["SIGNAL_SYNC_W"])

    def caught():
        for row in open("/proc/self/status"):
            if row.startswith("SigCgt:"):
                mask = int(row.split()[1], 16)
        return [n for n in ("SIGHUP", "SIGTERM", "SIGWINCH")
                if mask >> (getattr(signal, n) - 1) & 1]

    def own_handler(signum, frame):
        assert m.shutdown() == 0
        os.write(SYNC_W, ("after " + ",".join(caught()) + "\\n").encode())
        os._exit(7)

    if sys.argv[1] == "own":
        signal.signal(signal.SIGTERM, own_handler)
    assert m.init() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert m.dulm_text_set_text(m._dulm_get_object_addr_by_uid(uid), b"prepared") == 0
    m.main_loop()
    os.write(SYNC_W, ("during " + ",".join(caught()) + "\\n").encode())
    os.write(SYNC_W, b"r")
    while True:
        signal.pause()
""")


def run_until_signalled(mode, signum, cols=40, rows=12, timeout=30.0):
    """Runs CHILD in a pseudo-terminal, sends `signum` once its frames run; returns the
    terminal settings before it started, while it ran and after it ended, the bytes it wrote
    after the signal, its exit status and what it reported."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    before = termios.tcgetattr(slave)
    sync_r, sync_w = os.pipe()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), TERM="xterm",
               SIGNAL_SYNC_W=str(sync_w))
    child = subprocess.Popen([sys.executable, "-c", CHILD, mode], stdin=slave, stdout=slave,
                             stderr=subprocess.PIPE, env=env, pass_fds=(sync_w,))
    os.close(sync_w)
    stream = pyte.ByteStream(AnsweringScreen(cols, rows, master))
    reports = b""
    try:
        while not reports.endswith(b"r"):
            ready, _, _ = select.select([master, sync_r], [], [], timeout)
            if not ready:
                child.kill()
                pytest.fail("the program never reported that its frames run")
            if master in ready:
                stream.feed(os.read(master, 65536))
            if sync_r in ready:
                got = os.read(sync_r, 256)
                if not got:
                    pytest.fail("the program ended early: " + child.stderr.read().decode())
                reports += got
        while select.select([master], [], [], 0)[0]:
            stream.feed(os.read(master, 65536))
        during = termios.tcgetattr(slave)
        os.kill(child.pid, signum)
        status = child.wait(timeout)
        after = termios.tcgetattr(slave)
        written = b""
        while select.select([master], [], [], 0)[0]:
            written += os.read(master, 65536)
        while chunk := os.read(sync_r, 256):
            reports += chunk
        errors = child.stderr.read().decode(errors="replace")
    finally:
        for fd in (master, slave, sync_r):
            os.close(fd)
        child.stderr.close()
    return before, during, after, written, status, reports.decode(), errors


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP])
def test_the_signal_restores_the_terminal_and_the_program_dies_of_it(signum):
    before, during, after, written, status, reports, errors = run_until_signalled("plain", signum)
    assert during[3] & termios.ICANON == 0, "the frames ran with the terminal prepared"
    assert status == -signum, errors
    assert after == before
    assert MOUSE_OFF in written, written
    assert "during SIGHUP,SIGTERM,SIGWINCH" in reports, reports


def test_a_programs_own_handler_is_left_alone_and_shutdown_puts_the_handlers_back():
    before, during, after, written, status, reports, errors = run_until_signalled(
        "own", signal.SIGTERM)
    assert during[3] & termios.ICANON == 0
    assert "during SIGHUP,SIGTERM,SIGWINCH" in reports, reports
    assert status == 7, errors  # the program's handler ran, not the engine's
    assert "after SIGTERM\n" in reports, reports  # its own handler stays, the engine's left
    assert after == before
