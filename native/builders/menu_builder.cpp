// Menu: a framed list with a title in the top edge, a "> " marker on the selected item and
// a key hint in the bottom edge. The selection follows Up, Down, Home, End and the pointer;
// Enter, Space, a completed click or a double click activates it, and the program takes
// the activated index once. The list never scrolls to the selection.
#include <cstddef>

#include "builder.h"
#include "entry_helpers.h"
#include "input_helpers.h"

struct DulmMenuState {
    dulm::StringList list;  // the items
    int32_t selected;
    int32_t activated;  // -1: none
    char *title;        // owned; null draws as "Menu"
    int32_t held;
    dulm::CellStore cs;
};

// The Choice's selection getter reads the Menu's too.
static_assert(offsetof(DulmMenuState, list) == offsetof(dulm::SelectionHead, list));
static_assert(offsetof(DulmMenuState, selected) == offsetof(dulm::SelectionHead, selected));

namespace {

using dulm::Look;

constexpr Look kBody{{230, 232, 238}, {26, 28, 36}};
constexpr Look kTop{{255, 220, 140}, {18, 20, 28}};
constexpr Look kBottom{{145, 155, 175}, {34, 38, 50}};
constexpr Look kSelected{{255, 255, 255}, {70, 112, 210}};
constexpr const char *kHint = "Up/Down + Enter";

void *menu_create(void *, DulmObject *) {
    auto *s = static_cast<DulmMenuState *>(dulm_calloc(1, sizeof(DulmMenuState)));
    if (!s) return nullptr;
    s->activated = -1;
    s->title = dulm_strdup("Menu");  // a failed copy stays null and draws as "Menu"
    dulm::mark_changed(s->cs);
    return s;
}

void menu_destroy(void *state) {
    auto *s = static_cast<DulmMenuState *>(state);
    if (!s) return;
    dulm::free_strings(s->list);
    dulm_free(s->title);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void menu_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    if (buf && buf->width > 0 && buf->height > 0) dulm::resize_cells<DulmMenuState>(obj, buf);
}

// The rows that show items: [first, stop).
struct ItemRows {
    int first, stop;
};

ItemRows item_rows(int h) { return {h >= 3 ? 2 : 1, h >= 2 ? h - 1 : h}; }

// A centred text in an edge row: from x = (w - width) / 2, at least 1, at most w - x - 1 cells.
void put_centred(DulmCell *cells, int w, int h, int y, const char *text, Look look) {
    const int64_t t = dulm_text_cell_count(text);
    int64_t x = (int64_t(w) - t) / 2;
    if (x < 1) x = 1;
    int64_t room = t;
    if (x + room > int64_t(w) - 1) room = int64_t(w) - x - 1;
    if (x < w) dulm::put_text(cells, w, h, int(x), y, room, text, look);
}

// Item i in row y, selected or not.
void paint_item(const DulmMenuState &s, DulmCell *cells, int w, int h, int32_t i, int y) {
    const bool sel = i == s.selected;
    const Look look = sel ? kSelected : kBody;
    dulm::fill_row(cells, w, y, 1, w - 1, look);
    const char *marker = sel ? "> " : "  ";
    for (int x = 1; x <= 2 && x < w - 1; ++x) dulm::put_char(cells, w, x, y, marker[x - 1], look);
    dulm::put_text(cells, w, h, 3, y, int64_t(w) - 4, dulm::item_text(s.list, i), look);
}

void paint_menu(const DulmMenuState &s, DulmCell *cells, int w, int h) {
    dulm::fill_cells(cells, w, h, kBody);
    dulm::draw_frame(cells, w, h, kTop, kBottom, kTop);
    put_centred(cells, w, h, 0, s.title ? s.title : "Menu", kTop);
    const ItemRows rows = item_rows(h);
    for (int32_t i = 0; i < s.list.count && rows.first + i < rows.stop; ++i)
        paint_item(s, cells, w, h, i, rows.first + i);
    if (h >= 2) put_centred(cells, w, h, h - 1, kHint, kBottom);
}

// Repaints the item rows of a span; false when it holds another row.
bool paint_menu_rows(DulmMenuState &s, DulmCell *cells, int w, int h, const dulm::RowSpan &span) {
    const ItemRows rows = item_rows(h);
    if (span.y0 < rows.first || span.y1 > rows.stop || span.y1 - rows.first > s.list.count)
        return false;
    for (int y = span.y0; y < span.y1; ++y) paint_item(s, cells, w, h, y - rows.first, y);
    return true;
}

DulmCell *menu_draw(DulmObject *obj, DulmBuffer *buf) {
    if (buf && !dulm::state_of<DulmMenuState>(obj)) return dulm::temporary_cells(buf, ' ');
    return dulm::draw_cells<DulmMenuState>(obj, buf, paint_menu, paint_menu_rows);
}

// The row of item i at the painted size (none for an item outside the list).
void mark_item(DulmMenuState &s, int32_t i) {
    if (i < 0 || i >= s.list.count) return;
    const int64_t y = int64_t(item_rows(s.cs.painted_height).first) + i;
    dulm::mark_rows(s.cs, y, y + 1, 1);
}

// Moves the selection to i (reported even when it stays): the two rows change.
void move_to(DulmMenuState &s, int32_t i) {
    dulm::mark_unseen(s.cs);
    mark_item(s, s.selected);
    s.selected = i;
    mark_item(s, i);
}

void select(DulmMenuState &s, int32_t i) {
    if (s.selected != i) move_to(s, i);
}

// An activation changes nothing drawn.
void activate(DulmMenuState &s, int32_t i) {
    s.activated = i;
    dulm::mark_unseen(s.cs);
}

void menu_key(DulmMenuState &s, const DulmKeyEvent &key, DulmInputEvent *ev) {
    const int32_t code = key.code;
    if (code == dulm::kKeyUp || code == dulm::kKeyK) {
        if (s.selected > 0) select(s, s.selected - 1);
    } else if (code == dulm::kKeyDown || code == dulm::kKeyJ) {
        if (s.selected < s.list.count - 1) select(s, s.selected + 1);
    } else if (code == dulm::kKeyHome) {
        move_to(s, 0);
    } else if (code == dulm::kKeyEnd) {
        move_to(s, s.list.count - 1);
    } else if (dulm::is_activation_key(code)) {
        activate(s, s.selected);
    } else {
        return;
    }
    ev->consumed_keyboard = 1;
}

// The item under the pointer, or -1: only an item that is drawn.
int32_t item_under(const DulmObject *obj, const DulmMenuState &s, const DulmMouseEvent &m, int h) {
    int x = 0, y = 0;
    if (!dulm::pointer_in_content(obj, m, x, y)) return -1;
    const ItemRows rows = item_rows(h);
    if (y < rows.first || y >= rows.stop) return -1;
    const int32_t i = y - rows.first;
    return i < s.list.count ? i : -1;
}

void menu_mouse(DulmObject *obj, DulmMenuState &s, const DulmMouseEvent &m, int h,
                DulmInputEvent *ev) {
    const int32_t item = item_under(obj, s, m, h);
    if (item >= 0) select(s, item);
    if (dulm::pick_with_pointer(obj, s.held, m, item >= 0, ev)) activate(s, item);
}

int menu_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmMenuState>(obj);
    if (!s) return 0;
    const DulmKeyEvent *key = dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour);
    if (key && s->list.count > 0) menu_key(*s, *key, ev);
    const DulmMouseEvent *m = dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour);
    DulmBufferSnapshot snap;
    if (m && s->list.count > 0 && dulm_object_snapshot(obj, &snap) == DULM_OK)
        menu_mouse(obj, *s, *m, snap.height, ev);
    return dulm::take_dirty(s->cs);
}

constexpr DulmBuilderDesc kMenuDesc = dulm::standard_descriptor(
    "MenuBuilder", "1.0",
    {.create = menu_create,
     .destroy = menu_destroy,
     .handle_input = menu_handle_input,
     .resize = menu_resize,
     .draw = menu_draw});

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_menu_builder(void) { return &kMenuDesc; }

int dulm_menu_set_items(DulmObject *obj, const char **items, int count) {
    auto *s = dulm::state_of<DulmMenuState>(obj);
    if (!s || count < 0) return DULM_ERR_INVALID_ARGUMENT;
    // A failed copy keeps the old items with their selection and activation; a missing
    // array leaves the Menu empty.
    const bool missing = count > 0 && !items;
    if (missing) {
        dulm::free_strings(s->list);
    } else {
        int status = dulm::replace_strings(s->list, items, count);
        if (status != DULM_OK) return status;
    }
    s->selected = 0;
    s->activated = -1;
    dulm::mark_changed(s->cs);
    return missing ? DULM_ERR_INVALID_ARGUMENT : DULM_OK;
}

int dulm_menu_set_title(DulmObject *obj, const char *title) {
    auto *s = dulm::state_of<DulmMenuState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = dulm::replace_text(&s->title, title);
    if (status != DULM_OK) return status;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

void dulm_menu_reset(DulmObject *obj) {
    auto *s = dulm::state_of<DulmMenuState>(obj);
    if (!s) return;
    s->selected = 0;
    s->activated = -1;
    dulm::mark_changed(s->cs);
}

int dulm_menu_take_activated(DulmObject *obj) {
    auto *s = dulm::state_of<DulmMenuState>(obj);
    if (!s) return -1;
    const int32_t activated = s->activated;
    s->activated = -1;
    return activated;
}

}  // extern "C"
