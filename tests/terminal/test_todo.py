"""End to end: the to-do example in a pseudo-terminal at 40 x 12, 80 x 24 and 120 x 40. Tasks
are added by Enter and by the Add button, marked done by Enter and by clicks on the list,
removed by Delete after the dialog's answer, and all done ones by the "Remove done" link; the
count, the progress bar and the status line follow; Ctrl-C quits leaving the terminal as it
was."""

import pathlib
import sys
import termios

import pytest

from test_demo import TerminalProgram, click, find

TODO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "todo.py"
SIZES = [(40, 12), (80, 24), (120, 40)]
DELETE = b"\x1b[3~"


@pytest.fixture(params=SIZES, ids=lambda size: "%dx%d" % size)
def todo(request):
    cols, rows = request.param
    program = TerminalProgram([sys.executable, str(TODO)], cols=cols, rows=rows)
    program.wait_for(lambda t: "Nothing to do yet." in t and "Tasks" in t)
    yield program
    program.close()


def add_by_enter(program, task):
    program.send(task.encode() + b"\r")
    return program.wait_for(lambda t: f"Added {task}." in t)


def focus_the_field(program):
    """A click on the field focuses it; a typed letter that shows proves it, before any
    further key goes in (keys and clicks wait in separate queues)."""
    click(program, *find(program.text(), "a task"))
    program.send(b"x")
    program.wait_for(lambda t: "|x " in t)
    program.send(b"\x7f")
    program.wait_for(lambda t: "a task, then Enter" in t)


def quit_and_check(program):
    program.send(b"\x03")
    code, errors = program.finish()
    assert code == 0, errors
    assert termios.tcgetattr(program.slave) == program.modes_before


def test_the_layout_fits_the_window(todo):
    lines = todo.text().split("\n")
    cols, rows = todo.screen.columns, todo.screen.lines
    # Header, rule, field and button, the list taking the rest, options, status, and the
    # last row left free.
    assert lines[0].startswith(" To do") and lines[0].rstrip().endswith("Remove done [0 left]")
    assert lines[1].strip() == "-" * (cols - 2)
    assert lines[3].startswith(" |a task, then Enter") and lines[3].rstrip().endswith("| Add |")
    assert lines[5].startswith(" +- Tasks ")
    assert lines[rows - 4].startswith(" +---") and lines[rows - 4].rstrip().endswith("+")
    assert "[x] Ask first" in lines[rows - 3] and lines[rows - 3].rstrip().endswith("0%")
    assert "[IDLE] Nothing to do yet." in lines[rows - 2]
    assert lines[rows - 1].strip() == ""
    quit_and_check(todo)


def test_tasks_are_added_marked_and_counted(todo):
    add_by_enter(todo, "milk")
    text = add_by_enter(todo, "eggs")  # the field takes the next task at once
    assert "> [ ] eggs" in text and "[ ] milk" in text and "[2 left]" in text
    todo.send(b"bread")
    todo.wait_for(lambda t: "bread" in t)
    click(todo, *find(todo.text(), " Add "))
    text = todo.wait_for(lambda t: "Added bread." in t and "[3 left]" in t)
    assert "a task, then Enter" in text  # the field is empty again
    # A click on a task marks it done; the count and the progress bar follow.
    click(todo, *find(text, "[ ] eggs"))
    text = todo.wait_for(lambda t: "eggs: done." in t)
    assert "[x] eggs" in text and "[2 left]" in text and "33%" in text
    # From the field, Tab, Tab: the Add button, then the list, where Enter marks the
    # selected task, the one clicked.
    focus_the_field(todo)
    todo.send(b"\t\t\r")
    text = todo.wait_for(lambda t: "eggs: to do." in t)
    assert "> [ ] eggs" in text and "[3 left]" in text and " 0%" in text
    quit_and_check(todo)


def test_delete_asks_and_the_answer_decides(todo):
    add_by_enter(todo, "milk")
    text = add_by_enter(todo, "eggs")
    click(todo, *find(text, "[ ] eggs"))  # also marks it done
    todo.wait_for(lambda t: "eggs: done." in t)
    # Delete on the list opens the dialog; Esc keeps the task.
    todo.send(DELETE)
    text = todo.wait_for(lambda t: 'Remove "eggs"?' in t and "Yes" in t)
    assert "Tasks" not in text  # the dialog's backdrop covers the window
    todo.send(b"\x1b")
    text = todo.wait_for(lambda t: "Kept." in t and "[x] eggs" in t)
    # A click on No keeps it too; Enter, on Yes, which has the focus, removes it.
    todo.send(DELETE)
    text = todo.wait_for(lambda t: 'Remove "eggs"?' in t and "No" in t)
    click(todo, *find(text, " No "))
    todo.wait_for(lambda t: "Kept." in t and "[x] eggs" in t)
    todo.send(DELETE)
    todo.wait_for(lambda t: 'Remove "eggs"?' in t)
    todo.send(b"\r")
    text = todo.wait_for(lambda t: "Removed eggs." in t)
    assert "eggs" not in text.replace("Removed eggs.", "") and "[ ] milk" in text
    quit_and_check(todo)


def test_remove_done_and_the_checkbox(todo):
    text = add_by_enter(todo, "a1")
    click(todo, *find(text, "[ ] a1"))
    todo.wait_for(lambda t: "a1: done." in t)
    focus_the_field(todo)
    add_by_enter(todo, "b2")
    text = add_by_enter(todo, "c3")
    click(todo, *find(text, "[ ] c3"))
    text = todo.wait_for(lambda t: "c3: done." in t and "[1 left]" in t)
    # Unchecked, the link removes every task done without asking.
    click(todo, *find(text, "Ask first"))
    text = todo.wait_for(lambda t: "Removes without asking." in t and "[ ] Ask first" in t)
    click(todo, *find(text, "Remove done"))
    text = todo.wait_for(lambda t: "Removed a1, c3." in t)
    assert "[ ] b2" in text and "a1" not in text.replace("Removed a1, c3.", "")
    assert "[1 left]" in text
    quit_and_check(todo)
