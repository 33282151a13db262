"""Argument matching and the parameter kinds: the exact texts, conversions and bounds."""

import traceback
import warnings

import pytest

from dulm.core import _dulm_cy as m

INT_TOO_LARGE = "Python int too large to convert to C long"


class IntLike:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 3


class FloatLike:
    def __float__(self):
        return 2.5


class BytesSub(bytes):
    pass


TEXT = b"TextBuilder"
FRACTIONS = (1.0, 1.0, 0.0, 0.0)

# (function name, args, kwargs, exception, exact message)
ERRORS = [
    # functions without parameters: the keyword test comes first
    ("init", (1,), {}, TypeError, "init() takes no arguments (1 given)"),
    ("init", (), {"x": 1}, TypeError, "init() takes no keyword arguments"),
    ("init", (1,), {"x": 1}, TypeError, "init() takes no keyword arguments"),
    ("dulm_get_scenes", (1, 2), {}, TypeError, "dulm_get_scenes() takes no arguments (2 given)"),
    # positional counts without defaults: always "exactly"
    ("set_terminal_size", (80,), {}, TypeError,
     "set_terminal_size() takes exactly 2 positional arguments (1 given)"),
    ("set_terminal_size", (80, 24, 1), {}, TypeError,
     "set_terminal_size() takes exactly 2 positional arguments (3 given)"),
    ("set_terminal_size", (), {}, TypeError,
     "set_terminal_size() takes exactly 2 positional arguments (0 given)"),
    ("dulm_free_object_ptr", (), {}, TypeError,
     "dulm_free_object_ptr() takes exactly 1 positional argument (0 given)"),
    ("dulm_free_object_ptr", (1, 2), {}, TypeError,
     "dulm_free_object_ptr() takes exactly 1 positional argument (2 given)"),
    ("dulm_set_buffer_layout_slot_by_uid", (1,) + (0,) * 11, {}, TypeError,
     "dulm_set_buffer_layout_slot_by_uid() takes exactly 13 positional arguments (12 given)"),
    ("py_dulm_object_create_ex", (b"dulm", TEXT, b"main") + FRACTIONS, {}, TypeError,
     "py_dulm_object_create_ex() takes exactly 8 positional arguments (7 given)"),
    # a missing parameter after the keywords: the position of the first one missing
    ("set_terminal_size", (), {"h": 24}, TypeError,
     "set_terminal_size() takes exactly 2 positional arguments (0 given)"),
    ("set_terminal_size", (), {"w": 80}, TypeError,
     "set_terminal_size() takes exactly 2 positional arguments (1 given)"),
    # with defaults: "at least" the required count, "at most" all of them
    ("dulm_create_object", (TEXT, b"main", 1.0, 1.0, 0.0), {}, TypeError,
     "dulm_create_object() takes at least 6 positional arguments (5 given)"),
    ("dulm_create_object", (TEXT, b"main") + FRACTIONS + (b"dulm", 1), {}, TypeError,
     "dulm_create_object() takes at most 7 positional arguments (8 given)"),
    ("dulm_objects_new_object", (), {"namespace_name": b"dulm"}, TypeError,
     "dulm_objects_new_object() takes at least 6 positional arguments (0 given)"),
    # keywords
    ("set_terminal_size", (80,), {"w": 80}, TypeError,
     "set_terminal_size() got multiple values for keyword argument 'w'"),
    ("set_terminal_size", (80, 24), {"x": 1}, TypeError,
     "set_terminal_size() got an unexpected keyword argument 'x'"),
    ("dulm_create_object", (TEXT, b"main") + FRACTIONS, {"namespace": b"dulm"}, TypeError,
     "dulm_create_object() got an unexpected keyword argument 'namespace'"),
    # int: no __int__, a bad __int__, range
    ("set_terminal_size", ("80", 24), {}, TypeError, "an integer is required"),
    ("set_terminal_size", (None, 24), {}, TypeError, "an integer is required"),
    ("set_terminal_size", (IndexOnly(), 24), {}, TypeError, "an integer is required"),
    ("set_terminal_size", (IntLike("x"), 24), {}, TypeError,
     "__int__ returned non-int (type str)"),
    ("set_terminal_size", (2**31, 24), {}, OverflowError, INT_TOO_LARGE),
    ("set_terminal_size", (-2**31 - 1, 24), {}, OverflowError, INT_TOO_LARGE),
    ("set_terminal_size", (80, 2**31), {}, OverflowError, INT_TOO_LARGE),
    ("set_terminal_size", (80, 2**70), {}, OverflowError, INT_TOO_LARGE),
    ("dulm_get_buffer_by_uid", (2**31,), {}, OverflowError, INT_TOO_LARGE),
    # the first failure in parameter order wins
    ("set_terminal_size", ("80", None), {}, TypeError, "an integer is required"),
    # size_t and unsigned long long
    ("dulm_free_object_ptr", (-1,), {}, OverflowError, "can't convert negative value to size_t"),
    ("buffer_width", (-2**70,), {}, OverflowError, "can't convert negative value to size_t"),
    ("dulm_compact_cold_scenes", (-1, 0, 0), {}, OverflowError,
     "can't convert negative value to unsigned PY_LONG_LONG"),
    ("dulm_compact_cold_scenes", (0, -1, 0), {}, OverflowError,
     "can't convert negative value to size_t"),
    ("dulm_compact_cold_scenes", (0, 0, 2**31), {}, OverflowError, INT_TOO_LARGE),
    # bytes: exactly bytes, then None refused
    ("dulm_init_scene", ("main",), {}, TypeError,
     "Argument 'name' has incorrect type (expected bytes, got str)"),
    ("dulm_init_scene", (bytearray(b"main"),), {}, TypeError,
     "Argument 'name' has incorrect type (expected bytes, got bytearray)"),
    ("dulm_init_scene", (BytesSub(b"main"),), {}, TypeError,
     "Argument 'name' has incorrect type (expected bytes, got BytesSub)"),
    ("dulm_init_scene", (None,), {}, TypeError, "expected bytes, NoneType found"),
    ("dulm_init_scene", (), {"name": None}, TypeError, "expected bytes, NoneType found"),
    ("py_dulm_builder_unregister", ("dulm", b"x"), {}, TypeError,
     "Argument 'namespace_name' has incorrect type (expected bytes, got str)"),
    ("py_dulm_builder_unregister", (None, "x"), {}, TypeError,
     "Argument 'name' has incorrect type (expected bytes, got str)"),
    ("py_dulm_builder_unregister", (None, None), {}, TypeError,
     "expected bytes, NoneType found"),
    ("dulm_get_buffer", ("main", 1), {}, TypeError,
     "Argument 'scene_name' has incorrect type (expected bytes, got str)"),
    # numbers are converted before the bytes are tested
    ("dulm_create_object", (TEXT, "main", "1", 1.0, 0.0, 0.0), {}, TypeError,
     "must be real number, not str"),
    ("dulm_create_object", (TEXT, "main") + FRACTIONS, {}, TypeError,
     "Argument 'scene_name' has incorrect type (expected bytes, got str)"),
    ("dulm_subcycle_init", (None, -1), {}, OverflowError,
     "can't convert negative value to size_t"),
    ("dulm_subcycle_init", (None, 0), {}, TypeError, "expected bytes, NoneType found"),
    ("dulm_init_buffer", (None, 0), {}, TypeError, "expected bytes, NoneType found"),
    # float: the interpreter's own error for a non-number
    ("dulm_set_buffer_layout_slot_by_uid", (1, None) + (0,) * 11, {}, TypeError,
     "must be real number, not NoneType"),
]


@pytest.mark.parametrize("name,args,kwargs,exc,text", ERRORS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(ERRORS)])
def test_argument_errors(name, args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        getattr(m, name)(*args, **kwargs)
    assert str(info.value) == text
    assert type(info.value) is exc
    # The failing call leaves a traceback entry named after the module and the function.
    assert traceback.extract_tb(info.value.__traceback__)[-1].name == f"dulm.core._dulm_cy.{name}"


def test_non_string_keywords_are_refused():
    with pytest.raises(TypeError, match="keywords must be strings"):
        m.set_terminal_size(80, **{1: 2})


def test_keywords_fill_parameters_in_any_order(registry):
    m.set_terminal_size(h=24, w=80)
    m.set_terminal_size(80, h=24)
    assert m.dulm_init_scene(name=b"kw") == 0
    assert m.dulm_get_scene(name=b"kw") != 0


@pytest.fixture
def uid(scene):
    uid = m.dulm_create_object(TEXT, b"main", *FRACTIONS)
    assert uid > 0
    return uid


def z_after(uid, value):
    assert m.dulm_set_buffer_z_index(b"main", uid, value) == 0
    return m.dulm_get_buffer_z_index(b"main", uid)


# (value given to an int parameter, value the engine receives)
INT_VALUES = [
    (True, 1),
    (False, 0),
    (2.9, 2),
    (-2.9, -2),
    (IntLike(7), 7),
    (2**31 - 1, 2**31 - 1),
    (-2**31, -2**31),
]


@pytest.mark.parametrize("value,stored", INT_VALUES)
def test_int_kind_conversions(uid, value, stored):
    assert z_after(uid, value) == stored


def test_int_subclass_from_int_is_accepted_with_a_deprecation_warning(uid):
    with pytest.warns(DeprecationWarning, match=r"__int__ returned non-int \(type bool\)"):
        assert z_after(uid, IntLike(True)) == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            m.dulm_set_buffer_z_index(b"main", uid, IntLike(True))


def slot_after(uid, grow):
    rest = (1.0, -1, 0, 0, -1, -1, -1, 0, 0, 1, 1)
    assert m.dulm_set_buffer_layout_slot_by_uid(uid, grow, *rest) == 0
    return m.dulm_get_buffer_layout_slot_by_uid(uid)["grow"]


# (value given to a float parameter, the 32-bit float stored)
FLOAT_VALUES = [
    (2, 2.0),
    (0.1, 0.10000000149011612),
    (FloatLike(), 2.5),
    (IndexOnly(), 3.0),
    (True, 1.0),
    (1e40, float("inf")),
    (-1e40, float("-inf")),
    (3.4028235e38, 3.4028234663852886e38),
]


@pytest.mark.parametrize("value,stored", FLOAT_VALUES)
def test_float_kind_conversions(uid, value, stored):
    assert slot_after(uid, value) == stored


def test_unsigned_bounds_are_accepted(registry):
    assert m.dulm_free_object_ptr(0) is None
    assert m.dulm_free_object_ptr(2**64 - 1) is None
    assert m.dulm_free_object_ptr(2.9) is None
    assert m.buffer_width(IntLike(2**63)) == 0
    assert m.dulm_compact_cold_scenes(2**64 - 1, 2**64 - 1, 0) == 0


@pytest.mark.parametrize("name,args", [
    ("dulm_free_object_ptr", (2**64,)),
    ("dulm_compact_cold_scenes", (2**64, 0, 0)),
    ("dulm_compact_cold_scenes", (0, 2**64, 0)),
])
def test_unsigned_values_from_two_to_the_64_overflow(name, args):
    with pytest.raises(OverflowError):
        getattr(m, name)(*args)


def test_bytes_are_read_up_to_the_first_nul(registry):
    assert m.dulm_init_scene(b"ab\x00cd") == 0
    assert m.dulm_get_scenes() == [b"ab"]
