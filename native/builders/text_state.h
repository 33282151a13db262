// Private to the Text and ClickableText builders: their state records, which share the text,
// colour and background fields and the cell store at the same offsets, and the cell-wrapping
// text layout both draws use.
#ifndef DULM_TEXT_STATE_H
#define DULM_TEXT_STATE_H

#include <cstddef>
#include <cstring>

#include "builder.h"

struct DulmTextState {
    char *text;  // owned; null only when the default copy failed (drawn as "")
    DulmRgb fg;
    DulmRgb bg;
    int32_t bg_set;
    int32_t bold;
    int32_t italic;
    int32_t underline;
    int32_t dim;
    dulm::CellStore cs;
};

struct DulmClickableTextState {
    char *text;
    DulmRgb fg;
    DulmRgb bg;
    int32_t bg_set;
    int32_t pressed;  // an activation no reader has taken yet
    int32_t focused;
    int32_t hovered;
    int32_t held;     // from a left press inside until its release; holds the pointer capture
    dulm::CellStore cs;
};

// The shared widget functions and `destroy` reach a ClickableText through the Text layout.
static_assert(offsetof(DulmTextState, text) == offsetof(DulmClickableTextState, text));
static_assert(offsetof(DulmTextState, fg) == offsetof(DulmClickableTextState, fg));
static_assert(offsetof(DulmTextState, bg) == offsetof(DulmClickableTextState, bg));
static_assert(offsetof(DulmTextState, bg_set) == offsetof(DulmClickableTextState, bg_set));
static_assert(offsetof(DulmTextState, cs) == offsetof(DulmClickableTextState, cs));
static_assert(sizeof(DulmTextState) == sizeof(DulmClickableTextState));

namespace dulm {

// The destroy slot of both builders.
void text_destroy(void *state);

// Lays `text` into the w x h cells from the top-left, wrapping by cell: a line feed starts a
// new row (even after a joiner), a wide glyph that would cross the last column moves to the
// next row, and a wide glyph in a one-column buffer shows as "?". Written cells keep their
// colours; `style(cell)` runs on every cell a glyph writes (lead and continuation).
template <class Style>
void layout_text(DulmCell *cells, int w, int h, const char *text, Style style) {
    if (!text) text = "";
    size_t full = std::strlen(text);
    const int len = full > size_t(INT32_MAX) ? INT32_MAX : int(full);
    int row = 0, col = 0, pos = 0;
    while (pos < len && text[pos] != '\0' && row < h) {
        if (text[pos] == '\n') {
            ++row;
            col = 0;
            ++pos;
            continue;
        }
        if (col >= w) {
            ++row;
            col = 0;
            if (row >= h) break;
        }
        DulmGrapheme g{};
        int n = grapheme_in_line(text, len, pos, &g);
        if (n <= 0) break;
        if (g.width <= 0) {
            pos += n;
            continue;
        }
        DulmCell *lead = &cells[int64_t(row) * w + col];
        if (g.width >= 2) {
            if (w == 1) {
                dulm_cell_set_char(lead, '?');
                style(*lead);
                ++col;
                pos += n;
                continue;
            }
            if (col + 1 >= w) {
                ++row;
                col = 0;
                if (row >= h) break;
                lead = &cells[int64_t(row) * w + col];
            }
        }
        dulm_cell_set_grapheme(lead, text, &g);
        style(*lead);
        int used = 1;
        if (g.width >= 2) {
            dulm_cell_init_continuation(lead + 1);
            style(lead[1]);
            used = 2;
        }
        col += used;
        pos += n;
    }
}

}  // namespace dulm

#endif
