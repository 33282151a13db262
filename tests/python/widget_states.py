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


class StackState(ctypes.Structure):  # Row and Column
    _fields_ = [("direction", ctypes.c_int32), ("gap", ctypes.c_int32),
                ("padding", ctypes.c_int32 * 4), ("justify", ctypes.c_int32),
                ("align", ctypes.c_int32), ("has_bg", ctypes.c_int32), ("bg", Rgb)]


class Track(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("value", ctypes.c_int32)]


class TrackAxis(ctypes.Structure):
    _fields_ = [("tracks", ctypes.POINTER(Track)), ("count", ctypes.c_int32),
                ("sizes", ctypes.c_void_p), ("offsets", ctypes.c_void_p),
                ("capacity", ctypes.c_int32)]

    def pairs(self):
        return [(self.tracks[k].kind, self.tracks[k].value) for k in range(self.count)]


class GridState(ctypes.Structure):
    _fields_ = [("columns", TrackAxis), ("rows", TrackAxis), ("padding", ctypes.c_int32 * 4),
                ("gap_x", ctypes.c_int32), ("gap_y", ctypes.c_int32),
                ("has_bg", ctypes.c_int32), ("bg", Rgb)]


class ObjectRecord(ctypes.Structure):
    _fields_ = [("uid", ctypes.c_int32), ("builder", ctypes.c_void_p), ("state", ctypes.c_void_p)]


class BufferHead(ctypes.Structure):
    _fields_ = [("object", ctypes.c_void_p), ("pixels", ctypes.c_void_p),
                ("pixels_owned", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("required_redraw", ctypes.c_int32),
                ("redraw_generation", ctypes.c_int32)]


STATES = {"Text": TextState, "ClickableText": ClickableState, "Box": PanelState,
          "Badge": PanelState, "Tag": TagState}
CONTAINER_STATES = {"Row": StackState, "Column": StackState, "Grid": GridState}


def state(handle, builder):
    """The live state record of the widget (a view: writes reach the engine)."""
    view = STATES.get(builder) or CONTAINER_STATES[builder]
    return view.from_address(ObjectRecord.from_address(handle).state)


def fields(handle, builder):
    """A copy of the state's fields, colours as (r, g, b)."""
    s = state(handle, builder)
    out = {}
    for name, _ in s._fields_:
        v = getattr(s, name)
        out[name] = (v.r, v.g, v.b) if isinstance(v, Rgb) else v
    return out


def create(builder, scene=b"main"):
    uid = m.dulm_create_object(builder.encode() + b"Builder", scene, 1.0, 1.0, 0.0, 0.0)
    assert uid > 0
    return m._dulm_get_object_addr_by_uid(uid)
