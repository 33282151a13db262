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

}  // namespace dulm

#endif
