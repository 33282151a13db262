"""Module initialisation: import, re-import, refusal of re-initialisation and of a second
interpreter, the six types, and the function objects' metadata."""

import ctypes
import importlib
import inspect
import os
import pickle
import subprocess
import sys
import textwrap
import types

import pytest

from dulm.core import _dulm_cy as m

NAME = "dulm.core._dulm_cy"


def test_import_enters_the_module_under_its_full_name():
    assert sys.modules[NAME] is m
    assert m.__name__ == NAME
    assert m.__file__.endswith(".so")
    assert m.__builtins__ is __builtins__ or m.__builtins__ is sys.modules["builtins"]


def test_reimport_after_removal_gives_the_same_module_and_keeps_engine_state(registry):
    assert registry.dulm_init_scene(b"kept") == 0
    del sys.modules[NAME]
    try:
        again = importlib.import_module(NAME)
    finally:
        sys.modules[NAME] = m
    assert again is m
    assert again.dulm_get_scenes() == [b"kept"]


def test_exec_step_refuses_a_second_module_object():
    api = ctypes.pythonapi
    api.PyModule_GetDef.restype = ctypes.c_void_p
    api.PyModule_GetDef.argtypes = [ctypes.py_object]
    api.PyModule_ExecDef.restype = ctypes.c_int
    api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
    definition = api.PyModule_GetDef(m)
    assert definition
    other = types.ModuleType("other")
    with pytest.raises(RuntimeError) as info:
        api.PyModule_ExecDef(other, definition)
    assert str(info.value) == ("Module '_dulm_cy' has already been imported. "
                               "Re-initialisation is not supported.")
    assert sys.modules[NAME] is m
    assert not hasattr(other, "init")
    # The same module object again: nothing happens.
    assert api.PyModule_ExecDef(m, definition) == 0


def test_a_second_interpreter_is_refused(tmp_path):
    testcapi = pytest.importorskip("_testcapi")
    out = tmp_path / "result.txt"
    code = textwrap.dedent(f"""
        try:
            import dulm.core._dulm_cy
            text = "imported"
        except ImportError as e:
            text = str(e)
        with open({str(out)!r}, "w") as f:
            f.write(text)
    """)
    testcapi.run_in_subinterp(code)
    assert out.read_text() == ("Interpreter change detected - this module can only be loaded "
                               "into one interpreter per process.")


def run_fresh(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


def test_importing_under_another_name_enters_the_full_name_too():
    run_fresh(f"""
        import importlib.util, sys
        import dulm.core
        path = importlib.util.find_spec({NAME!r}).origin
        module_spec = importlib.util.spec_from_file_location("elsewhere._dulm_cy", path)
        mod = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(mod)
        assert mod.__name__ == "elsewhere._dulm_cy"
        assert sys.modules[{NAME!r}] is mod
        import dulm.core._dulm_cy as again
        assert again is mod
    """)


def test_an_existing_entry_under_the_full_name_is_left_alone():
    run_fresh(f"""
        import importlib.util, sys
        import dulm.core
        path = importlib.util.find_spec({NAME!r}).origin
        placeholder = object()
        sys.modules[{NAME!r}] = placeholder
        module_spec = importlib.util.spec_from_file_location("elsewhere._dulm_cy", path)
        mod = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(mod)
        assert sys.modules[{NAME!r}] is placeholder
        assert mod.init_registry() == 0
    """)


def test_the_six_types():
    names = ["KeyboardKey", "MouseKey", "InputSnapshot", "NativeCommandBuffer", "Batch",
             "NativeBuffer"]
    for name in names:
        t = getattr(m, name)
        assert isinstance(t, type)
        assert t.__module__ == NAME
        assert t.__qualname__ == name
    assert issubclass(m.Batch, m.NativeCommandBuffer)
    assert m.Batch.__mro__[1] is m.NativeCommandBuffer


def test_input_value_types_are_made_zeroed_and_ignore_arguments():
    snap = m.InputSnapshot(1, 2, x=3)
    assert isinstance(snap, m.InputSnapshot)
    key = m.KeyboardKey(5, code=7)
    assert isinstance(key, m.KeyboardKey)
    with pytest.raises(AttributeError):
        key.anything = 1


DEFAULTS = [
    ("dulm_create_object", (b"dulm",)),
    ("dulm_objects_new_object", (b"dulm",)),
    ("init", None),
    ("py_dulm_object_create_ex", None),
    ("dulm_set_buffer_layout_slot_by_uid", None),
]


@pytest.mark.parametrize("name,defaults", DEFAULTS)
def test_defaults_tuples(name, defaults):
    assert getattr(m, name).__defaults__ == defaults


def test_function_metadata():
    f = m.dulm_create_object
    assert f.__name__ == "dulm_create_object"
    assert f.__qualname__ == "dulm_create_object"
    assert f.__module__ == NAME
    assert f.__globals__ is vars(m)
    assert f.__kwdefaults__ is None
    code = f.__code__
    assert code.co_name == "dulm_create_object"
    assert code.co_argcount == 7
    assert code.co_varnames == ("builder_name", "scene_name", "w", "h", "mt", "ml",
                                "namespace_name")
    assert code.co_firstlineno > 0
    assert str(inspect.signature(f)) == (
        "(builder_name, scene_name, w, h, mt, ml, namespace_name=b'dulm')")
    assert str(inspect.signature(m.init)) == "()"
    assert m.set_terminal_size.__code__.co_varnames == ("w", "h")
    assert pickle.loads(pickle.dumps(m.dulm_init_scene)) is m.dulm_init_scene
    assert repr(m.init).startswith("<function init at ")


DOCS = [
    ("get_core_loop_stats",
     "Return the most recent native frame timing snapshot as a Python dict."),
    ("set_terminal_size", "Set the engine's terminal dimensions (for geometry/compositor)."),
    ("dulm_select_scene", "Select the active scene by name (sets current_scene_name to the\n"
                          "    scene-registry's own interned copy and marks the scene active)."),
    ("_dulm_get_object_addr_by_uid",
     "Test-only: Get the memory address of an object by UID. For testing object methods."),
    ("buffer_obj", "Return the DulmObject* from a DulmBuffer*."),
    ("init", None),
    ("dulm_init_scene", None),
]


@pytest.mark.parametrize("name,doc", DOCS)
def test_docstrings(name, doc):
    assert getattr(m, name).__doc__ == doc


def test_function_objects_bind_self_when_stored_in_a_class():
    class Holder:
        stats = m.get_core_loop_stats

    assert Holder.stats is m.get_core_loop_stats
    with pytest.raises(TypeError, match=r"get_core_loop_stats\(\) takes no arguments \(1 given\)"):
        Holder().stats()
    bound = m.init.__get__(Holder())
    assert isinstance(bound, types.MethodType)


def test_function_objects_cannot_be_instantiated():
    with pytest.raises(TypeError):
        type(m.init)()


def test_import_warns_nothing_on_the_version_it_was_built_for():
    run_fresh(f"""
        import warnings
        warnings.simplefilter("error")
        import {NAME}
    """)
