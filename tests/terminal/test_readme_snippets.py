"""The README's programs: the guide's Python snippets (plain ```python blocks), and each named
program (```python NAME blocks, e.g. the first complete program and the patterns), run in
their order as one program in a pseudo-terminal, do what the text around them says."""

import pathlib
import re
import sys
import termios

from test_demo import TerminalProgram

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def python_snippets(name=""):
    """The code of the blocks of one program: the guide's, or those marked with its name."""
    fence = "```python" + (" " + name if name else "")
    return re.findall("^" + re.escape(fence) + r"\n(.*?)^```$", README.read_text(), re.S | re.M)


def test_the_readme_has_snippets_and_each_is_valid_python():
    snippets = python_snippets()
    assert len(snippets) >= 5
    for name, least in (("hello", 1), ("monitor", 5)):
        assert len(python_snippets(name)) >= least, name
    for number, code in enumerate(snippets, 1):
        compile(code, f"README snippet {number}", "exec")
    for name in ("hello", "monitor"):
        compile("\n".join(python_snippets(name)), f"README program {name}", "exec")


def run_program(tmp_path, name):
    program_file = tmp_path / f"{name}.py"
    program_file.write_text("\n".join(python_snippets(name)))
    return TerminalProgram([sys.executable, str(program_file)])


def quits_with_the_terminal_restored(program):
    status, errors = program.finish()
    assert status == 0, errors
    assert termios.tcgetattr(program.slave) == program.modes_before
    assert not program.screen.cursor.hidden


def test_the_first_complete_program_shows_its_text_until_q_and_restores_the_terminal(tmp_path):
    program = run_program(tmp_path, "hello")
    try:
        program.wait_for(lambda t: "Hello. Press q to quit." in t)
        program.send(b"x")                    # any other key is not a quit key
        program.pump(0.3)
        assert program.child.poll() is None
        program.send(b"q")
        quits_with_the_terminal_restored(program)
        lines = program.text().split("\n")
        assert lines[0].startswith("Hello. Press q to quit.")
    finally:
        program.close()


def status_tick(text):
    found = re.search(r"refreshed at tick (\d+)", text)
    return int(found[1]) if found else None


def test_the_monitor_refreshes_its_table_hides_the_cursor_and_asks_before_quitting(tmp_path):
    program = run_program(tmp_path, "monitor")
    try:
        lines = program.wait_for(lambda t: status_tick(t) is not None).split("\n")
        first = status_tick(program.text())
        assert lines[0].split() == ["queue", "jobs", "done"]
        assert [line.split()[0] for line in lines[1:4]] == ["mail", "print", "backup"]
        assert "[OK]" in lines[-2] and lines[-1].strip() == ""   # above the free last row
        # The table and the status line follow the ticks.
        text = program.wait_for(lambda t: (status_tick(t) or first) != first)
        tick = status_tick(text)
        assert text.split("\n")[1].split()[1:] == [str(tick % 17), str(tick)]
        assert program.screen.cursor.hidden
        # q opens the dialog; Esc closes it and the monitor goes on.
        program.send(b"q")
        program.wait_for(lambda t: " Quit? " in t and "Yes, quit" in t)
        program.send(b"\x1b")
        program.wait_for(lambda t: "Yes, quit" not in t)
        assert program.child.poll() is None
        # q again, then Enter presses the dialog's button, and the monitor quits.
        program.send(b"q")
        program.wait_for(lambda t: "Yes, quit" in t)
        program.send(b"\r")
        quits_with_the_terminal_restored(program)
    finally:
        program.close()


def test_the_readme_snippets_run_as_one_program_and_leave_the_terminal_restored(tmp_path):
    program_file = tmp_path / "first_program.py"
    program_file.write_text("\n".join(python_snippets()) + "\nprint(\"SNIPPETS DONE\", end=\"\", flush=True)\n")
    program = TerminalProgram([sys.executable, str(program_file)])
    try:
        # The program stays on the screen until a key is pressed.
        program.wait_for(lambda t: "OK" in t and "Hello from dulm" in t)
        program.pump(0.3)
        assert program.child.poll() is None
        program.send(b"q")
        status, errors = program.finish()
        assert status == 0, errors
        text = program.text()
        assert "SNIPPETS DONE" in text
        # The last frame stays on the screen: the box with its title, the recorded text and
        # the button; the program's own output begins on the row the frames leave free.
        for expected in (" first ", "Recorded, next frame", "OK"):
            assert expected in text
        lines = text.split("\n")
        # The geometry the guide gives for an 80 x 24 window.
        assert lines[0].startswith("+") and " first " in lines[0]
        assert lines[11].startswith("+") and lines[11].rstrip().endswith("+")
        assert lines[3].index("Recorded, next frame") == 20
        assert lines[-1].startswith("SNIPPETS DONE")
        assert termios.tcgetattr(program.slave) == program.modes_before
    finally:
        program.close()
