"""Standard output on a pseudo-terminal of a given size whose output is drained and dropped,
so that a benchmark's frames are written to a terminal without one being shown. The reader is
a child process, so that it never takes the benchmark's interpreter lock. Given two cores or
more, the benchmark runs on the first and the reader on the last."""

import contextlib
import fcntl
import os
import pty
import struct
import subprocess
import termios

# The drained terminal shows true colour: the benchmarks measure frames as such a terminal
# receives them, whatever terminal runs them.
os.environ["COLORTERM"] = "truecolor"


@contextlib.contextmanager
def stdout_on_drained_pty(cols, rows):
    """File descriptor 1 on a drained `cols` x `rows` pseudo-terminal for the block."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    reader = subprocess.Popen(["cat"], stdin=master, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 2:
        os.sched_setaffinity(reader.pid, {cpus[-1]})
        os.sched_setaffinity(0, {cpus[0]})
    saved = os.dup(1)
    os.dup2(slave, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(slave)
        reader.terminate()
        reader.wait()
        os.close(master)
        if len(cpus) >= 2:
            os.sched_setaffinity(0, set(cpus))
