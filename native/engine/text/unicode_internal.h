// Size-based grapheme segmenter shared by the public int-based entry points.
#ifndef DULM_UNICODE_INTERNAL_H
#define DULM_UNICODE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "dulm_plugin.h"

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

// Bytes of the well-formed UTF-8 sequence at the start of `t` (`len` bytes available):
// 1 to 4, or 0 when it is ill-formed (a stray continuation, a cut sequence, an overlong
// form, a surrogate or a value above U+10FFFF). What reaches a terminal passes this test.
size_t valid_sequence_length(const unsigned char *t, size_t len);

// How a code point stands to the cluster before it (the segmenter's rules): an extender
// always joins it, a joiner always joins it and makes the next code point join too, a
// regional indicator may close a pair, and anything else starts a cluster unless a joiner
// is pending. U+FFFD (what an invalid byte reads as) is a starter.

// C0, DEL and C1: code points a terminal takes as commands, never as text.
inline bool is_control(uint32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

}  // namespace dulm::unicode

#endif
