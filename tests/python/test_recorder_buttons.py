"""The progress-bar, button, status, divider and checkbox records: their exact bytes, the
conversions of their byte parameters, the two progress aliases, and what executing a value
the widget refuses leaves behind."""

import pytest

from dulm.core import _dulm_cy as m
import widget_states as ws

NCB = m.NativeCommandBuffer
H = 4096
HANDLE = H.to_bytes(8, "little")


def record(op, payload):
    return bytes([op]) + len(payload).to_bytes(4, "little") + payload


# (method, arguments after the handle, the record's bytes)
GOLDEN = [
    ("progressbar_set_value", (0.25,), record(20, HANDLE + bytes.fromhex("0000803e"))),
    ("progressbar_set_style", (35, 45, 0, 255, 0, 50, 50, 50),
     record(21, HANDLE + bytes.fromhex("232d00ff00323232"))),
    ("progressbar_set_style", (200, 0, 1, 2, 3, 4, 5, 6), record(21, HANDLE + bytes([200, 0, 1, 2, 3, 4, 5, 6]))),
    ("progressbar_show_percentage", (), record(22, HANDLE + (1).to_bytes(4, "little"))),
    ("progressbar_show_percentage", (0,), record(22, HANDLE + (0).to_bytes(4, "little"))),
    ("progressbar_show_percentage", (7,), record(22, HANDLE + (1).to_bytes(4, "little"))),
    ("button_reset", (), record(55, HANDLE)),
    ("status_set_level", (9,), record(60, HANDLE + (9).to_bytes(4, "little"))),
    ("status_set_level", (-1,), record(60, HANDLE + (-1).to_bytes(4, "little", signed=True))),
    ("status_set_palette", tuple(range(1, 13)), record(61, HANDLE + bytes(range(1, 13)))),
    ("divider_set_orientation", (2,), record(62, HANDLE + (2).to_bytes(4, "little"))),
    ("divider_set_symbol", (0,), record(63, HANDLE + b"\0")),
    ("divider_set_color", (7, 8, 9), record(64, HANDLE + bytes([7, 8, 9]))),
    ("checkbox_set_checked", (-5,), record(66, HANDLE + (1).to_bytes(4, "little"))),
    ("checkbox_toggle", (), record(67, HANDLE)),
    ("checkbox_set_disabled", (0,), record(68, HANDLE + (0).to_bytes(4, "little"))),
]


@pytest.mark.parametrize("method,args,expected", GOLDEN)
def test_records_have_their_exact_bytes(method, args, expected):
    rec = NCB()
    assert getattr(rec, method)(H, *args) is rec
    assert rec.build() == expected


@pytest.mark.parametrize("method,op", [("button_set_label", 54), ("status_set_text", 59),
                                       ("checkbox_set_label", 65)])
def test_text_records_carry_a_string_id(method, op):
    rec = NCB()
    getattr(rec, method)(H, "pad")
    getattr(rec, method)(H, "Près")
    getattr(rec, method)(H, "Près".encode())
    table = b"pad\0" + "Près".encode() + b"\0"
    ids = [(k).to_bytes(4, "little") for k in (0, 1, 1)]
    assert rec.build() == record(255, table) + b"".join(record(op, HANDLE + i) for i in ids)


REFUSALS = [
    ("progressbar_set_style", (-1, 45, 0, 0, 0, 0, 0, 0), "can't convert negative value to unsigned char"),
    ("progressbar_set_style", (35, 256, 0, 0, 0, 0, 0, 0), "value too large to convert to unsigned char"),
    ("progressbar_set_style", (35, 45, 0, 0, 0, 0, 0, 256), "value too large to convert to uint8_t"),
    ("divider_set_symbol", (256,), "value too large to convert to unsigned char"),
    ("status_set_palette", (0,) * 11 + (300,), "value too large to convert to uint8_t"),
    ("add_progress_style", (200, 45, 0, 0, 0, 0, 0, 0), "value too large to convert to char"),
    ("add_progress_style", (-129, 45, 0, 0, 0, 0, 0, 0), "value too large to convert to char"),
    ("add_progress_style", (35, 45, 0, 0, 0, -1, 0, 0), "can't convert negative value to uint8_t"),
]


@pytest.mark.parametrize("method,args,text", REFUSALS)
def test_refused_bytes_append_nothing(method, args, text):
    rec = NCB()
    with pytest.raises(OverflowError) as info:
        getattr(rec, method)(H, *args)
    assert str(info.value) == text
    assert rec.is_empty() and rec.build() == b""


def test_the_aliases_record_what_their_targets_record():
    a, b = NCB(), NCB()
    assert a.add_progress_value(H, 0.25) is a
    b.progressbar_set_value(H, 0.25)
    assert a.build() == b.build()
    a, b = NCB(), NCB()
    a.add_progress_style(H, -1, -128, 1, 2, 3, 4, 5, 6)
    b.progressbar_set_style(H, 255, 128, 1, 2, 3, 4, 5, 6)
    assert a.build() == b.build()


def test_an_override_receives_the_alias_calls():
    seen = []

    class Spy(NCB):
        def progressbar_set_value(self, obj, value):
            seen.append(("value", obj, value))
            return self

        def progressbar_set_style(self, *args):
            seen.append(("style",) + args)
            return None

    spy = Spy()
    assert spy.add_progress_value(H, 0.1) is spy
    assert spy.add_progress_style(H, -1, 35, 1, 2, 3, 4, 5, 6) is None
    assert seen == [("value", H, 0.10000000149011612), ("style", H, 255, 35, 1, 2, 3, 4, 5, 6)]
    assert type(seen[0][2]) is float and spy.is_empty()


def test_a_chain_appends_in_order():
    rec = NCB().checkbox_toggle(1).button_reset(2)
    stream = rec.build()
    assert (stream[0], stream[13]) == (67, 55)


@pytest.fixture
def widgets(scene):
    return {name: ws.create(name) for name in ("ProgressBar", "Status", "Divider", "Checkbox")}


def test_refused_values_are_judged_when_executed(widgets):
    bar, status, divider = widgets["ProgressBar"], widgets["Status"], widgets["Divider"]
    assert m.dulm_status_set_level(status, 2) == 0
    assert m.dulm_divider_set_symbol(divider, 61) == 0
    rec = (NCB().progressbar_set_value(bar, 2.0).status_set_level(status, 9)
           .divider_set_symbol(divider, 0).progressbar_set_value(0, 0.5))
    assert rec.execute() == 4
    assert m.dulm_progressbar_get_value(bar) == 1.0
    assert ws.fields(status, "Status")["level"] == 2
    assert ws.fields(divider, "Divider")["symbol"] == ord("-")


def test_a_record_for_another_widget_changes_nothing(widgets):
    before = ws.fields(widgets["Checkbox"], "Checkbox")
    rec = NCB().progressbar_set_value(widgets["Checkbox"], 0.9).checkbox_toggle(widgets["Status"])
    assert rec.execute() == 2
    assert ws.fields(widgets["Checkbox"], "Checkbox") == before
