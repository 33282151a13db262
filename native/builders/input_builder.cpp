// Input: a single-line text field. It keeps a UTF-8 buffer with a byte cursor, scrolls
// horizontally so that the cursor stays in view, shows a placeholder while empty, edits by
// typed text, Backspace, Delete, Left, Right, Home and End, and submits on Enter: editing
// stops until the submitted flag is cleared, the field is reset or given a new text. A
// click on the text places the cursor. Framed as a box from 3 rows, by brackets below.
#include <cstring>
#include <initializer_list>

#include "builder.h"
#include "entry_helpers.h"
#include "input_helpers.h"
#include "text_edit.h"

struct DulmInputState {
    dulm::EditBuffer text;  // data, len, capacity
    int32_t cursor;         // byte offset, 0 ... len
    int32_t scroll;         // first display column shown
    int32_t submitted;
    char *placeholder;      // owned, or null for none
    int32_t custom_colors;
    DulmRgb text_color, placeholder_color, border_color, field_bg, outer_bg;
    int32_t border_visible;
    dulm::CellStore cs;
    // Boundaries whose columns are known, so that a draw walks only near what it shows: one
    // at or before the cursor, one at or before the first column shown. {0, 0} is always
    // right; every change of the text moves or resets them.
    dulm::Mark cursor_mark, view_mark;
};

namespace {

using dulm::Look;

constexpr int32_t kInitialCapacity = 64;
constexpr dulm::Growth kGrowth{64, 64};
constexpr Look kCursor{{0, 0, 0}, {230, 230, 230}};

struct Colours {
    DulmRgb text, placeholder, border, field, outer;
};

Colours colours(const DulmInputState &s) {
    if (s.custom_colors)
        return {s.text_color, s.placeholder_color, s.border_color, s.field_bg, s.outer_bg};
    return {{230, 230, 230}, {100, 100, 100}, {100, 140, 200}, {40, 40, 50}, {25, 25, 35}};
}

// Where the text goes in a w x h buffer.
struct Geometry {
    int row, x0, aw;
};

Geometry geometry(const DulmInputState &s, int w, int h) {
    const int inset = s.border_visible ? 1 : (w > 4 ? 2 : 0);
    Geometry g{h >= 3 ? h / 2 : 0, inset, w - 2 * inset};
    if (g.aw < 1) g = {g.row, 0, w};
    return g;
}

void *input_create(void *, DulmObject *) {
    auto *s = static_cast<DulmInputState *>(dulm_calloc(1, sizeof(DulmInputState)));
    if (!s) return nullptr;
    if (!dulm::init_buffer(s->text, kInitialCapacity)) {
        dulm_free(s);
        return nullptr;
    }
    s->border_visible = 1;
    dulm::mark_changed(s->cs);
    return s;
}

void input_destroy(void *state) {
    auto *s = static_cast<DulmInputState *>(state);
    if (!s) return;
    dulm_free(s->text.data);
    dulm_free(s->placeholder);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void input_resize(DulmObject *obj, DulmBuffer *buf, int width, int height) {
    if (width > 0 && height > 0) dulm::resize_cells<DulmInputState>(obj, buf);
}

void paint_frame(const DulmInputState &s, const Colours &c, DulmCell *cells, int w, int h) {
    const Look border{c.border, c.outer}, inside{c.text, c.field};
    dulm::fill_cells(cells, w, h, border);
    if (w < 2) return;
    if (h >= 3) {
        const int in = s.border_visible ? 1 : 0;
        for (int y = in; y < h - in; ++y) dulm::fill_row(cells, w, y, in, w - in, inside);
        if (s.border_visible) dulm::draw_frame(cells, w, h, border, border, border);
    } else {
        dulm::fill_row(cells, w, 0, 0, w, inside);
        if (s.border_visible) {
            dulm::put_char(cells, w, 0, 0, '[', border);
            dulm::put_char(cells, w, w - 1, 0, ']', border);
        }
    }
}

// The cursor's display column and the width of the grapheme under it (1 at the end).
struct CursorSpot {
    int64_t column;
    int32_t width;
};

CursorSpot cursor_spot(DulmInputState &s, int aw) {
    const char *t = s.text.data;
    const int32_t len = s.text.len;
    int32_t end = s.cursor < 0 ? 0 : (s.cursor > len ? len : s.cursor);
    s.cursor_mark = dulm::locate(t, len, 0, s.cursor_mark, end);
    int32_t cw = end < len ? dulm::glyph_at(t, len, end).width : 1;
    if (cw < 1) cw = 1;
    if (cw > aw) cw = aw;
    return {s.cursor_mark.col, cw};
}

void keep_cursor_visible(DulmInputState &s, CursorSpot spot, int aw) {
    int64_t scroll = s.scroll;
    if (spot.column < scroll) scroll = spot.column;
    else if (spot.column + spot.width > scroll + aw) scroll = spot.column - aw + spot.width;
    if (scroll < 0) scroll = 0;
    s.scroll = scroll > INT32_MAX ? INT32_MAX : int32_t(scroll);
}

// A boundary at or before display column `column`, near it: from the nearer remembered one.
dulm::Mark mark_near(const DulmInputState &s, int64_t column) {
    const char *t = s.text.data;
    const int32_t len = s.text.len;
    dulm::Mark below{0, 0}, above{-1, 0};
    for (dulm::Mark m : {s.view_mark, s.cursor_mark}) {
        if (m.col <= column) {
            if (m.at > below.at) below = m;
        } else if (above.at < 0 || m.at < above.at) {
            above = m;
        }
    }
    if (above.at >= 0 && column - below.col > above.col - column)
        below = dulm::mark_before_column(t, len, 0, above, column);
    for (;;) {
        const dulm::Glyph g = dulm::step_at(t, len, below.at);
        if (g.bytes <= 0 || below.col + g.width > column) return below;
        below.at += g.bytes;
        below.col += g.width;
    }
}

// The view never hides text at its left while cells at its right stand empty: the text and
// the cursor's cell end at the area's right edge at the furthest.
void keep_text_right(DulmInputState &s, CursorSpot spot, int aw) {
    if (s.scroll <= 0) return;
    const char *t = s.text.data;
    const int32_t len = s.text.len;
    dulm::Mark m = mark_near(s, s.scroll);
    const int64_t edge = int64_t(s.scroll) + aw;
    while (m.col < edge) {
        const dulm::Glyph g = dulm::step_at(t, len, m.at);
        if (g.bytes <= 0) break;
        m.at += g.bytes;
        m.col += g.width;
    }
    const int64_t used = m.col > spot.column + spot.width ? m.col : spot.column + spot.width;
    if (used < edge) s.scroll = used > aw ? int32_t(used - aw) : 0;
}

// Lays `source` into the text area from display column `from.col` (a boundary of the source
// at or before `shift`), shifted left by `shift`; the glyphs keep the colours of the cells
// they land in.
void paint_source(DulmCell *cells, int w, const Geometry &g, const char *source, int32_t len,
                  int64_t shift, dulm::Mark from = {0, 0}) {
    int64_t col = from.col;
    for (int32_t at = from.at; at < len;) {
        dulm::Glyph gl = dulm::step_at(source, len, at);
        if (gl.bytes <= 0) break;
        const int64_t x = col - shift;
        col += gl.width;
        if (gl.width > 0 && x >= 0) {
            if (x >= g.aw || (gl.width == 2 && x + 1 >= g.aw)) break;
            DulmCell &lead = dulm::cell_at(cells, w, g.x0 + int(x), g.row);
            DulmGrapheme gr{};
            dulm_grapheme_next(source, at + gl.bytes, at, &gr);
            dulm_cell_set_grapheme(&lead, source, &gr);
            if (gl.width == 2) {
                if (g.x0 + x + 1 > w - 1) dulm_cell_set_char(&lead, '?');
                else dulm_cell_init_continuation(&lead + 1);
            }
        }
        at += gl.bytes;
    }
}

void paint_cursor(const DulmInputState &s, DulmCell *cells, int w, const Geometry &g,
                  CursorSpot spot) {
    const int64_t x = g.x0 + spot.column - s.scroll;
    if (x < g.x0 || x >= g.x0 + g.aw || x >= w) return;
    const int cx = int(x);
    dulm::put_char(cells, w, cx, g.row, ' ', kCursor);
    const int32_t len = s.text.len;
    if (s.cursor >= len) return;
    dulm::Glyph gl = dulm::glyph_at(s.text.data, len, s.cursor);
    if (gl.width == 2 && x + 1 >= g.x0 + g.aw) return;  // does not fit: a space
    DulmGrapheme gr{};
    dulm_grapheme_next(s.text.data, s.cursor + gl.bytes, s.cursor, &gr);
    DulmCell &lead = dulm::cell_at(cells, w, cx, g.row);
    dulm_cell_set_grapheme(&lead, s.text.data, &gr);
    if (gl.width == 2) {
        if (cx + 1 > w - 1) {
            dulm_cell_set_char(&lead, '?');
        } else {
            dulm::put_char(cells, w, cx + 1, g.row, ' ', kCursor);
            dulm_cell_init_continuation(&lead + 1);
        }
    }
}

// The text row's area: the placeholder or the text from the view on, and the cursor.
void paint_text_row(DulmInputState &s, DulmCell *cells, int w, const Geometry &g) {
    const Colours c = colours(s);
    const CursorSpot spot = cursor_spot(s, g.aw);
    keep_cursor_visible(s, spot, g.aw);
    keep_text_right(s, spot, g.aw);
    const bool placeholder = s.text.len == 0 && s.placeholder && !s.submitted;
    const Look look{placeholder ? c.placeholder : c.text, c.field};
    dulm::fill_row(cells, w, g.row, g.x0, g.x0 + g.aw, look);
    if (placeholder) {
        paint_source(cells, w, g, s.placeholder, int32_t(std::strlen(s.placeholder)), 0);
        return;
    }
    s.view_mark = mark_near(s, s.scroll);
    paint_source(cells, w, g, s.text.data, s.text.len, s.scroll, s.view_mark);
    if (!s.submitted) paint_cursor(s, cells, w, g, spot);
}

void paint_input(DulmInputState &s, DulmCell *cells, int w, int h) {
    paint_frame(s, colours(s), cells, w, h);
    paint_text_row(s, cells, w, geometry(s, w, h));
}

// Repaints the text row's area; false for a span that is not that area.
bool paint_input_rows(DulmInputState &s, DulmCell *cells, int w, int h,
                      const dulm::RowSpan &span) {
    const Geometry g = geometry(s, w, h);
    if (span.y0 != g.row || span.y1 != g.row + 1 || span.x0 < g.x0 || span.x1 > g.x0 + g.aw)
        return false;
    paint_text_row(s, cells, w, g);
    return true;
}

DulmCell *input_draw(DulmObject *obj, DulmBuffer *buf) {
    if (buf && !dulm::state_of<DulmInputState>(obj)) return dulm::temporary_cells(buf, ' ');
    return dulm::draw_cells<DulmInputState>(obj, buf, paint_input, paint_input_rows);
}

// A change of the text, the cursor, the view or the submitted flag: the text row's area,
// at the painted size.
void mark_text_row(DulmInputState &s) {
    const Geometry g = geometry(s, s.cs.painted_width, s.cs.painted_height);
    dulm::mark_rows(s.cs, g.row, g.row + 1, g.x0, g.x0 + g.aw);
}

void move_cursor(DulmInputState &s, int32_t to) {
    if (s.cursor == to) return;
    s.cursor = to;
    mark_text_row(s);
}

void input_click(DulmObject *obj, DulmInputState &s, const DulmMouseEvent &m, DulmInputEvent *ev) {
    DulmBufferSnapshot snap;
    if (dulm_object_snapshot(obj, &snap) != DULM_OK) return;
    int x = 0, y = 0;
    if (!dulm::pointer_in_content(obj, m, x, y)) return;
    const Geometry g = geometry(s, snap.width, snap.height);
    if (y != g.row || x < g.x0 || x >= g.x0 + g.aw) return;
    int64_t t = int64_t(x - g.x0) + s.scroll;
    if (t < 0) t = 0;
    const dulm::Mark from = mark_near(s, t);
    move_cursor(s, dulm::offset_at_column(s.text.data, from.at, s.text.len, t - from.col));
    ev->consumed_mouse = 1;
}

// The text changes from byte `pos` on: the remembered boundaries after the last one that no
// byte from `pos` on can move are dropped; that one, with its column, is returned.
dulm::Mark before_change(DulmInputState &s, int32_t pos) {
    const char *t = s.text.data;
    const int32_t len = s.text.len;
    const int32_t q = dulm::safe_start(t, pos);
    const dulm::Mark kept = dulm::locate(t, len, 0, s.cursor_mark, q);
    for (dulm::Mark *m : {&s.cursor_mark, &s.view_mark})
        if (m->at > kept.at) *m = kept;
    return kept;
}

// The typed text goes in at the cursor; the cursor moves to the end of the grapheme that
// holds its last byte, which may join what followed.
void insert_typed(DulmInputState &s, const char *typed) {
    const int32_t n = int32_t(strnlen(typed, sizeof(DulmKeyEvent{}.text)));
    if (dulm::reserve(s.text, int64_t(s.text.len) + n, kGrowth) != DULM_OK) return;
    const dulm::Mark kept = before_change(s, s.cursor);
    dulm::insert_bytes(s.text, s.cursor, typed, n);
    s.cursor_mark = dulm::end_of_grapheme(s.text.data, s.text.len, kept, s.cursor + n - 1);
    s.cursor = s.cursor_mark.at;
    mark_text_row(s);
}

void erase(DulmInputState &s, int32_t from, int32_t to) {
    if (from >= to) return;
    before_change(s, from);
    dulm::erase_bytes(s.text, from, to);
    s.cursor = from;
    mark_text_row(s);
}

// Applies one key; false when the key is not the Input's.
bool input_key(DulmInputState &s, const DulmKeyEvent &key) {
    const char *t = s.text.data;
    const int32_t len = s.text.len;
    if (key.text[0] != '\0' && key.text[0] != '\n' && key.text[0] != '\r') {
        insert_typed(s, key.text);
        return true;
    }
    switch (key.code) {
    case dulm::kKeyLeft: move_cursor(s, dulm::prev_boundary(t, len, s.cursor)); return true;
    case dulm::kKeyRight: move_cursor(s, dulm::next_boundary(t, len, s.cursor)); return true;
    case dulm::kKeyHome: move_cursor(s, 0); return true;
    case dulm::kKeyEnd: move_cursor(s, len); return true;
    case dulm::kKeyBackspace:
    case dulm::kKeyBackspaceDel:
        if (s.cursor > 0) erase(s, dulm::prev_boundary(t, len, s.cursor), s.cursor);
        return true;
    case dulm::kKeyDelete:
        if (s.cursor < len) erase(s, s.cursor, dulm::next_boundary(t, len, s.cursor));
        return true;
    case dulm::kKeyLineFeed:
    case dulm::kKeyEnter:
        s.submitted = 1;
        mark_text_row(s);
        return true;
    default: return false;
    }
}

int input_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    if (!s) return 0;
    const DulmMouseEvent *m = dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour);
    if (m && !s->submitted && (m->event == DULM_MOUSE_PRESS || m->event == DULM_MOUSE_RELEASE))
        input_click(obj, *s, *m, ev);
    const DulmKeyEvent *key = dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour);
    if (key && !s->submitted && input_key(*s, *key)) ev->consumed_keyboard = 1;
    return dulm::take_dirty(s->cs);
}

constexpr DulmBuilderDesc kInputDesc = dulm::standard_descriptor(
    "InputBuilder", "1.1.0",
    {.create = input_create,
     .destroy = input_destroy,
     .handle_input = input_handle_input,
     .resize = input_resize,
     .draw = input_draw});

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_input_builder(void) { return &kInputDesc; }

int dulm_input_set_text(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = dulm::assign(s->text, text, 0, kGrowth);
    if (status != DULM_OK) return status;
    s->cursor = s->text.len;
    s->scroll = 0;
    s->submitted = 0;
    s->cursor_mark = s->view_mark = {0, 0};
    mark_text_row(*s);
    return dulm::redraw_done(obj, dulm::Redraw::kNow);
}

int dulm_input_set_placeholder(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = DULM_OK;
    if (!text) {
        dulm_free(s->placeholder);
        s->placeholder = nullptr;
    } else {
        status = dulm::replace_text(&s->placeholder, text);  // a failed copy keeps the old
    }
    mark_text_row(*s);
    return status;
}

int dulm_input_set_colors(DulmObject *obj, uint8_t text_r, uint8_t text_g, uint8_t text_b,
                          uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t border_r,
                          uint8_t border_g, uint8_t border_b) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->text_color = {text_r, text_g, text_b};
    s->border_color = {border_r, border_g, border_b};
    s->field_bg = s->outer_bg = {bg_r, bg_g, bg_b};
    const int luma = (299 * bg_r + 587 * bg_g + 114 * bg_b) / 1000;
    s->placeholder_color = luma < 160 ? DulmRgb{156, 163, 175} : DulmRgb{95, 99, 104};
    s->custom_colors = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_input_set_border(DulmObject *obj, int visible, uint8_t r, uint8_t g, uint8_t b) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->border_visible = dulm::flag(visible);
    s->border_color = {r, g, b};
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

void dulm_input_reset(DulmObject *obj) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    if (!s) return;
    s->text.len = 0;
    if (s->text.data) s->text.data[0] = '\0';
    s->cursor = 0;
    s->scroll = 0;
    s->submitted = 0;
    s->cursor_mark = s->view_mark = {0, 0};
    mark_text_row(*s);
}

void dulm_input_clear_submitted(DulmObject *obj) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    if (!s) return;
    s->submitted = 0;
    mark_text_row(*s);
}

int dulm_input_is_submitted(DulmObject *obj) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    return s ? s->submitted : 0;
}

const char *dulm_input_get_text(DulmObject *obj) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    return (s && s->text.data) ? s->text.data : "";
}

const char *dulm_input_get_result(DulmObject *obj) {
    auto *s = dulm::state_of<DulmInputState>(obj);
    return (s && s->submitted == 1 && s->text.data) ? s->text.data : nullptr;
}

}  // extern "C"
