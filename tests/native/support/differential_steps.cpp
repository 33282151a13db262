// The steps of a differential session: tree, layout, modal and setter operations, streams,
// keys, pointer events, resizes, and the steps of the scenes some sessions ask for.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/terminal/input_thread_internal.h"
#include "support/differential_session.h"

namespace dulm_test::differential {

// The Input above the crowd takes the focus (unless it was freed) and a key: typed
// text, Backspace, Delete, an arrow, Home or End.
std::string Session::typed_step() {
    if (dulm_scene_set_focus("main", crowd_input_) != 0) return "no input";
    typed_into_ += dulm_input_get_text(dulm_get_object_addr_by_uid(crowd_input_))[0] != '\0';
    static const int keys[] = {8, 46, 37, 39, 36, 35};
    dulm::InputLockGuard g;
    if (rng_() % 3 == 0) dulm_input_push_key(keys[pick(rng_, 6)], nullptr);
    else dulm_input_push_char(rng_() % 5 ? 'a' + pick(rng_, 26) : 0x4E2D);
    return "typed into the input above the crowd";
}

// The pointer walks a few cells, one a frame, from where it lies; a press, a drag and a
// release now and then.
std::string Session::walk_step() {
    static int x = 1, y = 1;
    const int steps = 1 + pick(rng_, 6);
    const int dx = pick(rng_, 3) - 1, dy = pick(rng_, 3) - 1;
    for (int i = 0; i < steps; ++i) {
        x = std::clamp(x + dx, 1, width_ + 1);
        y = std::clamp(y + dy, 1, height_ + 1);
        int kind = DULM_MOUSE_MOVE;
        if (pick(rng_, 10) == 0) kind = DULM_MOUSE_PRESS;
        else if (pick(rng_, 10) == 0) kind = DULM_MOUSE_RELEASE;
        else if (pick(rng_, 10) == 0) kind = DULM_MOUSE_DRAG;
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_DRAG ? 1 : 0, x, y);
        }
        if (i + 1 < steps) dulm_main_loop();
    }
    return "pointer walks";
}

// The SplitPane's divider pressed where it lies and dragged by a column or a few, one
// report a frame, sometimes released.
std::string Session::drag_step() {
    const DulmBuffer *pane = dulm_find_buffer_by_uid(split_);
    if (!pane || pane->children_count < 1 || !dulm_registry.current_scene_name) return "no pane";
    const DulmBuffer *first = dulm_find_buffer_by_uid(pane->children[0]);
    if (!first) return "no pane";
    int col = pane->margin_left + first->width + 1;  // the divider, 1-based
    const int row = 1 + pick(rng_, std::max(height_ - 1, 1));
    auto push = [](int kind, int c, int r) {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_DRAG ? 1 : 0, c, r);
    };
    push(DULM_MOUSE_PRESS, col, row);
    const int reports = 1 + pick(rng_, 3);
    const int step = pick(rng_, 4) ? (rng_() % 2 ? 1 : -1) : pick(rng_, 9) - 4;
    for (int i = 0; i < reports; ++i) {
        dulm_main_loop();
        col = std::clamp(col + step, 1, width_);
        push(DULM_MOUSE_DRAG, col, row);
    }
    if (pick(rng_, 3) == 0) {
        dulm_main_loop();
        push(DULM_MOUSE_RELEASE, col, row);
    }
    return "divider dragged to " + std::to_string(col);
}

// In the frame the log grows: one of its last rows (or any) moved to another content row
// and width, or given a new text.
std::string Session::log_row_changed() {
    if (log_kids_.empty()) return "";
    const size_t n = log_kids_.size();
    const int kid = log_kids_[pick(rng_, 3) ? n - 1 - pick(rng_, int(std::min<size_t>(n, 40))) : pick(rng_, int(n))];
    DulmObject *o = dulm_get_object_addr_by_uid(kid);
    if (!o) return "";
    if (rng_() % 2) {
        dulm_text_set_text(o, a_text(rng_));
        return ", a row's text set";
    }
    const int ch = dulm_scroll_container_get_content_height(dulm_get_object_addr_by_uid(log_));
    // Mostly to a row near the bottom, which the viewport shows.
    const int y = pick(rng_, 4) ? std::max(ch - 1 - pick(rng_, 30), 0) : pick(rng_, std::max(ch, 1));
    dulm_set_buffer_layout_rect_by_uid(kid, pick(rng_, 4), y, width_ - pick(rng_, 30), 1 + pick(rng_, 2));
    return ", a row moved";
}

// The log grows by a row or a few at its bottom, its content grown to hold them, and most
// often its offset follows them; or its content is grown or shrunk.
std::string Session::grow_step() {
    DulmObject *o = dulm_get_object_addr_by_uid(log_);
    if (!o) return "no log";
    const int ch = dulm_scroll_container_get_content_height(o);
    if (pick(rng_, 8) == 0) {
        dulm_scroll_container_set_content_size(o, width_, std::max(ch + pick(rng_, 41) - 20, 1));
        return "log content size";
    }
    const std::string changed = pick(rng_, 4) ? "" : log_row_changed();
    const std::string freed = pick(rng_, 3) ? "" : log_row_freed();
    const int rows = pick(rng_, 4) ? 1 : 1 + pick(rng_, 3);
    for (int k = 0; k < rows; ++k) log_row(ch + k);
    dulm_scroll_container_set_content_size(o, width_, ch + rows);
    if (pick(rng_, 5)) dulm_scroll_container_set_offset(o, 0, ch + rows);
    return "log grows by " + std::to_string(rows) + changed + freed;
}

// In the frame the log grows: a row freed, mostly one far above the shown ones, sometimes
// one the viewport shows.
std::string Session::log_row_freed() {
    if (log_kids_.size() < 10) return "";
    const size_t n = log_kids_.size();
    const size_t k = pick(rng_, 4) ? size_t(pick(rng_, int(n / 2))) : n - 1 - size_t(pick(rng_, 20));
    dulm_free_buffer("main", log_kids_[k]);
    std::erase(uids_, log_kids_[k]);
    log_kids_.erase(log_kids_.begin() + long(k));
    return ", a row freed";
}

// Over a crowd: a Menu made (taking the focus) at the top of the order, or the last one
// made freed, or moved.
std::string Session::popup_step() {
    if (popup_ > 0 && rng_() % 3 == 0) {
        dulm_set_buffer_layout_rect_by_uid(popup_, pick(rng_, width_), pick(rng_, height_), 24, 7);
        return "popup moved";
    }
    if (popup_ > 0) {
        dulm_free_buffer("main", popup_);
        std::erase(uids_, popup_);
        popup_ = 0;
        return "popup freed";
    }
    popup_ = dulm_create_object("dulm", "MenuBuilder", "main", 0, 0, 0, 0);
    if (popup_ <= 0) return "no popup";
    dulm_set_buffer_layout_rect_by_uid(popup_, pick(rng_, width_), pick(rng_, height_), 24, 7);
    const char *items[] = {"Open", "Save", "Quit"};
    dulm_menu_set_items(dulm_get_object_addr_by_uid(popup_), items, 3);
    uids_.push_back(popup_);
    return "popup made";
}

// A random child of a list that is no list itself; 0 when there is none.
int Session::child_of(int list) {
    const DulmBuffer *b = dulm_find_buffer_by_uid(list);
    if (!b || b->children_count == 0) return 0;
    const int kid = b->children[pick(rng_, b->children_count)];
    return std::find(lists_.begin(), lists_.end(), kid) == lists_.end() ? kid : 0;
}

// A log's structure changes: a row added at its bottom (in cells, or at fractions of the
// content) with the content grown to hold it, the content grown or shrunk, a child freed,
// a child placed in cells or back at its fractions.
std::string Session::log_step() {
    const int list = lists_[rng_() % lists_.size()];
    DulmObject *o = dulm_get_object_addr_by_uid(list);
    if (!o) return "no log";
    const int cw = dulm_scroll_container_get_content_width(o);
    const int ch = dulm_scroll_container_get_content_height(o);
    const std::string of = " of log " + std::to_string(list);
    switch (pick(rng_, 4)) {
    case 0: {
        const bool cells = rng_() % 2;
        int kid = 0;
        if (cells) {
            kid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            if (kid > 0) dulm_set_buffer_parent("main", kid, list);
            if (kid > 0) dulm_set_buffer_layout_rect_by_uid(kid, 0, ch, cw / 2, 1);
        } else {
            kid = dulm_scroll_container_add_object_at("main", o, "dulm", "TextBuilder", 0, ch,
                                                      cw / 2, 1);
        }
        if (kid > 0) {
            dulm_text_set_text(dulm_get_object_addr_by_uid(kid), a_text(rng_));
            uids_.push_back(kid);
        }
        dulm_scroll_container_set_content_size(o, cw, ch + 1);
        if (rng_() % 2) dulm_scroll_container_set_offset(o, 0, ch + 1);
        return std::string(cells ? "row in cells" : "row at fractions") + of;
    }
    case 1:
        dulm_scroll_container_set_content_size(o, cw + pick(rng_, 5) - 2, ch + pick(rng_, 21) - 10);
        return "content size" + of;
    case 2:
        if (const int kid = child_of(list); kid > 0 && uids_.size() > 10) {
            dulm_free_buffer("main", kid);
            std::erase(uids_, kid);
            return "child freed" + of;
        }
        return "no child" + of;
    default:
        if (const int kid = child_of(list); kid > 0) {
            if (rng_() % 2)
                dulm_set_buffer_layout_rect_by_uid(kid, pick(rng_, cw), pick(rng_, ch),
                                                   1 + pick(rng_, 20), 1 + pick(rng_, 2));
            else
                dulm_clear_buffer_layout_rect_by_uid(kid);
            return "child placed" + of;
        }
        return "no child" + of;
    }
}

// One of the lists scrolled: a step, a page or anywhere in its content (or past it).
std::string Session::list_step() {
    const int uid = lists_[rng_() % lists_.size()];
    DulmObject *o = dulm_get_object_addr_by_uid(uid);
    if (!o) return "no list";
    const int h = dulm_scroll_container_get_content_height(o);
    const int now = dulm_scroll_container_get_offset_y(o);
    const int y = pick(rng_, 3) == 0 ? pick(rng_, h + 20) - 10 : now + pick(rng_, 21) - 10;
    dulm_scroll_container_set_offset(o, pick(rng_, 4) ? 0 : pick(rng_, 6), y);
    return "list " + std::to_string(uid) + " to " + std::to_string(y);
}

std::string Session::tree_step() {
    const int a = uid();
    switch (pick(rng_, 4)) {
    case 0:
        dulm_set_buffer_parent("main", a, rng_() % 3 ? uid() : -1);
        return "parent";
    case 1:
        if (uids_.size() > 10) {
            dulm_free_buffer("main", a);
            std::erase(uids_, a);
            return "free";
        }
        [[fallthrough]];
    case 2:
        create();
        return "create";
    default:
        dulm_set_buffer_z_index("main", a, pick(rng_, 7) - 3);
        return "z order of " + std::to_string(a);
    }
}

std::string Session::layout_step() {
    const int a = uid();
    switch (pick(rng_, 4)) {
    case 0:
        dulm_set_buffer_layout_rect_by_uid(a, pick(rng_, 40), pick(rng_, 12), pick(rng_, 40),
                                           pick(rng_, 10));
        return "rect of " + std::to_string(a);
    case 1:
        dulm_clear_buffer_layout_rect_by_uid(a);
        return "clear rect of " + std::to_string(a);
    case 2: {
        DulmLayoutSlot s{};
        dulm_get_buffer_layout_slot_by_uid(a, &s);
        s.grow = float(pick(rng_, 3));
        s.shrink = float(pick(rng_, 2));
        s.basis = pick(rng_, 20) - 1;
        s.min_w = pick(rng_, 6);
        s.max_h = pick(rng_, 12) - 1;
        s.align_self = pick(rng_, 5) - 1;
        dulm_set_buffer_layout_slot_by_uid(a, &s);
        return "slot of " + std::to_string(a);
    }
    default:
        dulm_set_buffer_grid_placement_by_uid(a, pick(rng_, 3), pick(rng_, 3),
                                              1 + pick(rng_, 2), 1 + pick(rng_, 2));
        return "placement of " + std::to_string(a);
    }
}

std::string Session::modal_step() {
    const int a = uid();
    DulmObject *o = dulm_get_object_addr_by_uid(a);
    const bool dialog = std::string(builder_of(o)) == "DialogBuilder";
    switch (pick(rng_, 3)) {
    case 0:
        if (dialog) dulm_dialog_activate("main", o);
        else dulm_scene_activate_modal("main", a);
        return "modal on " + std::to_string(a);
    case 1:
        dulm_scene_deactivate_modal("main", -1);
        return "modal off";
    default:
        dulm_scene_set_focus("main", a);
        return "focus";
    }
}

std::string Session::setter_step() {
    const int a = uid();
    DulmObject *o = dulm_get_object_addr_by_uid(a);
    const auto it = setters().find(builder_of(o));
    if (it == setters().end()) return "no setter";
    const size_t k = rng_() % it->second.size();
    it->second[k](o, rng_);
    return "setter " + std::to_string(k) + " of " + builder_of(o) + " " + std::to_string(a);
}

// A key: Tab, Enter, Space, an arrow, Esc, Backspace or a letter.
std::string Session::key_step() {
    static const int keys[] = {9, 13, 32, 37, 38, 39, 40, 27, 8};
    dulm::InputLockGuard g;
    if (rng_() % 2) dulm_input_push_key(keys[pick(rng_, 9)], nullptr);
    else dulm_input_push_char('a' + pick(rng_, 26));
    return "key";
}

// A TextArea takes the focus and one editing or moving key: typed text, Enter,
// Backspace, Delete, an arrow, Home, End or a page key.
std::string Session::edit_step() {
    std::vector<int> areas;
    for (int a : uids_)
        if (std::string(builder_of(dulm_get_object_addr_by_uid(a))) == "TextAreaBuilder")
            areas.push_back(a);
    if (areas.empty()) return "no text area";
    const int a = areas[pick(rng_, int(areas.size()))];
    dulm_scene_set_focus("main", a);
    static const int keys[] = {13, 8, 46, 37, 38, 39, 40, 36, 35, 33, 34};
    dulm::InputLockGuard g;
    if (rng_() % 2) dulm_input_push_key(keys[pick(rng_, 11)], nullptr);
    else dulm_input_push_char(rng_() % 4 ? 'a' + pick(rng_, 26) : 0x4E2D);
    return "edit in " + std::to_string(a);
}

std::string Session::pointer_step() {
    static const int kinds[] = {DULM_MOUSE_PRESS, DULM_MOUSE_RELEASE, DULM_MOUSE_MOVE,
                                DULM_MOUSE_DRAG, DULM_MOUSE_WHEEL_FORWARD,
                                DULM_MOUSE_WHEEL_BACK};
    dulm::InputLockGuard g;
    dulm_input_push_mouse(kinds[pick(rng_, 6)], 0, pick(rng_, 2), 1 + pick(rng_, 100),
                          1 + pick(rng_, 40));
    return "pointer";
}

// The pointer moves onto a cell and rests there while the steps after it change things.
std::string Session::rest_step() {
    dulm::InputLockGuard g;
    dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 1 + pick(rng_, width_), 1 + pick(rng_, height_));
    return "pointer rests";
}

// A setter of the output policy (the engine probes again where it is initialised).
std::string Session::terminal_step() {
    switch (pick(rng_, 3)) {
    case 0: dulm_terminal_config_set_encoding(uint32_t(pick(rng_, 3))); return "encoding";
    case 1: dulm_terminal_config_set_probe_mode(uint32_t(pick(rng_, 3))); return "probe mode";
    default: dulm_terminal_config_set_ascii_fallback(pick(rng_, 2)); return "ASCII fallback";
    }
}

// Another scene shown for some steps, then main again: what changed in main meanwhile (its
// setters and tree steps go on, the window may be resized) shows once it is shown again.
std::string Session::scene_step() {
    const char *current = dulm_registry.current_scene_name;
    if (current && std::strcmp(current, "main") != 0)
        return dulm_select_scene("main") == 0 ? "main shown again" : "no main to show";
    if (!dulm_get_scene("aside")) {
        dulm_init_scene("aside");
        const int t = dulm_create_object("dulm", "TextBuilder", "aside", 0.5f, 0.5f, 0.25f, 0.25f);
        dulm_text_set_text(dulm_get_object_addr_by_uid(t), "aside");
        dulm_create_object("dulm", "ButtonBuilder", "aside", 0.25f, 0.25f, 0, 0);
    }
    dulm_select_scene("aside");
    return "aside shown";
}

// A buffer with children has one of them marked (a redraw mark or a setter), then is
// moved, reparented or freed before the frame.
std::string Session::ancestor_step() {
    const DulmScene *s = dulm_get_scene("main");
    int parent = 0;
    for (int tries = 0; s && tries < 16 && parent == 0; ++tries) {
        const DulmBuffer *b = dulm_find_buffer_by_uid(uid());
        if (b && b->children_count > 0 && b->object) parent = b->object->uid;
    }
    if (parent == 0) return "no ancestor";
    const DulmBuffer *b = dulm_find_buffer_by_uid(parent);
    const int kid = b->children[pick(rng_, b->children_count)];
    if (rng_() % 2) dulm_buffer_mark_redraw_by_uid(kid);
    else setter_of(kid);
    switch (pick(rng_, 3)) {
    case 0:
        dulm_set_buffer_layout_rect_by_uid(parent, pick(rng_, 40), pick(rng_, 12),
                                           10 + pick(rng_, 40), 3 + pick(rng_, 10));
        return "ancestor " + std::to_string(parent) + " moved";
    case 1:
        dulm_set_buffer_parent("main", parent, rng_() % 2 ? uid() : -1);
        return "ancestor " + std::to_string(parent) + " reparented";
    default:
        if (uids_.size() <= 10 || std::find(lists_.begin(), lists_.end(), parent) != lists_.end())
            return "ancestor kept";
        dulm_free_buffer("main", parent);
        std::erase(uids_, parent);
        return "ancestor " + std::to_string(parent) + " freed";
    }
}

void Session::setter_of(int a) {
    DulmObject *o = dulm_get_object_addr_by_uid(a);
    const auto it = setters().find(builder_of(o));
    if (it != setters().end()) it->second[rng_() % it->second.size()](o, rng_);
}

std::string Session::random_step() {
    if (edits_ && dulm_registry.current_scene_name && pick(rng_, 3) == 0) return edit_step();
    if (log_ > 0 && pick(rng_, 3)) return grow_step();
    if (split_ > 0 && pick(rng_, 2)) return drag_step();
    if (pressables_ > 0 && dulm_registry.current_scene_name && pick(rng_, 3)) {
        if (pick(rng_, 3)) return walk_step();
        return key_step();
    }
    if (crowd_input_ > 0 && dulm_registry.current_scene_name && pick(rng_, 4) == 0)
        return typed_step();
    if (crowd_ > 0 && pick(rng_, 4) == 0) return popup_step();
    if (!lists_.empty() && pick(rng_, 3) == 0) return rng_() % 2 ? list_step() : log_step();
    if (grid_ > 0 && pick(rng_, 5) == 0) {  // back and forth by a column, or by a row
        if (rng_() % 3) width_ += width_ % 2 ? -1 : 1;
        else height_ += height_ % 2 ? -1 : 1;
        fake_console_.set_window(width_, height_);
        return "resize by one";
    }
    switch (pick(rng_, 24)) {
    case 13: case 14:
        if (!dulm_registry.current_scene_name) return "no scene for input";
        return rest_step();
    case 15:
        return pick(rng_, 3) ? terminal_step() : scene_step();
    case 16: case 17:
        return ancestor_step();
    default:
        break;
    }
    switch (pick(rng_, 13)) {
    case 0: case 1: case 2: case 3:
        return setter_step();
    case 4: case 5: {
        const std::vector<uint8_t> s = records_->stream(rng_, 1 + pick(rng_, 3));
        dulm_execute_command_buffer(s.data(), s.size());
        return "stream";
    }
    case 6: case 7:
        return tree_step();
    case 8: case 9:
        return layout_step();
    case 10:
        return modal_step();
    case 11:
        width_ = 40 + pick(rng_, 60), height_ = 10 + pick(rng_, 30);
        fake_console_.set_window(width_, height_);
        return "resize";
    default:  // only while a scene takes it, so that few events wait
        if (!dulm_registry.current_scene_name) return "no scene for input";
        return rng_() % 2 ? key_step() : pointer_step();
    }
}

}  // namespace dulm_test::differential
