"""The pickled state of KeyboardKey, MouseKey and InputSnapshot: reduce forms, round trips
through pickle and copy, the unpickling functions and their checksum guard."""

import copy
import pickle

import pytest

from dulm.core import _dulm_cy as m

# type, written checksum, accepted checksums, state order, unpickling function
LAYOUTS = [
    (m.KeyboardKey, 0xfd28a93, (0xfd28a93, 0x45de4ec, 0x4df6bf3),
     ["btn", "code", "has_event", "modifiers", "pressed", "repeat", "scancode"],
     m._unpickle_KeyboardKey),
    (m.MouseKey, 0x4465b4f, (0x4465b4f, 0x55c000d, 0xa0bf028),
     ["btn", "buttons_held", "col", "event", "has_event", "row"],
     m._unpickle_MouseKey),
    (m.InputSnapshot, 0xedf3607, (0xedf3607, 0xc65124c, 0xb826311),
     ["_keyboard", "_mouse", "consumed_keyboard", "consumed_mouse", "term_x", "term_y"],
     m._unpickle_InputSnapshot),
]
INT_LAYOUTS = LAYOUTS[:2]


class KeySub(m.KeyboardKey):
    pass


class MouseSub(m.MouseKey):
    pass


class SnapshotSub(m.InputSnapshot):
    pass


def numbered(type_, names):
    """An instance whose int fields hold distinct values (1, 2, ...) in state order."""
    obj = type_()
    for k, name in enumerate(names):
        setattr(obj, name, k + 1)
    return obj


def fields(obj, names):
    return [getattr(obj, n) for n in names]


def full_snapshot():
    s = m.InputSnapshot()
    s.term_x, s.term_y, s.consumed_keyboard = 3, 4, True
    s._keyboard = numbered(m.KeyboardKey, LAYOUTS[0][3])
    s._mouse = numbered(m.MouseKey, LAYOUTS[1][3])
    return s


# ---- reduce forms


def test_a_key_reduces_to_the_plain_form():
    k = m.KeyboardKey()
    k.btn = k.code = 65
    assert k.__reduce__() == (m._unpickle_KeyboardKey,
                              (m.KeyboardKey, 0xfd28a93, (65, 65, 0, 0, 0, 0, 0)))


@pytest.mark.parametrize("type_,written,accepted,names,fn", INT_LAYOUTS)
def test_int_types_state_is_in_alphabetical_order(type_, written, accepted, names, fn):
    obj = numbered(type_, names)
    assert obj.__reduce__() == (fn, (type_, written, tuple(range(1, len(names) + 1))))


def test_snapshot_forms_depend_on_its_events():
    empty = m.InputSnapshot()
    assert empty.__reduce__() == (m._unpickle_InputSnapshot,
                                  (m.InputSnapshot, 0xedf3607, (None, None, False, False, 0, 0)))
    s = full_snapshot()
    fn, args, state = s.__reduce__()
    assert (fn, args) == (m._unpickle_InputSnapshot, (m.InputSnapshot, 0xedf3607, None))
    assert state == (s._keyboard, s._mouse, True, False, 3, 4)
    assert state[0] is s._keyboard


@pytest.mark.parametrize("type_,written,accepted,names,fn", LAYOUTS)
def test_reduce_takes_no_arguments(type_, written, accepted, names, fn):
    with pytest.raises(TypeError):
        type_().__reduce__(1)


# ---- round trips


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("type_,written,accepted,names,fn", INT_LAYOUTS)
def test_int_types_round_trip(type_, written, accepted, names, fn, protocol):
    obj = numbered(type_, names)
    obj.has_event = -2**31
    back = pickle.loads(pickle.dumps(obj, protocol))
    assert type(back) is type_ and back is not obj
    assert fields(back, names) == fields(obj, names)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_a_snapshot_round_trips_with_its_events(protocol):
    s = full_snapshot()
    back = pickle.loads(pickle.dumps(s, protocol))
    assert type(back) is m.InputSnapshot
    assert (back.term_x, back.term_y, back.consumed_keyboard, back.consumed_mouse) == (
        3, 4, True, False)
    assert type(back.keyboard) is m.KeyboardKey and back.keyboard is not s.keyboard
    assert type(back.mouse) is m.MouseKey
    assert fields(back.keyboard, LAYOUTS[0][3]) == fields(s.keyboard, LAYOUTS[0][3])
    assert fields(back.mouse, LAYOUTS[1][3]) == fields(s.mouse, LAYOUTS[1][3])
    empty = pickle.loads(pickle.dumps(m.InputSnapshot(), protocol))
    assert empty.keyboard is None and empty.mouse is None


def test_deep_copy_copies_events_and_shallow_copy_shares_them():
    s = full_snapshot()
    deep, shallow = copy.deepcopy(s), copy.copy(s)
    assert deep.keyboard is not s.keyboard and deep.mouse is not s.mouse
    assert deep.keyboard.code == s.keyboard.code and deep.mouse.row == s.mouse.row
    assert shallow.keyboard is s.keyboard and shallow.mouse is s.mouse
    assert shallow.term_x == 3 and shallow is not s


@pytest.mark.parametrize("sub,fn,count", [
    (KeySub, m._unpickle_KeyboardKey, 7),
    (MouseSub, m._unpickle_MouseKey, 6),
    (SnapshotSub, m._unpickle_InputSnapshot, 6),
])
def test_subclass_instances_carry_their_type_and_dict(sub, fn, count):
    obj = sub()
    assert len(obj.__reduce__()) == 2  # an empty dict keeps the plain form
    assert obj.__reduce__()[1][0] is sub
    obj.note = "kept"
    got_fn, args, state = obj.__reduce__()
    assert got_fn is fn and args[0] is sub and args[2] is None
    assert len(state) == count + 1 and state[count] == {"note": "kept"}
    back = pickle.loads(pickle.dumps(obj))
    assert type(back) is sub and back.note == "kept"


# ---- unpickling functions


@pytest.mark.parametrize("type_,written,accepted,names,fn", INT_LAYOUTS)
def test_every_accepted_checksum_loads_the_same_layout(type_, written, accepted, names, fn):
    for checksum in accepted:
        obj = fn(type_, checksum, tuple(range(len(names))))
        assert type(obj) is type_ and fields(obj, names) == list(range(len(names)))
    assert fn(type=type_, checksum=accepted[1], state=None).btn == 0


def test_unpickling_a_snapshot_without_state_gives_a_fresh_one():
    s = m._unpickle_InputSnapshot(m.InputSnapshot, 0xedf3607, None)
    assert (s.term_x, s.term_y, s.consumed_keyboard, s.consumed_mouse) == (0, 0, False, False)
    assert s.keyboard is None and s.mouse is None


@pytest.mark.parametrize("type_,written,accepted,names,fn", LAYOUTS)
def test_an_unknown_checksum_raises_pickle_error(type_, written, accepted, names, fn):
    with pytest.raises(pickle.PickleError) as info:
        fn(type_, 1, None)
    expected = "Incompatible checksums (0x1 vs (0x%x, 0x%x, 0x%x) = (%s))" % (
        *accepted, ", ".join(names))
    assert str(info.value) == expected


def test_unpickling_argument_errors():
    fn = m._unpickle_KeyboardKey
    # the state test comes before the checksum test
    for bad in ([1, 2], "x", 5):
        with pytest.raises(TypeError, match=r"Argument 'state' has incorrect type "
                                             r"\(expected tuple, got %s\)" % type(bad).__name__):
            fn(m.KeyboardKey, 1, bad)

    class TupleSub(tuple):
        pass

    with pytest.raises(TypeError, match="expected tuple, got TupleSub"):
        fn(m.KeyboardKey, 0xfd28a93, TupleSub((0,) * 7))
    with pytest.raises(TypeError, match="an integer is required"):
        fn(m.KeyboardKey, "0xfd28a93", None)
    with pytest.raises(OverflowError):
        fn(m.KeyboardKey, 2**31, None)
    with pytest.raises(TypeError):  # not a subtype of KeyboardKey
        fn(m.MouseKey, 0xfd28a93, None)
    with pytest.raises(TypeError):
        fn(int, 0xfd28a93, None)
    with pytest.raises(TypeError):
        fn(m.KeyboardKey, 0xfd28a93)
    with pytest.raises(IndexError):
        fn(m.KeyboardKey, 0xfd28a93, (1, 2))
    with pytest.raises(OverflowError):
        fn(m.KeyboardKey, 0xfd28a93, (2**31,) + (0,) * 6)


def test_unpickling_into_a_subclass_keeps_the_subclass():
    obj = m._unpickle_KeyboardKey(KeySub, 0xfd28a93, (1,) * 7 + ({"a": 1},))
    assert type(obj) is KeySub and obj.a == 1 and obj.scancode == 1


# ---- __setstate__


def test_setstate_assigns_in_order_and_stops_at_the_first_failure():
    k = m.KeyboardKey()
    with pytest.raises(IndexError):
        k.__setstate__((1, 2))
    assert (k.btn, k.code, k.has_event) == (1, 2, 0)
    k2 = m.KeyboardKey()
    with pytest.raises(TypeError, match="an integer is required"):
        k2.__setstate__((5, "x", 7, 0, 0, 0, 0))
    assert (k2.btn, k2.code, k2.has_event) == (5, 0, 0)


@pytest.mark.parametrize("bad,text", [
    ([1, 2, 3, 4, 5, 6, 7], "Expected tuple, got list"),
    (None, None),
    ({}, "Expected tuple, got dict"),
])
def test_setstate_needs_exactly_a_tuple(bad, text):
    k = m.KeyboardKey()
    with pytest.raises(TypeError, match=text):
        k.__setstate__(bad)
    assert k.btn == 0


@pytest.mark.parametrize("extra", [{}, 0, None, ""])
def test_a_falsy_eighth_item_loads_like_seven(extra):
    k = m.KeyboardKey()
    k.__setstate__(tuple(range(7)) + (extra, "ignored"))
    assert fields(k, LAYOUTS[0][3]) == list(range(7))


def test_a_dict_item_needs_an_instance_dict():
    k = m.KeyboardKey()
    with pytest.raises(AttributeError):
        k.__setstate__((0,) * 7 + ({"a": 1},))
    sub = KeySub()
    sub.__setstate__((0,) * 7 + ({"a": 1},))
    assert sub.a == 1
    with pytest.raises((TypeError, AttributeError)):
        sub.__setstate__((0,) * 7 + (5,))  # not a mapping


def test_snapshot_setstate_stores_objects_and_truth():
    s = m.InputSnapshot()
    marker = object()
    s.__setstate__((marker, 5, [1], [], 7, 8))
    assert s.keyboard is marker and s.mouse == 5
    assert (s.consumed_keyboard, s.consumed_mouse, s.term_x, s.term_y) == (True, False, 7, 8)


def test_reduce_finds_its_function_by_name_at_each_call():
    saved = m._unpickle_MouseKey
    try:
        del m._unpickle_MouseKey
        with pytest.raises(NameError, match="^name '_unpickle_MouseKey' is not defined$"):
            m.MouseKey().__reduce__()
        m._unpickle_MouseKey = "replacement"
        assert m.MouseKey().__reduce__()[0] == "replacement"
    finally:
        m._unpickle_MouseKey = saved
    assert m.MouseKey().__reduce__()[0] is saved
