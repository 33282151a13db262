"""NativeBuffer: construction, properties, renders and their flat text, the fills through
the native table and a Python subclass's overrides, fast_fill_symbols and pickling."""

import copy
import pickle
import re

import pytest


@pytest.fixture
def nb(m):
    return m.NativeBuffer


def test_construction_and_properties(m, nb):
    b = nb(w=4, h=2)
    assert (b.width, b.height, b.full_redraw) == (4, 2, 1)
    assert type(b).__name__ == "NativeBuffer" and nb.__module__ == "dulm.core._dulm_cy"
    for args in [(4,), (4, 2, 1)]:
        with pytest.raises(TypeError):
            nb(*args)
    with pytest.raises(TypeError):
        nb(4, x=2)
    with pytest.raises(OverflowError):
        nb(2**31, 1)
    for w, h in [(3, -1), (-1, 3), (-2, -3), (2**31 - 1, 2**31 - 1)]:
        with pytest.raises(MemoryError):
            nb(w, h)
    with pytest.raises(AttributeError):
        b.width = 3
    b.full_redraw = 7
    with pytest.raises(TypeError):
        b.full_redraw = "1"
    with pytest.raises(OverflowError):
        b.full_redraw = 2**31
    assert b.full_redraw == 7
    with pytest.raises(NotImplementedError, match="__del__"):
        del b.full_redraw


def test_render_clears_full_redraw_and_gives_the_flat_text(nb, capfd):
    b = nb(2, 1)
    assert b.render_to_bytes() == b"  \x1b[0m"
    assert b.full_redraw == 0
    b.full_redraw = 1
    assert b.render() is None and b.full_redraw == 0
    empty = nb(0, 5)
    empty.render()
    assert empty.full_redraw == 1  # ignored by the renderer
    assert empty.render_to_bytes() == b"\x1b[0m"
    with pytest.raises(TypeError):
        b.render(1)
    with pytest.raises(TypeError):
        b.render_to_bytes(x=1)
    assert nb.render_to_bytes.__doc__ == "Render and return ANSI escape bytes."
    capfd.readouterr()


def test_worked_values_of_the_generator(m, nb, capfd):
    b = nb(1, 1)
    b.fill_random(1)
    assert b.render_to_bytes() == b"\x1b[38;2;126;129;107m\x1b[48;2;75;251;226m7\x1b[0m"
    assert m.fast_fill_symbols(5, 1, 1) == b"7ZKCq"
    assert m.fast_fill_symbols(0, 5, 1) == b"" and m.fast_fill_symbols(-2, 3, 1) == b""
    symbols = m.fast_fill_symbols(40, 25, 9)
    assert len(symbols) == 1000 and all(32 <= c <= 126 for c in symbols)
    c = nb(3, 1)
    c.fill_content_update(0)
    assert c.render_to_bytes().startswith(b"\x1b[38;2;255;255;255m\x1b[48;2;4;101;170m}")
    capfd.readouterr()


def flat(b):
    return b.render_to_bytes()


def test_composed_fills_equal_their_parts(nb, capfd):
    def made(*steps):
        b = nb(12, 6)
        for name, *args in steps:
            getattr(b, name)(*args)
        return flat(b)

    assert made(("fill_transition", 3)) == made(("fill_gradient", 3))
    assert made(("fill_transition", 4)) == made(("fill_random", 4))
    assert made(("fill_dash_nav", 2, 5, 10)) == made(("fill_random", 10), ("fill_dashboard", 2, 10))
    assert made(("fill_dash_nav", 2, 5, 11)) == made(("fill_dashboard", 2, 11))
    assert made(("fill_dash_nav", 2, -1, 11)) == made(("fill_random", 11), ("fill_dashboard", 2, 11))
    assert made(("fill_noop",)) == made()
    capfd.readouterr()


def test_division_errors(nb):
    b = nb(5, 4)
    cases = [
        (lambda: b.fill_layout_grid(0, 1, 0), ZeroDivisionError),
        (lambda: b.fill_layout_grid(1, 0, 0), ZeroDivisionError),
        (lambda: b.fill_table(0, 0), ZeroDivisionError),
        (lambda: b.fill_dashboard(0, 0), ZeroDivisionError),
        (lambda: b.fill_dash_nav(1, 0, 0), ZeroDivisionError),
        (lambda: nb(0, 3).fill_input_cell(1), ZeroDivisionError),
        (lambda: nb(3, 0).fill_input_cell(1), ZeroDivisionError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
    with pytest.raises(ZeroDivisionError, match="integer division or modulo by zero"):
        b.fill_table(0, 1)
    with pytest.raises(OverflowError):
        b.fill_random(2**31)


def glyphs(b):
    """The flat text's glyphs: one per cell, without the colour sequences."""
    out = b.render_to_bytes()
    assert out.endswith(b"\x1b[0m")
    return re.sub(rb"\x1b\[[0-9;]*m", b"", out).decode()


def test_every_fill_on_tiny_buffers(nb, capfd):
    """Every fill on empty, one-cell and one-line buffers, with extreme frame numbers, keeps
    the size and leaves exactly one printable glyph in each cell."""
    for w, h in [(0, 0), (1, 1), (1, 6), (6, 1), (4, 0), (0, 4)]:
        b = nb(w, h)
        for f in (0, 1, -1, 2**31 - 1, -2**31):
            fills = [(b.fill_random, f), (b.fill_gradient, f), (b.fill_content_update, f),
                     (b.fill_tree, 3, f), (b.fill_layout_grid, 2, 3, f), (b.fill_scroll, f),
                     (b.fill_virtual_list, f, 20), (b.fill_table, 3, f), (b.fill_dirty_rows, 4, f),
                     (b.fill_dashboard, 2, f), (b.fill_fps_region, f, 5), (b.fill_transition, f),
                     (b.fill_dash_nav, 2, 3, f)]
            if w and h:
                fills.append((b.fill_input_cell, f))
            for fill, *args in fills:
                assert fill(*args) is None
                assert (b.width, b.height) == (w, h)
                text = glyphs(b)
                assert len(text) == w * h and text.isprintable(), (fill.__name__, args, text)
    capfd.readouterr()


def test_subclass_overrides_are_called_through_the_table(nb, capfd):
    seen = []

    class Sub(nb):
        def fill_random(self, seed):
            seen.append(seed)

        def fill_dashboard(self, services, frame):
            raise RuntimeError("dashboard")

    s = Sub(4, 3)
    s.fill_transition(2)
    assert seen == [2] and type(seen[0]) is int
    before = flat(s)
    nb.fill_random(s, 2)  # the native body
    assert flat(s) != before and seen == [2]
    with pytest.raises(RuntimeError, match="dashboard"):
        s.fill_dash_nav(1, 1, 4)
    assert seen == [2, 4]

    class Failing(nb):
        def fill_random(self, seed):
            raise KeyError(seed)

    f = Failing(3, 3)
    before = flat(f)
    with pytest.raises(KeyError):
        f.fill_dash_nav(1, 2, 4)
    assert flat(f) == before  # stopped before the dashboard
    capfd.readouterr()


def test_pickling_is_refused(nb):
    b = nb(1, 1)
    for attempt in (lambda: pickle.dumps(b), lambda: copy.copy(b), b.__reduce__):
        with pytest.raises(TypeError, match="non-trivial constructor"):
            attempt()
    with pytest.raises(TypeError, match="non-trivial constructor"):
        b.__setstate__(None)
    with pytest.raises(TypeError):
        b.__setstate__()
