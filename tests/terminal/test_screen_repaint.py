"""What disturbs the terminal between frames never stays on the screen: an engine message,
a resize (undone or not), and glyphs whose width the terminal counts otherwise than the
engine (pyte counts by code point, as most terminals do)."""

import fcntl
import struct
import termios
import textwrap

from stepped_screen import line, run_in_steps, stepped_program

COLS, ROWS = 40, 12

# A title on the first row, a text on the last row frames draw, and a middle text.
LAYOUT = """
    for top, text in ((0, b"TITLE"), (5, b"middle"), (10, b"BOTTOM")):
        uid, handle = make(b"TextBuilder", 0, top, 40, 1)
        assert m.dulm_text_set_text(handle, text) == 0
    m.main_loop()
    step()
"""


def program(body):
    """The layout, its first frame and step, then `body`."""
    return stepped_program(LAYOUT) + textwrap.dedent(body)


def drawn_rows(copy):
    return [line(copy, y) for y in range(ROWS - 1)]


def resize(master, screen, cols, rows):
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    screen.resize(rows, cols)


def test_a_message_while_frames_run_is_repainted_over_by_the_next_frame():
    # Two messages scroll the screen (their line feeds reach the last row); the next frame
    # has nothing new to draw.
    copies, status, errors = run_in_steps(program("""
        m.dulm_init_scene(b"main")
        m.dulm_init_scene(b"main")
        m.main_loop()
        step()
        assert m.shutdown() == 0
    """), {})
    assert status == 0, errors
    assert drawn_rows(copies[0])[0] == "TITLE"
    assert drawn_rows(copies[1]) == drawn_rows(copies[0])


def test_a_resize_undone_between_two_frames_is_repainted():
    # Shrunk to 3 x 2 and grown back before the next frame, which finds the size unchanged;
    # the terminal dropped what lay outside 3 x 2.
    def shrink_and_grow(screen, master):
        resize(master, screen, 3, 2)
        resize(master, screen, COLS, ROWS)

    copies, status, errors = run_in_steps(program("""
        m.main_loop()
        step()
        assert m.shutdown() == 0
    """), {0: shrink_and_grow}, cols=COLS, rows=ROWS, controlling=True)
    assert status == 0, errors
    assert drawn_rows(copies[0])[10] == "BOTTOM"
    assert drawn_rows(copies[1]) == drawn_rows(copies[0])


def test_the_first_frame_after_a_resize_erases_the_last_row_once():
    # A terminal that keeps its lines on a resize may leave a drawn row on the new last row
    # (pyte drops rows from the top instead, so the test puts that row there itself). The
    # row the program prints on the last row later stays.
    def shrink_keeping_a_row(screen, master):
        resize(master, screen, 30, 8)
        screen.cursor_position(8, 1)
        screen.draw("middle, left over")

    def print_on_the_last_row(screen, master):
        screen.cursor_position(8, 1)
        screen.draw("the program's own")

    copies, status, errors = run_in_steps(program("""
        m.main_loop()
        step()
        m.dulm_text_set_text(handle, b"changed")
        m.main_loop()
        step()
        assert m.shutdown() == 0
    """), {0: shrink_keeping_a_row, 1: print_on_the_last_row})
    assert status == 0, errors
    assert line(copies[1], 0) == "TITLE"
    assert line(copies[1], 7) == ""
    assert line(copies[2], 7) == "the program's own"


def test_glyphs_counted_otherwise_never_shift_the_cells_after_them():
    # Two 8-column texts side by side; the left one holds glyphs whose width terminals count
    # otherwise than the engine. Changing only the right one must show what a full repaint
    # shows, and the right one starts in column 8 whatever the left holds.
    lefts = ["\u2764\u2764ab", "a\u200bbcd", "\u1100\u1161xy", "\U0001F44D\U0001F3FDab",
             "\u05d0\u05b0bc", "e\u0301fg"]
    copies, status, errors = run_in_steps(stepped_program(f"""
        right = []
        for k, text in enumerate({lefts!r}):
            uid, handle = make(b"TextBuilder", 0, k, 8, 1)
            assert m.dulm_text_set_text(handle, text.encode()) == 0
            uid, handle = make(b"TextBuilder", 8, k, 8, 1)
            assert m.dulm_text_set_text(handle, b"right") == 0
            right.append(handle)
        m.main_loop()
        step()
        for handle in right:
            assert m.dulm_text_set_text(handle, b"RIGHT") == 0
        m.main_loop()
        step()
        m.py_dulm_renderer_invalidate_all()
        m.force_scene_redraw(b"main")
        m.main_loop()
        step()
        assert m.shutdown() == 0
    """), {})
    assert status == 0, errors
    for k, left in enumerate(lefts):
        changed, repainted = copies[1][k], copies[2][k]
        assert [c.data for c in changed] == [c.data for c in repainted], left
        assert "".join(c.data for c in changed[8:13]) == "RIGHT", left
        assert "".join(c.data for c in copies[0][k][8:13]) == "right", left
