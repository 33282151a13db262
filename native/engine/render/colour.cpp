// Colour quantisation and SGR: the RGB565 LUT that maps every colour to its shortest
// console form, the style key the renderer diffs by, and the SGR difference writer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <strings.h>

#include "render/colour_internal.h"

namespace dulm {

uint16_t g_color_lut[65536];
std::atomic<int> g_true_colour{-1};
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

// Per channel value, which level of each palette part lies within kNear of it (-1 for
// none). The levels of each part lie more than 2 * kNear apart, so at most one can match,
// and an entry is within kNear of a colour exactly when each channel's level is its own.
struct ChannelLevels {
    int8_t standard[256];  // of kStandardLevels
    int8_t cube[256];      // of kCubeLevels
    int8_t grey[256];      // grey ramp step, 0-23
};

constexpr uint8_t kStandardLevels[4] = {0, 128, 192, 255};

int level_within(int v, const uint8_t *levels, int count) {
    for (int l = 0; l < count; ++l)
        if (near(v, levels[l])) return l;
    return -1;
}

void fill_channel_levels(ChannelLevels &t) {
    for (int v = 0; v < 256; ++v) {
        t.standard[v] = static_cast<int8_t>(level_within(v, kStandardLevels, 4));
        t.cube[v] = static_cast<int8_t>(level_within(v, kCubeLevels, 6));
        int step = (v - 8 + 5) / 10;  // the nearest grey step; only it can be within kNear
        t.grey[v] = static_cast<int8_t>(step >= 0 && step < 24 && near(v, 8 + 10 * step) ? step
                                                                                        : -1);
    }
}

// The standard colour whose channels sit at the given levels of kStandardLevels, or -1.
// The standard colours differ from each other, so at most one sits at any three levels.
void fill_standard_by_levels(int8_t (&table)[4][4][4]) {
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 16; ++i) {
        int r = level_within(kStandard[i].r, kStandardLevels, 4);
        int g = level_within(kStandard[i].g, kStandardLevels, 4);
        int b = level_within(kStandard[i].b, kStandardLevels, 4);
        if (table[r][g][b] < 0) table[r][g][b] = static_cast<int8_t>(i);
    }
}

// The first standard colour within kNear of c in every channel, else the first palette
// entry 16-255 (the cube before the greys), else true colour: found per channel, so a
// colour costs a few lookups rather than a walk over the palette.
uint16_t lut_entry_for(DulmRgb c, const ChannelLevels &t, const int8_t (&standard)[4][4][4]) {
    int sr = t.standard[c.r], sg = t.standard[c.g], sb = t.standard[c.b];
    if (sr >= 0 && sg >= 0 && sb >= 0 && standard[sr][sg][sb] >= 0)
        return static_cast<uint16_t>(standard[sr][sg][sb]);
    int r = t.cube[c.r], g = t.cube[c.g], b = t.cube[c.b];
    if (r >= 0 && g >= 0 && b >= 0)
        return static_cast<uint16_t>((DULM_COLOR_KIND_PALETTE << 9) | (16 + 36 * r + 6 * g + b));
    int k = t.grey[c.r];
    if (k >= 0 && k == t.grey[c.g] && k == t.grey[c.b])
        return static_cast<uint16_t>((DULM_COLOR_KIND_PALETTE << 9) | (232 + k));
    return DULM_COLOR_KIND_TRUE << 9;
}

void build_lut() {
    build_palette();
    fill_color_lut(g_color_lut, g_color_true_bits);
    g_color_lut_ready.store(true, std::memory_order_release);
}

}  // namespace

void fill_color_lut(uint16_t *lut, uint64_t *true_bits) {
    ChannelLevels levels;
    fill_channel_levels(levels);
    int8_t standard[4][4][4];
    fill_standard_by_levels(standard);
    std::memset(true_bits, 0, 1024 * sizeof *true_bits);
    constexpr uint16_t kTrue = DULM_COLOR_KIND_TRUE << 9;
    // A row of 32 entries shares its red and green; where no palette part has a level near
    // both, every blue of it gives true colour (most rows), and the row is filled at once.
    for (uint32_t base = 0; base < 65536; base += 32) {
        const uint8_t r = kRgb565.from5[base >> 11], g = kRgb565.from6[(base >> 5) & 63];
        const bool standard_near = levels.standard[r] >= 0 && levels.standard[g] >= 0;
        const bool cube_near = levels.cube[r] >= 0 && levels.cube[g] >= 0;
        const bool grey_near = levels.grey[r] >= 0 && levels.grey[r] == levels.grey[g];
        if (!standard_near && !cube_near && !grey_near) {
            std::fill(lut + base, lut + base + 32, kTrue);
            true_bits[base >> 6] |= uint64_t{0xFFFFFFFF} << (base & 63);
            continue;
        }
        for (uint32_t idx = base; idx < base + 32; ++idx) {
            lut[idx] = lut_entry_for(DulmRgb{r, g, kRgb565.from5[idx & 31]}, levels, standard);
            if ((lut[idx] >> 9) == DULM_COLOR_KIND_TRUE)
                true_bits[idx >> 6] |= uint64_t{1} << (idx & 63);
        }
    }
}

bool environment_shows_true_colour() {
    const char *v = std::getenv("COLORTERM");
    return v && (strcasecmp(v, "truecolor") == 0 || strcasecmp(v, "24bit") == 0);
}

void colour_forms_from_environment() {
    const int now = environment_shows_true_colour() ? 1 : 0;
    const int before = g_true_colour.exchange(now, std::memory_order_relaxed);
    if (before >= 0 && before != now) dulm_renderer_invalidate_all();
}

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
    dulm::sgr_emit(out, *pos, *style, *pen, *pen_valid);
}

}  // extern "C"
