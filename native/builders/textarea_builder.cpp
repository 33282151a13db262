// TextArea: a framed multi-line editor over one flat UTF-8 text whose line feeds separate
// the lines. The cursor is a byte offset; the view scrolls both ways and follows the
// cursor, or, after a wheel scroll, stays where the wheel put it until the cursor moves.
// Typing, Backspace, Delete and Enter edit unless read-only; arrows, Home, End and the page
// keys move; a click places the cursor. Content and cursor are drawn only inside the frame.
#include <cstddef>
#include <cstring>

#include "builder.h"
#include "entry_helpers.h"
#include "text_edit.h"

struct DulmTextAreaState {
    char *title;            // owned; null draws as "TextArea"
    dulm::CellStore cs;     // beside the title, as the Button keeps its label (dulm::TextHead)
    dulm::EditBuffer text;  // text, len, capacity
    int32_t cursor;         // byte offset, 0 ... len
    int32_t preferred_col;  // display column kept for vertical moves
    int32_t scroll_x;       // first display column shown
    int32_t scroll_y;       // first line shown
    int32_t follow_cursor;  // 1: the view is moved to keep the cursor visible
    int32_t read_only;
    int32_t focused;
    char *placeholder;      // owned, or null for none
    int32_t custom_colors;
    DulmRgb text_color, placeholder_color, border_color, bg_color, border_bg;
};
// The title setter is the Button's label setter.
static_assert(offsetof(DulmTextAreaState, title) == offsetof(dulm::TextHead, text));
static_assert(offsetof(DulmTextAreaState, cs) == offsetof(dulm::TextHead, cs));

namespace {

using dulm::Look;

constexpr int32_t kInitialCapacity = 256;
constexpr dulm::Growth kGrowth{1, 128};
constexpr Look kCursor{{0, 0, 0}, {234, 236, 242}};

struct Colours {
    DulmRgb text, placeholder, border, bg, frame_bg;
};

Colours colours(const DulmTextAreaState &s) {
    if (s.custom_colors)
        return {s.text_color, s.placeholder_color, s.border_color, s.bg_color, s.border_bg};
    return {{225, 230, 240}, {118, 126, 142}, {210, 220, 245}, {18, 22, 32}, {26, 32, 46}};
}

// ---- text measures -------------------------------------------------------------------

int64_t clamp_int(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < 0 ? 0 : v); }

// The byte that ends the line starting at `from` (its line feed, or the end).
int32_t line_end(const dulm::EditBuffer &t, int32_t from) {
    const void *lf = std::memchr(t.data + from, '\n', size_t(t.len - from));
    return lf ? int32_t(static_cast<const char *>(lf) - t.data) : t.len;
}

// The first byte of line n (the byte after the n-th line feed, or the end).
int32_t line_start(const dulm::EditBuffer &t, int64_t n) {
    int32_t at = 0;
    for (int64_t k = 0; k < n && at < t.len; ++k) {
        at = line_end(t, at);
        if (at < t.len) ++at;
    }
    return at;
}

int64_t line_count(const dulm::EditBuffer &t) {
    int64_t lines = 1;
    for (int32_t at = 0; (at = line_end(t, at)) < t.len; ++at) ++lines;
    return lines;
}

// Display width of the graphemes in [from, to).
int64_t span_width(const dulm::EditBuffer &t, int32_t from, int32_t to) {
    int64_t w = 0;
    for (int32_t at = from; at < to;) {
        dulm::Glyph g = dulm::glyph_at(t.data, to, at);
        if (g.bytes <= 0 || at + g.bytes > to) break;
        w += g.width;
        at += g.bytes;
    }
    return w;
}

int64_t widest_line(const dulm::EditBuffer &t) {
    int64_t widest = 1;
    for (int32_t at = 0;;) {
        const int32_t end = line_end(t, at);
        const int64_t w = span_width(t, at, end);
        if (w > widest) widest = w;
        if (end >= t.len) return widest;
        at = end + 1;
    }
}

struct Spot {
    int64_t column, line;
};

Spot cursor_spot(const DulmTextAreaState &s) {
    const int32_t end = s.cursor < 0 ? 0 : (s.cursor > s.text.len ? s.text.len : s.cursor);
    Spot spot{0, 0};
    int32_t start = 0;
    for (int32_t at = 0; (at = line_end(s.text, at)) < end; ++at) {
        ++spot.line;
        start = at + 1;
    }
    spot.column = span_width(s.text, start, end);
    return spot;
}

int32_t width_at(const DulmTextAreaState &s, int32_t p) {
    if (p < 0 || p >= s.text.len) return 0;
    dulm::Glyph g = dulm::glyph_at(s.text.data, s.text.len, p);
    return g.bytes > 0 ? g.width : 1;
}

int32_t offset_of(const DulmTextAreaState &s, int64_t line, int64_t column) {
    const int32_t start = line_start(s.text, line);
    return dulm::offset_at_column(s.text.data, start, line_end(s.text, start), column);
}

// ---- the view ------------------------------------------------------------------------

struct Viewport {
    int vw, vh;
};

Viewport viewport(int w, int h) {
    Viewport v{w < 2 ? w : w - 2, h < 2 ? h : h - 2};
    if (v.vw < 1) v.vw = 1;
    if (v.vh < 1) v.vh = 1;
    return v;
}

void keep_cursor_visible(DulmTextAreaState &s, Viewport v) {
    const Spot spot = cursor_spot(s);
    int64_t cw = width_at(s, s.cursor);
    if (cw < 1) cw = 1;
    if (cw > v.vw) cw = v.vw;
    int64_t sx = s.scroll_x, sy = s.scroll_y;
    if (spot.column < sx) sx = spot.column;
    else if (sx + v.vw < spot.column + cw) sx = spot.column + cw - v.vw;
    if (spot.line < sy) sy = spot.line;
    else if (spot.line >= sy + v.vh) sy = spot.line + 1 - v.vh;
    s.scroll_x = int32_t(clamp_int(sx));
    s.scroll_y = int32_t(clamp_int(sy));
}

void clamp_scroll(DulmTextAreaState &s, Viewport v) {
    const int64_t max_x = widest_line(s.text) - v.vw, max_y = line_count(s.text) - v.vh;
    if (s.scroll_x > max_x) s.scroll_x = int32_t(clamp_int(max_x));
    if (s.scroll_y > max_y) s.scroll_y = int32_t(clamp_int(max_y));
    if (s.scroll_x < 0) s.scroll_x = 0;
    if (s.scroll_y < 0) s.scroll_y = 0;
}

void remember_column(DulmTextAreaState &s) {
    s.preferred_col = int32_t(clamp_int(cursor_spot(s).column));
}

// ---- drawing -------------------------------------------------------------------------

// Line `line` from display column scroll_x into buffer row y, at most `room` columns from
// column 1.
void paint_line(const DulmTextAreaState &s, DulmCell *cells, int w, int y, int64_t line,
                int room, Look look) {
    if (line >= line_count(s.text)) return;
    const int32_t start = line_start(s.text, line), end = line_end(s.text, start);
    int64_t col = 0;
    for (int32_t at = start; at < end;) {
        dulm::Glyph g = dulm::glyph_at(s.text.data, end, at);
        if (g.bytes <= 0) break;
        const int64_t x = col - s.scroll_x;
        col += g.width;
        if (g.width > 0 && x >= 0) {
            if (x >= room || (g.width == 2 && x + 1 >= room)) return;
            DulmGrapheme gr{};
            dulm_grapheme_next(s.text.data, at + g.bytes, at, &gr);
            DulmCell &lead = dulm::cell_at(cells, w, int(x) + 1, y);
            dulm_cell_set_style(&lead, look.fg, look.bg, 1, 1);
            dulm_cell_set_grapheme(&lead, s.text.data, &gr);
            if (g.width == 2) dulm_cell_init_continuation(&lead + 1);
        }
        at += g.bytes;
    }
}

void paint_cursor(const DulmTextAreaState &s, DulmCell *cells, int w, int h, Viewport v) {
    const Spot spot = cursor_spot(s);
    const int64_t dx = spot.column - s.scroll_x, dy = spot.line - s.scroll_y;
    if (dx < 0 || dx >= v.vw || dy < 0 || dy >= v.vh) return;
    const int x = int(dx) + 1, y = int(dy) + 1;
    if (x > w - 2 || y > h - 2) return;  // only inside the frame
    DulmCell &c = dulm::cell_at(cells, w, x, y);
    dulm_cell_set_style(&c, kCursor.fg, kCursor.bg, 1, 1);
    if (c.width == 2 && x + 1 <= w - 2) dulm_cell_set_style(&c + 1, kCursor.fg, kCursor.bg, 1, 1);
}

void paint_textarea(DulmTextAreaState &s, DulmCell *cells, int w, int h) {
    const Viewport v = viewport(w, h);
    if (s.follow_cursor) keep_cursor_visible(s, v);
    else clamp_scroll(s, v);
    const Colours c = colours(s);
    const Look body{c.text, c.bg}, frame{c.border, c.frame_bg};
    dulm::fill_cells(cells, w, h, body);
    dulm::draw_frame(cells, w, h, frame, frame, frame);
    if (w > 3) dulm::put_text(cells, w, h, 2, 0, w - 3, s.title ? s.title : "TextArea", frame);
    // Content columns 1 ... w - 2 and rows 1 ... h - 2: never the frame, never outside.
    const int room = v.vw < w - 2 ? v.vw : w - 2;
    const bool placeholder = s.text.len == 0 && s.placeholder && s.placeholder[0] != '\0';
    for (int r = 0; r < v.vh && r + 1 < h - 1 && room > 0; ++r) {
        if (placeholder) {
            if (r == 0) dulm::put_text(cells, w, h, 1, 1, room, s.placeholder, {c.placeholder, c.bg});
        } else {
            paint_line(s, cells, w, r + 1, int64_t(s.scroll_y) + r, room, body);
        }
    }
    if (s.focused) paint_cursor(s, cells, w, h, v);
}

DulmCell *textarea_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmTextAreaState>(obj, buf, paint_textarea);
}

// ---- input ---------------------------------------------------------------------------

// The cursor or text moved: the view follows it and the area is redrawn.
void moved(DulmTextAreaState &s, Viewport v) {
    s.follow_cursor = 1;
    keep_cursor_visible(s, v);
    dulm::mark_changed(s.cs);
}

void textarea_mouse(DulmObject *obj, DulmTextAreaState &s, const DulmMouseEvent &m,
                    const DulmBufferSnapshot &snap, DulmInputEvent *ev) {
    const Viewport v = viewport(snap.width, snap.height);
    if (m.event == DULM_MOUSE_WHEEL_FORWARD || m.event == DULM_MOUSE_WHEEL_BACK) {
        const int64_t sy = int64_t(s.scroll_y) + (m.event == DULM_MOUSE_WHEEL_BACK ? 2 : -2);
        s.scroll_y = int32_t(clamp_int(sy));
        s.follow_cursor = 0;
        ev->consumed_mouse = 1;
        clamp_scroll(s, v);
        dulm::mark_changed(s.cs);
        return;
    }
    if ((m.event != DULM_MOUSE_PRESS && m.event != DULM_MOUSE_RELEASE) || m.btn != 0) return;
    int x = 0, y = 0;
    if (!dulm::pointer_in_content(obj, m, x, y)) return;
    if (x <= 0 || x >= snap.width - 1 || y <= 0 || y >= snap.height - 1) return;
    s.cursor = offset_of(s, int64_t(s.scroll_y) + y - 1, int64_t(s.scroll_x) + x - 1);
    remember_column(s);
    ev->consumed_mouse = 1;
    moved(s, v);
}

bool insert_text(DulmTextAreaState &s, const char *bytes, int32_t n, int64_t need) {
    if (dulm::reserve(s.text, need, kGrowth) != DULM_OK) return false;
    dulm::insert_bytes(s.text, s.cursor, bytes, n);
    s.cursor += n;
    remember_column(s);
    return true;
}

// Moves by `lines` lines to the remembered column; true when the cursor changed.
bool move_vertically(DulmTextAreaState &s, int64_t lines) {
    int64_t target = cursor_spot(s).line + lines;
    const int64_t last = line_count(s.text) - 1;
    if (target < 0) target = 0;
    if (target > last) target = last;
    const int32_t to = offset_of(s, target, s.preferred_col);
    if (to == s.cursor) return false;
    s.cursor = to;
    return true;
}

// Movement keys, read-only or not; -1 when the code is not one of them, else whether the
// cursor moved.
int movement_key(DulmTextAreaState &s, int32_t code, Viewport v) {
    const char *t = s.text.data;
    const int32_t len = s.text.len, at = s.cursor;
    switch (code) {
    case dulm::kKeyLeft:
        if (at > 0) s.cursor = dulm::prev_boundary(t, len, at);
        remember_column(s);
        return at > 0;
    case dulm::kKeyRight:
        if (at < len) s.cursor = dulm::next_boundary(t, len, at);
        remember_column(s);
        return at < len;
    case dulm::kKeyUp: return move_vertically(s, -1);
    case dulm::kKeyDown: return move_vertically(s, 1);
    case dulm::kKeyPageUp: return move_vertically(s, -v.vh);
    case dulm::kKeyPageDown: return move_vertically(s, v.vh);
    case dulm::kKeyHome:
    case dulm::kKeyEnd: {
        const Spot spot = cursor_spot(s);
        const int32_t start = line_start(s.text, spot.line);
        s.cursor = code == dulm::kKeyHome ? start : line_end(s.text, start);
        remember_column(s);
        return 1;
    }
    default: return -1;
    }
}

// Editing keys; -1 when the code is not one of them, else whether the text moved.
int editing_key(DulmTextAreaState &s, int32_t code) {
    const char *t = s.text.data;
    const int32_t len = s.text.len, at = s.cursor;
    switch (code) {
    case dulm::kKeyBackspace:
    case dulm::kKeyBackspaceDel:
        if (at <= 0) return 0;
        s.cursor = dulm::prev_boundary(t, len, at);
        dulm::erase_bytes(s.text, s.cursor, at);
        remember_column(s);
        return 1;
    case dulm::kKeyDelete:
        if (at >= len) return 0;
        dulm::erase_bytes(s.text, at, dulm::next_boundary(t, len, at));
        return 1;
    case dulm::kKeyLineFeed:
    case dulm::kKeyEnter: return insert_text(s, "\n", 1, int64_t(len) + 2);
    default: return -1;
    }
}

// One key; false when it is left for others (read-only typing, unknown codes).
bool textarea_key(DulmTextAreaState &s, const DulmKeyEvent &key, Viewport v) {
    const bool typed = key.text[0] != '\0' && key.text[0] != '\n' && key.text[0] != '\r';
    int result;
    if (!s.read_only && typed) {
        const int32_t n = int32_t(strnlen(key.text, sizeof key.text));
        result = insert_text(s, key.text, n, int64_t(s.text.len) + n + 1);
    } else {
        result = movement_key(s, key.code, v);
        if (result < 0 && !s.read_only) result = editing_key(s, key.code);
        if (result < 0) return false;
    }
    if (result > 0) moved(s, v);
    else if (!s.follow_cursor) moved(s, v);  // the view returns to the cursor
    return true;
}

int textarea_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return 0;
    dulm::refresh_focus(s->focused, focused, s->cs);
    DulmBufferSnapshot snap;
    if (dulm_get_buffer_snapshot_by_uid(obj->uid, &snap) != DULM_OK) return 0;
    const DulmMouseEvent *m = dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour);
    if (m) textarea_mouse(obj, *s, *m, snap, ev);
    const DulmKeyEvent *key = dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour);
    if (key && textarea_key(*s, *key, viewport(snap.width, snap.height)))
        ev->consumed_keyboard = 1;
    return dulm::take_dirty(s->cs);
}

void *textarea_create(void *, DulmObject *) {
    auto *s = static_cast<DulmTextAreaState *>(dulm_calloc(1, sizeof(DulmTextAreaState)));
    if (!s) return nullptr;
    s->title = dulm_strdup("TextArea");
    if (!s->title || !dulm::init_buffer(s->text, kInitialCapacity)) {
        dulm_free(s->title);
        dulm_free(s);
        return nullptr;
    }
    s->follow_cursor = 1;
    dulm::mark_changed(s->cs);
    return s;
}

void textarea_destroy(void *state) {
    auto *s = static_cast<DulmTextAreaState *>(state);
    if (!s) return;
    dulm_free(s->title);
    dulm_free(s->text.data);
    dulm_free(s->placeholder);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void textarea_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmTextAreaState>(obj, buf);
}

void textarea_scroll_offset(DulmObject *obj, int *x, int *y) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return;
    if (x) *x = s->scroll_x;
    if (y) *y = s->scroll_y;
}

void textarea_content_size(DulmObject *obj, int *width, int *height) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return;
    if (width) *width = int(clamp_int(widest_line(s->text)));
    if (height) *height = int(clamp_int(line_count(s->text)));
}

constexpr DulmBuilderDesc kTextAreaDesc = dulm::standard_descriptor(
    "TextAreaBuilder", "1.0",
    {.create = textarea_create,
     .destroy = textarea_destroy,
     .handle_input = textarea_handle_input,
     .resize = textarea_resize,
     .draw = textarea_draw,
     .get_scroll_offset = textarea_scroll_offset,
     .get_viewport_insets = dulm::unit_viewport_insets,
     .get_content_size = textarea_content_size});

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_textarea_builder(void) { return &kTextAreaDesc; }

int dulm_textarea_set_text(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = dulm::assign(s->text, text, 1, kGrowth);
    if (status != DULM_OK) return status;
    s->cursor = s->text.len;
    s->scroll_x = s->scroll_y = 0;
    s->follow_cursor = 1;
    remember_column(*s);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_textarea_set_placeholder(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (text) {
        int status = dulm::replace_text(&s->placeholder, text);
        if (status != DULM_OK) return status;
    } else {
        dulm_free(s->placeholder);
        s->placeholder = nullptr;
    }
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_textarea_set_readonly(DulmObject *obj, int readonly) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (s->read_only == dulm::flag(readonly)) return DULM_OK;
    s->read_only = dulm::flag(readonly);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_area_set_colors(DulmObject *obj, uint8_t text_r, uint8_t text_g, uint8_t text_b,
                              uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t border_r,
                              uint8_t border_g, uint8_t border_b) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->text_color = {text_r, text_g, text_b};
    s->placeholder_color = s->border_color = {border_r, border_g, border_b};
    s->bg_color = s->border_bg = {bg_r, bg_g, bg_b};
    s->custom_colors = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

const char *dulm_textarea_get_text(DulmObject *obj) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    return (s && s->text.data) ? s->text.data : "";
}

}  // extern "C"
