// Glyph output policy: which bytes a cell's glyph sends, given what the console can
// show. Substitutes are one-byte look-alikes or "?", and keep the cell's column count.
#include <cstring>
#include <initializer_list>

#include "render/glyph_policy_internal.h"
#include "render/renderer_internal.h"
#include "text/unicode_internal.h"

namespace dulm {

namespace {

constexpr int kModeAscii = 2;

bool in(uint32_t cp, std::initializer_list<uint32_t> set) {
    for (uint32_t v : set)
        if (cp == v) return true;
    return false;
}

// One-byte look-alike of a code point for ASCII mode and for unsupported box drawing.
char fallback(uint32_t cp) {
    switch (cp) {
    case 0x2022: return '*';
    case 0x2026: return '.';
    case 0x2190: return '<';
    case 0x2191: return '^';
    case 0x2192: return '>';
    case 0x2193: return 'v';
    default: break;
    }
    if (cp < 0x2500 || cp > 0x257F) return '?';
    if (in(cp, {0x2500, 0x2501, 0x2504, 0x2505, 0x2508, 0x2509, 0x254C, 0x254D, 0x2550}))
        return '-';
    if (in(cp, {0x2502, 0x2503, 0x2506, 0x2507, 0x250A, 0x250B, 0x254E, 0x254F, 0x2551}))
        return '|';
    return '+';
}

// "?" for one column, twice for two when there is room.
int question(char *dst, int dst_size, int w) {
    dst[0] = '?';
    if (w == 2 && dst_size >= 2) {
        dst[1] = '?';
        return 2;
    }
    return 1;
}

int ascii_mode(uint32_t cp, int w, char *dst, int dst_size) {
    char b = cp < 128 ? static_cast<char>(cp) : fallback(cp);
    dst[0] = b;
    if (w == 2 && dst_size >= 2) {
        dst[1] = b == '?' ? '?' : ' ';
        return 2;
    }
    return 1;
}

// Copies the glyph's bytes to dst: the first code point (`first` bytes), then the
// well-formed characters after it up to the first control code point (C0, DEL or C1: a
// cluster that carries one, such as a joiner followed by ESC, would otherwise send the
// console a command instead of a glyph). Ill-formed bytes are dropped, so only whole
// characters reach the console. Returns the bytes written, -1 when they do not fit.
int copy_printable(const char *text, int first, int len, char *dst, int dst_size) {
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    if (first > dst_size) return -1;
    std::memcpy(dst, text, static_cast<size_t>(first));
    int out = first;
    for (int i = first; i < len;) {
        const int n = static_cast<int>(unicode::valid_sequence_length(u + i, size_t(len - i)));
        if (n == 0) {
            if (u[i] == 0) break;  // a NUL inside the text
            ++i;
            continue;
        }
        uint32_t cp = 0;
        dulm_utf8_decode(text + i, n, &cp);
        if (unicode::is_control(cp)) break;
        if (out + n > dst_size) return -1;
        std::memcpy(dst + out, text + i, static_cast<size_t>(n));
        out += n;
        i += n;
    }
    return out;
}

}  // namespace

int output_glyph(const DulmCell *cell, char *dst, int dst_size, const DulmRenderPolicy &policy) {
    if (!cell || !dst || dst_size <= 0 || dulm_cell_is_continuation(cell)) return 0;
    const char *text = dulm_cell_text(cell);
    int len = dulm_cell_text_len(cell);
    if (len <= 0) return 0;
    uint32_t cp = 0;
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    int first = static_cast<int>(unicode::valid_sequence_length(u, static_cast<size_t>(len)));
    if (first <= 0 || dulm_utf8_decode(text, first, &cp) != first)
        return question(dst, dst_size, 1);
    int w = dulm_cell_width(cell);
    bool emoji = (cell->flags & DULM_CELL_FLAG_EMOJI) || dulm_codepoint_is_emoji(cp);
    bool combining = (cell->flags & DULM_CELL_FLAG_COMBINING) || dulm_codepoint_is_combining(cp);

    if (unicode::is_control(cp)) {
        dst[0] = (cp >= 9 && cp <= 13) ? ' ' : '?';
        return 1;
    }
    if (policy.mode == kModeAscii) return ascii_mode(cp, w, dst, dst_size);
    if (dulm_codepoint_is_box(cp) && !policy.box_ok) {
        dst[0] = fallback(cp);
        return 1;
    }
    if (emoji && !policy.emoji_ok) return question(dst, dst_size, w);
    if (w == 2 && !policy.wide_ok) return question(dst, dst_size, 2);
    if (combining && !policy.combining_ok) {
        if (dulm_codepoint_is_combining(cp)) return 0;
        len = first;  // the base alone, without its marks
    }
    const int n = copy_printable(text, first, len, dst, dst_size);
    return n < 0 ? question(dst, dst_size, w) : n;
}

}  // namespace dulm

extern "C" int dulm_cell_output_glyph(const DulmCell *cell, char *dst, int dst_size) {
    return dulm::output_glyph(cell, dst, dst_size, dulm::renderer_policy());
}
