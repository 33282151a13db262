// What a frame draws equals what a forced full repaint of the same state draws: a setter's
// change shows in the next frame while a modal is open elsewhere, a change to a child's
// rectangle, slot, placement or z order relayouts the container that places it, and glyphs a
// terminal draws narrower or wider than the engine counts them leave its screen as a repaint
// leaves a fresh one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/terminal/input_thread_internal.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"
#include "support/vterm_screen.h"

namespace {

class RepaintEquality : public MainSceneTest {
protected:
    int make(const char *builder, float w, float h, float top, float left) {
        return dulm_create_object("dulm", builder, "main", w, h, top, left);
    }
    static DulmObject *handle(int uid) { return dulm_get_object_addr_by_uid(uid); }

    void frames(int n) {
        for (int i = 0; i < n; ++i) dulm_main_loop();
        fake_console_.take_output();
    }

    // One frame after a change: its picture must be the forced repaint's, and differ from the
    // picture before the change when the change `shows` (so the checked path ran).
    void expect_next_frame_shows(const std::function<void()> &change, const std::string &what,
                                 bool shows = true) {
        frames(3);
        const Picture before = final_picture();
        change();
        dulm_main_loop();
        const Picture next = final_picture();
        force_full_repaint("main");
        const Picture repaint = final_picture();
        fake_console_.take_output();
        EXPECT_EQ(repaint != before, shows) << what << ": the repaint against the picture before";
        EXPECT_TRUE(next == repaint) << what << "\n" << picture_difference(next, repaint);
    }
};

// A setter of every builder whose setters only note the change for the per-frame pass.
struct SetterCase {
    const char *builder;
    const char *what;
    std::function<void(DulmObject *)> set;
};

const char *kTwo[] = {"first", "second"};

const SetterCase kSetterCases[] = {
    {"BoxBuilder", "box text", [](DulmObject *o) { dulm_badge_box_tag_set_text(o, "AFTER"); }},
    {"BadgeBuilder", "badge text", [](DulmObject *o) { dulm_badge_box_tag_set_text(o, "AFTER"); }},
    {"TagBuilder", "tag text", [](DulmObject *o) { dulm_badge_box_tag_set_text(o, "AFTER"); }},
    {"CheckboxBuilder", "checkbox checked", [](DulmObject *o) { dulm_checkbox_set_checked(o, 1); }},
    {"ChoiceBuilder", "choice options",
     [](DulmObject *o) { dulm_choice_set_options(o, kTwo, 2); }},
    {"MenuBuilder", "menu items", [](DulmObject *o) { dulm_menu_set_items(o, kTwo, 2); }},
    {"InputBuilder", "input text", [](DulmObject *o) { dulm_input_set_text(o, "AFTER"); }},
    {"ListViewBuilder", "list items", [](DulmObject *o) { dulm_listview_set_items(o, kTwo, 2); }},
    {"ProgressBarBuilder", "progress value",
     [](DulmObject *o) { dulm_progressbar_set_value(o, 0.75f); }},
    {"StatusBuilder", "status text", [](DulmObject *o) { dulm_status_set_text(o, "AFTER"); }},
    {"DividerBuilder", "divider symbol", [](DulmObject *o) { dulm_divider_set_symbol(o, '#'); }},
    {"CanvasBuilder", "canvas pixel",
     [](DulmObject *o) { dulm_canvas_draw_text(o, 1, 1, "AFTER", 200, 200, 0, 0, 0, 90); }},
    {"RowBuilder", "row background", [](DulmObject *o) { dulm_stack_set_bg(o, 0, 90, 0); }},
    {"ColumnBuilder", "column background", [](DulmObject *o) { dulm_stack_set_bg(o, 0, 90, 0); }},
    {"GridBuilder", "grid background", [](DulmObject *o) { dulm_grid_set_bg(o, 0, 90, 0); }},
    {"SplitPaneBuilder", "split pane colours",
     [](DulmObject *o) { dulm_splitpane_set_colors(o, 250, 0, 0, 0, 0, 250, 0, 90, 0); }},
    {"ScrollContainerBuilder", "scroll container title",
     [](DulmObject *o) { dulm_scroll_container_set_title(o, "AFTER"); }},
    {"DialogBuilder", "dialog title",
     [](DulmObject *o) { dulm_checkbox_dialog_set_text(o, "AFTER"); }},
};

// A widget on the left half, an activated Dialog on the right half: the widget is outside
// the modal, and its setter's change shows in the very next frame.
TEST_F(RepaintEquality, SettersOutsideAnOpenModalShowInTheNextFrame) {
    for (const SetterCase &c : kSetterCases) {
        dulm_clear_scene("main");
        const int widget = make(c.builder, 0.5f, 0.5f, 0.0f, 0.0f);
        const int dialog = make("DialogBuilder", 0.5f, 1.0f, 0.0f, 0.5f);
        ASSERT_GT(widget, 0) << c.builder;
        ASSERT_GT(dialog, 0);
        ASSERT_EQ(dulm_dialog_activate("main", handle(dialog)), 0);
        ASSERT_EQ(dulm_scene_get_active_modal("main"), dialog);
        expect_next_frame_shows([&] { c.set(handle(widget)); }, c.what);
    }
}

// The modal itself, and a widget inside it, show their setters' changes too.
TEST_F(RepaintEquality, SettersInsideTheModalShowInTheNextFrame) {
    const int dialog = make("DialogBuilder", 1.0f, 1.0f, 0.0f, 0.0f);
    const int status = make("StatusBuilder", 0.5f, 0.2f, 0.4f, 0.25f);
    ASSERT_EQ(dulm_set_buffer_parent("main", status, dialog), 0);
    ASSERT_EQ(dulm_dialog_activate("main", handle(dialog)), 0);
    expect_next_frame_shows([&] { dulm_status_set_text(handle(status), "AFTER"); }, "inside");
    expect_next_frame_shows([&] { dulm_checkbox_dialog_set_text(handle(dialog), "T"); },
                            "the modal");
}

// ---- container relayout

// Three Texts in a container on the whole screen.
struct Family {
    int parent = 0;
    int kids[3] = {};
};

class ContainerRelayout : public RepaintEquality {
protected:
    Family family(const char *builder) {
        Family f;
        f.parent = make(builder, 1.0f, 1.0f, 0.0f, 0.0f);
        if (std::string(builder) == "GridBuilder") {  // two by two cells
            const DulmGridTrack two[] = {{1, 1}, {1, 1}};
            dulm_grid_set_columns(handle(f.parent), two, 2);
            dulm_grid_set_rows(handle(f.parent), two, 2);
        }
        for (int i = 0; i < 3; ++i) {
            f.kids[i] = make("TextBuilder", 0.3f, 0.3f, 0.0f, 0.0f);
            const std::string text = "child " + std::to_string(i);
            dulm_text_set_text(handle(f.kids[i]), text.c_str());
            dulm_text_set_bg(handle(f.kids[i]), 40 * i, 0, 90);
            EXPECT_EQ(dulm_set_buffer_parent("main", f.kids[i], f.parent), 0);
        }
        return f;
    }
};

struct RelayoutCase {
    const char *builder;
    const char *what;
    std::function<void(const Family &)> change;
    bool shows = true;  // false: the container puts the child back where it was
};

const RelayoutCase kRelayoutCases[] = {
    {"RowBuilder", "z order in a row",
     [](const Family &f) { dulm_set_buffer_z_index("main", f.kids[0], 5); }},
    {"ColumnBuilder", "z order in a column",
     [](const Family &f) { dulm_set_buffer_z_index("main", f.kids[2], -5); }},
    {"RowBuilder", "a rectangle set in a row",
     [](const Family &f) { dulm_set_buffer_layout_rect_by_uid(f.kids[1], 50, 10, 9, 2); },
     false},
    {"GridBuilder", "a rectangle set in a grid",
     [](const Family &f) { dulm_set_buffer_layout_rect_by_uid(f.kids[1], 50, 10, 9, 2); },
     false},
    {"GridBuilder", "z order in a grid",
     [](const Family &f) { dulm_set_buffer_z_index("main", f.kids[0], 5); }},
    {"GridBuilder", "a grid placement",
     [](const Family &f) { dulm_set_buffer_grid_placement_by_uid(f.kids[0], 1, 1, 1, 1); }},
    {"RowBuilder", "a slot in a row",
     [](const Family &f) {
         DulmLayoutSlot s{};
         dulm_get_buffer_layout_slot_by_uid(f.kids[1], &s);
         s.grow = 1.0f;
         dulm_set_buffer_layout_slot_by_uid(f.kids[1], &s);
     }},
    {"SplitPaneBuilder", "z order in a split pane",
     [](const Family &f) { dulm_set_buffer_z_index("main", f.kids[0], 5); }},
};

TEST_F(ContainerRelayout, ChildChangesRelayoutTheContainerInTheNextFrame) {
    for (const RelayoutCase &c : kRelayoutCases) {
        dulm_clear_scene("main");
        const Family f = family(c.builder);
        expect_next_frame_shows([&] { c.change(f); }, c.what, c.shows);
    }
}

// A child's rectangle in a container that does not place its children (a Box) moves only the
// child: the parent is not drawn again.
TEST_F(ContainerRelayout, ARectangleInABoxLeavesTheBoxUndrawn) {
    const int box = make("BoxBuilder", 1.0f, 1.0f, 0.0f, 0.0f);
    const int text = make("TextBuilder", 0.3f, 0.3f, 0.0f, 0.0f);
    dulm_text_set_text(handle(text), "moved");
    ASSERT_EQ(dulm_set_buffer_parent("main", text, box), 0);
    frames(3);
    const int32_t generation = dulm_find_buffer_by_uid(box)->redraw_generation;
    expect_next_frame_shows([&] { dulm_set_buffer_layout_rect_by_uid(text, 5, 5, 10, 2); },
                            "a rectangle in a box");
    EXPECT_EQ(dulm_find_buffer_by_uid(box)->redraw_generation, generation);
}

}  // namespace

// ---- other changes whose next frame must be the repaint's

namespace {

class RepaintAfter : public RepaintEquality {
protected:
    int text(float w, float h, float top, float left, const char *t) {
        const int uid = make("TextBuilder", w, h, top, left);
        dulm_text_set_text(handle(uid), t);
        dulm_text_set_bg(handle(uid), 0, 0, 150);
        return uid;
    }
};

// Inside an open transaction the tree changes at once, so the frame shows it as it is.
TEST_F(RepaintAfter, TreeChangesInsideAnOpenTransaction) {
    const int below = text(0.5f, 0.5f, 0.0f, 0.0f, "below");
    const int above = text(0.5f, 0.5f, 0.1f, 0.1f, "above");
    ASSERT_EQ(dulm_scene_begin_transaction("main"), 0);
    expect_next_frame_shows([&] { dulm_set_buffer_z_index("main", below, 3); }, "restacked");
    expect_next_frame_shows([&] { dulm_free_buffer("main", above); }, "freed");
    EXPECT_EQ(dulm_scene_commit_transaction("main"), 0);
}

// A buffer whose rectangle leaves it no cells disappears from the screen.
TEST_F(RepaintAfter, ABufferResolvedToNoCells) {
    const int t = text(0.5f, 0.5f, 0.2f, 0.2f, "going");
    expect_next_frame_shows([&] { dulm_set_buffer_layout_rect_by_uid(t, 0, 0, 10, 0); },
                            "no height");
}

// A child of a list is laid out in the list's content area, which follows its items.
TEST_F(RepaintAfter, AChildFollowsItsScrollableParentsContentSize) {
    const int list = make("ListViewBuilder", 0.5f, 1.0f, 0.0f, 0.0f);
    const char *two[] = {"a", "b"};
    const char *ten[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    dulm_listview_set_items(handle(list), two, 2);
    const int child = text(1.0f, 0.5f, 0.0f, 0.0f, "child of the list");
    ASSERT_EQ(dulm_set_buffer_parent("main", child, list), 0);
    expect_next_frame_shows([&] { dulm_listview_set_items(handle(list), ten, 10); }, "ten items");
    EXPECT_EQ(dulm_find_buffer_by_uid(child)->height, 5);
}

// A scene shown again after a resize that came while another scene was shown lays out at
// the new size, though the frames since already took that size as their own.
TEST_F(RepaintAfter, ASceneShownAgainLaysOutAtASizeReachedWhileAnotherWasShown) {
    const int column = make("ColumnBuilder", 1.0f, 1.0f, 0.0f, 0.0f);
    for (const char *t : {"one", "two", "three"})
        ASSERT_EQ(dulm_set_buffer_parent("main", text(0, 0, 0, 0, t), column), 0);
    ASSERT_EQ(dulm_init_scene("side"), 0);
    expect_next_frame_shows(
        [&] {
            ASSERT_EQ(dulm_select_scene("side"), 0);
            frames(2);
            fake_console_.set_window(100, 40);
            frames(2);
            ASSERT_EQ(dulm_select_scene("main"), 0);
        },
        "main shown again");
    EXPECT_EQ(dulm_find_buffer_by_uid(column)->height, 40);
}

// The pointer rests on a ListView's third item while its view moves: the row under the
// pointer shows the item it now holds hovered, in the very frame the view moves, whatever
// moved it (a selection set past the view, a key, the wheel).
TEST_F(RepaintAfter, AListViewsHoverFollowsTheViewMovedUnderARestingPointer) {
    const char *ten[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    const struct {
        const char *what;
        std::function<void(DulmObject *)> move;
    } cases[] = {
        {"a selection past the view", [](DulmObject *o) { dulm_listview_set_selected(o, 7); }},
        {"a key past the view's last row",
         [](DulmObject *) {
             dulm::InputLockGuard g;
             dulm_input_push_key(35, nullptr);  // End
         }},
        {"the wheel",
         [](DulmObject *) {
             dulm::InputLockGuard g;
             dulm_input_push_mouse(DULM_MOUSE_WHEEL_BACK, 0, 0, 10, 4);
         }},
    };
    for (const auto &c : cases) {
        const int list = make("ListViewBuilder", 0.5f, 0.25f, 0.0f, 0.0f);  // 40 x 6: 4 rows
        dulm_listview_set_items(handle(list), ten, 10);
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 10, 4);  // inner row 3: item 2
        }
        frames(3);
        expect_next_frame_shows([&] { c.move(handle(list)); }, c.what);
        int x = 0, y = 0;
        dulm_listview_builder()->get_scroll_offset(handle(list), &x, &y);
        EXPECT_GT(y, 0) << c.what << ": the view moved";
        dulm_free_buffer("main", list);
    }
}

// A pane's divider moved by a key in the frame: the pane's child beside it moves from under
// the resting pointer (or under it) by the layout that follows the handlers, and shows its
// hover as its new place has it in that very frame, both ways.
TEST_F(RepaintAfter, AHoverFollowsAPlaceMovedUnderTheRestingPointerInTheFrame) {
    const struct {
        const char *what;
        const char *child;
        int32_t key;  // 37 Left, 39 Right
        int at;       // the pointer's column from the second pane's first one
        int buttons;  // on each other in a Box that is the second pane: more than a frame keeps
                      // notes of
    } cases[] = {
        {"a Button moved from under the pointer", "ButtonBuilder", 39, 0, 0},
        {"a Button moved under the pointer", "ButtonBuilder", 37, -1, 0},
        {"a Checkbox moved from under the pointer", "CheckboxBuilder", 39, 0, 0},
        {"Buttons by the thousand moved from under the pointer", "BoxBuilder", 39, 0, 4200},
    };
    for (const auto &c : cases) {
        const int pane = make("SplitPaneBuilder", 1.0f, 1.0f, 0.0f, 0.0f);
        const int first = text(1.0f, 1.0f, 0.0f, 0.0f, "first");
        const int second = make(c.child, 1.0f, 1.0f, 0.0f, 0.0f);
        ASSERT_EQ(dulm_set_buffer_parent("main", first, pane), 0);
        ASSERT_EQ(dulm_set_buffer_parent("main", second, pane), 0);
        for (int k = 0; k < c.buttons; ++k)
            ASSERT_EQ(dulm_set_buffer_parent("main", make("ButtonBuilder", 1.0f, 0.5f, 0, 0), second),
                      0);
        dulm_scene_set_focus("main", pane);
        frames(2);
        const int x = dulm_find_buffer_by_uid(second)->margin_left;
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, x + 1 + c.at, c.buttons ? 1 : 5);
        }
        expect_next_frame_shows(
            [&] {
                dulm::InputLockGuard g;
                dulm_input_push_key(c.key, nullptr);
            },
            c.what);
        EXPECT_NE(dulm_find_buffer_by_uid(second)->margin_left, x) << c.what << ": it moved";
        dulm_free_buffer("main", pane);
        frames(2);
    }
}

// An earlier test can end with input no frame took (its scene was gone): here a press on the
// list, below its child. The input records outlive the registry, so the fixture drops them;
// else the next test's frames take them, and the press moves the focus from the child (the
// object made last) to the list, whose selected row then shows the focused highlight.
TEST_F(RepaintAfter, InputAnEarlierTestLeftQueuedNeverReachesTheNextOne) {
    {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_PRESS, 0, 1, 10, 20);
        dulm_input_push_key(9, nullptr);
    }
    TearDown();
    SetUp();
    EXPECT_EQ(dulm::input_queued_keys(), 0);
    EXPECT_EQ(dulm::input_queued_mice(), 0);
    DulmInputEvent ev{};
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
    dulm_peek_input_snapshot_copy(&ev, &key, &mouse);
    EXPECT_EQ(key.has_event, 0);
    EXPECT_EQ(mouse.has_event, 0);

    const int list = make("ListViewBuilder", 0.5f, 1.0f, 0.0f, 0.0f);
    const char *two[] = {"a", "b"};
    dulm_listview_set_items(handle(list), two, 2);
    const int child = text(1.0f, 0.5f, 0.0f, 0.0f, "child of the list");
    ASSERT_EQ(dulm_set_buffer_parent("main", child, list), 0);
    expect_next_frame_shows([&] { dulm_listview_set_selected(handle(list), 1); }, "selection");
    EXPECT_EQ(dulm_get_scene("main")->current_focus, child) << "no stale input moved the focus";
}

}  // namespace

// ---- the terminal's screen

namespace {

// The screen of a terminal that counts widths by code point and saw every frame, against a
// fresh one that saw only a forced full repaint; the policy shows every glyph.
class TerminalScreen : public RepaintEquality {
protected:
    static constexpr DulmRenderPolicy kAll = {1, 0, 1, 1, 1, 1, 1};
    dulm_test::VtermScreen live{24, 80};

    void SetUp() override {
        RepaintEquality::SetUp();
        dulm_renderer_set_policy(&kAll);
    }
    int text_at(int x, int y, int w, const char *t) {
        const int uid = make("TextBuilder", 0.1f, 0.1f, 0.0f, 0.0f);
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, 1);
        dulm_text_set_text(handle(uid), t);
        return uid;
    }
    static std::string row(const dulm_test::VtermScreen &vt, int y) {
        std::string out;
        for (int x = 0; x < 80; ++x) {
            const dulm_test::ScreenCell c = vt.cell(y, x);
            out += c.text.empty() ? " " : c.text;
        }
        return out;
    }
    void expect_screen_after(const std::function<void()> &change, const std::string &what) {
        for (int i = 0; i < 3; ++i) dulm_main_loop();
        live.feed(fake_console_.take_output());
        change();
        dulm_main_loop();
        live.feed(fake_console_.take_output());
        force_full_repaint("main");
        dulm_test::VtermScreen fresh(24, 80);
        fresh.feed(fake_console_.take_output());
        for (int y = 0; y < 24; ++y) EXPECT_EQ(row(live, y), row(fresh, y)) << what << ", row " << y;
    }
};

TEST_F(TerminalScreen, ATextOfGlyphsDrawnNarrowerShowsAsAFullRepaint) {
    const int t = text_at(2, 3, 20, "a\xe2\x9d\xa4" "b\xe2\x9c\x93" "c");
    expect_screen_after([&] { dulm_text_set_text(handle(t), "\xe2\x9d\xa4" "b\xe2\x9c\x93" "c"); },
                        "symbols counted wide");
}

TEST_F(TerminalScreen, AGlyphDrawnWiderInTheLastColumnLeavesTheRowBelow) {
    const int top = text_at(74, 0, 6, "abcdef");
    text_at(0, 1, 80, "AB");
    dulm_main_loop();
    const DulmBuffer *b = dulm_find_buffer_by_uid(top);
    ASSERT_EQ(b->margin_left + b->width, 80);
    expect_screen_after([&] { dulm_text_set_text(handle(top), "abcde\xe2\x8c\x9a"); },
                        "a watch in the last column");
    expect_screen_after([&] { dulm_text_set_text(handle(top), "abcde\xf0\xa0\x80\x80"); },
                        "an ideograph of plane 2 in the last column");
}

// Box drawing, measured by the probe, is written without placing the cursor after each line.
TEST_F(TerminalScreen, BoxDrawingShowsAsAFullRepaintAndCostsItsGlyphs) {
    std::string frame = "\xe2\x94\x8c", rule;
    for (int i = 0; i < 30; ++i) rule += "\xe2\x94\x80";
    frame += rule + "\xe2\x94\x90\n\xe2\x94\x82 before\n\xe2\x94\x94" + rule + "\xe2\x94\x98";
    const int t = make("TextBuilder", 0.1f, 0.1f, 0.0f, 0.0f);
    dulm_set_buffer_layout_rect_by_uid(t, 4, 2, 40, 3);
    dulm_text_set_text(handle(t), frame.c_str());
    const std::string after = frame.substr(0, frame.find('\n') + 1) + "\xe2\x94\x82 AFTER" +
                              frame.substr(frame.rfind('\n'));
    expect_screen_after([&] { dulm_text_set_text(handle(t), after.c_str()); }, "a frame's text");
    EXPECT_NE(row(live, 2).find(rule), std::string::npos);
    DulmRendererStats st{};
    dulm_renderer_get_last_stats(&st);  // of the full repaint
    ASSERT_EQ(st.full_redraw, 1);
    EXPECT_LE(st.cursor_moves, st.rows_total);  // one at each row's start
}

}  // namespace

