"""The checking mode turned on through the environment: a Python run's frames are each checked
against the frame with every shortcut off, and the run reports at exit what it found."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

# Frames of a Text whose text changes, one that stays the same, and a key the focused Button
# takes: the shortcuts of changed, idle and input frames all run.
PROGRAM = textwrap.dedent("""
    from dulm.core import _dulm_cy as m
    assert m.init_registry() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    text = m._dulm_get_object_addr_by_uid(m.dulm_create_object(b"TextBuilder", b"main", 1.0, 0.5, 0.0, 0.0))
    m.dulm_create_object(b"ButtonBuilder", b"main", 0.5, 0.25, 0.5, 0.0)
    for i in range(12):
        if i % 3 == 0:
            assert m.dulm_text_set_text(text, b"frame %d" % i) == 0
        m.main_loop()
    m.destroy_registry()
""")

REPORT = re.compile(r"dulm checking mode: (\d+) frames checked, (\d+) differences")


def run_program(value):
    env = dict(os.environ)
    env.pop("DULM_CHECKING", None)
    if value is not None:
        env["DULM_CHECKING"] = value
    done = subprocess.run([sys.executable, "-c", PROGRAM], env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    return done.stderr.decode()


@pytest.mark.parametrize("value, checked", [("1", True), ("yes", True), ("0", False), ("", False), (None, False)])
def test_the_variable_turns_the_mode_on_for_every_frame_and_the_run_reports_it(value, checked):
    reports = REPORT.findall(run_program(value))
    if not checked:
        assert reports == []
        return
    assert reports == [("12", "0")]
