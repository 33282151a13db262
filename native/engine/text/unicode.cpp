// Unicode model of the engine: fixed code-point classes and widths, the UTF-8 decoders
// and the grapheme segmenter. Every column count in the engine comes from here.
#include <limits.h>
#include <string.h>

#include "dulm.h"
#include "text/unicode_internal.h"

namespace {

using dulm::unicode::Cluster;

// Matches 0x80 to 0xBF. ASCII, NUL and lead bytes fail, so a scan over continuation bytes stops
// where the next character starts.
inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length announced by a lead byte: 1 for ASCII, 2-4 for a lead, 0 for anything else.
inline int lead_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    // Stray continuation bytes and 0xF8 upwards end here; decode_at turns the 0 into a one-byte
    // invalid step.
    return 0;
}

// Value of an L-byte sequence whose continuation bytes were checked.
inline uint32_t assemble(const unsigned char *s, int n) {
    switch (n) {
    case 1: return s[0];
    // For example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    case 2: return (uint32_t)(s[0] & 0x1F) << 6 | (uint32_t)(s[1] & 0x3F);
    case 3:
        return (uint32_t)(s[0] & 0x0F) << 12 | (uint32_t)(s[1] & 0x3F) << 6 |
               (uint32_t)(s[2] & 0x3F);
    default:
        return (uint32_t)(s[0] & 0x07) << 18 | (uint32_t)(s[1] & 0x3F) << 12 |
               (uint32_t)(s[2] & 0x3F) << 6 | (uint32_t)(s[3] & 0x3F);
    }
}

// Decoder at an offset of a text of `len` bytes (pos < len, byte at pos not NUL).
// Returns the bytes consumed (1-4) and sets *valid; an invalid byte consumes 1 and
// gives U+FFFD. Never reads at or past `len`.
inline size_t decode_at(const unsigned char *t, size_t len, size_t pos, uint32_t *cp,
                        bool *valid) {
    unsigned char b = t[pos];
    if (b < 0x80) {
        *cp = b;
        *valid = true;
        return 1;
    }
    int n = lead_length(b);
    // The room is checked before any continuation byte is read, which keeps reads below len; with
    // pos < len the subtraction cannot wrap.
    if (n >= 2 && (size_t)n <= len - pos) {
        int i = 1;
        while (i < n && is_cont(t[pos + i])) ++i;
        // A broken sequence consumes its lead byte alone. In E2 82 41 the scan stops at i = 2, so
        // E2 and 82 become two invalid steps and the 41 survives as a letter.
        if (i == n) {
            *cp = assemble(t + pos, n);
            *valid = true;
            return (size_t)n;
        }
    }
    *cp = 0xFFFD;
    *valid = false;
    return 1;
}

inline bool is_variation_selector(uint32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}
inline bool is_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
inline bool is_skin_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
inline bool is_tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

constexpr uint32_t kZwj = 0x200D;
constexpr uint32_t kKeycap = 0x20E3;
constexpr uint32_t kEmojiPresentation = 0xFE0F;

// These join whatever cluster is open. The zero-width joiner is left out because joins must also
// record it as pending.
inline bool is_extender(uint32_t c) {
    return dulm_codepoint_is_combining(c) || is_variation_selector(c) || is_skin_tone(c) ||
           is_tag(c) || c == kKeycap;
}

// State of a cluster while it is extended.
struct Builder {
    int width;
    uint32_t flags;
    // Set by a joiner and cleared by the next code point that is neither an extender nor another
    // joiner.
    bool joiner_pending;
    // True while a leading regional indicator still waits for its partner.
    bool regional_open;
};

// Whether `c` joins the cluster; updates the joiner and regional-pair state.
inline bool joins(Builder &b, uint32_t c) {
    if (is_extender(c)) return true;
    if (c == kZwj) {
        b.joiner_pending = true;
        b.flags |= DULM_CELL_FLAG_SEQUENCE;
        return true;
    }
    // Whatever follows a joiner is taken in, even a plain letter. Extenders return earlier, so one
    // standing between the joiner and this code point leaves the joiner pending.
    if (b.joiner_pending) {
        b.joiner_pending = false;
        b.flags |= DULM_CELL_FLAG_SEQUENCE;
        return true;
    }
    if (b.regional_open && is_regional(c)) {
        b.flags |= DULM_CELL_FLAG_EMOJI | DULM_CELL_FLAG_SEQUENCE;
        b.width = 2;
        // Closing the pair makes a third indicator start a new cluster: four in a row give two
        // clusters of two.
        b.regional_open = false;
        return true;
    }
    return false;
}

// Flags and width contributed by a code point that joined.
inline void absorb(Builder &b, uint32_t c, bool valid) {
    // An invalid byte arrives as U+FFFD, which is no extender and so gets in only behind a joiner.
    if (!valid) b.flags |= DULM_CELL_FLAG_INVALID;
    if (dulm_codepoint_is_combining(c) || is_variation_selector(c))
        b.flags |= DULM_CELL_FLAG_COMBINING;
    // The digit 1 followed by U+FE0F and U+20E3 thus grows from one column to two, as one cluster
    // of three code points.
    if (c == kEmojiPresentation || c == kKeycap) {
        b.flags |= DULM_CELL_FLAG_EMOJI | DULM_CELL_FLAG_SEQUENCE;
        b.width = 2;
    }
    bool emoji = dulm_codepoint_is_emoji(c);
    if (emoji) b.flags |= DULM_CELL_FLAG_EMOJI;
    if (is_skin_tone(c) || is_tag(c)) b.flags |= DULM_CELL_FLAG_SEQUENCE;
    if (emoji) {
        b.width = 2;
    } else if (!is_extender(c) && c != kZwj) {
        // Joined characters share the columns, so the widest counts and widths are not added: a,
        // joiner, U+4E00 is 2 wide, not 3.
        int cw = dulm_codepoint_cell_width(c);
        if (cw > b.width) b.width = cw;
    }
}

}  // namespace

namespace dulm::unicode {

// Returns the bytes consumed, or 0 at the end, at a NUL or for null text; callers that advance by
// the result must stop on 0. The first code point sets the starting width and flags, then joins
// decides what else belongs and absorb adds its effect.
size_t next_cluster(const unsigned char *t, size_t len, size_t pos, Cluster *out) {
    *out = Cluster{};
    if (t == nullptr || pos >= len || t[pos] == 0) return 0;
    unsigned char b0 = t[pos];
    // ASCII followed by ASCII, NUL or the end: a one-byte, one-column cluster
    // (no extender, joiner or regional indicator lies below 0x80).
    if (b0 < 0x80 && (pos + 1 >= len || t[pos + 1] < 0x80)) {
        out->byte_len = 1;
        out->first_len = 1;
        out->codepoint = b0;
        out->codepoint_count = 1;
        out->width = 1;
        return 1;
    }
    uint32_t c0;
    bool valid;
    size_t k0 = decode_at(t, len, pos, &c0, &valid);
    Builder b{valid ? dulm_codepoint_cell_width(c0) : 1,
              valid ? 0u : (uint32_t)DULM_CELL_FLAG_INVALID, false, false};
    if (dulm_codepoint_is_combining(c0) || is_variation_selector(c0))
        b.flags |= DULM_CELL_FLAG_COMBINING;
    if (dulm_codepoint_is_emoji(c0)) b.flags |= DULM_CELL_FLAG_EMOJI;
    if (is_regional(c0)) {
        // Regional indicators lie below the wide range at U+1F300, so the width table alone would
        // give 1.
        b.width = 2;
        b.regional_open = true;
    }
    size_t count = 1;
    size_t off = pos + k0;
    while (off < len && t[off] != 0) {
        uint32_t c;
        bool ok;
        size_t n = decode_at(t, len, off, &c, &ok);
        // off has not moved yet, so the refused code point starts the next cluster.
        if (!joins(b, c)) break;
        ++count;
        absorb(b, c, ok);
        off += n;
    }
    if (b.width < 0) b.width = 0;
    // The emoji range is broader than the wide one: U+1F004 has a table width of 1 and is raised
    // to 2 here.
    if ((b.flags & DULM_CELL_FLAG_EMOJI) && b.width < 2) b.width = 2;
    out->byte_len = off - pos;
    out->first_len = k0;
    out->codepoint = c0;
    out->codepoint_count = count;
    out->width = b.width;
    out->flags = b.flags;
    return out->byte_len;
}

// The same classes joins works with, but without a cluster's state; a kStarter joins only behind a
// joiner.
JoinClass join_class(uint32_t cp) {
    if (is_extender(cp)) return JoinClass::kExtender;
    if (cp == kZwj) return JoinClass::kJoiner;
    return is_regional(cp) ? JoinClass::kRegional : JoinClass::kStarter;
}

// Stricter than lead_length with is_cont: the second byte's range depends on the lead. Malformed
// or cut-off input gives 0, while a NUL counts as a valid single byte.
size_t valid_sequence_length(const unsigned char *t, size_t len) {
    if (len == 0) return 0;
    const unsigned char b = t[0];
    if (b < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        // Below A0 the value would be under 0x800 and fit in two bytes.
        if (b == 0xE0) lo = 0xA0;
        // ED A0 and above would encode the surrogates from U+D800.
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        // Below 90 the value would be under 0x10000 and fit in three bytes.
        if (b == 0xF0) lo = 0x90;
        // F4 90 80 80 would be 0x110000, just past the last code point.
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length test must come first, since t[1] may lie past the end.
    if (len < n || t[1] < lo || t[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (!is_cont(t[i])) return 0;
    return n;
}

}  // namespace dulm::unicode

extern "C" {

int dulm_codepoint_is_combining(uint32_t cp) {
    if (cp < 0x300) return 0;
    return (cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

int dulm_codepoint_is_wide(uint32_t cp) {
    if (cp < 0x1100) return 0;
    // The cutoffs rise, and each line relies on the earlier ones having returned.
    if (cp < 0x2329) return cp <= 0x115F;
    if (cp < 0x2E80) return cp <= 0x232A || (cp >= 0x2600 && cp <= 0x27BF);
    if (cp <= 0xA4CF) return 1;
    return (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE10 && cp <= 0xFE6F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF);
}

int dulm_codepoint_cell_width(uint32_t cp) {
    if (cp < 0x300) return cp == 0 ? 0 : 1;
    // Must come before the wide test: U+FE20 to U+FE2F are combining but also fall inside the wide
    // range from U+FE10.
    if (dulm_codepoint_is_combining(cp)) return 0;
    return dulm_codepoint_is_wide(cp) ? 2 : 1;
}

int dulm_codepoint_is_box(uint32_t cp) { return cp >= 0x2500 && cp <= 0x257F; }

int dulm_codepoint_is_emoji(uint32_t cp) {
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF);
}

// Gives no replacement character: on a NUL, a bad lead or a cut-off sequence it returns 0 and
// leaves *cp untouched.
int dulm_utf8_decode(const char *s, int len, uint32_t *cp) {
    if (s == nullptr || len <= 0) return 0;
    const unsigned char *u = (const unsigned char *)s;
    if (u[0] == 0) return 0;
    int n = lead_length(u[0]);
    if (n == 0 || n > len) return 0;
    for (int i = 1; i < n; ++i)
        if (!is_cont(u[i])) return 0;
    if (cp != nullptr) *cp = assemble(u, n);
    return n;
}

int dulm_utf8_len(const char *s) {
    if (s == nullptr) return 0;
    const unsigned char *u = (const unsigned char *)s;
    if (u[0] == 0) return 0;
    int n = lead_length(u[0]);
    // Also covers a length of 0, so a stray byte still moves the caller forward by one.
    if (n <= 1) return 1;
    // A NUL is no continuation byte, so the walk never passes the terminator.
    for (int i = 1; i < n; ++i)
        if (!is_cont(u[i])) return 1;
    return n;
}

// A return of 0 has two meanings that *n separates: 0 bytes means the end, a NUL or bad arguments,
// while 1 byte means an invalid byte, with *cp set to U+FFFD.
int dulm_utf8_decode_at(const char *text, int len, int pos, uint32_t *cp, int *n) {
    if (cp != nullptr) *cp = 0;
    if (n != nullptr) *n = 0;
    if (text == nullptr || len <= 0 || pos < 0 || pos >= len) return 0;
    const unsigned char *u = (const unsigned char *)text;
    if (u[pos] == 0) return 0;
    uint32_t c;
    bool valid;
    size_t k = decode_at(u, (size_t)len, (size_t)pos, &c, &valid);
    if (cp != nullptr) *cp = c;
    if (n != nullptr) *n = (int)k;
    return valid ? 1 : 0;
}

int dulm_grapheme_next(const char *text, int len, int pos, DulmGrapheme *g) {
    Cluster c{};
    size_t n = 0;
    if (text != nullptr && len > 0 && pos >= 0)
        n = dulm::unicode::next_cluster((const unsigned char *)text, (size_t)len, (size_t)pos, &c);
    // Filled in even when nothing was consumed: start is pos and the other fields are zero.
    if (g != nullptr) {
        g->start = pos;
        g->byte_len = (int32_t)c.byte_len;
        g->first_len = (int32_t)c.first_len;
        g->codepoint = c.codepoint;
        g->codepoint_count = (int32_t)c.codepoint_count;
        g->width = c.width;
        g->flags = c.flags;
    }
    return (int)n;
}

int dulm_text_cell_count(const char *text) {
    if (text == nullptr) return 0;
    const unsigned char *u = (const unsigned char *)text;
    size_t len = strlen(text);
    size_t pos = 0;
    // Summed in 64 bits and clamped on return, so a huge text gives INT_MAX instead of
    // overflowing.
    int64_t sum = 0;
    Cluster c;
    while (pos < len) {
        size_t n = dulm::unicode::next_cluster(u, len, pos, &c);
        if (n == 0) break;
        // For e, U+0301, U+4E00 the clusters add 1 and 2, giving 3.
        sum += c.width;
        pos += n;
    }
    return sum > INT_MAX ? INT_MAX : (int)sum;
}

}  // extern "C"
