// ListView: selection, hover and scroll drawing with the footer, keys and pages, the wheel
// that scrolls without moving the selection, clicks with the pointer capture, and item lists
// replaced only on success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/entry_helpers.h"

namespace {

// A 30 x 6 ListView at column 10, row 4 (1-based 11, 5) with ten items "item 0" ... "item 9".
class ListViewTest : public CaptureSceneTest {
protected:
    void SetUp() override {
        CaptureSceneTest::SetUp();
        uid = make("ListViewBuilder", 1.0f, 1.0f);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, 30, 6), DULM_OK);
        build();
        obj = handle(uid);
        for (int k = 0; k < 10; ++k) names[k] = "item " + std::to_string(k);
        for (int k = 0; k < 10; ++k) items[k] = names[k].c_str();
        ASSERT_EQ(dulm_listview_set_items(obj, items, 10), DULM_OK);
    }
    const DulmCell *draw() { return dulm_listview_builder()->draw(obj, buffer(uid)); }
    std::string row(int y) { return row_text(draw(), 30, y); }
    const DulmCell &at(int x, int y) { return draw()[y * 30 + x]; }
    DulmInputEvent *key(int code, const char *text = "", uint8_t focused = 1) {
        DulmInputEvent *ev = in.press_key(code, text);
        dulm_listview_builder()->handle_input(obj, 1, focused, ev);
        return ev;
    }
    DulmInputEvent *mouse(int kind, int row, int col = 15) {
        DulmInputEvent *ev = in.mouse_event(kind, col, row);
        dulm_listview_builder()->handle_input(obj, 1, 1, ev);
        return ev;
    }
    int scroll_row() {
        int x = -1, y = -1;
        dulm_listview_builder()->get_scroll_offset(obj, &x, &y);
        EXPECT_EQ(x, 0);
        return y;
    }
    int uid = 0;
    DulmObject *obj = nullptr;
    std::string names[10];
    const char *items[10];
    InputFixture in;
};

TEST_F(ListViewTest, DrawsSelectionFooterAndScroll) {
    EXPECT_EQ(row(0), "+-ListView-------------------+");
    EXPECT_EQ(row(1), "|> item 0                    |");
    EXPECT_EQ(row(4), "|  item 3                    |");
    EXPECT_EQ(row(5), "+-------------------1-4 / 10-+");  // from column 20
    EXPECT_TRUE(same_rgb(at(5, 1).bg, {46, 58, 90}));  // selected, not focused
    EXPECT_TRUE(same_rgb(at(5, 2).bg, {18, 22, 32}));
    key(35);  // End: item 9, scrolled to row 6
    EXPECT_EQ(scroll_row(), 6);
    EXPECT_EQ(row(4), "|> item 9                    |");
    EXPECT_EQ(row(5), "+------------------7-10 / 10-+");
    EXPECT_TRUE(same_rgb(at(5, 4).bg, {66, 92, 164}));  // focused now

    const char *three[] = {"a", "b", "c"};
    ASSERT_EQ(dulm_listview_set_items(obj, three, 3), DULM_OK);
    EXPECT_EQ(row(5), "+----------------------------+");  // everything fits: no footer
    ASSERT_EQ(dulm_listview_set_title(obj, "Files"), DULM_OK);
    EXPECT_EQ(row(0), "+-Files----------------------+");
    int w = 0, h = 0;
    dulm_listview_builder()->get_content_size(obj, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 3);
}

TEST_F(ListViewTest, KeysMoveThePageAndActivate) {
    struct Step {
        int code;
        const char *text;
        int selected;
        bool consumed;
    } steps[] = {
        {38, "", 0, false},  // Up on the first: left for the next object
        {34, "", 4, true},   {33, "", 0, true},  {40, "(", 1, true}, {40, "", 2, true},
        {33, "", 0, true},   {35, "", 9, true},  {40, "", 9, false}, {36, "$", 0, true},
        {106, "j", 1, true}, {107, "k", 0, true}, {'x', "x", 0, false},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(key(s.code, s.text)->consumed_keyboard, s.consumed) << s.code;
        EXPECT_EQ(dulm_listview_get_selected(obj), s.selected) << s.code;
    }
    EXPECT_EQ(key(40, "", 0)->consumed_keyboard, 0);  // keys only while focused
    EXPECT_EQ(dulm_listview_take_activated(obj), -1);
    key(13);
    EXPECT_EQ(dulm_listview_take_activated(obj), 0);
    EXPECT_EQ(dulm_listview_take_activated(obj), -1);
}

TEST_F(ListViewTest, TheWheelScrollsWithoutMovingTheSelection) {
    for (int expected : {2, 4, 6, 6}) {
        EXPECT_EQ(mouse(DULM_MOUSE_WHEEL_BACK, 6)->consumed_mouse, 1);
        draw();
        EXPECT_EQ(scroll_row(), expected);
    }
    EXPECT_EQ(dulm_listview_get_selected(obj), 0);
    EXPECT_EQ(row(1), "|  item 6                    |");
    key(40);  // moving the selection brings it back into view
    EXPECT_EQ(scroll_row(), 1);
    mouse(DULM_MOUSE_WHEEL_FORWARD, 6);
    EXPECT_EQ(scroll_row(), 0);
}

// A selection set above a wheel-scrolled view brings the view back to it, as a key does.
TEST_F(ListViewTest, ASelectionAboveTheViewBringsTheViewBack) {
    for (int k = 0; k < 3; ++k) mouse(DULM_MOUSE_WHEEL_BACK, 6);
    draw();
    ASSERT_EQ(scroll_row(), 6);
    ASSERT_EQ(dulm_listview_set_selected(obj, 1), DULM_OK);
    EXPECT_EQ(row(1), "|> item 1                    |");
    EXPECT_EQ(scroll_row(), 1);
    EXPECT_EQ(row(5), "+-------------------2-5 / 10-+");
}

TEST_F(ListViewTest, ClicksSelectActivateAndHover) {
    mouse(DULM_MOUSE_PRESS, 8);  // item 2 (item 0 is on row 6)
    EXPECT_EQ(dulm_listview_get_selected(obj), 2);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);
    EXPECT_EQ(mouse(DULM_MOUSE_DRAG, 20, 70)->consumed_mouse, 1);
    mouse(DULM_MOUSE_RELEASE, 9);  // released over item 3
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    EXPECT_EQ(dulm_listview_take_activated(obj), 3);
    mouse(DULM_MOUSE_PRESS, 6);
    EXPECT_EQ(mouse(DULM_MOUSE_RELEASE, 20, 70)->consumed_mouse, 1);  // outside: no activation
    EXPECT_EQ(dulm_listview_take_activated(obj), -1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    EXPECT_EQ(mouse(DULM_MOUSE_DOUBLE_CLICK, 10)->consumed_mouse, 0);  // the bottom frame
    mouse(DULM_MOUSE_DOUBLE_CLICK, 9);
    EXPECT_EQ(dulm_listview_take_activated(obj), 3);
    // The frame names no item; a press there is left alone.
    EXPECT_EQ(mouse(DULM_MOUSE_PRESS, 5)->consumed_mouse, 0);
    EXPECT_EQ(mouse(DULM_MOUSE_PRESS, 7, 11)->consumed_mouse, 0);
    // Hover follows the pointer on every call, active or not.
    dulm_listview_builder()->handle_input(obj, 0, 0, in.pointer_at(15, 6));
    EXPECT_TRUE(same_rgb(at(5, 1).bg, {34, 42, 58}));
    dulm_listview_builder()->handle_input(obj, 0, 0, in.pointer_at(1, 1));
    EXPECT_TRUE(same_rgb(at(5, 1).bg, {18, 22, 32}));
}

TEST_F(ListViewTest, ItemListsReplaceOnlyOnSuccess) {
    key(35);
    key(13);
    const char *two[] = {"x", nullptr};
    // Items that need more room than the list holds: the copy allocates (its texts, their
    // starts), and a failure of either keeps the old list.
    const std::string wide(100, 'w');
    const char *more[] = {"x", nullptr, wide.c_str()};
    for (uint64_t nth = 1; nth <= 2; ++nth) {
        dulm_alloc_fail_at(nth);
        EXPECT_EQ(dulm_listview_set_items(obj, more, 3), DULM_ERR_OUT_OF_MEMORY);
        dulm_alloc_fail_at(0);
        EXPECT_EQ(dulm_listview_get_selected(obj), 9);  // the old items and their indices
        EXPECT_EQ(row(4), "|> item 9                    |");
    }
    EXPECT_EQ(dulm_listview_set_items(obj, nullptr, 0), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_listview_set_items(obj, two, -1), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_listview_set_items(obj, two, 0), DULM_OK);
    EXPECT_EQ(dulm_listview_get_selected(obj), -1);
    EXPECT_EQ(dulm_listview_take_activated(obj), 9);  // an empty list keeps the activation
    EXPECT_EQ(dulm_listview_set_selected(obj, 3), DULM_OK);
    EXPECT_EQ(dulm_listview_get_selected(obj), -1);
    EXPECT_EQ(row(1), "|                            |");
    ASSERT_EQ(dulm_listview_set_items(obj, items, 10), DULM_OK);
    EXPECT_EQ(dulm_listview_set_selected(obj, 99), DULM_OK);
    EXPECT_EQ(dulm_listview_get_selected(obj), 9);
    EXPECT_EQ(dulm_listview_set_selected(obj, -4), DULM_OK);
    EXPECT_EQ(dulm_listview_get_selected(obj), 0);
    EXPECT_EQ(dulm_listview_get_selected(nullptr), -1);
    EXPECT_EQ(dulm_listview_take_activated(nullptr), -1);
}

// A list set again is laid into the block it holds when it fits, and into a new one when it
// grows or is given texts of the list itself; each time the items read as given.
TEST(StringListTest, ListsSetAgainReadAsGiven) {
    dulm::StringList list{};
    auto expect_items = [&](const std::vector<std::string> &want) {
        ASSERT_EQ(list.count, int32_t(want.size()));
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(dulm::item_text(list, int32_t(i)), want[i]) << i;
        EXPECT_STREQ(dulm::item_text(list, int32_t(want.size())), "");
    };
    auto set = [&](const std::vector<std::string> &texts) {
        std::vector<const char *> p;
        for (const std::string &t : texts) p.push_back(t.c_str());
        ASSERT_EQ(dulm::replace_strings(list, p.data(), int32_t(p.size())), DULM_OK);
        expect_items(texts);
    };
    std::vector<std::string> log;
    for (int k = 0; k < 300; ++k) {  // a growing log, the whole list each time
        log.push_back("line " + std::to_string(k) + std::string(size_t(k % 7), '.'));
        set(log);
    }
    set({"short", "", "list"});               // fewer, in the same block
    const char *own[] = {dulm::item_text(list, 2), dulm::item_text(list, 0), nullptr};
    ASSERT_EQ(dulm::replace_strings(list, own, 3), DULM_OK);  // texts of the list itself
    expect_items({"list", "short", ""});
    ASSERT_EQ(dulm::replace_strings(list, nullptr, 0), DULM_OK);
    expect_items({});
    dulm::free_strings(list);
}

}  // namespace

// A change of look alone (the selection by a setter or a key, the hover, the focus) repaints
// only its rows, and leaves every byte of them as a whole repaint does: items of wide,
// combining and flag glyphs, one too long for the row with a wide glyph cut at the side,
// and rows past the end of the list.
TEST_F(ListViewTest, RowsRepaintedForALookMatchAWholeRepaintByteForByte) {
    const char *mixed[] = {"\xe8\xa1\xa8\xe4\xb8\xad\xe6\x96\x87", "e\xcc\x81t\xc3\xa9",
                           "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa flags",
                           "a long item that runs past the side\xe8\xa1\xa8\xe8\xa1\xa8\xe8\xa1\xa8"};
    ASSERT_EQ(dulm_listview_set_items(obj, mixed, 4), DULM_OK);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, 27, 8), DULM_OK);
    build();
    draw();
    const int w = buffer(uid)->width, h = buffer(uid)->height;
    ASSERT_EQ(w, 27);
    const std::function<void()> changes[] = {
        [&] { dulm_listview_set_selected(obj, 2); },
        [&] { key(40); },  // Down, focused now
        [&] { key(38); },  // Up
        [&] { dulm_listview_builder()->handle_input(obj, 0, 1, in.pointer_at(15, 6)); },
        [&] { dulm_listview_builder()->handle_input(obj, 0, 1, in.pointer_at(15, 8)); },
        [&] { dulm_listview_builder()->handle_input(obj, 0, 1, in.pointer_at(15, 10)); },  // no item
        [&] { dulm_listview_builder()->handle_input(obj, 0, 0, nullptr); },  // focus leaves
        [&] { dulm_listview_set_selected(obj, 3); }};
    for (size_t k = 0; k < std::size(changes); ++k) {
        changes[k]();
        const uint64_t partial = dulm::partial_paint_count();
        const DulmCell *drawn = draw();
        EXPECT_EQ(dulm::partial_paint_count(), partial + 1) << "change " << k;
        const std::vector<DulmCell> rows(drawn, drawn + w * h);
        ASSERT_EQ(dulm_listview_set_title(obj, "ListView"), DULM_OK);  // every cell again
        const DulmCell *whole = draw();
        EXPECT_EQ(std::memcmp(rows.data(), whole, sizeof(DulmCell) * size_t(w * h)), 0)
            << "change " << k;
    }
}
