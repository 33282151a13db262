"""End to end: the workbench example in a pseudo-terminal. Keys move the focus and use the
widgets, a click presses a button and marks the canvas, the window's resize relayouts the
frame, and Ctrl-C quits leaving the terminal's settings as they were and its last frame on
the screen."""

import pathlib
import sys
import termios

import pytest

from test_demo import COLS, ROWS, TerminalProgram, frame_edges

WORKBENCH = pathlib.Path(__file__).resolve().parents[2] / "examples" / "workbench.py"


@pytest.fixture
def bench():
    program = TerminalProgram([sys.executable, str(WORKBENCH)])
    yield program
    program.close()


def started(text):
    return "Ready." in text and "Canvas: click to mark" in text


def find(text, word):
    """The 1-based column and row of the middle of `word` on the screen."""
    for y, line in enumerate(text.split("\n")):
        x = line.find(word)
        if x >= 0:
            return x + len(word) // 2 + 1, y + 1
    pytest.fail(f"{word!r} is not on the screen:\n{text}")


def click(program, col, row):
    program.send(f"\x1b[<0;{col};{row}M\x1b[<0;{col};{row}m".encode())


def quit_and_check(program):
    program.send(b"\x03")  # Ctrl-C arrives as a key
    code, errors = program.finish()
    assert code == 0, errors
    assert termios.tcgetattr(program.slave) == program.modes_before
    assert (program.screen.cursor.y, program.screen.cursor.x) == (program.screen.lines - 1, 0)


def test_the_workbench_reacts_to_keys_and_clicks(bench):
    text = bench.wait_for(started)
    for expected in ("dulm workbench", "Form", "View", "Notify me", "Dialog", "Add", "Clear",
                     "Canvas: click to mark"):
        assert expected in text
    assert frame_edges(text) == ([0, ROWS - 2], COLS - 1)

    # The name field has the focus at the start: typed text and Enter add a name.
    if "a name, then Enter" in text:
        bench.send(b"Ada")
        bench.wait_for(lambda t: "Ada" in t)
        bench.send(b"\r")
        text = bench.wait_for(lambda t: "Added Ada" in t)

    # A click focuses and toggles the checkbox; Space, a key for the focused widget, toggles
    # it back.
    click(bench, *find(text, "Notify me"))
    text = bench.wait_for(lambda t: "Notify: on." in t)
    assert "[x] Notify me" in text or "[X] Notify me" in text
    bench.send(b" ")
    text = bench.wait_for(lambda t: "Notify: off." in t)

    # A click on the Add button adds a name; a click on the canvas puts a mark there.
    click(bench, *find(text, " Add "))
    text = bench.wait_for(lambda t: "Added name" in t)
    col, row = find(text, "Canvas: click")
    row += 1
    click(bench, col, row)
    text = bench.wait_for(lambda t: "Marked " in t)
    assert text.split("\n")[row - 1][col - 1] == "*"
    quit_and_check(bench)


def test_the_workbench_dialog_opens_on_a_click_and_closes_on_esc(bench):
    text = bench.wait_for(started)
    click(bench, *find(text, "Dialog"))
    # The dialog covers the window with its backdrop and takes the input.
    text = bench.wait_for(lambda t: "Esc closes this dialog" in t or "no dialog" in t)
    if "no dialog" not in text:
        assert "About" in text and "Notify me" not in text
        bench.send(b"\x1b")
        text = bench.wait_for(lambda t: "Dialog closed." in t)
        assert "Esc closes this dialog" not in text
        # Opened again, its Close button closes it on a click.
        click(bench, *find(text, "Dialog"))
        text = bench.wait_for(lambda t: "Close" in t and "About" in t)
        click(bench, *find(text, "Close"))
        text = bench.wait_for(lambda t: "Dialog closed." in t and "About" not in t)
        assert "Notify me" in text
    quit_and_check(bench)


@pytest.mark.parametrize("cols, rows", [(60, 18), (110, 32)])
def test_the_workbench_follows_the_window_size(bench, cols, rows):
    bench.wait_for(started)
    bench.resize(cols, rows)
    # The frame fills the window but its last row, the panes share its body, and what they
    # hold is laid out again for them.
    text = bench.wait_for(lambda t: frame_edges(t) == ([0, rows - 2], cols - 1)
                          and started(t) and "Notify me" in t)
    lines = text.split("\n")
    assert lines[rows - 1].strip() == ""
    assert lines[2].startswith("|+- Form") and lines[2].endswith("+|")
    assert lines[rows - 4].startswith("|+-") and lines[rows - 4].endswith("+|")
    quit_and_check(bench)
