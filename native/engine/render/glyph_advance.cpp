// Which glyph outputs a terminal advances as the engine counts them (glyph_advance.h).
#include "render/glyph_advance.h"

namespace dulm {

namespace {

// Marks and format characters that the engine gives a column and terminals count as zero:
// Cyrillic, Hebrew, Arabic, Devanagari and Thai marks, Arabic and Syriac number signs, Hangul
// vowels and finals, kana voicing marks, zero-width space, non-joiner, direction marks, word
// joiners and the byte-order mark.
struct ZeroRange {
    uint32_t first;
    uint32_t last;
};
constexpr ZeroRange kTerminalZero[] = {
    {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0600, 0x0603}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DD}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x070F, 0x070F},
    {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1160, 0x11FF}, {0x200B, 0x200C}, {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x3099, 0x309A}, {0xD7B0, 0xD7FF}, {0xFEFF, 0xFEFF},
};

bool terminal_counts_zero(uint32_t cp) {
    for (const ZeroRange &r : kTerminalZero) {
        if (cp < r.first) return false;
        if (cp <= r.last) return true;
    }
    return false;
}

}  // namespace

bool starts_without_column(const char *s, int n) {
    uint32_t cp = 0;
    if (dulm_utf8_decode(s, n, &cp) == 0) return false;
    return dulm_codepoint_is_combining(cp) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF) || cp == 0x200D ||
           (cp >= 0xE0020 && cp <= 0xE007F) || terminal_counts_zero(cp);
}

namespace {

// Code points whose width terminals count as the engine does: printable Latin, Greek and
// Cyrillic (marks and unassigned points left out), kana, CJK ideographs, Hangul syllables
// and the fullwidth and halfwidth forms.
struct AgreedRange {
    uint32_t first;
    uint32_t last;
    int cols;
};
constexpr AgreedRange kAgreed[] = {
    {0x00A0, 0x00AC, 1}, {0x00AE, 0x024F, 1}, {0x0370, 0x0377, 1}, {0x037A, 0x037F, 1},
    {0x0384, 0x038A, 1}, {0x038C, 0x038C, 1}, {0x038E, 0x03A1, 1}, {0x03A3, 0x03FF, 1},
    {0x0400, 0x0482, 1}, {0x048A, 0x052F, 1}, {0x1E00, 0x1EFF, 1}, {0x3041, 0x3096, 2},
    {0x309B, 0x30FF, 2}, {0x3400, 0x4DBF, 2}, {0x4E00, 0x9FFF, 2}, {0xAC00, 0xD7A3, 2},
    {0xF900, 0xFA6D, 2}, {0xFA70, 0xFAD9, 2}, {0xFF01, 0xFF60, 2}, {0xFF61, 0xFF9F, 1},
    {0xFFE0, 0xFFE6, 2},
};

bool agreed_point(uint32_t cp, int cols) {
    for (const AgreedRange &r : kAgreed) {
        if (cp < r.first) return false;
        if (cp <= r.last) return r.cols == cols;
    }
    return false;
}

}  // namespace

bool known_advance(const char *s, int n, int cols, const DulmRenderPolicy &policy) {
    uint32_t cp = 0;
    const int first = dulm_utf8_decode(s, n, &cp);
    if (first == 0) return false;
    if (first == n) return agreed_point(cp, cols) || (cols == 1 && policy.box_ok &&
                                                      dulm_codepoint_is_box(cp));
    if (cols != 1 || !policy.combining_ok) return false;
    if (!(cp > 0x20 && cp < 0x7F) && !agreed_point(cp, 1)) return false;
    for (int i = first; i < n;) {
        uint32_t mark = 0;
        const int k = dulm_utf8_decode(s + i, n - i, &mark);
        if (k == 0 || mark < 0x0300 || mark > 0x036F) return false;
        i += k;
    }
    return true;
}

}  // namespace dulm
