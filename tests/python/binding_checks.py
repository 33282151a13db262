"""Checks shared by the widget function tests: the refusals every widget function gives for
wrong calls, handles that name no live object of a builder, and how text setters copy."""

import contextlib
import gc
import inspect

import pytest

from dulm.core import _dulm_cy as m
from widget_states import fields


def raises(exc, text, f, /, *args, **kwargs):
    """f(*args, **kwargs) raises exactly `exc`, with the message `text` unless it is None."""
    with pytest.raises(exc) as info:
        f(*args, **kwargs)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text


def check_wrong_calls(f, name, params, args, *, surplus=True):
    """The signature of `f` and its refusals of wrong calls (`args` follow the handle): none
    given, an unknown keyword and a negative handle; with `surplus`, also one argument too
    many and a keyword that repeats a positional one."""
    n = len(params)
    assert tuple(inspect.signature(f).parameters) == params
    assert f.__defaults__ is None
    plural = "" if n == 1 else "s"
    raises(TypeError, f"{name}() takes exactly {n} positional argument{plural} (0 given)", f)
    if surplus:
        raises(TypeError,
               f"{name}() takes exactly {n} positional argument{plural} ({n + 1} given)",
               f, 0, *args, 0)
    raises(TypeError, f"{name}() got an unexpected keyword argument 'colour'", f, 0, *args,
           colour=1)
    if surplus:
        last = params[-1]
        raises(TypeError, f"{name}() got multiple values for keyword argument '{last}'", f, 0,
               *args, **{last: args[-1] if args else 0})
    raises(OverflowError, "can't convert negative value to size_t", f, -1, *args)


@contextlib.contextmanager
def dead_handles(builder):
    """Handles of no live object of `builder`: one of a freed object, one of an object outside
    every scene, and two that were never objects."""
    name = builder.encode() + b"Builder"
    uid = m.dulm_create_object(name, b"main", 1.0, 1.0, 0.0, 0.0)
    freed = m._dulm_get_object_addr_by_uid(uid)
    m.dulm_free_buffer(b"main", uid)
    block = m.dulm_objects_new_object(name, b"main", 1.0, 1.0, 0.0, 0.0)
    try:
        yield [freed, block, 8, 2**64 - 1]
    finally:
        m.dulm_free_object_ptr(block)


def check_refused_handles(f, args, home, foreign, foreign_builder, neutral, more=()):
    """Handles that name no live object of `home`'s family (the `foreign` object of
    `foreign_builder`, dead handles and `more`) are answered as the handle 0 is, and the
    foreign object is left alone."""
    before = fields(foreign, foreign_builder)
    with dead_handles(home) as dead:
        for handle in [foreign] + dead + list(more):
            assert f(handle, *args) == neutral, handle
    assert fields(foreign, foreign_builder) == before


def check_text_copies(f, h, read, param, refused=(None, "str")):
    """The text setter `f` copies its bytes up to the first NUL into the widget (read back by
    read()), and refuses each of `refused` by the type of its parameter `param`, keeping the
    text it had."""
    text = "grüße ".encode() + str(id(f)).encode()  # made here, so only this call holds it
    assert f(h, text) == 0
    del text
    gc.collect()
    assert read() == "grüße ".encode() + str(id(f)).encode()
    assert f(h, b"ab\x00cd") == 0
    assert read() == b"ab"
    assert f(h, b"") == 0
    assert read() == b""

    assert f(h, b"kept") == 0
    for bad in refused:
        text = ("expected bytes, NoneType found" if bad is None else
                f"Argument '{param}' has incorrect type "
                f"(expected bytes, got {type(bad).__name__})")
        raises(TypeError, text, f, h, bad)
    assert read() == b"kept"
