// Badge, Box and Tag: their drawings, colours and setters, which set the dirty flag but
// mark no redraw.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "builder_harness.h"

namespace {

struct DrawCase {
    const char *name;
    const DulmBuilderDesc *(*getter)();
    const char *text;  // null: keep the default
    int width, height;
    std::vector<std::string> rows;
};

TEST(BadgeBoxTagBuilderTest, DrawingsFollowTextAndSize) {
    const DrawCase cases[] = {
        {"badge centred on the middle row", dulm_badge_builder, nullptr, 9, 3,
         {"         ", " [Badge] ", "         "}},
        {"badge squeezed", dulm_badge_builder, nullptr, 3, 1, {"[B]"}},
        {"badge with empty text", dulm_badge_builder, "", 6, 1, {"  []  "}},
        {"badge one column", dulm_badge_builder, nullptr, 1, 1, {"["}},
        {"badge with wide glyphs", dulm_badge_builder, "\u65e5\u672c", 6, 1, {"[\u65e5\u672c]"}},
        {"badge cuts before a wide glyph", dulm_badge_builder, "\u65e5\u672c", 5, 1,
         {"[\u65e5] "}},
        {"box with a long title", dulm_box_builder, "Title", 6, 3, {"+-Ti-+", "|    |", "+----+"}},
        {"box one column has only the fill", dulm_box_builder, "Title", 1, 3, {" ", " ", " "}},
        {"box one row shows the title alone", dulm_box_builder, "Title", 5, 1, {"  T  "}},
        {"box too narrow for a title", dulm_box_builder, "Title", 4, 2, {"+--+", "+--+"}},
        {"box without title", dulm_box_builder, nullptr, 4, 3, {"+--+", "|  |", "+--+"}},
        {"tag", dulm_tag_builder, nullptr, 7, 1, {" <new> "}},
        {"tag two columns", dulm_tag_builder, nullptr, 2, 1, {" <"}},
        {"tag without room for text", dulm_tag_builder, nullptr, 3, 3, {"   ", " <>", "   "}},
        {"tag cuts its text", dulm_tag_builder, "abcdef", 5, 1, {" <ab>"}},
        {"tag cuts before a wide glyph", dulm_tag_builder, "a\u65e5", 5, 1, {" <a> "}},
    };
    for (const DrawCase &c : cases) {
        SCOPED_TRACE(c.name);
        LoneWidget w(c.getter(), c.width, c.height);
        // A null text is skipped here and not passed on, because the setter takes null as an empty
        // text and the widget would lose the default that the case wants to see.
        if (c.text) {
            ASSERT_EQ(dulm_badge_box_tag_set_text(&w.obj, c.text), DULM_OK);
        }
        for (int y = 0; y < c.height; ++y) EXPECT_EQ(w.row(y), c.rows[size_t(y)]) << "row " << y;
    }
}

TEST(BadgeBoxTagBuilderTest, TagBracketsKeepTheirLowByteAndZeroIsASpace) {
    LoneWidget w(dulm_tag_builder(), 7, 1);
    // 256 + '(' is 296, and its low byte is 40, which is '(' again; an int above 255 must not
    // spill into the drawing.
    ASSERT_EQ(dulm_tag_set_brackets(&w.obj, 256 + '(', ')'), DULM_OK);
    EXPECT_EQ(w.row(0), " (new) ");
    // A zero bracket becomes a blank and still takes its column, so the text stays at column 2.
    ASSERT_EQ(dulm_tag_set_brackets(&w.obj, 0, 0), DULM_OK);
    EXPECT_EQ(w.row(0), "  new  ");
}

struct ColourCase {
    const char *name;
    const DulmBuilderDesc *(*getter)();
    DulmRgb fg, bg;
};

TEST(BadgeBoxTagBuilderTest, EveryCellIsForegroundOnBackground) {
    const ColourCase defaults[] = {
        {"badge", dulm_badge_builder, {255, 255, 255}, {72, 100, 190}},
        {"box", dulm_box_builder, {180, 180, 180}, {25, 25, 30}},
        {"tag", dulm_tag_builder, {255, 255, 255}, {38, 83, 114}},
    };
    for (const ColourCase &c : defaults) {
        SCOPED_TRACE(c.name);
        // A 7 by 3 widget has 21 cells, and the badge and the tag write glyphs in the middle row
        // only, so the blank cells of the other rows are checked for colours and flags as well.
        LoneWidget w(c.getter(), 7, 3);
        DulmCell *cells = w.draw();
        for (int i = 0; i < 21; ++i) {
            EXPECT_TRUE(same_rgb(cells[i].fg, c.fg)) << i;
            EXPECT_TRUE(same_rgb(cells[i].bg, c.bg)) << i;
            EXPECT_EQ(cells[i].custom_fg, 1);
            EXPECT_EQ(cells[i].custom_bg, 1);
        }
    }
}

TEST(BadgeBoxTagBuilderTest, ColourSettersReplaceBothColours) {
    LoneWidget box(dulm_box_builder(), 4, 3);
    // 260 does not fit a colour byte and keeps its low 8 bits: 260 - 256 = 4, the red expected
    // below.
    ASSERT_EQ(dulm_badge_box_set_colors(&box.obj, 1, 2, 3, 260, 5, 6), DULM_OK);
    EXPECT_TRUE(same_rgb(box.at(0, 0).fg, {1, 2, 3}));  // the frame
    EXPECT_TRUE(same_rgb(box.at(1, 1).bg, {4, 5, 6}));

    // The tag has a colour setter of its own. In " <new> " column 2 is the 'n' and column 0 the
    // leading blank, so one check reads a glyph's foreground and the other the background of a
    // padding cell.
    LoneWidget tag(dulm_tag_builder(), 7, 1);
    ASSERT_EQ(dulm_tag_set_colors(&tag.obj, 9, 8, 7, 6, 5, 4), DULM_OK);
    EXPECT_TRUE(same_rgb(tag.at(2, 0).fg, {9, 8, 7}));
    EXPECT_TRUE(same_rgb(tag.at(0, 0).bg, {6, 5, 4}));
}

TEST(BadgeBoxTagBuilderTest, SettersRefuseAMissingObjectOrState) {
    // Zero-initialised, so its state pointer is null: the object is there but has nothing a setter
    // could write to.
    DulmObject stateless{};
    // The lambdas give setters of different signatures one shape, so a single loop can try each
    // with no object and with an object lacking its state.
    const std::vector<std::function<int(DulmObject *)>> setters = {
        [](DulmObject *o) { return dulm_badge_box_tag_set_text(o, "x"); },
        [](DulmObject *o) { return dulm_badge_box_set_colors(o, 1, 2, 3, 4, 5, 6); },
        [](DulmObject *o) { return dulm_tag_set_brackets(o, '(', ')'); },
        [](DulmObject *o) { return dulm_tag_set_colors(o, 1, 2, 3, 4, 5, 6); },
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(setters[i](nullptr), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(setters[i](&stateless), DULM_ERR_INVALID_ARGUMENT);
    }
}

TEST(BadgeBoxTagBuilderTest, SetTextKeepsTheOldTextWhenTheCopyFails) {
    LoneWidget w(dulm_badge_builder(), 7, 1);
    // Makes the next counted allocation fail, here the copy of the new text. The old text must
    // still be drawn afterwards, so it may be given up only once the copy exists.
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_badge_box_tag_set_text(&w.obj, "x"), DULM_ERR_OUT_OF_MEMORY);
    // Zero switches the failure off, so that the drawing read next is not the one to hit it.
    dulm_alloc_fail_at(0);
    EXPECT_EQ(w.row(0), "[Badge]");
    ASSERT_EQ(dulm_badge_box_tag_set_text(&w.obj, nullptr), DULM_OK);
    // The two brackets leave 5 of 7 columns; 5 / 2 = 2 go to the left and the odd one to the
    // right.
    EXPECT_EQ(w.row(0), "  []   ");
}

TEST(BadgeBoxTagBuilderTest, AStateWithoutTextDrawsItAsEmpty) {
    // The default text copy is the state's second allocation.
    const std::pair<const DulmBuilderDesc *(*)(), const char *> cases[] = {
        {dulm_badge_builder, " [] "}, {dulm_tag_builder, " <> "}};
    for (const auto &[getter, row] : cases) {
        // Armed before the widget is built: the first allocation, the state, succeeds and the
        // second, its text, fails. Creation must go on with a state that has no text.
        dulm_alloc_fail_at(2);
        LoneWidget w(getter(), 4, 1);
        dulm_alloc_fail_at(0);
        ASSERT_NE(w.obj.state, nullptr);
        EXPECT_EQ(w.row(0), row);
    }
    dulm_alloc_fail_at(1);
    // When the state itself cannot be allocated there is nothing to return, and create answers
    // null.
    EXPECT_EQ(dulm_box_builder()->create(nullptr, nullptr), nullptr);
    dulm_alloc_fail_at(0);
}

TEST(BadgeBoxTagBuilderTest, DrawReturnsNoCellsWhenTheyCannotBeAllocated) {
    for (auto getter : {dulm_badge_builder, dulm_box_builder, dulm_tag_builder}) {
        SCOPED_TRACE(getter()->builder_name);
        // Built before the failure is armed, so that the first allocation counted is the one for
        // the cells and not one made by the creation.
        LoneWidget w(getter(), 6, 3);
        dulm_alloc_fail_at(1);
        EXPECT_EQ(w.draw(), nullptr);
        dulm_alloc_fail_at(0);
        EXPECT_NE(w.draw(), nullptr);  // the next draw allocates again
    }
}

using BadgeBoxTagSceneTest = BuilderSceneTest;

TEST_F(BadgeBoxTagSceneTest, SettersReachTheScreenThroughTheNextFrame) {
    int uid = make("BadgeBuilder", 0.5f, 0.2f);
    ASSERT_GT(uid, 0);
    DulmObject *obj = handle(uid);
    // Uses up a dirty flag left by the creation, so that the 1 returned after the setters can come
    // only from them.
    dulm_badge_builder()->handle_input(obj, 0, 0, nullptr);
    build();
    DulmBuffer *b = buffer(uid);
    int generation = b->redraw_generation;
    ASSERT_EQ(dulm_badge_box_tag_set_text(obj, "New"), DULM_OK);
    ASSERT_EQ(dulm_badge_box_set_colors(obj, 1, 1, 1, 2, 2, 2), DULM_OK);
    EXPECT_EQ(b->redraw_generation, generation);  // no mark of their own
    // Two setters ran but the flag is no counter: the first call reports 1 and clears it, the
    // second finds nothing new.
    EXPECT_EQ(dulm_badge_builder()->handle_input(obj, 0, 0, nullptr), 1);
    EXPECT_EQ(dulm_badge_builder()->handle_input(obj, 0, 0, nullptr), 0);
}

}  // namespace
