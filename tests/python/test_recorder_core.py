"""The command recorder: construction, the bytes it writes for every record, the string
table, field conversions and their errors, handles, growth, Batch, overrides, pickling."""

import copy
import ctypes
import gc
import inspect
import math
import pickle
import struct
import weakref

import pytest

from dulm.core import _dulm_cy as m

NCB = m.NativeCommandBuffer
H = 0x1122334455667788  # a handle: the recorder never checks it


def records(stream):
    """The stream as (opcode, payload) pairs."""
    out, at = [], 0
    while at < len(stream):
        op, n = stream[at], struct.unpack_from("<I", stream, at + 1)[0]
        out.append((op, stream[at + 5:at + 5 + n]))
        at += 5 + n
    assert at == len(stream)
    return out


def table_strings(stream):
    """The texts of the stream's string-table record (it must come first)."""
    op, payload = records(stream)[0]
    assert op == 255 and payload.endswith(b"\0")
    return payload[:-1].split(b"\0")


def last_record(rec):
    return records(rec.build())[-1]


# ---------------------------------------------------------------------------------------
# Construction and the empty recorder

@pytest.mark.parametrize("kind", [NCB, m.Batch])
@pytest.mark.parametrize("args, kwargs", [((), {}), ((100, 0), {}), ((256, 256), {}),
                                          ((), {"init_str_cap": 300, "init_cmd_cap": 1 << 20})])
def test_a_new_recorder_is_empty(kind, args, kwargs):
    rec = kind(*args, **kwargs)
    assert len(rec) == 0 and rec.is_empty() is True and not rec
    assert rec.build() == b"" and rec.serialize() == b""


@pytest.mark.parametrize("args, kwargs, exc, text", [
    ((-1,), {}, OverflowError, "can't convert negative value to size_t"),
    ((8192, -1), {}, OverflowError, "can't convert negative value to size_t"),
    ((2 ** 64,), {}, OverflowError, None),
    (("big",), {}, TypeError, "an integer is required"),
    ((2 ** 62,), {}, MemoryError, "Out of memory allocating command buffer"),
    ((8192, 2 ** 62), {}, MemoryError, "Out of memory allocating string buffer"),
    ((1, 2, 3), {}, TypeError, "takes at most 2 positional arguments (3 given)"),
    ((), {"capacity": 1}, TypeError, "got an unexpected keyword argument 'capacity'"),
    ((1,), {"init_cmd_cap": 1}, TypeError, "got multiple values for keyword argument"),
])
def test_constructor_refusals(args, kwargs, exc, text):
    for kind in (NCB, m.Batch):
        with pytest.raises(exc) as info:
            kind(*args, **kwargs)
        if text:
            assert text in str(info.value)


def test_the_constructor_takes_the_arguments_of_a_subclass_call():
    class Sub(NCB):
        def __init__(self, label):
            super().__init__()
            self.label = label

    assert Sub(5).label == 5  # 5 is also the (too small, so default) command capacity
    with pytest.raises(TypeError):
        Sub("not a capacity")


# ---------------------------------------------------------------------------------------
# The bytes of every record

STRING_TABLE_MAIN = bytes([255, 5, 0, 0, 0]) + b"main\0"


def test_scene_init_builds_the_documented_nineteen_bytes():
    stream = NCB().scene_init("main").build()
    assert stream == STRING_TABLE_MAIN + bytes([1, 4, 0, 0, 0, 0, 0, 0, 0])
    assert len(stream) == 19


def test_a_record_without_texts_builds_without_a_string_table():
    assert NCB().buffer_mark_redraw(5).build() == bytes([34, 4, 0, 0, 0, 5, 0, 0, 0])


def test_the_layout_slot_defaults_are_the_initial_slot():
    op, payload = last_record(NCB().buffer_set_layout_slot(5))
    assert op == 36
    assert payload.hex() == ("05000000" "00000000" "0000803f" "ffffffff" "00000000" "00000000"
                             "ffffffff" "ffffffff" "ffffffff" "00000000" "00000000" "01000000"
                             "01000000")


def test_a_handle_is_written_little_endian_before_its_string():
    stream = NCB().badge_set_text(0x1234, "ok").build()
    assert records(stream) == [(255, b"ok\0"), (52, bytes([0x34, 0x12, 0, 0, 0, 0, 0, 0]) +
                                                bytes(4))]


SLOT_ALL = (5, 2, 0.5, 1.9, 1, 2, 3, 4, 5, 6, 7, 8, 9)

# (method, arguments, opcode, payload format, payload values); texts get ids from 0 on.
PAYLOADS = [
    ("scene_init", ("main",), 1, "<I", (0,)),
    ("scene_free", ("main",), 2, "<I", (0,)),
    ("scene_clear", ("main",), 3, "<I", (0,)),
    ("scene_select", ("main",), 4, "<I", (0,)),
    ("scene_focus_set", ("main", 7), 5, "<Ii", (0, 7)),
    ("scene_focus_previous", ("main",), 6, "<I", (0,)),
    ("scene_modal_activate", ("main", 7), 7, "<Ii", (0, 7)),
    ("scene_modal_deactivate", ("main", -1), 8, "<Ii", (0, -1)),
    ("scene_transaction_begin", ("main",), 9, "<I", (0,)),
    ("scene_transaction_commit", ("main",), 12, "<I", (0,)),
    ("object_create", ("TextBuilder", "main", 0.5, 1, 0, 0.25), 10, "<IIffff",
     (0, 1, 0.5, 1.0, 0.0, 0.25)),
    ("object_create_ex", ("TextBuilder", "main", 0.5, 1, 0, 0.25), 11, "<IIffffi",
     (0, 1, 0.5, 1.0, 0.0, 0.25, 1)),
    ("object_create_ex", ("TextBuilder", "main", 1, 1, 0, 0, 0), 11, "<IIffffi",
     (0, 1, 1.0, 1.0, 0.0, 0.0, 0)),
    ("object_create_ex", ("TextBuilder", "main", 1, 1, 0, 0, 5), 11, "<IIffffi",
     (0, 1, 1.0, 1.0, 0.0, 0.0, 1)),
    ("object_create_ex", ("TextBuilder", "main", 1, 1, 0, 0, -1), 11, "<IIffffi",
     (0, 1, 1.0, 1.0, 0.0, 0.0, 1)),
    ("buffer_clear", ("main", 3), 30, "<Ii", (0, 3)),
    ("buffer_free", ("main", 3), 31, "<Ii", (0, 3)),
    ("buffer_set_parent", ("main", 3, -1), 32, "<Iii", (0, 3, -1)),
    ("buffer_set_z_index", ("main", 3, 9), 33, "<Iii", (0, 3, 9)),
    ("buffer_mark_redraw", (5,), 34, "<i", (5,)),
    ("buffer_mark_children_geometry_dirty", (5,), 35, "<i", (5,)),
    ("buffer_set_layout_slot", SLOT_ALL, 36, "<iff10i",
     (5, 2.0, 0.5, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9)),
    ("buffer_set_layout_rect", (5, 1, 2, -3, 4), 37, "<5i", (5, 1, 2, -3, 4)),
    ("buffer_clear_layout_rect", (5,), 38, "<i", (5,)),
    ("buffer_set_grid_placement", (7, 2, 3), 39, "<5i", (7, 2, 3, 1, 1)),
    ("buffer_set_grid_placement", (7, 2, 3, 0, 4), 39, "<5i", (7, 2, 3, 0, 4)),
    ("text_set_text", (H, "hi"), 40, "<QI", (H, 0)),
    ("text_set_foreground", (H, 1, 2, 3), 41, "<Q3B", (H, 1, 2, 3)),
    ("text_set_background", (H, 4, 5, 6), 42, "<Q3B", (H, 4, 5, 6)),
    ("text_clear_background", (H,), 43, "<Q", (H,)),
    ("clickable_text_set_text", (H, "hi"), 44, "<QI", (H, 0)),
    ("clickable_text_set_label", (H, "hi"), 45, "<QI", (H, 0)),
    ("clickable_text_set_foreground", (H, 1, 2, 3), 46, "<Q3B", (H, 1, 2, 3)),
    ("clickable_text_set_background", (H, 0, 128, 255), 47, "<Q3B", (H, 0, 128, 255)),
    ("clickable_text_clear_background", (H,), 48, "<Q", (H,)),
    ("clickable_text_reset", (H,), 49, "<Q", (H,)),
    ("box_set_title", (H, "title"), 50, "<QI", (H, 0)),
    ("box_set_colors", (H, 1, 2, 3, 4, 5, 6), 51, "<Q6B", (H, 1, 2, 3, 4, 5, 6)),
    ("badge_set_text", (H, "hi"), 52, "<QI", (H, 0)),
    ("badge_set_colors", (H, 6, 5, 4, 3, 2, 1), 53, "<Q6B", (H, 6, 5, 4, 3, 2, 1)),
    ("tag_set_text", (H, "hi"), 56, "<QI", (H, 0)),
    ("tag_set_brackets", (H, 91, 93), 57, "<Q2B", (H, 91, 93)),
    ("tag_set_colors", (H, 9, 8, 7, 1, 2, 3), 58, "<Q6B", (H, 9, 8, 7, 1, 2, 3)),
]


@pytest.mark.parametrize("method, args, opcode, fmt, values", PAYLOADS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(PAYLOADS)])
def test_every_record_writes_its_documented_payload(method, args, opcode, fmt, values):
    rec = NCB()
    assert getattr(rec, method)(*args) is rec
    assert len(rec) == 1
    op, payload = last_record(rec)
    assert op == opcode
    assert payload == struct.pack(fmt, *values)
    texts = [a for a in args if isinstance(a, str)]
    stream = rec.build()
    if texts:
        assert table_strings(stream) == [t.encode() for t in texts]
    else:
        assert stream[0] == opcode


# The Python signatures: parameter names in order, and the defaults.
SIGNATURES = {
    "scene_init": "scene_name", "scene_free": "scene_name", "scene_clear": "scene_name",
    "scene_select": "scene_name", "scene_focus_set": "scene_name uid",
    "scene_focus_previous": "scene_name", "scene_modal_activate": "scene_name uid",
    "scene_modal_deactivate": "scene_name uid", "scene_transaction_begin": "scene_name",
    "scene_transaction_commit": "scene_name", "object_create": "builder scene w h mt ml",
    "object_create_ex": "builder scene w h mt ml set_focus=1",
    "add_create_object": "builder scene w h mt ml", "add_init_scene": "name",
    "add_free_scene": "name", "add_clear_scene": "name",
    "buffer_clear": "scene uid", "buffer_free": "scene uid",
    "buffer_set_parent": "scene uid parent_uid", "buffer_set_z_index": "scene uid z",
    "buffer_mark_redraw": "uid", "buffer_mark_children_geometry_dirty": "uid",
    "buffer_set_layout_slot": "uid grow=0.0 shrink=1.0 basis=-1 min_w=0 min_h=0 max_w=-1 "
                              "max_h=-1 align_self=-1 grid_row=0 grid_col=0 row_span=1 "
                              "col_span=1",
    "buffer_set_layout_rect": "uid left top w h", "buffer_clear_layout_rect": "uid",
    "buffer_set_grid_placement": "uid row col row_span=1 col_span=1",
    "text_set_text": "obj text", "text_set_foreground": "obj r g b",
    "text_set_background": "obj r g b", "text_clear_background": "obj",
    "clickable_text_set_text": "obj text", "clickable_text_set_label": "obj text",
    "clickable_text_set_foreground": "obj r g b", "clickable_text_set_background": "obj r g b",
    "clickable_text_clear_background": "obj", "clickable_text_reset": "obj",
    "box_set_title": "obj title", "box_set_colors": "obj fr fg fb br bg bb",
    "badge_set_text": "obj text", "badge_set_colors": "obj fr fg fb br bg bb",
    "tag_set_text": "obj text", "tag_set_brackets": "obj left right",
    "tag_set_colors": "obj fr fg fb br bg bb",
    "build": "", "execute": "", "enqueue": "", "commit": "", "execute_native": "",
    "serialize": "", "execute_serialized": "data", "is_empty": "", "clear": "",
    "__enter__": "", "__exit__": "exc_type exc_val exc_tb",
}


def describe(fn):
    parts = []
    for p in list(inspect.signature(fn).parameters.values())[1:]:
        parts.append(p.name if p.default is p.empty else f"{p.name}={p.default!r}")
    return " ".join(parts)


@pytest.mark.parametrize("method", sorted(SIGNATURES))
def test_method_signatures(method):
    fn = NCB.__dict__[method]
    assert describe(fn) == SIGNATURES[method]
    assert getattr(m.Batch, method) is fn  # inherited, not copied


def test_keyword_and_positional_calls_write_the_same_record():
    by_position = NCB().box_set_colors(H, 1, 2, 3, 4, 5, 6).build()
    by_name = NCB().box_set_colors(bb=6, bg=5, br=4, fb=3, fg=2, fr=1, obj=H).build()
    assert by_position == by_name
    assert (NCB().buffer_set_grid_placement(7, 2, 3, col_span=4).build() ==
            NCB().buffer_set_grid_placement(7, 2, 3, 1, 4).build())


# ---------------------------------------------------------------------------------------
# The string table

def test_one_text_in_any_form_gets_one_id():
    class StrSub(str):
        pass

    class BytesSub(bytes):
        pass

    rec = NCB()
    for form in ("a", b"a", bytearray(b"a"), StrSub("a"), BytesSub(b"a"), Texty("a")):
        rec.scene_init(form)
    stream = rec.build()
    assert table_strings(stream) == [b"a"]
    assert [p for _, p in records(stream)[1:]] == [bytes(4)] * 6
    assert len(rec) == 6


class Texty:
    """Any other object: interned as its str()."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


def test_ids_are_dense_in_order_of_first_use_and_shared_across_records():
    rec = NCB()
    rec.scene_init("main").text_set_text(H, "x").badge_set_text(H, "x").tag_set_text(H, "x")
    rec.scene_select(b"main").object_create("TextBuilder", "other", 1, 1, 0, 0)
    stream = rec.build()
    assert table_strings(stream) == [b"main", b"x", b"TextBuilder", b"other"]
    ids = [struct.unpack_from("<I", p, 8 if op >= 40 else 0)[0] for op, p in records(stream)[1:]]
    assert ids == [0, 1, 1, 1, 0, 2]


@pytest.mark.parametrize("value, key", [
    (None, b"None"), (7, b"7"), (2.5, b"2.5"), ("\u00fcber", "\u00fcber".encode()),
    ("\U0001f600", "\U0001f600".encode()), ("", b""),
])
def test_other_objects_are_interned_as_their_text(value, key):
    assert table_strings(NCB().scene_init(value).build()) == [key]


def test_a_text_with_a_nul_is_cut_and_later_ids_stay_right(registry):
    rec = NCB()
    rec.scene_init("ab\0cd").scene_init(b"ab\0zz").scene_init("ab").scene_init("later")
    stream = rec.build()
    assert table_strings(stream) == [b"ab", b"later"]
    assert [p for _, p in records(stream)[1:]] == [bytes(4)] * 3 + [struct.pack("<I", 1)]
    assert rec.execute() == 5
    assert registry.dulm_get_scene(b"ab") and registry.dulm_get_scene(b"later")


def test_build_is_repeatable_and_clear_restarts_the_ids():
    rec = NCB().scene_init("one").scene_init("two")
    first = rec.build()
    assert rec.build() == first
    assert rec.clear() is None
    assert rec.build() == b"" and len(rec) == 0
    assert table_strings(rec.scene_init("three").build()) == [b"three"]


def test_texts_without_a_record_build_nothing_but_stay_in_the_table():
    rec = NCB()
    with pytest.raises(OverflowError):
        rec.buffer_set_parent("kept", 1, 2 ** 31)  # the text is not reached: numbers first
    with pytest.raises(TypeError):
        rec.object_create("kept", "scene", 1, 1, 0, None)
    assert rec.build() == b""
    bad = Unprintable()
    with pytest.raises(RuntimeError):
        rec.object_create("builder", bad, 1, 1, 0, 0)  # builder interned, scene fails
    assert rec.build() == b"" and len(rec) == 0
    assert table_strings(rec.scene_init("next").build()) == [b"builder", b"next"]


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


# ---------------------------------------------------------------------------------------
# Conversions and their errors: nothing is appended

class IntLike:
    def __init__(self, v):
        self.v = v

    def __int__(self):
        return self.v


class Valued:
    def __init__(self, value):
        self.value = value


class Contents:
    def __init__(self, contents):
        self.contents = contents


class BadValue:
    @property
    def value(self):
        raise RuntimeError("value broke")


# (method, arguments, exception, message or None)
REFUSALS = [
    ("scene_focus_set", ("main", 2 ** 31), OverflowError, None),
    ("scene_focus_set", ("main", -2 ** 31 - 1), OverflowError, None),
    ("scene_focus_set", ("main", "7"), TypeError, "an integer is required"),
    ("buffer_mark_redraw", (None,), TypeError, "an integer is required"),
    ("object_create", ("b", "s", "0.5", 1, 0, 0), TypeError, None),
    ("object_create_ex", ("b", "s", 1, 1, 0, 0, "1"), TypeError, "an integer is required"),
    ("text_set_foreground", (H, 256, 0, 0), OverflowError, "value too large to convert to uint8_t"),
    ("text_set_foreground", (H, 0, -1, 0), OverflowError,
     "can't convert negative value to uint8_t"),
    ("box_set_colors", (H, 1, 2, 3, 4, 5, 2 ** 40), OverflowError, None),
    ("tag_set_brackets", (H, -1, 93), OverflowError,
     "can't convert negative value to unsigned char"),
    ("tag_set_brackets", (H, 91, 300), OverflowError,
     "value too large to convert to unsigned char"),
    ("text_set_text", (-1, "x"), OverflowError, "can't convert negative value to size_t"),
    ("text_set_text", (2 ** 64, "x"), OverflowError, None),
    ("text_set_text", (None, "x"), TypeError, None),
    ("text_set_text", (BadValue(), "x"), RuntimeError, "value broke"),
    ("text_set_text", (H, "\ud800"), UnicodeEncodeError, None),
    ("text_set_text", (H, Unprintable()), RuntimeError, "no text"),
    ("badge_set_colors", (-1, 1, 2, 3, 4, 5, 6), OverflowError, "size_t"),
]


@pytest.mark.parametrize("method, args, exc, text", REFUSALS,
                         ids=[f"{r[0]}-{i}" for i, r in enumerate(REFUSALS)])
def test_a_refused_argument_appends_no_record(method, args, exc, text):
    rec = NCB().buffer_mark_redraw(1)
    before = rec.build()
    with pytest.raises(exc) as info:
        getattr(rec, method)(*args)
    if text:
        assert text in str(info.value)
    assert len(rec) == 1
    assert [r for r in records(rec.build()) if r[0] != 255] == [r for r in records(before)]


def test_a_colour_is_reported_before_a_bad_handle():
    with pytest.raises(OverflowError, match="uint8_t"):
        NCB().text_set_foreground(-1, 256, 0, 0)


@pytest.mark.parametrize("method, args, offset, fmt, expected", [
    ("object_create_ex", ("b", "s", 1, 1, 0, 0, 0.5), 24, "<i", 0),
    ("object_create_ex", ("b", "s", 1, 1, 0, 0, -3), 24, "<i", 1),
    ("object_create_ex", ("b", "s", 1, 1, 0, 0, True), 24, "<i", 1),
    ("buffer_mark_redraw", (2.9,), 0, "<i", 2),
    ("buffer_mark_redraw", (-2.9,), 0, "<i", -2),
    ("buffer_mark_redraw", (IntLike(12),), 0, "<i", 12),
    ("buffer_set_layout_slot", (5, 2), 4, "<f", 2.0),
    ("buffer_set_layout_slot", (5, 0.0, 1.0, 1.9), 12, "<i", 1),
    ("object_create", ("b", "s", 1e40, -1e40, 0, 0), 8, "<ff", (math.inf, -math.inf)),
    ("text_set_foreground", (H, 1.9, True, IntLike(255)), 8, "<3B", (1, 1, 255)),
])
def test_numeric_conversions(method, args, offset, fmt, expected):
    _, payload = last_record(getattr(NCB(), method)(*args))
    got = struct.unpack_from(fmt, payload, offset)
    assert got == (expected if isinstance(expected, tuple) else (expected,))


def handle_of(obj):
    _, payload = last_record(NCB().text_clear_background(obj))
    return struct.unpack("<Q", payload)[0]


def test_handles_from_ints_ctypes_objects_values_and_numbers():
    cell = ctypes.c_int(5)
    pointer = ctypes.pointer(cell)
    assert handle_of(0x1234) == 0x1234
    assert handle_of(2 ** 64 - 1) == 2 ** 64 - 1
    assert handle_of(True) == 1
    assert handle_of(cell) == ctypes.addressof(cell)
    assert handle_of(pointer) == ctypes.addressof(pointer)  # the pointer's own storage
    assert handle_of(Contents(cell)) == ctypes.addressof(cell)
    assert handle_of(Valued(77)) == 77
    assert handle_of(3.9) == 3
    assert handle_of("12") == 12
    assert handle_of(IntLike(99)) == 99
    with pytest.raises(TypeError):
        handle_of(Valued(None))  # value None: int() of the object itself


def test_an_exception_outside_exception_is_not_swallowed():
    class Interrupting:
        @property
        def contents(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        handle_of(Interrupting())


# ---------------------------------------------------------------------------------------
# Growth

def test_small_buffers_grow_and_keep_every_record():
    small, large = NCB(256, 256), NCB()
    for rec in (small, large):
        for k in range(2000):
            rec.buffer_set_layout_rect(k, 1, 2, 3, 4).text_set_text(H, f"text {k}")
    assert len(small) == 4000
    assert small.build() == large.build()


def test_a_single_large_record_text_and_reuse_after_clear():
    rec = NCB(256, 256)
    big = "x" * 100_000
    rec.text_set_text(H, big)
    assert table_strings(rec.build()) == [big.encode()]
    rec.clear()
    rec.buffer_mark_redraw(3)
    assert rec.build() == bytes([34, 4, 0, 0, 0, 3, 0, 0, 0])


@pytest.fixture
def engine_alloc():
    """The allocator switch of the engine the module carries: fail the n-th call from now."""
    lib = ctypes.CDLL(m.__file__)
    lib.dulm_alloc_fail_at.argtypes = [ctypes.c_uint64]
    yield lib.dulm_alloc_fail_at
    lib.dulm_alloc_fail_at(0)


def test_a_buffer_that_cannot_grow_raises_and_keeps_what_it_had(engine_alloc):
    rec = NCB(256, 256)
    for _ in range(28):  # 252 of the 256 bytes
        rec.buffer_mark_redraw(1)
    before = rec.build()
    engine_alloc(1)
    with pytest.raises(MemoryError, match="^Failed to reallocate command buffer$"):
        rec.buffer_mark_redraw(2)
    engine_alloc(0)
    assert len(rec) == 28 and rec.build() == before
    engine_alloc(1)
    with pytest.raises(MemoryError, match="^Failed to reallocate string buffer$"):
        rec.text_set_text(H, "y" * 300)
    engine_alloc(0)
    assert rec.build() == before
    rec.text_set_text(H, "y" * 300)
    assert table_strings(rec.build()) == [b"y" * 300] and len(rec) == 29


# ---------------------------------------------------------------------------------------
# Batch, length, pickling, garbage collection

def test_batch_is_a_recorder_that_records_alike():
    assert issubclass(m.Batch, NCB)
    assert NCB.__name__ == "NativeCommandBuffer" and m.Batch.__name__ == "Batch"
    assert NCB.__module__ == "dulm.core._dulm_cy" and m.Batch.__module__ == "dulm.core._dulm_cy"
    b, n = m.Batch(), NCB()
    for rec in (b, n):
        rec.scene_init("main").box_set_colors(H, 1, 2, 3, 4, 5, 6).add_init_scene("other")
    assert b.build() == n.build() and len(b) == 3
    b.clear()
    assert b.build() == b"" and not b


def test_no_instance_dict_or_weak_references_on_the_types_themselves():
    rec = NCB()
    with pytest.raises(AttributeError):
        rec.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(rec)

    class Sub(m.Batch):
        pass

    s = Sub()
    s.anything = 1
    assert weakref.ref(s)() is s


@pytest.mark.parametrize("kind", [NCB, m.Batch])
def test_pickling_and_copying_are_refused(kind):
    rec = kind().scene_init("main")
    for attempt in (lambda: pickle.dumps(rec), lambda: copy.copy(rec),
                    lambda: copy.deepcopy(rec), rec.__reduce__, lambda: rec.__setstate__(None)):
        with pytest.raises(TypeError, match="__reduce__"):
            attempt()
    assert "__reduce__" in kind.__dict__ and "__setstate__" in kind.__dict__
    assert len(rec) == 1


def test_a_recorder_in_a_reference_cycle_is_collected():
    class Sub(NCB):
        pass

    rec = Sub()
    rec.scene_init("main")
    rec.me = rec
    gone = weakref.ref(rec)
    del rec
    gc.collect()
    assert gone() is None


def test_the_collector_sees_the_string_table():
    rec = NCB().scene_init("main")
    assert any(isinstance(r, dict) and b"main" in r for r in gc.get_referents(rec))


# ---------------------------------------------------------------------------------------
# Argument binding, with the method's name in the messages

@pytest.mark.parametrize("call, text", [
    (lambda r: r.scene_init(), "scene_init() takes exactly 1 positional argument (0 given)"),
    (lambda r: r.text_set_text(text="a"),
     "text_set_text() takes exactly 2 positional arguments (0 given)"),
    (lambda r: r.text_set_text(H, "a", text="b"),
     "text_set_text() got multiple values for keyword argument 'text'"),
    (lambda r: r.text_set_text(H, colour="b"),
     "text_set_text() got an unexpected keyword argument 'colour'"),
    (lambda r: r.buffer_set_layout_slot(),
     "buffer_set_layout_slot() takes at least 1 positional argument (0 given)"),
    (lambda r: r.buffer_set_layout_slot(*range(14)),
     "buffer_set_layout_slot() takes at most 13 positional arguments (14 given)"),
    (lambda r: r.__exit__(None, None),
     "__exit__() takes exactly 3 positional arguments (2 given)"),
    (lambda r: r.execute_serialized(),
     "execute_serialized() takes exactly 1 positional argument (0 given)"),
])
def test_binding_errors_name_the_method(call, text):
    rec = NCB()
    with pytest.raises(TypeError) as info:
        call(rec)
    assert str(info.value) == text
    assert len(rec) == 0


@pytest.mark.parametrize("method", ["is_empty", "clear", "build", "serialize", "execute",
                                    "enqueue", "commit", "execute_native"])
def test_methods_without_parameters_refuse_arguments_by_count(method):
    rec = NCB()
    with pytest.raises(TypeError) as info:
        getattr(rec, method)(1)
    assert str(info.value) == f"{method}() takes exactly 0 positional arguments (1 given)"
    with pytest.raises(TypeError) as info:
        getattr(rec, method)(x=1)
    assert str(info.value) == f"{method}() got an unexpected keyword argument 'x'"


# ---------------------------------------------------------------------------------------
# Overrides in Python subclasses

class Spy(NCB):
    """Overrides scene_init; remembers the calls it got."""

    def __init__(self):
        super().__init__()
        self.calls = []
        self.answer = "self"

    def scene_init(self, scene_name):
        self.calls.append(scene_name)
        return self if self.answer == "self" else self.answer


def test_aliases_reach_an_override_and_return_its_result():
    spy = Spy()
    marker = object()
    assert spy.add_init_scene(marker) is spy
    assert spy.scene_init("direct") is spy  # Python's own lookup finds it too
    assert spy.calls == [marker, "direct"] and len(spy) == 0
    spy.answer = None
    assert spy.add_init_scene("n") is None
    spy.answer = m.Batch()
    assert spy.add_init_scene("b") is spy.answer


def test_a_wrong_override_result_raises_the_conversion_error():
    spy = Spy()
    spy.answer = 42
    with pytest.raises(TypeError) as info:
        spy.add_init_scene("main")
    assert str(info.value) == "Cannot convert int to dulm.core._dulm_cy.NativeCommandBuffer"


def test_aliases_on_plain_recorders_and_subclasses_without_overrides():
    class Plain(m.Batch):
        pass

    for rec in (NCB(), m.Batch(), Plain()):
        assert rec.add_init_scene("a") is rec
        assert rec.add_free_scene("a") is rec
        assert rec.add_clear_scene(b"a") is rec
        assert rec.add_create_object("TextBuilder", "a", 1, 0.5, 0, 0) is rec
        expected = (NCB().scene_init("a").scene_free("a").scene_clear("a")
                    .object_create("TextBuilder", "a", 1, 0.5, 0, 0).build())
        assert rec.build() == expected


def test_add_create_object_converts_its_fractions_before_the_target():
    class Creating(NCB):
        def object_create(self, *args):
            self.args = args
            return None

    rec = Creating()
    with pytest.raises(TypeError):
        rec.add_create_object("b", "s", 1, "tall", 0, 0)
    assert not hasattr(rec, "args")
    rec.add_create_object("b", "s", 1, True, 0.1, 0)
    assert rec.args == ("b", "s", 1.0, 1.0, struct.unpack("<f", struct.pack("<f", 0.1))[0], 0.0)
    assert all(type(a) is float for a in rec.args[2:])


@pytest.mark.parametrize("result, text", [
    (bytearray(b"x"), "Expected bytes, got bytearray"),
    ("text", "Expected bytes, got str"),
    (type("BytesSub", (bytes,), {})(b"x"), "Expected bytes, got BytesSub"),
])
def test_serialize_checks_what_an_overridden_build_returns(result, text):
    class Building(m.Batch):
        def build(self):
            return result

    with pytest.raises(TypeError) as info:
        Building().scene_init("main").serialize()
    assert str(info.value) == text


def test_serialize_returns_an_overridden_builds_bytes_or_none():
    for value in (b"custom", None):
        class Building(NCB):
            def build(self):
                return value

        assert Building().serialize() == value


def test_an_override_set_on_the_instance_is_honoured():
    class Sub(NCB):
        pass

    rec = Sub()
    rec.scene_init = lambda name: None
    assert rec.add_init_scene("x") is None and len(rec) == 0
