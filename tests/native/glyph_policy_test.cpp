// The glyph output policy: which bytes each glyph sends under each render policy.
#include <gtest/gtest.h>

#include <string>

#include "engine/dulm.h"
#include "engine/render/glyph_policy_internal.h"
#include "engine/render/renderer_internal.h"

namespace {

constexpr DulmRenderPolicy kAscii = {2, 0, 1, 1, 1, 1, 1};
constexpr DulmRenderPolicy kLoad = {1, 0, 1, 0, 0, 0, 1};
constexpr DulmRenderPolicy kAll = {1, 1, 1, 1, 1, 1, 1};
constexpr DulmRenderPolicy kNoBox = {1, 0, 0, 1, 1, 1, 1};

DulmCell utf8_cell(const std::string &text) {
    DulmCell c{};
    dulm_cell_set_utf8(&c, text.data(), static_cast<int>(text.size()));
    return c;
}

// A cell holding the first grapheme cluster of `text`, with its width and flags.
DulmCell grapheme_cell(const std::string &text) {
    DulmGrapheme g{};
    dulm_grapheme_next(text.data(), static_cast<int>(text.size()), 0, &g);
    DulmCell c{};
    dulm_cell_set_grapheme(&c, text.data(), &g);
    return c;
}

std::string out(const DulmCell &c, const DulmRenderPolicy &p, int size = 1024) {
    char buf[1024];
    int n = dulm::output_glyph(&c, buf, size, p);
    return std::string(buf, n > 0 ? n : 0);
}

TEST(GlyphPolicyTest, OutputPerPolicy) {
    struct Case {
        const char *text;
        const DulmRenderPolicy *policy;
        const char *want;
    } cases[] = {
        // Controls in every mode.
        {"\t", &kAll, " "},
        {"\n", &kAscii, " "},
        {"\x07", &kAll, "?"},
        {"\x7f", &kAll, "?"},
        {"\xc2\x85", &kAll, "?"},  // U+0085
        // ASCII mode.
        {"a", &kAscii, "a"},
        {"\xe2\x94\x80", &kAscii, "-"},      // U+2500
        {"\xe2\x95\x90", &kAscii, "-"},      // U+2550
        {"\xe2\x94\x82", &kAscii, "|"},      // U+2502
        {"\xe2\x95\x91", &kAscii, "|"},      // U+2551
        {"\xe2\x94\x8c", &kAscii, "+"},      // U+250C
        {"\xe2\x95\xbf", &kAscii, "+"},      // U+257F
        {"\xe2\x80\xa6", &kAscii, "."},      // U+2026
        {"\xe2\x80\xa2", &kAscii, "*"},      // U+2022
        {"\xe2\x86\x90", &kAscii, "<"},      // U+2190
        {"\xe2\x86\x91", &kAscii, "^"},      // U+2191
        {"\xe2\x86\x92", &kAscii, ">"},      // U+2192
        {"\xe2\x86\x93", &kAscii, "v"},      // U+2193
        {"\xc3\xa9", &kAscii, "?"},          // U+00E9
        {"\xe8\xa1\xa8", &kAscii, "??"},     // wide U+8868
        // Unicode mode with the load-time policy.
        {"\xe2\x94\x80", &kLoad, "\xe2\x94\x80"},
        {"\xe8\xa1\xa8", &kLoad, "??"},
        {"\xf0\x9f\x99\x82", &kLoad, "??"},  // U+1F642, width 2
        {"e\xcc\x81", &kLoad, "e"},          // e + U+0301
        {"\xcc\x81", &kLoad, ""},            // U+0301 alone
        {"\xc3\xa9", &kLoad, "\xc3\xa9"},
        // Box drawing the console cannot show.
        {"\xe2\x94\x80", &kNoBox, "-"},
        {"\xe2\x94\x8c", &kNoBox, "+"},
        {"\xe2\x86\x92", &kNoBox, "\xe2\x86\x92"},
        // Everything allowed: all bytes of the cluster.
        {"\xe8\xa1\xa8", &kAll, "\xe8\xa1\xa8"},
        {"\xf0\x9f\x99\x82", &kAll, "\xf0\x9f\x99\x82"},
        {"e\xcc\x81", &kAll, "e\xcc\x81"},
        {"\xcc\x81", &kAll, "\xcc\x81"},
        // A control joined after a joiner is never sent: it would be a console command.
        {"e\xe2\x80\x8d\x1b[2J", &kAll, "e\xe2\x80\x8d"},
        {"\xe4\xb8\xad\xe2\x80\x8d\n", &kAll, "\xe4\xb8\xad\xe2\x80\x8d"},
        {"\xe4\xb8\xad\xe2\x80\x8d\xc2\x9b", &kAll, "\xe4\xb8\xad\xe2\x80\x8d"},  // U+009B
    };
    for (const Case &c : cases) {
        DulmCell cell = grapheme_cell(c.text);
        EXPECT_EQ(out(cell, *c.policy), c.want)
            << "text " << testing::PrintToString(std::string(c.text)) << " mode "
            << c.policy->mode;
    }
}

TEST(GlyphPolicyTest, ControlsInsideAGlyphAreNeverSent) {
    // A cell text may hold any bytes after its first code point; what follows a control
    // (or a NUL) inside it is dropped, whatever the policy allows.
    const struct {
        std::string text;
        const char *want;
    } cases[] = {
        {"a\x1b[2J", "a"},
        {"\xc3\xa9\r\n", "\xc3\xa9"},
        {"\xc3\xa9\x7f", "\xc3\xa9"},
        {std::string("\xc3\xa9\0\x1b", 4), "\xc3\xa9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(out(utf8_cell(c.text), kAll), c.want) << testing::PrintToString(c.text);
}

TEST(GlyphPolicyTest, OnlyWellFormedUtf8IsSent) {
    // Ill-formed bytes after the first code point are dropped; an ill-formed first code
    // point is a "?".
    const struct {
        std::string text;
        const char *want;
    } cases[] = {
        {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9\xc3\xa9"},
        {"e\xe2\x80\x8d\x9b", "e\xe2\x80\x8d"},                  // a lone C1 introducer byte
        {"e\xe2\x80\x8d\xc0\x9b\xcc\x81", "e\xe2\x80\x8d\xcc\x81"},  // overlong ESC
        {"e\xe2\x80\x8d\xed\xa0\x80", "e\xe2\x80\x8d"},          // a surrogate
        {"e\xf4\x90\x80\x80", "e"},                               // above U+10FFFF
        {"e\xcc", "e"},                                             // a cut sequence
        {"\xc1\x81", "?"},                                          // overlong "A"
        {"\xed\xa0\x80", "?"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(out(utf8_cell(c.text), kAll), c.want) << testing::PrintToString(c.text);
}

TEST(GlyphPolicyTest, CellsWithoutOutput) {
    char buf[8];
    DulmCell a = utf8_cell("a");
    DulmCell cont{};
    dulm_cell_init_continuation(&cont);
    DulmCell empty{};
    EXPECT_EQ(dulm::output_glyph(nullptr, buf, 8, kAll), 0);
    EXPECT_EQ(dulm::output_glyph(&a, nullptr, 8, kAll), 0);
    EXPECT_EQ(dulm::output_glyph(&a, buf, 0, kAll), 0);
    EXPECT_EQ(dulm::output_glyph(&cont, buf, 8, kAll), 0);
    EXPECT_EQ(dulm::output_glyph(&empty, buf, 8, kAll), 0);
}

TEST(GlyphPolicyTest, InvalidBytesGiveAQuestionMark) {
    DulmCell c{};
    static const char kBad[] = "\xff\xfe";
    c.sym = kBad;
    c.sym_len = 2;
    c.width = 1;
    EXPECT_EQ(out(c, kAll), "?");
}

TEST(GlyphPolicyTest, TooSmallDestinationKeepsTheColumns) {
    DulmCell wide = grapheme_cell("\xe8\xa1\xa8");
    ASSERT_EQ(wide.width, 2);
    EXPECT_EQ(out(wide, kAll, 2), "??");
    EXPECT_EQ(out(wide, kAll, 1), "?");
    EXPECT_EQ(out(wide, kLoad, 1), "?");  // no room for the second "?"
    EXPECT_EQ(out(wide, kAscii, 1), "?");
    DulmCell narrow_emoji = grapheme_cell("\xe2\x98\x80");  // U+2600 in a narrow cell
    narrow_emoji.width = 1;
    EXPECT_EQ(out(narrow_emoji, kLoad), "?");
    DulmCell narrow = grapheme_cell("\xc3\xa9");
    EXPECT_EQ(out(narrow, kAll, 1), "?");
    // A wide look-alike in ASCII mode is followed by a space.
    DulmCell arrow = grapheme_cell("\xe2\x86\x92");
    arrow.width = 2;
    EXPECT_EQ(out(arrow, kAscii), "> ");
}

TEST(GlyphPolicyTest, PublicEntryUsesTheInstalledPolicy) {
    DulmCell wide = grapheme_cell("\xe8\xa1\xa8");
    char buf[16];
    dulm_renderer_set_policy(&kAll);
    EXPECT_EQ(dulm_cell_output_glyph(&wide, buf, 16), 3);
    dulm_renderer_set_policy(&kAscii);
    EXPECT_EQ(dulm_cell_output_glyph(&wide, buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "??");
    dulm::renderer_reset_state();
}

// The renderer's shortcut gives the policy's own answer for every one-byte glyph.
TEST(GlyphPolicyTest, ShortcutAgreesWithThePolicy) {
    const DulmRenderPolicy *policies[] = {&kAscii, &kLoad, &kAll, &kNoBox};
    for (const DulmRenderPolicy *p : policies) {
        for (int b = 1; b < 256; ++b) {
            for (int flags : {0, int{DULM_CELL_FLAG_COMBINING}, int{DULM_CELL_FLAG_EMOJI}}) {
                for (int width : {0, 1, 2}) {
                    char text[2] = {static_cast<char>(b), 0};
                    DulmCell c{};
                    c.sym = text;
                    c.sym_len = 1;
                    c.flags = static_cast<uint8_t>(flags);
                    c.width = static_cast<uint8_t>(width);
                    char fast[8], slow[8];
                    int nf = dulm::output_glyph_fast(c, fast, 8, *p);
                    int ns = dulm::output_glyph(&c, slow, 8, *p);
                    ASSERT_EQ(nf, ns) << "byte " << b << " flags " << flags;
                    ASSERT_EQ(std::string(fast, nf), std::string(slow, ns)) << "byte " << b;
                }
            }
        }
    }
}

}  // namespace
