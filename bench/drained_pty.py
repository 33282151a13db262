"""Standard output on a pseudo-terminal of a given size whose output is drained and dropped,
so that a benchmark's frames are written to a terminal without one being shown."""

import contextlib
import fcntl
import os
import pty
import struct
import termios
import threading


def _drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


@contextlib.contextmanager
def stdout_on_drained_pty(cols, rows):
    """File descriptor 1 on a drained `cols` x `rows` pseudo-terminal for the block."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    threading.Thread(target=_drain, args=(master,), daemon=True).start()
    saved = os.dup(1)
    os.dup2(slave, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
