"""The import-time check of the interpreter version: a module built for one Python version
and loaded by another warns (RuntimeWarning) and still loads; with warnings as errors the
import fails. The running interpreter's version word is changed in a child process."""

import os
import subprocess
import sys
import textwrap

SET_VERSION = textwrap.dedent("""
    import ctypes, mmap, warnings
    word = ctypes.c_ulong.in_dll(ctypes.pythonapi, "Py_Version")
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    page = ctypes.addressof(word) & ~(mmap.PAGESIZE - 1)
    assert libc.mprotect(page, mmap.PAGESIZE, mmap.PROT_READ | mmap.PROT_WRITE) == 0
    word.value = 0x030C04F0  # 3.12.4
""")


def run_child(code, *flags):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, *flags, "-c", SET_VERSION + textwrap.dedent(code)],
                          env=env, capture_output=True, text=True, timeout=60)


def test_another_runtime_version_warns_and_the_module_loads():
    proc = run_child("""
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            from dulm.core import _dulm_cy as m
        assert [str(w.message) for w in seen if w.category is RuntimeWarning] == [
            "compile time Python version 3.13 of module 'dulm.core._dulm_cy' does not match "
            "runtime version 3.12"], [str(w.message) for w in seen]
        assert m.init_registry() == 0
    """)
    assert proc.returncode == 0, proc.stderr


def test_the_warning_as_an_error_refuses_the_import():
    proc = run_child("""
        try:
            import dulm.core._dulm_cy
        except RuntimeWarning as e:
            print("refused:", e)
    """, "-W", "error::RuntimeWarning")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("refused: compile time Python version 3.13"), proc.stdout


def test_the_same_runtime_version_does_not_warn():
    proc = run_child("""
        word.value = sys.hexversion
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            from dulm.core import _dulm_cy
    """.replace("sys.hexversion", hex(sys.hexversion)))
    assert proc.returncode == 0, proc.stderr
