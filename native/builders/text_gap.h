// The TextArea's text: a UTF-8 buffer whose free room is a gap kept at a line boundary near
// the last edit, so that typing moves only the rest of the edited line, never the text after
// it. Every line lies whole on one side of the gap: a walk over one line reads it as one run
// (segment_of), and only the walks that cross lines (finding line feeds) look at both sides.
#ifndef DULM_TEXT_GAP_H
#define DULM_TEXT_GAP_H

#include <cstdint>

#include "text_edit.h"

namespace dulm {

// Logical bytes [0, gap_at) stand at the start of `buf.data`, bytes [gap_at, len) at the end
// of its block but its last byte, which is always a NUL; between them lie the
// capacity - 1 - len free bytes. gap_at is len (the text is then one run followed by a NUL), 0, or the byte after a
// line feed; while the gap is open its last byte repeats that line feed, so that a walk
// looking back from the first line after the gap stops there as it would in one run.
struct GapText {
    EditBuffer buf;
    int32_t gap_at;
};

// A zeroed text of `capacity` bytes, its gap closed; false when it cannot be allocated.
bool init_gap_text(GapText &g, int32_t capacity);

inline int32_t gap_size(const GapText &g) { return g.buf.capacity - 1 - g.buf.len; }

// A run of bytes addressed by logical offsets: t[p] is byte p for every p in the lines it
// holds, and reads stop at `len`.
struct Segment {
    const char *t;
    int32_t len;
};

// The run that holds the line of byte p (0 <= p <= len).
inline Segment segment_of(const GapText &g, int32_t p) {
    if (g.gap_at >= g.buf.len) return {g.buf.data, g.buf.len};
    if (p < g.gap_at) return {g.buf.data, g.gap_at};
    return {g.buf.data + gap_size(g), g.buf.len};
}

// Byte p (0 <= p < len).
inline char byte_at(const GapText &g, int32_t p) {
    return p < g.gap_at ? g.buf.data[p] : g.buf.data[p + gap_size(g)];
}

// The first line feed in [from, to), or -1.
int32_t find_line_feed(const GapText &g, int32_t from, int32_t to);
// The last line feed in [from, to), or -1.
int32_t rfind_line_feed(const GapText &g, int32_t from, int32_t to);
// The line feeds in [from, to).
int64_t count_line_feeds(const GapText &g, int32_t from, int32_t to);

// Moves the gap to `at` (0, len, or the byte after a line feed): the bytes between the old
// and the new place move, nothing else.
void move_gap(GapText &g, int32_t at);

// The text as one NUL-ended run (the gap moved to its end).
const char *close_gap(GapText &g);

// Makes the gap hold at least n bytes, the block growing as `growth` says (the gap is closed
// and opened again where it stood when it grows). DULM_ERR_OUT_OF_MEMORY, nothing changed,
// when it cannot.
int reserve_gap(GapText &g, int64_t n, Growth growth);

// Moves the gap to the end of the line holding `pos`: after its line feed, or the end.
void gap_after_line(GapText &g, int32_t pos);

// Inserts n bytes at pos (the gap holds them), moving only what lies between pos and the
// end of its line: the gap goes to the end of that line first.
void insert_in_line(GapText &g, int32_t pos, const char *bytes, int32_t n);

// Removes [from, to), moving only what lies between `to` and the end of its line.
void erase_in_line(GapText &g, int32_t from, int32_t to);

// How many bytes the gap's moves, inserts and removals have moved so far (for tests).
uint64_t gap_bytes_moved();

}  // namespace dulm

#endif
