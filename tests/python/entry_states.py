"""Views of the state records of the Choice, Menu, Input, TextArea and ListView widgets, read
through an object record's state pointer, for tests of what the widget functions store."""

import ctypes

from widget_states import CellStore, ObjectRecord, Rgb

P = ctypes.c_void_p
S = ctypes.c_char_p
I = ctypes.c_int32
# A list: its texts in one block, each text's start in it, the count and the room kept.
LIST = [("bytes", P), ("starts", P), ("count", I), ("slots", I), ("room", ctypes.c_int64)]


class ChoiceState(ctypes.Structure):
    _fields_ = LIST + [("selected", I), ("confirmed", I), ("held", I),
                ("custom_colors", I), ("normal_fg", Rgb), ("normal_bg", Rgb),
                ("selected_fg", Rgb), ("selected_bg", Rgb)]


class MenuState(ctypes.Structure):
    _fields_ = LIST + [("selected", I), ("activated", I), ("title", S),
                ("held", I)]


class InputState(ctypes.Structure):
    _fields_ = [("text", S), ("len", I), ("capacity", I), ("cursor", I), ("scroll", I),
                ("submitted", I), ("placeholder", S), ("custom_colors", I),
                ("text_color", Rgb), ("placeholder_color", Rgb), ("border_color", Rgb),
                ("field_bg", Rgb), ("outer_bg", Rgb), ("border_visible", I)]


class TextAreaState(ctypes.Structure):
    # The text's gap (where it stands) follows the buffer, padded to the buffer's alignment.
    _fields_ = [("title", S), ("cells", CellStore), ("text", S), ("len", I),
                ("capacity", I), ("gap_at", I), ("gap_pad", I), ("cursor", I),
                ("preferred_col", I), ("scroll_x", I), ("scroll_y", I), ("follow_cursor", I),
                ("read_only", I), ("focused", I), ("placeholder", S), ("custom_colors", I),
                ("text_color", Rgb), ("placeholder_color", Rgb), ("border_color", Rgb),
                ("bg_color", Rgb), ("border_bg", Rgb)]


class ListViewState(ctypes.Structure):
    _fields_ = [("title", S)] + LIST + [("selected", I), ("hover_index", I),
                ("scroll_row", I), ("follow_selection", I), ("activated", I), ("focused", I),
                ("held", I)]


STATES = {"Choice": ChoiceState, "Menu": MenuState, "Input": InputState,
          "TextArea": TextAreaState, "ListView": ListViewState}


def state(handle, builder):
    """The live state record of the widget (a view: writes reach the engine)."""
    return STATES[builder].from_address(ObjectRecord.from_address(handle).state)


def items(handle, builder):
    """The widget's list of texts."""
    s = state(handle, builder)
    if not s.starts:
        return []
    starts = ctypes.cast(s.starts, ctypes.POINTER(ctypes.c_int64))
    return [ctypes.string_at(s.bytes + starts[k]) for k in range(s.count)]


def colour(rgb):
    return (rgb.r, rgb.g, rgb.b)
