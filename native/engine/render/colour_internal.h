// Private to the engine: RGB565 rounding tables, the colour LUT and the cell colour
// cache, shared by the colour code and the renderer's hot loops.
#ifndef DULM_COLOUR_INTERNAL_H
#define DULM_COLOUR_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dulm.h"

extern "C" {

/* Console colour forms: a colour LUT entry holds its kind in bits 9 and up and an
 * index in bits 0-8 (0xA00 for true colour). */
enum {
    DULM_COLOR_KIND_STANDARD = 0, /* one of the 16 standard colours, index 0-15 */
    DULM_COLOR_KIND_PALETTE = 1,  /* a 256-colour palette entry, index 16-255 */
    DULM_COLOR_KIND_TRUE = 5      /* the components themselves */
};

/* `c` rounded through RGB565 (5, 6, 5 bits, each step to the nearest level): the
 * precision at which colours reach the console. */
DulmRgb dulm_rgb565_round(DulmRgb c);

}  // extern "C"

namespace dulm {

// 8-bit component to its 5- or 6-bit level (nearest) and back (nearest).
struct Rgb565Tables {
    uint8_t to5[256];
    uint8_t to6[256];
    uint8_t from5[32];
    uint8_t from6[64];
};

constexpr Rgb565Tables make_rgb565_tables() {
    Rgb565Tables t{};
    for (int v = 0; v < 256; ++v) {
        t.to5[v] = static_cast<uint8_t>((v * 31 + 127) / 255);
        t.to6[v] = static_cast<uint8_t>((v * 63 + 127) / 255);
    }
    for (int l = 0; l < 32; ++l) t.from5[l] = static_cast<uint8_t>((l * 255 + 15) / 31);
    for (int l = 0; l < 64; ++l) t.from6[l] = static_cast<uint8_t>((l * 255 + 31) / 63);
    return t;
}

inline constexpr Rgb565Tables kRgb565 = make_rgb565_tables();

inline uint32_t rgb565_index(DulmRgb c) {
    return (uint32_t{kRgb565.to5[c.r]} << 11) | (uint32_t{kRgb565.to6[c.g]} << 5) |
           kRgb565.to5[c.b];
}

inline DulmRgb rgb565_round(DulmRgb c) {
    return DulmRgb{kRgb565.from5[kRgb565.to5[c.r]], kRgb565.from6[kRgb565.to6[c.g]],
                   kRgb565.from5[kRgb565.to5[c.b]]};
}

// The LUT: entry = kind << 9 | index, by RGB565 index. Beside it one bit per index
// that is set for true colour: 8 KiB that stay in the nearest cache, so the common
// lookup does not touch the 128 KiB table.
extern uint16_t g_color_lut[65536];
extern uint64_t g_color_true_bits[1024];
extern std::atomic<bool> g_color_lut_ready;

// The LUT entry of an RGB565 index (the LUT must be built).
inline uint32_t lut_entry(uint32_t idx) {
    if ((g_color_true_bits[idx >> 6] >> (idx & 63)) & 1) return DULM_COLOR_KIND_TRUE << 9;
    return g_color_lut[idx];
}

inline void ensure_color_lut() {
    if (!g_color_lut_ready.load(std::memory_order_acquire)) dulm_color_lut_build();
}

// Fills a LUT and its true-colour bits (65,536 entries and 1,024 words) as the engine's
// own are built; the engine calls it once, through dulm_color_lut_build.
void fill_color_lut(uint16_t *lut, uint64_t *true_bits);

// The 256-colour palette (built with the LUT).
const DulmRgb *palette256();

// Console colour code of a colour for the style key: kind * 65536 + (the RGB565
// index for true colour, else the entry's index). The LUT must be built.
inline uint32_t color_code(DulmRgb c) {
    uint32_t idx = rgb565_index(c);
    uint32_t e = lut_entry(idx);
    uint32_t kind = e >> 9;
    return (kind << 16) | (kind == DULM_COLOR_KIND_TRUE ? idx : (e & 0x1FF));
}

inline uint32_t packed_rgb(DulmRgb c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// The last colour converted and what it gave: the cells of a row mostly repeat their
// colours, so most conversions are a comparison. A memo lives for one pass over cells (the
// LUT does not change meanwhile).
template <uint32_t (*Convert)(DulmRgb)>
struct ColourMemo {
    uint32_t packed = 0xFFFFFFFFu;  // no colour packs to this
    uint32_t value = 0;
    uint32_t of(DulmRgb c) {
        const uint32_t p = packed_rgb(c);
        if (p != packed) packed = p, value = Convert(c);
        return value;
    }
};

inline uint32_t rounded_packed(DulmRgb c) { return packed_rgb(rgb565_round(c)); }
inline DulmRgb unpacked_rgb(uint32_t p) {
    return DulmRgb{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
}

using CodeMemo = ColourMemo<color_code>;
using RoundMemo = ColourMemo<rounded_packed>;

// The style key with the colour codes from `fg` and `bg` (the LUT must be built). Flags and
// attributes count by their lowest bit.
template <class Codes>
inline uint64_t style_key_with(const DulmCell &c, Codes &fg, Codes &bg) {
    uint64_t k = uint64_t(c.bold & 1) | uint64_t(c.dim & 1) << 1 | uint64_t(c.italic & 1) << 2 |
                 uint64_t(c.underline & 1) << 3 | uint64_t(c.custom_fg & 1) << 4 |
                 uint64_t(c.custom_bg & 1) << 5;
    if (c.custom_fg & 1) k |= uint64_t(fg.of(c.fg)) << 6;
    if (c.custom_bg & 1) k |= uint64_t(bg.of(c.bg)) << 25;
    return k;
}

// Converts every time: for a single cell.
struct DirectCodes {
    uint32_t of(DulmRgb c) { return color_code(c); }
};

// Style key without the LUT check.
inline uint64_t style_key_of(const DulmCell &c) {
    DirectCodes codes;
    return style_key_with(c, codes, codes);
}

// Fills q_fg / q_bg when q_cached is 0, rounding through the memos; returns 1 when it did.
inline int quantise_cell(DulmCell &c, RoundMemo &fg, RoundMemo &bg) {
    if (c.q_cached) return 0;
    c.q_fg = (c.custom_fg & 1) ? unpacked_rgb(fg.of(c.fg)) : c.fg;
    c.q_bg = (c.custom_bg & 1) ? unpacked_rgb(bg.of(c.bg)) : c.bg;
    c.q_cached = 1;
    return 1;
}

inline int quantise_cell(DulmCell &c) {
    RoundMemo fg, bg;
    return quantise_cell(c, fg, bg);
}

// What quantise_cell gives a row of cells, with the colour pair memoised whole: the eight
// bytes from fg to custom_fg (both colours and whether each is set) decide q_fg and q_bg,
// so a cell that repeats them from the last one converted costs a load, a compare and two
// stores. Returns the cells it filled.
class PairQuantiser {
public:
    int fill(DulmCell *cells, int n) {
        int filled = 0;
        uint64_t last = 0;
        bool valid = false;
        uint32_t lo = 0, hi = 0;  // the bytes of q_fg and q_bg.r, of q_bg and q_cached
        for (int i = 0; i < n; ++i) {
            char *c = reinterpret_cast<char *>(&cells[i]);
            if (c[kCached]) continue;
            uint64_t in;
            std::memcpy(&in, c + kColours, 8);
            if (in != last || !valid) convert(cells[i], &lo, &hi), last = in, valid = true;
            std::memcpy(c + kQuantised, &lo, 4);  // two stores, overlapping at q_bg.r
            std::memcpy(c + kQuantised + 3, &hi, 4);
            ++filled;
        }
        return filled;
    }

private:
    static constexpr size_t kColours = offsetof(DulmCell, fg);
    static constexpr size_t kQuantised = offsetof(DulmCell, q_fg);
    static constexpr size_t kCached = offsetof(DulmCell, q_cached);
    static_assert(offsetof(DulmCell, custom_fg) + 1 - kColours == 8);
    static_assert(offsetof(DulmCell, q_bg) == kQuantised + 3 && kCached == kQuantised + 6);

    static void convert(const DulmCell &c, uint32_t *lo, uint32_t *hi) {
        const DulmRgb fg = (c.custom_fg & 1) ? rgb565_round(c.fg) : c.fg;
        const DulmRgb bg = (c.custom_bg & 1) ? rgb565_round(c.bg) : c.bg;
        const char bytes[7] = {char(fg.r), char(fg.g), char(fg.b), char(bg.r),
                               char(bg.g), char(bg.b), 1};  // q_fg, q_bg, q_cached
        std::memcpy(lo, bytes, 4);
        std::memcpy(hi, bytes + 3, 4);
    }
};

// The style of a run that starts at cell c (its colours must be quantised). An unset
// colour is the cell's own, which the cache then holds unchanged.
inline DulmSgrStyle run_style(const DulmCell &c) {
    DulmSgrStyle s;
    s.fg = c.q_fg;
    s.bg = c.q_bg;
    s.bg_on = c.custom_bg & 1;
    s.fg_on = c.custom_fg & 1;
    s.bold = c.bold & 1;
    s.underline = c.underline & 1;
    s.italic = c.italic & 1;
    s.dim = c.dim & 1;
    return s;
}

// ---- the console's colour forms ----

// Whether colours beyond the palette's reach are sent as true colour (1) or as their
// nearest palette entry (0); -1 until decided, which the first colour that needs it does
// from the environment. Written under the lock frames hold; atomic, as a caller of the
// SGR writer may read it from another thread.
extern std::atomic<int> g_true_colour;

// Whether the environment says the terminal shows true colour: COLORTERM is "truecolor" or
// "24bit". Without it (GNU screen 4, among others, reads 38;2 as a list of attributes)
// colours go out in the 256-colour palette.
bool environment_shows_true_colour();

// Decides again from the environment; the next render repaints when the decision changed.
// Called when the terminal is prepared.
void colour_forms_from_environment();

inline bool sends_true_colour() {
    int m = g_true_colour.load(std::memory_order_relaxed);
    if (m < 0) {
        m = environment_shows_true_colour() ? 1 : 0;
        g_true_colour.store(m, std::memory_order_relaxed);
    }
    return m == 1;
}

namespace palette_detail {

constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};

// Per 8-bit value, the nearest level of the colour cube (the lower one on a tie).
struct NearestLevels {
    uint8_t of[256];
};

constexpr NearestLevels make_nearest_levels() {
    NearestLevels t{};
    for (int v = 0; v < 256; ++v) {
        int best = 0;
        for (int l = 1; l < 6; ++l) {
            const int d = v - kLevels[l], e = v - kLevels[best];
            if (d * d < e * e) best = l;
        }
        t.of[v] = static_cast<uint8_t>(best);
    }
    return t;
}

inline constexpr NearestLevels kNearestLevel = make_nearest_levels();

constexpr int square(int v) { return v * v; }

}  // namespace palette_detail

// The palette entry from 16 to 255 (the cube, then the greys) nearest to c by squared
// distance, the first on a tie. Entries 0 to 15 are left out: terminals' themes move them.
// The cube's nearest entry is the nearest level in each channel, the greys' the step
// nearest the channels' mean.
constexpr uint32_t nearest_palette_entry(DulmRgb c) {
    using namespace palette_detail;
    const int r = kNearestLevel.of[c.r], g = kNearestLevel.of[c.g], b = kNearestLevel.of[c.b];
    const int cube = square(c.r - kLevels[r]) + square(c.g - kLevels[g]) +
                     square(c.b - kLevels[b]);
    const int sum = c.r + c.g + c.b;
    int step = (sum - 24 + 14) / 30;  // (mean - 8) / 10, rounded half down
    step = step < 0 ? 0 : (step > 23 ? 23 : step);
    const int v = 8 + 10 * step;
    const int grey = square(c.r - v) + square(c.g - v) + square(c.b - v);
    return cube <= grey ? uint32_t(16 + 36 * r + 6 * g + b) : uint32_t(232 + step);
}

// ---- SGR emission (inline: the renderer calls it once per run) ----

namespace sgr_detail {

// Decimal of 0-255 as four bytes (the digits, then filler) and the digit count, so a
// number is written with one 4-byte store and no branch on its size.
struct Decimal {
    char text[4];
    uint8_t len;
};

struct DecimalTable {
    Decimal d[256];
};

constexpr DecimalTable make_decimals() {
    DecimalTable t{};
    for (int v = 0; v < 256; ++v) {
        Decimal &e = t.d[v];
        int n = 0;
        if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) e.text[n++] = static_cast<char>('0' + (v / 10) % 10);
        e.text[n++] = static_cast<char>('0' + v % 10);
        for (int k = n; k < 4; ++k) e.text[k] = ';';
        e.len = static_cast<uint8_t>(n);
    }
    return t;
}

constexpr DecimalTable kDecimals = make_decimals();

// Writes v (0-255); may store up to 3 bytes past the digits, which later bytes overwrite.
inline char *put_u8(char *p, unsigned v) {
    const Decimal &e = kDecimals.d[v];
    std::memcpy(p, e.text, 4);
    return p + e.len;
}

// Builds one SGR parameter list; `sep` writes ';' before every parameter but the first.
struct SgrWriter {
    char *p;
    bool any = false;

    void sep() {
        if (any) *p++ = ';';
        any = true;
    }
    void param(unsigned v) {
        sep();
        p = put_u8(p, v);
    }
    void lit(const char *s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
    }
    // Foreground (base 30) or background (base 40) in the form of its LUT entry.
    [[gnu::always_inline]] void colour(DulmRgb c, unsigned base) {
        const uint32_t e = lut_entry(rgb565_index(c));
        uint32_t kind = e >> 9, i = e & 0x1FF;
        if (kind == DULM_COLOR_KIND_STANDARD) {
            param(i < 8 ? base + i : base + 60 + (i - 8));
        } else if (kind == DULM_COLOR_KIND_PALETTE) {
            param(base + 8);
            lit(";5;", 3);
            p = put_u8(p, i);
        } else if (!sends_true_colour()) {
            param(base + 8);
            lit(";5;", 3);
            p = put_u8(p, nearest_palette_entry(c));
        } else {
            param(base + 8);
            lit(";2;", 3);
            p = put_u8(p, c.r);
            *p++ = ';';
            p = put_u8(p, c.g);
            *p++ = ';';
            p = put_u8(p, c.b);
        }
    }
};

inline bool same(DulmRgb a, DulmRgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

inline void bold_dim(SgrWriter &w, const DulmSgrStyle &s, const DulmSgrStyle &pen) {
    if (s.bold == pen.bold && s.dim == pen.dim) return;
    if ((pen.bold && !s.bold) || (pen.dim && !s.dim)) w.param(22);
    if (s.bold) w.param(1);
    if (s.dim) w.param(2);
}

// Inlined, so the writer stays in registers while bytes are stored.
[[gnu::always_inline]] inline void colours(SgrWriter &w, const DulmSgrStyle &s,
                                           const DulmSgrStyle &pen) {
    if (s.fg_on) {
        if (!pen.fg_on || !same(s.fg, pen.fg)) w.colour(s.fg, 30);
    } else if (pen.fg_on) {
        w.param(39);
    }
    if (s.bg_on) {
        if (!pen.bg_on || !same(s.bg, pen.bg)) w.colour(s.bg, 40);
    } else if (pen.bg_on) {
        w.param(49);
    }
}

}  // namespace sgr_detail

// Appends at out + pos the SGR sequence that turns the pen into `style` (nothing when
// they agree) and updates the pen. The LUT must be built and DULM_SGR_MAX_BYTES free at
// out + pos; a colour's LUT entry is looked up only when the colour is written.
inline void sgr_emit(char *out, size_t &pos, const DulmSgrStyle &style, DulmSgrStyle &pen,
                     int &pen_valid) {
    char *start = out + pos;
    sgr_detail::SgrWriter w{start + 2};
    if (!pen_valid) {
        w.param(0);
        pen = DulmSgrStyle{};
        pen_valid = 1;
    }
    sgr_detail::bold_dim(w, style, pen);
    if (style.italic != pen.italic) w.param(style.italic ? 3 : 23);
    if (style.underline != pen.underline) w.param(style.underline ? 4 : 24);
    sgr_detail::colours(w, style, pen);
    if (!w.any) return;
    start[0] = '\x1b';
    start[1] = '[';
    *w.p++ = 'm';
    pos += static_cast<size_t>(w.p - start);
    pen = style;
}

}  // namespace dulm

#endif
