// ClickableText: the colours of hover, focus and held, activation by Enter, Space and a
// click with the pointer capture, and the read-and-clear of the activation.
#include <gtest/gtest.h>

#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/input_helpers.h"

namespace {

// A ClickableText at columns 40-47, rows 5-9 (1-based: columns 41-48, rows 6-10).
class ClickableTextTest : public CaptureSceneTest {
protected:
    // The pointer constants below fit only a buffer that is 8 cells wide and starts at column 40,
    // so the laid-out size is asserted before any test sends a position. The text "go" takes the
    // first two cells, which gives every test one cell with text and one without.
    void SetUp() override {
        CaptureSceneTest::SetUp();
        uid = make("ClickableTextBuilder", 0.1f, 0.2f, 0.2f, 0.5f);
        ASSERT_GT(uid, 0);
        build();
        ASSERT_EQ(buffer(uid)->width, 8);
        ASSERT_EQ(buffer(uid)->margin_left, 40);
        obj = handle(uid);
        ASSERT_EQ(dulm_text_set_text(obj, "go"), DULM_OK);
    }
    // Calls the builder's handler directly, past any dispatch. The tests read its result as
    // "something changed, draw again": 1 after a change, 0 once the state has settled.
    int input(uint8_t active, uint8_t focused, DulmInputEvent *ev) {
        return dulm_clickable_text_builder()->handle_input(obj, active, focused, ev);
    }
    DulmCell *draw() { return dulm_clickable_text_builder()->draw(obj, buffer(uid)); }
    // Each call draws again, so the cell shows the state at that moment and not the state of an
    // earlier draw.
    const DulmCell &text_cell() { return draw()[0]; }   // "g"
    const DulmCell &blank_cell() { return draw()[5]; }  // no text

    static constexpr int kInCol = 41, kInRow = 6, kOutCol = 1, kOutRow = 1;
    int uid = 0;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(ClickableTextTest, DefaultLookIsUnderlinedLinkText) {
    EXPECT_TRUE(same_rgb(text_cell().fg, {110, 170, 235}));
    EXPECT_EQ(text_cell().underline, 1);
    EXPECT_EQ(text_cell().bold, 0);
    EXPECT_EQ(text_cell().custom_bg, 0);
    EXPECT_EQ(blank_cell().underline, 0);
    EXPECT_EQ(blank_cell().custom_fg, 1);
}

TEST_F(ClickableTextTest, HoverBrightensTheForeground) {
    // The base has one channel at 0 and one at 255 to show both ends of the brightening: 0 becomes
    // 72, 110 becomes 150, and 255 stays at 255.
    ASSERT_EQ(dulm_text_set_fg(obj, 0, 110, 255), DULM_OK);
    input(0, 0, in.pointer_at(kInCol, kInRow));  // a position alone refreshes hover
    EXPECT_TRUE(same_rgb(text_cell().fg, {72, 150, 255}));
    EXPECT_TRUE(same_rgb(blank_cell().fg, {72, 150, 255}));
    input(0, 0, in.pointer_at(kOutCol, kOutRow));
    EXPECT_TRUE(same_rgb(text_cell().fg, {0, 110, 255}));
}

TEST_F(ClickableTextTest, HoverCoversExactlyTheVisibleRectangle) {
    struct Where {
        int col, row;
        bool inside;
    };
    // 0-based columns 40-47 and rows 5-9; pointer positions are 1-based.
    const Where cases[] = {{41, 6, true},   {48, 10, true},  {40, 6, false}, {49, 6, false},
                           {41, 5, false},  {41, 11, false}, {0, 0, false},  {-40, -5, false}};
    for (const Where &w : cases) {
        SCOPED_TRACE(testing::Message() << w.col << "," << w.row);
        DulmInputEvent *ev = in.pointer_at(w.col, w.row);
        // The hit test and the hover colour are held to the same expectation, so a change to the
        // one that misses the other fails here.
        EXPECT_EQ(dulm_hit_test(obj, ev->mouse), w.inside);
        input(0, 0, ev);
        EXPECT_EQ(same_rgb(text_cell().fg, {110, 170, 235}), !w.inside);
    }
    EXPECT_FALSE(dulm_hit_test(nullptr, &in.mouse));
    EXPECT_FALSE(dulm_hit_test(obj, nullptr));
}

TEST_F(ClickableTextTest, FocusHighlightsOnlyATransparentBackground) {
    // Uses up the redraw that is pending after set-up, so the 1 on the next call can come from the
    // focus alone.
    input(0, 0, nullptr);
    EXPECT_EQ(input(0, 1, nullptr), 1);  // gaining the focus redraws, once
    EXPECT_EQ(input(0, 1, nullptr), 0);
    EXPECT_TRUE(same_rgb(blank_cell().bg, {32, 46, 72}));
    EXPECT_EQ(blank_cell().custom_bg, 1);
    EXPECT_EQ(text_cell().bold, 1);
    EXPECT_EQ(blank_cell().bold, 0);

    // The widget still has the focus here. An explicit background replaces the focus background,
    // so the focus colour shows only where no background was set.
    ASSERT_EQ(dulm_text_set_bg(obj, 5, 6, 7), DULM_OK);
    EXPECT_TRUE(same_rgb(blank_cell().bg, {5, 6, 7}));
}

TEST_F(ClickableTextTest, HeldIsWhiteOnBlueWhateverTheBackground) {
    ASSERT_EQ(dulm_text_set_bg(obj, 5, 6, 7), DULM_OK);
    input(1, 0, in.mouse_event(DULM_MOUSE_PRESS, kInCol, kInRow));
    // Both pointers are taken before the loop body runs, which means two draws. The cells of the
    // first draw must stay valid through the second.
    for (const DulmCell *c : {&text_cell(), &blank_cell()}) {
        EXPECT_TRUE(same_rgb(c->fg, {255, 255, 255}));
        EXPECT_TRUE(same_rgb(c->bg, {52, 76, 150}));
        EXPECT_EQ(c->custom_bg, 1);
    }
    EXPECT_EQ(text_cell().bold, 1);
}

TEST_F(ClickableTextTest, EnterAndSpaceActivateWhenFocused) {
    for (const KeyCase &c : kPressableKeys) {
        SCOPED_TRACE(c.name);
        DulmInputEvent *ev = in.press_key(c.code);
        ev->consumed_keyboard = c.consumed_before;
        input(c.active, c.focused, ev);
        EXPECT_EQ(dulm_clickable_text_take_pressed(obj), c.acts);
        // A key the widget acts on is marked consumed. A key it ignores leaves the flag as it
        // came, so a flag set by an earlier handler survives.
        EXPECT_EQ(ev->consumed_keyboard, c.acts || c.consumed_before);
        ev->consumed_keyboard = 0;
    }
}

// One pointer sequence and the flag expected after it. A step holds the event kind, whether it
// lands inside the widget, and the button. The cases use kind 1 for press, 2 for release, 4 for
// drag and 7 for double click.
struct ClickCase {
    const char *name;
    std::vector<Step> steps;
    int pressed;
};

TEST_F(ClickableTextTest, ClicksActivateOnlyWhenReleasedInside) {
    const ClickCase cases[] = {
        {"press and release inside", {{1, true, 0}, {2, true, 0}}, 1},
        {"release outside", {{1, true, 0}, {4, false, 0}, {2, false, 0}}, 0},
        {"double click inside", {{7, true, 0}}, 1},
        {"press, then double click inside", {{1, true, 0}, {7, true, 0}}, 1},
        {"press, drag out and back, release inside", {{1, true, 0}, {4, false, 0}, {2, true, 0}}, 1},
        {"double click outside", {{7, false, 0}}, 0},
        {"release without a press", {{2, true, 0}}, 0},
        {"press outside, release inside", {{1, false, 0}, {2, true, 0}}, 0},
        {"right button", {{1, true, 2}, {2, true, 2}}, 0},
    };
    for (const ClickCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step &s : c.steps)
            input(1, 0, in.mouse_event(s.kind, s.inside ? kInCol : kOutCol,
                                       s.inside ? kInRow : kOutRow, s.btn));
        // Taking the press also clears it, and the capture must be gone, so the next case starts
        // from a released widget. The result is a flag and not a counter: a press followed by a
        // double click still reads 1.
        EXPECT_EQ(dulm_clickable_text_take_pressed(obj), c.pressed);
        EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    }
}

TEST_F(ClickableTextTest, PressTakesThePointerCaptureAndConsumesTheMouse) {
    DulmInputEvent *ev = in.mouse_event(DULM_MOUSE_PRESS, kInCol, kInRow);
    ev->consumed_mouse = 1;  // an earlier handler does not stop it
    EXPECT_EQ(input(1, 0, ev), 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);

    // The release lands outside the widget, yet it belongs to it because the widget holds the
    // capture. It is consumed, ends the capture and asks for a redraw, as the held look goes away.
    ev = in.mouse_event(DULM_MOUSE_RELEASE, kOutCol, kOutRow);
    EXPECT_EQ(input(1, 0, ev), 1);
    EXPECT_EQ(ev->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);

    ev = in.mouse_event(DULM_MOUSE_RELEASE, kOutCol, kOutRow);  // not held: not for us
    EXPECT_EQ(input(1, 0, ev), 0);
    EXPECT_EQ(ev->consumed_mouse, 0);
}

TEST_F(ClickableTextTest, InactiveCallsRefreshHoverButDoNotClick) {
    // Settles the state first, so the 1 returned for the next event is caused by the hover and not
    // by a redraw left over from set-up.
    input(1, 0, nullptr);
    EXPECT_EQ(input(0, 0, in.mouse_event(DULM_MOUSE_PRESS, kInCol, kInRow)), 1);  // hover
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    EXPECT_EQ(dulm_clickable_text_take_pressed(obj), 0);
}

TEST_F(ClickableTextTest, TakePressedReadsAndClears) {
    input(1, 1, in.press_key(13));
    input(1, 1, nullptr);  // clear dirty
    EXPECT_EQ(dulm_clickable_text_take_pressed(obj), 1);
    EXPECT_EQ(dulm_clickable_text_take_pressed(obj), 0);
    EXPECT_EQ(input(1, 1, nullptr), 0);  // reading does not dirty the state
}

TEST_F(ClickableTextTest, ResetClearsThePressAndMarksRedraw) {
    input(1, 1, in.press_key(32));
    build();
    // Read after the build, so that the reset alone accounts for the step of one.
    int generation = buffer(uid)->redraw_generation;
    dulm_clickable_text_reset(obj);
    EXPECT_EQ(buffer(uid)->redraw_generation, generation + 1);
    EXPECT_EQ(dulm_clickable_text_take_pressed(obj), 0);

    // A zeroed object has no widget state behind it. The reset and the read must both accept it,
    // and null as well; the read then reports no press.
    DulmObject stateless{};
    dulm_clickable_text_reset(nullptr);
    dulm_clickable_text_reset(&stateless);
    EXPECT_EQ(dulm_clickable_text_take_pressed(nullptr), 0);
    EXPECT_EQ(dulm_clickable_text_take_pressed(&stateless), 0);
}

TEST(ClickableTextBuilderTest, ResizeNeedsAPositiveSize) {
    LoneWidget w(dulm_clickable_text_builder(), 3, 1);
    // Drains the first redraw. Without this call the 0 expected after the refused resize to width
    // 0 could not be told from a pending redraw.
    w.input();
    w.resize(0, 1);
    EXPECT_EQ(w.input(), 0);
    w.resize(2, 2);
    EXPECT_EQ(w.input(), 1);  // a new array
}

}  // namespace
