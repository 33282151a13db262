// Fuzz target: a scene of standard widgets made from the input (kinds, sizes, nesting under
// the containers, texts and lists), now and then over a ground of a few hundred widgets (a
// crowd of pressable ones, one-row Texts under a focused Input, a long log, a SplitPane of
// two Grids, a long focused TextArea), then key and mouse events (the pointer walking a cell
// a frame, the divider dragged, edits typed), popups, middle rows freed, and resizes fed
// through frames on the fake console, in the checking mode. After every frame each widget's
// cursor, selection and scroll must lie in range; writes outside a cell array are caught by
// the sanitizers, and every buffer's cells must cover what the scene says it holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "engine/door/changes.h"
#include "engine/scene/buffer_extra.h"
#include "builders/entry_helpers.h"
#include "builders/text_edit.h"
#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "fuzz_session.h"
#include "platform/fake_console.h"
#include "support/entry_heads.h"
#include "support/standard_builder_names.h"

namespace {

// The leading fields of the ListView's state, whose positions are checked as those of the
// Input and the TextArea (support/entry_heads.h); the builder's own file has the whole record.
struct ListViewHead {
    char *title;
    dulm::StringList list;
    int32_t selected;
    int32_t hover_index;
    int32_t scroll_row;
};

// Keys the widgets act on, and a few they do not.
const int32_t kKeys[] = {9, 13, 27, 32, 8, 127, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46,
                         'a', 'Z', '0', 0xE9, 0x65E5, 0x1F642, 10, 0, -1, 0x7FFFFFFF};

struct Widget {
    int kind;
    int uid;
};

struct Session {
    dulm::FakeConsole console;
};

void reset_globals() {
    dulm::input_clear_rings();
    DulmInputEvent drop{};
    dulm_get_input_snapshot(&drop);
    dulm_mouse_capture_end(0);
    dulm::renderer_reset_state();
}

[[noreturn]] void fail(const char *what, int uid, long a, long b) {
    const DulmObject *obj = dulm_get_object_addr_by_uid(uid);
    const char *kind = obj && obj->builder ? obj->builder->builder_name : "?";
    std::fprintf(stderr, "widget %d (%s): %s (%ld, %ld)\n", uid, kind, what, a, b);
    std::abort();
}

bool utf8_boundary(const dulm::EditBuffer &b, int32_t at) {
    return at == b.len || (static_cast<unsigned char>(b.data[at]) & 0xC0) != 0x80;
}

// Well-formed UTF-8 (the widgets keep whatever bytes they are given).
bool valid_utf8(const char *p, int32_t n) {
    for (int32_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const int more = c < 0x80          ? 0
                         : (c >> 5) == 6   ? 1
                         : (c >> 4) == 14  ? 2
                         : (c >> 3) == 30  ? 3
                                           : -1;
        if (more < 0 || (more > 0 && c < 0xC2)) return false;
        for (int k = 1; k <= more; ++k)
            if (i + k >= n || (static_cast<unsigned char>(p[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

void check_edit(const char *what, int uid, const dulm::EditBuffer &b, int32_t cursor) {
    if (b.len < 0 || b.len > b.capacity)
        fail("text length outside its capacity", uid, b.len, b.capacity);
    if (cursor < 0 || cursor > b.len) fail(what, uid, cursor, b.len);
    if (valid_utf8(b.data, b.len) && !utf8_boundary(b, cursor))
        fail("cursor inside a character", uid, cursor, b.len);
}

void check_scrollable(const DulmBuilderDesc *d, DulmObject *obj, const DulmBuffer *buf) {
    if (!d->get_scroll_offset || !d->get_content_size) return;
    int sx = 0, sy = 0, cw = 0, ch = 0;
    d->get_scroll_offset(obj, &sx, &sy);
    d->get_content_size(obj, &cw, &ch);
    // An offset may be anything between draws (the next draw clamps it); a view with cells,
    // once its frame is drawn, shows no place before or past its content.
    if (buf->width <= 0 || buf->height <= 0 || buf->required_redraw) return;
    if (sx < 0 || sy < 0) fail("negative scroll", obj->uid, sx, sy);
    if (sx > std::max(cw, 0) || sy > std::max(ch, 0))
        fail("scroll past the content", obj->uid, sx, sy);
}

void check(const std::vector<Widget> &widgets) {
    for (const Widget &w : widgets) {
        DulmBuffer *buf = dulm_find_buffer_by_uid(w.uid);
        if (!buf || !buf->object || !buf->object->state) continue;
        DulmObject *obj = buf->object;
        const std::string kind = kStandardBuilders[w.kind];
        if (buf->pixels && dulm::extra(buf).pixel_count < 0)
            fail("negative cell count", w.uid, dulm::extra(buf).pixel_count, 0);
        if (kind == "InputBuilder") {
            const auto &s = *static_cast<const InputHead *>(obj->state);
            check_edit("input cursor outside the text", w.uid, s.text, s.cursor);
            if (s.scroll < 0) fail("negative input scroll", w.uid, s.scroll, 0);
        } else if (kind == "TextAreaBuilder") {
            const auto &s = *static_cast<const TextAreaHead *>(obj->state);
            const dulm::GapText &g = s.text;
            if (g.gap_at < 0 || g.gap_at > g.buf.len || g.buf.len >= g.buf.capacity)
                fail("text area gap outside the text", w.uid, g.gap_at, g.buf.len);
            if (g.gap_at > 0 && g.gap_at < g.buf.len && g.buf.data[g.gap_at - 1] != '\n')
                fail("text area gap inside a line", w.uid, g.gap_at, g.buf.len);
            // The text read past its gap, checked as one run.
            const int32_t after = g.buf.len - g.gap_at;
            std::string held(g.buf.data, size_t(g.gap_at));
            held.append(g.buf.data + g.buf.capacity - 1 - after, size_t(after));
            const dulm::EditBuffer run{held.data(), g.buf.len, g.buf.capacity};
            check_edit("text area cursor outside the text", w.uid, run, s.cursor);
            if (s.scroll_x < 0 || s.scroll_y < 0)
                fail("negative text area scroll", w.uid, s.scroll_x, s.scroll_y);
        } else if (kind == "ListViewBuilder") {
            const auto &s = *static_cast<const ListViewHead *>(obj->state);
            if (s.selected < -1 || s.selected >= std::max(s.list.count, 1))
                fail("list selection out of range", w.uid, s.selected, s.list.count);
            if (s.scroll_row < 0 || (s.list.count > 0 && s.scroll_row >= s.list.count))
                fail("list scroll out of range", w.uid, s.scroll_row, s.list.count);
        } else if (kind == "ChoiceBuilder" || kind == "MenuBuilder") {
            const auto &s = *static_cast<const dulm::SelectionHead *>(obj->state);
            if (s.list.count > 0 && (s.selected < 0 || s.selected >= s.list.count))
                fail("selection out of range", w.uid, s.selected, s.list.count);
        }
        if (obj->builder && obj->builder->desc) check_scrollable(obj->builder->desc, obj, buf);
    }
}

void frame(Session &s, const std::vector<Widget> &widgets) {
    dulm_main_loop();
    s.console.take_output();
    check(widgets);
    // Every frame checks itself against the frame with every shortcut off.
    if (dulm::changes::checking_differences() > 0) {
        std::fprintf(stderr, "checking mode: %s\n", dulm::changes::first_checking_difference());
        std::abort();
    }
}

// A widget of `kind` among the made ones, or 0.
int widget_of(FuzzedDataProvider &in, const std::vector<Widget> &widgets, const char *kind) {
    std::vector<int> found;
    for (const Widget &w : widgets)
        if (std::string(kStandardBuilders[w.kind]) == kind) found.push_back(w.uid);
    return found.empty() ? 0 : found[in.ConsumeIntegralInRange<size_t>(0, found.size() - 1)];
}

// A container has one child marked (a redraw mark), then is moved, reparented or freed.
void ancestor_change(FuzzedDataProvider &in, const std::vector<Widget> &widgets) {
    if (widgets.empty()) return;
    const int a = widgets[in.ConsumeIntegralInRange<size_t>(0, widgets.size() - 1)].uid;
    const DulmBuffer *b = dulm_find_buffer_by_uid(a);
    if (!b || b->children_count == 0) return;
    dulm_buffer_mark_redraw_by_uid(b->children[in.ConsumeIntegralInRange<int>(0, b->children_count - 1)]);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        dulm_set_buffer_layout_rect_by_uid(a, in.ConsumeIntegralInRange<int>(-5, 60),
                                           in.ConsumeIntegralInRange<int>(-5, 30),
                                           in.ConsumeIntegralInRange<int>(0, 60),
                                           in.ConsumeIntegralInRange<int>(0, 30));
        break;
    case 1: {
        const int to = widgets[in.ConsumeIntegralInRange<size_t>(0, widgets.size() - 1)].uid;
        dulm_set_buffer_parent("main", a, in.ConsumeBool() ? to : -1);
        break;
    }
    default:
        dulm_free_buffer("main", a);  // its widgets answer as unknown handles from now on
        break;
    }
}

// The kind index of a standard builder.
int kind_of(const char *name) {
    int kind = 0;
    while (std::string(kStandardBuilders[kind]) != name) ++kind;
    return kind;
}

// A structure change that should touch only what it changes: a scroll container loses a
// child from the middle of its list and gains a row at its bottom, its offset following (a
// log); or a Menu is made at the top of the order (a popup), moved or freed.
void structure_change(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    if (in.ConsumeBool()) {
        const int sc = widget_of(in, widgets, "ScrollContainerBuilder");
        const DulmBuffer *b = sc ? dulm_find_buffer_by_uid(sc) : nullptr;
        if (!b) return;
        if (b->children_count > 2) dulm_free_buffer("main", b->children[b->children_count / 2]);
        DulmObject *o = dulm_get_object_addr_by_uid(sc);
        const int ch = std::max(dulm_scroll_container_get_content_height(o), 0);
        const int row = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        if (row <= 0) return;
        dulm_set_buffer_parent("main", row, sc);
        dulm_set_buffer_layout_rect_by_uid(row, 0, ch, in.ConsumeIntegralInRange<int>(0, 80), 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(row), "row");
        widgets.push_back({kind_of("TextBuilder"), row});
        dulm_scroll_container_set_content_size(o, dulm_scroll_container_get_content_width(o), ch + 1);
        if (in.ConsumeBool()) dulm_scroll_container_set_offset(o, 0, ch + 1);
        return;
    }
    const int menu = widget_of(in, widgets, "MenuBuilder");
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
        const int uid = dulm_create_object("dulm", "MenuBuilder", "main", 0, 0, 0, 0);
        if (uid <= 0) return;
        dulm_set_buffer_layout_rect_by_uid(uid, in.ConsumeIntegralInRange<int>(-5, 80),
                                           in.ConsumeIntegralInRange<int>(-5, 24), 24, 7);
        widgets.push_back({kind_of("MenuBuilder"), uid});
        break;
    }
    case 1:
        if (menu) dulm_set_buffer_layout_rect_by_uid(menu, in.ConsumeIntegralInRange<int>(-5, 80),
                                                     in.ConsumeIntegralInRange<int>(-5, 24), 24, 7);
        break;
    default:
        if (menu) dulm_free_buffer("main", menu);
        break;
    }
}

std::vector<std::string> texts(FuzzedDataProvider &in, int max) {
    std::vector<std::string> out(in.ConsumeIntegralInRange<int>(0, max));
    for (std::string &t : out) t = in.ConsumeRandomLengthString(24);
    return out;
}

void set_list(int kind, DulmObject *obj, const std::vector<std::string> &items) {
    std::vector<const char *> p;
    for (const std::string &t : items) p.push_back(t.c_str());
    const std::string k = kStandardBuilders[kind];
    if (k == "ChoiceBuilder") dulm_choice_set_options(obj, p.data(), int(p.size()));
    if (k == "MenuBuilder") dulm_menu_set_items(obj, p.data(), int(p.size()));
    if (k == "ListViewBuilder") dulm_listview_set_items(obj, p.data(), int(p.size()));
}

void set_text(int kind, DulmObject *obj, const std::string &t) {
    const std::string k = kStandardBuilders[kind];
    const char *c = t.c_str();
    if (k == "TextBuilder" || k == "ClickableTextBuilder") dulm_text_set_text(obj, c);
    else if (k == "BoxBuilder" || k == "BadgeBuilder" || k == "TagBuilder")
        dulm_badge_box_tag_set_text(obj, c);
    else if (k == "ButtonBuilder") dulm_button_textarea_set_text(obj, c);
    else if (k == "CheckboxBuilder" || k == "DialogBuilder") dulm_checkbox_dialog_set_text(obj, c);
    else if (k == "StatusBuilder") dulm_status_set_text(obj, c);
    else if (k == "InputBuilder") dulm_input_set_text(obj, c);
    else if (k == "TextAreaBuilder") dulm_textarea_set_text(obj, c);
    else if (k == "MenuBuilder") dulm_menu_set_title(obj, c);
    else if (k == "ListViewBuilder") dulm_listview_set_title(obj, c);
    else if (k == "ScrollContainerBuilder") dulm_scroll_container_set_title(obj, c);
    else if (k == "CanvasBuilder") dulm_canvas_draw_text(obj, 0, 0, c, 200, 200, 200, 0, 0, 0);
}

// One widget, as a root or under an earlier container.
void make_widget(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    const int kind = in.ConsumeIntegralInRange<int>(0, kStandardBuilderCount - 1);
    const char *const name = kStandardBuilders[kind];
    std::vector<int> containers;
    for (const Widget &w : widgets)
        if (w.kind >= kFirstStandardContainer) containers.push_back(w.uid);
    int uid = 0;
    if (!containers.empty() && in.ConsumeBool()) {
        const int parent = containers[in.ConsumeIntegralInRange<size_t>(0, containers.size() - 1)];
        DulmObject *p = dulm_get_object_addr_by_uid(parent);
        const float wm = in.ConsumeFloatingPointInRange<float>(0.f, 1.f);
        const float hm = in.ConsumeFloatingPointInRange<float>(0.f, 1.f);
        uid = dulm_container_add_object("main", p, "dulm", name, wm, hm);
        if (uid <= 0) uid = dulm_dialog_add_object("main", p, "dulm", name, wm, hm);
    } else {
        float mods[4];
        for (float &m : mods) m = in.ConsumeFloatingPointInRange<float>(0.f, 1.f);
        const int focus = in.ConsumeBool();
        uid = dulm_object_create_ex("dulm", name, "main", mods[0], mods[1], mods[2], mods[3],
                                    focus);
    }
    if (uid <= 0) return;
    widgets.push_back({kind, uid});
    if (in.ConsumeBool()) {
        const int left = in.ConsumeIntegralInRange<int>(-5, 100);
        const int top = in.ConsumeIntegralInRange<int>(-5, 50);
        const int width = in.ConsumeIntegralInRange<int>(0, 60);
        const int height = in.ConsumeIntegralInRange<int>(0, 30);
        dulm_set_buffer_layout_rect_by_uid(uid, left, top, width, height);
    }
    DulmObject *obj = dulm_get_object_addr_by_uid(uid);
    set_text(kind, obj, in.ConsumeRandomLengthString(40));
    set_list(kind, obj, texts(in, 8));
    if (std::string(name) == "GridBuilder") {
        DulmGridTrack tracks[4];
        const int n = in.ConsumeIntegralInRange<int>(1, 4);
        for (int i = 0; i < n; ++i)
            tracks[i] = {in.ConsumeIntegralInRange<uint32_t>(0, 2),
                         in.ConsumeIntegralInRange<int32_t>(-2, 30)};
        dulm_grid_set_columns(obj, tracks, n);
        dulm_grid_set_rows(obj, tracks, n);
    }
    if (std::string(name) == "ScrollContainerBuilder") {
        const int cw = in.ConsumeIntegralInRange<int>(-1, 200);
        const int ch = in.ConsumeIntegralInRange<int>(-1, 200);
        dulm_scroll_container_set_content_size(obj, cw, ch);
    }
}

// A crowd of pressable widgets in rows, some overlapping, some past the screen: what a
// frame with a pointer event or a key finds its calls among.
void crowd(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    static const char *const kPressables[] = {"ButtonBuilder", "CheckboxBuilder",
                                              "ClickableTextBuilder"};
    const int n = in.ConsumeIntegralInRange<int>(0, 300);
    const int w = in.ConsumeIntegralInRange<int>(1, 20), h = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < n; ++i) {
        const char *name = kPressables[i % 3];
        const int uid = dulm_create_object("dulm", name, "main", 0, 0, 0, 0);
        if (uid <= 0) continue;
        dulm_set_buffer_layout_rect_by_uid(uid, i % 8 * (w - 1), i / 8 * (h - i % 2), w, h);
        widgets.push_back({kind_of(name), uid});
    }
}

// The pointer walks a few cells, one a frame (a press, drag or release among the moves).
void walk(FuzzedDataProvider &in, Session &s, const std::vector<Widget> &widgets) {
    static int32_t col = 1, row = 1;
    const int dx = in.ConsumeIntegralInRange<int>(-1, 1), dy = in.ConsumeIntegralInRange<int>(-1, 1);
    for (int n = in.ConsumeIntegralInRange<int>(1, 8); n > 0; --n) {
        col = std::clamp(col + dx, 0, 90);
        row = std::clamp(row + dy, 0, 30);
        const int32_t kind = in.ConsumeBool() ? DULM_MOUSE_MOVE : in.ConsumeIntegralInRange<int32_t>(0, 4);
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_DRAG ? 1 : 0, col, row);
        }
        frame(s, widgets);
    }
}

// A widget made at a layout rectangle, kept in `widgets`; 0 when it could not be made.
int placed(std::vector<Widget> &widgets, const char *name, int parent, int x, int y, int w, int h) {
    const int uid = dulm_create_object("dulm", name, "main", 0, 0, 0, 0);
    if (uid <= 0) return 0;
    if (parent > 0) dulm_set_buffer_parent("main", uid, parent);
    dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h);
    widgets.push_back({kind_of(name), uid});
    return uid;
}

// One-row Texts on the rows of the screen and below it, an Input above them holding the
// focus: keys typed among a crowd, popups made over it.
void text_crowd(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    const int n = in.ConsumeIntegralInRange<int>(50, 400);
    for (int i = 0; i < n; ++i) {
        const int t = placed(widgets, "TextBuilder", 0, i / 40 % 8 * 10, i % 40, 10, 1);
        if (t > 0) dulm_text_set_text(dulm_get_object_addr_by_uid(t), i % 3 ? "text" : "a row");
    }
    const int input = placed(widgets, "InputBuilder", 0, 20, 5, 30, 3);
    if (input > 0) dulm_scene_set_focus("main", input);
}

// A screen-sized ScrollContainer without a frame holding one-row Texts in its content cells,
// shown from the bottom: a log, whose middle rows are freed as it grows.
void log_crowd(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    const int rows = in.ConsumeIntegralInRange<int>(50, 400);
    const int log = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 1.0f, 1.0f, 0, 0);
    if (log <= 0) return;
    widgets.push_back({kind_of("ScrollContainerBuilder"), log});
    DulmObject *o = dulm_get_object_addr_by_uid(log);
    dulm_scroll_container_set_frame(o, 0);
    dulm_scroll_container_set_content_size(o, 80, rows);
    for (int y = 0; y < rows; ++y)
        if (const int t = placed(widgets, "TextBuilder", log, 0, y, 80, 1))
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), y % 5 ? "row" : "a longer row");
    dulm_scroll_container_set_offset(o, 0, rows);
}

// A screen-sized SplitPane whose panes are Grids of one-row Texts: its divider is dragged.
void split_crowd(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    const int texts = in.ConsumeIntegralInRange<int>(20, 200);
    const int split = dulm_create_object("dulm", "SplitPaneBuilder", "main", 1.0f, 1.0f, 0, 0);
    if (split <= 0) return;
    widgets.push_back({kind_of("SplitPaneBuilder"), split});
    for (int pane = 0; pane < 2; ++pane) {
        const int grid = dulm_create_object("dulm", "GridBuilder", "main", 0, 0, 0, 0);
        if (grid <= 0) continue;
        dulm_set_buffer_parent("main", grid, split);
        widgets.push_back({kind_of("GridBuilder"), grid});
        const int columns = 4 + pane * 3;
        const std::vector<DulmGridTrack> cols(size_t(columns), DulmGridTrack{1, 1});
        const std::vector<DulmGridTrack> rows(size_t(texts / columns + 1), DulmGridTrack{0, 1});
        DulmObject *g = dulm_get_object_addr_by_uid(grid);
        dulm_grid_set_columns(g, cols.data(), columns);
        dulm_grid_set_rows(g, rows.data(), int(rows.size()));
        for (int i = 0; i < texts; ++i) {
            const int t = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            if (t <= 0) continue;
            dulm_set_buffer_parent("main", t, grid);
            dulm_set_buffer_grid_placement_by_uid(t, i / columns, i % columns, 1, 1);
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), std::to_string(i).c_str());
            widgets.push_back({kind_of("TextBuilder"), t});
        }
    }
}

// A focused TextArea of a few thousand lines, the cursor at its start.
void long_textarea(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    const int lines = in.ConsumeIntegralInRange<int>(100, 3000);
    const int area = placed(widgets, "TextAreaBuilder", 0, 0, 0, 80, 20);
    if (area <= 0) return;
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + (i % 7 ? "\n" : " and more\n");
    dulm_textarea_set_text(dulm_get_object_addr_by_uid(area), text.c_str());
    dulm_scene_set_focus("main", area);
}

// The ground the scene stands on: none, or a few hundred widgets of one kind.
void ground(FuzzedDataProvider &in, int kind, std::vector<Widget> &widgets) {
    switch (kind) {
    case 1: crowd(in, widgets); break;
    case 2: text_crowd(in, widgets); break;
    case 3: log_crowd(in, widgets); break;
    case 4: split_crowd(in, widgets); break;
    case 5: long_textarea(in, widgets); break;
    default: break;
    }
}

void push_mouse(int32_t kind, int32_t col, int32_t row) {
    dulm::InputLockGuard g;
    dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_DRAG ? 1 : 0, col, row);
}

// A SplitPane's divider pressed where it lies and dragged a few reports, one a frame, and
// sometimes released.
void drag(FuzzedDataProvider &in, Session &s, const std::vector<Widget> &widgets) {
    const int split = widget_of(in, widgets, "SplitPaneBuilder");
    const DulmBuffer *pane = split ? dulm_find_buffer_by_uid(split) : nullptr;
    const DulmBuffer *first =
        pane && pane->children_count > 0 ? dulm_find_buffer_by_uid(pane->children[0]) : nullptr;
    if (!first) return;
    int col = pane->margin_left + first->width + 1;  // the divider, 1-based
    const int row = in.ConsumeIntegralInRange<int>(1, 24);
    push_mouse(DULM_MOUSE_PRESS, col, row);
    const int step = in.ConsumeIntegralInRange<int>(-4, 4);
    for (int n = in.ConsumeIntegralInRange<int>(1, 6); n > 0; --n) {
        frame(s, widgets);
        col = std::clamp(col + step, 0, 90);
        push_mouse(DULM_MOUSE_DRAG, col, row);
    }
    frame(s, widgets);
    if (in.ConsumeBool()) push_mouse(DULM_MOUSE_RELEASE, col, row);
}

// A TextArea or an Input takes the focus and a few editing keys, one a frame: typed text,
// line feeds, removals and moves.
void edit(FuzzedDataProvider &in, Session &s, const std::vector<Widget> &widgets) {
    const int at = in.ConsumeBool() ? widget_of(in, widgets, "TextAreaBuilder")
                                    : widget_of(in, widgets, "InputBuilder");
    if (!at) return;
    dulm_scene_set_focus("main", at);
    static const int32_t kEdits[] = {13, 8, 46, 37, 38, 39, 40, 36, 35, 33, 34};
    for (int n = in.ConsumeIntegralInRange<int>(1, 6); n > 0; --n) {
        const bool key = in.ConsumeBool();
        const size_t last = std::size(kEdits) - 1;
        const int32_t code = key                ? kEdits[in.ConsumeIntegralInRange<size_t>(0, last)]
                             : in.ConsumeBool() ? 'a' + in.ConsumeIntegralInRange<int32_t>(0, 25)
                                                : 0x4E2D;
        {
            dulm::InputLockGuard g;
            if (key) dulm_input_push_key(code, nullptr);
            else dulm_input_push_char(uint32_t(code));
        }
        frame(s, widgets);
    }
}

// A log's middle row freed and a row appended at its bottom, its offset following.
void log_step(FuzzedDataProvider &in, std::vector<Widget> &widgets) {
    const int log = widget_of(in, widgets, "ScrollContainerBuilder");
    const DulmBuffer *b = log ? dulm_find_buffer_by_uid(log) : nullptr;
    if (!b) return;
    if (b->children_count > 2) {
        const int k = in.ConsumeIntegralInRange<int>(0, b->children_count - 1);
        dulm_free_buffer("main", b->children[k]);
    }
    DulmObject *o = dulm_get_object_addr_by_uid(log);
    const int ch = std::max(dulm_scroll_container_get_content_height(o), 0);
    if (const int t = placed(widgets, "TextBuilder", log, 0, ch, 80, 1))
        dulm_text_set_text(dulm_get_object_addr_by_uid(t), "appended");
    dulm_scroll_container_set_content_size(o, dulm_scroll_container_get_content_width(o), ch + 1);
    if (in.ConsumeBool()) dulm_scroll_container_set_offset(o, 0, ch + 1);
}

void event(FuzzedDataProvider &in, Session &s, std::vector<Widget> &widgets) {
    switch (in.ConsumeIntegralInRange<int>(0, 12)) {
        case 0: {
            const size_t last = std::size(kKeys) - 1;
            const int32_t code = in.ConsumeBool()
                                     ? kKeys[in.ConsumeIntegralInRange<size_t>(0, last)]
                                     : in.ConsumeIntegral<int32_t>();
            const bool as_char = code > 31 && code < 0x110000 && in.ConsumeBool();
            dulm::InputLockGuard g;
            if (as_char) dulm_input_push_char(uint32_t(code));
            else dulm_input_push_key(code, nullptr);
            break;
        }
        case 1: {
            const int32_t kind = in.ConsumeIntegralInRange<int32_t>(0, 12);
            const int32_t btn = in.ConsumeIntegralInRange<int32_t>(0, 4);
            const int32_t held = in.ConsumeIntegralInRange<int32_t>(0, 31);
            const int32_t col = in.ConsumeIntegralInRange<int32_t>(-2, 130);
            const int32_t row = in.ConsumeIntegralInRange<int32_t>(-2, 60);
            dulm::InputLockGuard g;
            dulm_input_push_mouse(kind, btn, held, col, row);
            break;
        }
        case 2: {
            const int width = in.ConsumeIntegralInRange<int>(0, 160);
            s.console.set_window(width, in.ConsumeIntegralInRange<int>(0, 60));
            break;
        }
        case 3:
            walk(in, s, widgets);
            break;
        case 4:
            structure_change(in, widgets);
            break;
        case 5:
            if (const int sc = widget_of(in, widgets, "ScrollContainerBuilder"))
                dulm_scroll_container_set_offset(dulm_get_object_addr_by_uid(sc),
                                                 in.ConsumeIntegralInRange<int>(-5, 200),
                                                 in.ConsumeIntegralInRange<int>(-5, 200));
            break;
        case 6:
            switch (in.ConsumeIntegralInRange<int>(0, 2)) {
            case 0: dulm_terminal_config_set_encoding(in.ConsumeIntegralInRange<uint32_t>(0, 2)); break;
            case 1: dulm_terminal_config_set_probe_mode(in.ConsumeIntegralInRange<uint32_t>(0, 2)); break;
            default: dulm_terminal_config_set_ascii_fallback(in.ConsumeBool()); break;
            }
            break;
        case 7:
            ancestor_change(in, widgets);
            break;
        case 8:
            drag(in, s, widgets);
            break;
        case 9:
            edit(in, s, widgets);
            break;
        case 10:
            log_step(in, widgets);
            break;
        case 11:
            if (!widgets.empty()) {
                const size_t k = in.ConsumeIntegralInRange<size_t>(0, widgets.size() - 1);
                dulm_scene_set_focus("main", widgets[k].uid);
            }
            break;
        default:
            frame(s, widgets);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Session &s = fuzz_session<Session>();
    reset_globals();
    s.console.set_window(80, 24);
    dulm_destroy_registry();
    dulm_init_registry();
    dulm::changes::set_checking(true);
    dulm::changes::reset_checking();
    dulm_register_standart_builders();
    dulm_init_scene("main");
    dulm_select_scene("main");

    FuzzedDataProvider in(data, size);
    std::vector<Widget> widgets;
    // The input's last byte picks the ground, so a seed names the ground it stands on.
    const int kind = in.ConsumeIntegralInRange<int>(0, 5);
    const int count = in.ConsumeIntegralInRange<int>(1, 12);
    for (int i = 0; i < count; ++i) make_widget(in, widgets);
    ground(in, kind, widgets);
    frame(s, widgets);
    for (int i = 0; i < 200 && in.remaining_bytes() > 0; ++i) event(in, s, widgets);
    frame(s, widgets);
    frame(s, widgets);

    dulm_destroy_registry();
    reset_globals();
    return 0;
}
