"""The README's first-program guide: its Python snippets, run in their order as one program in a
pseudo-terminal, do what the text around them says."""

import pathlib
import re
import sys
import termios

from test_demo import TerminalProgram

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def python_snippets():
    return re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.S | re.M)


def test_the_readme_has_snippets_and_each_is_valid_python():
    snippets = python_snippets()
    assert len(snippets) >= 5
    for number, code in enumerate(snippets, 1):
        compile(code, f"README snippet {number}", "exec")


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
