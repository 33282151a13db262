// Checkbox: the mark and label at several widths, the colours of focus, hover, custom colours
// and the disabled state, toggling by keys and clicks with the pointer capture, a hold that
// outlives being disabled, and the read-and-clear of the changed flag.
#include <gtest/gtest.h>

#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"

namespace {

// The row is built as a blank, the three-column mark, a blank, the label and a closing blank, then
// cut at the buffer width: at width 8 the 14 characters of " [ ] Checkbox " shrink to " [ ] Che".
// Nothing is wrapped or abbreviated.
TEST(CheckboxDrawTest, MarkAndLabelAtSeveralWidths) {
    struct Case {
        int w, h;
        bool checked;
        const char *row;
        // The row expected to hold the text. With height 3 it is row 1, the middle one.
        int y;
    } cases[] = {
        {14, 1, false, " [ ] Checkbox ", 0},
        {14, 1, true, " [x] Checkbox ", 0},
        {3, 1, false, " [ ", 0},
        {1, 1, false, " ", 0},
        {5, 1, true, " [x] ", 0},
        {8, 1, false, " [ ] Che", 0},
        {10, 3, false, " [ ] Check", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        LoneWidget b(dulm_checkbox_builder(), c.w, c.h);
        ASSERT_EQ(dulm_checkbox_set_checked(&b.obj, c.checked), DULM_OK);
        EXPECT_EQ(b.row(c.y), c.row);
        // In a taller buffer the row above the text must still be filled with blanks over the
        // whole width.
        if (c.h > 1) {
            EXPECT_EQ(b.row(0), std::string(size_t(c.w), ' '));
        }
    }
}

TEST(CheckboxDrawTest, DisabledLooksDisabledEvenWithCustomColours) {
    LoneWidget b(dulm_checkbox_builder(), 14, 1);
    // Column 1 is the opening bracket of the mark, read before any setter has run, so these are
    // the default colours.
    EXPECT_TRUE(same_rgb(b.at(1, 0).fg, {222, 228, 236}));
    EXPECT_TRUE(same_rgb(b.at(1, 0).bg, {22, 26, 36}));
    EXPECT_EQ(b.at(1, 0).custom_bg, 1);
    ASSERT_EQ(dulm_checkbox_set_colors(&b.obj, 1, 2, 3, 4, 5, 6), DULM_OK);
    EXPECT_TRUE(same_rgb(b.at(6, 0).fg, {1, 2, 3}));
    EXPECT_TRUE(same_rgb(b.at(0, 0).bg, {4, 5, 6}));
    // 7 stands in for any nonzero flag. The disabled look replaces the custom colours in both
    // parts: the background goes from 4, 5, 6 back to 22, 26, 36.
    ASSERT_EQ(dulm_checkbox_set_disabled(&b.obj, 7), DULM_OK);
    EXPECT_TRUE(same_rgb(b.at(6, 0).fg, {120, 126, 138}));
    EXPECT_TRUE(same_rgb(b.at(0, 0).bg, {22, 26, 36}));
}

// A Checkbox at columns 40-53, row 5 (1-based: columns 41-54, row 6).
class CheckboxTest : public CaptureSceneTest {
protected:
    // The size is asserted here because the mouse coordinates and the 14-column row in the tests
    // depend on it. A fatal failure in SetUp makes gtest skip the test body.
    void SetUp() override {
        CaptureSceneTest::SetUp();
        uid = make("CheckboxBuilder", 0.175f, 0.04f, 0.2f, 0.5f);
        ASSERT_GT(uid, 0);
        build();
        ASSERT_EQ(buffer(uid)->width, 14);
        ASSERT_EQ(buffer(uid)->height, 1);
        obj = handle(uid);
    }
    int input(uint8_t active, uint8_t focused, DulmInputEvent *ev) {
        return dulm_checkbox_builder()->handle_input(obj, active, focused, ev);
    }
    DulmInputEvent *mouse(int kind, bool inside, int btn = 0) {
        // Event coordinates are 1-based while buffer cells are 0-based, so column 41, row 6 hits
        // the leftmost cell of the widget, and column 1, row 1 lies well outside it.
        return in.mouse_event(kind, inside ? kInCol : kOutCol, inside ? kInRow : kOutRow, btn);
    }
    // Draws afresh on every call, so the cell shows the state left by the last input() call. The
    // index is a plain column because the buffer has one row.
    const DulmCell &cell(int x) { return dulm_checkbox_builder()->draw(obj, buffer(uid))[x]; }

    static constexpr int kInCol = 41, kInRow = 6, kOutCol = 1, kOutRow = 1;
    int uid = 0;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(CheckboxTest, BackgroundFollowsHoverAndFocus) {
    // Hover and focus reach the drawing only through handle_input, so an input call must come
    // before each look at the cell.
    input(1, 0, in.pointer_at(kInCol, kInRow));
    EXPECT_TRUE(same_rgb(cell(0).bg, {32, 38, 52}));
    input(1, 1, in.pointer_at(kInCol, kInRow));
    EXPECT_TRUE(same_rgb(cell(0).bg, {46, 64, 108}));  // focus wins over hover
    // The pointer has left but focus remains, so the focus colour must stay. Only the next call,
    // with neither, brings back the plain background.
    input(1, 1, in.pointer_at(kOutCol, kOutRow));
    EXPECT_TRUE(same_rgb(cell(0).bg, {46, 64, 108}));
    input(1, 0, in.pointer_at(kOutCol, kOutRow));
    EXPECT_TRUE(same_rgb(cell(0).bg, {22, 26, 36}));
}

TEST_F(CheckboxTest, KeysToggleAFocusedCheckboxUnlessConsumed) {
    // The numbers are the key code, active, focused, whether the event was already consumed, and
    // whether the checkbox should act.
    const KeyCase cases[] = {
        {"enter", 13, 1, 1, 0, 1},
        {"line feed", 10, 1, 1, 0, 1},
        {"space", 32, 1, 1, 0, 1},
        {"consumed by an earlier object", 32, 1, 1, 1, 0},
        {"not focused", 13, 1, 0, 0, 0},
        {"not active", 13, 0, 1, 0, 0},
        {"another key", 'x', 1, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The checked state carries over from case to case, so each result is compared with the
        // state just before it. The xor flips it only when the key acts: the first three cases go
        // 0 to 1, 1 to 0, 0 to 1, and the rest stay at 1.
        const int before = dulm_checkbox_get_checked(obj);
        DulmInputEvent *ev = in.press_key(c.code);
        ev->consumed_keyboard = c.consumed_before;
        input(c.active, c.focused, ev);
        EXPECT_EQ(dulm_checkbox_get_checked(obj), before ^ c.acts);
        // Reading also clears the flag, so a toggle in one case cannot show up as a change in the
        // next.
        EXPECT_EQ(dulm_checkbox_take_changed(obj), c.acts);
        // A key that does nothing here must leave the event open for other objects, and a mark set
        // earlier must survive.
        EXPECT_EQ(ev->consumed_keyboard, c.acts || c.consumed_before);
    }
}

TEST_F(CheckboxTest, ClicksToggleOnlyWhenReleasedInside) {
    const struct {
        const char *name;
        // Each step gives the event kind, whether the pointer is inside, and the button.
        std::vector<Step> steps;
        int toggles;
    } cases[] = {
        {"press and release inside", {{1, true, 0}, {2, true, 0}}, 1},
        {"release outside", {{1, true, 0}, {4, false, 0}, {2, false, 0}}, 0},
        {"double click: press, release, double click", {{1, true, 0}, {2, true, 0}, {7, true, 0}}, 2},
        {"double click outside", {{7, false, 0}}, 0},
        {"release without a press", {{2, true, 0}}, 0},
        {"press outside, release inside", {{1, false, 0}, {2, true, 0}}, 0},
        {"right button", {{1, true, 2}, {2, true, 2}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case unchecked. Setting the state from code does not raise the changed flag,
        // so it adds nothing to the count below.
        ASSERT_EQ(dulm_checkbox_set_checked(obj, 0), DULM_OK);
        int changes = 0;
        for (const Step &s : c.steps) {
            input(1, 0, mouse(s.kind, s.inside, s.btn));
            // Read after every step, because one flag would merge two toggles. In the double click
            // case the release counts one and the double click another, giving 2 changes while the
            // final state is 2 % 2 = 0, the same as no click at all.
            changes += dulm_checkbox_take_changed(obj);
        }
        EXPECT_EQ(changes, c.toggles);
        EXPECT_EQ(dulm_checkbox_get_checked(obj), c.toggles % 2);
        // Whatever the sequence, no capture may be left behind, or later mouse events would still
        // be tied to this checkbox.
        EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    }
}

TEST_F(CheckboxTest, PressHoldsTheCaptureAndDragsAreConsumed) {
    DulmInputEvent *ev = mouse(DULM_MOUSE_PRESS, true);
    // The press toggles nothing yet, but the return value 1 asks for a redraw.
    EXPECT_EQ(input(1, 0, ev), 1);
    EXPECT_EQ(ev->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);
    // Outside the checkbox, yet consumed, because the press before it started a hold.
    ev = mouse(DULM_MOUSE_DRAG, false);
    input(1, 0, ev);
    EXPECT_EQ(ev->consumed_mouse, 1);
    ev = mouse(DULM_MOUSE_RELEASE, false);
    input(1, 0, ev);
    EXPECT_EQ(ev->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    ev = mouse(DULM_MOUSE_DRAG, true);  // not held: not for us
    input(1, 0, ev);
    EXPECT_EQ(ev->consumed_mouse, 0);
    ev = mouse(DULM_MOUSE_PRESS, true);
    // Set after the event is built and before it is handed over. A press taken by another object
    // must not start a hold, even with the pointer inside.
    ev->consumed_mouse = 1;  // an earlier object took it
    input(1, 0, ev);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
}

TEST_F(CheckboxTest, DisabledIgnoresInputAndToggle) {
    ASSERT_EQ(dulm_checkbox_set_disabled(obj, 1), DULM_OK);
    input(1, 1, in.press_key(32));
    input(1, 1, mouse(DULM_MOUSE_PRESS, true));
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    input(1, 1, mouse(DULM_MOUSE_RELEASE, true));
    input(1, 1, mouse(DULM_MOUSE_DOUBLE_CLICK, true));
    // Toggling a disabled checkbox reports success but changes nothing, so callers cannot tell
    // from the result whether it acted.
    EXPECT_EQ(dulm_checkbox_toggle(obj), DULM_OK);
    EXPECT_EQ(dulm_checkbox_get_checked(obj), 0);
    EXPECT_EQ(dulm_checkbox_take_changed(obj), 0);
    // Any nonzero value is stored as 1. Being disabled blocks the user and the toggle, not this
    // setter, and the changed flag stays clear.
    EXPECT_EQ(dulm_checkbox_set_checked(obj, 3), DULM_OK);  // still changes it
    EXPECT_EQ(dulm_checkbox_get_checked(obj), 1);
    EXPECT_EQ(dulm_checkbox_take_changed(obj), 0);
}

TEST_F(CheckboxTest, DisabledWhileHeldStillEndsTheHold) {
    // The release arrives while disabled: the hold and capture end, nothing toggles.
    input(1, 0, mouse(DULM_MOUSE_PRESS, true));
    ASSERT_EQ(dulm_get_mouse_capture_uid(), uid);
    ASSERT_EQ(dulm_checkbox_set_disabled(obj, 1), DULM_OK);
    DulmInputEvent *ev = mouse(DULM_MOUSE_RELEASE, true);
    input(1, 0, ev);
    // Disabling did not drop the hold by itself: the release is still recognised as belonging to
    // it and is consumed.
    EXPECT_EQ(ev->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    ASSERT_EQ(dulm_checkbox_set_disabled(obj, 0), DULM_OK);
    // A second release once enabled shows that the hold really ended. Had it survived, this
    // release inside would have checked the box.
    input(1, 0, mouse(DULM_MOUSE_RELEASE, true));
    EXPECT_EQ(dulm_checkbox_get_checked(obj), 0);

    // Enabled again before the release came: a release without a new press does nothing.
    input(1, 0, mouse(DULM_MOUSE_PRESS, true));
    ASSERT_EQ(dulm_checkbox_set_disabled(obj, 1), DULM_OK);
    ASSERT_EQ(dulm_checkbox_set_disabled(obj, 0), DULM_OK);
    // No input came between disabling and enabling, yet the capture is gone once the checkbox is
    // enabled again.
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    input(1, 0, mouse(DULM_MOUSE_RELEASE, true));
    EXPECT_EQ(dulm_checkbox_get_checked(obj), 0);
    EXPECT_EQ(dulm_checkbox_take_changed(obj), 0);
}

// The cases share one object and run in order, so each starts from the state its predecessors
// left. "Check again" changes nothing because 9 means checked, which it already is.
TEST_F(CheckboxTest, SettersDirtyOnlyOnChangeAndOnlyColoursMarkTheBuffer) {
    const struct {
        const char *name;
        int (*call)(DulmObject *);
        // What the next handle_input call should return, 1 when the setter changed something to
        // redraw.
        int dirty;
        bool marks;
    } cases[] = {
        {"check", [](DulmObject *o) { return dulm_checkbox_set_checked(o, 1); }, 1, false},
        {"check again", [](DulmObject *o) { return dulm_checkbox_set_checked(o, 9); }, 0, false},
        {"disable", [](DulmObject *o) { return dulm_checkbox_set_disabled(o, 1); }, 1, false},
        {"disable again", [](DulmObject *o) { return dulm_checkbox_set_disabled(o, 1); }, 0, false},
        {"toggle while disabled", [](DulmObject *o) { return dulm_checkbox_toggle(o); }, 0, false},
        {"enable", [](DulmObject *o) { return dulm_checkbox_set_disabled(o, 0); }, 1, false},
        {"toggle", [](DulmObject *o) { return dulm_checkbox_toggle(o); }, 1, false},
        {"label", [](DulmObject *o) { return dulm_checkbox_dialog_set_text(o, nullptr); }, 1,
         false},
        {"colours", [](DulmObject *o) { return dulm_checkbox_set_colors(o, 1, 2, 3, 4, 5, 6); }, 1,
         true},
        {"read", [](DulmObject *o) { return dulm_checkbox_take_changed(o) - 1; }, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The build and the input call without an event use up any pending redraw, so what is
        // measured afterwards comes from this one call.
        build();
        input(1, 0, nullptr);
        const int generation = buffer(uid)->redraw_generation;
        EXPECT_EQ(c.call(obj), 0);
        // The generation may rise only for the colours; the other changes are reported through the
        // return value of handle_input alone.
        EXPECT_EQ(buffer(uid)->redraw_generation > generation, c.marks);
        EXPECT_EQ(input(1, 0, nullptr), c.dirty);
    }
    // The box was checked, then toggled back, and a null label counts as empty text, so the mark
    // is followed by ten blanks.
    EXPECT_EQ(row_text(dulm_checkbox_builder()->draw(obj, buffer(uid)), 14, 0), " [ ]          ");
}

TEST(CheckboxFunctionsTest, MissingObjectOrState) {
    DulmObject none{};
    // A null pointer and an object without state are treated alike: setters report an error, while
    // both readers answer 0, the same as unchecked and unchanged.
    for (DulmObject *o : {static_cast<DulmObject *>(nullptr), &none}) {
        EXPECT_EQ(dulm_checkbox_dialog_set_text(o, "x"), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_checkbox_set_checked(o, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_checkbox_toggle(o), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_checkbox_set_disabled(o, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_checkbox_set_colors(o, 0, 0, 0, 0, 0, 0), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_checkbox_get_checked(o), 0);
        EXPECT_EQ(dulm_checkbox_take_changed(o), 0);
    }
    dulm_alloc_fail_at(2);  // the label copy fails: no state
    EXPECT_EQ(dulm_checkbox_builder()->create(nullptr, nullptr), nullptr);
    // Zero switches the failure off, so it cannot reach into later tests.
    dulm_alloc_fail_at(0);
}

}  // namespace
