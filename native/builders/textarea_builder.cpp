// TextArea: a framed multi-line editor over one flat UTF-8 text whose line feeds separate
// the lines. The cursor is a byte offset; the view scrolls both ways and follows the
// cursor, or, after a wheel scroll, stays where the wheel put it until the cursor moves.
// Typing, Backspace, Delete and Enter edit unless read-only; arrows, Home, End and the page
// keys move; a click places the cursor. Content and cursor are drawn only inside the frame.
// The line count, the cursor's line and column and a line start near the view are kept with
// the text and updated by every edit, so a draw or a key walks only near what it touches.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "builder.h"
#include "entry_helpers.h"
#include "input_helpers.h"
#include "text_edit.h"
#include "text_gap.h"
#include "text_rows.h"
#include "text_widest.h"

struct DulmTextAreaState {
    char *title;            // owned; null draws as "TextArea"
    dulm::CellStore cs;     // beside the title, as the Button keeps its label (dulm::TextHead)
    dulm::GapText text;     // the text, its gap at a line boundary near the last edit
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
    // Kept with the text so that a draw or a key costs the rows shown and the change, never
    // the text before them; every edit updates them.
    int64_t line_feeds;     // the text's line feeds: lines = line_feeds + 1
    struct {
        int32_t pos;         // the cursor offset this place describes
        int32_t line_start;  // the first byte of its line
        int64_t line;
        dulm::Mark mark;     // the last boundary at or before pos and its column
    } place;
    struct {
        int32_t start;       // a line start near the view, and its line
        int64_t line;
    } view;
    dulm::WidestLine widest;
    // What the cells showed after the last draw, so that a draw after the view moved keeps
    // the rows whose lines no change reached since, moved to their new rows.
    struct {
        int32_t valid;
        int32_t width, height, scroll_x, scroll_y;
        int32_t cursor_y;       // the row the cursor's cell was painted on, or -1
        int32_t placeholder;    // the placeholder showed
        int64_t same_lines;     // lines [0, same_lines) hold the bytes they were drawn from
        DulmRgb text, bg, border, frame_bg;
    } shown;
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

using dulm::Mark;

struct LineMark {
    int32_t start;
    int64_t line;
};

int64_t line_count(const DulmTextAreaState &s) { return s.line_feeds + 1; }

int64_t count_line_feeds(const char *from, size_t n) {
    int64_t count = 0;
    for (const char *end = from + n; from < end; ++count) {
        from = static_cast<const char *>(std::memchr(from, '\n', size_t(end - from)));
        if (!from) break;
        ++from;
    }
    return count;
}

int32_t text_len(const DulmTextAreaState &s) { return s.text.buf.len; }

// The start of the line that holds byte p - 1 (0 for p <= 1).
int32_t line_start_before(const DulmTextAreaState &s, int32_t p) {
    const int32_t lf = p > 0 ? dulm::rfind_line_feed(s.text, 0, p) : -1;
    return lf + 1;
}

// The start of the line before the one starting at `start` (> 0).
int32_t previous_line_start(const DulmTextAreaState &s, int32_t start) {
    return line_start_before(s, start - 1);
}

int32_t next_line_start(const DulmTextAreaState &s, int32_t from) {
    const int32_t lf = dulm::find_line_feed(s.text, from, text_len(s));
    return lf >= 0 ? lf + 1 : text_len(s);
}

// The line feed that ends the line holding `from`, or the end of the text.
int32_t line_end(const DulmTextAreaState &s, int32_t from) {
    const int32_t lf = dulm::find_line_feed(s.text, from, text_len(s));
    return lf >= 0 ? lf : text_len(s);
}

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// The line starts the state remembers beside the first: the view's and the cursor's.
struct Remembered {
    LineMark view, cursor;
};
Remembered remembered(const DulmTextAreaState &s) {
    return {{s.view.start, s.view.line}, {s.place.line_start, s.place.line}};
}

// The line of byte p and its start, from the remembered line start nearest to p.
LineMark line_of(const DulmTextAreaState &s, int32_t p) {
    // On the remembered cursor's line when no line feed lies between: the cost of a key is
    // the distance it moves the cursor, not the line before it.
    const int32_t lo = p < s.place.pos ? p : s.place.pos, hi = p < s.place.pos ? s.place.pos : p;
    if (s.place.line_start <= lo && hi <= text_len(s) && dulm::find_line_feed(s.text, lo, hi) < 0)
        return {s.place.line_start, s.place.line};
    LineMark best{0, 0};
    const Remembered r = remembered(s);
    for (LineMark m : {r.view, r.cursor})
        if (distance(m.start, p) < distance(best.start, p)) best = m;
    if (p >= best.start) {
        for (int32_t at = best.start;;) {
            const int32_t lf = dulm::find_line_feed(s.text, at, p);
            if (lf < 0) return best;
            at = lf + 1;
            best = {at, best.line + 1};
        }
    }
    best.line -= dulm::count_line_feeds(s.text, p, best.start);
    best.start = line_start_before(s, p);
    return best;
}

// The start of line n (the end of the text past the last line), from the remembered line
// nearest to it.
LineMark start_of_line(const DulmTextAreaState &s, int64_t n) {
    if (n >= line_count(s)) return {text_len(s), n};
    LineMark best{0, 0};
    const Remembered r = remembered(s);
    for (LineMark m : {r.view, r.cursor})
        if (distance(m.line, n) < distance(best.line, n)) best = m;
    while (best.line < n) best = {next_line_start(s, best.start), best.line + 1};
    while (best.line > n) best = {previous_line_start(s, best.start), best.line - 1};
    return best;
}

// The cursor's line and column, from the place remembered for an earlier cursor.
const auto &cursor_place(DulmTextAreaState &s) {
    const int32_t p = s.cursor < 0 ? 0 : (s.cursor > text_len(s) ? text_len(s) : s.cursor);
    if (s.place.pos != p) {
        const LineMark lm = line_of(s, p);
        const Mark known = lm.start == s.place.line_start ? s.place.mark : Mark{-1, 0};
        const dulm::Segment seg = dulm::segment_of(s.text, lm.start);
        s.place = {p, lm.start, lm.line, dulm::locate(seg.t, seg.len, lm.start, known, p)};
    }
    return s.place;
}

// A boundary of line `lm` at or before display column `column`, near it.
Mark column_mark(DulmTextAreaState &s, LineMark lm, int64_t column) {
    const auto [t, len] = dulm::segment_of(s.text, lm.start);
    Mark m{lm.start, 0};
    if (lm.start == cursor_place(s).line_start)
        m = dulm::mark_before_column(t, len, lm.start, s.place.mark, column);
    for (;;) {
        if (m.at >= len || t[m.at] == '\n') return m;
        const dulm::Glyph g = dulm::step_at(t, len, m.at);
        if (m.col + g.width > column) return m;
        m.at += g.bytes;
        m.col += g.width;
    }
}

// The widest line's display width, at least 1: measured once for each text and kept through
// edits and replacements of the text after it.
int64_t widest_line(DulmTextAreaState &s) { return dulm::widest_width(s.widest, s.text); }

// Whether some line is at least `edge` columns wide, looking first at the cursor's line.
bool some_line_reaches(DulmTextAreaState &s, int64_t edge) {
    Mark m = cursor_place(s).mark;
    const auto [t, len] = dulm::segment_of(s.text, s.place.line_start);
    while (m.col < edge && m.at < len && t[m.at] != '\n') {
        const dulm::Glyph g = dulm::step_at(t, len, m.at);
        m.at += g.bytes;
        m.col += g.width;
    }
    if (m.col >= edge) return true;
    if (line_count(s) == 1) s.widest = {m.col > 1 ? m.col : 1, text_len(s), 1};
    return widest_line(s) >= edge;
}

int32_t width_at(const DulmTextAreaState &s, int32_t p) {
    if (p < 0 || p >= text_len(s)) return 0;
    const dulm::Segment seg = dulm::segment_of(s.text, p);
    dulm::Glyph g = dulm::glyph_at(seg.t, seg.len, p);
    return g.bytes > 0 ? g.width : 1;
}

// The start of the first grapheme of positive width of line `line` whose right edge passes
// `column`, or the line's end.
int32_t offset_of(DulmTextAreaState &s, int64_t line, int64_t column) {
    const LineMark lm = start_of_line(s, line);
    const auto [t, len] = dulm::segment_of(s.text, lm.start);
    Mark m = lm.start < len ? column_mark(s, lm, column) : Mark{len, 0};
    while (m.at < len && t[m.at] != '\n') {
        const dulm::Glyph g = dulm::step_at(t, len, m.at);
        if (g.width > 0 && m.col + g.width > column) return m.at;
        m.at += g.bytes;
        m.col += g.width;
    }
    return m.at;
}

// ---- edits -----------------------------------------------------------------------------

// The text changes from line `line` on: the rows drawn from it show nothing kept.
void lines_changed_from(DulmTextAreaState &s, int64_t line) {
    if (line < s.shown.same_lines) s.shown.same_lines = line;
}

// Before the text changes from byte `from` on (`from` on line `lm`): the last boundary that
// no byte from `from` on can move, with its column.
Mark kept_boundary(DulmTextAreaState &s, LineMark lm, int32_t from) {
    const Mark known = lm.start == cursor_place(s).line_start ? s.place.mark : Mark{-1, 0};
    const dulm::Segment seg = dulm::segment_of(s.text, lm.start);
    const int32_t q = dulm::safe_start(seg.t, from);
    return dulm::locate(seg.t, seg.len, lm.start, known, q);
}

// Inserts n bytes at the cursor (room reserved), moving only the rest of its line; the
// cursor moves to the end of the grapheme that holds the inserted text's last byte, which
// may join what followed.
void insert_at_cursor(DulmTextAreaState &s, const char *bytes, int32_t n) {
    const auto at = cursor_place(s);
    const int32_t pos = at.pos;
    const Mark kept = kept_boundary(s, {at.line_start, at.line}, pos);
    const dulm::EditedLines edited = dulm::edited_lines(s.widest, at.line_start, line_end(s, pos));
    lines_changed_from(s, at.line);
    dulm::insert_in_line(s.text, pos, bytes, n);
    const int64_t feeds = count_line_feeds(bytes, size_t(n));
    s.line_feeds += feeds;
    if (s.view.start > pos) s.view = {s.view.start + n, s.view.line + feeds};
    dulm::widest_after_edit(s.widest, s.text, edited, n);
    LineMark lm{at.line_start, at.line};
    Mark from = kept;
    if (feeds > 0) {
        const void *lf = memrchr(bytes, '\n', size_t(n));
        lm = {pos + int32_t(static_cast<const char *>(lf) - bytes) + 1, at.line + feeds};
        from = {lm.start, 0};
    }
    const dulm::Segment seg = dulm::segment_of(s.text, lm.start);
    const Mark end = lm.start == pos + n ? from : dulm::end_of_grapheme(seg.t, seg.len, from, pos + n - 1);
    s.place = {end.at, lm.start, lm.line, end};
    s.cursor = end.at;
}

// Removes the bytes [from, to), moving only the rest of the line that holds `to`; the cursor
// goes to `from`.
void erase_text(DulmTextAreaState &s, int32_t from, int32_t to) {
    const LineMark lm = line_of(s, from);
    const Mark kept = kept_boundary(s, lm, from);
    const int64_t feeds = dulm::count_line_feeds(s.text, from, to);
    const dulm::EditedLines edited = dulm::edited_lines(s.widest, lm.start, line_end(s, to));
    lines_changed_from(s, lm.line);
    dulm::erase_in_line(s.text, from, to);
    s.line_feeds -= feeds;
    if (s.view.start > to) s.view = {s.view.start - (to - from), s.view.line - feeds};
    else if (s.view.start > from) s.view = {lm.start, lm.line};
    dulm::widest_after_edit(s.widest, s.text, edited, from - to);
    const dulm::Segment seg = dulm::segment_of(s.text, lm.start);
    s.place = {from, lm.start, lm.line, dulm::walk_to(seg.t, seg.len, kept, from)};
    s.cursor = from;
}

// The text was replaced, holding `line_feeds` line feeds: the cursor stands at its end.
void text_replaced(DulmTextAreaState &s, int64_t line_feeds) {
    const int32_t len = text_len(s);
    s.line_feeds = line_feeds;
    const int32_t start = line_start_before(s, len);
    const dulm::Segment seg = dulm::segment_of(s.text, start);
    s.place = {len, start, s.line_feeds, dulm::walk_to(seg.t, seg.len, {start, 0}, len)};
    s.view = {0, 0};
    s.cursor = len;
}

// The widest line kept where the text's first `kept` bytes stay: known still when the widest
// line ends inside them, and widened by the lines from the one holding byte `kept` on.
void keep_widest(DulmTextAreaState &s, int32_t kept) {
    if (!s.widest.known || s.widest.end >= kept) {
        s.widest.known = 0;
        return;
    }
    dulm::widen_from(s.widest, s.text, line_start_before(s, kept));
}

// The text becomes `text` (not inside the buffer), laid down from the first byte that
// differs: the line feeds are counted, and the text copied, only from there. A failed
// allocation changes nothing.
int replace_from_start(DulmTextAreaState &s, const char *text) {
    dulm::EditBuffer &b = s.text.buf;
    const int32_t la = b.len;
    size_t n = 0;
    const int32_t p = dulm::common_start(dulm::close_gap(s.text), la, text, &n);
    if (n >= size_t(INT32_MAX)) return DULM_ERR_OUT_OF_MEMORY;
    const int32_t lb = int32_t(n);
    // Room as a whole new text would take beside the old, so that a growing log is
    // reallocated seldom.
    if (dulm::reserve(b, int64_t(la) + lb + 1, kGrowth) != DULM_OK) return DULM_ERR_OUT_OF_MEMORY;
    b.data[b.capacity - 1] = '\0';
    const int64_t feeds = s.line_feeds - count_line_feeds(b.data + p, size_t(la - p));
    lines_changed_from(s, feeds);  // the lines before the one holding byte p stay
    std::memcpy(b.data + p, text + p, size_t(lb - p) + 1);
    b.len = lb;
    s.text.gap_at = lb;
    s.line_feeds = feeds + count_line_feeds(b.data + p, size_t(lb - p));
    const auto view = s.view;
    keep_widest(s, p);
    text_replaced(s, s.line_feeds);
    if (view.start <= p) s.view = view;  // its line start and number stay
    return DULM_OK;
}

// The text becomes `text`: from its first differing byte on when `text` lies outside the
// buffer, else (a part of the text itself) moved down in place.
int replace_text(DulmTextAreaState &s, const char *text) {
    dulm::EditBuffer &b = s.text.buf;
    if (text < b.data || text >= b.data + b.capacity) return replace_from_start(s, text);
    // The block's last byte is always a NUL: the read stops inside it.
    const size_t n = std::strlen(text);
    lines_changed_from(s, 0);
    std::memmove(b.data, text, n + 1);
    b.len = int32_t(n);
    s.text.gap_at = b.len;
    s.widest.known = 0;
    text_replaced(s, count_line_feeds(b.data, n));
    return DULM_OK;
}

struct Spot {
    int64_t column, line;
};

Spot cursor_spot(DulmTextAreaState &s) {
    const auto &p = cursor_place(s);
    return {p.mark.col, p.line};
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

// The columns the cursor's cell takes, 1 ... vw.
int64_t cursor_cell_width(const DulmTextAreaState &s, Viewport v) {
    int64_t cw = width_at(s, s.cursor);
    if (cw < 1) cw = 1;
    return cw > v.vw ? v.vw : cw;
}

void keep_cursor_visible(DulmTextAreaState &s, Viewport v) {
    const Spot spot = cursor_spot(s);
    const int64_t cw = cursor_cell_width(s, v);
    int64_t sx = s.scroll_x, sy = s.scroll_y;
    if (spot.column < sx) sx = spot.column;
    else if (sx + v.vw < spot.column + cw) sx = spot.column + cw - v.vw;
    if (spot.line < sy) sy = spot.line;
    else if (spot.line >= sy + v.vh) sy = spot.line + 1 - v.vh;
    s.scroll_x = int32_t(clamp_int(sx));
    s.scroll_y = int32_t(clamp_int(sy));
}

// scroll_x within 0 ... max(0, widest line - vw), scroll_y within 0 ... max(0, lines - vh);
// the widest line is measured only when the cursor's line does not show it is wide enough.
void clamp_scroll(DulmTextAreaState &s, Viewport v) {
    if (s.scroll_x > 0 && !some_line_reaches(s, int64_t(s.scroll_x) + v.vw)) {
        const int64_t max_x = widest_line(s) - v.vw;
        if (s.scroll_x > max_x) s.scroll_x = int32_t(clamp_int(max_x));
    }
    const int64_t max_y = line_count(s) - v.vh;
    if (s.scroll_y > max_y) s.scroll_y = int32_t(clamp_int(max_y));
    if (s.scroll_x < 0) s.scroll_x = 0;
    if (s.scroll_y < 0) s.scroll_y = 0;
}

// The view never hides lines at its top while rows at its bottom stand empty, nor columns
// at its left while every line and the cursor's cell end before its right edge (after the
// area grows, or the text shrinks). The cursor, in view before, stays in view.
void keep_content_shown(DulmTextAreaState &s, Viewport v) {
    const int64_t max_y = line_count(s) - v.vh;
    if (s.scroll_y > max_y) s.scroll_y = int32_t(clamp_int(max_y));
    if (s.scroll_x <= 0) return;
    const int64_t edge = int64_t(s.scroll_x) + v.vw;
    const int64_t cursor_end = cursor_spot(s).column + cursor_cell_width(s, v);
    if (cursor_end >= edge || some_line_reaches(s, edge)) return;
    const int64_t widest = widest_line(s);
    const int64_t used = widest > cursor_end ? widest : cursor_end;
    s.scroll_x = int32_t(clamp_int(used - v.vw));
}

void remember_column(DulmTextAreaState &s) {
    s.preferred_col = int32_t(clamp_int(cursor_spot(s).column));
}

// ---- drawing -------------------------------------------------------------------------

// Line `lm` from display column scroll_x into buffer row y (filled in `look` before), at
// most `room` columns from column 1; the byte where the walk stopped.
int32_t paint_line(DulmTextAreaState &s, DulmCell *cells, int w, int y, LineMark lm, int room,
                   Look look) {
    const auto [t, len] = dulm::segment_of(s.text, lm.start);
    const Mark from = column_mark(s, lm, s.scroll_x);
    int64_t col = from.col;
    for (int32_t at = from.at; at < len && t[at] != '\n';) {
        dulm::Glyph g = dulm::step_at(t, len, at);
        const int64_t x = col - s.scroll_x;
        col += g.width;
        if (g.width > 0 && x >= 0) {
            if (x >= room || (g.width == 2 && x + 1 >= room)) return at;
            const auto b = static_cast<unsigned char>(t[at]);
            if (g.bytes == 1 && b >= 0x20 && b < 0x7f) {
                // Printable ASCII on its own: the cell the segmenting path makes, in the
                // look the row was filled with.
                dulm_cell_set_char(&dulm::cell_at(cells, w, int(x) + 1, y), b);
                at += 1;
                continue;
            }
            DulmGrapheme gr{};
            dulm_grapheme_next(t, at + g.bytes, at, &gr);
            DulmCell &lead = dulm::cell_at(cells, w, int(x) + 1, y);
            dulm_cell_set_style(&lead, look.fg, look.bg, 1, 1);
            dulm_cell_set_grapheme(&lead, t, &gr);
            if (g.width == 2) dulm_cell_init_continuation(&lead + 1);
        }
        at += g.bytes;
    }
    return text_len(s);
}

// Rows 1 ... of the content: the lines from scroll_y on, each found from the one before.
void paint_lines(DulmTextAreaState &s, DulmCell *cells, int w, int rows, int room, Look look) {
    if (int64_t(s.scroll_y) >= line_count(s)) return;
    LineMark lm = start_of_line(s, s.scroll_y);
    s.view = {lm.start, lm.line};
    for (int r = 0; r < rows; ++r) {
        const int32_t stop = paint_line(s, cells, w, r + 1, lm, room, look);
        if (r + 1 >= rows || lm.line + 1 >= line_count(s)) return;
        const bool at_feed = stop < text_len(s) && dulm::byte_at(s.text, stop) == '\n';
        lm = {at_feed ? stop + 1 : next_line_start(s, lm.start), lm.line + 1};
    }
}

void paint_cursor(DulmTextAreaState &s, DulmCell *cells, int w, int h, Viewport v) {
    const Spot spot = cursor_spot(s);
    const int64_t dx = spot.column - s.scroll_x, dy = spot.line - s.scroll_y;
    if (dx < 0 || dx >= v.vw || dy < 0 || dy >= v.vh) return;
    const int x = int(dx) + 1, y = int(dy) + 1;
    if (x > w - 2 || y > h - 2) return;  // only inside the frame
    DulmCell &c = dulm::cell_at(cells, w, x, y);
    dulm_cell_set_style(&c, kCursor.fg, kCursor.bg, 1, 1);
    if (c.width == 2 && x + 1 <= w - 2) dulm_cell_set_style(&c + 1, kCursor.fg, kCursor.bg, 1, 1);
}

// The view the draw shows: it follows the cursor, showing as much text as fits, unless the
// wheel moved it.
void adjust_view(DulmTextAreaState &s, Viewport v) {
    if (s.follow_cursor) {
        keep_cursor_visible(s, v);
        keep_content_shown(s, v);
    } else {
        clamp_scroll(s, v);
    }
}

bool shows_placeholder(const DulmTextAreaState &s) {
    return text_len(s) == 0 && s.placeholder && s.placeholder[0] != '\0';
}

// Content rows [y0, y1) blanked in `body`, then the lines from scroll_y + y0 - 1 on laid
// into them.
void paint_content_rows(DulmTextAreaState &s, DulmCell *cells, int w, int y0, int y1, int room,
                        Look body) {
    for (int y = y0; y < y1; ++y) dulm::fill_row(cells, w, y, 1, w - 1, body);
    const int64_t first = int64_t(s.scroll_y) + y0 - 1;
    if (y0 >= y1 || first >= line_count(s)) return;
    LineMark lm = start_of_line(s, first);
    for (int y = y0; y < y1; ++y) {
        const int32_t stop = paint_line(s, cells, w, y, lm, room, body);
        if (lm.line + 1 >= line_count(s)) break;
        const bool at_feed = stop < text_len(s) && dulm::byte_at(s.text, stop) == '\n';
        lm = {at_feed ? stop + 1 : next_line_start(s, lm.start), lm.line + 1};
    }
}

bool same_rgb(DulmRgb a, DulmRgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The content rows the cells kept from the last draw that the new view shows too: a line no
// change reached since, drawn at the same size, columns and colours, shows the same cells.
// They move to their new rows with the frame's sides and only the others are painted; the
// frame's bottom row stays (the top row, with the title, and the cursor are the caller's).
// False when no row is kept.
bool move_kept_rows(DulmTextAreaState &s, DulmCell *cells, int w, int h, int rows, int room,
                    const Colours &c) {
    const auto &was = s.shown;
    const Look body{c.text, c.bg};
    if (!dulm::partial_paints_on() || !was.valid || was.width != w || was.height != h ||
        rows != h - 2 || room != w - 2 || was.scroll_x != s.scroll_x ||
        !same_rgb(was.text, c.text) || !same_rgb(was.bg, c.bg) ||
        !same_rgb(was.border, c.border) || !same_rgb(was.frame_bg, c.frame_bg))
        return false;
    // New content row r shows line scroll_y + r, which old row r + d showed.
    const int64_t d = int64_t(s.scroll_y) - was.scroll_y;
    const int64_t r0 = d < 0 ? -d : 0;
    int64_t r1 = d > 0 ? rows - d : rows;
    if (was.same_lines - s.scroll_y < r1) r1 = was.same_lines - s.scroll_y;
    if (r1 <= r0) return false;
    dulm::move_rows(cells, w, 1 + r0, 1 + r1, d);
    paint_content_rows(s, cells, w, 1, int(1 + r0), room, body);
    paint_content_rows(s, cells, w, int(1 + r1), 1 + rows, room, body);
    const int64_t cursor_was = was.cursor_y - d;  // the old cursor's cell moved with its row
    if (was.cursor_y >= 0 && cursor_was >= 1 + r0 && cursor_was < 1 + r1)
        paint_content_rows(s, cells, w, int(cursor_was), int(cursor_was + 1), room, body);
    const LineMark top = start_of_line(s, s.scroll_y);  // remembered as a full paint does
    s.view = {top.start, top.line};
    return true;
}

// Row 0 as the frame leaves it: "-" between "+" corners (w >= 2).
void frame_top(DulmCell *cells, int w, Look frame) {
    dulm::put_char(cells, w, 1, 0, '-', frame);
    for (int x = 2; x < w - 1; ++x) std::memcpy(&cells[x], &cells[1], sizeof(DulmCell));
    dulm::put_char(cells, w, 0, 0, '+', frame);
    dulm::put_char(cells, w, w - 1, 0, '+', frame);
}

// Every cell, at the view the draw settled.
void paint_textarea(DulmTextAreaState &s, DulmCell *cells, int w, int h) {
    const Viewport v = viewport(w, h);
    const Colours c = colours(s);
    const Look body{c.text, c.bg}, frame{c.border, c.frame_bg};
    // Content columns 1 ... w - 2 and rows 1 ... h - 2: never the frame, never outside.
    const int room = v.vw < w - 2 ? v.vw : w - 2;
    const bool placeholder = shows_placeholder(s);
    const int rows = v.vh < h - 2 ? v.vh : h - 2;
    const bool moved = !placeholder && rows > 0 && room > 0 && !s.shown.placeholder &&
                       move_kept_rows(s, cells, w, h, rows, room, c);
    if (moved) {
        frame_top(cells, w, frame);
    } else {
        dulm::fill_cells(cells, w, h, body);
        dulm::draw_frame(cells, w, h, frame, frame, frame);
    }
    if (w > 3) dulm::put_text(cells, w, h, 2, 0, w - 3, s.title ? s.title : "TextArea", frame);
    if (!moved && rows > 0 && room > 0) {
        if (placeholder)
            dulm::put_text(cells, w, h, 1, 1, room, s.placeholder, {c.placeholder, c.bg});
        else
            paint_lines(s, cells, w, rows, room, body);
    }
    if (s.focused) paint_cursor(s, cells, w, h, v);
}

// Repaints content rows [y0, y1) with their lines and the cursor, at the view the draw
// settled; false when the placeholder shows or the span holds another row.
bool paint_textarea_rows(DulmTextAreaState &s, DulmCell *cells, int w, int h,
                         const dulm::RowSpan &span) {
    const Viewport v = viewport(w, h);
    const int room = v.vw < w - 2 ? v.vw : w - 2;
    const int rows = v.vh < h - 2 ? v.vh : h - 2;
    if (shows_placeholder(s) || room <= 0 || span.y0 < 1 || span.y1 > rows + 1) return false;
    const Colours c = colours(s);
    paint_content_rows(s, cells, w, span.y0, span.y1, room, {c.text, c.bg});
    const int64_t cursor_row = cursor_spot(s).line - s.scroll_y + 1;
    if (s.focused && cursor_row >= span.y0 && cursor_row < span.y1) paint_cursor(s, cells, w, h, v);
    return true;
}

// The view this draw shows, settled before the draw picks the rows to repaint: a key notes
// the rows it touched at the view it left, which the draw may still move (to show more
// text), even when no content row is there to note; a view that moved repaints every cell.
// True when the view moved.
bool settle_textarea_view(DulmTextAreaState &s, int w, int h) {
    const int32_t sx = s.scroll_x, sy = s.scroll_y;
    adjust_view(s, viewport(w, h));
    return s.scroll_x != sx || s.scroll_y != sy;
}

// Notes what the cells show after a draw (nothing when it left none).
void note_shown(DulmTextAreaState &s, const DulmCell *cells, int w, int h) {
    auto &n = s.shown;
    n.valid = cells != nullptr;
    if (!cells) return;
    const Viewport v = viewport(w, h);
    const Spot spot = cursor_spot(s);
    const int64_t dx = spot.column - s.scroll_x, dy = spot.line - s.scroll_y;
    const bool cursor = s.focused && dx >= 0 && dx < v.vw && dy >= 0 && dy < v.vh;
    const Colours c = colours(s);
    n.width = w, n.height = h, n.scroll_x = s.scroll_x, n.scroll_y = s.scroll_y;
    n.cursor_y = cursor ? int32_t(dy) + 1 : -1;
    n.placeholder = shows_placeholder(s);
    n.same_lines = INT64_MAX;
    n.text = c.text, n.bg = c.bg, n.border = c.border, n.frame_bg = c.frame_bg;
}

DulmCell *textarea_draw(DulmObject *obj, DulmBuffer *buf) {
    dulm::settle_view<DulmTextAreaState>(obj, buf, settle_textarea_view);
    DulmCell *cells = dulm::draw_cells<DulmTextAreaState>(obj, buf, paint_textarea, paint_textarea_rows);
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (s && buf) note_shown(*s, cells, int(buf->width), int(buf->height));
    return cells;
}

// ---- input ---------------------------------------------------------------------------

// What a key or click may change, taken before it acts.
struct Before {
    int32_t scroll_x, scroll_y, len;
    int32_t follow_cursor;
    int64_t line, line_feeds;
};

Before before_change(DulmTextAreaState &s) {
    return {s.scroll_x, s.scroll_y, text_len(s), s.follow_cursor, cursor_spot(s).line,
            s.line_feeds};
}

// The content row of line `line` at the painted size, [1, height - 1).
void mark_line_rows(DulmTextAreaState &s, int64_t line, int64_t to_line) {
    const int64_t y0 = line - s.scroll_y + 1, y1 = to_line - s.scroll_y + 1;
    dulm::mark_rows(s.cs, y0 < 1 ? 1 : y0, y1 < s.cs.painted_height - 1 ? y1 : s.cs.painted_height - 1);
}

// The cursor or text moved: the view follows it and the area is redrawn, only the rows of
// the lines it touched when the view stayed (every row below a line that came or went).
void moved(DulmTextAreaState &s, Viewport v, const Before &b) {
    s.follow_cursor = 1;
    keep_cursor_visible(s, v);
    if (s.scroll_x != b.scroll_x || s.scroll_y != b.scroll_y || !b.follow_cursor ||
        (text_len(s) == 0) != (b.len == 0))
        return dulm::mark_changed(s.cs);
    const int64_t line = cursor_spot(s).line;
    dulm::mark_unseen(s.cs);
    if (s.line_feeds != b.line_feeds) return mark_line_rows(s, line < b.line ? line : b.line, INT64_MAX / 2);
    mark_line_rows(s, b.line, b.line + 1);
    mark_line_rows(s, line, line + 1);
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
    const Before b = before_change(s);
    s.cursor = offset_of(s, int64_t(s.scroll_y) + y - 1, int64_t(s.scroll_x) + x - 1);
    remember_column(s);
    ev->consumed_mouse = 1;
    moved(s, v, b);
}

bool insert_text(DulmTextAreaState &s, const char *bytes, int32_t n) {
    if (dulm::reserve_gap(s.text, n, kGrowth) != DULM_OK) return false;
    insert_at_cursor(s, bytes, n);
    remember_column(s);
    return true;
}

// The grapheme boundaries before and after byte `at` (0 < at, at < len), read on its line:
// a line feed is a grapheme of its own.
int32_t boundary_before(const DulmTextAreaState &s, int32_t at) {
    if (dulm::byte_at(s.text, at - 1) == '\n') return at - 1;
    const dulm::Segment seg = dulm::segment_of(s.text, at);
    return dulm::prev_boundary(seg.t, seg.len, at);
}
int32_t boundary_after(const DulmTextAreaState &s, int32_t at) {
    const dulm::Segment seg = dulm::segment_of(s.text, at);
    return dulm::next_boundary(seg.t, seg.len, at);
}

// Moves by `lines` lines to the remembered column; true when the cursor changed.
bool move_vertically(DulmTextAreaState &s, int64_t lines) {
    int64_t target = cursor_spot(s).line + lines;
    const int64_t last = line_count(s) - 1;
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
    const int32_t len = text_len(s), at = s.cursor;
    switch (code) {
    case dulm::kKeyLeft:
        if (at > 0) s.cursor = boundary_before(s, at);
        remember_column(s);
        return at > 0;
    case dulm::kKeyRight:
        if (at < len) s.cursor = boundary_after(s, at);
        remember_column(s);
        return at < len;
    case dulm::kKeyUp: return move_vertically(s, -1);
    case dulm::kKeyDown: return move_vertically(s, 1);
    case dulm::kKeyPageUp: return move_vertically(s, -v.vh);
    case dulm::kKeyPageDown: return move_vertically(s, v.vh);
    case dulm::kKeyHome:
    case dulm::kKeyEnd: {
        const int32_t start = cursor_place(s).line_start;
        s.cursor = code == dulm::kKeyHome ? start : line_end(s, at);
        remember_column(s);
        return 1;
    }
    default: return -1;
    }
}

// Editing keys; -1 when the code is not one of them, else whether the text moved.
int editing_key(DulmTextAreaState &s, int32_t code) {
    const int32_t len = text_len(s), at = s.cursor;
    switch (code) {
    case dulm::kKeyBackspace:
    case dulm::kKeyBackspaceDel:
        if (at <= 0) return 0;
        erase_text(s, boundary_before(s, at), at);
        remember_column(s);
        return 1;
    case dulm::kKeyDelete:
        if (at >= len) return 0;
        erase_text(s, at, boundary_after(s, at));
        return 1;
    case dulm::kKeyLineFeed:
    case dulm::kKeyEnter: return insert_text(s, "\n", 1);
    default: return -1;
    }
}

// One key; false when it is left for others (read-only typing, unknown codes).
bool textarea_key(DulmTextAreaState &s, const DulmKeyEvent &key, Viewport v) {
    const bool typed = key.text[0] != '\0' && key.text[0] != '\n' && key.text[0] != '\r';
    const Before b = before_change(s);
    int result;
    if (!s.read_only && typed) {
        const int32_t n = int32_t(strnlen(key.text, sizeof key.text));
        result = insert_text(s, key.text, n);
    } else {
        result = movement_key(s, key.code, v);
        if (result < 0 && !s.read_only) result = editing_key(s, key.code);
        if (result < 0) return false;
    }
    if (result > 0) moved(s, v, b);
    else if (!s.follow_cursor) moved(s, v, b);  // the view returns to the cursor
    return true;
}

int textarea_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmTextAreaState>(obj);
    if (!s) return 0;
    if (s->focused != (focused != 0)) {
        // Only the cursor comes or goes.
        dulm::mark_unseen(s->cs);
        const int64_t line = cursor_spot(*s).line;
        mark_line_rows(*s, line, line + 1);
    }
    s->focused = focused != 0;
    const int32_t was = s->cursor;
    DulmBufferSnapshot snap;
    if (dulm_object_snapshot(obj, &snap) != DULM_OK) return 0;
    const DulmMouseEvent *m = dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour);
    if (m) textarea_mouse(obj, *s, *m, snap, ev);
    const DulmKeyEvent *key = dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour);
    if (key && textarea_key(*s, *key, viewport(snap.width, snap.height)))
        ev->consumed_keyboard = 1;
    // The gap follows the cursor to its line: a move pays for the lines it crosses, and the
    // next edit moves only the rest of its line, however far the cursor went since the last.
    if (s->cursor != was && !s->read_only) dulm::gap_after_line(s->text, s->cursor);
    return dulm::take_dirty(s->cs);
}

void *textarea_create(void *, DulmObject *) {
    auto *s = static_cast<DulmTextAreaState *>(dulm_calloc(1, sizeof(DulmTextAreaState)));
    if (!s) return nullptr;
    s->title = dulm_strdup("TextArea");
    if (!s->title || !dulm::init_gap_text(s->text, kInitialCapacity)) {
        dulm_free(s->title);
        dulm_free(s);
        return nullptr;
    }
    s->follow_cursor = 1;
    text_replaced(*s, 0);
    dulm::mark_changed(s->cs);
    return s;
}

void textarea_destroy(void *state) {
    auto *s = static_cast<DulmTextAreaState *>(state);
    if (!s) return;
    dulm_free(s->title);
    dulm_free(s->text.buf.data);
    dulm_free(s->placeholder);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void textarea_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    // The array may be made anew: what it showed is forgotten.
    if (auto *s = dulm::state_of<DulmTextAreaState>(obj)) s->shown.valid = 0;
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
    if (width) *width = int(clamp_int(widest_line(*s)));
    if (height) *height = int(clamp_int(line_count(*s)));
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
    const int status = replace_text(*s, text ? text : "");
    if (status != DULM_OK) return status;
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
    // The text as one run: the gap goes to its end.
    return (s && s->text.buf.data) ? dulm::close_gap(s->text) : "";
}

}  // extern "C"
