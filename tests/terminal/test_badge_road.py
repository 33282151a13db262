"""End to end, the road of one recorded change: a badge's text is recorded and committed,
and only the next main_loop() shows it on the terminal."""

import os
import select
import sys
import textwrap

import pytest

from test_demo import TerminalProgram

# The child waits at each step until the test has looked at the screen: it reports on
# `report` and reads the go-ahead from `go`.
CHILD = textwrap.dedent("""
    import os, sys
    from dulm.core import _dulm_cy as m

    report, go = int(sys.argv[1]), int(sys.argv[2])

    def step(name):
        os.write(report, name.encode() + b"\\n")
        os.read(go, 1)

    assert m.init() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    uid = m.dulm_create_object(b"BadgeBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    badge = m._dulm_get_object_addr_by_uid(uid)
    rec = m.NativeCommandBuffer()
    rec.buffer_set_layout_rect(uid, 4, 2, 16, 1).badge_set_text(badge, "first").commit()
    m.main_loop()
    step("shown")
    rec.badge_set_text(badge, "second")
    assert len(rec) == 1
    rec.commit()
    assert len(rec) == 0
    step("committed")
    m.main_loop()
    step("drawn")
    assert m.shutdown() == 0
""")


class Control:
    """The two pipes between the test and the child."""

    def __init__(self):
        self.report_r, self.report_w = os.pipe()
        self.go_r, self.go_w = os.pipe()

    def expect(self, name, program):
        line = b""
        while not line.endswith(b"\n"):
            program.pump(0.05)
            ready, _, _ = select.select([self.report_r], [], [], 0.05)
            if ready:
                chunk = os.read(self.report_r, 64)
                if not chunk:
                    break
                line += chunk
            elif program.child.poll() is not None:
                break
        if line != name.encode() + b"\n":
            errors = program.close()
            pytest.fail(f"expected step {name!r}, got {line!r}; the program wrote:\n{errors}")
        program.pump(0.3)  # whatever the step wrote

    def go(self):
        os.write(self.go_w, b"g")

    def close(self):
        for fd in (self.report_r, self.report_w, self.go_r, self.go_w):
            os.close(fd)


def badge_row(program):
    return program.screen.display[2][4:20]


def test_a_recorded_badge_text_appears_at_the_next_frame():
    control = Control()
    program = TerminalProgram([sys.executable, "-c", CHILD, str(control.report_w),
                               str(control.go_r)], pass_fds=(control.report_w, control.go_r))
    try:
        control.expect("shown", program)
        assert "[first]" in badge_row(program)
        control.go()
        control.expect("committed", program)
        assert "[first]" in badge_row(program)  # applied to the widget, not yet drawn
        control.go()
        control.expect("drawn", program)
        assert "[second]" in badge_row(program)
        assert "first" not in program.text()
        control.go()
        status, errors = program.finish()
        assert status == 0, errors
    finally:
        program.close()
        control.close()
