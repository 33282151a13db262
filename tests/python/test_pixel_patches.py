"""The pixel-buffer protocol, 20-byte patch records and native buffer handles."""

import ctypes
import random
import struct

import pytest


class Colour:
    def __init__(self, r=0, g=0, b=0):
        self.r, self.g, self.b = r, g, b


class Pixel:
    def __init__(self, sym=" ", fg=None, bg=None, custom_fg=False, custom_bg=False, **more):
        self.sym, self.fg, self.bg = sym, fg, bg
        self.custom_fg, self.custom_bg = custom_fg, custom_bg
        self.__dict__.update(more)


class Buffer:
    def __init__(self, width, height, pixels=None, **more):
        self.width, self.height = width, height
        self.pixels = pixels if pixels is not None else [Pixel() for _ in range(width * height)]
        self.__dict__.update(more)


def patch(index, sym, fg=(0, 0, 0), bg=(0, 0, 0), flags=0):
    return struct.pack("<I7sx3B3BBx", index, sym, *fg, *bg, flags)


class Cell(ctypes.Structure):
    _fields_ = [("sym", ctypes.c_void_p), ("sym_len", ctypes.c_int32), ("width", ctypes.c_uint8),
                ("flags", ctypes.c_uint8), ("fg", ctypes.c_uint8 * 3), ("bg", ctypes.c_uint8 * 3),
                ("custom_bg", ctypes.c_uint8), ("custom_fg", ctypes.c_uint8),
                ("style", ctypes.c_uint8 * 4), ("q", ctypes.c_uint8 * 6),
                ("q_cached", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 7)]


class Final(ctypes.Structure):
    _fields_ = [("cells", ctypes.POINTER(Cell)), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("full_redraw", ctypes.c_int32)]


def cells_of(handle):
    fb = Final.from_address(handle)
    return [fb.cells[i] for i in range(fb.width * fb.height)]


def text(cell):
    return ctypes.string_at(cell.sym, cell.sym_len) if cell.sym else b""


@pytest.fixture
def quiet(capfd):
    yield
    capfd.readouterr()


@pytest.fixture
def handles(m):
    made = []

    def create(buf):
        h = m.py_dulm_create_native_buffer(buf)
        made.append(h)
        return h

    yield create
    for h in made:
        m.py_dulm_free_native_buffer(h)


def test_pixel_attributes_become_cells(m, handles, quiet):
    px = [
        Pixel(None), Pixel("é", fg=Colour(1, 2, 3), custom_fg=True), Pixel(b"abcdefghi"),
        Pixel(bytearray(b"x")), Pixel(b""), Pixel("A\x1b[2J"), Pixel(b"\xcc\x81"),
        Pixel("q", fg=Colour(r=9), bg=None, q_cached=5),
    ]
    del px[0].fg
    h = handles(Buffer("8", 1, px))
    cells = cells_of(h)
    assert [text(c) for c in cells] == [b"None", "é".encode(), b"abcdefg", b"x", b" ", b"A", b"",
                                        b"q"]
    assert list(cells[1].fg) == [1, 2, 3] and cells[1].custom_fg == 1 and cells[1].custom_bg == 0
    assert list(cells[7].fg) == [9, 0, 0]
    assert all(c.q_cached == 0 for c in cells)


def test_pixel_errors_propagate(m):
    cases = [
        (Buffer(1, 1, [Pixel(fg=Colour(256))]), OverflowError, "unsigned char"),
        (Buffer(1, 1, [Pixel(bg=Colour(b=-1))]), OverflowError, "unsigned char"),
        (Buffer(1, 1, [Pixel(q_cached=300)]), OverflowError, "unsigned char"),
        (Buffer(2, 1, [Pixel()]), IndexError, ""),
        (Buffer(-1, 2, []), MemoryError, ""),
        (Buffer(2**31, 1, []), OverflowError, ""),
        (Buffer("x", 1, []), ValueError, ""),
    ]
    for buf, error, text_ in cases:
        for call in (m.py_dulm_render_streaming, m.py_dulm_create_native_buffer):
            with pytest.raises(error, match=text_ or None):
                call(buf)
    class NoHeight:
        width = 1
    with pytest.raises(AttributeError):
        m.py_dulm_render_streaming(NoHeight())
    assert m.py_dulm_create_native_buffer(Buffer(0, 5, pixels=property())) == 0


def test_commit_patches_a_copy(m, quiet):
    buf = Buffer(3, 1, [Pixel("a"), Pixel("b"), Pixel("c")])
    assert m.py_dulm_commit_patch_and_render(object(), b"") == b""
    data = patch(3, b"X") + patch(1, b"Q", (1, 2, 3), (4, 5, 6), 2) + patch(2, b"A\0\0\0\0\0\0")
    data += patch(2, b"B")
    out = m.py_dulm_commit_patch_and_render(buf, data)
    assert out == b"a\x1b[38;2;1;2;3m\x1b[48;2;4;5;6mQB\x1b[0m"
    assert [p.sym for p in buf.pixels] == ["a", "b", "c"]  # the caller's buffer is untouched
    assert m.py_dulm_commit_patch_and_render(buf, patch(0, b"\0")).startswith(b"?")
    with pytest.raises(ValueError, match="patch length must be a multiple of 20"):
        m.py_dulm_commit_patch_and_render(buf, data + b"x")
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        m.py_dulm_commit_patch_and_render(buf, None)
    with pytest.raises(TypeError, match="Argument 'data' has incorrect type"):
        m.py_dulm_commit_patch_and_render(buf, bytearray(20))


# Cells whose first byte is a control byte: ESC then "c" (a terminal reset when printed), CR,
# BS, SO, SI, DEL; a lone lead byte (the cell holds "?"). Then cells whose first byte is kept:
# the lead byte of a two-byte "é" and of a wide "表", the 0 of the empty text a lone combining
# mark gives, and "o".
RAW = [b"\x1b", b"c", b"\r", b"\x08", b"\x0e", b"\x0f", b"\x7f", b"\xc3", "é".encode(),
       "表".encode(), b"\xcc\x81", b"ok"]
CLEAN = b"?c??????" + b"\xc3\xe8\x00o\x1b[0m"


def flat_text_of_raw(m, call, handles):
    if call == "commit":
        data = b"".join(patch(i, sym) for i, sym in enumerate(RAW))
        return m.py_dulm_commit_patch_and_render(Buffer(len(RAW), 1), data)
    if call == "apply":
        h = handles(Buffer(len(RAW), 1))
        return m.py_dulm_apply_patch_and_render(h, b"".join(patch(i, s) for i, s in enumerate(RAW)))
    return getattr(m, call)(Buffer(len(RAW), 1, [Pixel(sym) for sym in RAW]))


@pytest.mark.parametrize("call", ["dulm_render_streaming", "py_dulm_render_streaming",
                                  "commit", "apply"])
def test_the_returned_text_keeps_each_first_byte_but_no_control_byte(m, handles, quiet, call):
    assert flat_text_of_raw(m, call, handles) == CLEAN


def test_a_first_byte_that_could_be_a_c1_control_is_no_text(m, handles, quiet):
    """No call makes a cell whose text starts with a byte of 0x80 to 0x9F (8-bit C1 controls,
    and after a lead byte the second byte of one), so the texts are written into the cells:
    those bytes give "?", the bytes around them stay."""
    h = handles(Buffer(6, 1))
    texts = [ctypes.create_string_buffer(t) for t in (b"\x9b", b"\x80", b"\x9f", b"\xa0",
                                                      b"\xc2", b"\xff")]
    cells = cells_of(h)
    saved = [(c.sym, c.sym_len) for c in cells]
    try:
        for cell, t in zip(cells, texts):
            cell.sym, cell.sym_len = ctypes.addressof(t), 1
        out = m.py_dulm_apply_patch_and_render(h, b"")
    finally:
        for cell, (sym, n) in zip(cells, saved):
            cell.sym, cell.sym_len = sym, n
    assert out == b"???\xa0\xc2\xff\x1b[0m"


def test_handles_are_patched_in_place_and_freed_once(m, quiet):
    buf = Buffer(2, 2, [Pixel(c) for c in "abcd"])
    h = m.py_dulm_create_native_buffer(buf)
    assert h != 0 and Final.from_address(h).full_redraw == 1
    assert m.py_dulm_apply_patch_and_render(h, b"") == b"abcd\x1b[0m"
    assert Final.from_address(h).full_redraw == 0
    out = m.py_dulm_apply_patch_and_render(h, patch(3, b"Z\x1b[31m", flags=1) + b"tail")
    assert out == b"abc\x1b[38;2;0;0;0m\x1b[48;2;0;0;0mZ\x1b[0m"
    assert text(cells_of(h)[3]) == b"Z"
    assert m.py_dulm_free_native_buffer(h) == 0
    assert m.py_dulm_free_native_buffer(h) == -1
    assert m.py_dulm_free_native_buffer(0) == -1
    wild = ctypes.addressof(ctypes.create_string_buffer(32))
    for handle in (h, 0, wild):
        with pytest.raises(ValueError, match="invalid handle"):
            m.py_dulm_apply_patch_and_render(handle, None)
    assert m.py_dulm_free_native_buffer(wild) == -1


def random_pixel(rng, syms, numbers):
    p = Pixel(rng.choice(syms + [bytes(rng.randrange(256) for _ in range(9))]))
    for attr in ("fg", "bg"):
        setattr(p, attr, Colour(*(rng.choice(numbers) for _ in range(3))))
    p.custom_bg = rng.choice(numbers)
    return p


def test_random_pixels_convert_or_raise_their_documented_errors(m, handles, quiet):
    """Random pixel objects convert, or raise the error of their one refused channel."""
    rng = random.Random(5)
    syms = [None, 0, 256, "7", 3.5, b"\x1b", "\xe9", b"", bytearray(b"\x00z")]
    numbers = [None, 0, 1, 255, "7", 3.5, b"", True]
    refused = [(256, OverflowError), (-1, OverflowError), (b"\x1b", ValueError),
               ("\xe9", ValueError), (bytearray(b"\x00z"), ValueError)]
    outcomes = {"made": 0, "refused": 0}
    for _ in range(200):
        n = rng.randint(1, 6)
        pixels = [random_pixel(rng, syms, numbers) for _ in range(n)]
        error = None
        if rng.random() < 0.5:
            value, error = rng.choice(refused)
            setattr(getattr(rng.choice(pixels), rng.choice(("fg", "bg"))), "rgb"[rng.randrange(3)],
                    value)
        if error is not None:
            with pytest.raises(error):
                handles(Buffer(n, 1, pixels))
            outcomes["refused"] += 1
            continue
        h = handles(Buffer(n, 1, pixels))
        assert h != 0 and (Final.from_address(h).width, Final.from_address(h).height) == (n, 1)
        outcomes["made"] += 1
    assert outcomes["made"] > 50 and outcomes["refused"] > 50


def test_random_patch_bytes_keep_the_size_and_leave_no_control_byte(m, handles, quiet):
    """Random patch bytes applied to a handle never change its size or leave a control byte
    after a glyph's first byte."""
    rng = random.Random(5)
    syms = [None, 3.5, "\xe9", b"", b"\x1b", bytearray(b"\x00z")]
    numbers = [0, 1, 255, 7, True]
    checked = 0
    for _ in range(200):
        w, h_ = rng.randint(1, 6), rng.randint(1, 3)
        h = handles(Buffer(w, h_, [random_pixel(rng, syms, numbers) for _ in range(w * h_)]))
        assert h != 0
        records = [bytes(rng.randrange(256) for _ in range(20)) for _ in range(rng.randint(0, 4))]
        # Some records aim inside the buffer, so that a patch lands as well as falls off.
        records = [struct.pack("<I", rng.randrange(w * h_)) + r[4:] if rng.random() < 0.7 else r
                   for r in records]
        m.py_dulm_apply_patch_and_render(h, b"".join(records))
        fb = Final.from_address(h)
        assert (fb.width, fb.height) == (w, h_)
        for c in cells_of(h):
            assert not any(b < 0x20 or b == 0x7f for b in text(c)[1:])
        checked += 1
    assert checked == 200
