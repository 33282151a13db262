// Private to the engine: RGB565 rounding tables, the colour LUT and the cell colour
// cache, shared by the colour code and the renderer's hot loops.
#ifndef DULM_COLOUR_INTERNAL_H
#define DULM_COLOUR_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "dulm.h"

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

// The LUT: entry = kind << 9 | index, by RGB565 index.
extern uint16_t g_color_lut[65536];
extern std::atomic<bool> g_color_lut_ready;

inline void ensure_color_lut() {
    if (!g_color_lut_ready.load(std::memory_order_acquire)) dulm_color_lut_build();
}

// The 256-colour palette (built with the LUT).
const DulmRgb *palette256();

// Console colour code of a colour for the style key: kind * 65536 + (the RGB565
// index for true colour, else the entry's index). The LUT must be built.
inline uint32_t color_code(DulmRgb c) {
    uint32_t idx = rgb565_index(c);
    uint32_t e = g_color_lut[idx];
    uint32_t kind = e >> 9;
    return (kind << 16) | (kind == DULM_COLOR_KIND_TRUE ? idx : (e & 0x1FF));
}

// Style key without the LUT check. Flags and attributes count by their lowest bit.
inline uint64_t style_key_of(const DulmCell &c) {
    uint64_t k = uint64_t(c.bold & 1) | uint64_t(c.dim & 1) << 1 | uint64_t(c.italic & 1) << 2 |
                 uint64_t(c.underline & 1) << 3 | uint64_t(c.custom_fg & 1) << 4 |
                 uint64_t(c.custom_bg & 1) << 5;
    if (c.custom_fg & 1) k |= uint64_t(color_code(c.fg)) << 6;
    if (c.custom_bg & 1) k |= uint64_t(color_code(c.bg)) << 25;
    return k;
}

// Fills q_fg / q_bg when q_cached is 0; returns 1 when it did.
inline int quantise_cell(DulmCell &c) {
    if (c.q_cached) return 0;
    c.q_fg = (c.custom_fg & 1) ? rgb565_round(c.fg) : c.fg;
    c.q_bg = (c.custom_bg & 1) ? rgb565_round(c.bg) : c.bg;
    c.q_cached = 1;
    return 1;
}

// The style of a run that starts at cell c (its colours must be quantised).
inline DulmSgrStyle run_style(const DulmCell &c) {
    DulmSgrStyle s;
    s.fg = (c.custom_fg & 1) ? c.q_fg : c.fg;
    s.bg = (c.custom_bg & 1) ? c.q_bg : c.bg;
    s.bg_on = c.custom_bg & 1;
    s.fg_on = c.custom_fg & 1;
    s.bold = c.bold & 1;
    s.underline = c.underline & 1;
    s.italic = c.italic & 1;
    s.dim = c.dim & 1;
    return s;
}

}  // namespace dulm

#endif
