// Button: the frame and label at several sizes, the colours of focus, hover, hold, custom
// colours, border and transparency, activation by keys and clicks with the pointer capture,
// and the widget functions' results and redraw marks.
#include <gtest/gtest.h>

#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"

namespace {

// Inside the frame 8 columns are left for a label of 6, so one blank stands on each side: (8 - 6)
// / 2 = 1.
TEST(ButtonDrawTest, FrameAndLabelAtTenByThree) {
    LoneWidget b(dulm_button_builder(), 10, 3);
    EXPECT_EQ(b.row(0), "+--------+");
    EXPECT_EQ(b.row(1), "| Button |");
    EXPECT_EQ(b.row(2), "+--------+");
    // Both corners and one cell of the top edge, so a colour set only on the corners or only
    // between them fails.
    for (int x : {0, 4, 9}) {
        EXPECT_TRUE(same_rgb(b.at(x, 0).fg, {220, 220, 220})) << x;
        EXPECT_TRUE(same_rgb(b.at(x, 0).bg, {60, 60, 70})) << x;
    }
    EXPECT_TRUE(same_rgb(b.at(2, 1).fg, {220, 220, 220}));
    // The colours count only when these flags are set; the transparency test below sees custom_bg
    // drop to 0 while custom_fg stays 1.
    EXPECT_EQ(b.at(2, 1).custom_bg, 1);
    EXPECT_EQ(b.at(2, 1).custom_fg, 1);
}

TEST(ButtonDrawTest, NarrowAndLowButtons) {
    // Each case gives the size, the label and the exact rows expected, h strings per case. A wide
    // glyph takes two columns, so of the four in the 6 x 1 case only three fit.
    struct Case {
        int w, h;
        const char *label;
        std::vector<std::string> rows;
    } cases[] = {
        {4, 1, "Button", {"Butt"}},                    // no frame: the label from column 0
        {10, 2, "Button", {"+--------+", "+-Button-+"}},  // the label covers the bottom edge
        {3, 3, "Button", {"+-+", "|B|", "+-+"}},
        {2, 2, "Button", {"++", "++"}},               // no room inside the frame
        {8, 1, "ab", {"   ab   "}},
        {9, 3, "ab", {"+-------+", "|  ab   |", "+-------+"}},  // (7 - 2) / 2 = 2
        {6, 1, "界界界界", {"界界界"}},
        {6, 3, "", {"+----+", "|    |", "+----+"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.label);
        LoneWidget b(dulm_button_builder(), c.w, c.h);
        // An assert rather than an expect: with the default label still in place, the row checks
        // would report misleading differences.
        ASSERT_EQ(dulm_button_textarea_set_text(&b.obj, c.label), DULM_OK);
        for (int y = 0; y < c.h; ++y) EXPECT_EQ(b.row(y), c.rows[size_t(y)]) << y;
    }
}

TEST(ButtonDrawTest, ZeroSizedBufferDrawsNothing) {
    // One zero dimension is enough to draw nothing, even with a height of 3.
    LoneWidget b(dulm_button_builder(), 0, 3);
    EXPECT_EQ(b.draw(), nullptr);
    // A zeroed object has no state, and the draw must answer null for it instead of reading
    // through the missing pointer.
    DulmObject none{};
    EXPECT_EQ(dulm_button_builder()->draw(&none, &b.buf), nullptr);
}

// A Button at columns 40-49, rows 5-7 (1-based: columns 41-50, rows 6-8).
class ButtonTest : public CaptureSceneTest {
protected:
    void SetUp() override {
        CaptureSceneTest::SetUp();
        // The asserts below pin the 10 x 3 cells these fractions give. label_cell, frame_cell and
        // the pointer constants depend on that size and position, so change them together.
        uid = make("ButtonBuilder", 0.125f, 0.12f, 0.2f, 0.5f);
        ASSERT_GT(uid, 0);
        build();
        ASSERT_EQ(buffer(uid)->width, 10);
        ASSERT_EQ(buffer(uid)->height, 3);
        obj = handle(uid);
    }
    // Calls the builder's handler directly, so a test chooses active and focused itself. The
    // result is 1 when the state was dirty, and the call clears that mark.
    int input(uint8_t active, uint8_t focused, DulmInputEvent *ev) {
        return dulm_button_builder()->handle_input(obj, active, focused, ev);
    }
    // Index 12 is row 1, column 2 in a grid 10 wide (1 * 10 + 2), the first letter of "Button".
    // Each call draws afresh, so it shows the state left by the latest input.
    const DulmCell &label_cell() { return dulm_button_builder()->draw(obj, buffer(uid))[12]; }
    const DulmCell &frame_cell() { return dulm_button_builder()->draw(obj, buffer(uid))[0]; }

    // Pointer positions count from 1: column 41, row 6 is the button's top left cell, and 1, 1
    // lies well outside it.
    static constexpr int kInCol = 41, kInRow = 6, kOutCol = 1, kOutRow = 1;
    int uid = 0;
    DulmObject *obj = nullptr;
    InputFixture in;
};

// The cases share one button, so each must first put the pointer where it needs it; the hover of
// the case before would otherwise carry over.
TEST_F(ButtonTest, ColoursFollowFocusHoverAndHold) {
    struct Case {
        const char *name;
        uint8_t focused;
        bool hovered, held;
        DulmRgb label, bg;
    } cases[] = {
        {"idle", 0, false, false, {220, 220, 220}, {60, 60, 70}},
        {"focused", 1, false, false, {255, 255, 255}, {70, 95, 180}},
        {"hovered", 0, true, false, {220, 220, 220}, {72, 72, 86}},
        {"focused and hovered", 1, true, false, {255, 255, 255}, {84, 110, 205}},
        {"held", 1, true, true, {255, 255, 255}, {52, 76, 150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        input(1, c.focused, c.hovered ? in.pointer_at(kInCol, kInRow) : in.pointer_at(kOutCol, kOutRow));
        // The press comes after the pointer has moved inside, so the held colours are seen to
        // replace the focused and hovered ones.
        if (c.held) input(1, c.focused, in.mouse_event(DULM_MOUSE_PRESS, kInCol, kInRow));
        EXPECT_TRUE(same_rgb(label_cell().fg, c.label));
        EXPECT_TRUE(same_rgb(label_cell().bg, c.bg));
        EXPECT_TRUE(same_rgb(frame_cell().fg, c.label));  // the border follows the label
        // Releasing outside ends the hold and frees the capture without counting as a press.
        if (c.held) input(1, c.focused, in.mouse_event(DULM_MOUSE_RELEASE, kOutCol, kOutRow));
    }
}

TEST_F(ButtonTest, CustomColoursWinAndTurnTransparencyOff) {
    // A value of 5 works as on: any background flag still set to 1 here would mean that only 1 is
    // accepted.
    ASSERT_EQ(dulm_button_set_transparent_background(obj, 5), DULM_OK);
    EXPECT_EQ(label_cell().custom_bg, 0);
    EXPECT_EQ(frame_cell().custom_bg, 0);
    EXPECT_EQ(label_cell().custom_fg, 1);
    // 260 is out of range for a colour byte and keeps its low eight bits, 260 - 256 = 4, which is
    // the red expected in the background below.
    ASSERT_EQ(dulm_button_set_colors(obj, 1, 2, 3, 260, 5, 6), DULM_OK);
    EXPECT_EQ(label_cell().custom_bg, 1);
    // A focused button held down would normally show white on {52, 76, 150}; the custom pair must
    // win over that state too.
    input(1, 1, in.mouse_event(DULM_MOUSE_PRESS, kInCol, kInRow));
    EXPECT_TRUE(same_rgb(label_cell().fg, {1, 2, 3}));
    EXPECT_TRUE(same_rgb(label_cell().bg, {4, 5, 6}));
    EXPECT_TRUE(same_rgb(frame_cell().fg, {1, 2, 3}));
}

TEST_F(ButtonTest, BorderColourIsKeptWhileHidden) {
    ASSERT_EQ(dulm_button_set_border(obj, 0, 9, 8, 7), DULM_OK);
    EXPECT_STREQ(dulm_cell_text(&frame_cell()), " ");
    // The label stays at column 2 when the frame is hidden, so toggling the border does not shift
    // the text.
    EXPECT_EQ(row_text(dulm_button_builder()->draw(obj, buffer(uid)), 10, 1), "  Button  ");
    // 2 shows the border just as 1 does.
    ASSERT_EQ(dulm_button_set_border(obj, 2, 9, 8, 7), DULM_OK);
    EXPECT_STREQ(dulm_cell_text(&frame_cell()), "+");
    EXPECT_TRUE(same_rgb(frame_cell().fg, {9, 8, 7}));
    // The border's own colour reaches only the frame; the label keeps the idle colour.
    EXPECT_TRUE(same_rgb(label_cell().fg, {220, 220, 220}));
}

TEST_F(ButtonTest, EnterAndSpacePressAFocusedButton) {
    for (const KeyCase &c : kPressableKeys) {
        SCOPED_TRACE(c.name);
        DulmInputEvent *ev = in.press_key(c.code);
        // The flag is set before the call so that the last check can tell a flag the button raised
        // from one that was already there.
        ev->consumed_keyboard = c.consumed_before;
        input(c.active, c.focused, ev);
        // Reading the press also clears it, so the next case starts unpressed on the same button.
        EXPECT_EQ(dulm_button_take_pressed(obj), c.acts);
        // A key that acts is marked as consumed, and a key that does not act leaves the flag as it
        // was: the button never lowers it.
        EXPECT_EQ(ev->consumed_keyboard, c.acts || c.consumed_before);
    }
}

TEST_F(ButtonTest, ClicksPressOnlyWhenReleasedInside) {
    const struct {
        const char *name;
        // Each step is the event kind, whether the pointer is inside, and the mouse button. Kind 1
        // is a press, 2 a release and 7 a double click, which counts at once without a release.
        std::vector<Step> steps;
        int pressed;
    } cases[] = {
        {"press and release inside", {{1, true, 0}, {2, true, 0}}, 1},
        {"release outside", {{1, true, 0}, {4, false, 0}, {2, false, 0}}, 0},
        {"double click inside", {{7, true, 0}}, 1},
        {"double click outside", {{7, false, 0}}, 0},
        {"release without a press", {{2, true, 0}}, 0},
        {"press outside, release inside", {{1, false, 0}, {2, true, 0}}, 0},
        {"right button", {{1, true, 2}, {2, true, 2}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step &s : c.steps) {
            DulmInputEvent *ev = in.mouse_event(s.kind, s.inside ? kInCol : kOutCol,
                                                s.inside ? kInRow : kOutRow, s.btn);
            ev->consumed_mouse = 1;  // an earlier handler does not stop a Button
            input(1, 0, ev);
            // Only a press of button 0 inside takes the capture, which is what lets the button
            // hear of a release elsewhere.
            if (s.kind == 1 && s.inside && s.btn == 0) {
                EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);
            }
        }
        EXPECT_EQ(dulm_button_take_pressed(obj), c.pressed);
        // Every sequence must end with the capture free (-1), since a capture left behind would
        // leak into the next case.
        EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    }
}

TEST_F(ButtonTest, PressedStaysUntilReadOrReset) {
    // Two key presses before one read give a single 1, then 0: the press is a flag, not a count.
    input(1, 1, in.press_key(13));
    input(1, 1, in.press_key(32));
    EXPECT_EQ(dulm_button_take_pressed(obj), 1);
    EXPECT_EQ(dulm_button_take_pressed(obj), 0);
    EXPECT_EQ(input(1, 1, nullptr), 0);  // reading does not dirty the state

    // The reset clears the press but not a hold in progress.
    input(1, 1, in.press_key(13));
    // This press starts a hold and takes the capture. After the reset the release must still
    // complete the click, hence the 1 at the end.
    input(1, 1, in.mouse_event(DULM_MOUSE_PRESS, kInCol, kInRow));
    dulm_button_reset(obj);
    EXPECT_EQ(dulm_button_take_pressed(obj), 0);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);
    input(1, 1, in.mouse_event(DULM_MOUSE_RELEASE, kInCol, kInRow));
    EXPECT_EQ(dulm_button_take_pressed(obj), 1);
}

TEST_F(ButtonTest, SettersMarkTheBufferAndTheReaderDoesNot) {
    // Each entry makes one call on the button and says whether that call must mark the buffer and
    // dirty the state.
    const struct {
        const char *name;
        int (*call)(DulmObject *);
        bool marks;
    } cases[] = {
        {"label", [](DulmObject *o) { return dulm_button_textarea_set_text(o, nullptr); }, true},
        {"colours", [](DulmObject *o) { return dulm_button_set_colors(o, 1, 2, 3, 4, 5, 6); }, true},
        {"border", [](DulmObject *o) { return dulm_button_set_border(o, 1, 1, 2, 3); }, true},
        {"transparent",
         [](DulmObject *o) { return dulm_button_set_transparent_background(o, 0); }, true},
        {"reset", [](DulmObject *o) { dulm_button_reset(o); return 0; }, true},
        {"take", [](DulmObject *o) { return dulm_button_take_pressed(o); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The build and the empty input use up what the previous case left, so the generation read
        // next and the dirty result belong to this call alone.
        build();
        input(1, 0, nullptr);
        const int generation = buffer(uid)->redraw_generation;
        // One check serves all entries: the setters answer 0 on success, the reset entry returns 0
        // itself, and the reader finds no press.
        EXPECT_EQ(c.call(obj), 0);
        EXPECT_EQ(buffer(uid)->redraw_generation > generation, c.marks);
        // The handler's result must agree with the redraw mark: a setter is reported as a change,
        // a read is not.
        EXPECT_EQ(input(1, 0, nullptr), c.marks ? 1 : 0);
    }
    // The null label of the first case became an empty one, and the later calls, the reset
    // included, did not bring the old text back.
    EXPECT_EQ(row_text(dulm_button_builder()->draw(obj, buffer(uid)), 10, 1), "|        |");
}

TEST(ButtonFunctionsTest, MissingObjectOrState) {
    DulmObject none{};
    // Both a null object and one without a state are refused the same way.
    for (DulmObject *o : {static_cast<DulmObject *>(nullptr), &none}) {
        EXPECT_EQ(dulm_button_textarea_set_text(o, "x"), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_button_set_colors(o, 0, 0, 0, 0, 0, 0), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_button_set_border(o, 1, 0, 0, 0), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_button_set_transparent_background(o, 1), DULM_ERR_INVALID_ARGUMENT);
        // The reader has no error code: 0 here looks the same as "not pressed".
        EXPECT_EQ(dulm_button_take_pressed(o), 0);
        dulm_button_reset(o);
        EXPECT_EQ(dulm_button_builder()->handle_input(o, 1, 1, nullptr), 0);
    }
}

TEST(ButtonFunctionsTest, AFailedLabelCopyKeepsTheOldLabel) {
    LoneWidget b(dulm_button_builder(), 8, 1);
    ASSERT_EQ(dulm_button_textarea_set_text(&b.obj, "ok"), DULM_OK);
    // 1 makes the next allocation fail, which is the copy of the new label; 0 below switches this
    // off before the row is drawn.
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_button_textarea_set_text(&b.obj, "lost"), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    // The old text is still there and centred: (8 - 2) / 2 = 3 blanks on each side.
    EXPECT_EQ(b.row(0), "   ok   ");
}

}  // namespace
