"""The scroll-container, split-pane and dialog records: their exact bytes, their argument
errors, and a round trip of every recording method through the executor to the widget."""

import struct
from types import SimpleNamespace

import pytest

from dulm.core import _dulm_cy as m
from container_states import fields
from widget_states import ObjectRecord

NCB = m.NativeCommandBuffer


def uid_of(handle):
    return ObjectRecord.from_address(handle).uid


# ---- golden bytes

def test_golden_bytes():
    assert NCB().dialog_set_body_size(1, 40, 10).build() == bytes.fromhex(
        "8510000000" "0100000000000000" "28000000" "0a000000")
    assert NCB().dialog_activate(b"main", 1).build() == bytes.fromhex(
        "ff05000000" "6d61696e00" "8a0c000000" "00000000" "0100000000000000")
    assert NCB().split_pane_set_split_ratio(1, 0.35).build()[-4:] == bytes.fromhex("3333b33e")
    assert NCB().split_pane_clear_background(1).build() == bytes.fromhex(
        "7608000000" "0100000000000000")
    assert NCB().scroll_container_set_offset(1, 0, 40).build() == bytes.fromhex(
        "5e10000000" "0100000000000000" "00000000" "28000000")
    assert NCB().scroll_container_set_title(1, "ScrollContainer").build() == (
        bytes.fromhex("ff10000000") + b"ScrollContainer\0" +
        bytes.fromhex("5c0c000000" "0100000000000000" "00000000"))
    assert NCB().dialog_set_close_on_esc(1, 7).build()[-4:] == b"\1\0\0\0"
    assert NCB().dialog_set_close_on_backdrop(1, 0).build()[-4:] == b"\0\0\0\0"
    assert NCB().split_pane_set_colors(1, *range(1, 10)).build() == bytes.fromhex(
        "7511000000" "0100000000000000" "010203040506070809")
    rec = NCB().dialog_attach_child(b"s", 1, 2).scroll_container_detach_child("s", 1, 2)
    stream = rec.build()
    assert stream.count(b"s\0") == 1  # one string id for both
    assert stream[7:12] == bytes.fromhex("8210000000")
    assert stream[-21:] == bytes.fromhex("6010000000" "00000000" "0100000000000000" "02000000")


@pytest.mark.parametrize("call", [
    lambda r: r.dialog_set_colors(1, 256, 0, 0, 0, 0, 0, 0, 0, 0),
    lambda r: r.split_pane_set_colors(1, -1, 0, 0, 0, 0, 0, 0, 0, 0),
    lambda r: r.scroll_container_set_content_size(1, 2**31, 1),
])
def test_refused_arguments_leave_the_stream_unchanged(call):
    rec = NCB()
    with pytest.raises(OverflowError):
        call(rec)
    assert rec.is_empty()


# ---- round trips

@pytest.fixture
def c(scene):
    def make(builder):
        uid = m.dulm_create_object(builder, b"main", 1.0, 1.0, 0.0, 0.0)
        return m._dulm_get_object_addr_by_uid(uid)
    ctx = SimpleNamespace(pane=make(b"SplitPaneBuilder"), sc=make(b"ScrollContainerBuilder"),
                          dialog=make(b"DialogBuilder"), text=make(b"TextBuilder"))
    ctx.child = uid_of(ctx.text)
    return ctx


def parent(c):
    return m.dulm_get_buffer_parent(b"main", c.child)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def attached(c, obj):
    m.dulm_set_buffer_parent(b"main", c.child, uid_of(obj))


# (method, args, setup, check)
ROWS = [
    ("scroll_container_set_title", lambda c: (c.sc, "Länge"), None,
     lambda c: fields(c.sc, "ScrollContainer")["title"] == "Länge".encode()),
    ("scroll_container_set_content_size", lambda c: (c.sc, 300, -1), None,
     lambda c: (m.dulm_scroll_container_get_content_width(c.sc),
                m.dulm_scroll_container_get_content_height(c.sc)) == (300, 1)),
    ("scroll_container_set_offset", lambda c: (c.sc, 17, -40), None,
     lambda c: m.dulm_scroll_container_get_viewport_offset(c.sc) == (17, -40)),
    ("scroll_container_attach_child", lambda c: ("main", c.sc, c.child), None,
     lambda c: parent(c) == uid_of(c.sc)),
    ("scroll_container_detach_child", lambda c: ("main", c.sc, c.child),
     lambda c: attached(c, c.sc), lambda c: parent(c) == -1),
    ("split_pane_attach_child", lambda c: ("main", c.pane, c.child), None,
     lambda c: parent(c) == uid_of(c.pane)),
    ("split_pane_detach_child", lambda c: ("main", 0, c.child),
     lambda c: attached(c, c.pane), lambda c: parent(c) == -1),
    ("split_pane_set_orientation", lambda c: (c.pane, 2), None,
     lambda c: fields(c.pane, "SplitPane")["orientation"] == 2),
    ("split_pane_set_split_ratio", lambda c: (c.pane, 0.6), None,
     lambda c: fields(c.pane, "SplitPane")["ratio"] == f32(0.6)),
    ("split_pane_set_split_pixels", lambda c: (c.pane, 12), None,
     lambda c: (fields(c.pane, "SplitPane")["split_mode"],
                fields(c.pane, "SplitPane")["split_pixels"]) == (1, 12)),
    ("split_pane_set_divider_size", lambda c: (c.pane, 3), None,
     lambda c: fields(c.pane, "SplitPane")["divider_size"] == 3),
    ("split_pane_set_min_sizes", lambda c: (c.pane, 4, 6), None,
     lambda c: (fields(c.pane, "SplitPane")["min_first"],
                fields(c.pane, "SplitPane")["min_second"]) == (4, 6)),
    ("split_pane_set_colors", lambda c: (c.pane, 1, 2, 3, 4, 5, 6, 7, 8, 9),
     lambda c: m.dulm_splitpane_clear_bg(c.pane),
     lambda c: [fields(c.pane, "SplitPane")[k] for k in ("divider_fg", "divider_bg", "bg",
                                                          "has_bg")] ==
     [(1, 2, 3), (4, 5, 6), (7, 8, 9), 1]),
    ("split_pane_clear_background", lambda c: (c.pane,), None,
     lambda c: fields(c.pane, "SplitPane")["has_bg"] == 0),
    ("dialog_attach_child", lambda c: ("main", c.dialog, c.child), None,
     lambda c: parent(c) == uid_of(c.dialog)),
    ("dialog_detach_child", lambda c: ("main", c.dialog, c.child),
     lambda c: attached(c, c.dialog), lambda c: parent(c) == -1),
    ("dialog_set_title", lambda c: (c.dialog, b"Quit?"), None,
     lambda c: fields(c.dialog, "Dialog")["title"] == b"Quit?"),
    ("dialog_set_body_size", lambda c: (c.dialog, 3, 40), None,
     lambda c: (fields(c.dialog, "Dialog")["body_w"], fields(c.dialog, "Dialog")["body_h"]) ==
     (8, 40)),
    ("dialog_set_padding", lambda c: (c.dialog, 1, -2, 3, 4), None,
     lambda c: [fields(c.dialog, "Dialog")["padding_" + k] for k in
                ("left", "top", "right", "bottom")] == [1, 0, 3, 4]),
    ("dialog_set_close_on_esc", lambda c: (c.dialog, 0), None,
     lambda c: fields(c.dialog, "Dialog")["close_on_esc"] == 0),
    ("dialog_set_close_on_backdrop", lambda c: (c.dialog, 9), None,
     lambda c: fields(c.dialog, "Dialog")["close_on_backdrop"] == 1),
    ("dialog_set_colors", lambda c: (c.dialog, 1, 2, 3, 4, 5, 6, 7, 8, 9), None,
     lambda c: [fields(c.dialog, "Dialog")[k] for k in ("backdrop", "border", "body",
                                                         "title_fg")] ==
     [(1, 2, 3), (4, 5, 6), (7, 8, 9), (4, 5, 6)]),
    ("dialog_activate", lambda c: ("main", c.dialog), None,
     lambda c: m.dulm_scene_get_active_modal(b"main") == uid_of(c.dialog) and
     m.dulm_get_buffer_z_index(b"main", uid_of(c.dialog)) == 1000000),
    ("dialog_deactivate", lambda c: ("main", c.dialog),
     lambda c: m.dulm_dialog_activate(c.dialog, b"main"),
     lambda c: m.dulm_scene_get_active_modal(b"main") == -1),
]

FAMILIES = ("scroll_container_", "split_pane_", "dialog_")


def test_every_recording_method_of_these_families_has_a_round_trip_row():
    methods = {n for n in dir(NCB) if n.startswith(FAMILIES)}
    assert methods == {r[0] for r in ROWS}


@pytest.mark.parametrize("road", ["execute", "batch-commit"])
@pytest.mark.parametrize("method, args, setup, check", ROWS, ids=[r[0] for r in ROWS])
def test_recorded_record_reaches_its_widget(c, road, method, args, setup, check):
    if setup:
        setup(c)
    rec = NCB() if road == "execute" else m.Batch()
    assert getattr(rec, method)(*args(c)) is rec
    if road == "execute":
        rec.execute()
    else:
        rec.commit()
    assert check(c)


def test_records_on_another_builder_change_nothing(c):
    before = {b: fields(h, b) for b, h in (("SplitPane", c.pane), ("Dialog", c.dialog),
                                           ("ScrollContainer", c.sc))}
    rec = NCB()
    for h in (c.text, c.pane):
        rec.scroll_container_set_offset(h, 5, 5).dialog_set_title(h, "x")
    for h in (c.text, c.dialog):
        rec.split_pane_set_orientation(h, 2).split_pane_clear_background(h)
    rec.dialog_set_body_size(c.sc, 30, 30)
    rec.execute()
    assert {b: fields(h, b) for b, h in (("SplitPane", c.pane), ("Dialog", c.dialog),
                                         ("ScrollContainer", c.sc))} == before
