// The shown lines of a Text's text as the cell-wrapping layout places them, kept between
// changes of the text: a new text is laid out only from the line that reaches its first
// byte differing from the old one to where the two layouts meet again in their common tail.
#ifndef DULM_TEXT_LINE_INDEX_H
#define DULM_TEXT_LINE_INDEX_H

#include "text_rows.h"

namespace dulm {

struct TextLineIndex {
    TextLine *lines;        // owned: the lines that start above row `height`, in order
    TextLine *fresh;        // owned: a change's newly laid lines, before they join `lines`
    int32_t count, capacity, fresh_count, fresh_capacity;
    int32_t width, height;  // the size the lines were laid out at; 0: none kept
    int32_t length;         // the text's length as the layout reads it
};

void free_line_index(TextLineIndex &ix);

// A kept index, made when there is none; null when it cannot be made.
TextLineIndex *kept_line_index(TextLineIndex *&ix);
// Frees a kept index and forgets it.
void release_line_index(TextLineIndex *&ix);

// Whether the index holds its text laid out w x h.
inline bool line_index_holds(const TextLineIndex &ix, int w, int h) {
    return w > 0 && h > 0 && ix.width == w && ix.height == h;
}
inline bool line_index_holds(const TextLineIndex *ix, int w, int h) {
    return ix && line_index_holds(*ix, w, h);
}

// Forgets the lines (the text changed without them).
inline void drop_line_index(TextLineIndex &ix) { ix.width = ix.height = ix.count = 0; }

// Marks in `cs` the rows whose cells differ between `before` (the text the index holds, if
// it holds one at w x h) and `after` laid out w x h, as mark_text_rows does, and leaves the
// index holding `after` when it can (dropped otherwise).
void mark_text_change(CellStore &cs, TextLineIndex &ix, const char *before, const char *after,
                      int w, int h);

// The same where the index holds `before` laid out w x h and the caller knows after's length
// and the length of the common start of the two: neither text is read again up to there.
void mark_known_text_change(CellStore &cs, TextLineIndex &ix, const char *before,
                            const char *after, int after_len, int prefix);

// The line on which row y0 is laid (as line_at_row), from an index that holds the text.
TextLine indexed_line_at_row(const TextLineIndex &ix, int y0);

}  // namespace dulm

#endif
