// Dialog: the panel and its children's rectangle, drawing, close requests by Esc and by a
// press on the backdrop, activation as the scene's modal with the saved focus, and the setters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/input_helpers.h"

namespace {

// Drives a dialog in a scene and checks its drawn panel, the rectangle given to its children, the
// close flag raised by Esc or a backdrop press, and the modal and focus bookkeeping of activation.
// The fixture focuses a second widget, so input reaches the dialog unfocused and activation has a
// focus to save and give back. After a setter, the scene tests call redraw() before they read new
// cells or child rectangles. One test draws the widget alone, at sizes smaller than the scene's.
class DialogTest : public BuilderSceneTest {
protected:
    void SetUp() override {
        BuilderSceneTest::SetUp();
        // The rows and margins expected below rest on 24 rows: a 16-row panel starts at (24 - 16)
        // / 2 = 4.
        dulm_registry.term_height = 24;
        other = make("TextBuilder", 0.1f, 0.1f);
        uid = make("DialogBuilder", 1.0f, 1.0f);
        obj = handle(uid);
        // A fatal failure in SetUp keeps the test body from running, so the tests use obj without
        // checking it again.
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(dulm_scene_set_focus("main", other), 0);
        build();
    }
    int input(DulmInputEvent *ev) { return dulm_dialog_builder()->handle_input(obj, 1, 0, ev); }
    void redraw() {
        dulm_buffer_mark_redraw_by_uid(uid);
        build();
    }
    // Cells lie row by row, 80 to a row: (14, 4) is index 4 * 80 + 14 = 334.
    const DulmCell &cell(int x, int y) { return buffer(uid)->pixels[y * 80 + x]; }

    int uid = -1, other = -1;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(DialogTest, TheDefaultPanelIsCentredAndHoldsTheChildren) {
    const int a = dulm_dialog_add_object("main", obj, "dulm", "TextBuilder", 0.5f, 0.5f);
    const int b = dulm_dialog_add_object("main", obj, "dulm", "TextBuilder", 0.1f, 0.1f);
    redraw();
    // Both children get the same rectangle whatever size they asked for: the 56 by 16 panel at
    // (12, 4) less a cell of border and a cell of padding on each side. That gives 12 + 2 = 14, 4
    // + 2 = 6, 56 - 4 = 52 and 16 - 4 = 12.
    for (int child : {a, b}) {
        const DulmBuffer *c = buffer(child);
        EXPECT_EQ(c->margin_left, 14);
        EXPECT_EQ(c->margin_top, 6);
        EXPECT_EQ(c->width, 52);
        EXPECT_EQ(c->height, 12);
    }
    const DulmCell *px = buffer(uid)->pixels;
    EXPECT_EQ(row_text(px, 80, 4).substr(12, 56), "+-Dialog" + std::string(47, '-') + "+");
    EXPECT_EQ(row_text(px, 80, 10).substr(10, 4), "  | ");
    EXPECT_EQ(row_text(px, 80, 19).substr(12, 2), "+-");
    EXPECT_TRUE(same_rgb(cell(0, 0).bg, {8, 12, 18}));
    EXPECT_TRUE(same_rgb(cell(0, 0).fg, {220, 228, 244}));
    EXPECT_TRUE(same_rgb(cell(20, 10).bg, {24, 30, 44}));
    EXPECT_TRUE(same_rgb(cell(14, 4).fg, {240, 244, 252}));  // the title's own colour

    ASSERT_EQ(dulm_dialog_set_colors(obj, 1, 2, 3, 4, 5, 6, 7, 8, 9), DULM_OK);
    // The -1 counts as 0. With 3 on the left and 2 at the bottom, the rectangle starts at 12 + 1 +
    // 3 = 16 and 4 + 1 = 5, and measures 56 - 2 - 3 = 51 by 16 - 2 - 2 = 12.
    ASSERT_EQ(dulm_dialog_set_padding(obj, 3, -1, 0, 2), DULM_OK);
    redraw();
    EXPECT_TRUE(same_rgb(cell(14, 4).fg, {4, 5, 6}));  // now the border's
    EXPECT_TRUE(same_rgb(cell(0, 0).bg, {1, 2, 3}));
    const DulmBuffer *c = buffer(a);
    EXPECT_EQ(c->margin_left, 16);
    EXPECT_EQ(c->margin_top, 5);
    EXPECT_EQ(c->width, 51);
    EXPECT_EQ(c->height, 12);
}

TEST(DialogBuilderTest, SmallBuffersAndBodySizes) {
    // The title gets the width less two corners and a dash beside each, so 9 columns leave room
    // for 5 of its letters.
    LoneWidget w(dulm_dialog_builder(), 9, 5);  // the whole buffer is the panel
    EXPECT_EQ(w.row(0), "+-Dialo-+");
    EXPECT_EQ(w.row(2), "|       |");
    EXPECT_EQ(w.row(4), "+-------+");
    ASSERT_EQ(dulm_dialog_set_body_size(&w.obj, 4, 2), DULM_OK);  // stored as 8 x 6
    // The 8 by 6 panel is centred again: (20 - 8) / 2 = 6 blanks on each side, and rows 2 to 7 of
    // 10. The title is cut to 8 - 4 = 4 letters.
    w.resize(20, 10);
    EXPECT_EQ(w.row(2), std::string(6, ' ') + "+-Dial-+" + std::string(6, ' '));
    EXPECT_EQ(w.row(7), std::string(6, ' ') + "+------+" + std::string(6, ' '));
    // A null text is accepted and removes the title, so the top border becomes a plain line.
    ASSERT_EQ(dulm_checkbox_dialog_set_text(&w.obj, nullptr), DULM_OK);
    EXPECT_EQ(w.row(2), std::string(6, ' ') + "+------+" + std::string(6, ' '));
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_checkbox_dialog_set_text(&w.obj, "x"), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    LoneWidget empty(dulm_dialog_builder(), 5, 0);
    EXPECT_EQ(empty.draw(), nullptr);
}

TEST_F(DialogTest, EscRequestsClosingWithoutTheFocus) {
    DulmInputEvent *ev = in.press_key(dulm::kKeyEsc);
    input(ev);
    EXPECT_EQ(ev->consumed_keyboard, 1);
    // The request is a flag, not a count: two presses are answered by a single take, which also
    // clears it.
    input(in.press_key(dulm::kKeyEsc));  // a second Esc leaves the flag at 1
    EXPECT_EQ(dulm_dialog_take_close_requested(obj), 1);
    EXPECT_EQ(dulm_dialog_take_close_requested(obj), 0);
    ASSERT_EQ(dulm_dialog_set_close_on_esc(obj, 0), DULM_OK);
    ev = in.press_key(dulm::kKeyEsc);
    input(ev);
    EXPECT_EQ(ev->consumed_keyboard, 0);
    EXPECT_EQ(dulm_dialog_take_close_requested(obj), 0);
    ASSERT_EQ(dulm_dialog_set_close_on_esc(obj, -1), DULM_OK);  // any non-zero is on
    ev = in.press_key(dulm::kKeyEsc);
    ev->consumed_keyboard = 1;  // an earlier object took it
    input(ev);
    EXPECT_EQ(dulm_dialog_take_close_requested(obj), 0);
    // Being active is what matters for Esc: the call passes 0 for active and 1 for the flag after
    // it, and still no close is requested.
    dulm_dialog_builder()->handle_input(obj, 0, 1, in.press_key(dulm::kKeyEsc));
    EXPECT_EQ(dulm_dialog_take_close_requested(obj), 0);  // inactive: only the dirty flag
    EXPECT_EQ(dulm_dialog_take_close_requested(nullptr), 0);
}

TEST_F(DialogTest, BackdropPressesAreConsumedAndMayRequestClosing) {
    struct Case {
        const char *what;
        int kind, col, row, btn;
        // Expected with closing both off and on: a left press on the backdrop is swallowed either
        // way, and the setting decides only whether it also requests closing.
        bool consumed;
    } cases[] = {
        {"backdrop press", DULM_MOUSE_PRESS, 2, 2, 0, true},
        {"panel press", DULM_MOUSE_PRESS, 20, 10, 0, false},
        {"backdrop double click", DULM_MOUSE_DOUBLE_CLICK, 2, 2, 0, false},
        {"backdrop right press", DULM_MOUSE_PRESS, 2, 2, 1, false},
        {"below the screen", DULM_MOUSE_PRESS, 2, 40, 0, false},
    };
    for (int on : {0, 1}) {
        ASSERT_EQ(dulm_dialog_set_close_on_backdrop(obj, on), DULM_OK);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (on ? " (closing)" : ""));
            DulmInputEvent *ev = in.mouse_event(c.kind, c.col, c.row, c.btn);
            input(ev);
            EXPECT_EQ(ev->consumed_mouse, c.consumed ? 1 : 0);
            // The condition reads as (on && c.consumed) ? 1 : 0. Taking the flag here also clears
            // it, so one case can't leak into the next.
            EXPECT_EQ(dulm_dialog_take_close_requested(obj), on && c.consumed ? 1 : 0);
        }
    }
}

TEST_F(DialogTest, ActivationTakesTheModalAndTheFocusUntilDeactivated) {
    EXPECT_EQ(dulm_dialog_activate("main", obj), 0);
    EXPECT_EQ(dulm_get_buffer_z_index("main", uid), 1000000);
    EXPECT_EQ(dulm_scene_get_active_modal("main"), uid);
    EXPECT_EQ(dulm_get_scene("main")->current_focus, uid);
    // By now the dialog itself has the focus. Saving it again would lose the first widget, and
    // deactivation would then hand the focus back to the dialog.
    EXPECT_EQ(dulm_dialog_activate("main", obj), 0);  // again: the saved focus stays
    EXPECT_EQ(dulm_dialog_deactivate("main", obj), 0);
    EXPECT_EQ(dulm_scene_get_active_modal("main"), -1);
    EXPECT_EQ(dulm_get_scene("main")->current_focus, other);
    // Deactivation gives back the modal and the focus but leaves the raised z index in place.
    EXPECT_EQ(dulm_get_buffer_z_index("main", uid), 1000000);
    EXPECT_EQ(dulm_dialog_deactivate("main", obj), 0);  // no modal: nothing to do

    DulmObject *second = handle(make("DialogBuilder", 1.0f, 1.0f));
    ASSERT_EQ(dulm_dialog_activate("main", second), 0);
    // A dialog may not end another one's modal: the call is refused and the second dialog stays
    // active.
    EXPECT_EQ(dulm_dialog_deactivate("main", obj), DULM_ERR_INVALID_STATE);
    EXPECT_EQ(dulm_scene_get_active_modal("main"), second->uid);

    ASSERT_EQ(dulm_init_scene("other"), 0);
    // The dialog lives in "main", so another scene can't find it, and the failed call must not
    // leave that scene with a modal.
    EXPECT_EQ(dulm_dialog_activate("other", obj), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_scene_get_active_modal("other"), -1);
    EXPECT_EQ(dulm_dialog_activate(nullptr, obj), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_dialog_activate("main", nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_dialog_deactivate("main", nullptr), DULM_ERR_INVALID_ARGUMENT);
}

TEST_F(DialogTest, SettersMarkTheChildrenForLayoutAndRefuseAMissingState) {
    const int a = dulm_dialog_add_object("main", obj, "dulm", "TextBuilder", 0.5f, 0.5f);
    redraw();
    ASSERT_EQ(buffer(a)->width, 52);
    // The body size includes border and padding, so 30 by 8 leaves the children 30 - 4 = 26 by 8 -
    // 4 = 4.
    ASSERT_EQ(dulm_dialog_set_body_size(obj, 30, 8), DULM_OK);
    EXPECT_EQ(buffer(a)->width, 0);  // geometry dirty
    redraw();
    EXPECT_EQ(buffer(a)->width, 26);
    EXPECT_EQ(buffer(a)->height, 4);

    // A zeroed object stands for a widget whose state was never created; setters must refuse it
    // just as they refuse null.
    DulmObject stateless{};
    const std::vector<std::function<int(DulmObject *)>> setters = {
        [](DulmObject *o) { return dulm_dialog_set_body_size(o, 10, 10); },
        [](DulmObject *o) { return dulm_dialog_set_padding(o, 1, 1, 1, 1); },
        [](DulmObject *o) { return dulm_dialog_set_close_on_esc(o, 1); },
        [](DulmObject *o) { return dulm_dialog_set_close_on_backdrop(o, 1); },
        [](DulmObject *o) { return dulm_dialog_set_colors(o, 1, 2, 3, 4, 5, 6, 7, 8, 9); },
        [](DulmObject *o) { return dulm_checkbox_dialog_set_text(o, "x"); },
    };
    for (const auto &set : setters) {
        EXPECT_EQ(set(nullptr), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(set(&stateless), DULM_ERR_INVALID_ARGUMENT);
    }
    // The first allocation succeeds and the second fails, so create must give up and return null
    // instead of a dialog without its title.
    dulm_alloc_fail_at(2);  // the title copy
    EXPECT_EQ(dulm_dialog_builder()->create(nullptr, nullptr), nullptr);
    dulm_alloc_fail_at(0);
}

}  // namespace
