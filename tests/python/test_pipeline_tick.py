"""pipeline_tick: its argument, and one engine iteration that draws what setters changed."""

import pytest


def test_scene_name_is_bytes(m):
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        m.pipeline_tick(None)
    with pytest.raises(TypeError, match="Argument 'scene_name' has incorrect type"):
        m.pipeline_tick("main")
    assert m.pipeline_tick.__doc__ and "build_content" in m.pipeline_tick.__doc__


def test_a_tick_draws_a_setter_at_once_and_follows_the_terminal(scene, capfd):
    m = scene
    m.set_terminal_size(40, 10)
    uid = m.dulm_create_object(b"TextBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    assert m.dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, 20, 1) == 0
    text = m._dulm_get_object_addr_by_uid(uid)
    m.dulm_text_set_text(text, b"before")
    m.pipeline_tick(b"main")
    assert b"before" in capfd.readouterr().out.encode()
    m.dulm_text_set_text(text, b"ZQXJKW")
    m.pipeline_tick(b"main")
    assert b"ZQXJKW" in capfd.readouterr().out.encode()
    m.pipeline_tick(b"main")
    assert b"ZQXJKW" not in capfd.readouterr().out.encode()  # nothing changed
    m.set_terminal_size(80, 24)
    m.pipeline_tick(b"main")
    assert b"ZQXJKW" in capfd.readouterr().out.encode()  # a new size redraws
    m.pipeline_tick(b"nowhere")
    assert capfd.readouterr().out == ""
