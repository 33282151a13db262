"""The programs these tests run draw on a terminal that shows true colour, whatever terminal
runs the tests: the emulator does, and the checks read colours at the renderer's rounding. A
test of another terminal sets the environment itself."""

import os

os.environ["COLORTERM"] = "truecolor"
