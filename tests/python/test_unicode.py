"""Unicode and colour functions: column counts and code-point classes of the text model, the
UTF-8 decoders, and colours rounded through RGB565."""

import pytest

from dulm.core import _dulm_cy as m

FAMILY = "\U0001F468\u200d\U0001F469\u200d\U0001F467"
FLAG_FR = "\U0001F1EB\U0001F1F7"

# text (str is encoded as UTF-8), columns
CELL_COUNTS = [
    (b"", 0),
    (b"ab", 2),
    ("\u8868a", 3),                       # wide CJK and a letter
    ("\uff21\uff22", 4),                  # fullwidth letters
    ("e\u0301", 1),                       # letter and combining mark: one cluster
    ("\u0301", 0),                        # a lone combining mark has no width
    ("\u8868\u0301", 2),                  # the mark joins the wide glyph
    ("\u2500\u2502", 2),                  # box drawing is narrow
    (FAMILY, 2),                          # joined emoji family: one cluster
    (FAMILY + "x", 3),
    ("\U0001F468\U0001F3FD", 2),          # skin-tone modifier joins
    (FLAG_FR, 2),                         # regional-indicator pair
    (FLAG_FR + "\U0001F1EB", 4),          # a third indicator starts a new cluster
    ("1\ufe0f\u20e3", 2),                 # keycap sequence
    ("\u2764\ufe0f", 2),                  # presentation selector
    ("\ufe0f", 1),                        # a lone selector is one column
    ("\U0001F2FF", 2),                    # narrow code point, but an emoji cluster
    ("\u200da", 2),                       # a leading joiner does not join what follows
    ("a\u200d\u0301b", 1),                # joiner, mark, letter: all one cluster
    (b"\xff", 1),                         # an invalid byte is one column
    (b"a\xffb", 3),
    (b"\xe2\x82", 2),                     # a cut sequence: two invalid bytes
    (b"\xc3", 1),
    (b"ab\x00cd", 2),                     # the engine sees the text up to its first NUL
]


@pytest.mark.parametrize("text,columns", CELL_COUNTS)
def test_text_cell_count(text, columns):
    data = text.encode() if isinstance(text, str) else text
    assert m.py_dulm_text_cell_count(data) == columns
    assert m.py_dulm_text_cell_count(text=data) == columns


def test_text_arguments_must_be_exact_bytes():
    with pytest.raises(TypeError, match="^expected bytes, NoneType found$"):
        m.py_dulm_text_cell_count(None)
    with pytest.raises(TypeError, match=r"^Argument 'text' has incorrect type "
                                         r"\(expected bytes, got str\)$"):
        m.py_dulm_text_cell_count("ab")
    for fn in (m.py_dulm_text_cell_count, m.py_dulm_utf8_len, m.py_dulm_utf8_decode):
        with pytest.raises(TypeError, match="expected bytes, got bytearray"):
            fn(bytearray(b"a"))


# cp, cell width, wide, combining, emoji, box
CODEPOINTS = [
    (0x0, 0, 0, 0, 0, 0),
    (0x41, 1, 0, 0, 0, 0),
    (0x301, 0, 0, 1, 0, 0),
    (0xFE0F, 1, 0, 0, 0, 0),   # a variation selector is not combining
    (0xFE10, 2, 1, 0, 0, 0),
    (0xFE20, 0, 1, 1, 0, 0),   # wide and zero-width at once
    (0xFF61, 1, 0, 0, 0, 0),
    (0xFFE6, 2, 1, 0, 0, 0),
    (0x2500, 1, 0, 0, 0, 1),
    (0x257F, 1, 0, 0, 0, 1),
    (0x2580, 1, 0, 0, 0, 0),
    (0x2601, 2, 1, 0, 1, 0),
    (0x1F2FF, 1, 0, 0, 1, 0),
    (0x1F300, 2, 1, 0, 1, 0),
    (0x1FB00, 1, 0, 0, 0, 0),
    (0x110000, 1, 0, 0, 0, 0),
    (0xFFFFFFFF, 1, 0, 0, 0, 0),
]


@pytest.mark.parametrize("cp,width,wide,combining,emoji,box", CODEPOINTS)
def test_codepoint_classes(cp, width, wide, combining, emoji, box):
    assert m.py_dulm_codepoint_cell_width(cp) == width
    assert m.py_dulm_codepoint_is_wide(cp) == wide
    assert m.py_dulm_codepoint_is_combining(cp) == combining
    assert m.py_dulm_codepoint_is_emoji(cp) == emoji
    assert m.py_dulm_codepoint_is_box(cp=cp) == box


@pytest.mark.parametrize("fn", [m.py_dulm_codepoint_cell_width, m.py_dulm_codepoint_is_wide,
                                m.py_dulm_codepoint_is_combining, m.py_dulm_codepoint_is_emoji,
                                m.py_dulm_codepoint_is_box])
def test_codepoint_range_errors(fn):
    with pytest.raises(OverflowError, match="^can't convert negative value to unsigned int$"):
        fn(-1)
    with pytest.raises(OverflowError):
        fn(2**32)
    with pytest.raises(TypeError, match="an integer is required"):
        fn("A")
    assert fn(65.7) == fn(65)


@pytest.mark.parametrize("data,result", [
    (b"\xc3\xa9", (2, 0xE9)),
    (b"\xc3", (0, 0)),
    (b"\xc0\x80", (2, 0)),                 # overlong forms decode as they are
    (b"", (0, 0)),
    (b"\x00A", (0, 0)),
    (b"A\xc3", (1, 0x41)),
    (b"\xf0\x9f\x98\x80", (4, 0x1F600)),
    (b"\xf0\x9f\x98", (0, 0)),             # never reads past the object
    (b"\xe2\x82\xac!", (3, 0x20AC)),
    (b"\xed\xa0\x80", (3, 0xD800)),        # surrogates are accepted
    (b"\xf7\xbf\xbf\xbf", (4, 0x1FFFFF)),  # and values above U+10FFFF
    (b"\x80", (0, 0)),
    (b"\xff", (0, 0)),
])
def test_utf8_decode(data, result):
    assert m.py_dulm_utf8_decode(data) == result


@pytest.mark.parametrize("data,length", [
    (b"", 0), (b"A", 1), (b"\xc3\xa9", 2), (b"\xe2\x82\xac", 3), (b"\xf0\x9f\x98\x80", 4),
    (b"\xe2\x82", 1), (b"\xe2\x00\x82", 1), (b"\x80", 1), (b"\xff", 1), (b"\x00A", 0),
])
def test_utf8_len(data, length):
    assert m.py_dulm_utf8_len(data) == length


@pytest.mark.parametrize("rgb,rounded", [
    ((0, 0, 0), (0, 0, 0)),
    ((255, 255, 255), (255, 255, 255)),
    ((128, 128, 128), (132, 130, 132)),
    ((100, 150, 200), (99, 150, 197)),
    ((127, 127, 127), (123, 125, 123)),
    ((1, 1, 1), (0, 0, 0)),
    ((4, 2, 4), (0, 0, 0)),
    ((8, 4, 8), (8, 4, 8)),
    ((-5, 300, 128), (0, 255, 132)),
    ((-2**31, 2**31 - 1, 3.9), (0, 255, 0)),
])
def test_rgb16(rgb, rounded):
    assert m.dulm_rgb16(*rgb) == rounded


def test_rgb16_levels_are_rounded_and_stable():
    reds = {m.dulm_rgb16(v, 0, 0)[0] for v in range(256)}
    greens = {m.dulm_rgb16(0, v, 0)[1] for v in range(256)}
    blues = {m.dulm_rgb16(0, 0, v)[2] for v in range(256)}
    assert len(reds) == len(blues) == 32 and len(greens) == 64
    assert 25 in reds and 24 not in reds      # 5-bit level 3 expands by rounding
    assert 45 in greens and 44 not in greens  # 6-bit level 11 likewise
    for v in range(256):
        once = m.dulm_rgb16(v, v, v)
        assert m.dulm_rgb16(*once) == once


def test_rgb16_argument_errors():
    with pytest.raises(OverflowError):
        m.dulm_rgb16(2**31, 0, 0)
    with pytest.raises(TypeError, match="an integer is required"):
        m.dulm_rgb16(0, "1", 0)
    with pytest.raises(TypeError, match=r"takes exactly 3 positional arguments \(2 given\)"):
        m.dulm_rgb16(0, 0)
    assert m.dulm_rgb16(b=8, g=4, r=8) == (8, 4, 8)


def test_no_docstrings():
    for name in ("dulm_rgb16", "py_dulm_utf8_len", "py_dulm_utf8_decode",
                 "py_dulm_codepoint_is_box", "py_dulm_codepoint_is_combining",
                 "py_dulm_codepoint_is_wide", "py_dulm_codepoint_is_emoji",
                 "py_dulm_codepoint_cell_width", "py_dulm_text_cell_count"):
        assert getattr(m, name).__doc__ is None
