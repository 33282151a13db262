// Text: a UTF-8 string wrapped cell by cell into the buffer, in one foreground colour, an
// optional background and four style flags. Also the widget functions Text shares with
// ClickableText (text, colours, background) and their shared destroy.
#include <algorithm>
#include <cstring>

#include "../engine/frame/drawn_cells.h"
#include "../engine/text/glyph_intern_internal.h"
#include "builder.h"
#include "standard_builders.h"
#include "text_rows.h"
#include "text_state.h"

namespace {

constexpr DulmRgb kTextFg{230, 230, 230};

void *text_create(void *, DulmObject *) {
    DulmTextState *s = dulm::take_text_state();
    if (!s) return nullptr;
    s->fg = kTextFg;  // the zeroed room holds ""
    dulm::mark_changed(s->cs);
    return s;
}

int text_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    return s ? dulm::take_dirty(s->cs) : 0;
}

// A one-row Text hands the cells it draws to the engine while no setter changed it since its
// first draw, so a Text that never changes holds no copy of its own; once one changes it paints
// a fresh row and keeps it, so its later changes repaint only what they change.
bool hands_over(const DulmBuffer *buf) { return buf && buf->height == 1; }

void text_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    const auto *s = dulm::state_of<DulmTextState>(obj);
    if (s && !s->cs.cells && hands_over(buf)) return;  // its draw takes fresh cells
    dulm::resize_cells<DulmTextState>(obj, buf);
}

// A blank cell in the text's colours and style.
DulmCell blank_cell(const DulmTextState &s) {
    DulmCell c;
    dulm_cell_init_char(&c, ' ', s.fg, s.bg, 1, s.bg_set);
    c.bold = uint8_t(s.bold);
    c.italic = uint8_t(s.italic);
    c.underline = uint8_t(s.underline);
    c.dim = uint8_t(s.dim);
    return c;
}

// Blanks cells [from, to) in the text's colours and style: one blank made, then copied
// (byte for byte the cell each would be made as).
void blank(const DulmTextState &s, DulmCell *cells, int64_t from, int64_t to) {
    const DulmCell c = blank_cell(s);
    for (int64_t i = from; i < to; ++i) std::memcpy(&cells[i], &c, sizeof c);
}

void no_style(DulmCell &) {}

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The text's block, when it has one of its own.
void free_text_block(DulmTextState &s) { dulm_free(s.text.block()); }

// A copy of a text of n bytes: in `small` (kInlineText bytes) when it fits, else a block of
// its own; null when that cannot be made.
char *copy_text(const char *text, size_t n, char *small) {
    if (n >= size_t(kInlineText)) return dulm_strdup(text);
    std::memcpy(small, text, n + 1);
    return small;
}

// Takes a copy made by copy_text of a text of n bytes as the text (the old one already freed).
void take_text(DulmTextState &s, char *copy, const char *small, size_t n) {
    if (copy != small)
        s.text.hold_block(copy);
    else
        s.text.hold_here(small, n);
}

// Where the line at p ends (its line feed or the text's end) when that comes at or before
// byte `need`, else need + 1; -1 when a byte before that is not printable ASCII. `readable`
// is how many bytes p holds before the text's end, when known (else negative): then the
// bytes are scanned eight at a time.
int64_t printable_line_end(const char *p, int64_t need, int64_t readable) {
    if (readable >= 0) {
        const int64_t n = std::min(need + 1, readable);
        const int64_t end = dulm::printable_run(p, n);
        return end == n || p[end] == '\n' ? end : -1;
    }
    int64_t end = 0;
    for (; end <= need; ++end) {
        const unsigned char c = (unsigned char)p[end];
        if (c == '\0' || c == '\n') break;
        if (!printable_ascii(c)) return -1;
    }
    return end;
}

// Cells [x0, x1) of a row in the text's colours and style: those below `lit` show the
// printable ASCII byte of their column in `bytes`, the rest are blank. A byte's cell is the
// blank with that byte's glyph, as the blank already has a one-cell glyph's length, width
// and flags.
void put_ascii_run(const DulmTextState &s, DulmCell *row, const char *bytes, int x0, int lit,
                   int x1) {
    const DulmCell b = blank_cell(s);
    for (int x = x0; x < lit; ++x) {
        std::memcpy(&row[x], &b, sizeof b);
        row[x].sym = dulm::ascii_text((unsigned char)bytes[x]);
    }
    for (int x = lit; x < x1; ++x) std::memcpy(&row[x], &b, sizeof b);
}

// Repaints only cells [x0, x1) of a one-row span, when every byte of the line up to them
// (and the one after, which could join the last) is printable ASCII: each such byte is one
// glyph in one cell, so the cell at offset k of the line shows byte k, and cells past the
// line's end are blank. False when that does not hold: the row is laid the long way.
// `readable`: the bytes the text holds from the line's start, or negative when not known.
bool paint_ascii_cells(const DulmTextState &s, DulmCell *cells, int w, const dulm::TextLine &line,
                       const dulm::RowSpan &span, int64_t readable) {
    if (span.y1 != span.y0 + 1 || span.y0 < line.row || span.x0 >= span.x1) return false;
    const char *text = s.text.get();
    const int64_t base = int64_t(span.y0 - line.row) * w;
    const int64_t need = base + span.x1;  // bytes to check: the span's and the one after
    const char *p = text + line.pos;
    const int64_t end = printable_line_end(p, need, readable);
    if (end < 0) return false;
    if (end < base || (end == base && p[end] == '\n')) return false;  // not this line's row
    const int lit = int(std::clamp<int64_t>(end - base, span.x0, span.x1));
    put_ascii_run(s, cells + int64_t(span.y0) * w, p + base, span.x0, lit, span.x1);
    return true;
}

// Paints the row of a one-row buffer when the text's first line, as far as the row reaches
// (and the byte after, which could join the last), is printable ASCII. False, with nothing
// written, when it is not or the text starts with a line feed: the row is laid the long way.
bool paint_ascii_row(const DulmTextState &s, DulmCell *row, int w) {
    const char *p = s.text.get();
    const int64_t end = printable_line_end(p, w, -1);
    if (end < 0 || (end == 0 && p[0] == '\n')) return false;
    put_ascii_run(s, row, p, 0, int(std::min<int64_t>(end, w)), w);
    return true;
}

void paint_text(const DulmTextState &s, DulmCell *cells, int w, int h) {
    // One row of printable ASCII (most labels): each byte one cell, without the layout walk.
    if (h == 1 && paint_ascii_row(s, cells, w)) return;
    blank(s, cells, 0, int64_t(w) * h);
    // Glyphs keep the colours and style of the cell they land in.
    dulm::layout_text(cells, w, h, s.text.get(), no_style);
}

// Repaints rows [y0, y1): blanks them and lays the text from the line that reaches them.
bool paint_text_rows(DulmTextState &s, DulmCell *cells, int w, int h, const dulm::RowSpan &span) {
    dulm::TextLine line{};
    int64_t readable = -1;
    if (dulm::line_index_holds(s.lines, w, h)) {
        line = dulm::indexed_line_at_row(*s.lines, span.y0);
        if (line.pos <= s.lines->length) readable = s.lines->length - line.pos;
    } else if (!dulm::line_at_row(s.text.get(), w, h, span.y0, &line)) {
        return false;
    }
    if (paint_ascii_cells(s, cells, w, line, span, readable)) return true;
    blank(s, cells, int64_t(span.y0) * w, int64_t(span.y1) * w);
    const char *text = s.text.get();
    dulm::layout_span(cells, w, text, dulm::layout_length(text), line.pos, line.row, span.y0,
                      span.y1, false, no_style);
    return true;
}

// A new text (outside the old) for a Text whose lines are kept: the two are read once up
// to where they part, the rows marked from there, and the text kept in its own block, which
// grows to hold it (its start stays) and takes only the bytes from there.
int retext_kept(const DulmObject *obj, DulmTextState &s, const char *text) {
    const int la = s.lines->length;
    size_t n = 0;
    const int p = dulm::common_start(s.text.get(), la, text, &n);
    if (n >= size_t(INT32_MAX)) return DULM_ERR_OUT_OF_MEMORY;
    const int lb = int(n);
    if (lb > la && (!s.text.in_place() || lb >= kInlineText)) {
        // The record's own bytes move to a block of the text's own.
        char *from = s.text.block();
        auto *grown = static_cast<char *>(dulm_realloc(from, size_t(lb) + 1));
        if (!grown) return DULM_ERR_OUT_OF_MEMORY;
        if (!from) std::memcpy(grown, s.text.get(), size_t(la) + 1);
        s.text.hold_block(grown);
    }
    char *kept = s.text.get();
    dulm::mark_known_text_change(s.cs, *s.lines, kept, text, lb, p);
    std::memcpy(kept + p, text + p, size_t(lb - p) + 1);
    if (!s.text.in_place() && lb < kInlineText) {  // short again: back into the record
        s.text.hold_here(kept, size_t(lb));
        dulm_free(kept);
    } else if (!s.text.in_place() && lb < la / 2) {  // much shorter: the block is given back
        if (auto *fit = static_cast<char *>(dulm_realloc(kept, size_t(lb) + 1)))
            s.text.hold_block(fit);
    }
    return dulm::redraw_done(obj, dulm::Redraw::kNow);
}

DulmCell *text_draw(DulmObject *obj, DulmBuffer *buf) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    const bool one_row = s && hands_over(buf);
    const bool untouched = s && !s->cs.cells && !s->cs.stale && s->cs.span_count == 0;
    // Cells handed over are painted afresh, without a redraw asked for (this is the draw).
    if (one_row && !s->cs.cells && !dulm::fresh_cells(s->cs, buf)) return nullptr;
    const bool hand = one_row && (!s->cs.handed || untouched) && dulm::may_hand_over(buf);
    // The painters are handed as calls the skeleton can take in, not as pointers.
    const auto paint = [](const DulmTextState &t, DulmCell *c, int w, int h) {
        paint_text(t, c, w, h);
    };
    const auto paint_rows = [](DulmTextState &t, DulmCell *c, int w, int h,
                               const dulm::RowSpan &r) { return paint_text_rows(t, c, w, h, r); };
    DulmCell *cells = dulm::draw_cells<DulmTextState>(obj, buf, paint, paint_rows);
    if (hand && cells) dulm::hand_over(s->cs);
    return cells;
}

constexpr DulmBuilderDesc kTextDesc = dulm::standard_descriptor(
    "TextBuilder", "1.0",
    {.create = text_create,
     .destroy = dulm::text_destroy,
     .handle_input = text_handle_input,
     .resize = text_resize,
     .draw = text_draw});

}  // namespace

namespace dulm {

// Text and ClickableText keep their cell store at one offset. A Text whose row went to the
// engine and that no setter changed since is settled in the buffer's own cells, at the size
// it painted them.
const DulmCell *text_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    const auto *s = state_of<DulmTextState>(obj);
    const CellStore *cs = s ? &s->cs : nullptr;
    if (cs && cs->handed && !cs->cells && !cs->stale && cs->span_count == 0 && buf &&
        hands_over(buf) && cs->painted_width == buf->width && cs->painted_height == buf->height)
        return buf->pixels;
    return settled_cells_of<DulmTextState>(obj, buf);
}

void text_destroy(void *state) {
    auto *s = static_cast<DulmTextState *>(state);
    if (!s) return;
    free_text_block(*s);
    release_line_index(s->lines);
    free_cells(s->cs);
    free_text_state(s);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_text_builder(void) { return &kTextDesc; }

int dulm_text_set_text(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!text) text = "";
    dulm::CellStore &cs = s->cs;
    const int w = cs.painted_width, h = cs.painted_height;
    const char *now = s->text.get();
    const bool laid = !cs.stale && dulm::line_index_holds(s->lines, w, h);
    if (laid && (text < now || text > now + s->lines->length)) return retext_kept(obj, *s, text);
    char small[kInlineText];
    const size_t n = std::strlen(text);
    char *copy = copy_text(text, n, small);
    if (!copy) return DULM_ERR_OUT_OF_MEMORY;
    // Only the rows whose lines changed are repainted, when the cells show the text at a size;
    // the new text is laid out only where it differs from the old.
    if (cs.stale || w <= 0 || h <= 0) {
        dulm::mark_changed(cs);
        if (s->lines) dulm::drop_line_index(*s->lines);
    } else if (dulm::TextLineIndex *ix = dulm::kept_line_index(s->lines)) {
        dulm::mark_text_change(cs, *ix, now, copy, w, h);
    } else {
        dulm::mark_text_rows(cs, now, copy, w, h);
    }
    free_text_block(*s);
    take_text(*s, copy, small, n);
    return dulm::redraw_done(obj, dulm::Redraw::kNow);
}

int dulm_text_set_fg(DulmObject *obj, int r, int g, int b) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->fg = dulm::rgb(r, g, b);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_set_bg(DulmObject *obj, int r, int g, int b) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bg = dulm::rgb(r, g, b);
    s->bg_set = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_clear_bg(DulmObject *obj) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bg_set = 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_set_style(DulmObject *obj, int bold, int italic, int underlined, int dim) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bold = dulm::flag(bold);
    s->italic = dulm::flag(italic);
    s->underline = dulm::flag(underlined);
    s->dim = dulm::flag(dim);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

}  // extern "C"
