// SplitPane: how the divider divides the pane, how keys and a drag move it, how it is drawn,
// and what the setters store.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/input_helpers.h"

namespace {

// Drives a split pane through its setters, keys and mouse, and reads the outcome from the
// children's rectangles and the pane's own cells. A child's place is kept here as one value, so a
// check compares position and size together. Setters and input change only what the pane
// remembers; the fixture's rect() and row() run a content pass before they look, so each reading
// reflects the latest change. The expected numbers rest on a pane of 80 columns and 24 rows.
struct Rect {
    int left, top, width, height;
    bool operator==(const Rect &) const = default;
};

class SplitPaneTest : public CaptureSceneTest {
protected:
    void SetUp() override {
        CaptureSceneTest::SetUp();
        dulm_registry.term_height = 24;
        pane_uid = make("SplitPaneBuilder", 1.0f, 1.0f);
        pane = handle(pane_uid);
        ASSERT_NE(pane, nullptr);
    }
    int child() {
        return dulm_container_add_object("main", pane, "dulm", "TextBuilder", 1.0f, 1.0f);
    }
    // The content pass as a frame runs it after the pane asked for a redraw.
    void redraw() {
        dulm_buffer_mark_redraw_by_uid(pane_uid);
        build();
    }
    // The margins serve as the child's position within the pane: with the default split the second
    // child reads 29, 0, 51, 24.
    Rect rect(int uid) {
        redraw();
        const DulmBuffer *b = buffer(uid);
        return {b->margin_left, b->margin_top, b->width, b->height};
    }
    // Calls the builder's handler directly rather than through a frame, so the return value and
    // the event's consumed flags can be checked by themselves. A null event is accepted and shows
    // only whether a change was waiting.
    int input(DulmInputEvent *ev, uint8_t focused = 1) {
        return dulm_splitpane_builder()->handle_input(pane, 1, focused, ev);
    }
    std::string row(int y) {
        redraw();
        return row_text(buffer(pane_uid)->pixels, 80, y);
    }

    int pane_uid = -1;
    DulmObject *pane = nullptr;
    InputFixture in;
};

struct LayoutCase {
    const char *name;
    std::function<void(DulmObject *)> setup;
    Rect first, second;
};

TEST_F(SplitPaneTest, TheDividerDividesTheAvailableLength) {
    const int a = child(), b = child(), c = child();
    const LayoutCase cases[] = {
        {"defaults: 79 x 0.35 + 0.5", [](DulmObject *) {}, {0, 0, 28, 24}, {29, 0, 51, 24}},
        {"a ratio above 1 is 1, then the second minimum holds",
         [](DulmObject *o) { dulm_splitpane_set_split_ratio(o, 1.5f); }, {0, 0, 71, 24},
         {72, 0, 8, 24}},
        {"a NaN ratio is 0, then the first minimum holds",
         [](DulmObject *o) { dulm_splitpane_set_split_ratio(o, std::nanf("")); }, {0, 0, 8, 24},
         {9, 0, 71, 24}},
        {"pixels beyond the pane", [](DulmObject *o) { dulm_splitpane_set_split_pixels(o, 100); },
         {0, 0, 71, 24}, {72, 0, 8, 24}},
        {"minimums that cannot both hold: the second wins",
         [](DulmObject *o) {
             // Also leaves the pixel mode of the case before; the cases below set no ratio of
             // their own and count on this one.
             dulm_splitpane_set_split_ratio(o, 0.35f);
             dulm_splitpane_set_min_sizes(o, 50, 50);
         },
         {0, 0, 29, 24}, {30, 0, 50, 24}},
        {"a thick divider",
         [](DulmObject *o) {
             // Puts the minimums back to 8 so that the ratio decides again: 80 - 3 leaves 77, and
             // 77 x 0.35 + 0.5 gives 27.
             dulm_splitpane_set_min_sizes(o, 8, 8);
             dulm_splitpane_set_divider_size(o, 3);
         },
         {0, 0, 27, 24}, {30, 0, 50, 24}},
        {"one above the other",
         [](DulmObject *o) {
             // Undoes the thickness of 3. With 1, 23 rows remain and 23 x 0.35 + 0.5 gives 8; with
             // 3 it would be 21 rows and 7.
             dulm_splitpane_set_divider_size(o, 1);
             dulm_splitpane_set_min_sizes(o, 2, 2);
             dulm_splitpane_set_orientation(o, 2);
         },
         {0, 0, 80, 8}, {0, 9, 80, 15}},
    };
    // The cases run on one pane and each keeps what the earlier ones set, so their order matters.
    for (const LayoutCase &k : cases) {
        SCOPED_TRACE(k.name);
        k.setup(pane);
        EXPECT_EQ(rect(a), k.first);
        EXPECT_EQ(rect(b), k.second);
        EXPECT_EQ(rect(c), (Rect{0, 0, 0, 0}));  // a third child gets nothing
    }
}

TEST_F(SplitPaneTest, TheDividerIsDrawnBetweenTwoChildrenOnly) {
    const int a = child();
    // A lone child gets the whole pane: neither a divider nor a minimum for the absent second
    // child is taken off.
    EXPECT_EQ(rect(a), (Rect{0, 0, 80, 24}));
    EXPECT_EQ(row(5), std::string(80, ' '));
    child();
    std::string want(80, ' ');
    want[28] = '|';
    EXPECT_EQ(row(5), want);
    ASSERT_EQ(dulm_splitpane_set_divider_size(pane, 3), DULM_OK);
    want = std::string(80, ' ');
    want[28] = '|';  // 77 x 0.35 + 0.5 = 27: columns 27 to 29, the glyph in the middle
    EXPECT_EQ(row(0), want);
    const DulmCell *cells = buffer(pane_uid)->pixels;
    EXPECT_TRUE(same_rgb(cells[27].bg, {54, 62, 82}));
    EXPECT_TRUE(same_rgb(cells[29].fg, {210, 220, 235}));
    // The first column past the band is plain background again, so the band is exactly three wide.
    EXPECT_TRUE(same_rgb(cells[30].bg, {20, 24, 34}));
    EXPECT_EQ(cells[30].custom_bg, 1);
}

TEST_F(SplitPaneTest, BackgroundAndBandColours) {
    child();
    child();
    ASSERT_EQ(dulm_splitpane_clear_bg(pane), DULM_OK);
    redraw();
    const DulmCell *cells = buffer(pane_uid)->pixels;
    EXPECT_EQ(cells[0].custom_bg, 0);
    EXPECT_EQ(cells[0].custom_fg, 1);
    // 263 comes back as 7 below: a colour part keeps its low eight bits (263 - 256) and is not
    // capped at 255.
    ASSERT_EQ(dulm_splitpane_set_colors(pane, 1, 2, 3, 4, 5, 6, 263, 8, 9), DULM_OK);
    redraw();
    cells = buffer(pane_uid)->pixels;
    EXPECT_TRUE(same_rgb(cells[0].bg, {7, 8, 9}));  // the background is on again
    EXPECT_TRUE(same_rgb(cells[28].fg, {1, 2, 3}));
    EXPECT_TRUE(same_rgb(cells[28].bg, {4, 5, 6}));
    // The pointer is in the top left corner, away from the divider, so it is focus that brings the
    // highlight, and it replaces the band colour 4, 5, 6 just set.
    input(in.pointer_at(1, 1));  // focused: the band is highlighted
    redraw();
    EXPECT_TRUE(same_rgb(buffer(pane_uid)->pixels[28].bg, {72, 86, 120}));
}

TEST_F(SplitPaneTest, ArrowKeysMoveTheDividerWhenFocused) {
    const int a = child();
    child();
    build();
    DulmInputEvent *ev = in.press_key(dulm::kKeyRight);
    EXPECT_EQ(input(ev), 1);
    EXPECT_EQ(ev->consumed_keyboard, 1);
    EXPECT_EQ(rect(a).width, 29);
    // No content pass runs between the two presses, yet both count: 29 goes to 27.
    for (int i = 0; i < 2; ++i) input(in.press_key(dulm::kKeyLeft));
    EXPECT_EQ(rect(a).width, 27);
    ev = in.press_key(dulm::kKeyUp);  // not this orientation's
    input(ev);
    EXPECT_EQ(ev->consumed_keyboard, 0);
    ev = in.press_key(dulm::kKeyLeft);
    input(ev, 0);  // not focused
    EXPECT_EQ(ev->consumed_keyboard, 0);
    EXPECT_EQ(rect(a).width, 27);

    // Switches from ratio to pixel mode; 8 is the default minimum, so a further step left has
    // nowhere to go.
    ASSERT_EQ(dulm_splitpane_set_split_pixels(pane, 8), DULM_OK);  // at the first minimum
    ev = in.press_key(dulm::kKeyLeft);
    input(ev);
    EXPECT_EQ(ev->consumed_keyboard, 1);  // consumed at the limit too
    EXPECT_EQ(rect(a).width, 8);
    input(in.press_key(dulm::kKeyRight));
    EXPECT_EQ(rect(a).width, 9);  // pixel mode stays pixel mode
}

TEST_F(SplitPaneTest, DraggingTheDividerMovesItsMiddleToThePointer) {
    const int a = child();
    child();
    build();
    // Event positions count from 1 and columns from 0: 28 is column 27, the last one of the first
    // child.
    DulmInputEvent *ev = in.mouse_event(DULM_MOUSE_PRESS, 28, 5);  // beside the divider
    input(ev);
    EXPECT_EQ(ev->consumed_mouse, 0);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    ev = in.mouse_event(DULM_MOUSE_PRESS, 29, 5);  // column 28
    input(ev);
    EXPECT_EQ(ev->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), pane_uid);
    // Position 51 is column 50. A divider one column wide is its own middle, so the first child
    // becomes 50 wide, though the pointer is now far from where it was pressed.
    ev = in.mouse_event(DULM_MOUSE_DRAG, 51, 5);
    input(ev);
    EXPECT_EQ(ev->consumed_mouse, 1);
    EXPECT_EQ(rect(a).width, 50);
    // The release moves the divider too, to column 60, before it ends the drag and gives up the
    // capture. Its different row has no effect on a side by side split.
    input(in.mouse_event(DULM_MOUSE_RELEASE, 61, 9));
    EXPECT_EQ(rect(a).width, 60);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    ev = in.mouse_event(DULM_MOUSE_DRAG, 20, 5);  // no drag in progress
    input(ev);
    EXPECT_EQ(ev->consumed_mouse, 0);
    EXPECT_EQ(rect(a).width, 60);
}

TEST_F(SplitPaneTest, SettersStoreOnlyChangesAndRefuseBadValues) {
    build();
    const DulmBuffer *b = buffer(pane_uid);
    EXPECT_EQ(dulm_splitpane_set_orientation(pane, 3), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(dulm_splitpane_set_orientation(pane, 0), DULM_ERR_OUT_OF_RANGE);
    input(nullptr);  // takes the dirty flag
    const int generation = b->redraw_generation;
    // These four calls repeat the values in force, the defaults, and so must neither raise the
    // dirty flag nor ask for a redraw.
    EXPECT_EQ(dulm_splitpane_set_orientation(pane, 1), DULM_OK);
    EXPECT_EQ(dulm_splitpane_set_split_ratio(pane, 0.35f), DULM_OK);
    EXPECT_EQ(dulm_splitpane_set_divider_size(pane, -4), DULM_OK);  // stored as 1
    EXPECT_EQ(dulm_splitpane_set_min_sizes(pane, 8, 8), DULM_OK);
    EXPECT_EQ(input(nullptr), 0);  // nothing changed
    EXPECT_EQ(b->redraw_generation, generation);
    // The switch from ratio to pixels is the change here, which the next input call reports once.
    EXPECT_EQ(dulm_splitpane_set_split_pixels(pane, -3), DULM_OK);  // pixel mode at 0
    EXPECT_EQ(input(nullptr), 1);

    // Has no state behind it, so each setter must check the state as well as the pointer. The
    // arguments below are in range, which leaves the object as the only reason to refuse.
    DulmObject stateless{};
    const std::vector<std::function<int(DulmObject *)>> setters = {
        [](DulmObject *o) { return dulm_splitpane_set_orientation(o, 1); },
        [](DulmObject *o) { return dulm_splitpane_set_split_ratio(o, 0.5f); },
        [](DulmObject *o) { return dulm_splitpane_set_split_pixels(o, 1); },
        [](DulmObject *o) { return dulm_splitpane_set_divider_size(o, 1); },
        [](DulmObject *o) { return dulm_splitpane_set_min_sizes(o, 1, 1); },
        [](DulmObject *o) { return dulm_splitpane_set_colors(o, 1, 2, 3, 4, 5, 6, 7, 8, 9); },
        [](DulmObject *o) { return dulm_splitpane_clear_bg(o); },
    };
    for (const auto &set : setters) {
        EXPECT_EQ(set(nullptr), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(set(&stateless), DULM_ERR_INVALID_ARGUMENT);
    }
}

// Without children there is no divider, so the row is all background, and a width of 0 yields no
// cells at all.
TEST(SplitPaneBuilderTest, AloneItDrawsAndAnswersWithoutABuffer) {
    LoneWidget w(dulm_splitpane_builder(), 6, 2);
    EXPECT_EQ(w.row(0), "      ");
    EXPECT_EQ(w.input(1, 1, nullptr), 0);  // its buffer cannot be read
    LoneWidget empty(dulm_splitpane_builder(), 0, 3);
    EXPECT_EQ(empty.draw(), nullptr);
}

}  // namespace
