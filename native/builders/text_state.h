// Private to the Text and ClickableText builders: their state records, which share the text,
// colour and background fields and the cell store at the same offsets, and the cell-wrapping
// text layout both draws use.
#ifndef DULM_TEXT_STATE_H
#define DULM_TEXT_STATE_H

#include <cstddef>
#include <cstring>

#include "builder.h"
#include "text_line_index.h"

// A text this short (with its NUL) is kept in the record itself: most labels and values are.
inline constexpr int kInlineText = 16;

namespace dulm {

// A text's room in the record: a text shorter than kInlineText is kept in it with its NUL; a
// longer one in an owned block, whose pointer takes the room's first bytes. The last byte
// tells which: 0 for a text kept here (its NUL, or a byte past it, kept 0), else a block.
class TextRoom {
public:
    bool in_place() const { return bytes_[kInlineText - 1] == 0; }
    // The text (never null).
    char *get() { return in_place() ? bytes_ : block(); }
    const char *get() const { return in_place() ? bytes_ : block(); }
    // The owned block, or null for a text kept here.
    char *block() const {
        if (in_place()) return nullptr;
        char *p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    // Keeps the n bytes of `text` (n < kInlineText) and a NUL here; the block, if any, is the
    // caller's to free.
    void hold_here(const char *text, size_t n) {
        std::memmove(bytes_, text, n);
        bytes_[n] = '\0';
        bytes_[kInlineText - 1] = 0;
    }
    // Takes `block` (owned, not null) as the text.
    void hold_block(char *block) {
        std::memcpy(bytes_, &block, sizeof block);
        bytes_[kInlineText - 1] = kBlockTag;
    }

private:
    static constexpr char kBlockTag = 1;
    char bytes_[kInlineText];  // zeroed: ""
};

static_assert(sizeof(char *) < kInlineText, "a block's pointer leaves the tag byte");

}  // namespace dulm

// The shared fields come first; each builder's own come after them.
struct DulmTextState {
    dulm::TextRoom text;
    DulmRgb fg;
    DulmRgb bg;
    uint8_t bg_set;
    // Bits in the byte the shared fields leave before the store.
    uint8_t bold : 1;
    uint8_t italic : 1;
    uint8_t underline : 1;
    uint8_t dim : 1;
    dulm::CellStore cs;  // `handed`: its first row of cells went to the engine (text_draw)
    // The text's lines at the painted size, when kept (owned; made when a text first
    // changes after a paint, so a Text that is set once holds none).
    dulm::TextLineIndex *lines;
};

struct DulmClickableTextState {
    dulm::TextRoom text;
    DulmRgb fg;
    DulmRgb bg;
    uint8_t bg_set;
    dulm::CellStore cs;
    dulm::TextLineIndex *lines;  // unused: the shared destroy frees it
    int32_t pressed;  // an activation no reader has taken yet
    int32_t focused;
    int32_t hovered;
    int32_t held;     // from a left press inside until its release; holds the pointer capture
};

// The shared widget functions and `destroy` reach a ClickableText through the Text layout.
static_assert(offsetof(DulmTextState, text) == offsetof(DulmClickableTextState, text));
static_assert(offsetof(DulmTextState, fg) == offsetof(DulmClickableTextState, fg));
static_assert(offsetof(DulmTextState, bg) == offsetof(DulmClickableTextState, bg));
static_assert(offsetof(DulmTextState, bg_set) == offsetof(DulmClickableTextState, bg_set));
static_assert(offsetof(DulmTextState, cs) == offsetof(DulmClickableTextState, cs));
static_assert(offsetof(DulmTextState, lines) == offsetof(DulmClickableTextState, lines));
// No padding: the style bits fill the byte before the store, and the record ends at `lines`.
static_assert(offsetof(DulmTextState, cs) == offsetof(DulmTextState, bg_set) + 2);
static_assert(sizeof(DulmTextState) == offsetof(DulmTextState, lines) + sizeof(void *));

namespace dulm {

// The destroy slot of both builders.
void text_destroy(void *state);

// A zeroed Text state, or null; and a state of either builder freed: a Text's goes back to
// where it came from, a ClickableText's (made with dulm_calloc) to the heap (text_states.cpp).
DulmTextState *take_text_state();
void free_text_state(void *state);

// Where a layout walk stopped: the byte it would read next and the row it is on; halted
// when a step could not be decoded (the layout stops there).
struct LayoutEnd {
    int pos, row;
    bool halted;
};

// Lays `text` (len bytes) from byte `pos` at the start of row `row`, wrapping by cell: a line
// feed starts a new row (even after a joiner), a wide glyph that would cross the last column
// moves to the next row, and a wide glyph in a one-column buffer shows as "?". Cells are
// written only in rows [y0, y1) (none when `cells` is null); the walk stops at row y1, or
// with `one_line` after the first line feed. Written cells keep their colours; `style(cell)`
// runs on every cell a glyph writes (lead and continuation).
template <class Style>
LayoutEnd layout_span(DulmCell *cells, int w, const char *text, int len, int pos, int row, int y0,
                      int y1, bool one_line, Style style) {
    int col = 0;
    auto at = [&](int r, int c) -> DulmCell * {
        return cells && r >= y0 ? &cells[int64_t(r) * w + c] : nullptr;
    };
    while (pos < len && row < y1) {
        if (text[pos] == '\n') {
            ++row;
            ++pos;
            if (one_line) return {pos, row, false};
            col = 0;
            continue;
        }
        if (col >= w) {
            ++row;
            col = 0;
            if (row >= y1) break;
        }
        // Printable ASCII that nothing joins is a one-column glyph of its own: no segmenting.
        const unsigned char c = (unsigned char)text[pos];
        if (c >= 0x20 && c < 0x7F && (pos + 1 >= len || (unsigned char)text[pos + 1] < 0x80)) {
            if (DulmCell *lead = at(row, col)) {
                dulm_cell_set_char(lead, c);
                style(*lead);
            }
            ++col;
            ++pos;
            continue;
        }
        DulmGrapheme g{};
        int n = grapheme_in_line(text, len, pos, &g);
        if (n <= 0) return {pos, row, true};
        if (g.width <= 0) {
            pos += n;
            continue;
        }
        if (g.width >= 2 && w == 1) {
            if (DulmCell *lead = at(row, col)) {
                dulm_cell_set_char(lead, '?');
                style(*lead);
            }
            ++col;
            pos += n;
            continue;
        }
        if (g.width >= 2 && col + 1 >= w) {
            ++row;
            col = 0;
            if (row >= y1) break;
        }
        if (DulmCell *lead = at(row, col)) {
            dulm_cell_set_grapheme(lead, text, &g);
            style(*lead);
            if (g.width >= 2) {
                dulm_cell_init_continuation(lead + 1);
                style(lead[1]);
            }
        }
        col += g.width >= 2 ? 2 : 1;
        pos += n;
    }
    return {pos, row, false};
}

// The length of a text as the layout reads it.
inline int layout_length(const char *text) {
    const size_t full = text ? std::strlen(text) : 0;
    return full > size_t(INT32_MAX) ? INT32_MAX : int(full);
}

// Lays `text` into the w x h cells from the top-left (see layout_span).
template <class Style>
void layout_text(DulmCell *cells, int w, int h, const char *text, Style style) {
    if (!text) text = "";
    layout_span(cells, w, text, layout_length(text), 0, 0, 0, h, false, style);
}

}  // namespace dulm

#endif
