// Cells and text runs: the small operations through which builders and the engine
// write cells, and the writer that lays a UTF-8 run into one row.
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "dulm.h"
#include "text/cell_arrays.h"
#include "text/glyph_intern_internal.h"
#include "text/unicode_internal.h"

// Fills cells with a glyph, its width, flags and colours, and keeps one rule between neighbours: a
// glyph two columns wide sits in a lead cell followed by a continuation cell of width 0. Glyph
// text is not stored in the cell; sym points to text obtained from the symbol functions, with its
// length in sym_len. The single-cell setters change one cell and leave any continuation to their
// caller, while the run writer splits text into clusters and lays down both cells itself.
static_assert(sizeof(DulmRgb) == 3, "DulmRgb is three bytes");
static_assert(sizeof(DulmCell) == 40, "DulmCell is 40 bytes");
// A field that moves or changes size stops the build here. The colours are packed without gaps: fg
// takes bytes 14 to 16, bg 17 to 19, and custom_bg follows at 20.
static_assert(offsetof(DulmCell, sym) == 0);
static_assert(offsetof(DulmCell, sym_len) == 8);
static_assert(offsetof(DulmCell, width) == 12);
static_assert(offsetof(DulmCell, flags) == 13);
static_assert(offsetof(DulmCell, fg) == 14);
static_assert(offsetof(DulmCell, bg) == 17);
static_assert(offsetof(DulmCell, custom_bg) == 20);
static_assert(offsetof(DulmCell, custom_fg) == 21);
static_assert(offsetof(DulmCell, bold) == 22);
static_assert(offsetof(DulmCell, underline) == 23);
static_assert(offsetof(DulmCell, italic) == 24);
static_assert(offsetof(DulmCell, dim) == 25);
static_assert(offsetof(DulmCell, q_fg) == 26);
static_assert(offsetof(DulmCell, q_bg) == 29);
static_assert(offsetof(DulmCell, q_cached) == 32);
static_assert(sizeof(DulmGrapheme) == 28);
static_assert(offsetof(DulmGrapheme, codepoint) == 12);
static_assert(offsetof(DulmGrapheme, flags) == 24);

namespace {

// The flags a cell may take over from a cluster. Continuation is not among them, as only
// dulm_cell_init_continuation sets it.
constexpr uint8_t kGraphemeFlags = DULM_CELL_FLAG_COMBINING | DULM_CELL_FLAG_EMOJI |
                                   DULM_CELL_FLAG_SEQUENCE | DULM_CELL_FLAG_INVALID;

inline void set_question_mark(DulmCell *cell) {
    cell->sym = dulm_symbol_intern_ascii('?');
    cell->sym_len = 1;
}

inline void set_colours(DulmCell *cell, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set) {
    cell->fg = fg;
    cell->bg = bg;
    cell->custom_fg = fg_set != 0;
    cell->custom_bg = bg_set != 0;
    // Anything cached from the former colours is stale once they change.
    cell->q_cached = 0;
}

// "?" of width 1 and no flags: the fallback of the UTF-8 path.
inline int set_invalid_glyph(DulmCell *cell) {
    set_question_mark(cell);
    cell->width = 1;
    cell->flags = 0;
    cell->q_cached = 0;
    return 1;
}

}  // namespace

extern "C" {

void dulm_cell_set_char(DulmCell *cell, int ch) {
    if (cell == nullptr) return;
    // Only the low byte counts: 0x141 is written as 0x41, "A". A byte from 0x80 up is not a whole
    // UTF-8 character, so it gets no text, and the readers below report such a cell as empty.
    unsigned char b = (unsigned char)(ch & 0xFF);
    cell->sym = b < 0x80 ? dulm::ascii_text(b) : nullptr;
    cell->sym_len = 1;
    cell->width = 1;
    cell->flags = 0;
    cell->q_cached = 0;
}

void dulm_cell_init_char(DulmCell *cell, int ch, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set) {
    if (cell == nullptr) return;
    // Clears the attributes such as bold and underline too, which dulm_cell_set_char leaves as
    // they were.
    memset(cell, 0, sizeof *cell);
    dulm_cell_set_char(cell, ch);
    set_colours(cell, fg, bg, fg_set, bg_set);
}

// Leaves colours and attributes alone, so a caller that wants the lead cell's background here sets
// it separately.
void dulm_cell_init_continuation(DulmCell *cell) {
    if (cell == nullptr) return;
    cell->sym = dulm_symbol_empty();
    cell->sym_len = 0;
    cell->width = 0;
    cell->flags = DULM_CELL_FLAG_CONTINUATION;
    cell->q_cached = 0;
}

void dulm_cell_set_style(DulmCell *cell, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set) {
    if (cell == nullptr) return;
    set_colours(cell, fg, bg, fg_set, bg_set);
}

int dulm_cell_set_grapheme(DulmCell *cell, const char *text, const DulmGrapheme *g) {
    if (cell == nullptr || text == nullptr || g == nullptr || g->byte_len <= 0 || g->start < 0)
        return 0;
    int width = g->width < 0 ? 0 : g->width;
    cell->flags = (uint8_t)(g->flags & kGraphemeFlags);
    cell->q_cached = 0;
    const char *sym = dulm_symbol_intern(text + g->start, g->byte_len);
    // The question mark keeps the cluster's width, so a wide cluster still fills its two columns
    // and the layout holds. A width of 0 is raised to 1 to give the mark a column.
    if (sym == nullptr) {
        set_question_mark(cell);
        if (width == 0) width = 1;
    } else {
        cell->sym = sym;
        cell->sym_len = g->byte_len;
    }
    cell->width = (uint8_t)width;
    return width;
}

int dulm_cell_set_utf8(DulmCell *cell, const char *bytes, int len) {
    if (cell == nullptr || bytes == nullptr || len <= 0) return 0;
    if (bytes[0] == 0) return set_invalid_glyph(cell);
    uint32_t cp = 0;
    if (dulm_utf8_decode(bytes, len, &cp) == 0) return set_invalid_glyph(cell);
    // A combining mark alone has no base to join, so the cell becomes empty with width 0 and the
    // caller advances by nothing.
    if (cp == 0 || dulm_codepoint_is_combining(cp)) {
        cell->sym = dulm_symbol_empty();
        cell->sym_len = 0;
        cell->width = 0;
        cell->flags = cp == 0 ? 0 : DULM_CELL_FLAG_COMBINING;
        cell->q_cached = 0;
        return 0;
    }
    const char *sym = dulm_symbol_intern(bytes, len);
    // Here the fallback is always one column wide, even for a wide character, so callers must
    // advance by the returned width.
    if (sym == nullptr) return set_invalid_glyph(cell);
    // The first code point alone decides the width, while all `len` bytes are stored: "e" followed
    // by a combining accent is three bytes and one column.
    int width = dulm_codepoint_is_wide(cp) ? 2 : 1;
    cell->sym = sym;
    cell->sym_len = len;
    cell->width = (uint8_t)width;
    cell->flags = dulm_codepoint_is_emoji(cp) ? DULM_CELL_FLAG_EMOJI : 0;
    cell->q_cached = 0;
    return width;
}

int dulm_cell_width(const DulmCell *cell) {
    if (cell == nullptr) return 1;
    if (cell->flags & DULM_CELL_FLAG_CONTINUATION) return 0;
    // A zeroed cell counts as one column, so a walk along a row advances on everything but
    // continuations. A wide glyph and its continuation add up to 2 + 0.
    return cell->width == 0 ? 1 : cell->width;
}

int dulm_cell_is_continuation(const DulmCell *cell) {
    return cell != nullptr && (cell->flags & DULM_CELL_FLAG_CONTINUATION) ? 1 : 0;
}

const char *dulm_cell_text(const DulmCell *cell) {
    if (cell == nullptr || cell->sym == nullptr || cell->sym_len <= 0) return dulm_symbol_empty();
    return cell->sym;
}

int dulm_cell_text_len(const DulmCell *cell) {
    // The same test as in dulm_cell_text, so text and length agree: a cell with a null sym and
    // sym_len 1 gives the empty text and 0.
    if (cell == nullptr || cell->sym == nullptr || cell->sym_len <= 0) return 0;
    return cell->sym_len;
}

int dulm_cells_put_text_n(DulmCell *cells, int width, int height, int x, int y, int max_cells,
                          const char *text, int text_len, DulmRgb fg, DulmRgb bg, int fg_set,
                          int bg_set) {
    if (cells == nullptr || text == nullptr || text_len <= 0 || width <= 0 || height <= 0 ||
        x < 0 || y < 0 || x >= width || y >= height || max_cells <= 0)
        return 0;
    const unsigned char *u = (const unsigned char *)text;
    DulmCell *row = cells + (size_t)y * (size_t)width;
    // With width 80, x 78 and max_cells 10, the run may use 2 columns.
    int room = width - x < max_cells ? width - x : max_cells;  // columns the run may use
    int used = 0;
    size_t len = (size_t)text_len;
    size_t pos = 0;
    dulm::unicode::Cluster g;
    // A zero byte ends the run even when text_len reaches past it.
    while (pos < len && u[pos] != 0 && used < room) {
        size_t n = dulm::unicode::next_cluster(u, len, pos, &g);
        if (n == 0) break;
        int w = g.width;
        // Clusters of width 0 take no cell and are passed over; pos still moves on below, so the
        // loop ends.
        if (w > 0) {
            // A wide glyph is never cut in half: with one column left the run stops, and the
            // result is one less than the room.
            if (w > room - used) break;
            DulmCell *cell = row + x + used;
            memset(cell, 0, sizeof *cell);
            set_colours(cell, fg, bg, fg_set, bg_set);
            cell->flags = (uint8_t)(g.flags & kGraphemeFlags);
            cell->width = (uint8_t)w;
            const char *sym = dulm_symbol_intern(text + pos, (int)n);
            if (sym == nullptr) {
                set_question_mark(cell);
            } else {
                cell->sym = sym;
                cell->sym_len = (int32_t)n;
            }
            if (w == 2) {
                DulmCell *next = cell + 1;
                memset(next, 0, sizeof *next);
                // The continuation takes the lead's colours so the background spans both columns.
                // The cell lies inside the row, as the width was checked against the room above.
                set_colours(next, fg, bg, fg_set, bg_set);
                dulm_cell_init_continuation(next);
            }
            used += w;
        }
        pos += n;
    }
    return used;
}

int dulm_cells_put_text(DulmCell *cells, int width, int height, int x, int y, int max_cells,
                        const char *text, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set) {
    if (text == nullptr) return 0;
    size_t len = strlen(text);
    // The run writer takes an int length, so a longer text is clamped and not allowed to turn
    // negative.
    int n = len > (size_t)INT_MAX ? INT_MAX : (int)len;
    return dulm_cells_put_text_n(cells, width, height, x, y, max_cells, text, n, fg, bg, fg_set,
                                 bg_set);
}

int64_t dulm_cell_array_count(int64_t width, int64_t height) {
    return dulm::cells_of_size(width, height);
}

}  // extern "C"
