"""Views of the SplitPane, ScrollContainer and Dialog state records, read through an object
record's state pointer, for tests of what their widget functions and records store."""

import ctypes

from widget_states import CellStore, ObjectRecord, Rgb, record_fields


I32 = ctypes.c_int32


class SplitPaneState(ctypes.Structure):
    _fields_ = [("orientation", I32), ("split_mode", I32), ("ratio", ctypes.c_float),
                ("split_pixels", I32), ("divider_size", I32), ("min_first", I32),
                ("min_second", I32), ("dragging", I32), ("hovered", I32), ("focused", I32),
                ("first_size", I32), ("second_size", I32), ("divider_pos", I32),
                ("divider_thickness", I32), ("has_bg", I32), ("divider_fg", Rgb),
                ("divider_bg", Rgb), ("bg", Rgb), ("cs", CellStore)]


class ScrollContainerState(ctypes.Structure):
    _fields_ = [("title", ctypes.c_char_p), ("cs", CellStore), ("content_w", I32), ("content_h", I32),
                ("offset_x", I32), ("offset_y", I32), ("dragging", I32), ("drag_x", I32),
                ("drag_y", I32), ("frame", I32), ("border_fg", Rgb), ("text_fg", Rgb),
                ("bottom_fg", Rgb), ("border_bg", Rgb), ("body_bg", Rgb)]


class DialogState(ctypes.Structure):
    _fields_ = [("title", ctypes.c_char_p), ("cs", CellStore), ("body_w", I32), ("body_h", I32),
                ("padding_left", I32), ("padding_top", I32), ("padding_right", I32),
                ("padding_bottom", I32), ("close_on_esc", I32), ("close_on_backdrop", I32),
                ("close_requested", I32), ("backdrop", Rgb),
                ("border", Rgb), ("body", Rgb), ("title_fg", Rgb)]


STATES = {"SplitPane": SplitPaneState, "ScrollContainer": ScrollContainerState,
          "Dialog": DialogState}


def state(handle, builder):
    """The live state record of the widget (a view: writes reach the engine)."""
    return STATES[builder].from_address(ObjectRecord.from_address(handle).state)


def fields(handle, builder):
    """A copy of the state's own fields (not the cell store), colours as (r, g, b)."""
    return record_fields(state(handle, builder), skip=("cs",))
