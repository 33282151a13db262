"""Views of the state records of the standard widgets, read through an object record's state
pointer, for tests of what the widget functions store."""

import ctypes

from dulm.core import _dulm_cy as m


class Rgb(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8)]


class RowSpan(ctypes.Structure):  # rows and columns a change touched
    _fields_ = [("y0", ctypes.c_int32), ("y1", ctypes.c_int32), ("x0", ctypes.c_int32),
                ("x1", ctypes.c_int32)]


class CellStore(ctypes.Structure):  # the dirty flag and the cells every state carries
    _fields_ = [("cells", ctypes.c_void_p), ("more_spans", ctypes.POINTER(RowSpan)),
                ("first_span", RowSpan),
                ("painted_width", ctypes.c_uint16), ("painted_height", ctypes.c_uint16),
                ("dirty", ctypes.c_uint8), ("stale", ctypes.c_uint8),
                ("span_count", ctypes.c_uint8), ("handed", ctypes.c_uint8)]


class TextRoom(ctypes.Structure):
    """A text kept in the record (its last byte 0) or in a block its first bytes point to."""
    _fields_ = [("_bytes", ctypes.c_char * 16)]

    @property
    def value(self):
        raw = ctypes.string_at(ctypes.addressof(self), 16)
        if raw[15] == 0:
            return raw.split(b"\0", 1)[0]
        return ctypes.string_at(ctypes.c_void_p.from_address(ctypes.addressof(self)).value)


class _RoomText:
    """The `text` of a state whose text lies in a TextRoom named `_room`."""
    _views = ("text",)

    @property
    def text(self):
        return self._room.value


class TextState(_RoomText, ctypes.Structure):
    _fields_ = [("_room", TextRoom), ("fg", Rgb), ("bg", Rgb), ("bg_set", ctypes.c_uint8),
                ("bold", ctypes.c_uint8, 1), ("italic", ctypes.c_uint8, 1),
                ("underline", ctypes.c_uint8, 1), ("dim", ctypes.c_uint8, 1),
                ("_cs", CellStore), ("_lines", ctypes.c_void_p)]


class ClickableState(_RoomText, ctypes.Structure):
    _fields_ = [("_room", TextRoom), ("fg", Rgb), ("bg", Rgb), ("bg_set", ctypes.c_uint8),
                ("_cs", CellStore), ("_lines", ctypes.c_void_p), ("pressed", ctypes.c_int32),
                ("focused", ctypes.c_int32), ("hovered", ctypes.c_int32), ("held", ctypes.c_int32)]


class PanelState(ctypes.Structure):  # Badge and Box
    _fields_ = [("text", ctypes.c_char_p), ("fg", Rgb), ("bg", Rgb)]


class TagState(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("left", ctypes.c_uint8), ("right", ctypes.c_uint8),
                ("fg", Rgb), ("bg", Rgb)]


class ButtonState(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("_cs", CellStore), ("pressed", ctypes.c_int32),
                ("focused", ctypes.c_int32), ("hovered", ctypes.c_int32),
                ("held", ctypes.c_int32), ("custom_colors", ctypes.c_int32),
                ("transparent", ctypes.c_int32), ("border_visible", ctypes.c_int32),
                ("border_color_set", ctypes.c_int32), ("label_color", Rgb), ("bg_color", Rgb),
                ("border_color", Rgb)]


class CheckboxState(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("_cs", CellStore), ("checked", ctypes.c_int32),
                ("changed", ctypes.c_int32), ("disabled", ctypes.c_int32),
                ("focused", ctypes.c_int32), ("hovered", ctypes.c_int32),
                ("held", ctypes.c_int32), ("custom_colors", ctypes.c_int32),
                ("fg_color", Rgb), ("bg_color", Rgb)]


class ProgressBarState(ctypes.Structure):
    _fields_ = [("_cs", CellStore), ("value", ctypes.c_float), ("fill", ctypes.c_uint8),
                ("empty", ctypes.c_uint8), ("fill_color", Rgb), ("fill_bg", Rgb),
                ("empty_color", Rgb), ("bg", Rgb), ("show_percentage", ctypes.c_int32)]


class StatusState(ctypes.Structure):
    _fields_ = [("_cs", CellStore), ("text", ctypes.c_char_p), ("level", ctypes.c_int32),
                ("palette", Rgb * 4)]  # ok, warn, error, idle


class DividerState(ctypes.Structure):
    _fields_ = [("orientation", ctypes.c_int32), ("symbol", ctypes.c_uint8), ("fg", Rgb),
                ("_cs", CellStore)]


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
          "Badge": PanelState, "Tag": TagState, "Button": ButtonState,
          "Checkbox": CheckboxState, "ProgressBar": ProgressBarState, "Status": StatusState,
          "Divider": DividerState}
CONTAINER_STATES = {"Row": StackState, "Column": StackState, "Grid": GridState}


def state(handle, builder):
    """The live state record of the widget (a view: writes reach the engine)."""
    view = STATES.get(builder) or CONTAINER_STATES[builder]
    return view.from_address(ObjectRecord.from_address(handle).state)


def _plain(v):
    if isinstance(v, Rgb):
        return (v.r, v.g, v.b)
    if isinstance(v, ctypes.Array):
        return tuple(_plain(x) for x in v)
    return v


def fields(handle, builder):
    """A copy of the state's fields (not the cell store nor the other engine-kept blocks),
    colours as (r, g, b)."""
    s = state(handle, builder)
    names = [name for name, *_ in s._fields_ if not name.startswith("_")]
    return {name: _plain(getattr(s, name)) for name in [*getattr(s, "_views", ()), *names]}


def dirty(handle, builder):
    """The state's dirty flag."""
    return state(handle, builder)._cs.dirty


def record_fields(s, skip=()):
    """A copy of a state record's fields but those in `skip`, colours as (r, g, b)."""
    out = {}
    for name, *_ in s._fields_:
        if name in skip:
            continue
        v = getattr(s, name)
        out[name] = (v.r, v.g, v.b) if isinstance(v, Rgb) else v
    return out


def create(builder, scene=b"main"):
    uid = m.dulm_create_object(builder.encode() + b"Builder", scene, 1.0, 1.0, 0.0, 0.0)
    assert uid > 0
    return m._dulm_get_object_addr_by_uid(uid)
