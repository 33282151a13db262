"""End to end: colours reach the terminal in the forms it shows, decided from the environment
as terminal programs decide it. True colour goes out only where COLORTERM says the terminal
shows it; elsewhere, GNU screen among them, each colour goes out as its nearest entry of the
256-colour palette."""

import pytest

from stepped_screen import run_in_steps, stepped_program

# A Text whose colours have no short form: (100, 50, 20) on (128, 128, 128).
PROGRAM = stepped_program("""
    uid, text = make(b"TextBuilder", 0, 0, 10, 1)
    assert m.dulm_text_set_text(text, b"grey panel") == 0
    assert m.dulm_text_set_fg(text, 100, 50, 20) == 0
    assert m.dulm_text_set_bg(text, 128, 128, 128) == 0
    m.main_loop()
    step()
    assert m.shutdown() == 0
""")

# What the emulator shows: the colours rounded as sent, or palette entries 58 and 244.
TRUE_COLOUR = ("633110", "848284")
PALETTE = ("5f5f00", "808080")
SCREEN = "4242.pts-1.host"


@pytest.mark.parametrize("colorterm, sty, shown", [
    (None, None, PALETTE),
    ("truecolor", None, TRUE_COLOUR),
    ("24bit", None, TRUE_COLOUR),
    ("rxvt-xpm", None, PALETTE),
    (None, SCREEN, PALETTE),
    ("truecolor", SCREEN, TRUE_COLOUR),
])
def test_the_environment_decides_the_colour_forms(monkeypatch, colorterm, sty, shown):
    for name, value in (("COLORTERM", colorterm), ("STY", sty)):
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    copies, status, errors = run_in_steps(PROGRAM, {})
    assert status == 0, errors
    assert len(copies) == 1
    cells = copies[0][0][:10]
    assert "".join(c.data for c in cells) == "grey panel"
    assert {(c.fg, c.bg) for c in cells} == {shown}
