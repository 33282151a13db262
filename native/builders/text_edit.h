// What Input and TextArea share: a growable UTF-8 buffer with its NUL, and the grapheme
// walks over it. A line feed is a hard boundary of every walk: it is a grapheme of its own,
// and no cluster runs across it, even after a joiner or before a combining mark.
#ifndef DULM_TEXT_EDIT_H
#define DULM_TEXT_EDIT_H

#include <cstdint>

#include "builder.h"

namespace dulm {

// The edited text: `len` bytes of UTF-8 in `data`, followed by a NUL; len < capacity.
struct EditBuffer {
    char *data;        // owned, `capacity` bytes
    int32_t len;
    int32_t capacity;
};

// A zeroed buffer of `capacity` bytes; false when it cannot be allocated.
bool init_buffer(EditBuffer &b, int32_t capacity);

// How a buffer grows: from `capacity` (raised to `floor`, or `empty` when it has none),
// doubling until it exceeds the size asked for.
struct Growth {
    int32_t floor;
    int32_t empty;
};

// Makes capacity exceed `need` (in 64 bits). DULM_ERR_OUT_OF_MEMORY, nothing changed, when
// `need` reaches INT32_MAX or the buffer cannot grow.
int reserve(EditBuffer &b, int64_t need, Growth growth);

// Replaces the text with `text` (null: ""), reserving `len + its length + extra` first.
int assign(EditBuffer &b, const char *text, int64_t extra, Growth growth);

// Inserts `n` bytes at `pos` (room must be reserved); the tail moves right.
void insert_bytes(EditBuffer &b, int32_t pos, const char *bytes, int32_t n);
// Removes the bytes [from, to).
void erase_bytes(EditBuffer &b, int32_t from, int32_t to);

// One grapheme of a text: its bytes and display width.
struct Glyph {
    int32_t bytes;
    int32_t width;
};

// The grapheme at `pos`, never running across a line feed; {0, 0} at the end.
Glyph glyph_at(const char *text, int32_t len, int32_t pos);

// The boundary after p: p itself at or past the end (p < 0 counts as 0), otherwise past the
// grapheme at p (at least one byte), at most len.
int32_t next_boundary(const char *text, int32_t len, int32_t p);
// The boundary before p: 0 for p <= 0, otherwise the start of the last grapheme that begins
// before min(p, len).
int32_t prev_boundary(const char *text, int32_t len, int32_t p);

// The byte offset in [from, to) where a run of graphemes, laid from column 0, first has a
// grapheme of positive width whose right edge passes `column`; `to` when none does. A
// grapheme that cannot be decoded counts as width 1.
int32_t offset_at_column(const char *text, int32_t from, int32_t to, int64_t column);

// ---- walks from a known place ------------------------------------------------------------
// Walks that start from a remembered boundary instead of the start of the text, so that a
// draw or a key costs the distance it moves, not the text before it.

// The grapheme at `pos` as glyph_at gives it, with ASCII followed by ASCII taken at once.
inline Glyph step_at(const char *text, int32_t len, int32_t pos) {
    if (pos < 0 || pos >= len) return {0, 0};
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80 && (pos + 1 >= len || static_cast<unsigned char>(text[pos + 1]) < 0x80))
        return {1, 1};
    return glyph_at(text, len, pos);
}

// A q <= p at which a grapheme starts whatever the bytes from p on hold, near p: 0, the
// byte after a line feed, or the start of a code point before p that is no extender,
// joiner or regional indicator and has no joiner pending before it, since nothing else
// joins what comes before it. The look-back crosses only what can join (the extenders, a
// cluster joined by joiners, a run of regional indicators), so it costs what they hold.
int32_t safe_start(const char *text, int32_t p);

// A grapheme boundary and its display column, counted from a start the caller chose.
struct Mark {
    int32_t at;
    int64_t col;
};

// From the boundary `from`, the last boundary at or before `to` and its column: the widths
// of the graphemes that end at or before `to` are summed.
Mark walk_to(const char *text, int32_t len, Mark from, int32_t to);

// The last boundary at or before p and its column, where `line_start` is a boundary of
// column 0 and `known` (at < 0: none) a boundary of the same run at or after it.
Mark locate(const char *text, int32_t len, int32_t line_start, Mark known, int32_t p);

// A boundary of column at most `column` near it, found stepping back from the boundary
// `from` (of the same run, which starts at `line_start`).
Mark mark_before_column(const char *text, int32_t len, int32_t line_start, Mark from,
                        int64_t column);

// The grapheme holding byte `last`, walking from the boundary `from` (at or before it): the
// boundary after it and its column.
Mark end_of_grapheme(const char *text, int32_t len, Mark from, int32_t last);

}  // namespace dulm

#endif
