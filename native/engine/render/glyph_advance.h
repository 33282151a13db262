// Which glyph outputs a terminal advances as the engine counts them: code points whose
// width terminals agree on, and those a terminal puts in no column of its own. Pure
// functions of the bytes (and the installed policy's measured classes).
#ifndef DULM_RENDER_GLYPH_ADVANCE_H
#define DULM_RENDER_GLYPH_ADVANCE_H

#include <cstdint>

#include "dulm.h"

namespace dulm {

inline bool has_non_ascii(const char *s, int n) {
    if (n == 1) return static_cast<unsigned char>(s[0]) >= 0x80;
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
    return false;
}

// Whether the output starts with a code point a terminal puts in no column of its own
// (a combining mark, a variation selector, a joiner, a tag, or a mark or format character
// terminals count as zero): it would merge into the glyph before it and every later glyph
// of the row would land one column to the left.
bool starts_without_column(const char *s, int n);

// Whether a non-ASCII output of `cols` columns advances that many on this terminal: one code
// point of the agreed ranges, as wide as its cell, or a glyph of a class `policy` says the
// terminal was measured to show in one column: box drawing, and a printable letter (ASCII
// or agreed) with accents of the basic combining block after it.
bool known_advance(const char *s, int n, int cols, const DulmRenderPolicy &policy);

}  // namespace dulm

#endif
