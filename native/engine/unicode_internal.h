// Size-based grapheme segmenter shared by the public int-based entry points.
#ifndef DULM_UNICODE_INTERNAL_H
#define DULM_UNICODE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

namespace dulm::unicode {

struct Cluster {
    size_t byte_len;
    size_t first_len;
    uint32_t codepoint;
    size_t codepoint_count;
    int width;
    uint32_t flags;
};

// The cluster of `t` (`len` bytes) starting at `pos`; returns its byte length, 0 at the
// end of the text (pos >= len or a NUL byte at pos). `out` is always written.
size_t next_cluster(const unsigned char *t, size_t len, size_t pos, Cluster *out);

}  // namespace dulm::unicode

#endif
