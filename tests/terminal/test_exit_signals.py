"""SIGTERM, SIGHUP and SIGTSTP while the terminal is prepared: where the program left their
default action the engine puts the terminal back (settings, mouse tracking off, the cursor
shown on the last row, below the frames) and the program dies of the signal or stops; after
SIGCONT the terminal is prepared again and the next frame repaints every row. A job in the
background writes nothing, and the first frame in front again repaints; stops and continues
back to back leave the program in the state of the last signal. A program's own handler is
left alone, and shutdown() puts back what was there before. A job started in the background
changes none of the terminal's modes there, runs on and ends; in front it gets its modes."""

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

BURSTS = 1000
MOUSE_ON = b"\x1b[?1000h"
MOUSE_OFF = b"\x1b[?1000l"
COLS, ROWS = 40, 12

# The program tells the test through a pipe when frames run ("ready"), then runs a frame for
# every b"f" the test sends, telling when it ended; b"c" changes the text before its frame;
# b"s" waits before its frame until each of the program's own threads has run again; b"k"
# waits for a key and tells its code; b"l" stops and starts the input thread and sets the
# probe mode and the encoding (each probes again) before its frame; b"e" shuts the engine
# down and ends. Its text fills every row the frames draw. In mode "run" it runs 150 frames
# by itself after the first, shuts down and ends.
# caught() lists which of HUP, TERM and WINCH the process catches now, from the kernel's view.
CHILD = textwrap.dedent("""
    import os
    import signal
    import sys
    import time
    from dulm.core import _dulm_cy as m

    SYNC_W, GO_R = int(os.environ["SIGNAL_SYNC_W"]), int(os.environ["SIGNAL_GO_R"])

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

    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGTSTP):
        signal.signal(signum, signal.SIG_DFL)  # whatever the test runner left
    if sys.argv[1] == "own":
        signal.signal(signal.SIGTERM, own_handler)
    turns = []  # each thread's count of its turns
    if sys.argv[1] == "threads":  # threads of the program's own, which take signals too
        import threading

        def take_turns(i):
            while True:
                turns[i] += 1
                time.sleep(0)  # a yield: each thread stays ready to take a signal

        for i in range(4):
            turns.append(0)
            threading.Thread(target=take_turns, args=(i,), daemon=True).start()
    assert m.init() == 0
    m.listen_input()  # snapshots hand out keys once the program listens
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    addr = m._dulm_get_object_addr_by_uid(uid)

    def fill(word):
        text = "\\n".join("%s %d" % (word, row) for row in range(int(sys.argv[2])))
        assert m.dulm_text_set_text(addr, text.encode()) == 0

    fill("prepared")
    m.main_loop()
    os.write(SYNC_W, ("during " + ",".join(caught()) + "\\n").encode())
    os.write(SYNC_W, b"ready\\n")
    if sys.argv[1] == "run":
        for _ in range(150):
            m.main_loop()
        assert m.shutdown() == 0
        os.write(SYNC_W, b"ran\\n")
        sys.exit(0)
    changes = 0
    while (step := os.read(GO_R, 1)) in (b"f", b"c", b"k", b"s", b"l", b"e"):
        if step == b"e":
            assert m.shutdown() == 0
            os.write(SYNC_W, b"shut\\n")
            break
        if step == b"l":
            m.stop_input_listening()
            m.listen_input()
            assert m.py_dulm_terminal_config_set_probe_mode(2) == 0
            assert m.py_dulm_terminal_config_set_encoding(0) == 0
        if step == b"s":
            since = list(turns)
            while any(now == then for now, then in zip(turns, since)):
                time.sleep(0.0001)
        if step == b"k":
            while not ((key := m.get_input_snapshot().keyboard) and key.has_event):
                time.sleep(0.001)
            os.write(SYNC_W, b"key %d\\n" % key.code)
            continue
        if step == b"c":
            changes += 1
            fill("changed%d" % changes)
        m.main_loop()
        os.write(SYNC_W, b"frame\\n")
""")


# A job-control shell in a session of its own with the pseudo-terminal as its controlling
# terminal: it starts CHILD as the foreground job (in the background, as `&` does, when
# SIGNAL_BACKGROUND is set) and, for each line the test sends, stops
# it ("stop", then takes the terminal back), continues it in the background ("bg") or the
# foreground ("fg"), gives it the terminal without a continue, as a shell's fg of a running
# job does ("front"), reads a line typed for the shell ("take"), waits for it to stop by
# itself ("wait"), sends a stop and a continue back to back, the second after a spin of the
# given microseconds ("pair N"), or a continue, a stop and a continue ("burst"), waits for
# it to end or stop by itself ("reap"), or ends it ("term"), answering one line each.
SHELL = textwrap.dedent("""
    import os
    import signal
    import sys
    import time

    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTTOU})
    tty = os.open(os.environ["SIGNAL_TTY"], os.O_RDWR)
    job = os.fork()
    if job == 0:
        os.setpgid(0, 0)
        if not os.environ.get("SIGNAL_BACKGROUND"):
            os.tcsetpgrp(tty, os.getpgrp())
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTTOU})
        os.dup2(tty, 0)
        os.dup2(tty, 1)
        os.execv(sys.executable, [sys.executable, "-c"] + sys.argv[1:])

    def answer(text):
        os.write(1, (text + "\\n").encode())

    try:
        os.setpgid(job, job)  # before any command, whichever of the two runs first
    except PermissionError:
        pass  # the job has run exec: it set its group itself before
    answer("job %d" % job)
    for command in sys.stdin:
        command = command.strip()
        if command == "stop":
            os.kill(job, signal.SIGTSTP)
            _, status = os.waitpid(job, os.WUNTRACED)
            os.tcsetpgrp(tty, os.getpgrp())
            answer("stopped %d" % (os.WSTOPSIG(status) if os.WIFSTOPPED(status) else 0))
        elif command == "bg":
            os.kill(job, signal.SIGCONT)
            answer("bg")
        elif command == "fg":
            os.tcsetpgrp(tty, job)
            os.kill(job, signal.SIGCONT)
            answer("fg")
        elif command == "front":
            os.tcsetpgrp(tty, job)
            answer("front")
        elif command == "take":
            answer("took " + os.read(tty, 256).decode().strip())
        elif command == "burst":
            os.kill(job, signal.SIGCONT)
            os.kill(job, signal.SIGTSTP)
            os.kill(job, signal.SIGCONT)
            answer("burst")
        elif command == "wait":
            _, status = os.waitpid(job, os.WUNTRACED)
            answer("stopped %d" % (os.WSTOPSIG(status) if os.WIFSTOPPED(status) else 0))
        elif command.startswith("pair "):
            spin = int(command.split()[1]) * 1000
            os.kill(job, signal.SIGTSTP)
            start = time.perf_counter_ns()
            while time.perf_counter_ns() - start < spin:
                pass
            os.kill(job, signal.SIGCONT)
            answer("pair")
        elif command == "reap":
            _, status = os.waitpid(job, os.WUNTRACED)
            if os.WIFSTOPPED(status):
                answer("stopped %d" % os.WSTOPSIG(status))
            else:
                answer("ended %d" % os.waitstatus_to_exitcode(status))
        elif command == "term":
            os.kill(job, signal.SIGTERM)
            _, status = os.waitpid(job, 0)
            answer("ended %d" % os.waitstatus_to_exitcode(status))
""")


class Program:
    """CHILD in a pseudo-terminal of COLS x ROWS, with an emulator reading what it writes:
    in a process group of its own (so that a stop signal stops it), or as the foreground
    job of SHELL."""

    def __init__(self, mode, shell=False, tostop=False, background=False):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        if tostop:  # a write from the background stops the job
            settings = termios.tcgetattr(self.slave)
            settings[3] |= termios.TOSTOP
            termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.before = termios.tcgetattr(self.slave)
        self.sync_r, sync_w = os.pipe()
        go_r, self.go_w = os.pipe()
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
                   TERM="xterm", SIGNAL_SYNC_W=str(sync_w), SIGNAL_GO_R=str(go_r),
                   SIGNAL_TTY=os.ttyname(self.slave))
        if background:
            env["SIGNAL_BACKGROUND"] = "1"
        program = [CHILD, mode, str(ROWS - 1)]
        if shell:
            self.child = subprocess.Popen(
                [sys.executable, "-c", SHELL] + program, stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                pass_fds=(sync_w, go_r), start_new_session=True)
            self.job_pid = int(self.job("").split()[1])
        else:
            self.child = subprocess.Popen(
                [sys.executable, "-c"] + program, stdin=self.slave, stdout=self.slave,
                stderr=subprocess.PIPE, env=env, pass_fds=(sync_w, go_r), process_group=0)
            self.job_pid = None
        os.close(sync_w)
        os.close(go_r)
        self.screen = AnsweringScreen(COLS, ROWS, self.master)
        self.stream = pyte.ByteStream(self.screen)
        self.reports = b""

    def termios(self):
        return termios.tcgetattr(self.slave)

    def job(self, command, timeout=30.0):
        """Sends SHELL a command (none for its first answer); its answer."""
        if command:
            self.child.stdin.write(command.encode() + b"\n")
            self.child.stdin.flush()
        answer = b""
        while not answer.endswith(b"\n"):
            if not select.select([self.child.stdout], [], [], timeout)[0]:
                pytest.fail(f"the shell never answered {command!r}")
            chunk = os.read(self.child.stdout.fileno(), 256)
            if not chunk:
                pytest.fail("the shell ended: " + self.child.stderr.read().decode())
            answer += chunk
        return answer.decode().strip()

    def read_until(self, *, report=None, written=None, timeout=30.0):
        """Feeds the emulator until the program reports `report` or writes `written`;
        returns what it wrote meanwhile."""
        got = b""
        while not ((report and report in self.reports) or (written and written in got)):
            ready, _, _ = select.select([self.master, self.sync_r], [], [], timeout)
            if not ready:
                self.child.kill()
                pytest.fail(f"waited in vain for {report or written!r}")
            if self.master in ready:
                got += self.take(os.read(self.master, 65536))
            if self.sync_r in ready:
                chunk = os.read(self.sync_r, 256)
                if not chunk:
                    pytest.fail("the program ended early: " + self.child.stderr.read().decode())
                self.reports += chunk
        return got + self.drain()

    def take(self, data):
        self.stream.feed(data)
        return data

    def drain(self):
        """What the program wrote and the test has not read yet."""
        got = b""
        while select.select([self.master], [], [], 0)[0]:
            got += self.take(os.read(self.master, 65536))
        return got

    def key(self):
        """The code of the next key the program takes."""
        start = self.reports.count(b"key ")
        os.write(self.go_w, b"k")
        while self.reports.count(b"key ") == start or not self.reports.endswith(b"\n"):
            if not select.select([self.sync_r], [], [], 30.0)[0]:
                pytest.fail(f"no key reached the program; its state: {self.state()}")
            self.reports += os.read(self.sync_r, 256)
        return int(self.reports.rsplit(b"key ", 1)[1].split()[0])

    def frame(self, step=b"f"):
        """Runs one frame (after a change of the text for b"c", once the program's threads
        ran again for b"s"); the bytes written since the test last read, the frame's last.
        Fails as soon as the program is seen stopped, where no frame can end."""
        start = self.reports.count(b"frame\n")
        os.write(self.go_w, step)
        looks = 0
        while self.reports.count(b"frame\n") == start:
            if not select.select([self.sync_r], [], [], 0.05)[0]:
                looks += 1
                if "T" in self.state():
                    pytest.fail(f"stopped before the frame ended: {self.state()}")
                if looks > 600:
                    pytest.fail(f"the frame never ended; the program's state: {self.state()}")
                continue
            self.reports += os.read(self.sync_r, 256)
        return self.drain()

    def state(self):
        """The state letter of each thread of the program (T while stopped)."""
        pid = self.job_pid or self.child.pid
        states = []
        for task in sorted(os.listdir(f"/proc/{pid}/task")):
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                states.append(stat.read().rsplit(")", 1)[1].split()[0])
        return "".join(states)

    def finish(self, signum, timeout=30.0):
        """Sends `signum` and waits for the end; the bytes written and the exit status."""
        os.kill(self.child.pid, signum)
        status = self.child.wait(timeout)
        self.after = self.termios()
        written = self.drain()
        while chunk := os.read(self.sync_r, 256):
            self.reports += chunk
        self.errors = self.child.stderr.read().decode(errors="replace")
        return written, status

    def close(self):
        if self.job_pid is not None:
            try:
                os.kill(self.job_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.child.poll() is None:
            self.child.kill()
            self.child.wait()
        for fd in (self.master, self.slave, self.sync_r, self.go_w):
            os.close(fd)
        for stream in (self.child.stdin, self.child.stdout, self.child.stderr):
            if stream:
                stream.close()


@pytest.fixture
def program():
    started = []

    def start(mode, shell=False, tostop=False, background=False):
        p = Program(mode, shell, tostop, background)
        started.append(p)
        p.read_until(report=b"ready\n")
        return p

    yield start
    for p in started:
        p.close()


def below_the_frames(screen):
    """The cursor is shown at the start of the last row, which frames never draw."""
    return (screen.cursor.y, screen.cursor.x, screen.cursor.hidden) == (ROWS - 1, 0, False)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP])
def test_the_signal_restores_the_terminal_and_the_program_dies_of_it(program, signum):
    p = program("plain")
    during = p.termios()
    assert during[3] & termios.ICANON == 0, "the frames ran with the terminal prepared"
    written, status = p.finish(signum)
    assert status == -signum, p.errors
    assert p.after == p.before
    assert MOUSE_OFF in written, written
    assert below_the_frames(p.screen), (p.screen.cursor.y, p.screen.cursor.x, written)
    assert p.screen.display[0].startswith("prepared 0"), "the frame stays above"
    assert b"during SIGHUP,SIGTERM,SIGWINCH" in p.reports, p.reports


def test_a_programs_own_handler_is_left_alone_and_shutdown_puts_the_handlers_back(program):
    p = program("own")
    assert p.termios()[3] & termios.ICANON == 0
    assert b"during SIGHUP,SIGTERM,SIGWINCH" in p.reports, p.reports
    written, status = p.finish(signal.SIGTERM)
    assert status == 7, p.errors  # the program's handler ran, not the engine's
    assert b"after SIGTERM\n" in p.reports, p.reports  # its own handler stays, the engine's left
    assert p.after == p.before


def test_a_stop_restores_the_terminal_and_a_continue_prepares_it_and_repaints(program):
    p = program("plain")
    during = p.termios()
    assert during[3] & termios.ICANON == 0
    shown = list(p.screen.display)
    assert all(shown[row].startswith(f"prepared {row}") for row in range(ROWS - 1)), shown
    assert p.frame() == b"", "a frame without a change writes nothing"

    os.kill(p.child.pid, signal.SIGTSTP)
    _, status = os.waitpid(p.child.pid, os.WUNTRACED)
    assert os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal.SIGTSTP, status
    written = p.drain()
    assert p.termios() == p.before, "stopped with the settings it found"
    assert MOUSE_OFF in written, written
    assert below_the_frames(p.screen), (p.screen.cursor.y, p.screen.cursor.x, written)

    os.kill(p.child.pid, signal.SIGCONT)
    written = p.read_until(written=MOUSE_ON)
    assert p.termios() == during, "continued with the frames' settings"
    assert MOUSE_OFF not in written, written

    fresh = pyte.Screen(COLS, ROWS)
    pyte.ByteStream(fresh).feed(p.frame())
    assert fresh.display[:ROWS - 1] == shown[:ROWS - 1], "the frame alone draws every row"
    assert p.frame() == b"", "only the frame after the continue repaints"

    written, status = p.finish(signal.SIGTERM)
    assert status == -signal.SIGTERM, p.errors
    assert p.after == p.before


def test_under_job_control_a_continue_in_the_background_leaves_the_terminal_to_the_shell(
        program):
    p = program("plain", shell=True)
    during = p.termios()
    assert during[3] & termios.ICANON == 0
    assert p.job("stop") == f"stopped {signal.SIGTSTP:d}"
    written = p.drain()
    assert p.termios() == p.before, "stopped with the settings it found"
    assert MOUSE_OFF in written, written
    assert below_the_frames(p.screen)

    assert p.job("bg") == "bg"
    written = p.frame()
    assert p.termios() == p.before, "the shell's settings stay"
    assert written == b"", "a job in the background writes nothing"

    assert p.job("fg") == "fg"
    p.read_until(written=MOUSE_ON)
    assert p.termios() == during, "in the foreground again with the frames' settings"
    shown = list(p.screen.display)
    fresh = pyte.Screen(COLS, ROWS)
    pyte.ByteStream(fresh).feed(p.frame())
    assert fresh.display[:ROWS - 1] == shown[:ROWS - 1], "the frame alone draws every row"

    assert p.job("term") == f"ended {-signal.SIGTERM:d}"
    assert p.termios() == p.before
    assert MOUSE_OFF in p.drain()
    assert below_the_frames(p.screen)


def draws_every_row(written, word):
    """Whether `written` alone, on an empty screen, draws every row the frames draw."""
    fresh = pyte.Screen(COLS, ROWS)
    pyte.ByteStream(fresh).feed(written)
    return all(fresh.display[row].startswith(f"{word} {row}") for row in range(ROWS - 1))


# With TOSTOP a write from the background would stop the job: no byte is even tried.
@pytest.mark.parametrize("tostop", [False, True], ids=["writes-allowed", "tostop"])
def test_frames_in_the_background_write_nothing_and_the_first_in_front_repaints(
        program, tostop):
    p = program("plain", shell=True, tostop=tostop)
    during = p.termios()
    assert p.job("stop") == f"stopped {signal.SIGTSTP:d}"
    p.drain()
    assert p.job("bg") == "bg"
    assert p.frame() == b"", "the continue's repaint waits for the foreground"
    assert p.frame(b"c") == b"", "a change drawn in the background is not written"
    assert p.frame(b"c") == b""
    assert "T" not in p.state(), "the job runs on in the background"
    assert p.termios() == p.before, "the shell's settings stay"

    assert p.job("fg") == "fg"
    p.read_until(written=MOUSE_ON)
    assert p.termios() == during
    written = p.frame()
    assert draws_every_row(written, "changed2"), written
    assert p.frame() == b"", "only the first frame in front repaints"
    assert p.job("term") == f"ended {-signal.SIGTERM:d}"
    assert p.termios() == p.before


# A shell's fg of a job that runs in the background sends no continue: coming to the front
# prepares the terminal all the same (keys arrive one by one, mouse tracking is on again),
# and the next frame repaints.
def test_the_front_again_without_a_continue_prepares_the_terminal_and_repaints(program):
    p = program("plain", shell=True)
    during = p.termios()
    assert p.job("stop") == f"stopped {signal.SIGTSTP:d}"
    p.drain()
    assert p.job("bg") == "bg"
    assert p.frame() == b""
    assert p.termios() == p.before, "the shell's settings stay"

    assert p.job("front") == "front"
    p.read_until(written=MOUSE_ON)
    assert p.termios() == during, "in front again with the frames' settings"
    assert draws_every_row(p.frame(), "prepared")
    assert p.frame() == b"", "only the first frame in front repaints"
    os.write(p.master, b"k")
    assert p.key() == ord("k"), "a key arrives without Return"
    assert "T" not in p.state()
    assert p.job("term") == f"ended {-signal.SIGTERM:d}"
    assert p.termios() == p.before


# The reader leaves the terminal unread out of front: a line typed while the job is stopped
# and then runs in the background is the shell's, the job is never stopped for reading, and
# every later continue in the background leaves it running.
def test_what_is_typed_while_the_job_is_in_the_background_is_left_to_the_shell(program):
    p = program("plain", shell=True)
    during = p.termios()
    assert p.job("stop") == f"stopped {signal.SIGTSTP:d}"
    os.write(p.master, b"ls\r")
    p.read_until(written=b"ls\r\n")  # the shell's settings echo it
    assert p.job("bg") == "bg"
    assert p.frame() == b"", "the job runs on in the background"
    assert p.job("take") == "took ls", "the shell reads what was typed for it"
    assert p.termios() == p.before, "the shell's settings stay"

    assert p.job("fg") == "fg"
    p.read_until(written=MOUSE_ON)
    assert p.termios() == during
    assert draws_every_row(p.frame(), "prepared")
    for _ in range(2):
        assert p.job("stop") == f"stopped {signal.SIGTSTP:d}"
        p.drain()
        assert p.job("bg") == "bg"
        assert p.frame() == b"", "a later continue in the background runs on"
        assert "T" not in p.state()
    assert p.job("front") == "front"
    p.read_until(written=MOUSE_ON)
    os.write(p.master, b"q")
    assert p.key() == ord("q"), "the reader reads in front again"
    assert p.job("term") == f"ended {-signal.SIGTERM:d}"
    assert p.termios() == p.before


# A stop and a continue back to back, at spacings that sweep the stop handler's restore: the
# continue is the last signal, so each time the program runs on with the terminal prepared,
# and its next frame repaints.
def test_stops_and_continues_back_to_back_end_in_the_state_of_the_last_signal(program):
    p = program("plain", shell=True)
    during = p.termios()
    for spacing in [0, 0, 0] + list(range(0, 400, 2)):
        assert p.job(f"pair {spacing}") == "pair"
        written = p.frame()  # runs only once the program runs
        assert "T" not in p.state(), (spacing, p.state())
        assert p.termios() == during, f"the terminal is prepared again (spacing {spacing})"
        assert draws_every_row(written, "prepared"), (spacing, written)
    assert p.frame() == b""
    assert p.job("term") == f"ended {-signal.SIGTERM:d}"
    assert p.termios() == p.before


# A continue, a stop and a continue back to back, in a program whose own threads take signals
# too: the threads run the handlers in any order (a continue's may end before the stop's
# begins). Once every thread has run again after a burst (no handler begun before is still
# running), the program runs with the terminal prepared. The bursts end at the first one
# that leaves it otherwise.
def test_continue_stop_continue_bursts_leave_the_program_running(program):
    p = program("threads", shell=True)
    during = p.termios()
    for burst in range(BURSTS):
        assert p.job("burst") == "burst"
        p.frame(b"s")
        assert "T" not in p.state(), (burst, p.state())
        assert p.termios() == during, f"the terminal is prepared again (burst {burst})"
    assert p.job("term") == f"ended {-signal.SIGTERM:d}"
    assert p.termios() == p.before


# `python app.py &`: started in the background, the program runs its frames, shuts down and
# ends, and the terminal never stops it for setting its modes; it writes nothing and the
# shell's settings stay.
def test_a_job_started_in_the_background_runs_its_frames_and_ends(program):
    p = program("run", shell=True, background=True)
    p.read_until(report=b"ran\n")
    assert p.job("reap") == "ended 0"
    assert p.termios() == p.before, "the shell's settings stay"
    assert p.drain() == b"", "a job in the background writes nothing"


# Started in the background, the input thread stopped and started and the probe run again by
# the setters change none of the terminal's modes; the front gives the program its modes
# (keys one by one, mouse tracking), the next frame repaints, and shutdown in front puts
# the shell's settings back.
def test_a_job_started_in_the_background_gets_its_modes_in_front(program):
    p = program("plain", shell=True, background=True)
    assert p.termios() == p.before
    assert p.frame(b"l") == b"", "the calls write nothing out of front"
    assert p.frame() == b""
    assert "T" not in p.state(), "the job runs on in the background"
    assert p.termios() == p.before, "the shell's settings stay"

    assert p.job("front") == "front"
    p.read_until(written=MOUSE_ON)
    assert p.termios()[3] & (termios.ICANON | termios.ECHO) == 0, "in front with its modes"
    assert draws_every_row(p.frame(), "prepared")
    os.write(p.master, b"k")
    assert p.key() == ord("k"), "a key arrives without Return"
    os.write(p.go_w, b"e")
    p.read_until(report=b"shut\n")
    assert p.job("reap") == "ended 0"
    assert p.termios() == p.before
