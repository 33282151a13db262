"""Lifecycle, frame, terminal size, clock, lock, builder and statistics functions."""

import os
import subprocess
import sys
import textwrap

import pytest

from support import buffer_address
from dulm.core import _dulm_cy as m

STATS_KEYS = [
    "frame_counter", "batch_commit_ms", "cache_refresh_ms", "input_ms", "routing_ms",
    "buffer_ms", "composite_ms", "python_commit_ms", "total_ms", "composite_skipped",
    "composite_forced", "traversal_cache_hit", "traversal_cache_miss", "size_changed",
    "has_input", "has_scene", "has_subcycles",
]


def test_registry_lifecycle_returns_statuses():
    assert m.init_registry() == 0
    assert m.dulm_init_registry() == 0  # again: the engine resets it
    assert m.destroy_registry() == 0
    assert m.dulm_destroy_registry() == 0  # unpaired: the engine's status, never raised


def test_loop_stats_before_any_frame():
    # The statistics outlive re-initialisation, so "before any frame" needs a fresh process.
    code = textwrap.dedent(f"""
        from dulm.core import _dulm_cy as m
        KEYS = {STATS_KEYS!r}
        m.init_registry()
        stats = m.get_core_loop_stats()
        assert list(stats) == KEYS, list(stats)
        assert stats["frame_counter"] == 0
        for key in KEYS[1:9]:
            assert stats[key] == 0.0 and type(stats[key]) is float, key
        for key in KEYS[9:]:
            assert stats[key] is False, key
        assert m.get_core_loop_stats() is not stats
        m.destroy_registry()
    """)
    proc = subprocess.run([sys.executable, "-c", code], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


def test_builder_registration_statuses(registry):
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_register_standart_builders() == -6
    assert m.py_dulm_builder_unregister(b"dulm", b"TextBuilder") in (-9, -11)
    assert m.py_dulm_builder_unregister(b"dulm", b"NoSuchBuilder") < 0


def test_lock_is_reentrant(registry):
    for _ in range(2):
        assert m.dulm_lock() is None
    for _ in range(2):
        assert m.dulm_unlock() is None


def test_clock_does_not_go_back():
    a = m.time_now_us()
    b = m.dulm_time_now_us()
    assert isinstance(a, int) and 0 <= a <= b


def test_terminal_size_is_a_pair_of_positive_ints():
    for f in (m.get_terminal_size, m.dulm_get_terminal_size):
        w, h = f()
        assert w > 0 and h > 0


def test_scene_cache_functions_do_nothing(registry):
    m.dulm_init_scene(b"a")
    assert m.dulm_cache_scenes() is None
    assert m.dulm_restore_scenes() is None
    assert m.dulm_get_scenes() == [b"a"]


def root_size_after(w, h):
    """The size a full-size root buffer resolves to after set_terminal_size(w, h)."""
    m.set_terminal_size(w, h)
    uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    buf = buffer_address(b"main", uid)
    assert buf
    m.dulm_resolve_geometry(buf)
    return m.buffer_width(buf), m.buffer_height(buf)


@pytest.mark.parametrize("w,h", [(100, 40), (37, 9)])
def test_set_terminal_size_is_what_geometry_uses(scene, w, h):
    assert root_size_after(w, h) == (w, h)


def test_set_terminal_size_stores_values_unchecked_until_the_next_frame(scene):
    m.main_loop()
    assert m.set_terminal_size(-5, 0) is None
    m.main_loop()  # takes the console's size again: a change from the values given
    stats = m.get_core_loop_stats()
    assert stats["size_changed"] is True and stats["frame_counter"] == 2
    m.main_loop()
    assert m.get_core_loop_stats()["size_changed"] is False
    m.set_terminal_size(*m.get_terminal_size())
    m.main_loop()
    assert m.get_core_loop_stats()["size_changed"] is False


def test_set_terminal_size_truncates_floats(scene):
    assert root_size_after(80.9, 24.2) == (80, 24)


def test_full_start_and_shutdown_without_a_terminal():
    # init() prepares the terminal and starts the input thread; run it in a child whose
    # standard streams are not a terminal.
    code = textwrap.dedent("""
        from dulm.core import _dulm_cy as m
        assert m.init() == 0
        assert m.shutdown() == 0
        assert m.dulm_init() == 0
        assert m.dulm_register_standart_builders() == 0
        assert m.dulm_init_scene(b"main") == 0
        m.main_loop()
        assert m.dulm_shutdown() == 0
        print("ok")
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run([sys.executable, "-c", code], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.endswith("ok\n")
