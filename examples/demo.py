"""A small dulm program: a framed scene of texts, badges and tags that changes every frame.

The scene is made once; every frame then records its changes (a clock, a frame counter,
a badge that cycles its colours) into a command recorder inside a with-block, and the next
main_loop() applies them before it draws. The widgets are placed by fractions of the frame,
so the scene follows the window's size (from 40 x 12 up). Press q or Esc, or click the quit
line, to quit; the last frame stays on the screen and the shell goes on below it.

Run it with `make demo`, or with a Python that has dulm installed:

    python examples/demo.py [--frames N]
"""

import argparse
import time

from dulm.core import _dulm_cy as m

from engine_session import engine_session

FPS = 30
SCENE = b"demo"
ESC, CTRL_C = 27, 3
QUIT_KEYS = {ord("q"), ord("Q"), ESC, CTRL_C}

# The status badge cycles its text and colours (foreground, background) every second.
STATES = ["LIVE", "BUSY", "HOT", "COOL"]
PALETTE = [((0, 0, 0), (80, 200, 120)), ((0, 0, 0), (240, 200, 60)),
           ((255, 255, 255), (200, 60, 60)), ((255, 255, 255), (60, 100, 220))]


class Widget:
    """One object of the scene: its uid and its handle (the address its records name).

    Its place is four fractions of its parent's area (width, height, top, left), which the
    engine resolves again whenever the window's size changes.
    """

    def __init__(self, builder, width, height, top, left):
        self.uid = m.dulm_create_object(builder, SCENE, width, height, top, left)
        if self.uid <= 0:
            raise RuntimeError(f"could not create a {builder.decode()}: {self.uid}")
        self.handle = m._dulm_get_object_addr_by_uid(self.uid)


class Demo:
    def __init__(self):
        self.size = None
        self.frame = 0
        self.started = time.monotonic()
        self.recorder = m.Batch()
        self._build_scene()

    def _build_scene(self):
        # The frame: its rectangle follows the window (see follow_window); everything else is
        # a child of it, placed by fractions of its area.
        self.box = Widget(b"BoxBuilder", 1.0, 1.0, 0.0, 0.0)
        # Widths that hold their texts from a 40-column window up.
        self.title = Widget(b"TextBuilder", 0.92, 0.1, 0.1, 0.04)
        self.clock = Widget(b"TextBuilder", 0.4, 0.1, 0.2, 0.04)
        self.counter = Widget(b"TextBuilder", 0.4, 0.1, 0.3, 0.04)
        self.status = Widget(b"BadgeBuilder", 0.2, 0.15, 0.2, 0.45)
        self.fps = Widget(b"BadgeBuilder", 0.28, 0.15, 0.2, 0.7)
        self.tags = [Widget(b"TagBuilder", 0.3, 0.1, 0.45, 0.04 + 0.31 * k) for k in range(3)]
        # A clickable text: a click, or Enter while it has the focus, presses it.
        self.quit = Widget(b"ClickableTextBuilder", 0.92, 0.1, 0.85, 0.04)
        children = [self.title, self.clock, self.counter, self.status, self.fps,
                    *self.tags, self.quit]

        rec = self.recorder
        for z, widget in enumerate(children):
            rec.buffer_set_parent(SCENE, widget.uid, self.box.uid)
            rec.buffer_set_z_index(SCENE, widget.uid, z)
        rec.box_set_title(self.box.handle, " dulm demo ")
        rec.box_set_colors(self.box.handle, 90, 160, 255, 0, 0, 0)
        rec.text_set_text(self.title.handle, "Each frame records its changes.")
        rec.text_set_foreground(self.title.handle, 255, 255, 255)
        rec.text_set_foreground(self.clock.handle, 120, 220, 255)
        rec.text_set_foreground(self.counter.handle, 255, 200, 120)
        rec.badge_set_text(self.fps.handle, "-- fps")
        rec.badge_set_colors(self.fps.handle, 0, 0, 0, 200, 200, 200)
        for tag, (text, colour) in zip(self.tags, [("scene", (80, 200, 120)),
                                                   ("recorder", (240, 200, 60)),
                                                   ("frames", (200, 120, 255))]):
            rec.tag_set_text(tag.handle, text)
            rec.tag_set_brackets(tag.handle, ord("["), ord("]"))
            rec.tag_set_colors(tag.handle, *colour, 0, 0, 0)
        rec.clickable_text_set_text(self.quit.handle, "Quit: q, Esc or a click here")
        rec.scene_select(SCENE)
        self.follow_window(rec)
        rec.commit()  # applied at once: the first frame already shows the whole scene

    def follow_window(self, rec):
        """Fits the frame to the window when its size changed. Frames draw every row but the
        last, which no fraction of the window's height can give for every size: the frame
        gets that rectangle, and its children follow it by their fractions."""
        size = m.get_terminal_size()
        if size != self.size:
            self.size = size
            cols, rows = size
            rec.buffer_set_layout_rect(self.box.uid, 0, 0, cols, max(rows - 1, 1))

    def record_frame(self):
        """Records this frame's changes; the with-block queues them for the next frame."""
        self.frame += 1
        elapsed = time.monotonic() - self.started
        with self.recorder as rec:
            self.follow_window(rec)
            rec.text_set_text(self.clock.handle, time.strftime("Time   %H:%M:%S"))
            rec.text_set_text(self.counter.handle, f"Frame  {self.frame}")
            fg, bg = PALETTE[int(elapsed) % len(PALETTE)]
            rec.badge_set_text(self.status.handle, STATES[int(elapsed) % len(STATES)])
            rec.badge_set_colors(self.status.handle, *fg, *bg)
            if self.frame % FPS == 0:
                rec.badge_set_text(self.fps.handle, f"{self.frame / max(elapsed, 1e-6):.1f} fps")

    @staticmethod
    def quit_key(snapshot):
        key = snapshot.keyboard if snapshot is not None else None
        return bool(key is not None and key.has_event and key.code in QUIT_KEYS)

    def run(self, frames=None):
        period = 1.0 / FPS
        while frames is None or self.frame < frames:
            start = time.monotonic()
            self.record_frame()
            m.main_loop()
            # The frame took at most one key and one mouse event and handed them to the
            # widgets; the snapshot shows them to the program as well.
            if self.quit_key(m.peek_input_snapshot()):
                break
            if m.py_dulm_clickable_text_take_pressed(self.quit.handle):
                break
            time.sleep(max(0.0, period - (time.monotonic() - start)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=None,
                        help="stop after this many frames (default: run until told to quit)")
    args = parser.parse_args()
    with engine_session(SCENE):
        Demo().run(args.frames)


if __name__ == "__main__":
    main()
