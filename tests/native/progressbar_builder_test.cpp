// ProgressBar: the bar, its brackets and the percentage at several widths and values, the
// style, the clamping of stored values (NaN and infinities included) and the draw without
// state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builder_harness.h"
#include "builders/builder.h"

namespace {

// With the percentage shown, seven columns go to the brackets, the four-column number and a
// trailing blank, so width 20 leaves 13 cells: 13 x 0.5 + 0.5 = 7 filled. With it hidden only the
// brackets are taken off: 18 x 0.5 + 0.5 = 9.5, cut to 9.
TEST(ProgressBarDrawTest, BarAndPercentageAtSeveralWidthsAndValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Widths 6 and 1 have no room for the seven fixed columns, so their rows end without a closing
    // bracket or a number. At 0.04 the added half matters: 13 x 0.04 + 0.5 = 1.02 fills one cell.
    struct Case {
        int w;
        float value;
        int show;
        const char *row;
    } cases[] = {
        {20, 0.5f, 1, "[#######------] 50% "},
        {20, 1.0f, 1, "[#############]100% "},
        {20, 0.0f, 1, "[-------------]  0% "},
        {20, 0.5f, 0, "[#########---------]"},
        {10, 0.0f, 0, "[--------]"},
        {6, 1.0f, 1, "[#####"},
        {8, 0.5f, 1, "[#] 50% "},  // c = 1: 1 x 0.5 + 0.5 gives one filled cell
        {3, 0.5f, 0, "[#]"},
        {1, 1.0f, 1, "["},
        {20, 2.0f, 1, "[#############]100% "},
        {20, -1.0f, 1, "[-------------]  0% "},
        {20, inf, 1, "[#############]100% "},
        {20, -inf, 1, "[-------------]  0% "},
        {20, nan, 1, "[-------------]  0% "},
        {20, 0.04f, 1, "[#------------]  4% "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " at " << c.value);
        LoneWidget b(dulm_progressbar_builder(), c.w, 1);
        // Out-of-range values and NaN are accepted and clamped, so even those cases expect
        // DULM_OK.
        ASSERT_EQ(dulm_progressbar_set_value(&b.obj, c.value), DULM_OK);
        dulm_progressbar_show_percentage(&b.obj, c.show);
        EXPECT_EQ(b.row(0), c.row);
    }
}

TEST(ProgressBarDrawTest, ColoursAndStyle) {
    LoneWidget b(dulm_progressbar_builder(), 20, 3);
    ASSERT_EQ(dulm_progressbar_set_value(&b.obj, 0.5f), DULM_OK);
    // In a widget three rows high the bar sits on the middle row, and the rows around it are
    // painted as spaces.
    EXPECT_EQ(b.row(0), std::string(20, ' '));
    EXPECT_EQ(b.row(1), "[#######------] 50% ");
    EXPECT_TRUE(same_rgb(b.at(0, 1).fg, {180, 180, 180}));
    EXPECT_TRUE(same_rgb(b.at(1, 1).fg, {80, 200, 120}));
    EXPECT_TRUE(same_rgb(b.at(1, 1).bg, {30, 30, 30}));
    // Columns 1 to 7 are filled, so column 8 is the first empty cell; column 16 is the 5 of 50%.
    EXPECT_TRUE(same_rgb(b.at(8, 1).fg, {80, 80, 80}));
    EXPECT_TRUE(same_rgb(b.at(16, 1).fg, {200, 200, 200}));
    EXPECT_TRUE(same_rgb(b.at(5, 0).fg, {80, 80, 80}));
    EXPECT_EQ(b.at(5, 0).custom_bg, 1);

    // The two triples colour the filled and the empty cells; the background keeps its default, as
    // the checks below show.
    ASSERT_EQ(dulm_progressbar_set_style(&b.obj, '=', 0, 1, 2, 3, 4, 5, 6), DULM_OK);
    EXPECT_EQ(b.row(1), "[=======      ] 50% ");  // an empty byte of 0 draws a space
    EXPECT_TRUE(same_rgb(b.at(1, 1).fg, {1, 2, 3}));
    EXPECT_TRUE(same_rgb(b.at(1, 1).bg, {30, 30, 30}));
    EXPECT_TRUE(same_rgb(b.at(9, 1).fg, {4, 5, 6}));
}

TEST(ProgressBarFunctionsTest, ValuesAreStoredWithinTheUnitRange) {
    LoneWidget b(dulm_progressbar_builder(), 4, 1);
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float given, stored;
    } cases[] = {{0.5f, 0.5f}, {-1.0f, 0.0f}, {2.0f, 1.0f}, {inf, 1.0f}, {-inf, 0.0f},
                 {std::nanf(""), 0.0f}, {1e-30f, 1e-30f}};
    for (const auto &c : cases) {
        EXPECT_EQ(dulm_progressbar_set_value(&b.obj, c.given), DULM_OK);
        // Exact comparison works because clamping leaves in-range values untouched, even one as
        // small as 1e-30.
        EXPECT_EQ(dulm_progressbar_get_value(&b.obj), c.stored) << c.given;
    }
    // The seven calls above add up to one report: the first input call returns 1 and uses up the
    // mark, the second finds none.
    EXPECT_EQ(b.input(), 1);  // setters dirty the state
    EXPECT_EQ(b.input(), 0);
}

// Whatever value the state holds, the draw clamps it before any conversion (checked for
// undefined conversions under the sanitizer build).
TEST(ProgressBarDrawTest, AnyStoredValueDrawsSafely) {
    LoneWidget b(dulm_progressbar_builder(), 12, 1);
    // The value follows the cell store at the head of the state.
    auto *value = reinterpret_cast<float *>(static_cast<char *>(b.obj.state) + sizeof(dulm::CellStore));
    // A value set the normal way must show up through the raw pointer, or the test stops before
    // writing to the wrong place in the state.
    ASSERT_EQ(dulm_progressbar_set_value(&b.obj, 0.75f), DULM_OK);
    ASSERT_EQ(*value, 0.75f);
    // 3e38 is finite, but five cells or 100 percent times it would pass the largest float, about
    // 3.4e38, so clamping has to come before the scaling.
    const struct {
        float stored;
        const char *row;
    } cases[] = {{std::nanf(""), "[-----]  0%"},
                 {std::numeric_limits<float>::infinity(), "[#####]100%"},
                 {-std::numeric_limits<float>::infinity(), "[-----]  0%"},
                 {3e38f, "[#####]100%"},
                 {-3e38f, "[-----]  0%"}};
    for (const auto &c : cases) {
        *value = c.stored;
        // Uses up the mark left by the previous round; the raw write above sets none, so the
        // setter call below is what asks for the new draw.
        b.input();
        dulm_progressbar_show_percentage(&b.obj, 1);  // repaint
        EXPECT_EQ(b.row(0), std::string(c.row) + " ") << c.stored;
    }
}

// Covers both a null object and a zeroed one whose state is null.
TEST(ProgressBarFunctionsTest, MissingObjectOrState) {
    DulmObject none{};
    for (DulmObject *o : {static_cast<DulmObject *>(nullptr), &none}) {
        EXPECT_EQ(dulm_progressbar_set_value(o, 0.5f), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_progressbar_get_value(o), 0.0f);
        EXPECT_EQ(dulm_progressbar_set_style(o, 1, 2, 3, 4, 5, 6, 7, 8), DULM_ERR_INVALID_ARGUMENT);
        dulm_progressbar_show_percentage(o, 0);
        EXPECT_EQ(dulm_progressbar_builder()->handle_input(o, 1, 1, nullptr), 0);
    }
}

TEST(ProgressBarDrawTest, WithoutStateDrawsATemporaryBlankArray) {
    DulmObject none{};
    DulmBuffer buf{};
    buf.width = 3;
    buf.height = 2;
    DulmCell *cells = dulm_progressbar_builder()->draw(&none, &buf);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(row_text(cells, 3, 1), "   ");
    // Index 5 is the last cell of the 3 x 2 array, so the fill is checked to its end.
    EXPECT_TRUE(same_rgb(cells[5].fg, {255, 255, 255}));
    EXPECT_TRUE(same_rgb(cells[5].bg, {0, 0, 0}));
    EXPECT_EQ(cells[5].custom_bg, 1);
    // The caller owns this array and must free it; the zero-width draw below returns null and
    // leaves nothing to free.
    dulm_free(cells);
    buf.width = 0;
    EXPECT_EQ(dulm_progressbar_builder()->draw(&none, &buf), nullptr);
}

TEST(ProgressBarDrawTest, ResizeSizesOnlyForAPositiveSize) {
    LoneWidget b(dulm_progressbar_builder(), 5, 1);
    b.desc->resize(&b.obj, &b.buf, 0, 1);
    EXPECT_EQ(b.buf.required_redraw, 0);
    // The width and height match those the widget was made with, yet the redraw is still
    // requested.
    b.desc->resize(&b.obj, &b.buf, 5, 1);
    EXPECT_EQ(b.buf.required_redraw, 1);
}

}  // namespace
