// Colour quantisation and SGR: the RGB565 LUT that maps every colour to its shortest
// console form, the style key the renderer diffs by, and the SGR difference writer.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "colour_internal.h"

namespace dulm {

uint16_t g_color_lut[65536];
uint64_t g_color_true_bits[1024];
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
        if ((g_color_lut[idx] >> 9) == DULM_COLOR_KIND_TRUE)
            g_color_true_bits[idx >> 6] |= uint64_t{1} << (idx & 63);
    }
    g_color_lut_ready.store(true, std::memory_order_release);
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
    uint32_t fg = dulm::lut_entry(dulm::rgb565_index(style->fg));
    uint32_t bg = dulm::lut_entry(dulm::rgb565_index(style->bg));
    dulm::sgr_emit(out, *pos, *style, fg, bg, *pen, *pen_valid);
}

}  // extern "C"
