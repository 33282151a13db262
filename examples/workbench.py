"""A small dulm application: a form, a list, a menu, a canvas and a dialog, driven by keys and
mouse.

The window holds a frame with a split pane. The left pane is a form: a name field, a
checkbox, a choice, a note area and a row of buttons (Dialog, Add, Clear). The right pane shows a scroll container
with the list of added names, a menu and a canvas. Tab moves the focus; Enter, Space or a
click uses the focused widget; a click on the canvas puts a mark there; "Dialog" opens a
dialog that Esc or its Close button closes. The status line says what happened last.
Ctrl-C quits.

Run it with a Python that has dulm installed:

    python examples/workbench.py [--frames N]

Widgets whose module functions this build of the engine lacks are left out of the window.
"""

import argparse
import time

from dulm.core import _dulm_cy as m

from engine_session import engine_session

FPS = 30
SCENE = b"workbench"
CTRL_C = 3
COLOURS = [b"red", b"green", b"blue"]
MENU = [b"Sort names", b"Clear names"]
LIST_ROWS = 24  # the names list, in the scroll container's content


def has(*functions):
    return all(hasattr(m, name) for name in functions)


def handle(uid):
    return m._dulm_get_object_addr_by_uid(uid) if uid > 0 else 0


def create(builder, w=1.0, h=1.0, top=0.0, left=0.0, parent=None):
    """Makes an object, as a child of `parent` when one is given; returns its uid, or -1 when
    the engine has no such builder."""
    uid = m.dulm_create_object(builder, SCENE, w, h, top, left)
    if uid > 0 and parent is not None:
        m.dulm_set_buffer_parent(SCENE, uid, parent)
    return uid if uid > 0 else -1


def rect(uid):
    """The object's place on the screen: left, top, right, bottom (right and bottom exclusive)."""
    if uid <= 0:
        return (0, 0, 0, 0)
    found = m.py_dulm_buffer_get_screen_rect_by_uid(uid)
    return tuple(found) if found else (0, 0, 0, 0)


def place(uid, left, top, w, h):
    if uid > 0:
        m.dulm_set_buffer_layout_rect_by_uid(uid, left, top, max(w, 0), max(h, 0))


class Workbench:
    def __init__(self):
        self.size = None
        self.panel_sizes = None
        self.frame = 0
        self.names = []
        self.marks = []
        self.dialog = None
        self.canvas_size = None
        self._build()

    # ---- the scene ----

    def _build(self):
        self.frame_box = create(b"BoxBuilder")
        m.dulm_box_set_title(handle(self.frame_box), b" dulm workbench ")
        m.dulm_box_set_colors(handle(self.frame_box), 90, 160, 255, 0, 0, 0)
        self.header = create(b"TextBuilder", parent=self.frame_box)
        m.dulm_text_set_text(handle(self.header), b"Tab: next  Enter/Space/click: use  "
                                                  b"Esc: close dialog  Ctrl-C: quit")
        m.dulm_text_set_fg(handle(self.header), 160, 160, 160)
        self.status = create(b"TextBuilder", parent=self.frame_box)
        m.dulm_text_set_fg(handle(self.status), 255, 200, 120)

        # The split pane divides the body; without it the program splits it itself.
        self.split = -1
        if has("dulm_splitpane_add_object", "dulm_splitpane_set_split_ratio"):
            self.split = create(b"SplitPaneBuilder", parent=self.frame_box)
        if self.split > 0:
            pane = handle(self.split)
            m.dulm_splitpane_set_split_ratio(pane, 0.5)
            self.left = m.dulm_splitpane_add_object(pane, SCENE, b"BoxBuilder", 1.0, 1.0)
            self.right = m.dulm_splitpane_add_object(pane, SCENE, b"BoxBuilder", 1.0, 1.0)
        else:
            self.left = create(b"BoxBuilder", parent=self.frame_box)
            self.right = create(b"BoxBuilder", parent=self.frame_box)
        m.dulm_box_set_title(handle(self.left), b" Form ")
        m.dulm_box_set_title(handle(self.right), b" View ")
        self._build_form()
        self._build_view()

    def _build_form(self):
        left = self.left
        self.name = -1
        if has("py_dulm_input_set_text", "dulm_input_get_result", "dulm_input_set_placeholder"):
            self.name = create(b"InputBuilder", parent=left)
            m.dulm_input_set_placeholder(handle(self.name), b"a name, then Enter")
        self.notify = create(b"CheckboxBuilder", parent=left)
        m.dulm_checkbox_set_label(handle(self.notify), b"Notify me")
        self.colour = -1
        if has("dulm_choice_set_options", "dulm_choice_get_selected"):
            self.colour = create(b"ChoiceBuilder", parent=left)
            m.dulm_choice_set_options(handle(self.colour), COLOURS)
        self.note = -1
        if has("dulm_textarea_set_text", "dulm_textarea_set_title"):
            self.note = create(b"TextAreaBuilder", parent=left)
            m.dulm_textarea_set_title(handle(self.note), b" Note ")
        # The buttons sit in a row when the engine has one.
        self.row = -1
        if has("dulm_stack_add_object", "dulm_stack_set_gap"):
            self.row = create(b"RowBuilder", parent=left)
        labels = [b"Dialog", b"Add", b"Clear"]
        if self.row > 0:
            m.dulm_stack_set_gap(handle(self.row), 1)
            self.buttons = [m.dulm_stack_add_object(handle(self.row), SCENE, b"ButtonBuilder",
                                                    0.3, 1.0) for _ in labels]
            for uid, label in zip(self.buttons, labels):
                m.dulm_set_buffer_layout_slot_by_uid(uid, 0.0, 1.0, len(label) + 4, 0, 0,
                                                     -1, -1, -1, 0, 0, 1, 1)
        else:
            self.buttons = [create(b"ButtonBuilder", parent=left) for _ in labels]
        for uid, label in zip(self.buttons, labels):
            m.dulm_button_set_label(handle(uid), label)
        self.open_button, self.add_button, self.clear_button = self.buttons
        self.progress = create(b"ProgressBarBuilder", parent=left)
        m.dulm_progressbar_show_percentage(handle(self.progress), 1)

    def _build_view(self):
        right = self.right
        # The names: a list view in a scroll container, as far as the engine has them.
        self.scroll = -1
        if has("dulm_scroll_container_add_object_at", "dulm_scroll_container_set_content_size"):
            self.scroll = create(b"ScrollContainerBuilder", parent=right)
        self.names_list = -1
        if has("dulm_listview_set_items", "dulm_listview_take_activated"):
            if self.scroll > 0:
                box = handle(self.scroll)
                if has("py_dulm_scroll_container_set_frame"):
                    m.py_dulm_scroll_container_set_frame(box, 0)  # the list has a border
                self.names_list = m.dulm_scroll_container_add_object_at(
                    box, SCENE, b"ListViewBuilder", 0, 0, 40, LIST_ROWS)
            else:
                self.names_list = create(b"ListViewBuilder", parent=right)
            m.dulm_listview_set_title(handle(self.names_list), b" Names ")
        self.menu = -1
        if has("dulm_menu_set_items", "dulm_menu_take_activated"):
            self.menu = create(b"MenuBuilder", parent=right)
            m.dulm_menu_set_title(handle(self.menu), b" Actions ")
            m.dulm_menu_set_items(handle(self.menu), MENU)
        self.canvas = -1
        if has("dulm_canvas_draw_text", "dulm_canvas_set_pixel", "dulm_canvas_draw_rect"):
            self.canvas = create(b"CanvasBuilder", parent=right)
        self.show_names()
        self.say("Ready.")
        m.dulm_scene_set_focus(SCENE, self.name if self.name > 0 else self.notify)

    # ---- layout ----

    def follow_window(self):
        """Fits the frame to the window and the panes' contents to the panes whenever a size
        changed. Frames draw every row but the last."""
        size = m.get_terminal_size()
        if size != self.size:
            self.size = size
            cols, rows = size
            height = max(rows - 1, 1)
            place(self.frame_box, 0, 0, cols, height)
            place(self.header, 2, 1, cols - 4, 1)
            place(self.status, 2, height - 2, cols - 4, 1)
            body = (1, 2, cols - 2, height - 4)
            if self.split > 0:
                place(self.split, *body)
            else:
                half = body[2] // 2
                place(self.left, body[0], body[1], half, body[3])
                place(self.right, body[0] + half, body[1], body[2] - half, body[3])
        # The panes' sizes come from the split pane (or from above) and show after a frame.
        panels = (rect(self.left), rect(self.right))
        if panels != self.panel_sizes:
            self.panel_sizes = panels
            self._lay_out_form(*self._size_of(panels[0]))
            self._lay_out_view(*self._size_of(panels[1]))

    @staticmethod
    def _size_of(screen_rect):
        left, top, right, bottom = screen_rect
        return right - left, bottom - top

    def _lay_out_form(self, w, h):
        inner = w - 4
        bottom = h - 1  # the pane's lower border; the pane does not clip its children

        def put(uid, x, y, width, rows):
            fits = y + rows <= bottom
            place(uid, x, y, width if fits else 0, rows if fits else 0)

        y = 1
        for uid, rows in ((self.name, 3), (self.notify, 1), (self.colour, 1)):
            if uid > 0:
                put(uid, 2, y, inner, rows)
                y += rows + 1
        if self.row > 0:
            put(self.row, 2, y, inner, 3)
        else:
            x = 2
            for uid in self.buttons:
                width = min(15, max((inner - 2) // 3, 4))
                put(uid, x, y, width, 3)
                x += width + 1
        y += 4
        put(self.progress, 2, y, inner, 1)
        y += 2
        if self.note > 0:
            put(self.note, 2, y, inner, max(bottom - y, 0))

    def _lay_out_view(self, w, h):
        inner = w - 2
        lists_h = max(min(8, (h - 2) // 3), 3)
        y = 1
        if self.scroll > 0:
            place(self.scroll, 1, y, inner, lists_h)
            # The list is taller than the viewport: the container scrolls it (wheel, keys).
            insets = m.dulm_scroll_container_get_viewport_insets(handle(self.scroll))
            content_w = max(inner - (insets[0] + insets[2] if insets else 2), 1)
            m.dulm_scroll_container_set_content_size(handle(self.scroll), content_w, LIST_ROWS)
            place(self.names_list, 0, 0, content_w, LIST_ROWS)
        elif self.names_list > 0:
            place(self.names_list, 1, y, inner, lists_h)
        if self.scroll > 0 or self.names_list > 0:
            y += lists_h
        if self.menu > 0:
            place(self.menu, 1, y, inner, len(MENU) + 4)
            y += len(MENU) + 4
        if self.canvas > 0:
            place(self.canvas, 1, y, inner, max(h - y - 1, 0))

    # ---- what the widgets show ----

    def say(self, text):
        m.dulm_text_set_text(handle(self.status), text.encode())

    def show_names(self):
        if self.names_list > 0:
            m.dulm_listview_set_items(handle(self.names_list), [n.encode() for n in self.names])
        m.dulm_progressbar_set_value(handle(self.progress), min(len(self.names) / 10, 1.0))

    def draw_canvas(self):
        """Draws the canvas's picture and its marks again; its cells follow its size."""
        if self.canvas <= 0:
            return
        left, top, right, bottom = rect(self.canvas)
        size = (right - left, bottom - top)
        if size == self.canvas_size or size[0] <= 0 or size[1] <= 0:
            return
        self.canvas_size = size
        canvas = handle(self.canvas)
        m.dulm_canvas_draw_rect(canvas, 0, 0, size[0], size[1], ord(" "), 1, 0, 0, 0, 0, 0, 0)
        m.dulm_canvas_draw_rect(canvas, 0, 0, size[0], size[1], ord("."), 0,
                                90, 160, 255, 0, 0, 0)
        m.dulm_canvas_draw_text(canvas, 2, 0, b" Canvas: click to mark ", 255, 255, 255, 0, 0, 0)
        for x, y in self.marks:
            self.mark(x, y)

    def mark(self, x, y):
        m.dulm_canvas_set_pixel(handle(self.canvas), x, y, ord("*"), 255, 220, 80, 0, 0, 0)

    # ---- dialog ----

    def open_dialog(self):
        if not has("dulm_dialog_activate", "dulm_dialog_take_close_requested"):
            self.say("This engine has no dialog.")
            return
        if self.dialog is not None:
            return
        uid = create(b"DialogBuilder")
        if uid <= 0:
            self.say("This engine has no dialog.")
            return
        dialog = handle(uid)
        m.dulm_dialog_set_title(dialog, b" About ")
        m.dulm_dialog_set_body_size(dialog, 40, 9)
        message = f"{len(self.names)} names, {len(self.marks)} marks.\nEsc closes this dialog."
        self.dialog_button = -1
        self.dialog_parts = []
        if has("dulm_stack_add_object"):
            # A column holds the message above a Close button.
            column = m.dulm_dialog_add_object(dialog, SCENE, b"ColumnBuilder", 1.0, 1.0)
            text = m.dulm_stack_add_object(handle(column), SCENE, b"TextBuilder", 1.0, 0.0)
            m.dulm_set_buffer_layout_slot_by_uid(text, 0.0, 1.0, 3, 0, 0, -1, -1, -1, 0, 0, 1, 1)
            self.dialog_button = m.dulm_stack_add_object(handle(column), SCENE,
                                                         b"ButtonBuilder", 0.4, 0.0)
            m.dulm_set_buffer_layout_slot_by_uid(self.dialog_button, 0.0, 1.0, 3, 0, 0,
                                                 -1, -1, 0, 0, 0, 1, 1)
            m.dulm_button_set_label(handle(self.dialog_button), b"Close")
            self.dialog_parts = [text, self.dialog_button, column]
        else:
            text = m.dulm_dialog_add_object(dialog, SCENE, b"TextBuilder", 1.0, 1.0)
            self.dialog_parts = [text]
        m.dulm_text_set_text(handle(text), message.encode())
        m.dulm_dialog_activate(dialog, SCENE)
        self.dialog = uid
        self.say("Dialog open.")

    def close_dialog(self):
        m.dulm_dialog_deactivate(handle(self.dialog), SCENE)
        # Children first: a freed parent would hand them to the scene's root.
        for uid in self.dialog_parts + [self.dialog]:
            m.dulm_free_buffer(SCENE, uid)
        self.dialog = None
        self.say("Dialog closed.")

    # ---- one frame ----

    def react(self, snapshot):
        """Reads what the frame's input did to the widgets; False asks to quit."""
        key = snapshot.keyboard if snapshot is not None else None
        if key is not None and key.has_event and key.code == CTRL_C:
            return False
        if self.dialog is not None:
            closing = m.dulm_dialog_take_close_requested(handle(self.dialog))
            if self.dialog_button > 0 and m.dulm_button_take_pressed(handle(self.dialog_button)):
                closing = 1
            if closing:
                self.close_dialog()
            return True
        if m.dulm_button_take_pressed(handle(self.open_button)):
            self.open_dialog()
        if m.dulm_button_take_pressed(handle(self.add_button)):
            self.add_name()
        if m.dulm_button_take_pressed(handle(self.clear_button)):
            self.marks.clear()
            self.canvas_size = None
            self.say("Marks cleared.")
        if m.dulm_checkbox_take_changed(handle(self.notify)):
            on = m.dulm_checkbox_get_checked(handle(self.notify))
            self.say(f"Notify: {'on' if on else 'off'}.")
        if self.name > 0 and m.dulm_input_get_result(handle(self.name)) is not None:
            self.add_name()
        if self.menu > 0:
            item = m.dulm_menu_take_activated(handle(self.menu))
            if item == 0:
                self.names.sort()
                self.show_names()
                self.say("Names sorted.")
            elif item == 1:
                self.names.clear()
                self.show_names()
                self.say("Names cleared.")
        if self.names_list > 0:
            item = m.dulm_listview_take_activated(handle(self.names_list))
            if 0 <= item < len(self.names):
                self.say(f"Picked {self.names[item]}.")
        self.click_canvas(snapshot.mouse if snapshot is not None else None)
        return True

    def add_name(self):
        text = b""
        if self.name > 0:
            text = m.dulm_input_get_text(handle(self.name))
            m.py_dulm_input_set_text(handle(self.name), b"")
        name = text.decode(errors="replace").strip() or f"name {len(self.names) + 1}"
        if self.colour > 0:
            name += f" ({COLOURS[max(m.dulm_choice_get_selected(handle(self.colour)), 0)].decode()})"
        self.names.append(name)
        self.show_names()
        self.say(f"Added {name}.")

    def click_canvas(self, mouse):
        if self.canvas <= 0 or mouse is None or not mouse.has_event or mouse.event != 1:
            return
        left, top, right, bottom = rect(self.canvas)
        x, y = mouse.col - 1, mouse.row - 1
        if left <= x < right and top <= y < bottom:
            self.marks.append((x - left, y - top))
            self.mark(x - left, y - top)
            self.say(f"Marked {x - left},{y - top}.")

    def run(self, frames=None):
        period = 1.0 / FPS
        while frames is None or self.frame < frames:
            start = time.monotonic()
            self.follow_window()
            self.draw_canvas()
            m.main_loop()
            self.frame += 1
            if not self.react(m.peek_input_snapshot()):
                break
            time.sleep(max(0.0, period - (time.monotonic() - start)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=None,
                        help="stop after this many frames (default: run until Ctrl-C)")
    args = parser.parse_args()
    with engine_session(SCENE):
        Workbench().run(args.frames)


if __name__ == "__main__":
    main()
