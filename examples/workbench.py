"""A small dulm application: a form, a list, a menu, a canvas and a dialog, driven by keys and
mouse, laid out by containers at every window size from 40 x 12 up.

The window holds a frame with a split pane. The left pane is a Column: a name field, a
checkbox, a choice of colours, a Row of buttons (Dialog, Add, Clear), a progress bar and a
note area. The right pane is a Grid: the list of added names (it scrolls by the wheel and by
its selection), a menu and a canvas. Tab moves the focus through the widgets that
take keys; Enter, Space or a click uses the focused widget; a click on the canvas puts a
mark there; "Dialog" opens a dialog that Esc or its Close button closes. The status line says
what happened last. Ctrl-C quits.

Run it with a Python that has dulm installed:

    python examples/workbench.py [--frames N]
"""

import argparse
import time

from dulm.core import _dulm_cy as m

from engine_session import engine_session

FPS = 30
SCENE = b"workbench"
TAB, CTRL_C = 9, 3
COLOURS = [b"red", b"green", b"blue"]
MENU = [b"Sort", b"Clear"]
BUTTONS = [b"Dialog", b"Add", b"Clear"]
OK, WARN = 1, 2  # status levels


def handle(uid):
    return m._dulm_get_object_addr_by_uid(uid)


def create(builder, parent=None):
    """A new object, as a child of `parent` when one is given; its uid."""
    uid = m.dulm_create_object(builder, SCENE, 1.0, 1.0, 0.0, 0.0)
    if uid <= 0:
        raise RuntimeError(f"could not create a {builder.decode()}: {uid}")
    if parent is not None:
        m.dulm_set_buffer_parent(SCENE, uid, parent)
    return uid


def add(adder, container, builder):
    """A new child made by a container's add function (it does not take the focus)."""
    uid = adder(handle(container), SCENE, builder, 1.0, 1.0)
    if uid <= 0:
        raise RuntimeError(f"could not add a {builder.decode()}: {uid}")
    return uid


def slot(uid, basis, grow=0.0, max_h=-1):
    """Row and Column size a child by its slot: `basis` cells along the axis, `grow` shares of
    what is left, never shrunk, stretched across."""
    m.dulm_set_buffer_layout_slot_by_uid(uid, grow, 0.0, basis, 0, 0, -1, max_h, -1, 0, 0, 1, 1)


def place(uid, left, top, w, h):
    m.dulm_set_buffer_layout_rect_by_uid(uid, left, top, max(w, 0), max(h, 0))


def screen_rect(uid):
    """Where the object is on the screen: left, top, right, bottom (right and bottom
    exclusive), as the last frame laid it out."""
    found = m.py_dulm_buffer_get_screen_rect_by_uid(uid)
    return tuple(found) if found else (0, 0, 0, 0)


def size_of(uid):
    left, top, right, bottom = screen_rect(uid)
    return right - left, bottom - top


class Workbench:
    def __init__(self):
        self.size = None
        self.pane_sizes = None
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
        m.dulm_text_set_text(handle(self.header), b"Tab: next  Enter/click: use  "
                                                  b"Esc: close  Ctrl-C: quit")
        m.dulm_text_set_fg(handle(self.header), 160, 160, 160)
        self.status = create(b"StatusBuilder", parent=self.frame_box)
        # The split pane gives its first child the left pane and its second the right one.
        self.split = create(b"SplitPaneBuilder", parent=self.frame_box)
        pane = handle(self.split)
        m.dulm_splitpane_set_split_ratio(pane, 0.5)
        self.form = add(m.dulm_splitpane_add_object, self.split, b"ColumnBuilder")
        self.view = add(m.dulm_splitpane_add_object, self.split, b"GridBuilder")
        self._build_form()
        self._build_view()
        self.ring = [self.name, self.notify, self.colour, *self.buttons, self.note,
                     self.names_list, self.menu]
        self.show_names()
        self.say("Ready.", 0)
        m.dulm_scene_set_focus(SCENE, self.name)

    def _build_form(self):
        form = handle(self.form)
        m.dulm_stack_set_padding(form, 1, 0, 1, 0)
        self.name = add(m.dulm_stack_add_object, self.form, b"InputBuilder")
        m.dulm_input_set_placeholder(handle(self.name), b"a name, then Enter")
        self.notify = add(m.dulm_stack_add_object, self.form, b"CheckboxBuilder")
        m.dulm_checkbox_set_label(handle(self.notify), b"Notify me")
        self.colour = add(m.dulm_stack_add_object, self.form, b"ChoiceBuilder")
        m.dulm_choice_set_options(handle(self.colour), COLOURS)
        self.row = add(m.dulm_stack_add_object, self.form, b"RowBuilder")
        m.dulm_stack_set_gap(handle(self.row), 1)
        self.buttons = [add(m.dulm_stack_add_object, self.row, b"ButtonBuilder")
                        for _ in BUTTONS]
        for uid, label in zip(self.buttons, BUTTONS):
            m.dulm_button_set_label(handle(uid), label)
        self.open_button, self.add_button, self.clear_button = self.buttons
        self.progress = add(m.dulm_stack_add_object, self.form, b"ProgressBarBuilder")
        self.note = add(m.dulm_stack_add_object, self.form, b"TextAreaBuilder")
        m.dulm_textarea_set_title(handle(self.note), b" Note ")

    def _build_view(self):
        # The list scrolls itself: by the wheel, and to follow its selection.
        self.names_list = add(m.dulm_grid_add_object, self.view, b"ListViewBuilder")
        m.dulm_listview_set_title(handle(self.names_list), b" Names ")
        self.menu = add(m.dulm_grid_add_object, self.view, b"MenuBuilder")
        m.dulm_menu_set_title(handle(self.menu), b" Do ")
        m.dulm_menu_set_items(handle(self.menu), MENU)
        self.canvas = add(m.dulm_grid_add_object, self.view, b"CanvasBuilder")
        # The list covers both rows of the first column; the menu and the canvas share the
        # second.
        m.dulm_set_buffer_grid_placement_by_uid(self.names_list, 0, 0, 2, 1)
        m.dulm_set_buffer_grid_placement_by_uid(self.menu, 0, 1, 1, 1)
        m.dulm_set_buffer_grid_placement_by_uid(self.canvas, 1, 1, 1, 1)

    # ---- layout ----

    def follow_window(self):
        """Fits the frame to the window, and the panes' contents to the panes whenever a size
        changed. Frames draw every row but the last."""
        size = m.get_terminal_size()
        if size != self.size:
            self.size = size
            cols, rows = size
            height = max(rows - 1, 1)
            place(self.frame_box, 0, 0, cols, height)
            place(self.header, 2, 1, cols - 4, 1)
            place(self.status, 1, height - 2, cols - 2, 1)
            place(self.split, 1, 2, cols - 2, height - 4)
            if self.dialog is not None:
                place(self.dialog, 0, 0, cols, height)
        # The panes' sizes come from the split pane and show after a frame: placing the
        # frame leaves them 0 x 0 until then, and laying the panes out for that size would
        # resize their contents on the way to the size they keep.
        panes = (size_of(self.form), size_of(self.view))
        if panes != self.pane_sizes and all(panes[0]) and all(panes[1]):
            self.pane_sizes = panes
            self._lay_out_form(*panes[0])
            self._lay_out_view(*panes[1])

    def _lay_out_form(self, w, h):
        """The column's children by height: framed field and buttons when there is room, one
        row each when not; the note takes what is left, if that is enough for its frame."""
        compact = h < 12
        field = 1 if compact else 3
        buttons = 1 if compact else 3
        gap = 1 if h >= 16 else 0
        m.dulm_stack_set_gap(handle(self.form), gap)
        used = field + 1 + len(COLOURS) + buttons + 1 + 5 * gap
        for uid, rows in ((self.name, field), (self.notify, 1), (self.colour, len(COLOURS)),
                          (self.row, buttons), (self.progress, 1)):
            slot(uid, rows)
        slot(self.note, 0, grow=1.0, max_h=-1 if h - used >= 3 else 0)
        for uid, label in zip(self.buttons, BUTTONS):
            slot(uid, len(label) + (0 if compact else 4))

    def _lay_out_view(self, w, h):
        """The grid's tracks: a list column that takes the width left by the menu's column,
        a row of the menu's height and a row of what is left for the canvas."""
        narrow = w < 30
        menu_w = 9 if narrow else 16
        grid = handle(self.view)
        m.dulm_grid_set_columns(grid, [(1, 1), (0, menu_w)])
        m.dulm_grid_set_rows(grid, [(0, len(MENU) + 3), (1, 1)])
        m.dulm_grid_set_gaps(grid, 0 if narrow else 1, 0)

    # ---- what the widgets show ----

    def say(self, text, level=OK):
        m.dulm_status_set_level(handle(self.status), level)
        m.dulm_status_set_text(handle(self.status), text.encode())

    def show_names(self, selected=None):
        """New items put the list's selection back on the first; the selection is set again
        so that the list shows the item asked for."""
        m.dulm_listview_set_items(handle(self.names_list), [n.encode() for n in self.names])
        if selected is not None:
            m.dulm_listview_set_selected(handle(self.names_list), selected)
        m.dulm_progressbar_set_value(handle(self.progress), min(len(self.names) / 10, 1.0))

    def draw_canvas(self):
        """Draws the canvas's picture and its marks again whenever its size changed: a resized
        canvas starts blank. Called after each frame, which resolves the size (layout calls
        leave it 0 x 0 until the next frame), so no size a frame gave it is missed."""
        size = size_of(self.canvas)
        if size == self.canvas_size or size[0] <= 0 or size[1] <= 0:
            return
        self.canvas_size = size
        canvas = handle(self.canvas)
        m.dulm_canvas_draw_rect(canvas, 0, 0, size[0], size[1], ord("."), 1,
                                90, 160, 255, 0, 0, 0)
        m.dulm_canvas_draw_text(canvas, 1, 0, b" Canvas ", 255, 255, 255, 0, 0, 0)
        for x, y in self.marks:
            self.mark(x, y)

    def mark(self, x, y):
        m.dulm_canvas_set_pixel(handle(self.canvas), x, y, ord("*"), 255, 220, 80, 0, 0, 0)

    # ---- dialog ----

    def open_dialog(self):
        cols, rows = self.size
        # Made without taking the focus: activation saves the focus that deactivation gives
        # back, which is then the button that opened the dialog.
        self.dialog = m.py_dulm_object_create_ex(b"dulm", b"DialogBuilder", SCENE,
                                                 1.0, 1.0, 0.0, 0.0, 0)
        place(self.dialog, 0, 0, cols, max(rows - 1, 1))
        dialog = handle(self.dialog)
        m.dulm_dialog_set_title(dialog, b" About ")
        m.dulm_dialog_set_body_size(dialog, 40, 9)
        # Every child of a dialog gets its whole inner area: a column stacks the message
        # above a Close button.
        column = add(m.dulm_dialog_add_object, self.dialog, b"ColumnBuilder")
        text = add(m.dulm_stack_add_object, column, b"TextBuilder")
        slot(text, 0, grow=1.0)
        self.dialog_button = add(m.dulm_stack_add_object, column, b"ButtonBuilder")
        slot(self.dialog_button, 3)
        m.dulm_button_set_label(handle(self.dialog_button), b"Close")
        message = f"{len(self.names)} names, {len(self.marks)} marks.\nEsc closes this dialog."
        m.dulm_text_set_text(handle(text), message.encode())
        self.dialog_parts = [self.dialog_button, text, column, self.dialog]
        m.dulm_dialog_activate(dialog, SCENE)
        # Activating focuses the dialog itself; its button takes Enter once it has the focus.
        m.dulm_scene_set_focus(SCENE, self.dialog_button)
        self.say("Dialog open.")

    def close_dialog(self):
        m.dulm_dialog_deactivate(handle(self.dialog), SCENE)  # the focus goes back
        # Children first: a freed parent would hand them to the scene's root.
        for uid in self.dialog_parts:
            m.dulm_free_buffer(SCENE, uid)
        self.dialog = None
        self.say("Dialog closed.")

    # ---- one frame ----

    def focus_next(self, before):
        """Tab visits every object of the scene; the workbench visits only the widgets that
        take keys and are shown, in its own order."""
        ring = [uid for uid in self.ring if all(size_of(uid))]
        at = ring.index(before) if before in ring else -1
        m.dulm_scene_set_focus(SCENE, ring[(at + 1) % len(ring)])

    def react(self, snapshot, focus_before):
        """Reads what the frame's input did to the widgets; False asks to quit."""
        key = snapshot.keyboard
        if key is not None and key.has_event:
            if key.code == CTRL_C:
                return False
            mouse = snapshot.mouse
            clicked = mouse is not None and mouse.has_event and mouse.event in (1, 7)
            # A click in the same frame decides the focus: it comes after the Tab.
            if key.code == TAB and self.dialog is None and not clicked:
                self.focus_next(focus_before)
        if self.dialog is not None:
            closing = m.dulm_dialog_take_close_requested(handle(self.dialog))
            if m.dulm_button_take_pressed(handle(self.dialog_button)) or closing:
                self.close_dialog()
            return True
        if m.dulm_button_take_pressed(handle(self.open_button)):
            self.open_dialog()
        if m.dulm_button_take_pressed(handle(self.add_button)):
            self.add_name(m.dulm_input_get_text(handle(self.name)))
        if m.dulm_button_take_pressed(handle(self.clear_button)):
            self.marks.clear()
            self.canvas_size = None
            self.say("Marks cleared.", WARN)
        if m.dulm_checkbox_take_changed(handle(self.notify)):
            on = m.dulm_checkbox_get_checked(handle(self.notify))
            self.say(f"Notify: {'on' if on else 'off'}.")
        submitted = m.dulm_input_get_result(handle(self.name))
        if submitted is not None:  # Enter: the field takes keys again once reset
            self.add_name(submitted)
        self.read_colour()
        self.read_menu()
        item = m.dulm_listview_take_activated(handle(self.names_list))
        if 0 <= item < len(self.names):
            self.say(f"Picked {self.names[item]}.")
        self.click_canvas(snapshot.mouse)
        return True

    def read_colour(self):
        """A confirmed choice takes no keys until it is reset: read it, reset it, and keep the
        chosen option selected."""
        chosen = m.dulm_choice_get_result(handle(self.colour))
        if chosen >= 0:
            m.dulm_choice_reset(handle(self.colour))
            m.py_dulm_choice_set_selected(handle(self.colour), chosen)
            self.say(f"Colour: {COLOURS[chosen].decode()}.")

    def read_menu(self):
        item = m.dulm_menu_take_activated(handle(self.menu))
        if item == 0:
            self.names.sort()
            self.show_names()
            self.say("Names sorted.")
        elif item == 1:
            self.names.clear()
            self.show_names()
            self.say("Names cleared.", WARN)

    def add_name(self, text):
        m.dulm_input_reset(handle(self.name))
        name = text.decode(errors="replace").strip() or f"name {len(self.names) + 1}"
        colour = max(m.dulm_choice_get_selected(handle(self.colour)), 0)
        name += f" ({COLOURS[colour].decode()})"
        self.names.append(name)
        self.show_names(selected=len(self.names) - 1)
        self.say(f"Added {name}.")

    def click_canvas(self, mouse):
        if mouse is None or not mouse.has_event or mouse.event != 1:
            return
        left, top, right, bottom = screen_rect(self.canvas)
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
            focus_before = m.dulm_scene_get_stats(SCENE)["current_focus"]
            m.main_loop()
            self.draw_canvas()
            self.frame += 1
            if not self.react(m.peek_input_snapshot(), focus_before):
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
