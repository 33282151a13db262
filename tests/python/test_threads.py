"""The GIL rule: functions that wait for the registry lock, and the frame, let other Python
threads run. Each case runs in a child process, so that a deadlock fails the test instead
of hanging it."""

import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    from dulm.core import _dulm_cy as m
    from lock_waits import call_while_locked

    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    block = m.dulm_objects_new_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    addr = m._dulm_get_object_addr_by_uid(uid)

    def holds_lock_while(call):
        # This thread holds the registry lock; another thread makes the call, which must
        # wait for the lock with the GIL released, so this thread keeps running Python.
        assert call_while_locked(m, call), "the call did not wait for the registry lock"
""")

CALLS = [
    "m.set_terminal_size(100, 30)",
    "m.dulm_get_scenes()",
    "m.force_scene_redraw(b'main')",
    "m.set_current_scene_name(b'main')",
    "m.dulm_init_scene(b'other')",
    "m.dulm_create_object(b'TextBuilder', b'main', 1.0, 1.0, 0.0, 0.0)",
    "m.py_dulm_object_create_ex(b'dulm', b'TextBuilder', b'main', 1.0, 1.0, 0.0, 0.0, 0)",
    "m.py_dulm_builder_unregister(b'dulm', b'NoSuchBuilder')",
    "m.dulm_free_object_ptr(block)",
    "m.buffer_width(12345)",
    "m.dulm_subcycle_init(b'main', addr)",
    # The terminal's settings, and what it was found to be, are written and read under the
    # lock that the frames hold.
    "m.py_dulm_terminal_config_set_probe_mode(0)",
    "m.py_dulm_terminal_config_set_encoding(2)",
    "m.py_dulm_terminal_config_set_ascii_fallback(0)",
    "m.py_dulm_terminal_config_get_probe_mode()",
    "m.py_dulm_terminal_config_get_encoding()",
    "m.py_dulm_terminal_select_policy()",
    "m.py_dulm_terminal_get_info()",
    # The registry's lifecycle.
    "m.init_registry()",
    "m.destroy_registry()",
    "m.dulm_shutdown()",
]


def run_child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


@pytest.mark.parametrize("call", CALLS)
def test_lock_waits_release_the_gil(call):
    run_child(f"holds_lock_while(lambda: {call})")


def test_the_lock_holder_can_call_lock_taking_functions_itself():
    run_child("""
        m.dulm_lock()
        args = (b'dulm', b'TextBuilder', b'main', 1.0, 1.0, 0.0, 0.0, 0)
        assert m.py_dulm_object_create_ex(*args) > 0
        assert m.py_dulm_builder_unregister(b'dulm', b'NoSuchBuilder') < 0
        m.set_terminal_size(90, 30)
        m.dulm_unlock()
    """)


def test_a_second_thread_runs_while_a_frame_waits():
    run_child("holds_lock_while(m.main_loop)")
