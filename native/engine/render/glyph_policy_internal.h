// Private to the engine: the glyph output policy with an explicit policy, and the
// renderer's shortcut for the common printable-ASCII cell.
#ifndef DULM_GLYPH_POLICY_INTERNAL_H
#define DULM_GLYPH_POLICY_INTERNAL_H

#include "dulm.h"

namespace dulm {

// dulm_cell_output_glyph under the given policy.
int output_glyph(const DulmCell *cell, char *dst, int dst_size, const DulmRenderPolicy &policy);

// Same result; a one-byte printable glyph of width 1 without the emoji flag is sent
// unchanged under every policy, so it skips the decoding. dst_size must be >= 1.
inline int output_glyph_fast(const DulmCell &c, char *dst, int dst_size,
                             const DulmRenderPolicy &policy) {
    if (c.sym && c.sym_len == 1 && c.width <= 1 &&
        !(c.flags & (DULM_CELL_FLAG_CONTINUATION | DULM_CELL_FLAG_EMOJI))) {
        unsigned char b = static_cast<unsigned char>(c.sym[0]);
        if (b >= 32 && b < 127) {
            dst[0] = static_cast<char>(b);
            return 1;
        }
    }
    return output_glyph(&c, dst, dst_size, policy);
}

}  // namespace dulm

#endif
