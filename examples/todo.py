"""A to-do list: a field and an Add button, the list of tasks, a checkbox, a progress bar,
a status line, and a dialog that asks before a task is removed; all laid out by a Column of
Rows from 40 x 12 up.

Type a task and press Enter (or click Add). In the list, Enter or a click marks the selected
task done or not done, and Delete removes it, after asking when "Ask first" is checked (Enter
or a click on Yes removes it; Esc or No keeps it). "Remove done" removes every task marked
done. Tab moves the focus between the field, Add, the list, the checkbox and "Remove done".
Ctrl-C quits.

Run it with a Python that has dulm installed:

    python examples/todo.py [--frames N]
"""

import argparse
import time

from dulm.core import _dulm_cy as m

from engine_session import engine_session

FPS = 30
SCENE = b"todo"
TAB, ESC, CTRL_C, DELETE = 9, 27, 3, 46
DOUBLE_CLICK = 7
OK, WARN = 1, 2  # status levels


def handle(uid):
    return m._dulm_get_object_addr_by_uid(uid)


def add(container, builder, adder=m.dulm_stack_add_object):
    """A new child of a container (it does not take the focus); its uid."""
    uid = adder(handle(container), SCENE, builder, 1.0, 1.0)
    if uid <= 0:
        raise RuntimeError(f"could not add a {builder.decode()}: {uid}")
    return uid


def slot(uid, basis, grow=0.0):
    """`basis` cells along the Row's or Column's axis, `grow` shares of what is left; never
    shrunk; stretched across."""
    m.dulm_set_buffer_layout_slot_by_uid(uid, grow, 0.0, basis, 0, 0, -1, -1, -1, 0, 0, 1, 1)


class Confirm:
    """A dialog that asks a yes-or-no question; `answer()` is True, False or None (not yet)."""

    def __init__(self, question, width):
        # Made without taking the focus, so that closing gives the focus back.
        self.uid = m.py_dulm_object_create_ex(b"dulm", b"DialogBuilder", SCENE,
                                              1.0, 1.0, 0.0, 0.0, 0)
        dialog = handle(self.uid)
        m.dulm_dialog_set_title(dialog, b" Remove? ")
        m.dulm_dialog_set_body_size(dialog, min(width, 40), 8)
        m.dulm_dialog_set_padding(dialog, 1, 0, 1, 0)
        column = add(self.uid, b"ColumnBuilder", m.dulm_dialog_add_object)
        text = add(column, b"TextBuilder")
        slot(text, 0, grow=1.0)
        m.dulm_text_set_text(handle(text), question.encode())
        row = add(column, b"RowBuilder")
        slot(row, 3)
        m.dulm_stack_set_gap(handle(row), 2)
        m.dulm_stack_set_justify(handle(row), 1)  # the buttons centred
        self.yes = add(row, b"ButtonBuilder")
        self.no = add(row, b"ButtonBuilder")
        for uid, label in ((self.yes, b"Yes"), (self.no, b"No")):
            slot(uid, 7)
            m.dulm_button_set_label(handle(uid), label)
        self.parts = [self.yes, self.no, row, text, column, self.uid]
        m.dulm_dialog_activate(dialog, SCENE)
        m.dulm_scene_set_focus(SCENE, self.yes)  # Enter says yes at once

    def answer(self):
        if m.dulm_button_take_pressed(handle(self.yes)):
            return True
        if (m.dulm_button_take_pressed(handle(self.no))
                or m.dulm_dialog_take_close_requested(handle(self.uid))):
            return False
        return None

    def close(self):
        m.dulm_dialog_deactivate(handle(self.uid), SCENE)
        for uid in self.parts:  # children first
            m.dulm_free_buffer(SCENE, uid)


class Todo:
    def __init__(self):
        self.size = None
        self.frame = 0
        self.tasks = []  # [text, done]
        self.confirm = None
        self.pending = None  # what the dialog asks about
        self._build()

    def _build(self):
        self.column = m.dulm_create_object(b"ColumnBuilder", SCENE, 1.0, 1.0, 0.0, 0.0)
        m.dulm_stack_set_padding(handle(self.column), 1, 0, 1, 0)
        # The header: a title, a link that removes what is done, and a count.
        self.header = add(self.column, b"RowBuilder")
        m.dulm_stack_set_gap(handle(self.header), 1)
        self.title = add(self.header, b"TextBuilder")
        m.dulm_text_set_text(handle(self.title), b"To do")
        m.py_dulm_text_set_style(handle(self.title), 1, 0, 0, 0)
        self.remove_done = add(self.header, b"ClickableTextBuilder")
        m.py_dulm_clickable_text_set_text(handle(self.remove_done), b"Remove done")
        self.count = add(self.header, b"BadgeBuilder")
        self.rule = add(self.column, b"DividerBuilder")
        # The entry: a field that takes what is left of the row, and a button.
        self.entry = add(self.column, b"RowBuilder")
        m.dulm_stack_set_gap(handle(self.entry), 1)
        self.field = add(self.entry, b"InputBuilder")
        m.dulm_input_set_placeholder(handle(self.field), b"a task, then Enter")
        self.add_button = add(self.entry, b"ButtonBuilder")
        m.dulm_button_set_label(handle(self.add_button), b"Add")
        self.list = add(self.column, b"ListViewBuilder")
        m.dulm_listview_set_title(handle(self.list), b" Tasks ")
        # The options: whether to ask before removing, and how much is done.
        self.options = add(self.column, b"RowBuilder")
        m.dulm_stack_set_gap(handle(self.options), 1)
        self.ask = add(self.options, b"CheckboxBuilder")
        m.dulm_checkbox_set_label(handle(self.ask), b"Ask first")
        m.dulm_checkbox_set_checked(handle(self.ask), 1)
        self.progress = add(self.options, b"ProgressBarBuilder")
        self.status = add(self.column, b"StatusBuilder")

        for uid, basis, grow in ((self.header, 1, 0.0), (self.rule, 1, 0.0),
                                 (self.entry, 3, 0.0), (self.list, 3, 1.0),
                                 (self.options, 1, 0.0), (self.status, 1, 0.0),
                                 (self.title, 5, 1.0), (self.remove_done, 11, 0.0),
                                 (self.count, 9, 0.0), (self.field, 0, 1.0),
                                 (self.add_button, 7, 0.0), (self.ask, 13, 1.0),
                                 (self.progress, 18, 0.0)):
            slot(uid, basis, grow)
        self.ring = [self.field, self.add_button, self.list, self.ask, self.remove_done]
        self.show(say="Nothing to do yet.", level=0)
        m.dulm_scene_set_focus(SCENE, self.field)

    def follow_window(self):
        size = m.get_terminal_size()
        if size != self.size:
            self.size = size
            cols, rows = size
            # Frames draw every row but the last.
            m.dulm_set_buffer_layout_rect_by_uid(self.column, 0, 0, cols, max(rows - 1, 1))

    def show(self, selected=None, say=None, level=OK):
        """Shows the tasks with `selected` selected (by default the task selected now: new
        items put the list's selection back on the first)."""
        if selected is None:
            selected = m.dulm_listview_get_selected(handle(self.list))
        items = [("[x] " if done else "[ ] ") + text for text, done in self.tasks]
        m.dulm_listview_set_items(handle(self.list), [i.encode() for i in items])
        if selected >= 0 and self.tasks:
            m.dulm_listview_set_selected(handle(self.list), selected)
        done = sum(1 for _, d in self.tasks if d)
        m.dulm_progressbar_set_value(handle(self.progress),
                                     done / len(self.tasks) if self.tasks else 0.0)
        m.dulm_badge_set_text(handle(self.count), f"{len(self.tasks) - done} left".encode())
        if say is not None:
            m.dulm_status_set_level(handle(self.status), level)
            m.dulm_status_set_text(handle(self.status), say.encode())

    # ---- what the user did ----

    def add_task(self, text):
        m.dulm_input_reset(handle(self.field))  # empty, and taking keys again
        text = text.decode(errors="replace").strip()
        if not text:
            self.show(say="Type a task first.", level=WARN)
            return
        self.tasks.append([text, False])
        self.show(selected=len(self.tasks) - 1, say=f"Added {text}.")

    def toggle(self, index):
        task = self.tasks[index]
        task[1] = not task[1]
        self.show(selected=index, say=f"{task[0]}: {'done' if task[1] else 'to do'}.")

    def remove(self, indices):
        names = [self.tasks[k][0] for k in indices]
        self.tasks = [t for k, t in enumerate(self.tasks) if k not in indices]
        self.show(selected=min(indices[0], len(self.tasks) - 1), say=f"Removed {', '.join(names)}.", level=WARN)

    def ask_or_remove(self, indices, question):
        if not indices:
            self.show(say="Nothing to remove.", level=WARN)
        elif m.dulm_checkbox_get_checked(handle(self.ask)):
            self.pending = indices
            self.confirm = Confirm(question, self.size[0] - 2)
        else:
            self.remove(indices)

    def react(self, snapshot, focus_before):
        """Reads what the frame did; False asks to quit."""
        key = snapshot.keyboard if snapshot.keyboard and snapshot.keyboard.has_event else None
        mouse = snapshot.mouse if snapshot.mouse and snapshot.mouse.has_event else None
        if key is not None and key.code == CTRL_C:
            return False
        if self.confirm is not None:
            answer = self.confirm.answer()
            if answer is not None:
                self.confirm.close()
                self.confirm = None
                if answer:
                    self.remove(self.pending)
                else:
                    self.show(say="Kept.", level=0)
            return True
        clicked = mouse is not None and mouse.event in (1, DOUBLE_CLICK)
        if key is not None and key.code == TAB and not clicked:
            # Tab visits every object; this list visits only the widgets that take keys.
            # (A click in the same frame decides the focus: it comes after the Tab.)
            at = self.ring.index(focus_before) if focus_before in self.ring else -1
            m.dulm_scene_set_focus(SCENE, self.ring[(at + 1) % len(self.ring)])
        line = m.dulm_input_get_result(handle(self.field))
        if line is not None:
            self.add_task(line)
        if m.dulm_button_take_pressed(handle(self.add_button)):
            self.add_task(m.dulm_input_get_text(handle(self.field)))
        item = m.dulm_listview_take_activated(handle(self.list))
        # A double click activates twice (its release, then the double click): the second
        # would undo the first.
        if 0 <= item < len(self.tasks) and not (mouse and mouse.event == DOUBLE_CLICK):
            self.toggle(item)
        if key is not None and key.code == DELETE and focus_before == self.list:
            selected = m.dulm_listview_get_selected(handle(self.list))
            if 0 <= selected < len(self.tasks):
                self.ask_or_remove([selected], f"Remove \"{self.tasks[selected][0]}\"?")
        if m.py_dulm_clickable_text_take_pressed(handle(self.remove_done)):
            done = [k for k, (_, d) in enumerate(self.tasks) if d]
            self.ask_or_remove(done, f"Remove {len(done)} done tasks?")
        if m.dulm_checkbox_take_changed(handle(self.ask)):
            on = m.dulm_checkbox_get_checked(handle(self.ask))
            self.show(say="Asks before removing." if on else "Removes without asking.")
        return True

    def run(self, frames=None):
        period = 1.0 / FPS
        while frames is None or self.frame < frames:
            start = time.monotonic()
            self.follow_window()
            focus_before = m.dulm_scene_get_stats(SCENE)["current_focus"]
            m.main_loop()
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
        Todo().run(args.frames)


if __name__ == "__main__":
    main()
