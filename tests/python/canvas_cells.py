"""The 40-byte cell record as Python hands it to the canvas (sprites, inserted grids), and
the cells of a canvas's buffer after a frame."""

import ctypes

from dulm.core import _dulm_cy as m
from support import buffer_address
from widget_states import BufferHead


class Cell(ctypes.Structure):
    _fields_ = [("sym", ctypes.c_void_p), ("sym_len", ctypes.c_int32), ("width", ctypes.c_uint8),
                ("flags", ctypes.c_uint8), ("fg", ctypes.c_uint8 * 3), ("bg", ctypes.c_uint8 * 3),
                ("custom_bg", ctypes.c_uint8), ("custom_fg", ctypes.c_uint8),
                ("style", ctypes.c_uint8 * 4), ("q_fg", ctypes.c_uint8 * 3),
                ("q_bg", ctypes.c_uint8 * 3), ("q_cached", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 7)]


assert ctypes.sizeof(Cell) == 40


def block(texts, fg=(255, 255, 255), bg=(0, 0, 0)):
    """Cells whose glyph texts live in memory of their own (kept in `.keep`)."""
    cells = (Cell * len(texts))()
    cells.keep = []
    for cell, text in zip(cells, texts):
        raw = ctypes.create_string_buffer(text.encode())
        cells.keep.append(raw)
        cell.sym, cell.sym_len = ctypes.addressof(raw), len(text.encode())
        cell.width, cell.fg[:], cell.bg[:] = 1, fg, bg
        cell.custom_fg = cell.custom_bg = 1
    return cells


def create_canvas(w=1.0, h=1.0):
    uid = m.dulm_create_object(b"CanvasBuilder", b"main", w, h, 0.0, 0.0)
    assert uid > 0
    return uid, m._dulm_get_object_addr_by_uid(uid)


def cells_of(uid):
    """The buffer's cells as rows of (text, fg, bg); continuation cells are None."""
    head = BufferHead.from_address(buffer_address(b"main", uid))
    grid = (Cell * (head.width * head.height)).from_address(head.pixels)
    rows = []
    for y in range(head.height):
        row = []
        for c in grid[y * head.width:(y + 1) * head.width]:
            if c.flags & 1:
                row.append(None)
                continue
            text = ctypes.string_at(c.sym, c.sym_len).decode() if c.sym and c.sym_len > 0 else ""
            row.append((text, tuple(c.fg), tuple(c.bg)))
        rows.append(row)
    return rows


def texts(uid):
    """The buffer's rows as strings ("." for a space)."""
    return ["".join("." if c[0] == " " else c[0] for c in row if c) for row in cells_of(uid)]
