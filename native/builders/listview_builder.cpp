// ListView: text items in a bordered box with a title, one item per inner row, a marker and
// highlight on the selected row, a highlight on the hovered row, and a footer with the first
// and last visible item numbers and the total when the items do not fit. The selection
// moves by keys while focused; Enter, a completed click or a double click activates it. The
// wheel scrolls without moving the selection. The engine treats the list as a scroll
// viewport.
#include <cstdio>
#include <cstring>

#include "builder.h"
#include "entry_helpers.h"
#include "input_helpers.h"

struct DulmListViewState {
    char *title;  // owned; null draws as "ListView"
    dulm::StringList list;
    int32_t selected;     // -1: none
    int32_t hover_index;  // -1: none
    int32_t scroll_row;   // the item shown in the first inner row
    int32_t follow_selection;
    int32_t activated;    // -1: none
    int32_t focused;
    int32_t held;
    dulm::CellStore cs;
    // What the cells showed after the last draw, so that a draw after the view moved keeps
    // the rows of the items it shows again, moved to their new rows.
    struct {
        int32_t valid, width, height, scroll_row, selected, hover_index;
        int32_t same_items;  // items [0, same_items) hold the texts they were drawn from
    } shown;
};

namespace {

using dulm::Look;

constexpr DulmRgb kText{225, 230, 240};
constexpr Look kBody{kText, {18, 22, 32}};
constexpr Look kBorder{{210, 220, 245}, {26, 32, 46}};
constexpr DulmRgb kSelectedFocused{66, 92, 164}, kSelected{46, 58, 90}, kHovered{34, 42, 58};
constexpr Look kFooter{{145, 156, 176}, {26, 32, 46}};

int32_t visible_rows(int h) {
    const int vis = h >= 2 ? h - 2 : h;
    return vis < 1 ? 1 : vis;
}

void clamp_scroll(DulmListViewState &s, int32_t page) {
    int64_t max = int64_t(s.list.count) - page;
    if (max < 0) max = 0;
    if (s.scroll_row > max) s.scroll_row = int32_t(max);
    if (s.scroll_row < 0) s.scroll_row = 0;
}

void keep_selection_visible(DulmListViewState &s, int32_t vis) {
    if (s.list.count <= 0) return;
    const int32_t page = vis < 1 ? 1 : vis;
    if (s.selected < 0) s.selected = 0;
    if (s.selected >= s.list.count) s.selected = s.list.count - 1;
    if (s.selected < s.scroll_row) s.scroll_row = s.selected;
    else if (int64_t(s.selected) >= int64_t(s.scroll_row) + page) s.scroll_row = s.selected - page + 1;
    clamp_scroll(s, page);
}

void paint_footer(const DulmListViewState &s, DulmCell *cells, int w, int h, int32_t vis) {
    const int64_t last = int64_t(s.scroll_row) + vis < s.list.count ? int64_t(s.scroll_row) + vis
                                                                     : s.list.count;
    char text[64];
    std::snprintf(text, sizeof text, "%d-%lld / %d", s.list.count > 0 ? s.scroll_row + 1 : 0,
                  static_cast<long long>(last), s.list.count);
    int64_t x = int64_t(w) - dulm_text_cell_count(text) - 2;
    if (x < 2) x = 2;
    dulm::put_text(cells, w, h, int(x), h - 1, int64_t(w) - x - 1, text, kFooter);
}

// The view moved from first item `before` under a pointer that stayed: the hovered item is
// the one the pointer's row shows now, as the next handle_input would find it (a view that
// moves keeps every row filled, so a row without an item stays without one).
void carry_hover(DulmListViewState &s, int32_t before) {
    if (s.hover_index < 0 || s.scroll_row == before) return;
    const int64_t index = int64_t(s.hover_index) + s.scroll_row - before;
    s.hover_index = index >= 0 && index < s.list.count ? int32_t(index) : -1;
}

// The view the draw shows: it follows the selection unless the wheel moved it.
void adjust_scroll(DulmListViewState &s, int32_t vis) {
    const int32_t before = s.scroll_row;
    if (s.follow_selection) keep_selection_visible(s, vis);
    else clamp_scroll(s, vis);
    carry_hover(s, before);
}

// The background of the row of item `index`: its highlight, or the body's.
DulmRgb row_background(const DulmListViewState &s, int64_t index) {
    if (index == s.selected) return s.focused ? kSelectedFocused : kSelected;
    if (index == s.hover_index) return kHovered;
    return kBody.bg;
}

// Inner row r (buffer row r + 1): its item with the marker and highlight, or blank.
void paint_item_row(const DulmListViewState &s, DulmCell *cells, int w, int h, int r) {
    const int64_t index = int64_t(s.scroll_row) + r;
    const Look row{kText, row_background(s, index)};
    dulm::fill_row(cells, w, r + 1, 1, w - 1, row);
    if (index >= s.list.count) return;
    const char *marker = index == s.selected ? "> " : "  ";
    for (int x = 1; x <= 2 && x < w - 1; ++x) dulm::put_char(cells, w, x, r + 1, marker[x - 1], row);
    dulm::put_text(cells, w, h, 3, r + 1, int64_t(w) - 3 - 1,
                   dulm::item_text(s.list, int32_t(index)), row);
}

// Whether item `index` shows plain both in the last draw and now: neither selected nor
// hovered in either.
bool plain_then_and_now(const DulmListViewState &s, int64_t index) {
    return index != s.selected && index != s.hover_index && index != s.shown.selected &&
           index != s.shown.hover_index;
}

// The item rows the cells kept from the last draw that the new view shows too: an item whose
// text no change reached since, plain then and now, at the same size, shows the same cells.
// They move to their new rows and the others are painted (the frame, title and footer are
// the caller's). False when no row is kept.
bool move_kept_rows(DulmListViewState &s, DulmCell *cells, int w, int h, int rows) {
    const auto &was = s.shown;
    if (!dulm::partial_paints_on() || !was.valid || was.width != w || was.height != h) return false;
    // New row r shows item scroll_row + r, which old row r + d showed.
    const int64_t d = int64_t(s.scroll_row) - was.scroll_row;
    const int64_t r0 = d < 0 ? -d : 0;
    int64_t r1 = d > 0 ? rows - d : rows;
    if (int64_t(was.same_items) - s.scroll_row < r1) r1 = int64_t(was.same_items) - s.scroll_row;
    if (r1 <= r0) return false;
    dulm::move_rows(cells, w, 1 + r0, 1 + r1, d);
    for (int r = 0; r < rows; ++r)
        if (r < r0 || r >= r1 || !plain_then_and_now(s, int64_t(s.scroll_row) + r))
            paint_item_row(s, cells, w, h, r);
    return true;
}

void paint_listview(DulmListViewState &s, DulmCell *cells, int w, int h) {
    const int32_t vis = visible_rows(h);
    adjust_scroll(s, vis);
    int rows = 0;
    while (rows < vis && rows + 1 < h - 1) ++rows;
    const bool moved = rows > 0 && move_kept_rows(s, cells, w, h, rows);
    if (!moved) dulm::fill_cells(cells, w, h, kBody);
    dulm::draw_frame(cells, w, h, kBorder, kBorder, kBorder);
    dulm::put_text(cells, w, h, 2, 0, int64_t(w) - 3, s.title ? s.title : "ListView", kBorder);
    if (!moved)
        for (int r = 0; r < vis && r + 1 < h - 1; ++r) paint_item_row(s, cells, w, h, r);
    if (s.list.count > vis && w > 4) paint_footer(s, cells, w, h, vis);
}

// Inner row r as paint_item_row would leave it, where only its look changed since it was
// painted: every cell between the sides keeps its glyph and takes the row's background, and
// the marker is written again. Its text is not laid out again.
void recolour_item_row(const DulmListViewState &s, DulmCell *cells, int w, int r) {
    const int64_t index = int64_t(s.scroll_row) + r;
    const Look row{kText, row_background(s, index)};
    DulmCell *line = cells + int64_t(r + 1) * w;
    for (int x = 1; x < w - 1; ++x) {
        line[x].bg = row.bg;
        line[x].q_cached = 0;
    }
    if (index >= s.list.count) return;
    const char *marker = index == s.selected ? "> " : "  ";
    for (int x = 1; x <= 2 && x < w - 1; ++x) dulm::put_char(cells, w, x, r + 1, marker[x - 1], row);
}

// Repaints the item rows of a span (the view settled first); false when the span holds
// another row. A span is marked only for a change of look (selection, hover, focus): the
// view, the items and the size are those the rows were painted with, as any change of
// those repaints every cell.
bool paint_listview_rows(DulmListViewState &s, DulmCell *cells, int w, int h,
                         const dulm::RowSpan &span) {
    const int32_t vis = visible_rows(h);
    if (span.y0 < 1 || span.y1 > vis + 1 || span.y1 > h - 1) return false;
    for (int y = span.y0; y < span.y1; ++y) recolour_item_row(s, cells, w, y - 1);
    return true;
}

// True when the view moved.
bool settle_listview_view(DulmListViewState &s, int, int h) {
    const int32_t scroll = s.scroll_row;
    adjust_scroll(s, visible_rows(h));
    return s.scroll_row != scroll;
}

DulmCell *listview_draw(DulmObject *obj, DulmBuffer *buf) {
    dulm::settle_view<DulmListViewState>(obj, buf, settle_listview_view);
    DulmCell *cells = dulm::draw_cells<DulmListViewState>(obj, buf, paint_listview, paint_listview_rows);
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (s && buf)
        s->shown = {cells != nullptr, int32_t(buf->width), int32_t(buf->height), s->scroll_row,
                    s->selected, s->hover_index, INT32_MAX};
    return cells;
}

// The row of an item that changed look in the current view (none for -1).
void mark_item(DulmListViewState &s, int64_t index) {
    if (index < 0) return;
    const int64_t y = index - s.scroll_row + 1;
    dulm::mark_rows(s.cs, y, y + 1, 1);
}

// A move of the selection from `from`: its two rows, or everything when the view moved.
void selection_moved(DulmListViewState &s, int32_t from, int32_t scroll_before) {
    if (s.scroll_row != scroll_before) return dulm::mark_changed(s.cs);
    mark_item(s, from);
    mark_item(s, s.selected);
}

// The item under the pointer, or -1.
int32_t item_under(const DulmObject *obj, const DulmListViewState &s, const DulmMouseEvent &m,
                   const DulmBufferSnapshot &snap) {
    int x = 0, y = 0;
    if (!dulm::pointer_in_content(obj, m, x, y)) return -1;
    if (x < 1 || x > snap.width - 2 || y < 1 || y > snap.height - 2) return -1;
    const int64_t index = int64_t(s.scroll_row) + y - 1;
    return index >= 0 && index < s.list.count ? int32_t(index) : -1;
}

// A move of the selection by a key or a click: the view follows it.
void select(DulmListViewState &s, int64_t index, int32_t vis) {
    if (index < 0) index = 0;
    if (index > s.list.count - 1) index = s.list.count - 1;
    const int32_t from = s.selected, scroll = s.scroll_row;
    s.selected = int32_t(index);
    s.follow_selection = 1;
    keep_selection_visible(s, vis);
    carry_hover(s, scroll);
    selection_moved(s, from, scroll);
}

bool listview_key(DulmListViewState &s, int32_t code, int32_t vis) {
    if (s.selected < 0) s.selected = 0;
    const int64_t at = s.selected, last = s.list.count - 1;
    switch (code) {
    case dulm::kKeyUp:
    case dulm::kKeyK:
        if (at <= 0) return false;
        select(s, at - 1, vis);
        return true;
    case dulm::kKeyDown:
    case dulm::kKeyJ:
        if (at >= last) return false;
        select(s, at + 1, vis);
        return true;
    case dulm::kKeyPageUp: select(s, at - vis, vis); return true;
    case dulm::kKeyPageDown: select(s, at + vis, vis); return true;
    case dulm::kKeyHome: select(s, 0, vis); return true;
    case dulm::kKeyEnd: select(s, last, vis); return true;
    case dulm::kKeyLineFeed:
    case dulm::kKeyEnter:
        s.activated = s.selected;
        s.follow_selection = 1;
        mark_item(s, s.selected);
        return true;
    default: return false;
    }
}

void listview_mouse(DulmObject *obj, DulmListViewState &s, const DulmMouseEvent &m,
                    const DulmBufferSnapshot &snap, DulmInputEvent *ev) {
    const int32_t vis = visible_rows(snap.height);
    if (m.event == DULM_MOUSE_WHEEL_FORWARD || m.event == DULM_MOUSE_WHEEL_BACK) {
        const int32_t before = s.scroll_row;
        const int64_t row = int64_t(s.scroll_row) + (m.event == DULM_MOUSE_WHEEL_BACK ? 2 : -2);
        s.scroll_row = row < 0 ? 0 : (row > INT32_MAX ? INT32_MAX : int32_t(row));
        s.follow_selection = 0;
        clamp_scroll(s, vis);
        carry_hover(s, before);
        dulm::mark_changed(s.cs);
        ev->consumed_mouse = 1;
        return;
    }
    const int32_t item = item_under(obj, s, m, snap);
    switch (dulm::pointer_capture_step(obj, s.held, m, item >= 0)) {
    case dulm::PointerStep::kHeld:
        select(s, item, vis);
        ev->consumed_mouse = 1;
        return;
    case dulm::PointerStep::kActivated:
        select(s, item, vis);
        s.activated = item;
        ev->consumed_mouse = 1;
        return;
    case dulm::PointerStep::kReleased:
        dulm::mark_unseen(s.cs);
        ev->consumed_mouse = 1;
        return;
    case dulm::PointerStep::kNone:
        break;
    }
    if (m.event == DULM_MOUSE_DRAG && s.held) ev->consumed_mouse = 1;
}

int listview_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (!s) return 0;
    if (s->focused != (focused != 0)) {
        dulm::mark_unseen(s->cs);
        mark_item(*s, s->selected);
    }
    s->focused = focused != 0;
    DulmBufferSnapshot snap;
    if (dulm_object_snapshot(obj, &snap) != DULM_OK) return 0;
    const int32_t vis = visible_rows(snap.height);
    if (ev && ev->mouse) {
        const int32_t hover = item_under(obj, *s, *ev->mouse, snap);
        if (hover != s->hover_index) {
            mark_item(*s, s->hover_index);
            mark_item(*s, hover);
        }
        s->hover_index = hover;
    }
    const DulmKeyEvent *key = dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour);
    if (key && s->list.count > 0 && listview_key(*s, key->code, vis)) ev->consumed_keyboard = 1;
    const DulmMouseEvent *m = dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour);
    if (m) listview_mouse(obj, *s, *m, snap, ev);
    return dulm::take_dirty(s->cs);
}

void *listview_create(void *, DulmObject *) {
    auto *s = static_cast<DulmListViewState *>(dulm_calloc(1, sizeof(DulmListViewState)));
    if (!s) return nullptr;
    s->title = dulm_strdup("ListView");
    if (!s->title) {
        dulm_free(s);
        return nullptr;
    }
    s->selected = s->hover_index = s->activated = -1;
    s->follow_selection = 1;
    dulm::mark_changed(s->cs);
    return s;
}

void listview_destroy(void *state) {
    auto *s = static_cast<DulmListViewState *>(state);
    if (!s) return;
    dulm_free(s->title);
    dulm::free_strings(s->list);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void listview_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    // The array may be made anew: what it showed is forgotten.
    if (auto *s = dulm::state_of<DulmListViewState>(obj)) s->shown.valid = 0;
    dulm::resize_cells<DulmListViewState>(obj, buf);
}

void listview_scroll_offset(DulmObject *obj, int *x, int *y) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (!s) return;
    if (x) *x = 0;
    if (y) *y = s->scroll_row;
}

void listview_content_size(DulmObject *obj, int *width, int *height) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (!s) return;
    if (width) *width = 1;
    if (height) *height = s->list.count > 0 ? s->list.count : 1;
}

constexpr DulmBuilderDesc kListViewDesc = dulm::standard_descriptor(
    "ListViewBuilder", "1.0",
    {.create = listview_create,
     .destroy = listview_destroy,
     .handle_input = listview_handle_input,
     .resize = listview_resize,
     .draw = listview_draw,
     .get_scroll_offset = listview_scroll_offset,
     .get_viewport_insets = dulm::unit_viewport_insets,
     .get_content_size = listview_content_size});

// ---- the items -------------------------------------------------------------------------

// How many texts ahead of the one compared are fetched.
constexpr int32_t kAhead = 16;

// Where the kept items from item k on start: past item k - 1 (0 for k = 0).
int64_t kept_end(const dulm::StringList &list, int32_t k) {
    if (k < list.count) return list.starts[k];
    if (k == 0) return 0;
    return list.starts[k - 1] + int64_t(std::strlen(list.bytes + list.starts[k - 1])) + 1;
}

// Room for `bytes` bytes and `slots` starts, the first `kept` bytes and `k` starts kept:
// when the list's blocks are too small, new ones half as large again (a growing list is
// copied seldom), both made before the old are given up; false (nothing lost) when they
// cannot be made.
bool room_for(dulm::StringList &list, int64_t bytes, int64_t slots, int64_t kept, int32_t k) {
    if (bytes <= list.room && slots <= list.slots) return true;
    const int64_t room = dulm::grown(list.room, bytes);
    int64_t cap = dulm::grown(list.slots, slots);
    if (cap > INT32_MAX) cap = INT32_MAX;
    auto *text = static_cast<char *>(dulm_malloc(size_t(room)));
    auto *starts = static_cast<int64_t *>(dulm_malloc(size_t(cap) * sizeof(int64_t)));
    if (!text || !starts) {
        dulm_free(text);
        dulm_free(starts);
        return false;
    }
    if (kept > 0) std::memcpy(text, list.bytes, size_t(kept));
    if (k > 0) std::memcpy(starts, list.starts, size_t(k) * sizeof(int64_t));
    dulm_free(list.bytes);
    dulm_free(list.starts);
    list.bytes = text, list.starts = starts, list.room = room, list.slots = int32_t(cap);
    return true;
}

// The items become `texts`: the leading ones equal to the kept items stay where they are
// (each read once, nothing written), and only the texts after them are copied. A list that
// holds a text of its own block is copied whole.
int replace_items(dulm::StringList &list, const char *const *texts, int32_t n, int32_t *kept) {
    const char *const bytes = list.bytes, *const end = list.bytes + list.room;
    const int64_t *const starts = list.starts;
    *kept = 0;
    for (int32_t i = 0; bytes && i < n; ++i)
        if (texts[i] >= bytes && texts[i] < end) return dulm::replace_strings(list, texts, n);
    const int32_t shared = n < list.count ? n : list.count;
    auto same = [&](int32_t i) { return std::strcmp(bytes + starts[i], texts[i] ? texts[i] : "") == 0; };
    // Each text is a block of its own somewhere: asked for well before it is read.
    int32_t k = 0;
    while (k + kAhead < shared && (__builtin_prefetch(texts[k + kAhead]), same(k))) ++k;
    if (k + kAhead >= shared)
        while (k < shared && same(k)) ++k;
    if (n <= 0 || (k == 0 && list.count == 0)) return dulm::replace_strings(list, texts, n);
    const int64_t from = kept_end(list, k);
    int64_t total = from;
    for (int32_t i = k; i < n; ++i) total += int64_t(std::strlen(texts[i] ? texts[i] : "")) + 1;
    if (!room_for(list, total, n, from, k)) return DULM_ERR_OUT_OF_MEMORY;
    *kept = k;
    for (int64_t at = from; k < n; ++k) {
        const char *t = texts[k] ? texts[k] : "";
        const size_t len = std::strlen(t);
        std::memcpy(list.bytes + at, t, len + 1);
        list.starts[k] = at;
        at += int64_t(len) + 1;
    }
    list.count = n;
    return DULM_OK;
}

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_listview_builder(void) { return &kListViewDesc; }

int dulm_listview_set_items(DulmObject *obj, const char **items, int count) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (!s || !items || count < 0) return DULM_ERR_INVALID_ARGUMENT;
    // A failed copy keeps the old items and every index into them.
    int32_t kept = 0;
    int status = replace_items(s->list, items, count, &kept);
    if (status != DULM_OK) return status;
    if (kept < s->shown.same_items) s->shown.same_items = kept;
    s->selected = count > 0 ? 0 : -1;
    s->hover_index = -1;
    s->scroll_row = 0;
    s->follow_selection = 1;
    if (count > 0) s->activated = -1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_listview_set_selected(DulmObject *obj, int index) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (s->list.count <= 0) {
        s->selected = -1;
        return DULM_OK;
    }
    if (index < 0) index = 0;
    if (index > s->list.count - 1) index = s->list.count - 1;
    if (index == s->selected) return DULM_OK;
    const int32_t from = s->selected;
    s->selected = index;
    s->follow_selection = 1;
    selection_moved(*s, from, s->scroll_row);
    return DULM_OK;
}

int dulm_listview_set_title(DulmObject *obj, const char *title) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = dulm::replace_text(&s->title, title);
    if (status != DULM_OK) return status;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_listview_get_selected(DulmObject *obj) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    return s ? s->selected : -1;
}

int dulm_listview_take_activated(DulmObject *obj) {
    auto *s = dulm::state_of<DulmListViewState>(obj);
    if (!s) return -1;
    const int32_t activated = s->activated;
    s->activated = -1;
    return activated;
}

}  // extern "C"
