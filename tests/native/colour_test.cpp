// Colour quantisation, the LUT, the style key and SGR differences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/render/colour_internal.h"
#include "engine/dulm.h"
#include "support/scoped_colour_terminal.h"

namespace {

DulmRgb rgb(int r, int g, int b) {
    return DulmRgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

bool same(DulmRgb a, DulmRgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

std::string sgr(const DulmSgrStyle &style, DulmSgrStyle *pen, int *pen_valid) {
    char buf[DULM_SGR_MAX_BYTES + 8];
    size_t pos = 3;  // a non-zero start position is kept
    dulm_sgr_emit(buf, &pos, &style, pen, pen_valid);
    return std::string(buf + 3, pos - 3);
}

// SGR of one style against a fresh (invalid) pen.
std::string fresh_sgr(const DulmSgrStyle &style) {
    DulmSgrStyle pen{};
    int valid = 0;
    return sgr(style, &pen, &valid);
}

DulmSgrStyle fg_style(DulmRgb c) {
    DulmSgrStyle s{};
    s.fg = dulm_rgb565_round(c);
    s.fg_on = 1;
    return s;
}

DulmSgrStyle bg_style(DulmRgb c) {
    DulmSgrStyle s{};
    s.bg = dulm_rgb565_round(c);
    s.bg_on = 1;
    return s;
}

TEST(ColourTest, Rgb565RoundingGoesToTheNearestLevel) {
    struct Case {
        DulmRgb in, out;
    } cases[] = {
        {rgb(0, 0, 0), rgb(0, 0, 0)},           {rgb(255, 255, 255), rgb(255, 255, 255)},
        {rgb(128, 128, 128), rgb(132, 130, 132)}, {rgb(100, 150, 200), rgb(99, 150, 197)},
        {rgb(127, 127, 127), rgb(123, 125, 123)}, {rgb(1, 1, 1), rgb(0, 0, 0)},
        {rgb(4, 2, 4), rgb(0, 0, 0)},           {rgb(8, 4, 8), rgb(8, 4, 8)},
        {rgb(100, 50, 20), rgb(99, 49, 16)},
    };
    for (const Case &c : cases) {
        DulmRgb got = dulm_rgb565_round(c.in);
        EXPECT_TRUE(same(got, c.out)) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b)
                                      << " -> " << int(got.r) << "," << int(got.g) << ","
                                      << int(got.b);
    }
    // A level expands to a value that quantises back to the same level, so a rounded
    // colour keeps its RGB565 index.
    for (int l = 0; l < 32; ++l) EXPECT_EQ(dulm::kRgb565.to5[dulm::kRgb565.from5[l]], l);
    for (int l = 0; l < 64; ++l) EXPECT_EQ(dulm::kRgb565.to6[dulm::kRgb565.from6[l]], l);
    // Rounding is idempotent.
    for (int v = 0; v < 256; ++v) {
        DulmRgb once = dulm_rgb565_round(rgb(v, v, v));
        EXPECT_TRUE(same(dulm_rgb565_round(once), once)) << v;
    }
}

// The LUT against its definition: the first standard colour within 3 in every channel,
// else the first palette entry 16-255 within 3, else true colour.
TEST(ColourTest, LutMatchesTheFirstColourWithinThree) {
    dulm_color_lut_build();
    const DulmRgb *pal = dulm::palette256();
    auto within = [](DulmRgb a, DulmRgb b) {
        return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
    };
    int counts[6] = {};
    for (uint32_t idx = 0; idx < 65536; ++idx) {
        DulmRgb c = rgb(dulm::kRgb565.from5[idx >> 11], dulm::kRgb565.from6[(idx >> 5) & 63],
                        dulm::kRgb565.from5[idx & 31]);
        uint16_t want = DULM_COLOR_KIND_TRUE << 9;
        for (int i = 0; i < 256; ++i) {
            if (within(c, pal[i])) {
                want = static_cast<uint16_t>(i < 16 ? i : (DULM_COLOR_KIND_PALETTE << 9) | i);
                break;
            }
        }
        ASSERT_EQ(dulm::g_color_lut[idx], want) << "index " << idx;
        counts[want >> 9]++;
    }
    EXPECT_EQ(counts[DULM_COLOR_KIND_STANDARD], 12);
    EXPECT_EQ(counts[DULM_COLOR_KIND_PALETTE], 252);
    EXPECT_EQ(counts[DULM_COLOR_KIND_TRUE], 65536 - 264);
}

// The table as it was first built: each entry by a walk over the 16 standard colours, then
// the cube levels, then the 24 greys. The engine's table finds its entries per channel and
// must give every entry, and every true-colour bit, exactly as this walk does.
namespace linear_walk {

constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

bool near(int a, int b) { return std::abs(a - b) <= 3; }
bool near(DulmRgb a, DulmRgb b) { return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b); }

int cube_level(int v) {
    for (int l = 0; l < 6; ++l)
        if (near(v, kCubeLevels[l])) return l;
    return -1;
}

int palette_match(DulmRgb c) {
    int r = cube_level(c.r), g = cube_level(c.g), b = cube_level(c.b);
    if (r >= 0 && g >= 0 && b >= 0) return 16 + 36 * r + 6 * g + b;
    for (int i = 232; i < 256; ++i) {
        uint8_t v = static_cast<uint8_t>(8 + 10 * (i - 232));
        if (near(c, DulmRgb{v, v, v})) return i;
    }
    return -1;
}

uint16_t entry_for(DulmRgb c) {
    for (int i = 0; i < 16; ++i)
        if (near(c, dulm::palette256()[i])) return static_cast<uint16_t>(i);
    int p = palette_match(c);
    if (p >= 0) return static_cast<uint16_t>((DULM_COLOR_KIND_PALETTE << 9) | p);
    return DULM_COLOR_KIND_TRUE << 9;
}

}  // namespace linear_walk

TEST(ColourTest, LutEqualsTheLinearWalkForEveryEntry) {
    dulm_color_lut_build();
    static uint16_t lut[65536];
    static uint64_t bits[1024];
    std::memset(bits, 0xAB, sizeof bits);  // a fill starts its bits from zero
    dulm::fill_color_lut(lut, bits);
    for (uint32_t idx = 0; idx < 65536; ++idx) {
        DulmRgb c = rgb(dulm::kRgb565.from5[idx >> 11], dulm::kRgb565.from6[(idx >> 5) & 63],
                        dulm::kRgb565.from5[idx & 31]);
        uint16_t want = linear_walk::entry_for(c);
        ASSERT_EQ(dulm::g_color_lut[idx], want) << "index " << idx;
        ASSERT_EQ(lut[idx], want) << "index " << idx;
        bool is_true = (want >> 9) == DULM_COLOR_KIND_TRUE;
        ASSERT_EQ((dulm::g_color_true_bits[idx >> 6] >> (idx & 63)) & 1, is_true ? 1u : 0u) << idx;
        ASSERT_EQ((bits[idx >> 6] >> (idx & 63)) & 1, is_true ? 1u : 0u) << idx;
        ASSERT_EQ(dulm::lut_entry(idx), want) << "index " << idx;
    }
}

TEST(ColourTest, PaletteHoldsStandardCubeAndGreys) {
    const DulmRgb *pal = dulm::palette256();
    EXPECT_TRUE(same(pal[7], rgb(192, 192, 192)));
    EXPECT_TRUE(same(pal[16], rgb(0, 0, 0)));
    EXPECT_TRUE(same(pal[16 + 36 * 1 + 6 * 2 + 3], rgb(95, 135, 175)));
    EXPECT_TRUE(same(pal[231], rgb(255, 255, 255)));
    EXPECT_TRUE(same(pal[232], rgb(8, 8, 8)));
    EXPECT_TRUE(same(pal[255], rgb(238, 238, 238)));
}

TEST(ColourTest, ColoursTakeTheirShortestForm) {
    struct Case {
        DulmRgb colour;
        bool background;
        const char *params;
    } cases[] = {
        {rgb(255, 0, 0), false, "91"},
        {rgb(0, 128, 0), false, "32"},  // green expands to 130, within 3
        {rgb(128, 0, 0), false, "38;5;88"},  // expands to 132, 4 away from standard 1
        {rgb(0, 0, 128), false, "38;5;18"},
        {rgb(175, 175, 175), false, "38;5;145"},  // a cube entry, found before the greys
        {rgb(8, 8, 8), false, "38;5;232"},
        {rgb(128, 128, 128), false, "38;2;132;130;132"},
        {rgb(100, 50, 20), false, "38;2;99;49;16"},
        {rgb(0, 0, 0), false, "30"},
        {rgb(192, 192, 192), false, "37"},
        {rgb(0, 0, 255), true, "104"},
        {rgb(255, 255, 255), true, "107"},
        {rgb(0, 128, 128), true, "48;2;0;130;132"},  // blue expands 4 away
        {rgb(0, 95, 135), true, "48;5;24"},
        {rgb(2, 1, 253), true, "104"},
        {rgb(10, 200, 77), true, "48;2;8;198;74"},
    };
    for (const Case &c : cases) {
        DulmSgrStyle s = c.background ? bg_style(c.colour) : fg_style(c.colour);
        EXPECT_EQ(fresh_sgr(s), std::string("\x1b[0;") + c.params + "m") << c.params;
    }
}

// A terminal that shows no true colour gets every colour beyond the short forms as the
// palette entry from 16 to 255 nearest to it (squared distance, the first on a tie); the short
// forms stay as they are. Checked for every RGB565 colour against a walk over the palette.
TEST(ColourTest, WithoutTrueColourAColourGoesOutAsItsNearestPaletteEntry) {
    ScopedColourTerminal terminal(nullptr, nullptr);
    dulm::g_true_colour.store(-1);  // undecided: the first colour that needs it decides
    struct Case {
        DulmRgb colour;
        bool background;
        const char *params;
    } cases[] = {
        {rgb(128, 128, 128), false, "38;5;244"},  // rounded (132, 130, 132): the grey 128
        {rgb(100, 50, 20), false, "38;5;58"},
        {rgb(0, 128, 128), true, "48;5;30"},
        {rgb(10, 200, 77), true, "48;5;41"},
        {rgb(255, 0, 0), false, "91"},
        {rgb(128, 0, 0), false, "38;5;88"},
        {rgb(0, 0, 255), true, "104"},
    };
    for (const Case &c : cases) {
        DulmSgrStyle s = c.background ? bg_style(c.colour) : fg_style(c.colour);
        EXPECT_EQ(fresh_sgr(s), std::string("\x1b[0;") + c.params + "m") << c.params;
    }
    EXPECT_EQ(dulm::g_true_colour.load(), 0) << "decided by the environment";

    const DulmRgb *pal = dulm::palette256();
    auto distance = [](DulmRgb a, DulmRgb b) {
        return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
    };
    for (uint32_t idx = 0; idx < 65536; ++idx) {
        const DulmRgb c = rgb(dulm::kRgb565.from5[idx >> 11],
                              dulm::kRgb565.from6[(idx >> 5) & 63], dulm::kRgb565.from5[idx & 31]);
        dulm::g_true_colour.store(1);
        const std::string shown_true = fresh_sgr(fg_style(c));
        dulm::g_true_colour.store(0);
        const std::string shown = fresh_sgr(fg_style(c));
        if ((dulm::lut_entry(idx) >> 9) != DULM_COLOR_KIND_TRUE) {
            ASSERT_EQ(shown, shown_true) << "index " << idx;
            continue;
        }
        int best = 16;
        for (int i = 17; i < 256; ++i)
            if (distance(c, pal[i]) < distance(c, pal[best])) best = i;
        ASSERT_EQ(shown, "\x1b[0;38;5;" + std::to_string(best) + "m") << "index " << idx;
    }
}

TEST(ColourTest, SgrWritesOnlyTheDifferenceFromThePen) {
    auto attrs = [](int bold, int dim, int italic, int underline) {
        DulmSgrStyle s{};
        s.bold = static_cast<uint8_t>(bold);
        s.dim = static_cast<uint8_t>(dim);
        s.italic = static_cast<uint8_t>(italic);
        s.underline = static_cast<uint8_t>(underline);
        return s;
    };
    DulmSgrStyle red = fg_style(rgb(255, 0, 0));
    DulmSgrStyle blue_bg = bg_style(rgb(0, 0, 255));
    DulmSgrStyle red_on_blue = red;
    red_on_blue.bg = blue_bg.bg;
    red_on_blue.bg_on = 1;
    struct Case {
        const char *name;
        DulmSgrStyle pen, style;
        const char *out;
    } cases[] = {
        {"bold to dim", attrs(1, 0, 0, 0), attrs(0, 1, 0, 0), "\x1b[22;2m"},
        {"bold and dim to plain", attrs(1, 1, 0, 0), attrs(0, 0, 0, 0), "\x1b[22m"},
        {"plain to bold", attrs(0, 0, 0, 0), attrs(1, 0, 0, 0), "\x1b[1m"},
        {"dim to bold and dim", attrs(0, 1, 0, 0), attrs(1, 1, 0, 0), "\x1b[1;2m"},
        {"bold and dim to bold", attrs(1, 1, 0, 0), attrs(1, 0, 0, 0), "\x1b[22;1m"},
        {"italic on", attrs(0, 0, 0, 0), attrs(0, 0, 1, 0), "\x1b[3m"},
        {"italic off", attrs(0, 0, 1, 0), attrs(0, 0, 0, 0), "\x1b[23m"},
        {"underline on", attrs(0, 0, 0, 0), attrs(0, 0, 0, 1), "\x1b[4m"},
        {"underline off, italic on", attrs(0, 0, 0, 1), attrs(0, 0, 1, 0), "\x1b[3;24m"},
        {"same style", attrs(1, 0, 1, 1), attrs(1, 0, 1, 1), ""},
        {"foreground off", red, attrs(0, 0, 0, 0), "\x1b[39m"},
        {"background off", red_on_blue, red, "\x1b[49m"},
        {"background on", red, red_on_blue, "\x1b[104m"},
        {"same colours", red_on_blue, red_on_blue, ""},
    };
    for (const Case &c : cases) {
        DulmSgrStyle pen = c.pen;
        int valid = 1;
        EXPECT_EQ(sgr(c.style, &pen, &valid), c.out) << c.name;
        EXPECT_EQ(std::memcmp(&pen, std::string(c.out).empty() ? &c.pen : &c.style,
                              sizeof pen),
                  0)
            << c.name << ": the pen follows only a written sequence";
    }
}

TEST(ColourTest, FirstSgrOfARenderStartsWithReset) {
    DulmSgrStyle plain{};
    DulmSgrStyle pen{};
    int valid = 0;
    EXPECT_EQ(sgr(plain, &pen, &valid), "\x1b[0m");
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(sgr(plain, &pen, &valid), "");
    DulmSgrStyle all = fg_style(rgb(128, 128, 128));
    all.bg = dulm_rgb565_round(rgb(255, 255, 255));
    all.bg_on = all.bold = all.dim = all.italic = all.underline = 1;
    pen = DulmSgrStyle{};
    valid = 0;
    std::string longest = sgr(all, &pen, &valid);
    EXPECT_EQ(longest, "\x1b[0;1;2;3;4;38;2;132;130;132;107m");
    EXPECT_LE(longest.size(), size_t{DULM_SGR_MAX_BYTES});
}

TEST(ColourTest, SameEntryButOtherRoundedComponentsStillChangesTheColour) {
    // (0, 130, 0) and (0, 125, 0) both map to standard colour 2.
    DulmSgrStyle pen = fg_style(rgb(0, 128, 0));
    DulmSgrStyle style = fg_style(rgb(0, 125, 0));
    ASSERT_FALSE(same(pen.fg, style.fg));
    int valid = 1;
    EXPECT_EQ(sgr(style, &pen, &valid), "\x1b[32m");
}

TEST(ColourTest, StyleKeyTellsApartWhatTheConsoleCanTellApart) {
    auto cell = [](DulmRgb fg, DulmRgb bg, int fg_set, int bg_set) {
        DulmCell c{};
        c.fg = fg;
        c.bg = bg;
        c.custom_fg = static_cast<uint8_t>(fg_set);
        c.custom_bg = static_cast<uint8_t>(bg_set);
        return c;
    };
    DulmCell a = cell(rgb(255, 0, 0), rgb(0, 0, 0), 1, 1);
    DulmCell near_a = cell(rgb(253, 1, 2), rgb(2, 0, 1), 1, 1);  // same LUT entries
    DulmCell b = cell(rgb(100, 50, 20), rgb(0, 0, 0), 1, 1);
    DulmCell near_b = cell(rgb(96, 47, 14), rgb(0, 0, 0), 1, 1);  // same RGB565 index
    DulmCell other_b = cell(rgb(110, 50, 20), rgb(0, 0, 0), 1, 1);
    EXPECT_EQ(dulm_cell_style_key(&a), dulm_cell_style_key(&near_a));
    EXPECT_EQ(dulm_cell_style_key(&b), dulm_cell_style_key(&near_b));
    EXPECT_NE(dulm_cell_style_key(&b), dulm_cell_style_key(&other_b));
    EXPECT_NE(dulm_cell_style_key(&a), dulm_cell_style_key(&b));

    // Unset colours do not count; the set flags do.
    DulmCell unset1 = cell(rgb(1, 2, 3), rgb(4, 5, 6), 0, 0);
    DulmCell unset2 = cell(rgb(200, 2, 3), rgb(4, 200, 6), 0, 0);
    EXPECT_EQ(dulm_cell_style_key(&unset1), dulm_cell_style_key(&unset2));
    EXPECT_EQ(dulm_cell_style_key(&unset1), 0u);
    DulmCell black = cell(rgb(0, 0, 0), rgb(0, 0, 0), 1, 0);
    EXPECT_NE(dulm_cell_style_key(&black), dulm_cell_style_key(&unset1));

    // Layout: attribute bits, then the colour codes.
    DulmCell attrs{};
    attrs.bold = attrs.dim = attrs.italic = attrs.underline = 1;
    EXPECT_EQ(dulm_cell_style_key(&attrs), 0x0Fu);
    uint64_t key = dulm_cell_style_key(&b);
    EXPECT_EQ(key & 0x3F, 0x30u);
    uint32_t idx_b = dulm::rgb565_index(b.fg);
    EXPECT_EQ((key >> 6) & 0x7FFFF, (5u << 16) | idx_b);
    EXPECT_EQ((key >> 25) & 0x7FFFF, 0u);  // black background: standard colour 0
    EXPECT_EQ(key >> 44, 0u);
    EXPECT_EQ(dulm_cell_style_key(nullptr), 0u);
}

TEST(ColourTest, QuantiseFillsTheCacheOnce) {
    DulmCell c{};
    c.fg = rgb(128, 128, 128);
    c.bg = rgb(100, 50, 20);
    c.custom_fg = 1;
    c.custom_bg = 0;  // unset colours are kept as they are
    EXPECT_EQ(dulm::quantise_cell(c), 1);
    EXPECT_TRUE(same(c.q_fg, rgb(132, 130, 132)));
    EXPECT_TRUE(same(c.q_bg, rgb(100, 50, 20)));
    c.fg = rgb(0, 0, 0);  // without clearing q_cached the cache stays
    EXPECT_EQ(dulm::quantise_cell(c), 0);
    EXPECT_TRUE(same(c.q_fg, rgb(132, 130, 132)));
}

// A row quantised with the colour pair memoised whole fills every cell as quantising each
// cell on its own does: repeated and changing pairs, set flags of any byte value (only the
// lowest bit counts) and cells whose cache is already filled, which keep it.
TEST(ColourTest, RowQuantisationFillsEachCellAsQuantisingItAlone) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const DulmRgb few[] = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(20, 40, 60), rgb(95, 135, 175)};
    for (int round = 0; round < 200; ++round) {
        std::vector<DulmCell> row(1 + pick(64));
        for (DulmCell &c : row) {
            c.fg = pick(3) ? few[pick(4)] : rgb(pick(256), pick(256), pick(256));
            c.bg = pick(3) ? few[pick(4)] : rgb(pick(256), pick(256), pick(256));
            const uint8_t flags[] = {0, 1, 2, 3, 0xFF};
            c.custom_fg = flags[pick(5)];
            c.custom_bg = flags[pick(5)];
            c.q_cached = pick(6) == 0;
            c.q_fg = rgb(pick(256), 1, 2);
            c.q_bg = rgb(3, pick(256), 4);
            if (pick(3) == 0 && &c != &row[0]) c = (&c)[-1];  // a repeat of the cell before
        }
        std::vector<DulmCell> each = row;
        int want = 0;
        for (DulmCell &c : each) want += dulm::quantise_cell(c);
        const int got = dulm::PairQuantiser().fill(row.data(), static_cast<int>(row.size()));
        ASSERT_EQ(got, want) << "round " << round;
        ASSERT_EQ(std::memcmp(row.data(), each.data(), row.size() * sizeof(DulmCell)), 0)
            << "round " << round;
    }
}

}  // namespace
