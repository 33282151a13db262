"""The command stream's 32-bit limits: a string table that would pass 4 GiB and an id past
the 32-bit range raise OverflowError, record nothing and leave the recorder usable. The
recorder's counters are moved to the edge directly (its layout below), as filling 4 GiB
would take the machine's memory."""

import ctypes
import struct

import pytest

from dulm.core import _dulm_cy as m

H = 0x1122334455667788


class RecorderFields(ctypes.Structure):
    """The head of a recorder instance: the object header, then the native fields."""
    _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p),
                ("table", ctypes.c_void_p), ("cmd", ctypes.c_void_p),
                ("cmd_len", ctypes.c_uint64), ("cmd_cap", ctypes.c_uint64),
                ("cmd_count", ctypes.c_uint64), ("str", ctypes.c_void_p),
                ("str_len", ctypes.c_uint64), ("str_cap", ctypes.c_uint64),
                ("str_count", ctypes.c_uint64)]


def fields(rec):
    f = RecorderFields.from_address(id(rec))
    assert f.ob_type == id(type(rec)) and f.cmd_count == len(rec)  # the layout holds
    return f


@pytest.mark.parametrize("kind", [m.NativeCommandBuffer, m.Batch])
@pytest.mark.parametrize("field, edge, text", [
    ("str_len", 2**32 - 3, "string table too large for one command stream"),
    ("str_count", 2**32, "too many strings for one command stream"),
])
def test_a_stream_at_its_limit_refuses_a_new_text(kind, field, edge, text):
    rec, same = kind(), kind()  # `same` makes the calls that succeed, without the limit
    rec.text_set_text(H, "kept")
    same.text_set_text(H, "kept")
    f = fields(rec)
    real = getattr(f, field)
    setattr(f, field, edge)
    try:
        with pytest.raises(OverflowError, match=f"^{text}$"):
            rec.text_set_text(H, "new")
        assert len(rec) == 1
        rec.text_set_text(H, "kept")  # a text already in the table needs no room
        assert len(rec) == 2
    finally:
        setattr(f, field, real)
    same.text_set_text(H, "kept")
    assert rec.build() == same.build()
    rec.text_set_text(H, "new")
    same.text_set_text(H, "new")
    assert rec.build() == same.build() and len(rec) == 3
