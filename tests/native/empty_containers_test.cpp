// Containers whose rectangle has no rows or no columns: their children are placed at the
// container's place (overflowing from it as what cannot be taken back does), never at the
// window's origin, whether the empty rectangle was asked for or a SplitPane's minimums left
// a pane empty.
#include <gtest/gtest.h>

#include <string>

#include "builder_harness.h"

namespace {

class EmptyContainersTest : public BuilderSceneTest {
protected:
    void SetUp() override {
        BuilderSceneTest::SetUp();
        dulm_registry.term_width = 80;
        dulm_registry.term_height = 24;
    }
    // A container of `builder` at (20, 5), `w` x `h` cells, holding one Text of 8 x 1.
    int container_with_text(const char *builder, int w, int h, int *text) {
        const int c = make(builder, 1.0f, 1.0f);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(c, 20, 5, w, h), 0);
        *text = dulm_container_add_object("main", handle(c), "dulm", "TextBuilder", 0.0f, 0.0f);
        EXPECT_GT(*text, 0);
        DulmLayoutSlot slot{0.0f, 1.0f, 8, 8, 1, -1, -1, -1, 0, 0, 1, 1};
        slot.min_w = 8;
        slot.min_h = 1;
        EXPECT_EQ(dulm_set_buffer_layout_slot_by_uid(*text, &slot), 0);
        return c;
    }
};

TEST_F(EmptyContainersTest, ChildrenOfAnEmptyContainerStandAtItsPlace) {
    struct Case {
        const char *builder;
        int w, h;
    };
    const Case cases[] = {
        {"ColumnBuilder", 8, 0}, {"ColumnBuilder", 0, 3}, {"RowBuilder", 8, 0},
        {"RowBuilder", 0, 3},    {"GridBuilder", 8, 0},   {"GridBuilder", 0, 3},
        {"SplitPaneBuilder", 8, 0}, {"SplitPaneBuilder", 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.builder) + " " + std::to_string(c.w) + " x " +
                     std::to_string(c.h));
        int text = 0;
        const int box = container_with_text(c.builder, c.w, c.h, &text);
        build(1);
        const DulmBuffer *t = buffer(text);
        EXPECT_EQ(t->margin_left, 20);
        EXPECT_EQ(t->margin_top, 5);
        dulm_free_buffer("main", text);
        dulm_free_buffer("main", box);
    }
}

// A SplitPane four rows high whose minimums (3 and 3) leave its first pane no rows: that
// pane's header, a Row of one row in a Column, stands at the pane's place inside the
// SplitPane, and the second pane below the divider.
TEST_F(EmptyContainersTest, AHeaderInAPaneLeftWithoutRowsStaysInsideTheSplitPane) {
    const int split = make("SplitPaneBuilder", 1.0f, 1.0f);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(split, 20, 5, 30, 4), 0);
    DulmObject *pane = handle(split);
    ASSERT_EQ(dulm_splitpane_set_orientation(pane, 2), 0);  // panes above and below
    ASSERT_EQ(dulm_splitpane_set_min_sizes(pane, 3, 3), 0);
    const int column = dulm_container_add_object("main", pane, "dulm", "ColumnBuilder", 1, 1);
    const int body = dulm_container_add_object("main", pane, "dulm", "TextBuilder", 1, 1);
    ASSERT_GT(column, 0);
    ASSERT_GT(body, 0);
    const int header = dulm_container_add_object("main", handle(column), "dulm", "RowBuilder", 1, 0);
    ASSERT_GT(header, 0);
    DulmLayoutSlot slot{0.0f, 1.0f, 1, 0, 1, -1, -1, -1, 0, 0, 1, 1};
    ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(header, &slot), 0);
    build(1);
    EXPECT_EQ(buffer(column)->height, 0);
    const DulmBuffer *h = buffer(header);
    EXPECT_EQ(h->margin_left, 20);
    EXPECT_EQ(h->margin_top, 5);
    EXPECT_EQ(h->width, 30);
    EXPECT_EQ(h->height, 1);
    EXPECT_EQ(buffer(body)->margin_top, 5 + 1);
}

}  // namespace
