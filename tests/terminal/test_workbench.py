"""End to end: the workbench example in a pseudo-terminal at 40 x 12, 80 x 24 and 120 x 40.
Keys and clicks use every widget (the field, the checkbox, the choice, the buttons, the
list, the menu, the canvas and the dialog), the grid lays out its cells where its tracks say,
the window's resize relayouts everything, and Ctrl-C quits leaving the terminal's settings as
they were and its last frame on the screen."""

import pathlib
import sys
import termios

import pytest

from test_demo import TerminalProgram, click, find, frame_edges

WORKBENCH = pathlib.Path(__file__).resolve().parents[2] / "examples" / "workbench.py"
SIZES = [(40, 12), (80, 24), (120, 40)]


@pytest.fixture(params=SIZES, ids=lambda size: "%dx%d" % size)
def bench(request):
    cols, rows = request.param
    program = TerminalProgram([sys.executable, str(WORKBENCH)], cols=cols, rows=rows)
    program.wait_for(started)
    yield program
    program.close()


def started(text):
    return "Ready." in text and "Canvas" in text and "Names" in text


def wheel_up(program, col, row):
    program.send(f"\x1b[<64;{col};{row}M".encode())


def type_name(program, name):
    program.send(name.encode() + b"\r")
    return program.wait_for(lambda t: f"Added {name} " in t)


def quit_and_check(program):
    program.send(b"\x03")  # Ctrl-C arrives as a key
    code, errors = program.finish()
    assert code == 0, errors
    assert termios.tcgetattr(program.slave) == program.modes_before
    assert (program.screen.cursor.y, program.screen.cursor.x) == (program.screen.lines - 1, 0)


def grid_cells(cols, rows):
    """Where the right pane's grid puts its cells: the list's left and right column, the
    menu's left and right column, the grid's top and bottom row and the canvas's top row.
    The split pane gives the body (the frame less its border, header and status line) half
    and half around a one-cell divider; the menu's column is 9 cells wide in a pane narrower
    than 30, else 16 after a one-cell gap."""
    body_w = cols - 2
    avail = body_w - 1
    first = int(0.5 * avail + 0.5)
    left = 1 + first + 1
    width = avail - first
    menu_w, gap = (9, 0) if width < 30 else (16, 1)
    list_w = width - menu_w - gap
    top, bottom = 2, rows - 1 - 3
    return {"list": (left, left + list_w - 1), "menu": (left + list_w + gap, cols - 2),
            "top": top, "bottom": bottom, "canvas_top": top + 5}


def test_the_grid_puts_the_list_the_menu_and_the_canvas_in_their_cells(bench):
    cols, rows = bench.screen.columns, bench.screen.lines
    lines = bench.text().split("\n")
    assert frame_edges(bench.text()) == ([0, rows - 2], cols - 1)
    cells = grid_cells(cols, rows)
    (list_l, list_r), (menu_l, menu_r) = cells["list"], cells["menu"]
    top, bottom, canvas_top = cells["top"], cells["bottom"], cells["canvas_top"]
    # The list covers both rows of the first column.
    assert lines[top][list_l] == "+" and lines[top][list_r] == "+"
    assert lines[top][list_l:list_r].startswith("+- Names")
    assert lines[bottom][list_l] == "+" and lines[bottom][list_r] == "+"
    # The menu fills its fixed row of the second column, inside the pane at every size.
    assert lines[top][menu_l] == "+" and lines[top][menu_r] == "+"
    assert "Do" in lines[top][menu_l:menu_r]
    assert "> Sort" in lines[top + 2][menu_l:menu_r + 1]
    assert lines[top + 4][menu_l] == "+" and lines[top + 4][menu_r] == "+"
    assert lines[top + 4][menu_l + 1:].startswith("Up/Down")
    # The canvas takes the rest of the second column, down to the grid's last row.
    assert lines[canvas_top][menu_l:menu_r + 1].startswith(". Canvas ")
    assert lines[bottom][menu_l] == "." and lines[bottom][menu_r] == "."
    assert lines[bottom + 1].strip("| ").startswith("[IDLE] Ready.")
    quit_and_check(bench)


def test_keys_and_clicks_use_the_form_and_the_canvas(bench):
    # The name field has the focus at the start: typed text and Enter add a name, and the
    # field takes the next one at once.
    text = type_name(bench, "Ada")
    assert "Ada (red)" in text
    text = type_name(bench, "Bo")
    assert "Bo (red)" in text and "[##" in text  # the progress bar counts the names
    # A click focuses and toggles the checkbox; Space, a key for the focused widget, toggles
    # it back.
    click(bench, *find(text, "Notify me"))
    text = bench.wait_for(lambda t: "Notify: on." in t)
    assert "[x] Notify me" in text
    bench.send(b" ")
    text = bench.wait_for(lambda t: "Notify: off." in t)
    # A click on the Add button adds a name from the empty field; a click on the canvas
    # puts a mark there.
    click(bench, *find(text, "Add", below=3))
    text = bench.wait_for(lambda t: "Added name 3" in t)
    col, row = find(text, "Canvas")
    row += 1
    click(bench, col, row)
    text = bench.wait_for(lambda t: "Marked " in t)
    assert text.split("\n")[row - 1][col - 1] == "*"
    quit_and_check(bench)


def test_the_choice_takes_arrows_again_after_each_confirmation(bench):
    bench.send(b"\t\t")  # the field, the checkbox, the choice
    bench.send(b"\x1b[B\r")
    bench.wait_for(lambda t: "Colour: green." in t)
    bench.send(b"\x1b[B\r")
    text = bench.wait_for(lambda t: "Colour: blue." in t)
    assert "> blue" in text
    # A click on the field focuses it; the name comes in the chosen colour.
    click(bench, *find(text, "a name"))
    text = type_name(bench, "Cy")
    assert "Cy (blue)" in text
    quit_and_check(bench)


def test_the_dialog_opens_takes_enter_on_its_button_and_closes_on_esc(bench):
    text = bench.text()
    click(bench, *find(text, "Dialog", below=3))
    # The dialog covers the window with its backdrop and takes the input.
    text = bench.wait_for(lambda t: "Esc closes" in t and "Close" in t)
    assert "About" in text and "Notify me" not in text
    assert text.split("\n")[-1].strip() == ""  # the panel keeps off the last row
    bench.send(b"\x1b")
    text = bench.wait_for(lambda t: "Dialog closed." in t and "About" not in t)
    # The focus is back on the Dialog button, so Enter opens it again; the dialog has the
    # focus on its Close button, so Enter closes it, and so on.
    bench.send(b"\r")
    bench.wait_for(lambda t: "Esc closes" in t and "Close" in t)
    bench.send(b"\r")
    bench.wait_for(lambda t: "Dialog closed." in t)
    bench.send(b"\r")
    text = bench.wait_for(lambda t: "Esc closes" in t and "Close" in t)
    click(bench, *find(text, "Close"))
    text = bench.wait_for(lambda t: "Dialog closed." in t and "About" not in t)
    assert "Notify me" in text
    quit_and_check(bench)


def test_the_list_scrolls_by_selection_and_by_the_wheel_and_the_menu_acts(bench):
    cols, rows = bench.screen.columns, bench.screen.lines
    cells = grid_cells(cols, rows)
    shown = cells["bottom"] - cells["top"] - 1
    names = [f"n{k}" for k in range(shown + 3)]
    for name in names:
        text = type_name(bench, name)
    # The list follows its selection, the last name added.
    footer = f"{len(names) - shown + 1}-{len(names)} / {len(names)}"
    assert f"> {names[-1]} (" in text
    list_l, list_r = cells["list"]
    bottom_row = text.split("\n")[cells["bottom"]][list_l:list_r + 1]
    assert footer[:list_r - list_l - 4] in bottom_row
    # The wheel over the list scrolls it back to the top, the selection staying put.
    col, row = list_l + 3, cells["top"] + 2
    for _ in range((len(names) + 1) // 2):
        wheel_up(bench, col, row)
    text = bench.wait_for(lambda t: f"  {names[0]} (" in t)
    assert f"> {names[-1]}" not in text
    # A click picks a name; the menu's first item sorts, its second clears the list.
    click(bench, col, row)
    text = bench.wait_for(lambda t: f"Picked {names[0]} (red)." in t)
    click(bench, *find(text, "Clear", below=cells["top"]))
    text = bench.wait_for(lambda t: "Names cleared." in t)
    assert f"{names[0]} (" not in text
    assert "[----" in text  # no names: an empty progress bar
    quit_and_check(bench)


def test_the_workbench_follows_the_window_size(bench):
    for cols, rows in [(60, 18), (40, 12), (120, 40)]:
        bench.resize(cols, rows)
        # The frame fills the window but its last row, and the panes' contents are laid
        # out again for them.
        text = bench.wait_for(lambda t: frame_edges(t) == ([0, rows - 2], cols - 1)
                              and started(t) and "Notify me" in t)
        lines = text.split("\n")
        assert lines[rows - 1].strip() == ""
        cells = grid_cells(cols, rows)
        assert lines[cells["top"]][cells["menu"][0]] == "+"
        assert lines[cells["canvas_top"]][cells["menu"][0]:].startswith(". Canvas ")
    quit_and_check(bench)


def test_a_one_column_resize_keeps_the_canvas_and_its_marks():
    # The window dragged by one column and back: the right pane keeps its size, so the
    # canvas keeps its cells (or is drawn again); its picture and marks stay.
    program = TerminalProgram([sys.executable, str(WORKBENCH)], cols=80, rows=24)
    try:
        text = program.wait_for(started)
        col, row = find(text, "Canvas")
        click(program, col, row + 1)
        text = program.wait_for(lambda t: "Marked " in t and t.count("*") == 1)
        dots = text.count(".")
        assert dots > 100

        def whole(cols, marks=1, dots=dots):
            return lambda t: (frame_edges(t)[1] == cols - 1 and t.count("*") == marks
                              and t.count(".") == dots)

        for cols in (79, 80):
            program.resize(cols, 24)
            text = program.wait_for(whole(cols))
        # A second mark, after the frames of both resizes: both show on the whole canvas.
        col, row = find(text, "Canvas")
        click(program, col, row + 2)
        program.wait_for(whole(80, marks=2, dots=dots - 1))
        quit_and_check(program)
    finally:
        program.close()
