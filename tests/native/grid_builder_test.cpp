// Grid: track sizing, placement by slot with spans, the widget functions and the background.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_harness.h"

namespace {

using Tracks = std::vector<DulmGridTrack>;

// A track is a kind and a value: kind 0 takes the value as a size in cells, kind 1 as a share of
// what the fixed tracks, gaps and padding leave over.
constexpr DulmGridTrack fixed(int v) { return {0, v}; }
constexpr DulmGridTrack weight(int v) { return {1, v}; }

// Where a child asks to go, before the grid clamps it. Spans default to 1, so {0, 2} is one cell
// in row 0, column 2; the table also gives spans of 0 and indices below 0 or past the last track.
struct Cell {
    int row, col, row_span = 1, col_span = 1;
};

// One layout to check: the container's size and tracks, the cells its children ask for, and the
// rectangles they must get. want[i] belongs to children[i], so both lists need the same length and
// order.
struct GridCase {
    const char *what;
    int width, height;
    Tracks columns, rows;
    int gap_x, gap_y;
    int pad[4];  // left, top, right, bottom
    std::vector<Cell> children;
    std::vector<Placed> want;
};

// Weighted shares are rounded down and the cells left over go one each to the first weights. In
// the first row, 20 cells less two gaps and the fixed 5 leave 13; weights 1 and 2 get 4 and 8, and
// the spare cell makes the first 5, so the columns start at 0, 6 and 12. A span also covers the
// gaps inside it: two 3-cell columns with gap 1 are 7 wide. The list is built on the first call
// and shared after that, so it is handed out const.
const std::vector<GridCase> &grid_cases() {
    static const std::vector<GridCase> cases = {
        {"fixed and weighted columns with a gap", 20, 1,
         {fixed(5), weight(1), weight(2)}, {weight(1)}, 1, 0, {},
         {{0, 0}, {0, 1}, {0, 2}}, {{0, 0, 5, 1}, {6, 0, 5, 1}, {12, 0, 8, 1}}},
        {"three equal weights share the remainder first to last", 10, 1,
         {weight(1), weight(1), weight(1)}, {weight(1)}, 0, 0, {},
         {{0, 0}, {0, 1}, {0, 2}}, {{0, 0, 4, 1}, {4, 0, 3, 1}, {7, 0, 3, 1}}},
        {"weights 3 and 1 in 7 cells with gap 2", 7, 1, {weight(3), weight(1)}, {weight(1)}, 2,
         0, {}, {{0, 0}, {0, 1}}, {{0, 0, 4, 1}, {6, 0, 1, 1}}},
        {"fixed columns leave the rest empty", 20, 1, {fixed(4), fixed(4)}, {weight(1)}, 0, 0,
         {}, {{0, 0}, {0, 1}}, {{0, 0, 4, 1}, {4, 0, 4, 1}}},
        {"fixed columns beyond the space leave weights nothing", 10, 1, {fixed(15), weight(1)},
         {weight(1)}, 0, 0, {}, {{0, 0}, {0, 1}}, {{0, 0, 15, 1}, {15, 0, 0, 1}}},
        {"rows, row gap and padding", 12, 11, {weight(1)}, {fixed(2), weight(1), weight(1)}, 0,
         1, {1, 2, 3, 0}, {{0, 0}, {1, 0}, {2, 0}},
         {{1, 2, 8, 2}, {1, 5, 8, 3}, {1, 9, 8, 2}}},
        {"a column beyond the last lands in the last", 9, 1,
         {weight(1), weight(1), weight(1)}, {weight(1)}, 0, 0, {}, {{0, 5}, {-4, -1}},
         {{6, 0, 3, 1}, {0, 0, 3, 1}}},
        {"spans are cut at the last track and at least 1", 11, 5,
         {weight(1), weight(1), weight(1)}, {weight(1), weight(1)}, 1, 1, {},
         {{0, 1, 1, 3}, {0, 0, 1, 0}, {0, 0, 5, 1}},
         {{4, 0, 7, 2}, {0, 0, 3, 2}, {0, 0, 3, 5}}},
        {"a weight of 2^31 - 1 stays sane", 20, 1, {weight(INT32_MAX), weight(1)}, {weight(1)},
         0, 0, {}, {{0, 0}, {0, 1}}, {{0, 0, 20, 1}, {20, 0, 0, 1}}},
        {"huge fixed tracks and gaps saturate", 10, 1, {fixed(INT32_MAX), fixed(INT32_MAX)},
         {weight(1)}, INT32_MAX, 0, {}, {{0, 1}, {0, 0, 1, 2}},
         {{INT32_MAX, 0, INT32_MAX, 1}, {0, 0, INT32_MAX, 1}}},
    };
    return cases;
}

// Each test starts with an empty 20 by 10 grid. A test that sets no rows gets one row over the
// full height, which is where the height of 10 in the expected rectangles comes from.
class GridTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        make_container("GridBuilder", 20, 10);
    }
};

TEST_F(GridTest, LayoutTable) {
    for (const GridCase &c : grid_cases()) {
        SCOPED_TRACE(c.what);
        // gtest has already run SetUp once, so each row first tears that container down and makes
        // a new one; tracks, gaps and children of one row cannot reach the next. The last SetUp is
        // paired with gtest's own TearDown.
        TearDown();
        SetUp();
        resize(c.width, c.height);
        ASSERT_EQ(dulm_grid_set_columns(container, c.columns.data(), int(c.columns.size())), 0);
        ASSERT_EQ(dulm_grid_set_rows(container, c.rows.data(), int(c.rows.size())), 0);
        ASSERT_EQ(dulm_grid_set_gaps(container, c.gap_x, c.gap_y), 0);
        ASSERT_EQ(dulm_grid_set_padding(container, c.pad[0], c.pad[1], c.pad[2], c.pad[3]), 0);
        std::vector<int> uids;
        for (const Cell &k : c.children) {
            uids.push_back(child());
            // This plain placement holds only until the slot set below replaces its row, column
            // and spans with the raw values of the table.
            ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(uids.back(), 0, 0, 1, 1), 0);
            // Straight into the slot: the placement call would clamp what the grid must.
            DulmLayoutSlot s = default_slot();
            s.grid_row = k.row;
            s.grid_col = k.col;
            s.row_span = k.row_span;
            s.col_span = k.col_span;
            ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(uids.back(), &s), 0);
        }
        // All children are in place before the one layout pass, so each rectangle comes from the
        // finished grid.
        lay_out();
        for (size_t i = 0; i < uids.size(); ++i) {
            // A child stays active even when its track has no room, as in the rows that expect a
            // width of 0.
            EXPECT_EQ(rect(uids[i]).active, 1) << i;
            EXPECT_EQ(placed(rect(uids[i])), c.want[i]) << "child " << i;
        }
    }
}

// A size or weight below 1 becomes 1, and a kind other than 0 counts as a weight, here 7 and the
// largest 32-bit value.
TEST_F(GridTest, TracksAreNormalisedWhenStored) {
    const Tracks given = {{0, 0}, {0, -3}, {7, 2}, {uint32_t(-1), 0}};
    ASSERT_EQ(dulm_grid_set_columns(container, given.data(), 4), 0);
    resize(9, 1);
    // Stored as fixed 1, fixed 1, weight 2, weight 1: 7 free cells shared 2 : 1.
    std::vector<int> uids;
    for (int col = 0; col < 4; ++col) {
        uids.push_back(child());
        ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(uids.back(), 0, col, 1, 1), 0);
    }
    lay_out();
    // Two fixed cells leave 7 of 9. Weights 2 and 1 get 4 and 2 rounded down, and the spare cell
    // goes to the first of them, giving 5 and 2.
    const std::vector<Placed> want = {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 5, 1}, {7, 0, 2, 1}};
    for (size_t i = 0; i < uids.size(); ++i) EXPECT_EQ(placed(rect(uids[i])), want[i]) << i;
}

// An empty, negative or null list is answered with the out-of-memory status, a null grid with the
// invalid-argument one. The child in column 1 then shows that the tracks 3 and 4 survived every
// refused call: it starts at 3 and is 4 wide.
TEST_F(GridTest, EmptyOrMissingTrackListsKeepTheOldTracks) {
    const Tracks two = {fixed(3), fixed(4)};
    ASSERT_EQ(dulm_grid_set_columns(container, two.data(), 2), 0);
    EXPECT_EQ(dulm_grid_set_columns(container, two.data(), 0), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(dulm_grid_set_rows(container, nullptr, 2), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(dulm_grid_set_columns(container, two.data(), -1), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(dulm_grid_set_columns(nullptr, two.data(), 2), DULM_ERR_INVALID_ARGUMENT);
    const int kid = child();
    ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(kid, 0, 1, 1, 1), 0);
    lay_out();
    EXPECT_EQ(placed(rect(kid)), (Placed{3, 0, 4, 10}));
}

// Gaps and padding are compared after negatives are raised to 0, so a call with different
// arguments but the same stored values causes no layout. Tracks are not compared at all.
TEST_F(GridTest, SettersLayOutAnewOnlyOnAChange) {
    const int kid = child();
    auto relayout = [&](int status) { return relaid(kid, status); };
    buffer(kid)->width = 7;
    EXPECT_TRUE(relayout(dulm_grid_set_gaps(container, -2, 1)));  // stored as 0 and 1
    EXPECT_FALSE(relayout(dulm_grid_set_gaps(container, 0, 1)));
    EXPECT_TRUE(relayout(dulm_grid_set_padding(container, 1, -1, 0, 0)));
    EXPECT_FALSE(relayout(dulm_grid_set_padding(container, 1, 0, -5, 0)));
    const Tracks one = {weight(1)};
    EXPECT_TRUE(relayout(dulm_grid_set_rows(container, one.data(), 1)));  // always
    // The background changes what is drawn but no child's rectangle, so no layout follows.
    EXPECT_FALSE(relayout(dulm_grid_set_bg(container, 1, 2, 3)));
    // Zero-initialised, so its state pointer is null; the setters must refuse it just as they
    // refuse a null object.
    DulmObject stateless{};
    for (DulmObject *o : {static_cast<DulmObject *>(nullptr), &stateless}) {
        EXPECT_EQ(dulm_grid_set_columns(o, one.data(), 1), DULM_ERR_INVALID_ARGUMENT);
        // The object is checked before the list: a null list on a usable grid would give the
        // out-of-memory status instead.
        EXPECT_EQ(dulm_grid_set_rows(o, nullptr, 0), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_grid_set_gaps(o, 1, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_grid_set_padding(o, 1, 1, 1, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_grid_set_bg(o, 1, 1, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_grid_clear_bg(o), DULM_ERR_INVALID_ARGUMENT);
    }
}

// A grid that was never given a colour still paints all 4 x 3 cells with spaces on its default
// background, and leaves the foreground uncustomised.
TEST(GridDrawTest, ANewGridFillsItsBackground) {
    LoneWidget w(dulm_grid_builder(), 4, 3);
    for (int k = 0; k < 12; ++k) {
        const DulmCell &c = w.draw()[k];
        EXPECT_STREQ(dulm_cell_text(&c), " ");
        EXPECT_EQ(c.custom_bg, 1);
        EXPECT_EQ(c.custom_fg, 0);
        EXPECT_TRUE(same_rgb(c.bg, DulmRgb{18, 22, 32}));
    }
    // The mark for a redraw is reported once: the first call takes it, and the second finds
    // nothing until a setter marks the grid again.
    EXPECT_EQ(w.input(), 1);
    EXPECT_EQ(w.input(), 0);
    ASSERT_EQ(dulm_grid_clear_bg(&w.obj), 0);
    EXPECT_EQ(w.input(), 1);
    EXPECT_EQ(w.at(3, 2).custom_bg, 0);
    ASSERT_EQ(dulm_grid_clear_bg(&w.obj), 0);
    EXPECT_EQ(w.input(), 1);  // clearing always marks
    // Colour parts keep their low eight bits and are not clamped: 256 becomes 0, -1 becomes 255
    // and 300 becomes 44. Setting a colour also turns the cleared background on again.
    ASSERT_EQ(dulm_grid_set_bg(&w.obj, 256, -1, 300), 0);
    EXPECT_TRUE(same_rgb(w.at(0, 0).bg, DulmRgb{0, 255, 44}));
    EXPECT_EQ(w.at(0, 0).custom_bg, 1);
}

}  // namespace

namespace {

TEST_F(GridTest, AllocationFailuresKeepWhatWasThere) {
    const Tracks two = {fixed(3), fixed(4)};
    ASSERT_EQ(dulm_grid_set_columns(container, two.data(), 2), 0);
    // An argument of k makes the k-th allocation from here fail, and 0 switches that off. It has
    // to be off again before child() below, which needs its own allocations to succeed.
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_grid_set_columns(container, two.data(), 1), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    const int kid = child();
    ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(kid, 0, 1, 1, 1), 0);
    lay_out();
    // Had the one-column list been taken, column 1 would have been clamped to column 0 and the
    // child would be at 0 with width 3.
    EXPECT_EQ(placed(rect(kid)), (Placed{3, 0, 4, 10}));  // both columns stayed
    // Scratch that cannot grow: nothing is placed, the old rectangle stays.
    const Tracks three = {fixed(1), fixed(1), fixed(1)};
    ASSERT_EQ(dulm_grid_set_columns(container, three.data(), 3), 0);
    dulm_alloc_fail_at(1);
    lay_out();
    dulm_alloc_fail_at(0);
    // With the three 1-cell columns laid out the child would be at 1 with width 1, so the old
    // rectangle proves that the pass gave up before placing it.
    EXPECT_EQ(placed(rect(kid)), (Placed{3, 0, 4, 10}));
    // A state whose second or third allocation fails is not made.
    for (int k : {1, 2, 3}) {
        // The failure moves through the first three allocations of create; each one must end in a
        // null result, not in a half-made state.
        dulm_alloc_fail_at(k);
        EXPECT_EQ(dulm_grid_builder()->create(nullptr, nullptr), nullptr) << k;
        dulm_alloc_fail_at(0);
    }
}

// A grid filling the window, its second column fixed, with a drawn canvas there. A relayout
// that ends at the canvas's old size (the same tracks set again, other tracks and then the
// old ones before a frame, the window one column narrower and back) never resizes it on the
// way, so its cells stay: the canvas clears only when its size changes.
class GridCanvasTest : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        grid_uid = dulm_create_object("dulm", "GridBuilder", "main", 1, 1, 0, 0);
        grid = dulm_get_object_addr_by_uid(grid_uid);
        ASSERT_NE(grid, nullptr);
        canvas_uid = dulm_container_add_object("main", grid, "dulm", "CanvasBuilder", 0, 0);
        ASSERT_GT(canvas_uid, 0);
        ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(canvas_uid, 0, 1, 1, 1), 0);
        set_columns(16);
        // The canvas must have its size before it is drawn on, since a later change of size would
        // clear the drawing. In the 80-column window it gets the 16 columns from 64 on, and all 24
        // rows.
        frames();
        DulmObject *canvas = dulm_get_object_addr_by_uid(canvas_uid);
        ASSERT_EQ(dulm_canvas_draw_rect(canvas, 0, 0, 16, 24, '.', 1, 9, 9, 9, 0, 0, 0), 0);
        // One odd cell among the dots, at index 2 * 16 + 3 = 35, so that cells that moved or were
        // filled anew would show up in the comparison.
        ASSERT_EQ(dulm_canvas_set_pixel(canvas, 3, 2, '*', 9, 9, 9, 0, 0, 0), 0);
        frames();
        drawn = cells();
        ASSERT_EQ(drawn.size(), size_t(16 * 24));
        ASSERT_EQ(drawn[2 * 16 + 3], "*");
    }
    // The weighted first column takes up any change of the window's width: at 79 columns it
    // shrinks from 64 to 63, and the canvas moves but stays 16 wide.
    void set_columns(int fixed_width) {
        const Tracks columns = {weight(1), fixed(fixed_width)};
        ASSERT_EQ(dulm_grid_set_columns(grid, columns.data(), 2), 0);
    }
    void frames() {
        for (int i = 0; i < 3; ++i) dulm_main_loop();
        fake_console_.take_output();
    }
    // The texts row by row, without colours; a buffer that has no cells gives an empty list. The
    // count is worked out in 64 bits so that width times height cannot overflow.
    std::vector<std::string> cells() {
        const DulmBuffer *b = dulm_find_buffer_by_uid(canvas_uid);
        std::vector<std::string> texts;
        for (int64_t i = 0; b->pixels && i < int64_t(b->width) * b->height; ++i)
            texts.push_back(dulm_cell_text(&b->pixels[i]));
        return texts;
    }
    int grid_uid = 0, canvas_uid = 0;
    DulmObject *grid = nullptr;
    std::vector<std::string> drawn;
};

// The cases run one after another in the same scene, so each must end with a 16-cell column and an
// 80-column window for the next to start from the same drawing.
TEST_F(GridCanvasTest, ARelayoutThatEndsAtTheOldSizeKeepsTheCanvasCells) {
    struct Case {
        const char *name;
        std::vector<int> fixed;  // the second column's widths set in turn before a frame
        int window_width;        // then the window, for a frame, before it is 80 again
    } cases[] = {
        {"the same tracks again", {16}, 80},
        {"other tracks, then the old ones", {9, 16}, 80},
        {"the window one column narrower and back", {}, 79},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int width : c.fixed) set_columns(width);
        if (!c.fixed.empty()) {
            // Setting tracks puts the child's width to 0 at once, before any frame. That 0 only
            // asks for a new layout and must not reach the canvas as a size, or its cells would be
            // cleared.
            EXPECT_EQ(dulm_find_buffer_by_uid(canvas_uid)->width, 0) << "laid out anew";
        }
        fake_console_.set_window(c.window_width, 24);
        frames();
        fake_console_.set_window(80, 24);
        frames();
        EXPECT_EQ(cells(), drawn);
    }
}

}  // namespace
