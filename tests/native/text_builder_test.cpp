// Text: cell wrapping, colours and style, the shared widget setters, the dirty flag, cell
// sizing, and that a clean state does not repaint its cells.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/text_state.h"

namespace {

const char *const kWide = "\xE4\xB8\xAD";  // a two-column CJK character

struct WrapCase {
    const char *name;
    std::string text;
    int width, height;
    std::vector<std::string> rows;
};

TEST(TextBuilderTest, WrapsByCellFromTheTopLeft) {
    const std::string wide = kWide;
    const WrapCase cases[] = {
        {"line feed starts a row", "ab\ncd", 5, 2, {"ab   ", "cd   "}},
        {"wraps at the width", "abcdef", 4, 2, {"abcd", "ef  "}},
        {"stops at the last row", "abcdef", 4, 1, {"abcd"}},
        {"line feed right after a full row", "abcd\nef", 4, 2, {"abcd", "ef  "}},
        {"wide glyph at the last column moves down", "abc" + wide, 4, 2, {"abc ", wide + "  "}},
        {"wide glyph in one column shows ?", wide + wide, 1, 3, {"?", "?", " "}},
        {"zero-width cluster is skipped", "\xCC\x81" "a", 3, 1, {"a  "}},
        {"empty text", "", 2, 1, {"  "}},
        {"rows beyond the buffer are dropped", "a\nb\nc", 1, 2, {"a", "b"}},
        // A joiner joins the next code point, but never across the end of a line.
        {"line feed after a joiner", "a\u200d\nbc", 3, 2, {"a\u200d  ", "bc "}},
        {"line feed after a joiner and a mark", "a\u200d\u0301\nb", 2, 2,
         {"a\u200d\u0301 ", "b "}},
    };
    for (const WrapCase &c : cases) {
        SCOPED_TRACE(c.name);
        LoneWidget t(dulm_text_builder(), c.width, c.height);
        ASSERT_EQ(dulm_text_set_text(&t.obj, c.text.c_str()), DULM_OK);
        for (int y = 0; y < c.height; ++y) EXPECT_EQ(t.row(y), c.rows[size_t(y)]) << "row " << y;
    }
}

// Printable ASCII laid out without segmenting gives the cells segmenting gives, beside
// every kind of neighbour: another ASCII byte, a mark or selector that joins it, a line feed,
// a control byte and the text's end.
TEST(TextBuilderTest, AsciiCellsEqualSegmentedCells) {
    const char *const after[] = {"", "b", "\xCC\x81", "\xEF\xB8\x8F", "\xE2\x80\x8D", "\n", "\r",
                                 "\t", "\xE4\xB8\xAD", "\xFF"};
    auto no_style = [](DulmCell &) {};
    for (int c = 0x20; c < 0x7F; ++c) {
        for (const char *next : after) {
            const std::string text = std::string(1, char(c)) + next;
            SCOPED_TRACE(text);
            DulmCell laid[4]{}, want[4]{};
            dulm::layout_span(laid, 4, text.data(), int(text.size()), 0, 0, 0, 1, false, no_style);
            DulmGrapheme g{};
            const int n = dulm::grapheme_in_line(text.data(), int(text.size()), 0, &g);
            ASSERT_GT(n, 0);
            dulm_cell_set_grapheme(&want[0], text.data(), &g);
            EXPECT_EQ(laid[0].sym, want[0].sym);
            EXPECT_EQ(laid[0].sym_len, want[0].sym_len);
            EXPECT_EQ(laid[0].width, want[0].width);
            EXPECT_EQ(laid[0].flags, want[0].flags);
        }
    }
}

// A one-row Text's row is the top row the same Text shows two rows high, cell for cell and
// byte for byte, whatever its text holds: printable ASCII shorter, as long as or longer than
// the row, or beside a mark, a line feed, a control byte or a wide glyph; styled or not.
TEST(TextBuilderTest, AOneRowTextShowsTheTopRowOfATallerOne) {
    const std::string texts[] = {"", "a", "ab", "abc", "abcdefgh", "a\nb", "\nab", "ab\n",
                                 "a\xCC\x81", "ab\xCC\x81", "ab\xEF\xB8\x8F", "a\tb", "a\x01",
                                 "\xFF", std::string("a") + kWide, kWide, "  a "};
    for (const bool styled : {false, true})
        for (const int w : {1, 2, 3, 5})
            for (const std::string &text : texts) {
                SCOPED_TRACE(text + " at " + std::to_string(w) + (styled ? ", styled" : ""));
                LoneWidget one(dulm_text_builder(), w, 1), two(dulm_text_builder(), w, 2);
                for (LoneWidget *t : {&one, &two}) {
                    ASSERT_EQ(dulm_text_set_text(&t->obj, text.c_str()), DULM_OK);
                    if (!styled) continue;
                    ASSERT_EQ(dulm_text_set_style(&t->obj, 1, 1, 0, 1), DULM_OK);
                    ASSERT_EQ(dulm_text_set_fg(&t->obj, 4, 5, 6), DULM_OK);
                    ASSERT_EQ(dulm_text_set_bg(&t->obj, 7, 8, 9), DULM_OK);
                }
                const DulmCell *row = one.draw(), *top = two.draw();
                ASSERT_NE(row, nullptr);
                ASSERT_NE(top, nullptr);
                EXPECT_EQ(row_text(row, w, 0), row_text(top, w, 0));
                for (int x = 0; x < w; ++x)
                    EXPECT_EQ(std::memcmp(&row[x], &top[x], sizeof(DulmCell)), 0) << "cell " << x;
            }
}

// A one-row Text given text after text, drawn after each (only the cells a change touched
// repainted), shows byte for byte what a fresh Text given the last text once shows, whatever
// the texts hold and however its colours, style and width change between them.
TEST(TextBuilderTest, AOneRowTextSetAgainShowsWhatAFreshOneShows) {
    enum Look { kSame, kStyled, kPlain };
    struct Step {
        std::string text;
        int width = 6;
        Look look = kSame;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const std::string wide = kWide;
    const Case cases[] = {
        {"grows", {{"ab"}, {"abcd"}}},
        {"shrinks", {{"abcdef"}, {"ab"}}},
        {"one byte changes", {{"abcd"}, {"abXd"}, {"abXe"}}},
        {"changes past the row", {{"abcdefghij"}, {"abcdefghiK"}, {"abcdefG"}}},
        {"to and from a wide glyph", {{"abcd"}, {"ab" + wide}, {"xxab"}, {wide + "ab"}}},
        {"a mark joins the last byte", {{"abc"}, {"abc\xCC\x81"}, {"abc"}}},
        {"a control byte", {{"abc"}, {"a\x01" "c"}, {"abc"}}},
        {"line feeds", {{"abcd"}, {"ab\ncd"}, {"abcd"}, {"\nabc"}, {"abc"}}},
        {"emptied and filled", {{"abc"}, {""}, {"abc"}}},
        {"restyled between", {{"abc"}, {"abc", 6, kStyled}, {"abd"}, {"xbd", 6, kPlain}}},
        {"resized between", {{"abcdef"}, {"abcdef", 3}, {"abXdef", 3}, {"ab", 8}, {"abcdefgh", 8}}},
    };
    auto set_look = [](DulmObject *o, bool styled) {
        ASSERT_EQ(dulm_text_set_style(o, styled, 0, styled, styled), DULM_OK);
        ASSERT_EQ(dulm_text_set_fg(o, styled ? 1 : 230, styled ? 2 : 230, styled ? 3 : 230),
                  DULM_OK);
        ASSERT_EQ(styled ? dulm_text_set_bg(o, 4, 5, 6) : dulm_text_clear_bg(o), DULM_OK);
    };
    const uint64_t partial_before = dulm::partial_paint_count();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoneWidget kept(dulm_text_builder(), c.steps[0].width, 1);
        std::vector<bool> looks;  // given so far: a cleared background keeps its colour
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.text + " at " + std::to_string(step.width));
            if (step.look != kSame) {
                looks.push_back(step.look == kStyled);
                set_look(&kept.obj, looks.back());
            }
            if (step.width != kept.buf.width) kept.resize(step.width, 1);
            ASSERT_EQ(dulm_text_set_text(&kept.obj, step.text.c_str()), DULM_OK);
            LoneWidget fresh(dulm_text_builder(), step.width, 1);
            for (const bool styled : looks) set_look(&fresh.obj, styled);
            ASSERT_EQ(dulm_text_set_text(&fresh.obj, step.text.c_str()), DULM_OK);
            const DulmCell *row = kept.draw(), *want = fresh.draw();
            ASSERT_NE(row, nullptr);
            ASSERT_NE(want, nullptr);
            EXPECT_EQ(row_text(row, step.width, 0), row_text(want, step.width, 0));
            for (int x = 0; x < step.width; ++x)
                EXPECT_EQ(std::memcmp(&row[x], &want[x], sizeof(DulmCell)), 0) << "cell " << x;
        }
    }
    // The sets after a first draw repainted only what they changed.
    EXPECT_GT(dulm::partial_paint_count(), partial_before);
}

TEST(TextBuilderTest, WideGlyphGetsAContinuationCell) {
    LoneWidget t(dulm_text_builder(), 4, 1);
    ASSERT_EQ(dulm_text_set_text(&t.obj, (std::string("a") + kWide).c_str()), DULM_OK);
    const DulmCell &lead = t.at(1, 0);
    const DulmCell &cont = t.at(2, 0);
    EXPECT_EQ(lead.width, 2);
    EXPECT_STREQ(dulm_cell_text(&lead), kWide);
    EXPECT_EQ(cont.flags, DULM_CELL_FLAG_CONTINUATION);
    EXPECT_EQ(cont.width, 0);
    EXPECT_TRUE(same_rgb(cont.fg, lead.fg));
}

TEST(TextBuilderTest, EveryCellTakesColoursAndStyle) {
    LoneWidget t(dulm_text_builder(), 4, 2);
    ASSERT_EQ(dulm_text_set_text(&t.obj, "hi"), DULM_OK);
    ASSERT_EQ(dulm_text_set_style(&t.obj, 1, 0, 7, 0), DULM_OK);
    ASSERT_EQ(dulm_text_set_bg(&t.obj, 1, 2, 3), DULM_OK);
    DulmCell *cells = t.draw();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(same_rgb(cells[i].fg, {230, 230, 230}));
        EXPECT_TRUE(same_rgb(cells[i].bg, {1, 2, 3}));
        EXPECT_EQ(cells[i].custom_fg, 1);
        EXPECT_EQ(cells[i].custom_bg, 1);
        EXPECT_EQ(cells[i].bold, 1);
        EXPECT_EQ(cells[i].underline, 1);  // blank cells are underlined too
        EXPECT_EQ(cells[i].italic, 0);
        EXPECT_EQ(cells[i].dim, 0);
    }

    // Clearing the background makes it transparent but keeps the channels for later.
    ASSERT_EQ(dulm_text_clear_bg(&t.obj), DULM_OK);
    cells = t.draw();
    EXPECT_EQ(cells[5].custom_bg, 0);
    EXPECT_TRUE(same_rgb(cells[5].bg, {1, 2, 3}));
    ASSERT_EQ(dulm_text_set_bg(&t.obj, 9, 9, 9), DULM_OK);
    EXPECT_EQ(t.at(1, 1).custom_bg, 1);
}

struct StyleCase {
    int bold, italic, underlined, dim;
};

TEST(TextBuilderTest, EachStyleFlagReachesItsOwnCellAttribute) {
    const StyleCase cases[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 5, 0, -2}};
    for (const StyleCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bold << c.italic << c.underlined << c.dim);
        LoneWidget t(dulm_text_builder(), 3, 1);
        ASSERT_EQ(dulm_text_set_text(&t.obj, "a\xE4\xB8\xAD"), DULM_OK);
        ASSERT_EQ(dulm_text_set_style(&t.obj, c.bold, c.italic, c.underlined, c.dim), DULM_OK);
        for (int x = 0; x < 3; ++x) {  // a glyph, a wide glyph and its continuation
            SCOPED_TRACE(x);
            const DulmCell &cell = t.at(x, 0);
            EXPECT_EQ(cell.bold, c.bold != 0);
            EXPECT_EQ(cell.italic, c.italic != 0);
            EXPECT_EQ(cell.underline, c.underlined != 0);
            EXPECT_EQ(cell.dim, c.dim != 0);
        }
    }
}

TEST(TextBuilderTest, DefaultIsTransparentLightGrey) {
    LoneWidget t(dulm_text_builder(), 2, 1);
    const DulmCell &c = t.at(0, 0);
    EXPECT_TRUE(same_rgb(c.fg, {230, 230, 230}));
    EXPECT_EQ(c.custom_fg, 1);
    EXPECT_EQ(c.custom_bg, 0);
    EXPECT_EQ(t.row(0), "  ");
}

TEST(TextBuilderTest, ColourChannelsKeepTheirLowByte) {
    LoneWidget t(dulm_text_builder(), 1, 1);
    ASSERT_EQ(dulm_text_set_fg(&t.obj, 256 + 7, -1, 511), DULM_OK);
    EXPECT_TRUE(same_rgb(t.at(0, 0).fg, {7, 255, 255}));
}

TEST(TextBuilderTest, SettersRefuseAMissingObjectOrState) {
    DulmObject stateless{};
    const std::vector<std::function<int(DulmObject *)>> setters = {
        [](DulmObject *o) { return dulm_text_set_text(o, "x"); },
        [](DulmObject *o) { return dulm_text_set_fg(o, 1, 2, 3); },
        [](DulmObject *o) { return dulm_text_set_bg(o, 1, 2, 3); },
        [](DulmObject *o) { return dulm_text_clear_bg(o); },
        [](DulmObject *o) { return dulm_text_set_style(o, 1, 1, 1, 1); },
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(setters[i](nullptr), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(setters[i](&stateless), DULM_ERR_INVALID_ARGUMENT);
    }
}

TEST(TextBuilderTest, SetTextCopiesAndKeepsTheOldTextWhenTheCopyFails) {
    LoneWidget t(dulm_text_builder(), 3, 1);
    std::string mine = "abc";
    ASSERT_EQ(dulm_text_set_text(&t.obj, mine.c_str()), DULM_OK);
    mine[0] = 'X';
    EXPECT_EQ(t.row(0), "abc");

    // A text too long for the record's own room is copied into a block of its own.
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_text_set_text(&t.obj, "zzzzzzzzzzzzzzzzzzzz"), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(t.row(0), "abc");
    dulm_alloc_fail_at(1);  // a short one needs no allocation
    EXPECT_EQ(dulm_text_set_text(&t.obj, "zzz"), DULM_OK);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(t.row(0), "zzz");

    ASSERT_EQ(dulm_text_set_text(&t.obj, nullptr), DULM_OK);
    EXPECT_EQ(t.row(0), "   ");
}

// A Text whose lines are kept takes a new text into its own block (the record's own room
// while it fits there): a move or growth that fails keeps the old text and its rows; a text
// that fits needs no allocation.
TEST(TextBuilderTest, AKeptTextGrowsInItsBlockOrStaysWhole) {
    LoneWidget t(dulm_text_builder(), 4, 3);
    ASSERT_EQ(dulm_text_set_text(&t.obj, "ab"), DULM_OK);
    EXPECT_EQ(t.row(0), "ab  ");
    ASSERT_EQ(dulm_text_set_text(&t.obj, "ab\ncd"), DULM_OK);  // laid out and kept from here
    EXPECT_EQ(t.row(1), "cd  ");
    const std::string longer = "ab\ncd\nef and a tail past the record";
    for (const std::string &text : {longer, longer + " and more"}) {
        SCOPED_TRACE(text);
        const std::string row2 = t.row(2);
        dulm_alloc_fail_at(1);
        EXPECT_EQ(dulm_text_set_text(&t.obj, text.c_str()), DULM_ERR_OUT_OF_MEMORY);
        dulm_alloc_fail_at(0);
        EXPECT_EQ(t.row(1), "cd  ");
        EXPECT_EQ(t.row(2), row2);
        ASSERT_EQ(dulm_text_set_text(&t.obj, text.c_str()), DULM_OK);
        EXPECT_EQ(t.row(2), "ef a");
    }
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_text_set_text(&t.obj, "ab\nxy"), DULM_OK);  // back in the record's room
    EXPECT_EQ(dulm_text_set_text(&t.obj, "ab\nxz"), DULM_OK);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(t.row(0), "ab  ");
    EXPECT_EQ(t.row(1), "xz  ");
    EXPECT_EQ(t.row(2), "    ");
    std::string log = "ab\nxy";
    for (int k = 0; k < 40; ++k) {  // a log: the old text and a line
        log += "\nline " + std::to_string(k);
        ASSERT_EQ(dulm_text_set_text(&t.obj, log.c_str()), DULM_OK);
    }
    EXPECT_EQ(t.row(2), "line");
    ASSERT_EQ(dulm_text_set_text(&t.obj, "z"), DULM_OK);  // much shorter
    EXPECT_EQ(t.row(0), "z   ");
    EXPECT_EQ(t.row(1), "    ");
}

// A text given from the Text's own bytes (in its record or in its block, laid out and kept
// or not) is taken whole.
TEST(TextBuilderTest, ATextFromItsOwnBytesIsTakenWhole) {
    struct Case {
        const char *what, *first, *second;
        int from;
        const char *row0;
    };
    const Case cases[] = {
        {"in the record", "abcdef", nullptr, 2, "cdef    "},
        {"in the record, kept", "ab", "abcdef", 3, "def     "},
        {"in its block", "0123456789abcdefghij", nullptr, 12, "cdefghij"},
        {"in its block, kept", "ab", "0123456789abcdefghijkl", 4, "456789ab"},
        {"from the block into the record", "ab", "0123456789abcdefghij", 10, "abcdefgh"},
    };
    for (const Case &c : cases) {
        LoneWidget t(dulm_text_builder(), 8, 2);
        ASSERT_EQ(dulm_text_set_text(&t.obj, c.first), DULM_OK) << c.what;
        if (c.second) {
            ASSERT_EQ(dulm_text_set_text(&t.obj, c.second), DULM_OK) << c.what;
        }
        const auto *s = static_cast<const DulmTextState *>(t.obj.state);
        const std::string whole = s->text.get();
        ASSERT_EQ(dulm_text_set_text(&t.obj, s->text.get() + c.from), DULM_OK) << c.what;
        EXPECT_EQ(std::string(s->text.get()), whole.substr(size_t(c.from))) << c.what;
        EXPECT_EQ(t.row(0), c.row0) << c.what;
    }
}

// Texts on either side of the record's room (15 bytes and its NUL there, 16 in a block),
// set one after another with or without a draw between (a draw keeps the lines, so the next
// text takes the kept path): each reads back whole and the fields beside the room stay.
TEST(TextBuilderTest, TextsAtTheRoomsBoundLeaveTheFieldsBesideIt) {
    const std::string base = "0123456789abcdefghij";
    const size_t lengths[] = {15, 16, 15, 14, 16, 0, 15, 20, 15};
    for (const bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "drawn between" : "set only");
        LoneWidget t(dulm_text_builder(), 4, 5);
        ASSERT_EQ(dulm_text_set_fg(&t.obj, 1, 2, 3), DULM_OK);
        ASSERT_EQ(dulm_text_set_bg(&t.obj, 4, 5, 6), DULM_OK);
        ASSERT_EQ(dulm_text_set_style(&t.obj, 1, 0, 0, 1), DULM_OK);
        const auto *s = static_cast<const DulmTextState *>(t.obj.state);
        for (size_t n : lengths) {
            const std::string text = base.substr(20 - n);  // a new first byte each time
            SCOPED_TRACE(text);
            ASSERT_EQ(dulm_text_set_text(&t.obj, text.c_str()), DULM_OK);
            if (drawn) {
                ASSERT_NE(t.draw(), nullptr);
            }
            EXPECT_EQ(std::string(s->text.get()), text);
            EXPECT_EQ(t.row(3), (text + "                ").substr(12, 4));
            EXPECT_EQ((std::vector<int>{s->fg.r, s->fg.g, s->fg.b, s->bg.r, s->bg.g, s->bg.b,
                                        s->bg_set, s->bold, s->italic, s->underline, s->dim}),
                      (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 1, 0, 0, 1}));
        }
    }
}

TEST(TextBuilderTest, HandleInputReportsEachChangeOnce) {
    LoneWidget t(dulm_text_builder(), 3, 1);
    EXPECT_EQ(t.input(), 1);  // a new state is dirty
    EXPECT_EQ(t.input(), 0);
    dulm_text_set_fg(&t.obj, 1, 1, 1);
    dulm_text_set_text(&t.obj, "a");
    EXPECT_EQ(t.input(1, 1), 1);  // two setters, one redraw
    EXPECT_EQ(t.input(1, 1), 0);
}

TEST(TextBuilderTest, SizingKeepsAnArrayOfTheSameCellCount) {
    LoneWidget t(dulm_text_builder(), 4, 6);
    ASSERT_EQ(dulm_text_set_text(&t.obj, "ab\ncdefg"), DULM_OK);
    DulmCell *first = t.draw();
    ASSERT_NE(first, nullptr);
    t.input();  // clear dirty

    t.resize(6, 4);
    EXPECT_EQ(t.input(), 0);       // same cell count: nothing replaced
    EXPECT_EQ(t.draw(), first);    // the same array, repainted for the new shape
    EXPECT_EQ(t.row(0), "ab    ");
    EXPECT_EQ(t.row(1), "cdefg ");

    t.resize(3, 3);
    EXPECT_EQ(t.input(), 1);  // a new array
    EXPECT_EQ(t.row(1), "cde");
}

TEST(TextBuilderTest, DrawRefusesEmptyAndUnrepresentableSizes) {
    const int sizes[][2] = {{0, 3}, {3, 0}, {-1, 2}, {INT32_MAX, INT32_MAX}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        LoneWidget t(dulm_text_builder(), s[0], s[1]);
        t.input();
        EXPECT_EQ(t.draw(), nullptr);
        EXPECT_EQ(t.input(), 0);
    }
}

TEST(TextBuilderTest, DrawFailsWhenTheCellsCannotBeAllocatedAndRetries) {
    LoneWidget t(dulm_text_builder(), 2, 2);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(t.draw(), nullptr);
    dulm_alloc_fail_at(0);
    EXPECT_NE(t.draw(), nullptr);
}

TEST(TextBuilderTest, CleanStateDoesNotRepaint) {
    LoneWidget t(dulm_text_builder(), 3, 1);
    ASSERT_EQ(dulm_text_set_text(&t.obj, "abc"), DULM_OK);
    DulmCell *cells = t.draw();
    dulm_cell_set_char(&cells[0], 'Z');  // a mark a repaint would overwrite
    EXPECT_EQ(t.draw(), cells);
    EXPECT_STREQ(dulm_cell_text(&cells[0]), "Z");

    // A new text repaints the cells it changes; the same text again changes nothing.
    ASSERT_EQ(dulm_text_set_text(&t.obj, "abc"), DULM_OK);
    EXPECT_STREQ(dulm_cell_text(&t.draw()[0]), "Z");
    ASSERT_EQ(dulm_text_set_text(&t.obj, "abd"), DULM_OK);
    EXPECT_STREQ(dulm_cell_text(&t.draw()[2]), "d");
    EXPECT_STREQ(dulm_cell_text(&cells[0]), "Z");
    ASSERT_EQ(dulm_text_set_text(&t.obj, "xbd"), DULM_OK);
    EXPECT_STREQ(dulm_cell_text(&t.draw()[0]), "x");
}

TEST(TextBuilderTest, NoStateDrawsNothing) {
    DulmObject obj{};
    DulmBuffer buf{};
    buf.object = &obj;
    buf.width = buf.height = 2;
    EXPECT_EQ(dulm_text_builder()->draw(&obj, &buf), nullptr);
    EXPECT_EQ(dulm_text_builder()->draw(nullptr, &buf), nullptr);
    EXPECT_EQ(dulm_text_builder()->handle_input(nullptr, 1, 1, nullptr), 0);
    dulm_text_builder()->destroy(nullptr);
}

using TextSceneTest = BuilderSceneTest;

TEST_F(TextSceneTest, SettersMarkTheBufferForRedraw) {
    int uid = make("TextBuilder", 0.5f, 0.1f);
    ASSERT_GT(uid, 0);
    build();
    DulmBuffer *b = buffer(uid);
    ASSERT_EQ(b->required_redraw, 0);
    int generation = b->redraw_generation;
    ASSERT_EQ(dulm_text_set_text(handle(uid), "hello"), DULM_OK);
    EXPECT_EQ(b->required_redraw, 1);
    EXPECT_EQ(b->redraw_generation, generation + 1);
    build();
    EXPECT_EQ(row_text(b->pixels, b->width, 0).substr(0, 5), "hello");
}

}  // namespace
