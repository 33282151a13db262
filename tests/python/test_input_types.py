"""The input value types KeyboardKey, MouseKey and InputSnapshot, and the input functions:
listening, snapshots, the mouse capture and key injection."""

import gc
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

from dulm.core import _dulm_cy as m

INT_FIELDS = {
    m.KeyboardKey: ["btn", "code", "scancode", "modifiers", "pressed", "repeat", "has_event"],
    m.MouseKey: ["event", "btn", "buttons_held", "col", "row", "has_event"],
    m.InputSnapshot: ["term_x", "term_y"],
}
INT_ATTRS = [(t, name) for t, names in INT_FIELDS.items() for name in names]
FLAGS = ["consumed_keyboard", "consumed_mouse"]


class WithInt:
    def __int__(self):
        return 42


class OnlyIndex:
    def __index__(self):
        return 1


class BadInt:
    def __int__(self):
        return "7"


class BadTruth:
    def __bool__(self):
        raise RuntimeError("no truth")


# ---- construction and shape


@pytest.mark.parametrize("type_", list(INT_FIELDS))
def test_construction_ignores_arguments_and_zeroes_every_field(type_):
    for obj in (type_(), type_(1, 2, x=3)):
        assert type(obj) is type_
        assert [getattr(obj, n) for n in INT_FIELDS[type_]] == [0] * len(INT_FIELDS[type_])
    assert type_.__qualname__ == type_.__name__
    assert type_.__module__ == "dulm.core._dulm_cy"
    assert type_.__doc__ is None


def test_a_new_snapshot_has_false_flags_and_no_events():
    s = m.InputSnapshot(object())
    assert (s.consumed_keyboard, s.consumed_mouse) == (False, False)
    assert s.keyboard is None and s.mouse is None and s._keyboard is None and s._mouse is None


@pytest.mark.parametrize("type_", list(INT_FIELDS))
def test_instances_have_no_dict_but_subclasses_do(type_):
    obj = type_()
    with pytest.raises(AttributeError):
        obj.extra = 1
    assert not hasattr(obj, "__dict__")

    class Sub(type_):
        pass

    sub = Sub()
    sub.extra = 1
    assert sub.__dict__ == {"extra": 1}
    assert isinstance(sub, type_)


def test_identity_comparison_and_default_repr():
    a, b = m.KeyboardKey(), m.KeyboardKey()
    assert a != b and a == a
    assert repr(a).startswith("<dulm.core._dulm_cy.KeyboardKey object at ")


# ---- integer attributes


@pytest.mark.parametrize("type_,name", INT_ATTRS)
def test_every_int_attribute_stores_32_bits_and_refuses_deletion(type_, name):
    obj = type_()
    for v in (-2**31, 2**31 - 1, 7):
        setattr(obj, name, v)
        assert getattr(obj, name) == v
    with pytest.raises(NotImplementedError, match="^__del__$"):
        delattr(obj, name)
    assert getattr(obj, name) == 7


@pytest.mark.parametrize("value,stored", [
    (3.9, 3), (-3.9, -3), (True, 1), (WithInt(), 42), (2**31 - 1, 2**31 - 1),
])
def test_int_assignment_converts_like_the_int_kind(value, stored):
    k = m.KeyboardKey()
    k.code = value
    assert k.code == stored and type(k.code) is int


@pytest.mark.parametrize("value,error,text", [
    (2**31, OverflowError, None),
    (-2**31 - 1, OverflowError, None),
    ("1", TypeError, "an integer is required"),
    (None, TypeError, "an integer is required"),
    (OnlyIndex(), TypeError, "an integer is required"),
    (BadInt(), TypeError, r"__int__ returned non-int \(type str\)"),
])
def test_a_failed_int_assignment_raises_and_keeps_the_old_value(value, error, text):
    k = m.KeyboardKey()
    k.code = 5
    with pytest.raises(error, match=text):
        k.code = value
    assert k.code == 5


# ---- flags and object fields


@pytest.mark.parametrize("name", FLAGS)
def test_consumed_flags_store_truth(name):
    s = m.InputSnapshot()
    for value, stored in (([1], True), ([], False), (5, True), (0.0, False)):
        setattr(s, name, value)
        assert getattr(s, name) is stored
    setattr(s, name, True)
    with pytest.raises(RuntimeError, match="no truth"):
        setattr(s, name, BadTruth())
    assert getattr(s, name) is True
    with pytest.raises(NotImplementedError, match="^__del__$"):
        delattr(s, name)
    assert getattr(s, name) is True


@pytest.mark.parametrize("field", ["keyboard", "mouse"])
def test_event_fields_take_any_object_and_their_views_are_read_only(field):
    s = m.InputSnapshot()
    marker = object()
    setattr(s, "_" + field, 5)
    assert getattr(s, field) == 5
    setattr(s, "_" + field, marker)
    assert getattr(s, field) is marker
    delattr(s, "_" + field)
    assert getattr(s, field) is None and getattr(s, "_" + field) is None
    with pytest.raises(AttributeError):
        setattr(s, field, None)
    with pytest.raises(AttributeError):
        delattr(s, field)


def test_a_cycle_through_a_snapshot_is_collected():
    class Holder:
        pass

    s = m.InputSnapshot()
    h = Holder()
    h.snapshot = s
    s._keyboard = h
    s._mouse = [s]
    ref = weakref.ref(h)
    del s, h
    gc.collect()
    assert ref() is None


# ---- the input functions without listening


@pytest.mark.parametrize("fn", [m.get_input_snapshot, m.peek_input_snapshot])
def test_snapshots_before_listening_are_empty_and_new(fn):
    a, b = fn(), fn()
    assert a is not b
    for s in (a, b):
        assert type(s) is m.InputSnapshot
        assert (s.term_x, s.term_y, s.consumed_keyboard, s.consumed_mouse) == (0, 0, False, False)
        assert s.keyboard is None and s.mouse is None


def test_docstrings():
    assert m.get_input_snapshot.__doc__ == (
        "Return input snapshot as a lightweight Python object.\n"
        "    Returns empty snapshot if listen_input() has not been called.")
    assert m.peek_input_snapshot.__doc__ == (
        "Return the latest native input snapshot without consuming queued events.")
    for fn in (m.listen_input, m.stop_input_listening, m.dulm_inject_key,
               m.dulm_mouse_capture_begin, m.dulm_mouse_capture_end,
               m.dulm_get_mouse_capture_uid):
        assert fn.__doc__ is None


def test_mouse_capture_statuses():
    assert m.dulm_mouse_capture_end(0) == 0
    assert m.dulm_get_mouse_capture_uid() == -1
    assert m.dulm_mouse_capture_begin(0) == -3
    assert m.dulm_mouse_capture_begin(-4) == -3
    assert m.dulm_get_mouse_capture_uid() == -1
    assert m.dulm_mouse_capture_begin(5) == 0
    assert m.dulm_mouse_capture_begin(0) == -3
    assert m.dulm_get_mouse_capture_uid() == 5
    assert m.dulm_mouse_capture_end(7) == -4
    assert m.dulm_get_mouse_capture_uid() == 5
    assert m.dulm_mouse_capture_begin(6) == 0  # replaces the holder
    assert m.dulm_mouse_capture_end(6) == 0
    assert m.dulm_get_mouse_capture_uid() == -1
    assert m.dulm_mouse_capture_end(3) == -4  # nobody holds it
    assert m.dulm_mouse_capture_begin(9) == 0
    assert m.dulm_mouse_capture_end(0) == 0  # 0 always releases
    assert m.dulm_get_mouse_capture_uid() == -1
    with pytest.raises(TypeError, match="an integer is required"):
        m.dulm_mouse_capture_begin("1")


def test_key_injection_is_not_offered():
    with pytest.raises(NotImplementedError) as info:
        m.dulm_inject_key(1, True)
    assert str(info.value) == "" and info.value.args == ()
    with pytest.raises(NotImplementedError):
        m.dulm_inject_key(key=None, is_down=None)
    with pytest.raises(TypeError, match=r"takes exactly 2 positional arguments \(1 given\)"):
        m.dulm_inject_key(1)


# ---- listening, in a child process whose standard input is a pipe it writes to itself

PRELUDE = textwrap.dedent("""
    import os, time
    read_end, write_end = os.pipe()
    os.dup2(read_end, 0)
    from dulm.core import _dulm_cy as m

    def key_of(s):
        k = s.keyboard
        return (k.btn, k.code, k.scancode, k.modifiers, k.pressed, k.repeat, k.has_event)

    def next_key(fn=m.get_input_snapshot):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            s = fn()
            if s.keyboard is not None and s.keyboard.has_event:
                return s
            time.sleep(0.002)
        raise AssertionError("no key arrived")
""")


def run_child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


def test_a_snapshot_while_listening_carries_both_records_without_events():
    run_child("""
        m.listen_input()
        for fn in (m.get_input_snapshot, m.peek_input_snapshot):
            s = fn()
            assert type(s.keyboard) is m.KeyboardKey and type(s.mouse) is m.MouseKey
            assert s.keyboard is s._keyboard and s.mouse is s._mouse
            assert s.keyboard.has_event == 0 and s.mouse.has_event == 0
            assert (s.term_x, s.term_y, s.consumed_keyboard, s.consumed_mouse) == (0, 0, False, False)
        m.stop_input_listening()
    """)


def test_get_pops_one_event_and_peek_pops_none():
    run_child("""
        m.listen_input()
        os.write(write_end, b"ab")
        first = next_key()
        assert key_of(first) == (97, 97, -1, 0, 1, 0, 1)
        # peek repeats the current record and takes nothing from the ring
        assert key_of(m.peek_input_snapshot()) == (97, 97, -1, 0, 1, 0, 1)
        assert key_of(next_key()) == (98, 98, -1, 0, 1, 0, 1)
        # nothing queued: only has_event clears, the rest repeats the last key
        assert key_of(m.get_input_snapshot()) == (98, 98, -1, 0, 1, 0, 0)
        # the objects handed out earlier are copies that later pops do not change
        assert first.keyboard.code == 97 and first.keyboard.has_event == 1
        m.stop_input_listening()
    """)


def test_stopping_makes_snapshots_empty_and_listening_again_reads_anew():
    run_child("""
        m.listen_input()
        # One write is one read of the thread, whose records are all queued before the
        # thread can stop: once "w" came out, "x" waits in the ring.
        os.write(write_end, b"wx")
        assert next_key().keyboard.code == ord("w")
        m.stop_input_listening()
        for fn in (m.get_input_snapshot, m.peek_input_snapshot):
            s = fn()
            assert s.keyboard is None and s.mouse is None
        m.stop_input_listening()  # not running: nothing happens
        m.listen_input()          # empties the rings; the pipe is read again
        os.write(write_end, b"y")
        assert next_key().keyboard.code == ord("y")
        m.listen_input()          # already running: changes nothing
        m.stop_input_listening()
    """)


def test_the_flag_outlives_shutdown_and_init_does_not_set_it():
    run_child("""
        assert m.init() == 0
        assert m.get_input_snapshot().keyboard is None  # thread runs, flag is 0
        m.listen_input()
        assert m.shutdown() == 0
        s = m.get_input_snapshot()  # still listening: the engine's records
        assert type(s.keyboard) is m.KeyboardKey and s.keyboard.has_event == 0
        m.stop_input_listening()
    """)
