"""End to end: a Column of two Text widgets and a third Text inside a Row, built by the
add_object functions and by recording, shows side by side on the terminal and is laid out
anew when the terminal is resized."""

import fcntl
import struct
import sys
import termios
import textwrap

from test_badge_road import Control
from test_demo import TerminalProgram

COLS, ROWS, WIDER = 40, 12, 60

CHILD = textwrap.dedent("""
    import os, sys
    from dulm.core import _dulm_cy as m

    report, go = int(sys.argv[1]), int(sys.argv[2])

    def step(name):
        os.write(report, name.encode() + b"\\n")
        os.read(go, 1)

    def text(parent, words):
        uid = m.dulm_stack_add_object(parent, b"main", b"TextBuilder", 1.0, 0.0)
        assert uid > 0
        assert m.dulm_text_set_text(m._dulm_get_object_addr_by_uid(uid), words) == 0
        return uid

    assert m.init() == 0
    assert m.dulm_register_standart_builders() == 0
    assert m.dulm_init_scene(b"main") == 0
    assert m.dulm_select_scene(b"main") == 0
    row_uid = m.dulm_create_object(b"RowBuilder", b"main", 1.0, 1.0, 0.0, 0.0)
    row = m._dulm_get_object_addr_by_uid(row_uid)
    assert m.dulm_stack_set_gap(row, 2) == 0
    column_uid = m.dulm_stack_add_object(row, b"main", b"ColumnBuilder", 0.0, 1.0)
    column = m._dulm_get_object_addr_by_uid(column_uid)
    for words in (b"alpha", b"beta"):
        m.dulm_set_buffer_layout_slot_by_uid(text(column, words), 0.0, 1.0, 1, 0, 0, -1, -1, -1,
                                             0, 0, 1, 1)

    # The third widget and the Column's weight, by recording.
    gamma = m.dulm_create_object(b"TextBuilder", b"main", 0.0, 1.0, 0.0, 0.0)
    rec = m.NativeCommandBuffer()
    rec.stack_attach_child("main", row, gamma).buffer_set_layout_slot(gamma, 1.0)
    rec.buffer_set_layout_slot(column_uid, 1.0).stack_set_padding(row, 1, 1, 1, 0)
    rec.text_set_text(m._dulm_get_object_addr_by_uid(gamma), "gamma")
    rec.commit()
    for _ in range(2):
        m.main_loop()
    step("shown")
    for _ in range(3):
        m.main_loop()
    step("resized")
    assert m.shutdown() == 0
""")


def where(screen, word):
    for y, line in enumerate(screen.display):
        x = line.find(word)
        if x >= 0:
            return x, y
    return None


def test_a_column_inside_a_row_is_laid_out_and_relaid_on_resize():
    control = Control()
    program = TerminalProgram([sys.executable, "-c", CHILD, str(control.report_w),
                               str(control.go_r)], cols=COLS, rows=ROWS,
                              pass_fds=(control.report_w, control.go_r))
    try:
        control.expect("shown", program)
        # Inner width 38 with a gap of 2: two growers of 18 at columns 1 and 21.
        assert where(program.screen, "alpha") == (1, 1), program.text()
        assert where(program.screen, "beta") == (1, 2), program.text()
        assert where(program.screen, "gamma") == (21, 1), program.text()
        fcntl.ioctl(program.slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, WIDER, 0, 0))
        program.screen.resize(ROWS, WIDER)
        control.go()
        control.expect("resized", program)
        # Inner width 58: growers of 28 at columns 1 and 31.
        assert where(program.screen, "alpha") == (1, 1), program.text()
        assert where(program.screen, "beta") == (1, 2), program.text()
        assert where(program.screen, "gamma") == (31, 1), program.text()
        control.go()
        status, errors = program.finish()
        assert status == 0, errors
    finally:
        control.close()
        program.close()
