// Status: the centred "[LEVEL] text" in the level's colour over no background, the palette,
// the level's range, and the text setter.
#include <gtest/gtest.h>

#include "builder_harness.h"
#include "builders/builder.h"

namespace {

// Label, space and text are centred as one string, with the odd cell on the right: "[WARN] disk"
// takes 11 of 20 cells, so 4 go before it and 5 after. A string that is too long starts at 0 and
// is cut. Wide characters count as two cells, and with an empty text the space after the label
// still counts.
TEST(StatusDrawTest, LevelLabelAndTextAreCentred) {
    struct Case {
        int w, level;
        const char *text;
        const char *row;
        DulmRgb colour;
    } cases[] = {
        {20, 2, "disk", "    [WARN] disk     ", {255, 193, 7}},
        {20, 0, "idle", "    [IDLE] idle     ", {160, 167, 176}},
        {16, 1, "up", "    [OK] up     ", {74, 196, 126}},
        {16, 3, "down", "  [ERROR] down  ", {230, 86, 72}},
        {8, 3, "failure", "[ERROR] ", {230, 86, 72}},
        {4, 2, "x", "[WAR", {255, 193, 7}},
        {6, 1, "", "[OK]  ", {74, 196, 126}},
        {12, 1, "界界", " [OK] 界界  ", {74, 196, 126}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        LoneWidget s(dulm_status_builder(), c.w, 1);
        ASSERT_EQ(dulm_status_set_level(&s.obj, c.level), DULM_OK);
        ASSERT_EQ(dulm_status_set_text(&s.obj, c.text), DULM_OK);
        EXPECT_EQ(s.row(0), c.row);
        // The outermost cells are often padding, so this shows that blanks carry the level's
        // colour too.
        for (int x : {0, c.w - 1}) {
            EXPECT_TRUE(same_rgb(s.at(x, 0).fg, c.colour)) << x;
            EXPECT_EQ(s.at(x, 0).custom_bg, 0) << x;
            EXPECT_EQ(s.at(x, 0).custom_fg, 1) << x;
        }
    }
}

// Without any setter call, level 0 and the text "idle" apply; of 3 rows, row 1 is used.
TEST(StatusDrawTest, DefaultIsIdleOnTheMiddleRow) {
    LoneWidget s(dulm_status_builder(), 13, 3);
    EXPECT_EQ(s.row(0), std::string(13, ' '));
    EXPECT_EQ(s.row(1), " [IDLE] idle ");
    EXPECT_EQ(s.row(2), std::string(13, ' '));
}

// The palette's order is not the level order: idle is given last but is level 0. Components keep
// their low byte, so 266 becomes 10 and -1 becomes 255.
TEST(StatusFunctionsTest, PaletteIsGivenOkWarnErrorIdle) {
    LoneWidget s(dulm_status_builder(), 10, 1);
    ASSERT_EQ(dulm_status_set_palette(&s.obj, 1, 2, 3, 4, 5, 6, 7, 8, 9, 266, 11, -1), DULM_OK);
    const DulmRgb expected[] = {{10, 11, 255}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    for (int level = 0; level < 4; ++level) {
        ASSERT_EQ(dulm_status_set_level(&s.obj, level), DULM_OK);
        EXPECT_TRUE(same_rgb(s.at(2, 0).fg, expected[level])) << level;
    }
}

TEST(StatusFunctionsTest, LevelsOutsideTheirSetChangeNothing) {
    LoneWidget s(dulm_status_builder(), 10, 1);
    ASSERT_EQ(dulm_status_set_level(&s.obj, 3), DULM_OK);
    // Uses up the dirty mark, so the 0 expected after the loop proves that refused levels set
    // none.
    s.input();
    for (int level : {4, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(dulm_status_set_level(&s.obj, level), DULM_ERR_OUT_OF_RANGE) << level;
    EXPECT_EQ(s.input(), 0);
    EXPECT_EQ(s.row(0), "[ERROR] id");
}

TEST(StatusFunctionsTest, TextSetterAndMissingState) {
    LoneWidget s(dulm_status_builder(), 12, 1);
    // Null is taken as an empty text and is not an error.
    ASSERT_EQ(dulm_status_set_text(&s.obj, nullptr), DULM_OK);
    EXPECT_EQ(s.row(0), "  [IDLE]    ");
    ASSERT_EQ(dulm_status_set_text(&s.obj, "kept"), DULM_OK);
    // Makes the next allocation fail; the call with 0 switches this off again. The setter must
    // keep the old text until the new one is secured.
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_status_set_text(&s.obj, "lost"), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(s.row(0), "[IDLE] kept ");
    DulmObject none{};
    for (DulmObject *o : {static_cast<DulmObject *>(nullptr), &none}) {
        EXPECT_EQ(dulm_status_set_text(o, "x"), DULM_ERR_INVALID_ARGUMENT);
        // Level 9 is also out of range, so the missing state must be noticed first.
        EXPECT_EQ(dulm_status_set_level(o, 9), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_status_set_palette(o, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                  DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_status_builder()->draw(o, &s.buf), nullptr);
    }
}

}  // namespace
