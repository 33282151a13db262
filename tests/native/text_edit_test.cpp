// The grapheme walks that Input and TextArea share: the boundary before a byte, found from a
// start near it, equals a full forward segmentation of the line on any text, and the start
// it walks from is looked for only across what can join.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "builders/text_edit.h"

namespace {

int32_t size_of(const std::string &s) { return int32_t(s.size()); }

// Every boundary of the text, walking forward from its start as the widgets do.
std::set<int32_t> forward_boundaries(const std::string &s) {
    std::set<int32_t> out{0};
    const int32_t len = size_of(s);
    for (int32_t at = 0; at < len;) {
        const dulm::Glyph g = dulm::glyph_at(s.data(), len, at);
        at += g.bytes > 0 ? g.bytes : 1;
        out.insert(at);
    }
    return out;
}

std::string utf8(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// Pieces that meet every rule of the segmenter: plain and wide starters, Hangul, line feeds,
// extenders of each kind, joiners, regional indicators, emoji, and bytes that do not decode
// (stray continuations, cut sequences, bad leads, an overlong form).
const std::vector<std::string> &pieces() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> p;
        for (uint32_t cp : {0x61u, 0x5Au, 0x20u, 0x31u, 0x4E2Du, 0x6587u, 0x3042u, 0xFF21u,
                            0xAC00u, 0xD55Cu, 0x1100u, 0x1161u, 0x0301u, 0x0308u, 0x1AB0u,
                            0x1DC0u, 0x20D0u, 0xFE20u, 0xFE0Fu, 0xFE00u, 0xE0100u, 0x1F3FBu,
                            0x1F3FFu, 0xE0020u, 0xE007Fu, 0x20E3u, 0x200Du, 0x200Du, 0x1F1E6u,
                            0x1F1EBu, 0x1F1F7u, 0x1F1FFu, 0x1F468u, 0x1F469u, 0x1F600u,
                            0x2601u, 0x1F000u, 0x00E9u, 0x0416u, 0x2500u})
            p.push_back(utf8(cp));
        for (const char *raw : {"\n", "\x80", "\xBF", "\xFF", "\xF8", "\xE4\xB8", "\xF0\x9F",
                                "\xF0\x9F\x98", "\xC3", "\xC0\x80", "\xED\xA0\x80"})
            p.push_back(raw);
        return p;
    }();
    return all;
}

std::string random_text(std::mt19937 &rng, int pieces_wanted) {
    const auto &all = pieces();
    std::uniform_int_distribution<size_t> pick(0, all.size() - 1);
    // Runs of one piece (many regional indicators, extenders or joiners in a row) now and then.
    std::uniform_int_distribution<int> run(0, 7);
    std::string s;
    while (pieces_wanted-- > 0) {
        const std::string &piece = all[pick(rng)];
        for (int k = run(rng) == 0 ? run(rng) + 2 : 1; k > 0; --k) s += piece;
    }
    return s;
}

}  // namespace

// Random texts of every kind: for each byte offset, the boundary before it is the last
// boundary of the forward segmentation below it, and the start the search walks from is a
// boundary of the text and of every text that shares its bytes before the offset.
TEST(TextEditTest, BoundarySearchEqualsForwardSegmentation) {
    std::mt19937 rng(37);
    int64_t checked = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string s = random_text(rng, 1 + int(rng() % 24));
        const int32_t len = size_of(s);
        const std::set<int32_t> b = forward_boundaries(s);
        for (int32_t p = 0; p <= len; ++p) {
            const int32_t expected = p == 0 ? 0 : *std::prev(b.lower_bound(p));
            ASSERT_EQ(dulm::prev_boundary(s.data(), len, p), expected) << "round " << round << " p " << p;
            const int32_t q = dulm::safe_start(s.data(), p);
            ASSERT_LE(q, p);
            ASSERT_TRUE(b.count(q)) << "round " << round << " p " << p << " q " << q;
            const std::string changed = s.substr(0, size_t(p)) + random_text(rng, 3);
            ASSERT_TRUE(forward_boundaries(changed).count(q))
                << "round " << round << " p " << p << " q " << q;
            if (b.count(p) && p < len) {
                ASSERT_EQ(dulm::next_boundary(s.data(), len, p), *b.upper_bound(p));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 100000);
}

// The search starts within what can join the code points before the offset: one code point
// back on wide text, at the cluster's start inside extenders and joined sequences, and
// before a run of regional indicators (whose pairs only the run's start fixes).
TEST(TextEditTest, BoundarySearchLooksBackOnlyAcrossWhatJoins) {
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        while (n-- > 0) out += s;
        return out;
    };
    const std::string wide = repeat(utf8(0x4E2D), 1000);
    const std::string marked = repeat("e" + utf8(0x0301) + utf8(0x0308), 500);
    const std::string family =
        utf8(0x1F468) + utf8(0x1F3FB) + utf8(0x200D) + utf8(0x1F469) + utf8(0x200D) + utf8(0x1F467);
    const std::string flags = "x" + repeat(utf8(0x1F1EB) + utf8(0x1F1F7), 8);
    struct Case {
        const char *name;
        std::string text;
        int32_t p, start;
    };
    const std::vector<Case> cases = {
        {"wide", wide, 3000, 2997},
        {"wide, inside a code point", wide, 2999, 2994},
        {"marked letters", marked, 2500, 2495},
        {"hangul", repeat(utf8(0xAC00), 100), 300, 297},
        {"a joined family after wide text", wide + family, 3000 + int32_t(family.size()), 3000},
        {"flags after a letter", flags, int32_t(flags.size()), 0},
        {"flags after wide text", wide + flags.substr(1), 3000 + 64, 2997},
        {"a mark after a line feed", wide + "\n" + utf8(0x0301), 3003, 3001},
        {"a cut mark after a line feed", wide + "\n" + utf8(0x0301), 3002, 3001},
        {"invalid bytes", repeat("\x80\xFF", 500), 1000, 999},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dulm::safe_start(c.text.data(), c.p), c.start) << c.name;
        const std::set<int32_t> b = forward_boundaries(c.text);
        EXPECT_EQ(dulm::prev_boundary(c.text.data(), size_of(c.text), c.p),
                  *std::prev(b.lower_bound(c.p)))
            << c.name;
    }
}
