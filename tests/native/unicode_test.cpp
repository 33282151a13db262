// Code-point classes, the UTF-8 decoders and the grapheme segmenter.
//
// Inputs are copied into exactly sized heap buffers so that the sanitizer build
// catches any read past the given length.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dulm.h"

namespace {

// A heap copy of exactly `bytes.size()` bytes (no terminator).
struct Exact {
    // n is declared before p, so the initialisers run in this order. For empty input new char[0]
    // still gives a non-null pointer, which reaches the decoder as a real buffer with no readable
    // byte; the copy is skipped.
    explicit Exact(const std::string &bytes) : n((int)bytes.size()), p(new char[bytes.size()]) {
        if (n) std::memcpy(p.get(), bytes.data(), bytes.size());
    }
    const char *data() const { return p.get(); }
    // An int, because the decoders and the segmenter are called here with signed lengths.
    int n;
    std::unique_ptr<char[]> p;
};

// UTF-8 of one code point (any value up to 21 bits, in the usual bit layout).
std::string u8(uint32_t cp) {
    // The branch is picked by size alone, so surrogates and values past U+10FFFF are encoded too,
    // which the tables rely on for odd input. For U+20AC the three-byte branch gives 0xE0 | 2,
    // 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC. u8(0) is a string of one NUL byte, not an empty
    // one.
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | (cp >> 6));
        s += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += (char)(0xE0 | (cp >> 12));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xF0 | (cp >> 18));
        s += (char)(0x80 | ((cp >> 12) & 0x3F));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

// Character constants such as 'e' may stand in the list beside numbers, since a non-negative
// constant converts to uint32_t without narrowing.
std::string u8s(std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t c : cps) s += u8(c);
    return s;
}

// Both ends are inclusive, so a single code point is written with lo equal to hi.
struct Range {
    uint32_t lo, hi;
};

// The combining ranges plus U+0000, which takes no column but must not be reported as combining. A
// change to kCombining has to be repeated here.
const std::vector<Range> kZeroWidth = {{0x0000, 0x0000}, {0x0300, 0x036F}, {0x1AB0, 0x1AFF},
                                       {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}};
// The variation selectors U+FE00 to U+FE0F are not in this set, although the segmenter attaches
// them to the cluster before them.
const std::vector<Range> kCombining = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}};
// 0xFE10 to 0xFE6F contains the combining block 0xFE20 to 0xFE2F, so membership here does not by
// itself mean two columns; ref_width settles the overlap.
const std::vector<Range> kWide = {{0x1100, 0x115F},   {0x2329, 0x232A}, {0x2E80, 0xA4CF},
                                  {0xAC00, 0xD7A3},   {0xF900, 0xFAFF}, {0xFE10, 0xFE6F},
                                  {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF},
                                  {0x2600, 0x27BF}};
// Starts lower than the wide range at 0x1F300. U+1F000 to U+1F2FF are therefore emoji of width 1
// as single code points, while the grapheme tests expect width 2 for a cluster made of one.
const std::vector<Range> kEmoji = {{0x1F000, 0x1FAFF}, {0x2600, 0x27BF}};
const std::vector<Range> kBox = {{0x2500, 0x257F}};

bool in(const std::vector<Range> &set, uint32_t cp) {
    for (const Range &r : set)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

// Zero width is tested first because the sets overlap: U+FE20 is in both and has to give 0, not 2.
int ref_width(uint32_t cp) { return in(kZeroWidth, cp) ? 0 : in(kWide, cp) ? 2 : 1; }

// Compares with exactly 1 or 0, so a class function that returned some other non-zero value for
// true would fail.
void expect_classes(uint32_t cp) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
    EXPECT_EQ(dulm_codepoint_cell_width(cp), ref_width(cp));
    EXPECT_EQ(dulm_codepoint_is_combining(cp), in(kCombining, cp) ? 1 : 0);
    EXPECT_EQ(dulm_codepoint_is_wide(cp), in(kWide, cp) ? 1 : 0);
    EXPECT_EQ(dulm_codepoint_is_emoji(cp), in(kEmoji, cp) ? 1 : 0);
    EXPECT_EQ(dulm_codepoint_is_box(cp), in(kBox, cp) ? 1 : 0);
}

}  // namespace

TEST(UnicodeClasses, EveryRangeBoundaryAndItsNeighbours) {
    for (const auto *set : {&kZeroWidth, &kCombining, &kWide, &kEmoji, &kBox}) {
        for (const Range &r : *set) {
            // Stepping one to each side of both ends catches a < written for <= and the reverse.
            // For 0xFF00 to 0xFF60 the upper end tries 0xFF5F, 0xFF60 and 0xFF61, with widths 2, 2
            // and 1.
            for (uint32_t cp : {r.lo - 1, r.lo, r.lo + 1, r.hi - 1, r.hi, r.hi + 1}) {
                // In the range holding only U+0000, both lo - 1 and hi - 1 wrap round to
                // UINT32_MAX.
                if (cp == UINT32_MAX) continue;  // below U+0000
                expect_classes(cp);
            }
        }
    }
    // The last code point, the first value past the code space and the largest uint32_t belong to
    // no set, so each must come out as one column with no class.
    for (uint32_t cp : {0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) expect_classes(cp);
}

TEST(UnicodeClasses, WholeCodeSpaceMatchesTheRanges) {
    // Cheap and exhaustive: any mistake in the comparisons shows as a mismatch.
    for (uint32_t cp = 0; cp <= 0x110000; ++cp) {
        int w = dulm_codepoint_cell_width(cp);
        // A plain comparison keeps over a million iterations cheap; the assertions run only once a
        // mismatch is found.
        if (w != ref_width(cp) || dulm_codepoint_is_combining(cp) != (int)in(kCombining, cp) ||
            dulm_codepoint_is_wide(cp) != (int)in(kWide, cp) ||
            dulm_codepoint_is_emoji(cp) != (int)in(kEmoji, cp) ||
            dulm_codepoint_is_box(cp) != (int)in(kBox, cp)) {
            // Repeats the failing code point through the assertions to show which class differs,
            // then stops, so that one wrong range does not produce thousands of failures.
            expect_classes(cp);
            return;
        }
    }
}

TEST(UnicodeClasses, KnownValues) {
    struct Case {
        uint32_t cp;
        int width;
    };
    // Written out by hand, so an error made both in the range tables and in the engine still
    // shows. U+200D and U+FE0F count as one column when measured alone; only the segmenter folds
    // them into a neighbour.
    const Case cases[] = {{0x0000, 0},  {0x0041, 1},  {0x0301, 0},  {0xFE20, 0},
                          {0xFE10, 2},  {0xFF61, 1},  {0xFFE6, 2},  {0x2601, 2},
                          {0x1F2FF, 1}, {0x1F300, 2}, {0x1FB00, 1}, {0x110000, 1},
                          {0x0007, 1},  {0x200D, 1},  {0xFE0F, 1},  {0x4E2D, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(dulm_codepoint_cell_width(c.cp), c.width) << std::hex << c.cp;
    EXPECT_EQ(dulm_codepoint_is_wide(0xFE20), 1);  // wide, yet zero columns
    EXPECT_EQ(dulm_codepoint_is_combining(0xFE0F), 0);
    EXPECT_EQ(dulm_codepoint_is_combining(0x20E3), 1);
}

TEST(Utf8Decode, StrictDecoderTable) {
    struct Case {
        std::string bytes;
        int len;  // bytes offered (the buffer holds exactly `bytes`)
        int result;
        uint32_t cp;  // expected when result > 0
    };
    // The decoder checks the lead byte, the continuation bytes and the length, not the value: F4
    // 90 80 80 gives 0x100000 + 0x10000 = 0x110000 and is accepted. A raw NUL byte returns 0,
    // whereas the overlong C0 80 returns 2 with code point 0. Where len is shorter than the bytes,
    // the rest of the sequence is really in the buffer, so a decoder that ignored len would return
    // a positive result and fail.
    const Case cases[] = {
        {"A", 1, 1, 0x41},
        {"\xC3\xA9", 2, 2, 0xE9},
        {"\xC3\xA9", 1, 0, 0},          // truncated by len
        {"\xC0\x80", 2, 2, 0},          // overlong NUL is accepted
        {"\xE0\x80\x80", 3, 3, 0},      // overlong, accepted
        {"\xE2\x82\xAC", 3, 3, 0x20AC},
        {"\xE2\x82\xAC", 2, 0, 0},
        {"\xE2\x28\xAC", 3, 0, 0},      // bad second byte
        {"\xED\xA0\x80", 3, 3, 0xD800}, // surrogate, accepted
        {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
        {"\xF0\x9F\x98\x80", 3, 0, 0},
        {"\xF0\x9F\x98\x41", 4, 0, 0},
        {"\xF4\x90\x80\x80", 4, 4, 0x110000},
        {"\xF7\xBF\xBF\xBF", 4, 4, 0x1FFFFF},
        {std::string("\0", 1), 1, 0, 0},
        {"\x80", 1, 0, 0},
        {"\xBF\x80", 2, 0, 0},
        {"\xF8\x80\x80\x80\x80", 5, 0, 0},
        {"\xFF", 1, 0, 0},
        {"A", 0, 0, 0},
        {"A", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " len " + std::to_string(c.len));
        Exact in(c.bytes);
        // A value that no row expects, so a write on a failing path is noticed.
        uint32_t cp = 0xDEADBEEF;
        ASSERT_EQ(dulm_utf8_decode(in.data(), c.len, &cp), c.result);
        EXPECT_EQ(cp, c.result > 0 ? c.cp : 0xDEADBEEF);  // untouched on failure
        // The output pointer is optional and must not change the result.
        EXPECT_EQ(dulm_utf8_decode(in.data(), c.len, nullptr), c.result);
    }
    uint32_t cp = 7;
    EXPECT_EQ(dulm_utf8_decode(nullptr, 4, &cp), 0);
    EXPECT_EQ(cp, 7u);
}

TEST(Utf8Decode, LengthOfNulTerminatedSequences) {
    struct Case {
        std::string bytes;  // the terminator is added
        int len;
    };
    // Malformed input gives 1, not 0, so a caller stepping through a string moves on by one byte;
    // 0 is left for the empty string and for null.
    const Case cases[] = {
        {"", 0},
        {"A", 1},
        {"\xC3\xA9", 2},
        {"\xE2\x82", 1},  // NUL where a continuation byte is due
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xF0\x9F\x98", 1},
        {"\xC3\x41", 1},
        {"\x80", 1},
        {"\xFF", 1},
        {"\xF8\x80\x80\x80", 1},
        {"\xED\xA0\x80", 3},
    };
    for (const Case &c : cases) {
        // No length is passed, so the terminator is the only stop. It is the last byte of the
        // buffer, and a read beyond it leaves the allocation. Adding the literal "\0" would append
        // nothing, hence the counted constructor.
        Exact in(c.bytes + std::string(1, '\0'));
        EXPECT_EQ(dulm_utf8_len(in.data()), c.len) << testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(dulm_utf8_len(nullptr), 0);
}

TEST(Utf8Decode, DecodeAtOffsets) {
    struct Case {
        std::string bytes;
        int len;
        int pos;
        int result;
        uint32_t cp;
        int n;
    };
    const std::string text = "A\xE2\x82";
    // The result says whether a code point was decoded, and n says how far to move. A bad sequence
    // gives result 0 with U+FFFD and n = 1, so a loop still advances; the end, a bad offset or a
    // NUL byte gives n = 0, which ends it. At offset 1 of "A\xE2\x82" the outcome is 0, U+FFFD and
    // 1.
    const Case cases[] = {
        {text, 3, 0, 1, 0x41, 1},
        {text, 3, 1, 0, 0xFFFD, 1},  // cut by the end of the text
        {text, 3, 2, 0, 0xFFFD, 1},  // lone continuation byte
        {text, 3, 3, 0, 0, 0},       // at the end
        {text, 3, -1, 0, 0, 0},
        {text, 0, 0, 0, 0, 0},
        {"\xE2\x82\xAC", 2, 0, 0, 0xFFFD, 1},  // the third byte lies past len
        {"\xE2\x82\xAC", 3, 0, 1, 0x20AC, 3},
        {"x\xF0\x9F\x98\x80", 5, 1, 1, 0x1F600, 4},
        {"\xC3\x41", 2, 0, 0, 0xFFFD, 1},
        {"\xF8", 1, 0, 0, 0xFFFD, 1},
        {std::string("a\0b", 3), 3, 1, 0, 0, 0},  // NUL byte at pos
        {"\xC0\x80", 2, 0, 1, 0, 2},             // overlong NUL decodes to 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " pos " + std::to_string(c.pos));
        Exact in(c.bytes);
        // Unlike the strict decoder, this one must write both outputs on failure as well, so
        // neither start value may survive.
        uint32_t cp = 0xDEADBEEF;
        int n = 99;
        EXPECT_EQ(dulm_utf8_decode_at(in.data(), c.len, c.pos, &cp, &n), c.result);
        EXPECT_EQ(cp, c.cp);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(dulm_utf8_decode_at(in.data(), c.len, c.pos, nullptr, nullptr), c.result);
    }
    // Null text also has to clear both outputs, hence the non-zero start values.
    uint32_t cp = 5;
    int n = 5;
    EXPECT_EQ(dulm_utf8_decode_at(nullptr, 3, 0, &cp, &n), 0);
    EXPECT_EQ(cp, 0u);
    EXPECT_EQ(n, 0);
}

namespace {

struct ClusterCase {
    const char *name;
    std::string text;
    // What one call must report. byte_len also moves the test to the next cluster, and first_len
    // covers the first code point alone: man, joiner, woman is 4 + 3 + 4 = 11 bytes with first_len
    // 4. count includes joiners, selectors and an invalid byte; width belongs to the cluster and
    // is not a sum.
    struct Expect {
        int byte_len;
        int first_len;
        uint32_t cp;
        int count;
        int width;
        uint32_t flags;
    };
    // In text order and complete: after the last one the segmenter must report the end, so a
    // missing row fails.
    std::vector<Expect> clusters;
};

const uint32_t kZwj = 0x200D;
const uint32_t kVs16 = 0xFE0F;
const uint32_t kKeycap = 0x20E3;

}  // namespace

TEST(Grapheme, ClusterRules) {
    const uint32_t man = 0x1F468, woman = 0x1F469, girl = 0x1F467, boy = 0x1F466;
    // Regional indicators pair from the left, so three of them make clusters of 8 and 4 bytes. A
    // joiner takes in whatever follows, even a letter or an invalid byte, but not when it opens
    // the cluster: joiner, 'a' splits in two, while joiner, joiner, 'a' is one cluster of 3 + 3 +
    // 1 = 7 bytes. A wide member widens the cluster, and U+FE0F or a keycap raises a narrow base
    // to two columns.
    const ClusterCase cases[] = {
        {"letter and combining mark", u8s({'e', 0x301, 'x'}),
         {{3, 1, 'e', 2, 1, 0x02}, {1, 1, 'x', 1, 1, 0}}},
        {"couple", u8s({man, kZwj, woman}), {{11, 4, man, 3, 2, 0x0C}}},
        {"family of four", u8s({man, kZwj, woman, kZwj, girl, kZwj, boy}),
         {{25, 4, man, 7, 2, 0x0C}}},
        {"flag pair then a lone indicator", u8s({0x1F1EB, 0x1F1F7, 0x1F1EB}),
         {{8, 4, 0x1F1EB, 2, 2, 0x0C}, {4, 4, 0x1F1EB, 1, 2, 0x04}}},
        {"two flag pairs", u8s({0x1F1E9, 0x1F1EA, 0x1F1EF, 0x1F1F5}),
         {{8, 4, 0x1F1E9, 2, 2, 0x0C}, {8, 4, 0x1F1EF, 2, 2, 0x0C}}},
        {"keycap with selector", u8s({'1', kVs16, kKeycap}), {{7, 1, '1', 3, 2, 0x0E}}},
        {"keycap without selector", u8s({'#', kKeycap}), {{4, 1, '#', 2, 2, 0x0E}}},
        {"emoji presentation of a letter", u8s({'a', kVs16}), {{4, 1, 'a', 2, 2, 0x0E}}},
        {"heart with selector", u8s({0x2764, kVs16}), {{6, 3, 0x2764, 2, 2, 0x0E}}},
        {"text selector keeps width", u8s({0x4E2D, 0xFE0E}), {{6, 3, 0x4E2D, 2, 2, 0x02}}},
        {"skin tone", u8s({0x1F44D, 0x1F3FD}), {{8, 4, 0x1F44D, 2, 2, 0x0C}}},
        {"tag sequence", u8s({0x1F3F4, 0xE0067, 0xE0062, 0xE007F}),
         {{16, 4, 0x1F3F4, 4, 2, 0x0C}}},
        {"lone selector", u8(kVs16), {{3, 3, kVs16, 1, 1, 0x02}}},
        {"lone tag", u8(0xE0061), {{4, 4, 0xE0061, 1, 1, 0}}},
        {"lone combining mark", u8(0x301), {{2, 2, 0x301, 1, 0, 0x02}}},
        {"combining mark then letter", u8s({0x301, 'a'}),
         {{2, 2, 0x301, 1, 0, 0x02}, {1, 1, 'a', 1, 1, 0}}},
        {"ideographic variation selector", u8s({0x8FBB, 0xE0100}),
         {{7, 3, 0x8FBB, 2, 2, 0x02}}},
        {"joiner first, then a letter", u8s({kZwj, 'a'}),
         {{3, 3, kZwj, 1, 1, 0}, {1, 1, 'a', 1, 1, 0}}},
        {"joiner first, joiner, letter", u8s({kZwj, kZwj, 'a'}), {{7, 3, kZwj, 3, 1, 0x08}}},
        {"extender keeps the joiner pending", u8s({'a', kZwj, 0x301, 'b'}),
         {{7, 1, 'a', 4, 1, 0x0A}}},
        {"letters join after a joiner", u8s({'a', kZwj, 'b', 'c'}),
         {{5, 1, 'a', 3, 1, 0x08}, {1, 1, 'c', 1, 1, 0}}},
        {"wide letter after a joiner", u8s({'a', kZwj, 0x4E2D}), {{7, 1, 'a', 3, 2, 0x08}}},
        {"invalid byte after a joiner", u8s({'a', kZwj}) + "\xFF",
         {{5, 1, 'a', 3, 1, 0x18}}},
        {"trailing joiner", u8s({man, kZwj}), {{7, 4, man, 2, 2, 0x0C}}},
        {"narrow emoji block is wide as a cluster", u8(0x1F000),
         {{4, 4, 0x1F000, 1, 2, 0x04}}},
        {"invalid byte", "\xFF", {{1, 1, 0xFFFD, 1, 1, 0x10}}},
        {"truncated sequence", "A\xE2\x82",
         {{1, 1, 'A', 1, 1, 0}, {1, 1, 0xFFFD, 1, 1, 0x10}, {1, 1, 0xFFFD, 1, 1, 0x10}}},
        {"invalid byte before a mark", "\x80" + u8(0x301), {{3, 1, 0xFFFD, 2, 1, 0x12}}},
        {"wide then narrow", u8s({0x4E2D, 'a'}), {{3, 3, 0x4E2D, 1, 2, 0}, {1, 1, 'a', 1, 1, 0}}},
        {"stops at a NUL byte", std::string("ab\0c", 4),
         {{1, 1, 'a', 1, 1, 0}, {1, 1, 'b', 1, 1, 0}}},
        {"mark stops at a NUL byte", u8('e') + std::string("\0", 1) + u8(0x301),
         {{1, 1, 'e', 1, 1, 0}}},
    };
    for (const ClusterCase &c : cases) {
        SCOPED_TRACE(c.name);
        Exact in(c.text);
        int pos = 0;
        for (const auto &e : c.clusters) {
            DulmGrapheme g;
            // Fills the record with junk, so a field the segmenter leaves unset does not pass by
            // chance.
            std::memset(&g, 0xAB, sizeof g);
            // Fatal, because every later offset in this text is built from this length.
            ASSERT_EQ(dulm_grapheme_next(in.data(), in.n, pos, &g), e.byte_len) << "at " << pos;
            EXPECT_EQ(g.start, pos);
            EXPECT_EQ(g.byte_len, e.byte_len);
            EXPECT_EQ(g.first_len, e.first_len);
            EXPECT_EQ(g.codepoint, e.cp);
            EXPECT_EQ(g.codepoint_count, e.count);
            EXPECT_EQ(g.width, e.width);
            EXPECT_EQ(g.flags, e.flags);
            pos += e.byte_len;
        }
        DulmGrapheme end;
        // For the texts with a NUL byte, pos now stands on that byte and not at in.n, and the
        // answer must still be 0.
        EXPECT_EQ(dulm_grapheme_next(in.data(), in.n, pos, &end), 0) << "no further cluster";
        EXPECT_EQ(end.start, pos);
        EXPECT_EQ(end.byte_len, 0);
    }
}

TEST(Grapheme, EndAndBadArgumentsGiveAnEmptyRecord) {
    Exact in("ab");
    struct Case {
        const char *text;
        int len;
        int pos;
    };
    const Case cases[] = {{nullptr, 2, 0}, {in.data(), 0, 0}, {in.data(), -3, 0},
                          {in.data(), 2, -1}, {in.data(), 2, 2}, {in.data(), 2, 7}};
    for (const Case &c : cases) {
        DulmGrapheme g;
        std::memset(&g, 0xAB, sizeof g);
        EXPECT_EQ(dulm_grapheme_next(c.text, c.len, c.pos, &g), 0);
        // The offset is echoed as given, even when it is negative or past the end; the other
        // fields are zero.
        EXPECT_EQ(g.start, c.pos);
        EXPECT_EQ(g.byte_len, 0);
        EXPECT_EQ(g.first_len, 0);
        EXPECT_EQ(g.codepoint, 0u);
        EXPECT_EQ(g.codepoint_count, 0);
        EXPECT_EQ(g.width, 0);
        EXPECT_EQ(g.flags, 0u);
    }
    EXPECT_EQ(dulm_grapheme_next(in.data(), 2, 0, nullptr), 1);  // the record is optional
}

TEST(Grapheme, TextCellCount) {
    EXPECT_EQ(dulm_text_cell_count(nullptr), 0);
    // Columns add up per cluster, not per code point: man, joiner, woman and "!" give 2 + 1 = 3,
    // where the single widths would give 2 + 1 + 2 + 1 = 6.
    const std::pair<std::string, int> cases[] = {
        {"", 0},
        {"ab", 2},
        {u8(0x4E2D) + "a", 3},
        {u8s({'e', 0x301}), 1},
        {u8(0x301), 0},
        {u8s({0x1F468, kZwj, 0x1F469}) + "!", 3},
        {u8s({0x1F1EB, 0x1F1F7, 0x1F1EB}), 4},
        {"\xFF\xFE", 2},
        {u8(0x1F000), 2},
    };
    for (const auto &[text, cols] : cases) {
        Exact in(text + std::string(1, '\0'));
        EXPECT_EQ(dulm_text_cell_count(in.data()), cols) << testing::PrintToString(text);
    }
}

TEST(Grapheme, RandomBytesSegmentConsistently) {
    // Fragments that exercise every rule, mixed with plain random bytes.
    const std::vector<std::string> fragments = {
        "a", "Z", " ", std::string("\0", 1), "\x80", "\xBF", "\xC3", "\xE2", "\xF0", "\xF8",
        "\xFF", u8(0x301), u8(kZwj), u8(kVs16), u8(kKeycap), u8(0x1F1E6), u8(0x1F1FF),
        u8(0x1F3FB), u8(0xE0041), u8(0x1F468), u8(0x4E2D), u8(0x1F000), u8(0xE0100),
        u8(0x20D0), "\xE2\x82", "\xF0\x9F\x98"};
    // The fixed seed, and plain remainders in place of library distributions, give the same texts
    // on every platform, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // From 0 to 23 parts, so empty texts occur as well.
        int parts = (int)(rng() % 24);
        for (int i = 0; i < parts; ++i) {
            if (rng() % 3 == 0)
                text += (char)(rng() & 0xFF);
            else
                text += fragments[rng() % fragments.size()];
        }
        SCOPED_TRACE(testing::PrintToString(text));
        Exact in(text);
        // Segmentation ends at the first NUL byte, wherever the random parts put it; with none it
        // must reach the full length.
        size_t nul = text.find('\0');
        int expected_end = nul == std::string::npos ? in.n : (int)nul;
        int pos = 0;
        int columns = 0;
        for (;;) {
            DulmGrapheme g;
            int n = dulm_grapheme_next(in.data(), in.n, pos, &g);
            if (n == 0) break;
            // Progress of at least one byte in each step is what makes this endless loop finish.
            ASSERT_GE(n, 1);
            ASSERT_EQ(g.byte_len, n);
            ASSERT_EQ(g.start, pos);
            ASSERT_GE(g.codepoint_count, 1);
            ASSERT_GE(g.first_len, 1);
            ASSERT_LE(g.first_len, n);
            ASSERT_GE(g.width, 0);
            ASSERT_LE(g.width, 2);
            // Only the bits 0x02, 0x04, 0x08 and 0x10 may be set. A new flag needs this mask
            // widened.
            ASSERT_EQ(g.flags & ~0x1Eu, 0u);
            columns += g.width;
            pos += n;
            ASSERT_LE(pos, expected_end);
        }
        // With each start equal to the running offset, this shows that the clusters cover the text
        // without gap or overlap.
        EXPECT_EQ(pos, expected_end);
        Exact terminated(text + std::string(1, '\0'));
        // The terminated copy stops at the same byte as the loop above, so both ways of counting
        // must agree.
        EXPECT_EQ(dulm_text_cell_count(terminated.data()), columns);
        // The decoders never read past the given length at any offset.
        for (int p = 0; p < in.n; ++p) {
            // The results are ignored: these calls matter only for the bytes they touch, from
            // offsets inside a sequence and beyond a NUL byte too.
            uint32_t cp;
            int k;
            dulm_utf8_decode_at(in.data(), in.n, p, &cp, &k);
            dulm_utf8_decode(in.data() + p, in.n - p, &cp);
            // Uses the terminated copy, since this function is given no length to stop at.
            dulm_utf8_len(terminated.data() + p);
        }
    }
}
