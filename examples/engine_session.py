"""What the examples do around their frames: start the engine with a scene, and give the
terminal back as a shell expects it."""

import contextlib
import shutil
import sys

from dulm.core import _dulm_cy as m


@contextlib.contextmanager
def engine_session(scene):
    """Starts the engine with the standard builders and `scene` made and selected; on the way
    out, however it is left, shuts the engine down with the last frame left on the screen."""
    if sys.stdout.isatty():
        # Frames draw from the window's top row: scroll what the shell showed up into its
        # history first, so that drawing does not overwrite it.
        sys.stdout.write("\n" * (shutil.get_terminal_size().lines - 1))
        sys.stdout.flush()
    if m.init() != 0:
        raise SystemExit("the engine could not start")
    try:
        m.listen_input()  # so that the input snapshots show each frame's events
        if (m.dulm_register_standart_builders() != 0 or m.dulm_init_scene(scene) != 0
                or m.dulm_select_scene(scene) != 0):
            raise SystemExit("the engine could not make the scene")
        yield
    finally:
        m.shutdown()
        if sys.stdout.isatty():
            # The engine neither clears the screen nor moves the cursor off its last row: the
            # shell goes on in the row that frames leave free, with plain attributes.
            sys.stdout.write("\x1b[0m\x1b[999;1H\x1b[2K\x1b[?25h")
            sys.stdout.flush()
