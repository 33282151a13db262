"""The input, menu, choice, list-view and text-area records: the exact bytes each recording
method writes, a round trip of each through the executor to the widget, and the list
records' conversions and failures."""

import struct

import pytest

from dulm.core import _dulm_cy as m
from entry_states import items, state
from widget_states import create

H = 0x1122334455667788  # a handle that is only written, never executed


def payload(stream):
    """The payload of the one record after the string table, and the table's texts."""
    assert stream[0] == 255
    n = int.from_bytes(stream[1:5], "little")
    table = stream[5:5 + n][:-1].split(b"\0") if n else []
    rest = stream[5 + n:]
    length = int.from_bytes(rest[1:5], "little")
    assert len(rest) == 5 + length
    return rest[0], rest[5:], table


GOLDEN = [
    ("input_set_placeholder", ("hint",), 69, struct.pack("<QI", H, 0), [b"hint"]),
    ("input_reset", (), 70, struct.pack("<Q", H), []),
    ("menu_set_title", (b"Main",), 80, struct.pack("<QI", H, 0), [b"Main"]),
    ("menu_set_items", (["a", b"b", "a"],), 81, struct.pack("<QIIII", H, 3, 0, 1, 0),
     [b"a", b"b"]),
    ("menu_reset", (), 82, struct.pack("<Q", H), []),
    ("choice_set_options", ((b"x", None),), 83, struct.pack("<QIII", H, 2, 0, 1),
     [b"x", b"None"]),
    ("choice_reset", (), 84, struct.pack("<Q", H), []),
    ("list_view_set_title", ("Files",), 85, struct.pack("<QI", H, 0), [b"Files"]),
    ("list_view_set_items", ([],), 86, struct.pack("<QI", H, 0), []),
    ("list_view_set_selected", (-7,), 87, struct.pack("<Qi", H, -7), []),
    ("text_area_set_title", ("T",), 88, struct.pack("<QI", H, 0), [b"T"]),
    ("text_area_set_text", ("é\n",), 89, struct.pack("<QI", H, 0), ["é\n".encode()]),
    ("text_area_set_placeholder", (bytearray(b"p"),), 90, struct.pack("<QI", H, 0), [b"p"]),
    ("text_area_set_read_only", (7,), 91, struct.pack("<Qi", H, 1), []),
]


@pytest.mark.parametrize("method,args,opcode,body,table", GOLDEN, ids=[g[0] for g in GOLDEN])
def test_golden_bytes(method, args, opcode, body, table):
    rec = m.NativeCommandBuffer()
    assert getattr(rec, method)(H, *args) is rec
    stream = rec.build()
    if not table:
        assert stream[0] == opcode and stream[5:] == body
        assert int.from_bytes(stream[1:5], "little") == len(body)
        return
    op, got, texts = payload(stream)
    assert (op, got, texts) == (opcode, body, table)


def test_the_methods_are_bound_in_order():
    names = [n for n in m.NativeCommandBuffer.__dict__ if n in {g[0] for g in GOLDEN}]
    assert names == [g[0] for g in GOLDEN]
    assert all(getattr(m.NativeCommandBuffer, n).__doc__ is None for n in names)


@pytest.fixture
def w(scene):
    return {name: create(name) for name in ("Choice", "Menu", "Input", "TextArea", "ListView")}


@pytest.mark.parametrize("road", ["execute", "commit"])
def test_round_trip_reaches_every_widget(w, road):
    c, mn, i, t, lv = w["Choice"], w["Menu"], w["Input"], w["TextArea"], w["ListView"]
    m.py_dulm_input_set_text(i, b"typed")
    rec = m.NativeCommandBuffer() if road == "execute" else m.Batch()
    rec.scene_clear("filler")  # the record's own texts get ids above 0
    (rec.input_set_placeholder(i, "hint").menu_set_title(mn, "Main")
        .menu_set_items(mn, ["open", "save"]).choice_set_options(c, ("yes", "no", "maybe"))
        .list_view_set_title(lv, "Files").list_view_set_items(lv, (s for s in ["a", "b", "c"]))
        .list_view_set_selected(lv, 2).text_area_set_title(t, "Notes")
        .text_area_set_text(t, "line 1\nline 2").text_area_set_placeholder(t, "write")
        .text_area_set_read_only(t, 1))
    if road == "execute":
        assert rec.execute() == 13
    else:
        rec.commit()
    assert state(i, "Input").placeholder == b"hint"
    assert state(mn, "Menu").title == b"Main" and items(mn, "Menu") == [b"open", b"save"]
    assert items(c, "Choice") == [b"yes", b"no", b"maybe"]
    assert state(lv, "ListView").title == b"Files" and items(lv, "ListView") == [b"a", b"b", b"c"]
    assert m.dulm_listview_get_selected(lv) == 2
    ts = state(t, "TextArea")
    assert (ts.title, ts.text, ts.placeholder, ts.read_only) == (b"Notes", b"line 1\nline 2",
                                                                 b"write", 1)
    state(c, "Choice").confirmed = 1
    state(mn, "Menu").activated = 1
    assert m.NativeCommandBuffer().input_reset(i).choice_reset(c).menu_reset(mn).execute() == 3
    assert m.dulm_input_get_text(i) == b""
    assert m.dulm_choice_is_confirmed(c) == 0 and m.dulm_menu_take_activated(mn) == -1


def test_empty_lists_when_executed(w):
    c, mn, lv = w["Choice"], w["Menu"], w["ListView"]
    m.dulm_choice_set_options(c, [b"kept"])
    m.dulm_menu_set_items(mn, [b"gone"])
    m.dulm_listview_set_items(lv, [b"gone"])
    rec = m.NativeCommandBuffer().choice_set_options(c, []).menu_set_items(mn, [])
    rec.list_view_set_items(lv, [])
    assert rec.execute() == 3
    assert items(c, "Choice") == [b"kept"]  # the choice refuses an empty list
    assert items(mn, "Menu") == [] and m.dulm_menu_get_selected(mn) == 0
    assert items(lv, "ListView") == [] and m.dulm_listview_get_selected(lv) == -1


def test_list_conversions():
    rec = m.NativeCommandBuffer()
    rec.menu_set_items(H, "ab")  # a str is taken character by character
    rec.menu_set_items(H, [1, "a"])
    stream = rec.build()
    assert stream[5:5 + 6] == b"a\0b\x001\0"
    with pytest.raises(TypeError):
        rec.menu_set_items(H, 5)  # not iterable
    before, built = len(rec), rec.build()
    with pytest.raises(UnicodeEncodeError):
        rec.choice_set_options(H, ["fine", "\ud800"])
    assert len(rec) == before
    after = rec.build()
    assert after[5 + int.from_bytes(after[1:5], "little"):] == \
        built[5 + int.from_bytes(built[1:5], "little"):]  # no record was added
    assert b"fine\0" in after  # the texts converted before the failure stay in the table

    class Bad:
        def __str__(self):
            raise ValueError("no text")

    with pytest.raises(ValueError):
        rec.list_view_set_items(H, ["x", Bad()])
    assert len(rec) == before
    with pytest.raises(OverflowError):
        rec.list_view_set_selected(H, 2**31)
    assert len(rec) == before


def test_an_item_that_records_into_the_same_recorder(w):
    """An item's str() may record into the recorder it is being recorded into."""
    rec = m.NativeCommandBuffer()
    mn = w["Menu"]

    class Sneaky:
        def __str__(self):
            rec.menu_set_title(mn, "inner")
            return "item"

    rec.menu_set_items(mn, [Sneaky()] * 40)
    assert rec.execute() == 42  # the table, forty titles recorded meanwhile, the list
    assert state(mn, "Menu").title == b"inner"
    assert items(mn, "Menu") == [b"item"] * 40


def test_records_for_objects_of_another_builder_change_nothing(w):
    before = items(w["Choice"], "Choice")
    rec = m.NativeCommandBuffer().menu_set_items(w["Choice"], ["x"]).list_view_set_items(
        w["Choice"], ["y"]).text_area_set_text(w["Input"], "z").input_reset(w["TextArea"])
    m.dulm_textarea_set_text(w["TextArea"], b"stays")
    assert rec.execute() == 5
    assert items(w["Choice"], "Choice") == before
    assert m.dulm_input_get_text(w["Input"]) == b""
    assert m.dulm_textarea_get_text(w["TextArea"]) == b"stays"
