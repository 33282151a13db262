// Choice: the rows and markers it draws, keys and the pointer that move and confirm the
// selection, and the option list replaced only on success.
#include <gtest/gtest.h>

#include "builder_harness.h"
#include "builders/builder.h"

namespace {

const char *kThree[] = {"alpha", "beta", "gamma"};

// Each row starts with a three-column marker, " > " for the selected option and blanks for the
// others, followed by the text and blanks up to the width.
TEST(ChoiceDrawTest, RowsMarkersAndColours) {
    LoneWidget w(dulm_choice_builder(), 10, 2);
    DulmObject *obj = &w.obj;
    ASSERT_EQ(dulm_choice_set_options(obj, kThree, 3), DULM_OK);
    EXPECT_EQ(w.row(0), " > alpha  ");
    EXPECT_EQ(w.row(1), "   beta   ");  // the third option has no row
    EXPECT_TRUE(same_rgb(w.at(5, 0).bg, {60, 120, 220}));
    EXPECT_TRUE(same_rgb(w.at(5, 0).fg, {255, 255, 255}));
    // Column 9 lies beyond the text "beta", so the row colours must fill the whole width and not
    // just the letters.
    EXPECT_TRUE(same_rgb(w.at(9, 1).bg, {30, 30, 30}));
    EXPECT_TRUE(same_rgb(w.at(9, 1).fg, {200, 200, 200}));

    InputFixture in;
    // Enter confirms option 0, which turns the selected row from blue to green.
    w.input(1, 1, in.press_key(13));
    EXPECT_EQ(dulm_choice_is_confirmed(obj), 1);
    EXPECT_TRUE(same_rgb(w.at(0, 0).bg, {40, 180, 80}));

    // The arguments come in groups of three: text and background of ordinary rows, then text and
    // background of the selected row. The custom selected background also replaces the green of a
    // confirmed choice.
    ASSERT_EQ(dulm_choice_set_colors(obj, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12), DULM_OK);
    EXPECT_TRUE(same_rgb(w.at(0, 0).fg, {7, 8, 9}));
    EXPECT_TRUE(same_rgb(w.at(0, 0).bg, {10, 11, 12}));  // confirmed or not
    EXPECT_TRUE(same_rgb(w.at(0, 1).fg, {1, 2, 3}));
    EXPECT_TRUE(same_rgb(w.at(0, 1).bg, {4, 5, 6}));
}

TEST(ChoiceDrawTest, NarrowBuffersCutTheRow) {
    // The marker is cut like the text: width 2 leaves only " >", and width 6 leaves three columns
    // for "alp".
    struct Case {
        int width;
        const char *row;
    } cases[] = {{2, " >"}, {3, " > "}, {6, " > alp"}, {12, " > alpha    "}};
    for (const Case &c : cases) {
        LoneWidget w(dulm_choice_builder(), c.width, 1);
        ASSERT_EQ(dulm_choice_set_options(&w.obj, kThree, 3), DULM_OK);
        EXPECT_EQ(w.row(0), c.row) << c.width;
    }
    // Without a state the draw still gives blank cells, white on black.
    DulmBuffer buf{};
    buf.width = 3;
    buf.height = 2;
    DulmObject none{};
    // The buffer is 3 by 2, so index 5 is the last cell (row 1, column 2). The caller gives the
    // cells back with dulm_free.
    DulmCell *cells = dulm_choice_builder()->draw(&none, &buf);
    ASSERT_NE(cells, nullptr);
    EXPECT_TRUE(same_rgb(cells[5].fg, {255, 255, 255}));
    dulm_free(cells);
}

TEST(ChoiceKeysTest, KeysMoveAndConfirmUntilReset) {
    LoneWidget w(dulm_choice_builder(), 10, 3);
    DulmObject *obj = &w.obj;
    ASSERT_EQ(dulm_choice_set_options(obj, kThree, 3), DULM_OK);
    InputFixture in;
    // The steps build on each other from selection 0, going 0, 1, 2, 2, 1, 1. Keys stop at both
    // ends without wrapping round, and are consumed even when the selection cannot move.
    struct Step {
        int code;
        const char *text;
        int selected;
        bool consumed;
    } steps[] = {
        {38, "", 0, true},   // Up on the first: consumed, nothing moves
        {40, "", 1, true},   {106, "j", 2, true}, {40, "", 2, true},  // Down on the last
        {38, "&", 1, true},  // a typed "&" acts as Up
        {'x', "x", 1, false},
    };
    for (const Step &s : steps) {
        DulmInputEvent *ev = in.press_key(s.code, s.text);
        w.input(1, 1, ev);
        EXPECT_EQ(dulm_choice_menu_get_selected(obj), s.selected) << s.code;
        EXPECT_EQ(ev->consumed_keyboard, s.consumed) << s.code;
    }
    // Moving the selection alone gives no result; it stays -1 until a key or the mouse confirms.
    EXPECT_EQ(dulm_choice_get_result(obj), -1);
    w.input(1, 1, in.press_key(10));
    EXPECT_EQ(dulm_choice_get_result(obj), 1);
    // After confirming, a key that would move to option 0 changes nothing and is left unconsumed
    // for other objects.
    DulmInputEvent *ev = in.press_key(38);
    w.input(1, 1, ev);  // confirmed: ignored
    EXPECT_EQ(ev->consumed_keyboard, 0);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 1);
    // Reset drops both the confirmation and the selection, which goes from 1 back to 0.
    dulm_choice_reset(obj);
    EXPECT_EQ(dulm_choice_get_result(obj), -1);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 0);
    ev = in.press_key(40);
    w.input(1, 0, ev);  // not focused
    EXPECT_EQ(ev->consumed_keyboard, 0);
}

TEST(ChoiceSettersTest, SelectionClampsAndListsReplaceOnlyOnSuccess) {
    LoneWidget w(dulm_choice_builder(), 10, 3);
    DulmObject *obj = &w.obj;
    // Out-of-range values are clamped and still return success: with three options -5 becomes 0
    // and 99 becomes 2.
    EXPECT_EQ(dulm_choice_set_selected(obj, 5), DULM_OK);  // no options: 0
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 0);
    ASSERT_EQ(dulm_choice_set_options(obj, kThree, 3), DULM_OK);
    EXPECT_EQ(dulm_choice_set_selected(obj, -5), DULM_OK);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 0);
    EXPECT_EQ(dulm_choice_set_selected(obj, 99), DULM_OK);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 2);

    const char *two[] = {"one", nullptr};
    // A count of 0 or a missing list is refused before anything is replaced, so "gamma" is still
    // drawn and selected below.
    EXPECT_EQ(dulm_choice_set_options(obj, two, 0), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_choice_set_options(obj, nullptr, 2), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_choice_set_options(nullptr, two, 2), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(w.row(2), " > gamma  ");
    // Every allocation of a copy that needs more room than the list holds (the texts, their
    // starts) may fail: the old options and selection stay.
    const char *more[] = {"one", nullptr, "an option longer than the three before"};
    for (uint64_t nth = 1; nth <= 2; ++nth) {
        dulm_alloc_fail_at(nth);
        EXPECT_EQ(dulm_choice_set_options(obj, more, 3), DULM_ERR_OUT_OF_MEMORY) << nth;
        // Switched off before the checks, so the failure cannot strike the calls that inspect the
        // outcome.
        dulm_alloc_fail_at(0);
        EXPECT_EQ(dulm_choice_menu_get_selected(obj), 2);
        EXPECT_EQ(w.row(2), " > gamma  ");
    }
    // A new list starts at its first option. Clamping the old selection 2 to two options would
    // have given 1, so this shows a real restart.
    ASSERT_EQ(dulm_choice_set_options(obj, two, 2), DULM_OK);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 0);
    EXPECT_EQ(w.row(1), "          ");  // a null option is the empty text
    EXPECT_EQ(w.row(0), " > one    ");
}

// A Choice at columns 10-19, rows 4-6 (1-based: columns 11-20, rows 5-7).
class ChoiceMouseTest : public CaptureSceneTest {
protected:
    void SetUp() override {
        CaptureSceneTest::SetUp();
        uid = make("ChoiceBuilder", 1.0f, 1.0f);
        // The fixed rectangle is set before build() so that the buffer gets it. Screen rows 5, 6
        // and 7 then hold options 0, 1 and 2.
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, 10, 3), DULM_OK);
        build();
        obj = handle(uid);
        ASSERT_EQ(dulm_choice_set_options(obj, kThree, 3), DULM_OK);
    }
    // Passes the event on before returning it, so callers can check consumed_mouse at once. Focus
    // is 0 throughout: the mouse works without it. The default column 12 lies inside the list.
    DulmInputEvent *mouse(int kind, int row, int col = 12) {
        DulmInputEvent *ev = in.mouse_event(kind, col, row);
        dulm_choice_builder()->handle_input(obj, 1, 0, ev);
        return ev;
    }
    int uid = 0;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(ChoiceMouseTest, PressOnOneReleaseOnAnotherConfirmsTheLast) {
    EXPECT_EQ(mouse(DULM_MOUSE_MOVE, 6)->consumed_mouse, 0);  // hovering moves the selection
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 1);
    // The wheel event points at row 7, option 2, so the selection would move if it were treated
    // like hovering.
    EXPECT_EQ(mouse(DULM_MOUSE_WHEEL_BACK, 7)->consumed_mouse, 0);  // the wheel does nothing
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 1);
    EXPECT_EQ(mouse(DULM_MOUSE_PRESS, 5)->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);
    EXPECT_EQ(mouse(DULM_MOUSE_DRAG, 9, 40)->consumed_mouse, 1);  // held: consumed anywhere
    EXPECT_EQ(dulm_choice_is_confirmed(obj), 0);
    // The option under the release decides, not the one pressed: the press was on row 5 (option
    // 0), the release on row 7 gives 7 - 5 = 2.
    mouse(DULM_MOUSE_RELEASE, 7);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    EXPECT_EQ(dulm_choice_get_result(obj), 2);
}

TEST_F(ChoiceMouseTest, ReleaseOutsideEndsTheCaptureWithoutConfirming) {
    mouse(DULM_MOUSE_PRESS, 6);
    // The release belongs to the hold, so it is consumed although it lies outside the list, and
    // the choice stays open.
    EXPECT_EQ(mouse(DULM_MOUSE_RELEASE, 9, 40)->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    EXPECT_EQ(dulm_choice_is_confirmed(obj), 0);
    // A double click confirms by itself, with no press before it here. Row 5 gives option 0.
    mouse(DULM_MOUSE_DOUBLE_CLICK, 5);
    EXPECT_EQ(dulm_choice_get_result(obj), 0);
    // Row 6 would select option 1 if the press were handled, so a selection still at 0 shows that
    // a confirmed choice ignores the mouse.
    mouse(DULM_MOUSE_PRESS, 6);  // confirmed: ignored
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 0);
}

}  // namespace
