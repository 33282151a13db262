// Cell operations and text runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "engine/dulm_plugin.h"

namespace {

// Both colours differ from the fg {1, 2, 3} and bg {4, 5, 6} of busy_cell(), so a colour that was
// written can be told from one that was left alone.
const DulmRgb kRed = {200, 10, 20};
const DulmRgb kBlue = {5, 6, 250};

// A cell with every field set to something a write must either keep or replace.
DulmCell busy_cell() {
    // Static, so the pointer outlives the call and is the same in every busy cell; the byte
    // comparisons below compare this pointer, not the text behind it.
    static const char kSentinel[] = "#sentinel#";
    DulmCell c;
    // Fills the padding and any field not set below with a non-zero pattern, so a function that
    // claims to clear the cell must really overwrite it.
    std::memset(&c, 0x5A, sizeof c);
    c.sym = kSentinel;
    c.sym_len = 10;
    c.width = 1;
    // Other flag bits are set but the continuation bit 0x01 is clear: stale flags show up after a
    // write, yet the cell does not start out as a continuation.
    c.flags = 0x1E;
    c.fg = {1, 2, 3};
    c.bg = {4, 5, 6};
    // The two set flags differ, so a write that swaps foreground and background is noticed.
    c.custom_bg = 1;
    c.custom_fg = 0;
    c.bold = c.underline = c.italic = c.dim = 1;
    c.q_fg = {7, 8, 9};
    c.q_bg = {10, 11, 12};
    // Starts at 1 because the tests expect a write to the cell to bring it to 0.
    c.q_cached = 1;
    return c;
}

// Compares padding and the raw sym pointer too, so equal text held at two addresses counts as a
// difference. That strictness is what "untouched" means in these tests.
bool same_bytes(const DulmCell &a, const DulmCell &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads through the accessors, so a null sym or a non-positive length gives an empty string. The
// length comes from the cell, not from a terminating NUL.
std::string text_of(const DulmCell &c) {
    return std::string(dulm_cell_text(&c), (size_t)dulm_cell_text_len(&c));
}

// Colours, set flags and attributes of `c` equal those of `ref`.
void expect_style_kept(const DulmCell &c, const DulmCell &ref) {
    // Three bytes are one colour's red, green and blue. The q_ fields are not compared here;
    // callers check q_cached themselves, since a write resets it even when the style stays.
    EXPECT_EQ(std::memcmp(&c.fg, &ref.fg, 3), 0);
    EXPECT_EQ(std::memcmp(&c.bg, &ref.bg, 3), 0);
    EXPECT_EQ(c.custom_fg, ref.custom_fg);
    EXPECT_EQ(c.custom_bg, ref.custom_bg);
    EXPECT_EQ(c.bold, ref.bold);
    EXPECT_EQ(c.underline, ref.underline);
    EXPECT_EQ(c.italic, ref.italic);
    EXPECT_EQ(c.dim, ref.dim);
}

// A heap copy of exactly `bytes.size()` bytes.
std::unique_ptr<char[]> exact(const std::string &bytes) {
    // No NUL is added, so a function that reads past the length it was given leaves the block,
    // where a memory checker can report it. Empty input still gets one byte.
    std::unique_ptr<char[]> p(new char[bytes.size() ? bytes.size() : 1]);
    std::memcpy(p.get(), bytes.data(), bytes.size());
    return p;
}

}  // namespace

// A count of 0 means there is nothing to hold, while -1 means the size is refused; callers have to
// tell the two apart.
TEST(Cell, ArrayCountIsBounded) {
    struct Case {
        int64_t width, height, want;
    };
    // Two limits apply. The product may reach 2048 x 2048 = 4194304, and 2049 x 2048 is past it.
    // Each side must also stay below 65536: 65535 x 64 = 4194240 passes, but 65536 x 1 fails
    // although it is few cells. A zero or negative side gives 0, even -3 x -3 whose product is
    // positive. INT64_MAX x 2 would overflow if it were multiplied before the sides are checked.
    const Case cases[] = {
        {0, 5, 0},          {5, 0, 0},         {-1, 5, 0},          {-3, -3, 0},
        {80, 24, 1920},     {2048, 2048, 4194304}, {2049, 2048, -1}, {65535, 64, 4194240},
        {65536, 1, -1},     {1, 65536, -1},    {INT32_MAX, INT32_MAX, -1}, {INT64_MAX, 2, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dulm_cell_array_count(c.width, c.height), c.want) << c.width << " x " << c.height;
}

TEST(Cell, NullCellsAndTheZeroCell) {
    // A valid one-letter grapheme, so the null cell is the only reason left for the setter to
    // return 0.
    DulmGrapheme g = {0, 1, 1, 'a', 1, 1, 0};
    // These four return nothing, so the test is that they come back at all.
    dulm_cell_set_char(nullptr, 'a');
    dulm_cell_init_char(nullptr, 'a', kRed, kBlue, 1, 1);
    dulm_cell_init_continuation(nullptr);
    dulm_cell_set_style(nullptr, kRed, kBlue, 1, 1);
    EXPECT_EQ(dulm_cell_set_grapheme(nullptr, "a", &g), 0);
    EXPECT_EQ(dulm_cell_set_utf8(nullptr, "a", 1), 0);
    // A null cell reads as a plain single column: width 1, no continuation, and an empty string
    // rather than a null pointer.
    EXPECT_EQ(dulm_cell_width(nullptr), 1);
    EXPECT_EQ(dulm_cell_is_continuation(nullptr), 0);
    EXPECT_STREQ(dulm_cell_text(nullptr), "");
    EXPECT_EQ(dulm_cell_text_len(nullptr), 0);

    // sym is null here, and the text accessor must still hand back a readable string.
    DulmCell zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_STREQ(dulm_cell_text(&zero), "");
    EXPECT_EQ(dulm_cell_text_len(&zero), 0);
    EXPECT_EQ(dulm_cell_width(&zero), 1);  // width 0 but no continuation
    EXPECT_EQ(dulm_cell_is_continuation(&zero), 0);

    DulmCell odd = busy_cell();  // a text pointer with a non-positive length reads as ""
    odd.sym_len = -4;
    EXPECT_STREQ(dulm_cell_text(&odd), "");
    EXPECT_EQ(dulm_cell_text_len(&odd), 0);
    // The continuation flag wins over the stored width: with width 2 and the flag set the cell
    // reads as 0 columns, and once the flag is cleared the same 2 shows again.
    odd.flags = DULM_CELL_FLAG_CONTINUATION;
    odd.width = 2;
    EXPECT_EQ(dulm_cell_width(&odd), 0);
    EXPECT_EQ(dulm_cell_is_continuation(&odd), 1);
    odd.flags = 0;
    EXPECT_EQ(dulm_cell_width(&odd), 2);
}

TEST(Cell, SetCharTakesTheLowByte) {
    struct Case {
        int ch;
        const char *text;  // null: no glyph
    };
    // The value is cut to its low byte first: 0x161 becomes 0x61, 'a', and 0x100 becomes 0, which
    // is shown as a space. Bytes from 0x80 up have no glyph, and -1 is one of them because its low
    // byte is 0xFF.
    const Case cases[] = {{'a', "a"}, {0, " "}, {0x161, "a"}, {0x100, " "}, {'~', "~"},
                          {0xE9, nullptr}, {-1, nullptr}, {0x80, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ch);
        DulmCell cell = busy_cell();
        const DulmCell before = cell;
        dulm_cell_set_char(&cell, c.ch);
        if (c.text) {
            // Pointer equality: the cell must share the interned symbol rather than hold text of
            // its own.
            EXPECT_EQ(cell.sym, dulm_symbol_intern_ascii((unsigned char)c.text[0]));
            EXPECT_STREQ(dulm_cell_text(&cell), c.text);
            EXPECT_EQ(dulm_cell_text_len(&cell), 1);
        } else {
            // Without a glyph sym is null while sym_len is still 1, as checked below, so the
            // length of the text has to be taken from dulm_cell_text_len() and not from the field.
            EXPECT_EQ(cell.sym, nullptr);
            EXPECT_STREQ(dulm_cell_text(&cell), "");
            EXPECT_EQ(dulm_cell_text_len(&cell), 0);
        }
        EXPECT_EQ(cell.sym_len, 1);
        EXPECT_EQ(cell.width, 1);
        EXPECT_EQ(cell.flags, 0);
        EXPECT_EQ(cell.q_cached, 0);
        expect_style_kept(cell, before);
    }
}

TEST(Cell, InitCharStartsFromZero) {
    DulmCell cell = busy_cell();
    // The 7 is there to show that any non-zero set flag is stored as 1.
    dulm_cell_init_char(&cell, 'x', kRed, kBlue, 7, 0);
    DulmCell want;
    std::memset(&want, 0, sizeof want);
    want.sym = dulm_symbol_intern_ascii('x');
    want.sym_len = 1;
    want.width = 1;
    want.fg = kRed;
    want.bg = kBlue;
    want.custom_fg = 1;
    want.custom_bg = 0;
    EXPECT_TRUE(same_bytes(cell, want));  // padding included: the cell is cleared first
}

TEST(Cell, ContinuationAndStyle) {
    DulmCell cell = busy_cell();
    const DulmCell before = cell;
    dulm_cell_init_continuation(&cell);
    // A continuation points at the shared empty symbol, unlike a cell without a glyph, whose sym
    // is null.
    EXPECT_EQ(cell.sym, dulm_symbol_empty());
    EXPECT_EQ(cell.sym_len, 0);
    EXPECT_EQ(cell.width, 0);
    EXPECT_EQ(cell.flags, DULM_CELL_FLAG_CONTINUATION);
    EXPECT_EQ(cell.q_cached, 0);
    expect_style_kept(cell, before);
    EXPECT_EQ(dulm_cell_width(&cell), 0);
    EXPECT_EQ(dulm_cell_is_continuation(&cell), 1);

    cell = busy_cell();
    // Setting the style replaces the colours and set flags (3 is stored as 1) and resets q_cached,
    // but leaves text, flags and attributes such as bold as they were.
    dulm_cell_set_style(&cell, kRed, kBlue, 0, 3);
    EXPECT_EQ(std::memcmp(&cell.fg, &kRed, 3), 0);
    EXPECT_EQ(std::memcmp(&cell.bg, &kBlue, 3), 0);
    EXPECT_EQ(cell.custom_fg, 0);
    EXPECT_EQ(cell.custom_bg, 1);
    EXPECT_EQ(cell.q_cached, 0);
    EXPECT_EQ(cell.sym, before.sym);
    EXPECT_EQ(cell.sym_len, before.sym_len);
    EXPECT_EQ(cell.flags, before.flags);
    EXPECT_EQ(cell.bold, 1);
}

TEST(Cell, SetUtf8Table) {
    // `result` is both the return value and the width the cell must end up with.
    struct Case {
        const char *name;
        std::string bytes;
        int result;
        std::string text;
        uint8_t flags;
    };
    // Width comes from the first character while all the bytes are kept, so "ab" is one cell of
    // width 1. The emoji flag does not imply width 2. A raw NUL byte or malformed input becomes
    // "?" with no flags, but the overlong NUL C0 80 gives empty text at width 0, as a lone
    // combining mark does, though the mark also sets its flag.
    const Case cases[] = {
        {"ascii", "a", 1, "a", 0},
        {"two letters, all bytes kept", "ab", 1, "ab", 0},
        {"latin", "\xC3\xA9", 1, "\xC3\xA9", 0},
        {"cjk", "\xE4\xB8\xAD", 2, "\xE4\xB8\xAD", 0},
        {"emoji", "\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80", DULM_CELL_FLAG_EMOJI},
        {"narrow emoji block", "\xF0\x9F\x80\x80", 1, "\xF0\x9F\x80\x80", DULM_CELL_FLAG_EMOJI},
        {"cloud", "\xE2\x98\x81", 2, "\xE2\x98\x81", DULM_CELL_FLAG_EMOJI},
        {"combining mark alone", "\xCC\x81", 0, "", DULM_CELL_FLAG_COMBINING},
        {"overlong NUL", "\xC0\x80", 0, "", 0},
        {"first byte NUL", std::string("\0a", 2), 1, "?", 0},
        {"lone continuation", "\x80", 1, "?", 0},
        {"byte 0xFF", "\xFF", 1, "?", 0},
        {"truncated", "\xE4\xB8", 1, "?", 0},
        {"bad continuation", "\xC3\x41", 1, "?", 0},
        {"surrogate accepted", "\xED\xA0\x80", 1, "\xED\xA0\x80", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto in = exact(c.bytes);
        DulmCell cell = busy_cell();
        const DulmCell before = cell;
        EXPECT_EQ(dulm_cell_set_utf8(&cell, in.get(), (int)c.bytes.size()), c.result);
        EXPECT_EQ(cell.width, c.result);
        EXPECT_EQ(text_of(cell), c.text);
        EXPECT_EQ(cell.sym_len, (int)c.text.size());
        EXPECT_EQ(cell.flags, c.flags);
        EXPECT_EQ(cell.q_cached, 0);
        expect_style_kept(cell, before);
        // Longer texts must be the interned pointer itself, found again here by interning the same
        // bytes.
        if (c.text.size() > 1) {
            EXPECT_EQ(cell.sym, dulm_symbol_intern(c.text.data(), (int)c.text.size()));
        }
    }
    DulmCell cell = busy_cell();
    const DulmCell before = cell;
    // Unlike malformed bytes, a null text or a length of 0 or less is refused outright and leaves
    // the cell exactly as it was.
    EXPECT_EQ(dulm_cell_set_utf8(&cell, nullptr, 3), 0);
    EXPECT_EQ(dulm_cell_set_utf8(&cell, "a", 0), 0);
    EXPECT_EQ(dulm_cell_set_utf8(&cell, "a", -2), 0);
    EXPECT_TRUE(same_bytes(cell, before));
}

TEST(Cell, SetUtf8ShowsQuestionMarkWhenInterningFails) {
    dulm_symbol_intern_shutdown();  // a fresh list, so the next insertion must allocate
    DulmCell cell = busy_cell();
    dulm_alloc_fail_at(1);
    // The fallback is a plain narrow "?": this emoji would be 2 columns wide and flagged, but the
    // result is width 1 with flags 0. dulm_cell_set_grapheme() behaves differently on the same
    // failure.
    EXPECT_EQ(dulm_cell_set_utf8(&cell, "\xF0\x9F\x98\x81", 4), 1);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(text_of(cell), "?");
    EXPECT_EQ(cell.width, 1);
    EXPECT_EQ(cell.flags, 0);
}

TEST(Cell, SetGrapheme) {
    const std::string text = "x\xCC\x81y";  // x + combining acute, then y
    auto in = exact(text);
    DulmGrapheme g;
    // The cluster ends at byte 3: one byte for x and two for the combining mark.
    ASSERT_EQ(dulm_grapheme_next(in.get(), (int)text.size(), 0, &g), 3);
    DulmCell cell = busy_cell();
    const DulmCell before = cell;
    EXPECT_EQ(dulm_cell_set_grapheme(&cell, in.get(), &g), 1);
    EXPECT_EQ(text_of(cell), "x\xCC\x81");
    EXPECT_EQ(cell.width, 1);
    EXPECT_EQ(cell.flags, DULM_CELL_FLAG_COMBINING);
    EXPECT_EQ(cell.q_cached, 0);
    expect_style_kept(cell, before);

    // A lone mark keeps its text at width 0 and is no continuation.
    ASSERT_EQ(dulm_grapheme_next(in.get() + 1, 2, 0, &g), 2);
    // The offset in g counts from the pointer given to dulm_grapheme_next(), so the same shifted
    // pointer must be passed here.
    EXPECT_EQ(dulm_cell_set_grapheme(&cell, in.get() + 1, &g), 0);
    EXPECT_EQ(text_of(cell), "\xCC\x81");
    EXPECT_EQ(cell.width, 0);
    EXPECT_EQ(dulm_cell_is_continuation(&cell), 0);

    // The continuation bit is never copied; a negative width becomes 0.
    DulmGrapheme forged = {3, 1, 1, 'y', 1, -5, 0xFF};
    EXPECT_EQ(dulm_cell_set_grapheme(&cell, in.get(), &forged), 0);
    EXPECT_EQ(cell.flags, 0x1E);
    EXPECT_EQ(text_of(cell), "y");

    // From here each call has one thing wrong: an empty cluster, a negative offset, no text, no
    // grapheme. All return 0 and must not change a byte.
    const DulmCell kept = cell;
    DulmGrapheme empty = {0, 0, 0, 0, 0, 1, 0};
    DulmGrapheme before_text = {-1, 1, 1, 'x', 1, 1, 0};
    EXPECT_EQ(dulm_cell_set_grapheme(&cell, in.get(), &empty), 0);
    EXPECT_EQ(dulm_cell_set_grapheme(&cell, in.get(), &before_text), 0);
    EXPECT_EQ(dulm_cell_set_grapheme(&cell, nullptr, &g), 0);
    EXPECT_EQ(dulm_cell_set_grapheme(&cell, in.get(), nullptr), 0);
    EXPECT_TRUE(same_bytes(cell, kept));
}

TEST(Cell, SetGraphemeShowsQuestionMarkWhenInterningFails) {
    const std::string text = "\xE2\x80\x8B";  // a zero-width-looking text not interned yet
    auto in = exact(text);
    // The same three bytes are described once at width 0 and once at width 2, to show how the
    // fallback picks its width.
    DulmGrapheme zero_width = {0, 3, 3, 0x200B, 1, 0, 0x02};
    DulmGrapheme wide = {0, 3, 3, 0x200B, 1, 2, 0x04};
    for (const DulmGrapheme &g : {zero_width, wide}) {
        // Emptied in each round, so that both inserts have to allocate and meet the failure.
        dulm_symbol_intern_shutdown();
        DulmCell cell = busy_cell();
        dulm_alloc_fail_at(1);
        int w = dulm_cell_set_grapheme(&cell, in.get(), &g);
        dulm_alloc_fail_at(0);
        EXPECT_EQ(text_of(cell), "?");
        // A "?" needs a column, so width 0 is raised to 1, while a width of 2 is kept so that
        // columns already planned for the glyph still fit. The grapheme's flags are kept too.
        EXPECT_EQ(w, g.width == 0 ? 1 : g.width);
        EXPECT_EQ(cell.width, w);
        EXPECT_EQ(cell.flags, g.flags);
    }
}

namespace {

// One expected written column: its text, width and flags (a continuation is
// {"", 0, 0x01}).
struct Col {
    std::string text;
    int width;
    uint8_t flags;
};

const Col kCont = {"", 0, DULM_CELL_FLAG_CONTINUATION};

// `used` is the number of columns taken, continuations included, so it equals the size of `cols`.
struct RunCase {
    const char *name;
    std::string text;
    int text_len;  // -1: all of `text`
    int width, height, x, y, max_cells;
    int used;
    std::vector<Col> cols;  // written from column x of row y
};

}  // namespace

TEST(TextRun, WritesGlyphsAndLeavesEverythingElseUntouched) {
    const std::string cjk = "\xE4\xB8\xAD";
    // Two emoji joined by U+200D: three code points that must land in one glyph two columns wide.
    const std::string couple = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
    // Two regional indicators, which pair up into a single flag glyph.
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    // A run ends at the nearest of the row's edge, max_cells, text_len and a NUL. A wide glyph is
    // never split: at column 4 of 5 it needs two columns, has one, and nothing is written. It also
    // ends the run, so the b after it is not moved up into the free column. Bad bytes keep their
    // own text and get the invalid flag, one cell each, where dulm_cell_set_utf8() shows "?".
    const RunCase cases[] = {
        {"two letters", "ab", -1, 5, 1, 0, 0, 10, 2, {{"a", 1, 0}, {"b", 1, 0}}},
        {"clipped by max_cells", "abcdef", -1, 10, 1, 2, 0, 3, 3,
         {{"a", 1, 0}, {"b", 1, 0}, {"c", 1, 0}}},
        {"clipped by the row", "abcdef", -1, 4, 1, 1, 0, 10, 3,
         {{"a", 1, 0}, {"b", 1, 0}, {"c", 1, 0}}},
        {"wide glyph at column 3 of 5", cjk, -1, 5, 1, 3, 0, 10, 2, {{cjk, 2, 0}, kCont}},
        {"wide glyph at the last column", cjk, -1, 5, 1, 4, 0, 10, 0, {}},
        {"wide glyph after a letter at the edge", "a" + cjk + "b", -1, 5, 1, 3, 0, 10, 1,
         {{"a", 1, 0}}},
        {"wide glyph with one cell of max left", "a" + cjk, -1, 10, 1, 0, 0, 2, 1,
         {{"a", 1, 0}}},
        {"wide glyph ends the run", "a" + cjk + "b", -1, 10, 1, 0, 0, 2, 1, {{"a", 1, 0}}},
        {"leading combining mark is skipped", "\xCC\x81" "a", -1, 5, 1, 0, 0, 5, 1,
         {{"a", 1, 0}}},
        {"letter with combining mark", "e\xCC\x81", -1, 5, 1, 0, 0, 5, 1,
         {{"e\xCC\x81", 1, DULM_CELL_FLAG_COMBINING}}},
        {"invalid byte", "\xFF" "b", -1, 5, 1, 0, 0, 5, 2,
         {{"\xFF", 1, DULM_CELL_FLAG_INVALID}, {"b", 1, 0}}},
        {"sequence cut by text_len", cjk, 2, 5, 1, 0, 0, 5, 2,
         {{"\xE4", 1, DULM_CELL_FLAG_INVALID}, {"\xB8", 1, DULM_CELL_FLAG_INVALID}}},
        {"stops at an embedded NUL", std::string("ab\0cd", 5), -1, 8, 1, 0, 0, 8, 2,
         {{"a", 1, 0}, {"b", 1, 0}}},
        {"text_len shorter than the text", "abcd", 2, 8, 1, 0, 0, 8, 2,
         {{"a", 1, 0}, {"b", 1, 0}}},
        {"joined emoji", couple + "!", -1, 6, 1, 1, 0, 6, 3,
         {{couple, 2, DULM_CELL_FLAG_EMOJI | DULM_CELL_FLAG_SEQUENCE}, kCont, {"!", 1, 0}}},
        {"flag pair", flag, -1, 6, 1, 0, 0, 6, 2,
         {{flag, 2, DULM_CELL_FLAG_EMOJI | DULM_CELL_FLAG_SEQUENCE}, kCont}},
        {"second row of three", "xy", -1, 4, 3, 2, 1, 4, 2, {{"x", 1, 0}, {"y", 1, 0}}},
        {"marks join the letter before them", "ab\xCC\x81" "\xCC\x81", -1, 2, 1, 0, 0,
         5, 2, {{"a", 1, 0}, {"b\xCC\x81\xCC\x81", 1, DULM_CELL_FLAG_COMBINING}}},
        {"x equal to width", "ab", -1, 5, 1, 5, 0, 5, 0, {}},
        {"negative x", "ab", -1, 5, 1, -1, 0, 5, 0, {}},
        {"negative y", "ab", -1, 5, 1, 0, -1, 5, 0, {}},
        {"y equal to height", "ab", -1, 5, 2, 0, 2, 5, 0, {}},
        {"max_cells 0", "ab", -1, 5, 1, 0, 0, 0, 0, {}},
        {"text_len 0", "ab", 0, 5, 1, 0, 0, 5, 0, {}},
        {"empty text", "", -1, 5, 1, 0, 0, 5, 0, {}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto in = exact(c.text);
        int len = c.text_len < 0 ? (int)c.text.size() : c.text_len;
        int cells_n = c.width > 0 && c.height > 0 ? c.width * c.height : 1;
        // Each cell starts busy, so a stray write anywhere in the grid is seen, including one in a
        // column where a wide glyph did not fit.
        std::vector<DulmCell> cells(cells_n, busy_cell());
        const std::vector<DulmCell> before = cells;
        EXPECT_EQ(dulm_cells_put_text_n(cells.data(), c.width, c.height, c.x, c.y, c.max_cells,
                                        in.get(), len, kRed, kBlue, 1, 0),
                  c.used);
        // For the second row of three this is 1 * 4 + 2 = 6. With a position outside the grid it
        // may be negative or past the end, which is harmless as `cols` is then empty and no cell
        // matches.
        int first = c.y * c.width + c.x;
        int written = (int)c.cols.size();
        for (int i = 0; i < cells_n; ++i) {
            if (i >= first && i < first + written) {
                const Col &col = c.cols[i - first];
                const DulmCell &cell = cells[i];
                SCOPED_TRACE(i);
                EXPECT_EQ(text_of(cell), col.text);
                EXPECT_EQ(cell.sym_len, (int)col.text.size());
                EXPECT_EQ(cell.width, col.width);
                EXPECT_EQ(cell.flags, col.flags);
                // The style is checked on continuation cells as well: the second half of a wide
                // glyph carries the run's colours.
                EXPECT_EQ(std::memcmp(&cell.fg, &kRed, 3), 0);
                EXPECT_EQ(std::memcmp(&cell.bg, &kBlue, 3), 0);
                EXPECT_EQ(cell.custom_fg, 1);
                EXPECT_EQ(cell.custom_bg, 0);
                // All four attributes were 1 before, so a run clears them, whereas the single-cell
                // setters keep them.
                EXPECT_EQ(cell.bold + cell.underline + cell.italic + cell.dim, 0);
                EXPECT_EQ(cell.q_cached, 0);
            } else {
                EXPECT_TRUE(same_bytes(cells[i], before[i])) << "cell " << i << " touched";
            }
        }
    }
}

TEST(TextRun, ArgumentsAndTheNulTerminatedForm) {
    std::vector<DulmCell> cells(4, busy_cell());
    const std::vector<DulmCell> before = cells;
    EXPECT_EQ(dulm_cells_put_text_n(nullptr, 4, 1, 0, 0, 4, "ab", 2, kRed, kBlue, 1, 1), 0);
    EXPECT_EQ(dulm_cells_put_text_n(cells.data(), 4, 1, 0, 0, 4, nullptr, 2, kRed, kBlue, 1, 1),
              0);
    EXPECT_EQ(dulm_cells_put_text_n(cells.data(), 0, 1, 0, 0, 4, "ab", 2, kRed, kBlue, 1, 1), 0);
    EXPECT_EQ(dulm_cells_put_text_n(cells.data(), 4, 0, 0, 0, 4, "ab", 2, kRed, kBlue, 1, 1), 0);
    EXPECT_EQ(dulm_cells_put_text(cells.data(), 4, 1, 0, 0, 4, nullptr, kRed, kBlue, 1, 1), 0);
    // A refused call must leave the grid alone, not just return 0.
    for (size_t i = 0; i < cells.size(); ++i) EXPECT_TRUE(same_bytes(cells[i], before[i]));

    // Starting at column 1, the letter takes cell 1 and the wide glyph cells 2 and 3: three
    // columns, which fill the row exactly.
    EXPECT_EQ(
        dulm_cells_put_text(cells.data(), 4, 1, 1, 0, 4, "a\xE4\xB8\xAD", kRed, kBlue, 0, 1), 3);
    EXPECT_EQ(text_of(cells[1]), "a");
    EXPECT_EQ(text_of(cells[2]), "\xE4\xB8\xAD");
    EXPECT_EQ(cells[2].sym, dulm_symbol_intern("\xE4\xB8\xAD", 3));  // interned, not copied
    EXPECT_EQ(cells[1].sym, dulm_symbol_intern_ascii('a'));
    EXPECT_EQ(dulm_cell_is_continuation(&cells[3]), 1);
    EXPECT_EQ(cells[3].custom_fg, 0);
    EXPECT_EQ(cells[3].custom_bg, 1);
    EXPECT_TRUE(same_bytes(cells[0], before[0]));
}

TEST(TextRun, InterningFailureWritesQuestionMarkAtFullWidth) {
    dulm_symbol_intern_shutdown();
    std::vector<DulmCell> cells(3, busy_cell());
    dulm_alloc_fail_at(1);
    // The literal is split because a hex escape would otherwise take the a as another digit. The
    // "?" keeps the glyph's width of 2 and its continuation, so the letter still lands in column 2
    // and the run uses 3, as it would have without the failure.
    EXPECT_EQ(dulm_cells_put_text(cells.data(), 3, 1, 0, 0, 3, "\xE4\xB8\xAD" "a", kRed, kBlue, 1,
                                  1),
              3);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(text_of(cells[0]), "?");
    EXPECT_EQ(cells[0].width, 2);
    EXPECT_EQ(dulm_cell_is_continuation(&cells[1]), 1);
    EXPECT_EQ(text_of(cells[2]), "a");
}
