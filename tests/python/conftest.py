"""Shared fixtures: the extension module and a fresh engine registry per test."""

import os

import pytest

# The tests read colours as a terminal that shows true colour receives them, whatever
# terminal runs them; the engine decides from this when it first sends a colour.
os.environ["COLORTERM"] = "truecolor"

from dulm.core import _dulm_cy


@pytest.fixture(scope="session")
def m():
    return _dulm_cy


@pytest.fixture
def registry(m):
    """A registry without terminal or input thread, torn down after the test."""
    assert m.init_registry() == 0
    yield m
    m.destroy_registry()


@pytest.fixture
def builders(registry):
    """A registry with the standard builders registered."""
    assert registry.dulm_register_standart_builders() == 0
    return registry


@pytest.fixture
def scene(builders):
    """A registered, selected scene named b"main" (the registry fixture's module)."""
    assert builders.dulm_init_scene(b"main") == 0
    assert builders.dulm_select_scene(b"main") == 0
    return builders

