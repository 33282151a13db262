// Divider: the line's position for both orientations, its symbol and colour, and the
// transparent cells around it.
#include <gtest/gtest.h>

#include "builder_harness.h"
#include "builders/builder.h"

namespace {

// Draws a lone divider at small sizes and compares whole rows of text, so both the line's place
// and the blanks around it are checked. Setters are followed directly by reads of rows or cells,
// which must already show the change. The last test also covers the input result and the refusal
// of objects without state.
TEST(DividerDrawTest, HorizontalLineOnTheMiddleRow) {
    for (int h : {1, 3, 4}) {
        SCOPED_TRACE(h);
        LoneWidget d(dulm_divider_builder(), 10, h);
        // Integer division picks the lower of two middle rows: height 4 gives row 2, height 3 row
        // 1, height 1 row 0.
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(d.row(y), y == h / 2 ? std::string(10, '-') : std::string(10, ' ')) << y;
    }
}

TEST(DividerDrawTest, VerticalLineInTheMiddleColumn) {
    LoneWidget d(dulm_divider_builder(), 5, 6);
    ASSERT_EQ(dulm_divider_set_orientation(&d.obj, 1), DULM_OK);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(d.row(y), "  -  ") << y;
    // An even width takes the right one of the two middle columns: 4 / 2 = 2.
    d.resize(4, 2);
    EXPECT_EQ(d.row(1), "  - ");
    ASSERT_EQ(dulm_divider_set_orientation(&d.obj, 2), DULM_OK);  // only 1 is vertical
    EXPECT_EQ(d.row(1), "----");
}

TEST(DividerDrawTest, EveryCellLeavesItsBackgroundBelow) {
    LoneWidget d(dulm_divider_builder(), 3, 3);
    // Colour parts keep their low byte and are not clamped: 300 becomes 300 - 256 = 44, and -1
    // becomes 255.
    ASSERT_EQ(dulm_divider_set_color(&d.obj, 300, 2, -1), DULM_OK);
    for (int k = 0; k < 9; ++k) {
        const DulmCell &c = d.at(k % 3, k / 3);
        EXPECT_TRUE(same_rgb(c.fg, {44, 2, 255})) << k;
        EXPECT_EQ(c.custom_fg, 1) << k;
        EXPECT_EQ(c.custom_bg, 0) << k;
    }
}

TEST(DividerFunctionsTest, SymbolIsTheLowByteAndZeroRestoresTheDash) {
    LoneWidget d(dulm_divider_builder(), 3, 1);
    const struct {
        int sym;
        // 0x13D has the low byte 0x3D, which is '=', while 256 has the low byte 0 and so brings
        // back the dash.
        const char *row;
    } cases[] = {{'=', "==="}, {0, "---"}, {0x13D, "==="}, {256, "---"}, {'*', "***"}};
    for (const auto &c : cases) {
        ASSERT_EQ(dulm_divider_set_symbol(&d.obj, c.sym), DULM_OK);
        EXPECT_EQ(d.row(0), c.row) << c.sym;
    }
    // The setters left a change pending; the first call reports it and clears it, so the second
    // returns 0.
    EXPECT_EQ(d.input(), 1);
    EXPECT_EQ(d.input(), 0);
    DulmObject none{};
    for (DulmObject *o : {static_cast<DulmObject *>(nullptr), &none}) {
        EXPECT_EQ(dulm_divider_set_symbol(o, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_divider_set_orientation(o, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_divider_set_color(o, 1, 2, 3), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_divider_builder()->draw(o, &d.buf), nullptr);
    }
}

}  // namespace
