// The benchmark scene generators: the worked values of the generator and of each fill, the
// division checks, and that no fill writes outside the cells on small or empty buffers.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "engine/pixels/pixels.h"

namespace {

// Owns the cells that `fb` points into, so a copied Screen would still draw into the first one;
// build it where it is used.
struct Screen {
    std::vector<DulmCell> cells;
    DulmFinalBuffer fb{};
    // Cells exist only if both sides are positive. A 5 by 0 screen has none and a null cell
    // pointer, yet `fb` keeps the width 5, which lets the tests catch a fill that trusts one side
    // alone.
    Screen(int w, int h) : cells(size_t(w > 0 && h > 0 ? w * h : 0)) {
        for (DulmCell &c : cells) dulm_cell_set_char(&c, ' ');
        fb = DulmFinalBuffer{cells.empty() ? nullptr : cells.data(), w, h, 1, 0, nullptr};
    }
    const DulmCell &at(int x, int y) const { return cells[size_t(y * fb.width + x)]; }
    // Takes the first byte of the cell's text, enough for the ASCII characters that these scenes
    // draw.
    char ch(int x, int y) const { return dulm_cell_text(&at(x, y))[0]; }
    std::string row(int y) const {
        std::string s;
        for (int x = 0; x < fb.width; ++x) s += ch(x, y);
        return s;
    }
};

void expect_rgb(const DulmRgb &c, int r, int g, int b) {
    EXPECT_EQ(c.r, r);
    EXPECT_EQ(c.g, g);
    EXPECT_EQ(c.b, b);
}

// The expected values fix the order of the draws for seed 1: one draw more, or two swapped, would
// change the colours. The symbols filled from the same seed begin with the same '7'.
TEST(BenchScenes, RandomFillFollowsTheWorkedDraws) {
    Screen s(1, 1);
    ASSERT_EQ(dulm_bench_fill_random(&s.fb, 1), 0);
    const DulmCell &c = s.at(0, 0);
    EXPECT_EQ(std::string(dulm_cell_text(&c)), "7");
    expect_rgb(c.fg, 126, 129, 107);
    expect_rgb(c.bg, 75, 251, 226);
    EXPECT_EQ(c.custom_fg, 1);
    EXPECT_EQ(c.custom_bg, 1);
    EXPECT_EQ(c.q_cached, 0);

    char text[5];
    dulm_bench_fill_symbols(text, sizeof text, 1);
    // The fill writes all five bytes and no terminator, so the string is built with its length.
    EXPECT_EQ(std::string(text, sizeof text), "7ZKCq");
}

TEST(BenchScenes, ContentUpdateWritesItsFirstCellForSeedZero) {
    Screen s(4, 1);
    ASSERT_EQ(dulm_bench_fill_content_update(&s.fb, 0), 0);
    EXPECT_EQ(s.ch(0, 0), '}');
    expect_rgb(s.at(0, 0).bg, 4, 101, 170);
    expect_rgb(s.at(0, 0).fg, 255, 255, 255);
}

TEST(BenchScenes, GradientAndInputCellPositions) {
    Screen g(3, 1);
    dulm_bench_fill_gradient(&g.fb, 0);
    EXPECT_EQ(g.row(0), " !\"");
    // At frame 0 red counts up with x and green down from 255: x = 2 gives 2 and 253, and the
    // background swaps the two.
    expect_rgb(g.at(2, 0).fg, 2, 253, 128);
    expect_rgb(g.at(2, 0).bg, 253, 2, 128);
    // A negative frame wraps and does not leave the range: the character steps back from ' ' to
    // '~', the last printable one, and red goes from 0 to 255.
    dulm_bench_fill_gradient(&g.fb, -1);
    EXPECT_EQ(g.ch(0, 0), '~');
    expect_rgb(g.at(0, 0).fg, 255, 0, 128);

    Screen s(10, 3);
    // Frame 25 is 2 * 10 + 5, hence column 5 of row 2. Frame -1 counts back from the end to cell
    // 29, column 9 of row 2.
    ASSERT_EQ(dulm_bench_fill_input_cell(&s.fb, 25), 0);
    EXPECT_EQ(s.ch(5, 2), '_');
    ASSERT_EQ(dulm_bench_fill_input_cell(&s.fb, -1), 0);
    EXPECT_EQ(s.ch(9, 2), '_');
    expect_rgb(s.at(9, 2).bg, 60, 60, 60);
}

TEST(BenchScenes, VirtualListLabelsAndTableBorders) {
    Screen v(10, 2);
    dulm_bench_fill_virtual_list(&v.fb, 1, 100);
    EXPECT_EQ(v.row(0), " Row 3    ");
    EXPECT_EQ(v.row(1), " Row 4    ");
    expect_rgb(v.at(0, 0).bg, 40, 40, 40);
    expect_rgb(v.at(0, 1).bg, 50, 50, 50);
    // Two items fill the two rows exactly, so there is one possible start and any frame number
    // must lead to it.
    dulm_bench_fill_virtual_list(&v.fb, 7, 2);  // range 1: always from 0
    EXPECT_EQ(v.row(0), " Row 0    ");

    // Each of the three columns is 10 / 3 = 3 cells wide, which puts the borders at 0, 3 and 6 and
    // the closing one at 9.
    Screen t(10, 2);
    ASSERT_EQ(dulm_bench_fill_table(&t.fb, 3, 0), 0);
    EXPECT_EQ(t.row(0), "+--+--+--+");
    const std::string body = t.row(1);
    for (int x : {0, 3, 6, 9}) EXPECT_EQ(body[size_t(x)], '|');
    EXPECT_EQ(body.substr(1, 2), "BB");  // "A" + row 1 + frame 0 + column 0
}

TEST(BenchScenes, DashboardBandsLeaveTheGapAndWriteTheStatusRow) {
    Screen s(12, 10);
    // Dots mark the cells the fill leaves alone, which makes the gap in rows 7 and 8 visible.
    for (DulmCell &c : s.cells) dulm_cell_set_char(&c, '.');
    // Title and status row leave 8 of 10 rows, and 8 / 3 = 2 for each service: A has rows 1 and 2,
    // B 3 and 4, C 5 and 6, and two rows remain over. The digits begin at frame plus service, so
    // 4, 5 and 6.
    ASSERT_EQ(dulm_bench_fill_dashboard(&s.fb, 3, 4), 0);
    EXPECT_EQ(s.row(0), " DULM Servic");
    EXPECT_EQ(s.row(1), "AAAAAAAAAA45");
    EXPECT_EQ(s.row(3), "BBBBBBBBBB56");
    EXPECT_EQ(s.row(6), "CCCCCCCCCC67");
    EXPECT_EQ(s.row(7), "............");
    EXPECT_EQ(s.row(8), "............");
    EXPECT_EQ(s.row(9), "            ");
    expect_rgb(s.at(0, 9).bg, 20, 60, 120);

    Screen many(12, 10);
    // 8 / 20 would give no rows at all, so each service gets one and those beyond the eighth are
    // left out; the status row must stay free of them.
    ASSERT_EQ(dulm_bench_fill_dashboard(&many.fb, 20, 0), 0);
    EXPECT_EQ(many.ch(0, 8), 'H');  // services 0 to 7, one row each
    EXPECT_EQ(many.ch(0, 9), ' ');
}

TEST(BenchScenes, DirtyRowsAndTreeRows) {
    Screen s(4, 3);
    for (DulmCell &c : s.cells) dulm_cell_set_char(&c, '.');
    ASSERT_EQ(dulm_bench_fill_dirty_rows(&s.fb, 2, 4), 0);  // row 1, twice
    EXPECT_EQ(s.row(0), "....");
    EXPECT_NE(s.row(1), "....");
    EXPECT_EQ(s.row(2), "....");
    // A count of 0 draws nothing, not even a root row.
    dulm_bench_fill_tree(&s.fb, 0, 1);
    EXPECT_EQ(s.row(0), "....");
    // Far more nodes than the three rows can show: the screen is filled and the rest is cut off.
    // The background flag must be 0 also in row 1, which the dirty rows wrote before.
    dulm_bench_fill_tree(&s.fb, 99, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_GE(s.ch(x, y), 'A');
            EXPECT_LE(s.ch(x, y), 'Z');
            EXPECT_EQ(s.at(x, y).custom_bg, 0);
        }
}

TEST(BenchScenes, DivisionChecksComeBeforeTheirWrites) {
    Screen s(4, 4);
    struct Case {
        const char *what;
        std::function<int(DulmFinalBuffer *)> fill;
        int status;
    };
    const Case cases[] = {
        {"grid rows 0", [](DulmFinalBuffer *b) { return dulm_bench_fill_layout_grid(b, 0, 1, 0); },
         DULM_ERR_INVALID_ARGUMENT},
        {"grid cols 0", [](DulmFinalBuffer *b) { return dulm_bench_fill_layout_grid(b, 1, 0, 0); },
         DULM_ERR_INVALID_ARGUMENT},
        {"table cols 0", [](DulmFinalBuffer *b) { return dulm_bench_fill_table(b, 0, 0); },
         DULM_ERR_INVALID_ARGUMENT},
        {"input cell, most negative frame over -1 columns",
         [](DulmFinalBuffer *b) {
             // A changed copy of the descriptor, so the width of the shared screen stays right for
             // the cases after it. INT32_MIN / -1 would be 2147483648, one more than an int32_t
             // holds, and has to be refused before the division.
             DulmFinalBuffer odd = *b;
             odd.width = -1;
             return dulm_bench_fill_input_cell(&odd, INT32_MIN);
         },
         DULM_ERR_OUT_OF_RANGE},
        {"table, most negative width over -1",
         [](DulmFinalBuffer *b) {
             DulmFinalBuffer odd = *b;
             // The same overflow with the roles changed: here the width is the dividend and the
             // column count of -1 the divisor.
             odd.width = INT32_MIN;
             return dulm_bench_fill_table(&odd, -1, 0);
         },
         DULM_ERR_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        // Filled again for each case, so a write shows up under the case that made it.
        for (DulmCell &cell : s.cells) dulm_cell_set_char(&cell, '.');
        EXPECT_EQ(c.fill(&s.fb), c.status) << c.what;
        EXPECT_EQ(s.row(0) + s.row(3), "........") << c.what;
    }
    Screen d(5, 3);
    EXPECT_EQ(dulm_bench_fill_dashboard(&d.fb, 0, 0), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(d.row(0), " DULM");  // the title row comes first
    // No cells means nothing to take the frame modulo of; the fill must answer with an error
    // before dividing by zero.
    Screen empty(0, 0);
    EXPECT_EQ(dulm_bench_fill_input_cell(&empty.fb, 3), DULM_ERR_INVALID_ARGUMENT);
}

// Every fill on empty, one-cell, one-row, one-column and row-less buffers: the sanitizer
// build catches any write outside the cells.
TEST(BenchScenes, NoFillWritesOutsideSmallBuffers) {
    const std::pair<int, int> sizes[] = {{0, 0}, {1, 1}, {1, 7}, {7, 1}, {5, 0}, {0, 5}, {2, 2}};
    for (auto [w, h] : sizes) {
        // The extreme frames matter because adding a column to INT32_MAX, or negating INT32_MIN,
        // does not fit an int32_t.
        for (int32_t f : {0, 1, -1, 7, INT32_MAX, INT32_MIN}) {
            Screen s(w, h);
            DulmFinalBuffer *b = &s.fb;
            dulm_bench_fill_random(b, f);
            dulm_bench_fill_gradient(b, f);
            dulm_bench_fill_content_update(b, f);
            dulm_bench_fill_tree(b, 3, f);
            dulm_bench_fill_layout_grid(b, 2, 3, f);
            dulm_bench_fill_layout_grid(b, -2, -3, f);
            dulm_bench_fill_scroll(b, f);
            dulm_bench_fill_virtual_list(b, f, 50);
            dulm_bench_fill_table(b, 4, f);
            dulm_bench_fill_table(b, -4, f);
            dulm_bench_fill_dirty_rows(b, 5, f);
            dulm_bench_fill_dashboard(b, 3, f);
            dulm_bench_fill_dashboard(b, -3, f);
            dulm_bench_fill_fps_region(b, f, 30);
            dulm_bench_fill_input_cell(b, f);
        }
    }
    // Nothing is compared above; reaching this line without a crash or a sanitizer report is the
    // result.
    SUCCEED();
}

TEST(BenchScenes, ScrollMovesRowsUpAndClearsTheColourCache) {
    Screen s(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            dulm_cell_set_char(&s.cells[size_t(y * 3 + x)], 'a' + y);
            // Set on every cell beforehand, so the check at the end can tell a cleared flag from
            // one that was never set, in the moved rows as well as in the new one.
            s.cells[size_t(y * 3 + x)].q_cached = 1;
        }
    ASSERT_EQ(dulm_bench_fill_scroll(&s.fb, 2), 0);
    // The rows were "aaa", "bbb" and "ccc": the first is lost, the others move up by one and the
    // last row is written anew.
    EXPECT_EQ(s.row(0), "bbb");
    EXPECT_EQ(s.row(1), "ccc");
    expect_rgb(s.at(0, 2).fg, 200, 200, 200);
    for (const DulmCell &c : s.cells) EXPECT_EQ(c.q_cached, 0);
}

}  // namespace
