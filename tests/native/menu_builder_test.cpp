// Menu: the frame, title, items and hint at several heights, the keys and pointer that move
// the selection and activate it, the pointer rows that name items, and the item list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"

namespace {

// Three items exactly fill the item rows of a menu 6 high, rows 2 to 4, so a test at that height
// can see the whole list.
const char *kThree[] = {"Open", "Save", "Quit"};

// The items get height - 3 rows, what the title row, the blank row and the hint row leave: 3 at
// height 6, 1 at height 4, none at height 3. At height 1 the title row wins over the hint.
TEST(MenuDrawTest, FrameTitleItemsAndHintByHeight) {
    struct Case {
        int height;
        std::vector<std::string> rows;
    } cases[] = {
        {6, {"+-------Menu-------+", "|                  |", "|> Open            |",
             "|  Save            |", "|  Quit            |", "+-Up/Down + Enter--+"}},
        {4, {"+-------Menu-------+", "|                  |", "|> Open            |",
             "+-Up/Down + Enter--+"}},
        {3, {"+-------Menu-------+", "|                  |", "+-Up/Down + Enter--+"}},
        {1, {"+-------Menu-------+"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        LoneWidget w(dulm_menu_builder(), 20, c.height);
        ASSERT_EQ(dulm_menu_set_items(&w.obj, kThree, 3), DULM_OK);
        for (int y = 0; y < c.height; ++y) EXPECT_EQ(w.row(y), c.rows[size_t(y)]) << y;
    }
    LoneWidget w(dulm_menu_builder(), 20, 6);
    ASSERT_EQ(dulm_menu_set_items(&w.obj, kThree, 3), DULM_OK);
    EXPECT_TRUE(same_rgb(w.at(0, 0).fg, {255, 220, 140}));
    EXPECT_TRUE(same_rgb(w.at(0, 5).bg, {34, 38, 50}));
    EXPECT_TRUE(same_rgb(w.at(0, 3).bg, {18, 20, 28}));  // the sides keep the top colours
    // Setting the items leaves item 0 selected, so row 2 has the highlight background and row 3
    // the plain one.
    EXPECT_TRUE(same_rgb(w.at(5, 2).bg, {70, 112, 210}));
    EXPECT_TRUE(same_rgb(w.at(5, 3).bg, {26, 28, 36}));
    EXPECT_TRUE(same_rgb(w.at(5, 5).fg, {145, 155, 175}));
    // The title has 19 characters and the corners leave 18 columns, so the last letter is cut. A
    // null title leaves a plain frame line.
    ASSERT_EQ(dulm_menu_set_title(&w.obj, "A much longer title"), DULM_OK);
    EXPECT_EQ(w.row(0), "+A much longer titl+");
    ASSERT_EQ(dulm_menu_set_title(&w.obj, nullptr), DULM_OK);
    EXPECT_EQ(w.row(0), "+------------------+");
}

TEST(MenuKeysTest, KeysMoveSelectAndActivate) {
    LoneWidget w(dulm_menu_builder(), 20, 6);
    DulmObject *obj = &w.obj;
    ASSERT_EQ(dulm_menu_set_items(obj, kThree, 3), DULM_OK);
    InputFixture in;
    // The steps form one chain: each starts from the selection the step before left. Redraw and
    // consumption are checked apart, because Up on the first item is consumed though nothing
    // moves, while an unknown key is neither consumed nor redrawn.
    struct Step {
        int code;
        const char *text;
        int selected;
        int redraw;
        bool consumed;
    } steps[] = {
        {38, "", 0, 0, true},  {40, "", 1, 1, true},  {35, "#", 2, 1, true},
        {35, "", 2, 1, true},  // End redraws even in place
        {40, "", 2, 0, true},  {36, "$", 0, 1, true}, {36, "", 0, 1, true},
        {106, "j", 1, 1, true}, {107, "k", 0, 1, true}, {'x', "x", 0, 0, false},
    };
    w.input(1, 1, nullptr);
    for (const Step &s : steps) {
        DulmInputEvent *ev = in.press_key(s.code, s.text);
        EXPECT_EQ(w.input(1, 1, ev), s.redraw) << s.code;
        EXPECT_EQ(dulm_choice_menu_get_selected(obj), s.selected) << s.code;
        EXPECT_EQ(ev->consumed_keyboard, s.consumed) << s.code;
    }
    EXPECT_EQ(dulm_menu_take_activated(obj), -1);
    // Down moves from item 0 to 1, and Space activates that item.
    w.input(1, 1, in.press_key(40));
    w.input(1, 1, in.press_key(32));
    EXPECT_EQ(dulm_menu_take_activated(obj), 1);
    EXPECT_EQ(dulm_menu_take_activated(obj), -1);  // taken once
    // This activation is still pending when the reset comes, which must drop it as well as return
    // the selection to 0.
    w.input(1, 1, in.press_key(13));
    dulm_menu_reset(obj);
    EXPECT_EQ(dulm_menu_take_activated(obj), -1);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 0);
}

TEST(MenuSettersTest, ItemListsAndTheirFailures) {
    LoneWidget w(dulm_menu_builder(), 20, 6);
    DulmObject *obj = &w.obj;
    ASSERT_EQ(dulm_menu_set_items(obj, kThree, 3), DULM_OK);
    InputFixture in;
    // End selects item 2 and Enter leaves an activation pending, so the checks below can tell a
    // list that was kept from one that was replaced: a successful replacement returns the
    // selection to 0 and leaves no activation to take.
    w.input(1, 1, in.press_key(35));
    w.input(1, 1, in.press_key(13));
    const char *two[] = {"Yes", nullptr};
    // Items that need more room than the list holds: either allocation of the copy (the
    // texts, their starts) may fail.
    const char *more[] = {"Yes", nullptr, "an item longer than the three before"};
    for (uint64_t nth = 1; nth <= 2; ++nth) {
        dulm_alloc_fail_at(nth);
        EXPECT_EQ(dulm_menu_set_items(obj, more, 3), DULM_ERR_OUT_OF_MEMORY);
        // Failure injection ends before the checks, so no allocation made while checking can be
        // the one that fails.
        dulm_alloc_fail_at(0);
        EXPECT_EQ(dulm_choice_menu_get_selected(obj), 2);  // kept with the old items
        EXPECT_EQ(w.row(4), "|> Quit            |");
    }
    EXPECT_EQ(dulm_menu_set_items(obj, two, -1), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_menu_set_items(obj, two, 2), DULM_OK);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 0);
    EXPECT_EQ(dulm_menu_take_activated(obj), -1);
    EXPECT_EQ(w.row(3), "|                  |");  // the null item is the empty text
    EXPECT_EQ(dulm_menu_set_items(obj, nullptr, 0), DULM_OK);
    EXPECT_EQ(w.row(2), "|                  |");
    EXPECT_EQ(dulm_menu_set_items(obj, kThree, 3), DULM_OK);
    // A null list is accepted only with a count of 0. Unlike the out-of-memory case above, this
    // failure does not keep the old items.
    EXPECT_EQ(dulm_menu_set_items(obj, nullptr, 2), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(w.row(2), "|                  |");  // left empty
    EXPECT_EQ(dulm_menu_set_title(nullptr, "x"), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_menu_take_activated(nullptr), -1);
}

// A Menu placed at column 10, row 4 (1-based 11, 5), 20 wide and `height` high.
class MenuMouseTest : public CaptureSceneTest {
protected:
    // Sets uid and obj, which mouse() and the tests rely on, so it has to run before them.
    void place(int height) {
        dulm_mouse_capture_end(0);
        uid = make("MenuBuilder", 1.0f, 1.0f);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, 20, height), DULM_OK);
        build();
        obj = handle(uid);
        ASSERT_EQ(dulm_menu_set_items(obj, kThree, 3), DULM_OK);
    }
    // Hands the event straight to the builder's handler, so positions outside the menu reach it
    // too. The default column 15 lies inside the menu's columns 11 to 30.
    DulmInputEvent *mouse(int kind, int row, int col = 15) {
        DulmInputEvent *ev = in.mouse_event(kind, col, row);
        dulm_menu_builder()->handle_input(obj, 1, 0, ev);
        return ev;
    }
    int uid = 0;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(MenuMouseTest, OnlyDrawnItemRowsNameItems) {
    // A row names item row - 7, provided that is from 0 to height - 4. At height 6, row 9 gives
    // item 2 and row 10 gives 3, which is past the end; at height 4 only row 7 names an item.
    struct Case {
        int height, row;  // 1-based pointer row; the menu's rows start at 5
        int selected;
    } cases[] = {
        {6, 7, 0}, {6, 8, 1}, {6, 9, 2}, {6, 10, -1},  // the hint row
        {6, 6, -1}, {4, 7, 0}, {4, 8, -1},               // the bottom frame of a 4-row menu
        {3, 7, -1},                                      // a 3-row menu shows no item
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " " << c.row);
        place(c.height);
        dulm_menu_reset(obj);
        ASSERT_EQ(dulm_choice_menu_get_selected(obj), 0);
        // With item 1 selected by the move, activating item 0 from row 7 proves that the double
        // click goes by its own row and not by the selection it finds.
        mouse(DULM_MOUSE_MOVE, 8);  // away from item 0 where one is drawn
        DulmInputEvent *ev = mouse(DULM_MOUSE_DOUBLE_CLICK, c.row);
        EXPECT_EQ(dulm_menu_take_activated(obj), c.selected);
        EXPECT_EQ(ev->consumed_mouse, c.selected >= 0);
        dulm_free_buffer("main", uid);
    }
}

TEST_F(MenuMouseTest, PressReleaseActivatesTheItemUnderTheRelease) {
    place(6);
    mouse(DULM_MOUSE_PRESS, 7);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);
    // While the menu holds the capture it consumes a drag far outside its rectangle.
    EXPECT_EQ(mouse(DULM_MOUSE_DRAG, 20, 60)->consumed_mouse, 1);
    // The press was on item 0 and the release is on row 9, so item 2 is activated.
    mouse(DULM_MOUSE_RELEASE, 9);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    EXPECT_EQ(dulm_menu_take_activated(obj), 2);
    mouse(DULM_MOUSE_PRESS, 8);
    // A release outside is consumed but activates nothing, and the selection stays on item 1,
    // where the press put it.
    EXPECT_EQ(mouse(DULM_MOUSE_RELEASE, 20, 60)->consumed_mouse, 1);
    EXPECT_EQ(dulm_menu_take_activated(obj), -1);
    EXPECT_EQ(dulm_choice_menu_get_selected(obj), 1);
}

}  // namespace
