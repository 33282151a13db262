// Colour quantisation and SGR: the RGB565 LUT that maps every colour to its shortest
// console form, the style key the renderer diffs by, and the SGR difference writer.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "colour_internal.h"

namespace dulm {

uint16_t g_color_lut[65536];
std::atomic<bool> g_color_lut_ready{false};

namespace {

constexpr DulmRgb kStandard[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};
constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
// A colour is sent in a short form when every channel is within this of it.
constexpr int kNear = 3;

DulmRgb g_palette[256];
std::once_flag g_build_once;

void build_palette() {
    for (int i = 0; i < 16; ++i) g_palette[i] = kStandard[i];
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                g_palette[16 + 36 * r + 6 * g + b] =
                    DulmRgb{kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]};
    for (int i = 232; i < 256; ++i) {
        uint8_t v = static_cast<uint8_t>(8 + 10 * (i - 232));
        g_palette[i] = DulmRgb{v, v, v};
    }
}

bool near(int a, int b) { return std::abs(a - b) <= kNear; }

bool near(DulmRgb a, DulmRgb b) { return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b); }

// Cube level (0-5) within kNear of v, or -1. The levels lie at least 40 apart, so at
// most one can match.
int cube_level(int v) {
    for (int l = 0; l < 6; ++l)
        if (near(v, kCubeLevels[l])) return l;
    return -1;
}

// First palette entry 16-255 within kNear of c, or -1. The cube entries come before
// the greys, and at most one of each can match, so the first match is found directly.
int palette_match(DulmRgb c) {
    int r = cube_level(c.r), g = cube_level(c.g), b = cube_level(c.b);
    if (r >= 0 && g >= 0 && b >= 0) return 16 + 36 * r + 6 * g + b;
    for (int i = 232; i < 256; ++i)
        if (near(c, g_palette[i])) return i;
    return -1;
}

uint16_t lut_entry_for(DulmRgb c) {
    for (int i = 0; i < 16; ++i)
        if (near(c, kStandard[i])) return static_cast<uint16_t>(i);
    int p = palette_match(c);
    if (p >= 0) return static_cast<uint16_t>((DULM_COLOR_KIND_PALETTE << 9) | p);
    return DULM_COLOR_KIND_TRUE << 9;
}

void build_lut() {
    build_palette();
    for (uint32_t idx = 0; idx < 65536; ++idx) {
        DulmRgb c{kRgb565.from5[idx >> 11], kRgb565.from6[(idx >> 5) & 63],
                  kRgb565.from5[idx & 31]};
        g_color_lut[idx] = lut_entry_for(c);
    }
    g_color_lut_ready.store(true, std::memory_order_release);
}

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
    // Foreground (base 30) or background (base 40) in its LUT form.
    void colour(DulmRgb c, unsigned base) {
        uint32_t e = g_color_lut[rgb565_index(c)];
        uint32_t kind = e >> 9, i = e & 0x1FF;
        if (kind == DULM_COLOR_KIND_STANDARD) {
            param(i < 8 ? base + i : base + 60 + (i - 8));
        } else if (kind == DULM_COLOR_KIND_PALETTE) {
            param(base + 8);
            lit(";5;", 3);
            p = put_u8(p, i);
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

bool same(DulmRgb a, DulmRgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

void bold_dim(SgrWriter &w, const DulmSgrStyle &s, const DulmSgrStyle &pen) {
    if (s.bold == pen.bold && s.dim == pen.dim) return;
    if ((pen.bold && !s.bold) || (pen.dim && !s.dim)) w.param(22);
    if (s.bold) w.param(1);
    if (s.dim) w.param(2);
}

void colours(SgrWriter &w, const DulmSgrStyle &s, const DulmSgrStyle &pen) {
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

}  // namespace

const DulmRgb *palette256() {
    ensure_color_lut();
    return g_palette;
}

}  // namespace dulm

extern "C" {

void dulm_color_lut_build(void) {
    try {
        std::call_once(dulm::g_build_once, dulm::build_lut);
    } catch (...) {
        // call_once reports thread failures by throwing; the LUT stays unbuilt.
    }
}

DulmRgb dulm_rgb565_round(DulmRgb c) { return dulm::rgb565_round(c); }

uint64_t dulm_cell_style_key(const DulmCell *cell) {
    if (!cell) return 0;
    dulm::ensure_color_lut();
    return dulm::style_key_of(*cell);
}

void dulm_sgr_emit(char *out, size_t *pos, const DulmSgrStyle *style, DulmSgrStyle *pen,
                   int *pen_valid) {
    if (!out || !pos || !style || !pen || !pen_valid) return;
    dulm::ensure_color_lut();
    char *start = out + *pos;
    dulm::SgrWriter w{start + 2};
    if (!*pen_valid) {
        w.param(0);
        *pen = DulmSgrStyle{};
        *pen_valid = 1;
    }
    dulm::bold_dim(w, *style, *pen);
    if (style->italic != pen->italic) w.param(style->italic ? 3 : 23);
    if (style->underline != pen->underline) w.param(style->underline ? 4 : 24);
    dulm::colours(w, *style, *pen);
    if (!w.any) return;
    start[0] = '\x1b';
    start[1] = '[';
    *w.p++ = 'm';
    *pos += static_cast<size_t>(w.p - start);
    *pen = *style;
}

}  // extern "C"
