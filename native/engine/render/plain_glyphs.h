// Private to the renderer: the cells whose glyph is one printable ASCII byte, written
// straight into the output buffer. They are what most rows are made of, and their output
// needs none of the width checks other glyphs go through.
#ifndef DULM_PLAIN_GLYPHS_H
#define DULM_PLAIN_GLYPHS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dulm.h"

namespace dulm {

// A cell sent as its one byte under every policy and always one column wide: a printable
// ASCII byte in a cell of width 0 or 1, without the continuation or emoji flag (the cells
// output_glyph_fast writes unchanged).
inline bool plain_glyph(const DulmCell &c) {
    return c.sym && c.sym_len == 1 && c.width <= 1 &&
           !(c.flags & (DULM_CELL_FLAG_CONTINUATION | DULM_CELL_FLAG_EMOJI)) &&
           static_cast<unsigned char>(c.sym[0]) - 32u < 95u;
}

// Whether cell b shows plain cell a's glyph: the same text, width and flags. Interned texts
// make the same text the same pointer, so the bytes are rarely read.
inline bool repeats_plain(const DulmCell &a, const DulmCell &b) {
    static_assert(offsetof(DulmCell, flags) == offsetof(DulmCell, width) + 1);
    uint16_t shape_a, shape_b;  // width and flags
    std::memcpy(&shape_a, &a.width, 2);
    std::memcpy(&shape_b, &b.width, 2);
    if (b.sym_len != 1 || shape_a != shape_b) return false;
    return b.sym == a.sym || (b.sym && b.sym[0] == a.sym[0]);
}

inline int decimal_digits(uint32_t v) {
    int d = 1;
    while (v >= 10) v /= 10, ++d;
    return d;
}

// Writes v in decimal at q; returns the end.
inline char *put_decimal(char *q, uint32_t v) {
    const int n = decimal_digits(v);
    for (int i = n - 1; i >= 0; --i, v /= 10) q[i] = static_cast<char>('0' + v % 10);
    return q + n;
}

// The writer of a stretch of plain cells, with the room for one byte per cell and a
// control sequence checked by its caller.
struct PlainWriter {
    char *q;
    bool use_rep;
    int rep_uses = 0;
    uint64_t rep_cells = 0;

    // `count` cells of glyph b: the byte and REP for the rest when that is shorter, else
    // the bytes.
    void group(char b, int count) {
        if (count >= 2 && use_rep) {
            const uint32_t reps = static_cast<uint32_t>(count - 1);
            if (reps > static_cast<uint32_t>(decimal_digits(reps) + 3)) {
                *q++ = b;
                *q++ = '\x1b';
                *q++ = '[';
                q = put_decimal(q, reps);
                *q++ = 'b';
                rep_uses++;
                rep_cells += reps;
                return;
            }
        }
        if (count == 1) {
            *q++ = b;
            return;
        }
        std::memset(q, b, static_cast<size_t>(count));
        q += count;
    }

    // Writes the plain cells of row from x up to e or the first other cell, each group of
    // repeated glyphs as one; returns where they end.
    int cells(const DulmCell *row, int x, int e) {
        while (x < e && plain_glyph(row[x])) {
            const DulmCell &c = row[x];
            int count = 1;
            while (x + count < e && repeats_plain(c, row[x + count])) ++count;
            group(c.sym[0], count);
            x += count;
        }
        return x;
    }
};

}  // namespace dulm

#endif
