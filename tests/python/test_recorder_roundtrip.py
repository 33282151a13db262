"""Recorder and executor agree record by record: every scene, object, buffer, layout and
widget recording method is recorded with distinctive values, its built record is read
back by the layout the executor reads (opcode, exact payload length, field order and
widths, string ids through the stream's table), and the executed stream is checked through
the engine's getters and the widget states. Every stream starts with two filler records, so
the record's own texts get ids above 0 and a wrong id resolution shows."""

import ctypes
import struct
from types import SimpleNamespace

import pytest

from dulm.core import _dulm_cy as m
from support import buffer_address
import widget_states as ws

# The payload of each record as the executor reads it: S a string id (resolved to its
# text here), O an object handle (uint64), i int32, f float32, B uint8.
LAYOUTS = {
    1: "S", 2: "S", 3: "S", 4: "S", 5: "Si", 6: "S", 7: "Si", 8: "Si", 9: "S",
    10: "SSffff", 11: "SSffffi", 12: "S",
    30: "Si", 31: "Si", 32: "Sii", 33: "Sii", 34: "i", 35: "i", 36: "iffiiiiiiiiii",
    37: "iiiii", 38: "i", 39: "iiiii",
    40: "OS", 41: "OBBB", 42: "OBBB", 43: "O", 44: "OS", 45: "OS", 46: "OBBB", 47: "OBBB",
    48: "O", 49: "O", 50: "OS", 51: "OBBBBBB", 52: "OS", 53: "OBBBBBB", 56: "OS", 57: "OBB",
    58: "OBBBBBB",
    20: "Of", 21: "OBBBBBBBB", 22: "Oi", 54: "OS", 55: "O", 59: "OS", 60: "Oi",
    61: "OBBBBBBBBBBBB", 62: "Oi", 63: "OB", 64: "OBBB", 65: "OS", 66: "Oi", 67: "O", 68: "Oi",
}

FILLERS = ("filler-0", "filler-1")  # scenes that do not exist: the records change nothing


def decode(stream):
    """The records of a built stream as (opcode, fields), strings resolved to bytes."""
    records, table, at = [], None, 0
    while at < len(stream):
        op, length = stream[at], int.from_bytes(stream[at + 1:at + 5], "little")
        payload = stream[at + 5:at + 5 + length]
        assert len(payload) == length
        at += 5 + length
        if op == 255:
            assert table is None and at == 5 + length  # one table, first
            assert payload.endswith(b"\0")
            table = payload[:-1].split(b"\0")
            continue
        layout = LAYOUTS[op]
        fmt = "<" + layout.replace("S", "I").replace("O", "Q")
        assert struct.calcsize(fmt) == length, f"opcode {op}: payload of {length} bytes"
        values = struct.unpack(fmt, payload)
        records.append((op, tuple(table[v] if k == "S" else v for k, v in zip(layout, values))))
    return records


def wire_value(v):
    if isinstance(v, str):
        return v.encode()
    if isinstance(v, float):
        return struct.unpack("<f", struct.pack("<f", v))[0]
    return v


class EntryHead(ctypes.Structure):  # the leading fields of a builder entry
    _fields_ = [("desc", ctypes.c_void_p), ("namespace_name", ctypes.c_char_p),
                ("builder_name", ctypes.c_char_p)]


def builder_of(uid):
    record = ws.ObjectRecord.from_address(m._dulm_get_object_addr_by_uid(uid))
    entry = EntryHead.from_address(record.builder)
    return entry.namespace_name, entry.builder_name


def head(uid):
    return ws.BufferHead.from_address(buffer_address(b"main", uid))


def snap(uid):
    return m.dulm_get_buffer_snapshot_by_uid(uid)


def stats(name=b"main"):
    return m.dulm_scene_get_stats(name)


def text_object(scene=b"main"):
    uid = m.dulm_create_object(b"TextBuilder", scene, 1.0, 1.0, 0.0, 0.0)
    assert uid > 0
    return uid


@pytest.fixture
def c(scene):
    """Two Text buffers a and b (a created first) and one widget of each text family; the
    focus is on the last widget, and `next` is the uid the next object gets."""
    m.set_terminal_size(40, 12)
    ctx = SimpleNamespace(a=text_object(), b=text_object())
    for name in ws.STATES:
        setattr(ctx, name.lower(), ws.create(name))
    ctx.next = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0) + 1
    return ctx


def resolve(*uids):
    for uid in uids:
        m.dulm_resolve_geometry(buffer_address(b"main", uid))


def in_aside(c):
    assert m.dulm_init_scene(b"aside") == 0
    text_object(b"aside")


SLOT = (1.5, 0.75, 11, 12, 13, 14, 15, 2, 3, 4, 5, 6)
SLOT_KEYS = ("grow", "shrink", "basis", "min_w", "min_h", "max_w", "max_h", "align_self",
             "grid_row", "grid_col", "row_span", "col_span")
INITIAL_SLOT = dict(zip(SLOT_KEYS, (0.0, 1.0, -1, 0, 0, -1, -1, -1, 0, 0, 1, 1)))


def clicked(c):
    ws.state(c.clickabletext, "ClickableText").pressed = 1


def pressed(c):
    ws.state(c.button, "Button").pressed = 1


def field(c, builder, name):
    return ws.fields(getattr(c, builder.lower()), builder)[name]


# (method, args of c, the fields on the wire when they are not the args, setup, check)
ROWS = [
    # scenes, focus, modal, transactions
    ("scene_init", lambda c: ("scène", ), None, None,
     lambda c: m.dulm_get_scene("scène".encode()) != 0),
    ("scene_free", lambda c: ("aside",), None, in_aside,
     lambda c: m.dulm_get_scene(b"aside") == 0 and m.dulm_get_scene(b"main") != 0),
    ("scene_clear", lambda c: ("aside",), None, in_aside,
     lambda c: stats(b"aside")["buffer_count"] == 0 and stats()["buffer_count"] == len(ws.STATES) + 3),
    ("scene_select", lambda c: ("aside",), None, in_aside,
     lambda c: stats(b"aside")["active"] == 1 and stats()["active"] == 0),
    ("scene_focus_set", lambda c: ("main", c.a), None, None,
     lambda c: stats()["current_focus"] == c.a),
    ("scene_focus_previous", lambda c: ("main",), None,
     lambda c: m.dulm_scene_set_focus(b"main", c.b),
     lambda c: stats()["current_focus"] == c.a),
    ("scene_modal_activate", lambda c: ("main", c.b), None, None,
     lambda c: m.dulm_scene_get_active_modal(b"main") == c.b and
     stats()["current_focus"] == c.b),
    ("scene_modal_deactivate", lambda c: ("main", c.b), None,
     lambda c: m.dulm_scene_activate_modal(b"main", c.b),
     lambda c: m.dulm_scene_get_active_modal(b"main") != c.b),
    ("scene_transaction_begin", lambda c: ("main",), None, None,
     lambda c: m.dulm_scene_commit_transaction(b"main") == 0 and
     m.dulm_scene_commit_transaction(b"main") == -8),
    ("scene_transaction_commit", lambda c: ("main",), None,
     lambda c: m.dulm_scene_begin_transaction(b"main"),
     lambda c: m.dulm_scene_commit_transaction(b"main") == -8),
    # objects
    ("object_create", lambda c: ("dulm:BadgeBuilder", "main", 0.5, 0.25, 0.125, 0.0625),
     None, None,
     lambda c: stats()["current_focus"] == c.next and
     builder_of(c.next) == (b"dulm", b"BadgeBuilder") and
     m.dulm_get_object_snapshot_by_uid(c.next) == {
         "uid": c.next, "width_mod": 0.5, "height_mod": 0.25, "margin_top_mod": 0.125,
         "margin_left_mod": 0.0625}),
    ("object_create_ex", lambda c: ("TagBuilder", "main", 0.75, 0.375, 0.1875, 0.03125, 0),
     None, None,
     lambda c: stats()["current_focus"] == c.next - 1 and builder_of(c.next)[1] == b"TagBuilder"
     and m.dulm_get_object_snapshot_by_uid(c.next)["margin_left_mod"] == 0.03125),
    ("object_create_ex", lambda c: ("BoxBuilder", "main", 1.0, 0.5, 0.0, 0.25),
     lambda c: (b"BoxBuilder", b"main", 1.0, 0.5, 0.0, 0.25, 1), None,
     lambda c: stats()["current_focus"] == c.next and builder_of(c.next)[1] == b"BoxBuilder"),
    # buffers and layout
    ("buffer_clear", lambda c: ("main", c.a), None, lambda c: resolve(c.a, c.b),
     lambda c: (snap(c.a)["width"], snap(c.a)["height"], snap(c.a)["required_redraw"]) ==
     (0, 0, 1) and snap(c.b)["width"] == 40),
    ("buffer_free", lambda c: ("main", c.a), None, None,
     lambda c: snap(c.a) is None and snap(c.b) is not None),
    ("buffer_set_parent", lambda c: ("main", c.b, c.a), None, None,
     lambda c: snap(c.b)["parent_uid"] == c.a and snap(c.a)["parent_uid"] < 0),
    ("buffer_set_z_index", lambda c: ("main", c.b, 7), None, None,
     lambda c: (snap(c.b)["z_index"], snap(c.a)["z_index"]) == (7, 0)),
    ("buffer_mark_redraw", lambda c: (c.b,), None,
     lambda c: setattr(c, "gens", (head(c.a).redraw_generation, head(c.b).redraw_generation)),
     lambda c: (head(c.a).redraw_generation, head(c.b).redraw_generation) ==
     (c.gens[0], c.gens[1] + 1)),
    ("buffer_mark_children_geometry_dirty", lambda c: (c.a,), None,
     lambda c: (m.dulm_set_buffer_parent(b"main", c.b, c.a), resolve(c.a, c.b)),
     lambda c: snap(c.b)["width"] == 0 and snap(c.a)["width"] == 40),
    ("buffer_set_layout_slot", lambda c: (c.b, *SLOT), None, None,
     lambda c: snap(c.b)["layout_slot"] == dict(zip(SLOT_KEYS, SLOT)) and
     snap(c.a)["layout_slot"] == INITIAL_SLOT),
    ("buffer_set_layout_slot", lambda c: (c.b,),
     lambda c: (c.b, 0.0, 1.0, -1, 0, 0, -1, -1, -1, 0, 0, 1, 1),
     lambda c: m.dulm_set_buffer_layout_slot_by_uid(c.b, *SLOT),
     lambda c: snap(c.b)["layout_slot"] == INITIAL_SLOT),
    ("buffer_set_layout_rect", lambda c: (c.b, 3, 4, 5, 6), None, None,
     lambda c: snap(c.b)["layout_rect"] == {"active": 1, "offset_left": 3, "offset_top": 4,
                                            "width": 5, "height": 6}),
    ("buffer_clear_layout_rect", lambda c: (c.b,), None,
     lambda c: m.dulm_set_buffer_layout_rect_by_uid(c.b, 3, 4, 5, 6),
     lambda c: snap(c.b)["layout_rect"] == {"active": 0, "offset_left": 0, "offset_top": 0,
                                            "width": 0, "height": 0}),
    ("buffer_set_grid_placement", lambda c: (c.b, 2, 3, 4, 5), None, None,
     lambda c: [snap(c.b)["layout_slot"][k] for k in SLOT_KEYS[8:]] == [2, 3, 4, 5]),
    ("buffer_set_grid_placement", lambda c: (c.b, 6, 7), lambda c: (c.b, 6, 7, 1, 1),
     lambda c: m.dulm_set_buffer_grid_placement_by_uid(c.b, 0, 0, 4, 5),
     lambda c: [snap(c.b)["layout_slot"][k] for k in SLOT_KEYS[8:]] == [6, 7, 1, 1]),
    # Text
    ("text_set_text", lambda c: (c.text, "wörds"), None, None,
     lambda c: ws.state(c.text, "Text").text == "wörds".encode()),
    ("text_set_foreground", lambda c: (c.text, 11, 22, 33), None, None,
     lambda c: ws.fields(c.text, "Text")["fg"] == (11, 22, 33)),
    ("text_set_background", lambda c: (c.text, 44, 55, 66), None, None,
     lambda c: (ws.fields(c.text, "Text")["bg"], ws.state(c.text, "Text").bg_set) ==
     ((44, 55, 66), 1)),
    ("text_clear_background", lambda c: (c.text,), None,
     lambda c: m.dulm_text_set_bg(c.text, 1, 2, 3),
     lambda c: ws.state(c.text, "Text").bg_set == 0),
    # ClickableText
    ("clickable_text_set_text", lambda c: (c.clickabletext, "click me"), None, None,
     lambda c: ws.state(c.clickabletext, "ClickableText").text == b"click me"),
    ("clickable_text_set_label", lambda c: (c.clickabletext, "label ✓"), None, None,
     lambda c: ws.state(c.clickabletext, "ClickableText").text == "label ✓".encode()),
    ("clickable_text_set_foreground", lambda c: (c.clickabletext, 12, 23, 34), None, None,
     lambda c: ws.fields(c.clickabletext, "ClickableText")["fg"] == (12, 23, 34)),
    ("clickable_text_set_background", lambda c: (c.clickabletext, 45, 56, 67), None, None,
     lambda c: (ws.fields(c.clickabletext, "ClickableText")["bg"],
                ws.state(c.clickabletext, "ClickableText").bg_set) == ((45, 56, 67), 1)),
    ("clickable_text_clear_background", lambda c: (c.clickabletext,), None,
     lambda c: m.dulm_text_set_bg(c.clickabletext, 1, 2, 3),
     lambda c: ws.state(c.clickabletext, "ClickableText").bg_set == 0),
    ("clickable_text_reset", lambda c: (c.clickabletext,), None, clicked,
     lambda c: m.py_dulm_clickable_text_take_pressed(c.clickabletext) == 0),
    # Box, Badge, Tag
    ("box_set_title", lambda c: (c.box, "Titled"), None, None,
     lambda c: ws.state(c.box, "Box").text == b"Titled"),
    ("box_set_colors", lambda c: (c.box, 101, 102, 103, 104, 105, 106), None, None,
     lambda c: (ws.fields(c.box, "Box")["fg"], ws.fields(c.box, "Box")["bg"]) ==
     ((101, 102, 103), (104, 105, 106))),
    ("badge_set_text", lambda c: (c.badge, "99+"), None, None,
     lambda c: ws.state(c.badge, "Badge").text == b"99+"),
    ("badge_set_colors", lambda c: (c.badge, 201, 202, 203, 204, 205, 206), None, None,
     lambda c: (ws.fields(c.badge, "Badge")["fg"], ws.fields(c.badge, "Badge")["bg"]) ==
     ((201, 202, 203), (204, 205, 206))),
    ("tag_set_text", lambda c: (c.tag, "v2.0"), None, None,
     lambda c: ws.state(c.tag, "Tag").text == b"v2.0"),
    ("tag_set_brackets", lambda c: (c.tag, 60, 62), None, None,
     lambda c: (ws.state(c.tag, "Tag").left, ws.state(c.tag, "Tag").right) == (60, 62)),
    ("tag_set_colors", lambda c: (c.tag, 31, 32, 33, 34, 35, 36), None, None,
     lambda c: (ws.fields(c.tag, "Tag")["fg"], ws.fields(c.tag, "Tag")["bg"]) ==
     ((31, 32, 33), (34, 35, 36))),
    # ProgressBar
    ("progressbar_set_value", lambda c: (c.progressbar, 0.375), None, None,
     lambda c: m.dulm_progressbar_get_value(c.progressbar) == 0.375),
    ("progressbar_set_style", lambda c: (c.progressbar, 61, 46, 1, 2, 3, 4, 5, 6), None, None,
     lambda c: [field(c, "ProgressBar", k) for k in ("fill", "empty", "fill_color",
                                                     "empty_color")] ==
     [61, 46, (1, 2, 3), (4, 5, 6)]),
    ("progressbar_show_percentage", lambda c: (c.progressbar, 0), None, None,
     lambda c: field(c, "ProgressBar", "show_percentage") == 0),
    ("progressbar_show_percentage", lambda c: (c.progressbar,), lambda c: (c.progressbar, 1),
     lambda c: m.dulm_progressbar_show_percentage(c.progressbar, 0),
     lambda c: field(c, "ProgressBar", "show_percentage") == 1),
    # Button
    ("button_set_label", lambda c: (c.button, "Près"), None, None,
     lambda c: ws.state(c.button, "Button").text == "Près".encode()),
    ("button_reset", lambda c: (c.button,), None, pressed,
     lambda c: m.dulm_button_take_pressed(c.button) == 0),
    # Status, Divider, Checkbox
    ("status_set_text", lambda c: (c.status, "disk full"), None, None,
     lambda c: ws.state(c.status, "Status").text == b"disk full"),
    ("status_set_level", lambda c: (c.status, 3), None, None,
     lambda c: field(c, "Status", "level") == 3),
    ("status_set_palette", lambda c: (c.status, *range(101, 113)), None, None,
     lambda c: field(c, "Status", "palette") ==
     ((101, 102, 103), (104, 105, 106), (107, 108, 109), (110, 111, 112))),
    ("divider_set_orientation", lambda c: (c.divider, 1), None, None,
     lambda c: field(c, "Divider", "orientation") == 1),
    ("divider_set_symbol", lambda c: (c.divider, 42), None, None,
     lambda c: field(c, "Divider", "symbol") == 42),
    ("divider_set_color", lambda c: (c.divider, 7, 8, 9), None, None,
     lambda c: field(c, "Divider", "fg") == (7, 8, 9)),
    ("checkbox_set_label", lambda c: (c.checkbox, "Agree"), None, None,
     lambda c: ws.state(c.checkbox, "Checkbox").text == b"Agree"),
    ("checkbox_set_checked", lambda c: (c.checkbox, -5), lambda c: (c.checkbox, 1), None,
     lambda c: m.dulm_checkbox_get_checked(c.checkbox) == 1 and
     m.dulm_checkbox_take_changed(c.checkbox) == 0),
    ("checkbox_toggle", lambda c: (c.checkbox,), None, None,
     lambda c: m.dulm_checkbox_get_checked(c.checkbox) == 1 and
     m.dulm_checkbox_take_changed(c.checkbox) == 1),
    ("checkbox_set_disabled", lambda c: (c.checkbox, 2), lambda c: (c.checkbox, 1), None,
     lambda c: field(c, "Checkbox", "disabled") == 1),
]

OPCODES = {
    "scene_init": 1, "scene_free": 2, "scene_clear": 3, "scene_select": 4,
    "scene_focus_set": 5, "scene_focus_previous": 6, "scene_modal_activate": 7,
    "scene_modal_deactivate": 8, "scene_transaction_begin": 9, "object_create": 10,
    "object_create_ex": 11, "scene_transaction_commit": 12,
    "buffer_clear": 30, "buffer_free": 31, "buffer_set_parent": 32, "buffer_set_z_index": 33,
    "buffer_mark_redraw": 34, "buffer_mark_children_geometry_dirty": 35,
    "buffer_set_layout_slot": 36, "buffer_set_layout_rect": 37, "buffer_clear_layout_rect": 38,
    "buffer_set_grid_placement": 39,
    "text_set_text": 40, "text_set_foreground": 41, "text_set_background": 42,
    "text_clear_background": 43, "clickable_text_set_text": 44, "clickable_text_set_label": 45,
    "clickable_text_set_foreground": 46, "clickable_text_set_background": 47,
    "clickable_text_clear_background": 48, "clickable_text_reset": 49, "box_set_title": 50,
    "box_set_colors": 51, "badge_set_text": 52, "badge_set_colors": 53, "tag_set_text": 56,
    "tag_set_brackets": 57, "tag_set_colors": 58,
    "progressbar_set_value": 20, "progressbar_set_style": 21, "progressbar_show_percentage": 22,
    "button_set_label": 54, "button_reset": 55, "status_set_text": 59, "status_set_level": 60,
    "status_set_palette": 61, "divider_set_orientation": 62, "divider_set_symbol": 63,
    "divider_set_color": 64, "checkbox_set_label": 65, "checkbox_set_checked": 66,
    "checkbox_toggle": 67, "checkbox_set_disabled": 68,
}

FAMILIES = ("scene_", "object_", "buffer_", "text_", "clickable_text_", "box_", "badge_", "tag_",
            "progressbar_", "button_", "status_", "divider_", "checkbox_")


def test_every_recording_method_of_these_families_has_a_round_trip_row():
    methods = {n for n in dir(m.NativeCommandBuffer)
               if n.startswith(FAMILIES) and not n.startswith("text_area_")}
    assert methods == set(OPCODES) == {r[0] for r in ROWS}


@pytest.mark.parametrize("road", ["execute", "batch-commit"])
@pytest.mark.parametrize("method, args, wire, setup, check", ROWS,
                         ids=[f"{r[0]}-{i}" for i, r in enumerate(ROWS)])
def test_recorded_record_reaches_its_engine_function(c, road, method, args, wire, setup,
                                                     check):
    if setup:
        setup(c)
    rec = m.NativeCommandBuffer() if road == "execute" else m.Batch()
    for name in FILLERS:
        rec.scene_clear(name)
    assert getattr(rec, method)(*args(c)) is rec
    records = decode(rec.build())
    expected = wire(c) if wire else tuple(wire_value(v) for v in args(c))
    assert records == [(3, (n.encode(),)) for n in FILLERS] + [(OPCODES[method], expected)]
    if road == "execute":
        assert rec.execute() == 4  # the table, two fillers, the record
    else:
        rec.commit()
    assert rec.is_empty()
    assert check(c)


def test_texts_of_one_stream_keep_their_ids_through_the_table(c):
    """Empty texts, texts cut at a NUL and one text given as str, bytes and bytearray each
    take the right entry of one table, whatever their order."""
    rec = m.NativeCommandBuffer()
    rec.text_set_text(c.text, "")
    rec.badge_set_text(c.badge, b"cut\0tail")
    rec.box_set_title(c.box, bytearray(b"cut"))
    rec.tag_set_text(c.tag, "é")
    rec.clickable_text_set_label(c.clickabletext, "é".encode())
    stream = rec.build()
    assert stream[:5 + 8] == bytes([255, 8, 0, 0, 0]) + b"\0cut\0\xc3\xa9\0"
    assert [f[1] for _, f in decode(stream)] == [b"", b"cut", b"cut", "é".encode(), "é".encode()]
    m.dulm_text_set_text(c.text, b"before")
    assert rec.execute() == 6
    assert [ws.state(h, b).text for h, b in ((c.text, "Text"), (c.badge, "Badge"),
                                              (c.box, "Box"), (c.tag, "Tag"),
                                              (c.clickabletext, "ClickableText"))] == \
        [b"", b"cut", b"cut", "é".encode(), "é".encode()]
