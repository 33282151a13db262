"""Engine hooks: compositing a scene, rendering a Python pixel buffer, renderer statistics,
the terminal configuration and information, the glyph-intern table, the event queue, and
the screen geometry and redraw marks of single buffers."""

import ctypes
import json
import os
import subprocess
import sys
import tempfile
import textwrap

import pytest

from dulm.core import _dulm_cy as m

from support import buffer_address

STATS_KEYS = ["frame_width", "frame_height", "full_redraw", "tty_mode", "rows_total",
              "rows_hashed", "rows_changed", "rows_skipped", "cells_total", "cells_changed"]
INFO_KEYS = ["prepared", "restored", "requested_encoding", "active_encoding", "stdout_is_tty",
             "stdin_is_tty", "vt_enabled", "unicode_output", "unicode_input"]
METRICS_KEYS = ["origin_left", "origin_top", "visible_left", "visible_top", "visible_right",
                "visible_bottom"]


class FinalBuffer(ctypes.Structure):
    _fields_ = [("cells", ctypes.c_void_p), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("full_redraw", ctypes.c_int32)]


def placed_text(scene, text, left, top, width, height):
    """A Text widget at a fixed rectangle; returns its uid."""
    uid = scene.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert uid > 0
    assert scene.dulm_set_buffer_layout_rect_by_uid(uid, left, top, width, height) == 0
    if text is not None:
        assert scene.dulm_text_set_text(scene._dulm_get_object_addr_by_uid(uid), text) == 0
    return uid


# ---- compositing


def test_composite_only_live_scenes(scene):
    assert m.dulm_composite_scene(0) == 0
    assert m.dulm_composite_scene(12345) == 0
    with pytest.raises(OverflowError, match="^can't convert negative value to size_t$"):
        m.dulm_composite_scene(-1)
    addr = m.dulm_get_scene(b"main")
    assert m.dulm_composite_scene(addr + 8) == 0
    m.set_terminal_size(30, 8)
    placed_text(scene, None, 0, 0, 5, 1)
    final = m.dulm_composite_scene(addr)
    assert final != 0 and m.dulm_composite_scene(scene_addr=addr) == final
    fb = FinalBuffer.from_address(final)
    assert (fb.width, fb.height) == (30, 7)  # the last console row is never painted
    assert m.py_dulm_compositor_get_last_traversal_cache_hit() == 1
    assert m.py_dulm_compositor_mark_hit_map_dirty() is None
    assert m.dulm_init_scene(b"gone") == 0
    gone = m.dulm_get_scene(b"gone")
    m.dulm_free_scene(b"gone")
    assert m.dulm_composite_scene(gone) == 0


# Tests that run frames do so in a child process: frames leave process-wide statistics
# behind. The prelude makes a registry with the standard builders and a selected scene.
FRAME_PRELUDE = textwrap.dedent("""
    import ctypes
    from dulm.core import _dulm_cy as m

    class FinalBuffer(ctypes.Structure):
        _fields_ = [("cells", ctypes.c_void_p), ("width", ctypes.c_int32),
                    ("height", ctypes.c_int32), ("full_redraw", ctypes.c_int32)]

    class CellHead(ctypes.Structure):
        _fields_ = [("sym", ctypes.c_char_p), ("sym_len", ctypes.c_int32)]

    def row_text(fb, y, x0, x1):
        return b"".join(CellHead.from_address(fb.cells + 40 * (y * fb.width + x)).sym or b""
                        for x in range(x0, x1))

    def placed_text(text, left, top, width, height):
        uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
        assert m.dulm_set_buffer_layout_rect_by_uid(uid, left, top, width, height) == 0
        if text is not None:
            assert m.dulm_text_set_text(m._dulm_get_object_addr_by_uid(uid), text) == 0
        return uid

    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
""")


def run_frames(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    proc = subprocess.run([sys.executable, "-c", FRAME_PRELUDE + textwrap.dedent(code)],
                          env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


def test_composited_cells_survive_the_retirement_of_glyph_texts():
    run_frames("""
        uid = placed_text(b"Hello", 2, 1, 10, 1)
        m.main_loop()
        addr = m.dulm_get_scene(b"main")
        fb = FinalBuffer.from_address(m.dulm_composite_scene(addr))
        assert row_text(fb, 1, 2, 7) == b"Hello"
        assert m.py_dulm_symbol_intern_shutdown() is None
        assert row_text(fb, 1, 2, 7) == b"Hello"  # the cells still point at readable texts
        assert m.dulm_text_set_text(m._dulm_get_object_addr_by_uid(uid), b"World") == 0
        m.main_loop()
        fb = FinalBuffer.from_address(m.dulm_composite_scene(addr))
        assert row_text(fb, 1, 2, 7) == b"World"
        assert m.py_dulm_symbol_intern_shutdown() is None
        m.main_loop()
    """)


# ---- screen geometry and redraw marks


def test_screen_metrics_and_rectangle(scene):
    m.set_terminal_size(80, 25)
    uid = placed_text(scene, None, 70, 20, 20, 10)
    m.dulm_resolve_geometry(buffer_address(b"main", uid))
    metrics = m.py_dulm_buffer_get_screen_metrics_by_uid(uid)
    assert list(metrics) == METRICS_KEYS
    assert list(metrics.values()) == [70, 20, 70, 20, 80, 24]
    assert m.py_dulm_buffer_get_screen_rect_by_uid(uid=uid) == (70, 20, 80, 24)
    for missing in (0, -3, uid + 100):
        assert m.py_dulm_buffer_get_screen_metrics_by_uid(missing) is None
        assert m.py_dulm_buffer_get_screen_rect_by_uid(missing) is None


def test_redraw_and_geometry_marks():
    run_frames("""
        parent = placed_text(None, 0, 0, 20, 5)
        child = m.dulm_create_object(b"TextBuilder", b"main", 0.5, 0.5, 0.0, 0.0)
        assert m.dulm_set_buffer_parent(b"main", child, parent) == 0
        m.main_loop()
        snap = m.dulm_get_buffer_snapshot_by_uid
        assert snap(parent)["required_redraw"] == 0 and snap(child)["width"] == 10
        assert m.py_dulm_buffer_mark_redraw_by_uid(parent) is None
        assert snap(parent)["required_redraw"] == 1 and snap(child)["required_redraw"] == 0
        m.main_loop()
        assert m.py_dulm_buffer_mark_children_geometry_dirty_by_uid(parent) is None
        p, c = snap(parent), snap(child)
        assert (p["width"], p["required_redraw"]) == (20, 0)
        assert (c["width"], c["height"], c["required_redraw"]) == (0, 0, 1)
        for missing in (0, -1, 999):  # nothing to mark: no error
            assert m.py_dulm_buffer_mark_redraw_by_uid(missing) is None
            assert m.py_dulm_buffer_mark_children_geometry_dirty_by_uid(missing) is None
    """)


@pytest.mark.parametrize("call", [
    "m.dulm_composite_scene(scene)",
    "m.py_dulm_buffer_mark_redraw_by_uid(uid)",
    "m.py_dulm_buffer_get_screen_metrics_by_uid(uid)",
])
def test_hooks_wait_for_the_registry_lock_without_blocking_python(call):
    # Another thread holds the lock through dulm_lock(); the hook waits for it with the GIL
    # released, so that thread keeps running Python and can let go.
    run_frames(f"""
        from lock_waits import call_while_locked
        uid = placed_text(None, 0, 0, 4, 1)
        scene = m.dulm_get_scene(b"main")
        assert call_while_locked(m, lambda: {call})
    """)


# ---- rendering a Python pixel buffer


class Colour:
    def __init__(self, r=0, g=0, b=0):
        self.r, self.g, self.b = r, g, b


class NoGreen:
    r, b = 7, 9


class Pixel:
    def __init__(self, sym=" ", fg=None, bg=None, custom_fg=False, custom_bg=False, **extra):
        self.sym, self.fg, self.bg = sym, fg, bg
        self.custom_fg, self.custom_bg = custom_fg, custom_bg
        self.__dict__.update(extra)


class Bare:
    """A pixel without any attribute."""


class Buffer:
    def __init__(self, width, height, pixels=None, **extra):
        self.width, self.height = width, height
        if pixels is not None:
            self.pixels = pixels
        self.__dict__.update(extra)


def render(pixels, width=None, **extra):
    width = len(pixels) if width is None else width
    return m.dulm_render_streaming(Buffer(width, 1, pixels, **extra))


@pytest.mark.parametrize("fn", ["dulm_render_streaming", "py_dulm_render_streaming"])
def test_an_empty_buffer_renders_nothing(fn, capfd):
    capfd.readouterr()
    assert getattr(m, fn)(Buffer(0, 5)) == b""  # pixels is not read
    assert getattr(m, fn)(Buffer(7, 0)) == b""
    assert capfd.readouterr().out == ""


RED, BLUE = Colour(255, 0, 0), Colour(0, 0, 255)

FLAT_TEXTS = [
    ([Pixel(), Pixel()], b"  \x1b[0m"),
    ([Pixel("A", RED, BLUE, custom_bg=True), Pixel("B", RED, BLUE, custom_fg=True),
      Pixel("C", BLUE, RED)],
     b"\x1b[38;2;255;0;0m\x1b[48;2;0;0;255mAB" b"C\x1b[0m"),
    ([Pixel("A", RED, BLUE, True), Pixel("B", BLUE, BLUE, True)],
     b"\x1b[38;2;255;0;0m\x1b[48;2;0;0;255mA\x1b[38;2;0;0;255mB\x1b[0m"),
    ([Pixel(None), Pixel("\u00e9"), Pixel(bytearray(b"Z")), Pixel(5), Bare(), Pixel(b"")],
     b"N\xc3Z5  \x1b[0m"),  # a cell's first byte, a lead byte too; no sym, or b"", is a space
    ([Pixel("x", NoGreen(), None, True)], b"\x1b[38;2;7;0;9m\x1b[48;2;0;0;0mx\x1b[0m"),
    ([Pixel("y", Colour("12", 0.0, True), Colour(), True)],
     b"\x1b[38;2;12;0;1m\x1b[48;2;0;0;0my\x1b[0m"),
    ([Pixel("q", q_cached=200)], b"q\x1b[0m"),
]


@pytest.mark.parametrize("pixels,text", FLAT_TEXTS)
def test_the_flat_text_of_the_cells(pixels, text, capfd):
    assert render(pixels) == text


def test_rendering_writes_the_cells_and_records_statistics(capfd):
    text = [Pixel(c) for c in "abcdef"]
    capfd.readouterr()
    assert m.dulm_render_streaming(Buffer(3, 2, text)) == b"abcdef\x1b[0m"
    out = capfd.readouterr().out
    assert "abc" in out and "def" in out and out.endswith("\x1b[0m")
    stats = m.py_dulm_renderer_get_last_stats()
    assert list(stats) == STATS_KEYS
    assert {k: stats[k] for k in ("frame_width", "frame_height", "full_redraw", "tty_mode",
                                  "rows_total", "cells_total")} == {
        "frame_width": 3, "frame_height": 2, "full_redraw": 1, "tty_mode": 0,
        "rows_total": 2, "cells_total": 6}
    assert m.py_dulm_renderer_get_last_frame_bytes() == len(out.encode())
    # the same cells without a full redraw: no row changed
    m.dulm_render_streaming(Buffer(3, 2, text, full_redraw=0))
    stats = m.py_dulm_renderer_get_last_stats()
    assert (stats["full_redraw"], stats["rows_changed"], stats["rows_skipped"]) == (0, 0, 2)
    assert m.py_dulm_renderer_invalidate_all() is None
    m.dulm_render_streaming(Buffer(3, 2, text, full_redraw=0))
    assert m.py_dulm_renderer_get_last_stats()["full_redraw"] == 1
    assert m.py_dulm_renderer_mark_rows_dirty(0, 1) is None
    assert m.py_dulm_renderer_mark_rows_dirty(y0=-5, y1=100) is None
    capfd.readouterr()


@pytest.mark.parametrize("buf,error,text", [
    (Buffer(1, 1, [Pixel("a", Colour(256), None, True)]), OverflowError,
     "^value too large to convert to unsigned char$"),
    (Buffer(1, 1, [Pixel("a", None, Colour(0, -1), True)]), OverflowError,
     "^can't convert negative value to unsigned char$"),
    (Buffer(1, 1, [Pixel("a", q_cached=300)]), OverflowError, "unsigned char"),
    (Buffer(1, 1, [Pixel("a", Colour("x"))]), ValueError, None),
    (Buffer(2, 1, [Pixel()]), IndexError, None),
    (Buffer(1, 1), AttributeError, "pixels"),
    (Buffer(2**31, 1), OverflowError, None),
    (Buffer(None, 1), TypeError, None),
    (Buffer(-2, 3), MemoryError, None),
    (Buffer(-1, -1), MemoryError, None),  # two negatives are no count either
    (Buffer(1, 1, [Pixel()], full_redraw="no"), ValueError, None),
])
def test_pixel_buffer_errors_render_nothing(buf, error, text, capfd):
    capfd.readouterr()
    with pytest.raises(error, match=text):
        m.dulm_render_streaming(buf)
    assert capfd.readouterr().out == ""


def test_sizes_are_read_through_int_and_missing_sizes_raise(capfd):
    assert m.dulm_render_streaming(Buffer("2", True, [Pixel("a"), Pixel("b")])) == b"ab\x1b[0m"

    class NoHeight:
        width = 3

    with pytest.raises(AttributeError, match="height"):
        m.dulm_render_streaming(NoHeight())
    with pytest.raises(TypeError, match=r"takes exactly 1 positional argument \(0 given\)"):
        m.dulm_render_streaming()


# ---- the event queue


def test_event_hooks_do_nothing_visible():
    assert m.py_dulm_event_commit_python() is None
    assert m.py_dulm_event_clear_pending() is None
    assert m.py_dulm_event_commit_python() is None


HOOKS = """dulm_composite_scene dulm_render_streaming py_dulm_compositor_mark_hit_map_dirty
py_dulm_compositor_get_last_traversal_cache_hit py_dulm_renderer_invalidate_all
py_dulm_renderer_mark_rows_dirty py_dulm_renderer_get_last_frame_bytes
py_dulm_renderer_get_last_stats py_dulm_terminal_config_ensure_defaults
py_dulm_terminal_config_set_encoding py_dulm_terminal_config_get_encoding
py_dulm_terminal_config_set_probe_mode py_dulm_terminal_config_get_probe_mode
py_dulm_terminal_config_set_ascii_fallback py_dulm_terminal_prepare py_dulm_terminal_probe
py_dulm_terminal_select_policy py_dulm_terminal_refresh_profile
py_dulm_terminal_init_registry_defaults py_dulm_terminal_restore py_dulm_terminal_get_info
py_dulm_symbol_intern_shutdown py_dulm_event_clear_pending py_dulm_event_commit_python
py_dulm_buffer_get_screen_rect_by_uid py_dulm_buffer_get_screen_metrics_by_uid
py_dulm_buffer_mark_redraw_by_uid py_dulm_buffer_mark_children_geometry_dirty_by_uid""".split()


@pytest.mark.parametrize("name", HOOKS)
def test_hooks_have_no_docstring(name):
    assert getattr(m, name).__doc__ is None


# ---- terminal configuration and information, in a child process whose standard input
# and output are files

TERMINAL_CHILD = textwrap.dedent("""
    import json, sys
    from dulm.core import _dulm_cy as m
    results = {}
    info = m.py_dulm_terminal_get_info
    results["fresh_info"] = info()
    results["fresh_stats"] = m.py_dulm_renderer_get_last_stats()
    results["defaults"] = [m.py_dulm_terminal_config_get_encoding(),
                           m.py_dulm_terminal_config_get_probe_mode()]
    results["setters"] = [
        m.py_dulm_terminal_config_set_encoding(3), m.py_dulm_terminal_config_set_encoding(-1),
        m.py_dulm_terminal_config_set_probe_mode(3), m.py_dulm_terminal_config_get_encoding(),
        m.py_dulm_terminal_config_get_probe_mode(),
        m.py_dulm_terminal_config_set_ascii_fallback(5),
        m.py_dulm_terminal_config_set_probe_mode(1), m.py_dulm_terminal_config_get_probe_mode(),
        m.py_dulm_terminal_config_set_probe_mode(mode=2),
    ]
    results["ensure"] = m.py_dulm_terminal_config_ensure_defaults()
    results["steps"] = [m.py_dulm_terminal_prepare(), m.py_dulm_terminal_probe(),
                        m.py_dulm_terminal_select_policy(), m.py_dulm_terminal_refresh_profile()]
    results["prepared"] = info()
    m.py_dulm_terminal_restore()
    m.py_dulm_terminal_restore()
    results["restored"] = info()
    results["reset"] = m.py_dulm_terminal_init_registry_defaults()
    results["after_reset"] = info()
    m.py_dulm_terminal_config_set_encoding(2)
    m.py_dulm_terminal_prepare()
    results["ascii"] = info()
    m.py_dulm_terminal_restore()
    m.py_dulm_terminal_config_set_encoding(0)
    results["init"] = m.init()
    results["initialised"] = info()
    results["set_while_initialised"] = m.py_dulm_terminal_config_set_encoding(2)
    results["reprepared"] = info()
    m.py_dulm_terminal_config_set_encoding(0)
    results["shutdown"] = m.shutdown()
    results["after_shutdown"] = info()
    with open(sys.argv[1], "w") as f:
        json.dump(results, f)
""")


def info_of(*values):
    return dict(zip(INFO_KEYS, values))


def test_terminal_hooks_with_standard_input_and_output_in_files():
    with tempfile.TemporaryDirectory() as tmp:
        paths = {name: os.path.join(tmp, name) for name in ("in", "out", "results")}
        open(paths["in"], "wb").close()
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        with open(paths["in"], "rb") as stdin, open(paths["out"], "wb") as stdout:
            proc = subprocess.run([sys.executable, "-c", TERMINAL_CHILD, paths["results"]],
                                  stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env,
                                  timeout=60)
        assert proc.returncode == 0, proc.stderr.decode()
        with open(paths["out"], "rb") as f:
            written = f.read()
        with open(paths["results"]) as f:
            r = json.load(f)
    assert b"\x1b" not in written
    assert list(r["fresh_info"]) == INFO_KEYS
    assert r["fresh_info"] == info_of(0, 0, 0, 0, 0, 0, 0, 0, 0)
    assert list(r["fresh_stats"]) == STATS_KEYS and set(r["fresh_stats"].values()) == {0}
    assert r["defaults"] == [0, 2]
    assert r["setters"] == [-3, -3, -3, 0, 2, 0, 0, 1, 0]
    assert r["ensure"] is None and r["reset"] is None
    assert r["steps"] == [0, 0, 0, 0]
    #                                 prepared restored req act out in vt uo ui
    assert r["prepared"] == info_of(1, 0, 0, 1, 0, 0, 1, 1, 1)
    assert r["restored"] == info_of(1, 1, 0, 1, 0, 0, 1, 1, 1)
    assert r["after_reset"] == info_of(0, 0, 0, 2, 0, 0, 0, 0, 0)
    assert r["ascii"] == info_of(1, 0, 2, 2, 0, 0, 1, 0, 0)
    assert r["init"] == 0 and r["shutdown"] == 0
    assert r["initialised"] == info_of(1, 0, 0, 1, 0, 0, 1, 1, 1)
    assert r["set_while_initialised"] == 0
    assert r["reprepared"] == info_of(1, 0, 2, 2, 0, 0, 1, 0, 0)
    assert r["after_shutdown"]["restored"] == 1
