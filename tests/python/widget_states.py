"""Views of the state records of the Text, ClickableText, Box, Badge and Tag widgets, read
through an object record's state pointer, for tests of what the widget functions store."""

import ctypes

from dulm.core import _dulm_cy as m


class Rgb(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8)]


class TextState(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("fg", Rgb), ("bg", Rgb), ("bg_set", ctypes.c_int32),
                ("bold", ctypes.c_int32), ("italic", ctypes.c_int32),
                ("underline", ctypes.c_int32), ("dim", ctypes.c_int32)]


class ClickableState(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("fg", Rgb), ("bg", Rgb), ("bg_set", ctypes.c_int32),
                ("pressed", ctypes.c_int32), ("focused", ctypes.c_int32),
                ("hovered", ctypes.c_int32), ("held", ctypes.c_int32)]


class PanelState(ctypes.Structure):  # Badge and Box
    _fields_ = [("text", ctypes.c_char_p), ("fg", Rgb), ("bg", Rgb)]


class TagState(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("left", ctypes.c_uint8), ("right", ctypes.c_uint8),
                ("fg", Rgb), ("bg", Rgb)]


class ObjectRecord(ctypes.Structure):
    _fields_ = [("uid", ctypes.c_int32), ("builder", ctypes.c_void_p), ("state", ctypes.c_void_p)]


class BufferHead(ctypes.Structure):
    _fields_ = [("object", ctypes.c_void_p), ("pixels", ctypes.c_void_p),
                ("pixels_owned", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("required_redraw", ctypes.c_int32),
                ("redraw_generation", ctypes.c_int32)]


STATES = {"Text": TextState, "ClickableText": ClickableState, "Box": PanelState,
          "Badge": PanelState, "Tag": TagState}


def state(handle, builder):
    """The live state record of the widget (a view: writes reach the engine)."""
    return STATES[builder].from_address(ObjectRecord.from_address(handle).state)


def record_fields(s, skip=()):
    """A copy of a state record's fields but those in `skip`, colours as (r, g, b)."""
    out = {}
    for name, _ in s._fields_:
        if name in skip:
            continue
        v = getattr(s, name)
        out[name] = (v.r, v.g, v.b) if isinstance(v, Rgb) else v
    return out


def fields(handle, builder):
    """A copy of the state's fields, colours as (r, g, b)."""
    return record_fields(state(handle, builder))


def create(builder, scene=b"main"):
    uid = m.dulm_create_object(builder.encode() + b"Builder", scene, 1.0, 1.0, 0.0, 0.0)
    assert uid > 0
    return m._dulm_get_object_addr_by_uid(uid)
