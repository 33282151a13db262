// Which calls the per-frame pass makes on a frame with a key or a pointer event: the focused
// entry for a key, the entries under the pointer's old and new positions and the capture for
// a pointer move, every entry that files no promise; and the frame after the event costs what
// an idle frame costs. The checking mode calls every skipped entry and counts any that acts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/changes/quiet_frames.h"
#include "engine/door/changes.h"
#include "engine/frame/input_routing_internal.h"
#include "engine/terminal/input_thread_internal.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"
#include "support/vterm_screen.h"

namespace {

class InputFrameCallsTest : public MainSceneTest {
protected:
    uint64_t frame_calls() {
        const uint64_t before = dulm::per_frame_call_count();
        dulm_main_loop();
        screen_.feed(fake_console_.take_output());
        return dulm::per_frame_call_count() - before;
    }
    void move_to(int x, int y) {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, x + 1, y + 1);
    }
    void type(uint32_t cp) {
        dulm::InputLockGuard g;
        dulm_input_push_char(cp);
    }
    std::string row_text(int row) {
        std::string out;
        for (int c = 0; c < 80; ++c) {
            const std::string t = screen_.cell(row, c).text;
            out += t.empty() ? std::string(" ") : t;
        }
        return out;
    }
    int bg_at(int col, int row) const {
        const DulmRgb c = screen_.cell(row, col).bg;
        return (c.r << 16) | (c.g << 8) | c.b;
    }
    // Checking mode on or off, its count cleared.
    void checking(bool on) { kept_.fresh(on); }
    dulm_test::KeptChecking kept_;
    dulm_test::VtermScreen screen_{24, 80};
};

int make_at(const char *builder, int x, int y, int w, int h) {
    const int uid = dulm_create_object("dulm", builder, "main", 0, 0, 0, 0);
    EXPECT_GT(uid, 0);
    EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h), 0);
    return uid;
}

// 2,000 Buttons, 64 of them on the screen in eight rows of eight and the rest below it; a
// Box over two of them, which the Buttons under it still answer to (their hover tests their
// own place, not the hit map), and a Canvas over the rest of the row. The pointer walks
// over them: each frame calls the Buttons it leaves and enters (and the one the move was
// dispatched to), the frame after calls a few, and the hover shows where it lies. Then the
// same walk in the checking mode, which calls every skipped entry: none may act.
TEST_F(InputFrameCallsTest, APointerOverManyButtonsCallsTheButtonsUnderItsOldAndNewPlaces) {
    for (int i = 0; i < 2000; ++i) make_at("ButtonBuilder", (i % 8) * 10, (i / 8) * 3, 9, 3);
    make_at("BoxBuilder", 0, 3, 19, 3);
    for (int i = 0; i < 3; ++i) frame_calls();
    // A step along a row, one into the next row, one onto the Box and one off every Button.
    const struct Step {
        int x, y;
        bool shown;  // the Button under it shows its hover
    } kWalk[] = {{4, 1, true},  {14, 1, true}, {15, 1, true}, {24, 1, true}, {24, 4, true},
                 {14, 4, false}, {4, 4, false}, {9, 4, false}, {9, 7, false}, {34, 7, true},
                 {79, 23, false}, {4, 1, true}};
    const int plain = bg_at(34, 10);
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        for (const Step &s : kWalk) {
            SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
            move_to(s.x, s.y);
            const uint64_t calls = frame_calls();
            const uint64_t after = frame_calls();
            if (!check) {
                EXPECT_LE(calls, 6u);
                EXPECT_LE(after, 4u);
            }
            if (s.shown) {
                EXPECT_NE(bg_at(s.x, s.y), plain) << "the hover shows";
            }
        }
        EXPECT_NE(bg_at(4, 1), bg_at(24, 1)) << "the Button left has no hover";
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// The same crowd while the list changes between pointer moves: an early Button freed (every
// later entry shifts), one made on the screen, one moved onto it, one moved off it. Each
// change keeps the spots of the other entries: the spots are not taken again from every
// Button, and the pointer still finds the Buttons under it (the hover shows, and goes when
// the pointer leaves). The second round, on other Buttons, runs in the checking mode, which
// finds no skipped entry acting.
TEST_F(InputFrameCallsTest, ButtonsThatComeGoAndMoveKeepTheOthersSpots) {
    std::vector<int> uids;
    for (int i = 0; i < 2000; ++i)
        uids.push_back(make_at("ButtonBuilder", (i % 8) * 10, (i / 8) * 3, 9, 3));
    dulm_renderer_invalidate_all();  // this screen starts blank, whatever ran before
    for (int i = 0; i < 3; ++i) frame_calls();
    move_to(79, 23);
    frame_calls();
    frame_calls();
    const int empty = bg_at(9, 10);
    struct Change {
        const char *what;
        std::function<void(int round)> make;
        int x, y, dx;  // the pointer goes to (x + round * dx, y) after the change
        bool shown;    // and finds a Button there
    };
    const Change kChanges[] = {
        {"an early Button freed",
         [&](int k) { dulm_free_buffer("main", uids[size_t(1 + 2 * k)]); }, 24, 1, 20, true},
        {"a Button made on the screen",
         [&](int k) { make_at("ButtonBuilder", 10 + 20 * k, 0, 9, 3); }, 15, 2, 20, true},
        {"one from far below moved on",
         [&](int k) { dulm_set_buffer_layout_rect_by_uid(uids[size_t(1999 - k)], 70 - 10 * k, 21, 9, 2); },
         74, 22, -10, true},
        {"one moved off the screen",
         [&](int k) { dulm_set_buffer_layout_rect_by_uid(uids[size_t(20 + k)], 0, 300, 9, 3); },
         44, 7, 10, false},
        {"a second early Button freed",
         [&](int k) { dulm_free_buffer("main", uids[size_t(2 + 2 * k)]); }, 34, 1, 20, true},
    };
    for (const int round : {0, 1}) {
        SCOPED_TRACE(round);
        checking(round == 1);
        const uint64_t taken = dulm::pointer_spots_take_count();
        for (const Change &c : kChanges) {
            SCOPED_TRACE(c.what);
            const int x = c.x + round * c.dx;
            c.make(round);
            frame_calls();
            const int before = bg_at(x, c.y);
            EXPECT_EQ(before != empty, c.shown) << "a Button lies there";
            move_to(x, c.y);
            frame_calls();
            frame_calls();
            EXPECT_EQ(bg_at(x, c.y) != before, c.shown) << "the hover shows";
            move_to(79, 23);
            frame_calls();
            frame_calls();
            EXPECT_EQ(bg_at(x, c.y), before) << "the Button left has no hover";
        }
        EXPECT_LE(dulm::pointer_spots_take_count() - taken, 1u) << "spots taken again in full";
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// Buttons laid in rows of eight 9x3 Buttons, ten columns apart, inside the container `parent`
// from its content row `top` on.
std::vector<int> buttons_in(int parent, int count, int top = 0) {
    std::vector<int> uids;
    for (int i = 0; i < count; ++i) {
        const int uid = dulm_create_object("dulm", "ButtonBuilder", "main", 0, 0, 0, 0);
        EXPECT_EQ(dulm_set_buffer_parent("main", uid, parent), 0);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, (i % 8) * 10, top + (i / 8) * 3, 9, 3), 0);
        uids.push_back(uid);
    }
    return uids;
}

// A step of a pointer walk among scrolled Buttons: what the program or the pointer does, then
// two frames.
struct ScrollStep {
    const char *what;
    std::function<void()> act;
    int x, y;                   // where the pointer is after it
    uint64_t calls = 10, after = 6;  // the most each of the two frames may call
};

class ScrolledButtonsTest : public InputFrameCallsTest {
protected:
    // The one Button whose visible rectangle holds the cell, or 0.
    static int button_at(const std::vector<int> &buttons, int x, int y) {
        int found = 0;
        for (int uid : buttons) {
            int l = 0, tp = 0, r = 0, b = 0;
            EXPECT_EQ(dulm_buffer_get_screen_rect_by_uid(uid, &l, &tp, &r, &b), 0);
            if (x >= l && x < r && y >= tp && y < b) {
                EXPECT_EQ(found, 0) << "two Buttons show at " << x << "," << y;
                found = uid;
            }
        }
        return found;
    }
    bool hovered(int x, int y) const { return bg_at(x, y) == hover_ || bg_at(x, y) == hover_focused_; }
    void expect_hover_at(const std::vector<int> &buttons, int x, int y) {
        const int under = button_at(buttons, x, y);
        ASSERT_GT(under, 0) << "a Button lies under the pointer";
        EXPECT_TRUE(hovered(x, y)) << "the Button under the pointer shows its hover";
        int l = 0, tp = 0, r = 0, b = 0;
        dulm_buffer_get_screen_rect_by_uid(under, &l, &tp, &r, &b);
        for (int row = 0; row < 23; ++row)
            for (int col = 0; col < 80; ++col)
                if (hovered(col, row) && !(col >= l && col < r && row >= tp && row < b))
                    ADD_FAILURE() << "a hover shows at " << col << "," << row;
    }
    void expect_click_presses(const std::vector<int> &buttons, int x, int y) {
        const int under = button_at(buttons, x, y);
        for (int kind : {DULM_MOUSE_PRESS, DULM_MOUSE_RELEASE}) {
            {
                dulm::InputLockGuard g;
                dulm_input_push_mouse(kind, 0, 0, x + 1, y + 1);
            }
            frame_calls();
            frame_calls();
        }
        for (int uid : buttons)
            EXPECT_EQ(dulm_button_take_pressed(dulm_get_object_addr_by_uid(uid)), uid == under ? 1 : 0)
                << "the click at " << x << "," << y << " and the Button " << uid;
    }
    int hover_ = 0, hover_focused_ = 0;  // a Button's background under the pointer, unfocused and focused

    // Runs the steps twice from `start`, plainly and in the checking mode: each frame calls at
    // most what the step allows, the Button under the pointer alone shows its hover, and a
    // click there presses that Button alone. The checking mode finds no skipped entry acting.
    void walk(const std::vector<int> &buttons, const std::function<void()> &start,
              const std::vector<ScrollStep> &steps) {
        dulm_renderer_invalidate_all();  // this screen starts blank, whatever ran before
        for (int i = 0; i < 3; ++i) frame_calls();
        for (const bool check : {false, true}) {
            SCOPED_TRACE(check);
            checking(check);
            start();
            frame_calls();
            frame_calls();
            for (const ScrollStep &st : steps) {
                SCOPED_TRACE(st.what);
                st.act();
                const uint64_t calls = frame_calls();
                const uint64_t after = frame_calls();
                if (!check) {
                    EXPECT_LE(calls, st.calls);
                    EXPECT_LE(after, st.after);
                }
                expect_hover_at(buttons, st.x, st.y);
                expect_click_presses(buttons, st.x, st.y);
            }
            move_to(79, 23);
            frame_calls();
            frame_calls();
            EXPECT_EQ(dulm::changes::checking_differences(), 0u)
                << dulm::changes::first_checking_difference();
        }
    }
    void wheel_at(int x, int y) {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_WHEEL_BACK, 0, 0, x + 1, y + 1);
    }
    // The hover's colours: the background the Button under (x, y) shows with the pointer
    // there, and again once a click focused it.
    void learn_hover(const std::vector<int> &buttons, int x, int y) {
        move_to(x, y);
        frame_calls();
        frame_calls();
        hover_ = bg_at(x, y);
        expect_click_presses(buttons, x, y);
        hover_focused_ = bg_at(x, y);
        move_to(79, 23);
        frame_calls();
        frame_calls();
        ASSERT_NE(bg_at(x, y), hover_) << "the hover shows";
        ASSERT_NE(bg_at(x, y), hover_focused_) << "the hover shows";
    }
};

// 600 Buttons in a ScrollContainer, the pointer over one: the program scrolls the content
// under the resting pointer by a row and by a page, the wheel scrolls it, the container moves
// as it scrolls, and the pointer moves on after each. The spots follow each scroll, so every
// frame calls only the Buttons the pointer leaves and reaches and those a scroll moves under
// it or away from it (not every entry); the hover shows on the Button under the pointer
// alone, and a click presses that one.
TEST_F(ScrolledButtonsTest, APointerAfterAScrollCallsOnlyWhatItReaches) {
    const int sc = make_at("ScrollContainerBuilder", 0, 0, 80, 24);
    const std::vector<int> buttons = buttons_in(sc, 600);
    DulmObject *container = dulm_get_object_addr_by_uid(sc);
    const auto scroll = [container](int y) {
        return [container, y] { ASSERT_EQ(dulm_scroll_container_set_offset(container, 0, y), 0); };
    };
    learn_hover(buttons, 4, 4);
    const std::vector<ScrollStep> steps = {
        {"the content scrolls by a row under the pointer", scroll(1), 4, 4},
        {"the pointer moves along the row", [&] { move_to(14, 4); }, 14, 4},
        {"the content scrolls by a page", scroll(23), 14, 4},
        {"the wheel turns under the pointer", [&] { wheel_at(14, 4); }, 14, 4},
        {"the pointer moves down", [&] { move_to(14, 8); }, 14, 8},
        {"the content scrolls back", scroll(0), 14, 8},
        {"the content scrolls a long way", scroll(150), 14, 8},
        {"the pointer moves on", [&] { move_to(34, 13); }, 34, 13},
        {"the container moves right and scrolls in one frame",
         [&] {
             ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(sc, 10, 0, 70, 24), 0);
             scroll(3)();
         },
         34, 13, 700, 6},  // a moved container wakes every Button it holds
        {"the pointer moves on", [&] { move_to(44, 17); }, 44, 17},
    };
    walk(buttons, [&] {
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(sc, 0, 0, 80, 24), 0);
        scroll(0)();
        move_to(4, 4);
    }, steps);
}

// The wheel turns a ScrollContainer of 600 Buttons under the resting pointer, and the
// pointer moves on to the next Button, by turns: the Buttons the wheel moves under the
// pointer and away from it settle their hover in the wheel's frame, which shows it. The
// container settles in its call and its draw leaves the offset the wheel's frame followed:
// the frame after a move or the wheel calls nothing and rests. Again in the checking mode,
// which calls every entry those frames skip: none acts.
TEST_F(ScrolledButtonsTest, TheFrameAfterAWheelOrAMoveCallsNoButton) {
    const int sc = make_at("ScrollContainerBuilder", 0, 0, 80, 24);
    const std::vector<int> buttons = buttons_in(sc, 600);
    learn_hover(buttons, 4, 4);
    DulmObject *container = dulm_get_object_addr_by_uid(sc);
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        ASSERT_EQ(dulm_scroll_container_set_offset(container, 0, 0), 0);
        move_to(4, 4);
        frame_calls();
        frame_calls();
        for (int k = 0; k < 6; ++k) {
            const int x = 4 + 10 * k;
            SCOPED_TRACE(x);
            for (const bool wheel : {true, false}) {
                SCOPED_TRACE(wheel ? "wheel" : "move");
                const int at = wheel ? x : x + 10;
                if (wheel) wheel_at(x, 4);
                else move_to(at, 4);
                frame_calls();
                expect_hover_at(buttons, at, 4);
                const uint64_t after = frame_calls();
                if (!check) {
                    EXPECT_EQ(after, 0u);
                    EXPECT_TRUE(dulm::per_frame_pass_rested()) << "the frame after it rests";
                }
                expect_hover_at(buttons, at, 4);
            }
        }
        move_to(79, 23);
        frame_calls();
        frame_calls();
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// The wheel turns on at the bottom of a ScrollContainer of 600 Buttons, under the resting
// pointer: the container takes each turn and moves nothing, so neither its draw nor the frame
// after it has anything to do; the frame after rests, and the hover stays on the Button
// under the pointer. Again in the checking mode, which calls every entry those frames skip.
TEST_F(ScrolledButtonsTest, TheFrameAfterAWheelAtTheEndCallsNothing) {
    const int sc = make_at("ScrollContainerBuilder", 0, 0, 80, 24);
    const std::vector<int> buttons = buttons_in(sc, 600);
    DulmObject *container = dulm_get_object_addr_by_uid(sc);
    learn_hover(buttons, 4, 4);
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        ASSERT_EQ(dulm_scroll_container_set_content_size(container, 80, 225), 0);
        ASSERT_EQ(dulm_scroll_container_set_offset(container, 0, 225 - 22), 0);  // the bottom
        move_to(4, 4);
        frame_calls();
        frame_calls();
        for (int turn = 0; turn < 3; ++turn) {
            SCOPED_TRACE(turn);
            wheel_at(4, 4);
            frame_calls();
            const uint64_t after = frame_calls();
            if (!check) {
                EXPECT_EQ(after, 0u);
                EXPECT_TRUE(dulm::per_frame_pass_rested()) << "the frame after it rests";
            }
            EXPECT_EQ(dulm_scroll_container_get_offset_y(container), 225 - 22);
            expect_hover_at(buttons, 4, 4);
        }
        move_to(79, 23);
        frame_calls();
        frame_calls();
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// The wheel's frame follows the scroll at the offset it then reads; a smaller content size
// then moves the offset the container reports (its draw clamps to it) with no scroll noted
// but by that draw, which the wheel's offset no longer matches. The Buttons under the
// resting pointer follow: the hover shows on the one there now. Again in the checking mode.
TEST_F(ScrolledButtonsTest, ADrawThatMovesTheFollowedOffsetStillNotesTheScroll) {
    const int sc = make_at("ScrollContainerBuilder", 0, 0, 80, 24);
    const std::vector<int> buttons = buttons_in(sc, 600);
    DulmObject *container = dulm_get_object_addr_by_uid(sc);
    learn_hover(buttons, 4, 4);
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        ASSERT_EQ(dulm_scroll_container_set_content_size(container, 80, 240), 0);
        ASSERT_EQ(dulm_scroll_container_set_offset(container, 0, 150), 0);
        move_to(4, 4);
        frame_calls();
        frame_calls();
        wheel_at(4, 4);
        frame_calls();
        frame_calls();
        expect_hover_at(buttons, 4, 4);
        ASSERT_EQ(dulm_scroll_container_set_content_size(container, 80, 160), 0);
        frame_calls();
        frame_calls();
        EXPECT_EQ(dulm_scroll_container_get_offset_y(container), 160 - 22);
        expect_hover_at(buttons, 4, 4);
        move_to(79, 23);
        frame_calls();
        frame_calls();
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// On a new size a quiet pass skips the entries that settle in their calls and meets the
// marks those calls would make. A buffer without cells (0 wide or 0 high) is marked as the
// call marks it, since a mark on it asks the next build to resolve it again: each resize
// moves every redraw count and leaves every mark as a frame that calls every entry does.
TEST_F(ScrolledButtonsTest, ANewSizeMarksSkippedBuffersWithoutCellsAsTheirCallsWould) {
    const std::vector<int> uids = {
        make_at("ScrollContainerBuilder", 10, 2, 0, 6), make_at("ButtonBuilder", 30, 2, 12, 0),
        make_at("CheckboxBuilder", 50, 2, 0, 1), make_at("ScrollContainerBuilder", 10, 10, 20, 6),
        make_at("ButtonBuilder", 40, 10, 12, 3)};
    for (int i = 0; i < 300; ++i) make_at("TextBuilder", (i % 8) * 10, 16 + (i / 8) % 6, 9, 1);
    const auto marks = [&] {
        std::vector<int32_t> m;
        for (const int uid : uids) {
            const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
            m.push_back(b->redraw_generation);
            m.push_back(b->required_redraw);
        }
        return m;
    };
    std::vector<std::vector<int32_t>> moved[2];  // by quiet frames off, on
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet);
        dulm::set_quiet_frames(quiet);
        for (int i = 0; i < 3; ++i) frame_calls();
        for (const int w : {70, 80, 60, 80}) {
            std::vector<int32_t> before = marks();
            fake_console_.set_window(w, 24);
            frame_calls();
            frame_calls();
            const std::vector<int32_t> after = marks();
            for (size_t k = 0; k < after.size(); k += 2) before[k] = after[k] - before[k];
            for (size_t k = 1; k < after.size(); k += 2) before[k] = after[k];
            moved[quiet].push_back(before);
        }
    }
    dulm::set_quiet_frames(true);
    EXPECT_EQ(moved[1], moved[0]);
}

// A ScrollContainer inside another, with Buttons in both: the outer one scrolls, the inner
// one scrolls, both scroll in one frame, the wheel turns the inner one, and the pointer
// moves after each. Every frame calls only what the pointer and the scrolls reach.
TEST_F(ScrolledButtonsTest, APointerAfterScrollsOfNestedContainersCallsOnlyWhatItReaches) {
    const int outer = make_at("ScrollContainerBuilder", 0, 0, 80, 24);
    const int inner = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", inner, outer), 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(inner, 0, 6, 78, 14), 0);
    std::vector<int> buttons = buttons_in(outer, 16);       // above the inner container
    const std::vector<int> below = buttons_in(outer, 160, 20);
    const std::vector<int> inside = buttons_in(inner, 200);
    buttons.insert(buttons.end(), below.begin(), below.end());
    buttons.insert(buttons.end(), inside.begin(), inside.end());
    DulmObject *o = dulm_get_object_addr_by_uid(outer), *in = dulm_get_object_addr_by_uid(inner);
    const auto scroll = [](DulmObject *c, int y) {
        return [c, y] { ASSERT_EQ(dulm_scroll_container_set_offset(c, 0, y), 0); };
    };
    learn_hover(buttons, 4, 2);
    const std::vector<ScrollStep> steps = {
        {"the outer one scrolls by a row", scroll(o, 1), 4, 2},
        {"the pointer moves into the inner one", [&] { move_to(14, 9); }, 14, 9},
        {"the inner one scrolls by a row", scroll(in, 1), 14, 9},
        {"the outer one scrolls by two", scroll(o, 3), 14, 9},
        {"both scroll in one frame",
         [&] {
             scroll(o, 4)();
             scroll(in, 7)();
         },
         14, 9},
        {"the wheel turns the inner one", [&] { wheel_at(14, 9); }, 14, 9},
        {"the pointer moves on", [&] { move_to(24, 12); }, 24, 12},
        {"the outer one scrolls the inner one off the screen", scroll(o, 30), 24, 12},
        {"the pointer moves on", [&] { move_to(34, 5); }, 34, 5},
    };
    walk(buttons, [&] {
        scroll(o, 0)();
        scroll(in, 0)();
        move_to(4, 2);
    }, steps);
}

// A ListView among 400 Buttons in a ScrollContainer, the pointer resting on one of its rows:
// the ListView reads the pointer against its rows, not only its own place, so a scroll under
// the resting pointer calls it, and its hover stays on the row under the pointer, while the
// Buttons are found from their spots. Again in the checking mode: no skipped entry acts.
TEST_F(ScrolledButtonsTest, AListUnderTheRestingPointerFollowsAScroll) {
    const int sc = make_at("ScrollContainerBuilder", 0, 0, 80, 24);
    const int list = dulm_create_object("dulm", "ListViewBuilder", "main", 0, 0, 0, 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", list, sc), 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(list, 0, 0, 40, 30), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("item " + std::to_string(i));
    std::vector<const char *> items;
    for (const std::string &n : names) items.push_back(n.c_str());
    ASSERT_EQ(dulm_listview_set_items(dulm_get_object_addr_by_uid(list), items.data(), int(items.size())), 0);
    buttons_in(sc, 400, 30);
    DulmObject *container = dulm_get_object_addr_by_uid(sc);
    dulm_renderer_invalidate_all();  // this screen starts blank, whatever ran before
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        ASSERT_EQ(dulm_scroll_container_set_offset(container, 0, 0), 0);
        move_to(79, 23);
        frame_calls();
        frame_calls();
        const int plain = bg_at(10, 8);
        move_to(10, 8);
        frame_calls();
        frame_calls();
        const int hover = bg_at(10, 8);
        ASSERT_NE(hover, plain) << "the row under the pointer shows its hover";
        for (const int offset : {1, 2, 5}) {
            SCOPED_TRACE(offset);
            ASSERT_EQ(dulm_scroll_container_set_offset(container, 0, offset), 0);
            const uint64_t calls = frame_calls();
            const uint64_t after = frame_calls();
            if (!check) {
                EXPECT_LE(calls, 10u);
                EXPECT_LE(after, 6u);
            }
            EXPECT_EQ(bg_at(10, 8), hover) << "the row under the pointer shows its hover";
            EXPECT_NE(bg_at(10, 7), hover) << "the row above it does not";
            EXPECT_NE(bg_at(10, 9), hover) << "the row below it does not";
        }
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// A pane of `texts` one-cell-high Texts in three eight-cell columns of a Grid under `parent`,
// `buttons` Buttons first (their uids appended to *made): a divider move resizes the Grid,
// not its children.
void pane_grid(int parent, int texts, int buttons = 0, std::vector<int> *made = nullptr) {
    const int grid = dulm_create_object("dulm", "GridBuilder", "main", 0, 0, 0, 0);
    EXPECT_EQ(dulm_set_buffer_parent("main", grid, parent), 0);
    const int kColumns = 3;  // 24 cells, within the narrowest pane
    const std::vector<DulmGridTrack> columns(kColumns, DulmGridTrack{0, 8});
    const std::vector<DulmGridTrack> rows(size_t((texts + buttons) / kColumns + 1), DulmGridTrack{0, 1});
    DulmObject *g = dulm_get_object_addr_by_uid(grid);
    EXPECT_EQ(dulm_grid_set_columns(g, columns.data(), kColumns), 0);
    EXPECT_EQ(dulm_grid_set_rows(g, rows.data(), int(rows.size())), 0);
    for (int k = 0; k < texts + buttons; ++k) {
        const int uid = dulm_create_object("dulm", k < buttons ? "ButtonBuilder" : "TextBuilder",
                                           "main", 0, 0, 0, 0);
        EXPECT_EQ(dulm_set_buffer_parent("main", uid, grid), 0);
        EXPECT_EQ(dulm_set_buffer_grid_placement_by_uid(uid, k / kColumns, k % kColumns, 1, 1), 0);
        if (k < buttons) made->push_back(uid);
        else EXPECT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "text"), 0);
    }
}

// A screen-wide SplitPane over two Grids of 600 Texts, four Buttons heading the right one, its
// divider dragged a column a frame and back. Its drag moves only its own divider (the layout
// places the panes), so a motion frame calls the capture, what the pointer's old and new
// places hold and what the move woke (the resized Grids, the moved Buttons), not every
// entry; the divider follows the pointer, and once released the hover shows on a moved
// Button under the pointer alone and a click presses it. The second round runs in the
// checking mode, which finds no skipped entry acting.
TEST_F(InputFrameCallsTest, ADividerDragCallsOnlyWhatItsMotionsReach) {
    const int split = make_at("SplitPaneBuilder", 0, 0, 80, 24);
    DulmObject *pane = dulm_get_object_addr_by_uid(split);
    ASSERT_EQ(dulm_splitpane_set_split_pixels(pane, 30), 0);
    pane_grid(split, 600);
    std::vector<int> buttons;
    pane_grid(split, 600, 4, &buttons);
    dulm_renderer_invalidate_all();  // this screen starts blank, whatever ran before
    for (int i = 0; i < 3; ++i) frame_calls();
    const auto mouse = [](int kind, int x, int y) {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_RELEASE ? 0 : 1, x + 1, y + 1);
    };
    const int row = 12;
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        mouse(DULM_MOUSE_MOVE, 30, row);
        frame_calls();
        mouse(DULM_MOUSE_PRESS, 30, row);
        frame_calls();
        frame_calls();
        for (int step : {1, 2, 3, 4, 3, 2, 1, 2, 3}) {
            SCOPED_TRACE(step);
            mouse(DULM_MOUSE_DRAG, 30 + step, row);
            const uint64_t calls = frame_calls();
            const uint64_t after = frame_calls();
            if (!check) {
                EXPECT_LE(calls, 12u);
                EXPECT_LE(after, 12u);
            }
            EXPECT_EQ(row_text(row)[size_t(30 + step)], '|') << row_text(row);
        }
        mouse(DULM_MOUSE_RELEASE, 33, row);
        frame_calls();
        frame_calls();
        // The right pane starts at column 34 now; its first Button lies at 34-41 on row 0.
        const int plain = bg_at(44, 0);
        mouse(DULM_MOUSE_MOVE, 36, 0);
        frame_calls();
        frame_calls();
        EXPECT_NE(bg_at(36, 0), plain) << "the moved Button under the pointer shows its hover";
        EXPECT_EQ(bg_at(44, 0), plain) << "the next Button does not";
        for (int kind : {DULM_MOUSE_PRESS, DULM_MOUSE_RELEASE}) {
            mouse(kind, 36, 0);
            frame_calls();
            frame_calls();
        }
        for (int uid : buttons)
            EXPECT_EQ(dulm_button_take_pressed(dulm_get_object_addr_by_uid(uid)), uid == buttons[0] ? 1 : 0);
        // The divider goes back for the next round.
        mouse(DULM_MOUSE_MOVE, 33, row);
        frame_calls();
        mouse(DULM_MOUSE_PRESS, 33, row);
        frame_calls();
        mouse(DULM_MOUSE_DRAG, 30, row);
        frame_calls();
        mouse(DULM_MOUSE_RELEASE, 30, row);
        frame_calls();
        frame_calls();
        EXPECT_EQ(row_text(row)[30], '|') << row_text(row);
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// An Input above 2,000 one-row Texts and a Checkbox, the Input focused: each key typed calls
// the focused entry (a Space does not reach the Checkbox), the text shows, and the frame
// after calls a few. Tab moves the focus to the next object: the next key reaches that one.
TEST_F(InputFrameCallsTest, AKeyAmongManyTextsCallsTheFocusedEntry) {
    const int input = make_at("InputBuilder", 0, 0, 40, 3);
    const int box = make_at("CheckboxBuilder", 50, 0, 20, 1);
    for (int i = 0; i < 2000; ++i) {
        const int uid = make_at("TextBuilder", (i % 8) * 10, 3 + (i / 8) % 21, 9, 1);
        ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "text"), 0);
    }
    ASSERT_EQ(dulm_scene_set_focus("main", input), 0);
    for (int i = 0; i < 3; ++i) frame_calls();
    const std::string typed = "ab cd";
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        for (char c : typed) {
            SCOPED_TRACE(c);
            type(uint32_t(c));
            const uint64_t calls = frame_calls();
            const uint64_t after = frame_calls();
            if (!check) {
                EXPECT_LE(calls, 3u);
                EXPECT_LE(after, 3u);
            }
        }
        EXPECT_NE(row_text(1).find(check ? typed + typed : typed), std::string::npos)
            << row_text(1);
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
    const std::string unticked = row_text(0).substr(50, 20);
    // Tab goes on to the Checkbox; a Space there ticks it.
    type('\t');
    frame_calls();
    type(' ');
    frame_calls();
    frame_calls();
    EXPECT_NE(row_text(0).substr(50, 20), unticked) << "the Checkbox took the Space";
    EXPECT_EQ(dulm::changes::checking_differences(), 0u)
        << dulm::changes::first_checking_difference();
    (void)box;
}

// A builder that files no promise is called on every frame with input, in list order: made
// before the Input, it sees each key first, and once it consumes one the Input after it is
// not handed that key (the early stop).
int g_eater_keys = 0;
int g_eater_calls = 0;
void *eater_create(void *, DulmObject *) { return new int(0); }
void eater_destroy(void *state) { delete static_cast<int *>(state); }
int eater_handle_input(DulmObject *, uint8_t active, uint8_t, DulmInputEvent *ev) {
    ++g_eater_calls;
    if (active && ev->keyboard->has_event && !ev->consumed_keyboard && ev->keyboard->code == 'x') {
        ++g_eater_keys;
        ev->consumed_keyboard = 1;
    }
    return 0;
}
DulmCell *blank_draw(DulmObject *, DulmBuffer *buf) {
    return buf ? dulm_cell_array_alloc(dulm_cell_array_count(buf->width, buf->height)) : nullptr;
}

TEST_F(InputFrameCallsTest, AnEntryWithoutPromisesSeesEveryKeyInListOrder) {
    static DulmBuilderDesc eater = [] {
        DulmBuilderDesc d = make_test_descriptor("test", "Eater");
        d.create = eater_create;
        d.destroy = eater_destroy;
        d.handle_input = eater_handle_input;
        d.draw = blank_draw;
        d.cells_ownership = 1;
        return d;
    }();
    ASSERT_EQ(dulm_register_builder(&eater), 0);
    ASSERT_GT(dulm_create_object("test", "Eater", "main", 0.1f, 0.1f, 0.9f, 0.9f), 0);
    const int input = make_at("InputBuilder", 0, 0, 40, 3);
    for (int i = 0; i < 500; ++i) make_at("TextBuilder", (i % 8) * 10, 3 + (i / 8) % 21, 9, 1);
    ASSERT_EQ(dulm_scene_set_focus("main", input), 0);
    for (int i = 0; i < 3; ++i) frame_calls();
    checking(true);
    g_eater_calls = g_eater_keys = 0;
    for (char c : std::string("axbx")) {
        type(uint32_t(c));
        frame_calls();
        frame_calls();
    }
    EXPECT_EQ(g_eater_keys, 2);
    EXPECT_GE(g_eater_calls, 8) << "called on every frame";
    EXPECT_NE(row_text(1).find("ab"), std::string::npos) << row_text(1);
    EXPECT_EQ(row_text(1).find('x'), std::string::npos) << "the eaten keys never reach it";
    EXPECT_EQ(dulm::changes::checking_differences(), 0u)
        << dulm::changes::first_checking_difference();
}

// A quiet builder that keeps acting after the key that starts it, as a timer or a press
// shown for a while does: an 'x' sets a count of three, and each idle call after it takes
// one off and notes its state; only the last reports a change to draw. Nothing but its own
// notes wakes it (no draw runs between): the frames after the key must call it until it is
// done, and only then rest.
struct Countdown {
    int left = 0;
};
int g_countdown_acts = 0;
void *countdown_create(void *, DulmObject *) { return new Countdown; }
void countdown_destroy(void *state) { delete static_cast<Countdown *>(state); }
int countdown_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = static_cast<Countdown *>(obj->state);
    if (active && focused && ev->keyboard->has_event && ev->keyboard->code == 'x') {
        s->left = 3;
        dulm_note_own_state(s);
        return 0;
    }
    if (s->left == 0) return 0;
    s->left -= 1;
    ++g_countdown_acts;
    dulm_note_own_state(s);
    return s->left == 0 ? 1 : 0;
}

// A descriptor of a countdown's state with the given input handler.
DulmBuilderDesc countdown_descriptor(const char *name, DulmHandleInputFn handle_input) {
    DulmBuilderDesc d = make_test_descriptor("test", name);
    d.create = countdown_create;
    d.destroy = countdown_destroy;
    d.handle_input = handle_input;
    d.draw = blank_draw;
    d.cells_ownership = 1;
    return d;
}

// The frame after an event with nothing left to settle rests, as an idle frame does: after a
// pointer move inside one Button (its hover stays) the next frame calls nothing and skips its
// pass. An entry the event leaves acting still acts in the frames after it: the countdown
// started by a key is called in each of them until it is done, and only then do the frames
// rest. The same runs in the checking mode, which calls what a rest skips and finds nothing
// acting.
TEST_F(InputFrameCallsTest, TheFrameAfterAnEventRestsOnceNothingActs) {
    static DulmBuilderDesc countdown = countdown_descriptor("Countdown", countdown_input);
    ASSERT_EQ(dulm_register_builder(&countdown), 0);
    const DulmBuilderTraits quiet{1, nullptr, 1, 1, 0, 0};
    ASSERT_EQ(dulm_builder_set_traits(&countdown, &quiet), 0);
    const int counter = dulm_create_object("test", "Countdown", "main", 0, 0, 0, 0);
    ASSERT_GT(counter, 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(counter, 70, 20, 4, 2), 0);
    for (int i = 0; i < 500; ++i) make_at("ButtonBuilder", (i % 6) * 10, (i / 6) * 3, 9, 3);
    ASSERT_EQ(dulm_scene_set_focus("main", counter), 0);
    for (int i = 0; i < 3; ++i) frame_calls();
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        move_to(2, 1);
        frame_calls();
        frame_calls();
        for (const int x : {3, 4, 5, 6}) {
            SCOPED_TRACE(x);
            move_to(x, 1);
            frame_calls();
            const uint64_t after = frame_calls();
            if (!check) {
                EXPECT_EQ(after, 0u);
                EXPECT_TRUE(dulm::per_frame_pass_rested()) << "the frame after the move rests";
            }
        }
        g_countdown_acts = 0;
        type('x');
        frame_calls();
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_GE(frame_calls(), 1u);
            EXPECT_EQ(g_countdown_acts, k) << "the countdown acts in the frame after the key";
        }
        bool rested = false;
        for (int k = 0; k < 3 && !rested; ++k) {
            frame_calls();
            rested = dulm::per_frame_pass_rested();
        }
        EXPECT_EQ(rested, !check) << "the frames rest once it is done";
        EXPECT_EQ(g_countdown_acts, 3);
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// An Input settles in the call that takes a key: the key's frame shows the text, and the
// frame after it calls nothing and rests, for letters and Backspace alike. Again in the
// checking mode, which calls every entry the rest skips: none acts.
TEST_F(InputFrameCallsTest, TheFrameAfterAKeyRestsOnceTheInputSettledInItsCall) {
    const int input = make_at("InputBuilder", 0, 0, 40, 3);
    for (int i = 0; i < 2000; ++i) make_at("TextBuilder", (i % 8) * 10, 3 + (i / 8) % 21, 9, 1);
    ASSERT_EQ(dulm_scene_set_focus("main", input), 0);
    for (int i = 0; i < 3; ++i) frame_calls();
    std::string shown;  // the Input's text
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        checking(check);
        for (const uint32_t key : {uint32_t('x'), uint32_t('y'), uint32_t{127}, uint32_t('z')}) {
            SCOPED_TRACE(key);
            type(key);
            frame_calls();
            if (key == 127) shown.pop_back();
            else shown += char(key);
            EXPECT_NE(row_text(1).find("|" + shown + " "), std::string::npos)
                << "shown in the key's frame: " << row_text(1);
            const uint64_t after = frame_calls();
            if (!check) {
                EXPECT_EQ(after, 0u);
                EXPECT_TRUE(dulm::per_frame_pass_rested()) << "the frame after the key rests";
            }
        }
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// A builder that files settles_in_call and still acts after the key that starts it (the
// countdown above, under an operation of its own, since traits go by operation): the frame
// after the key rests without calling it, and the checking mode, which calls it there, finds
// it acting.
int settle_liar_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    return countdown_input(obj, active, focused, ev);
}

TEST_F(InputFrameCallsTest, TheCheckingModeFindsAnEntryThatDoesNotSettleInItsCall) {
    static DulmBuilderDesc liar = countdown_descriptor("SettleLiar", settle_liar_input);
    ASSERT_EQ(dulm_register_builder(&liar), 0);
    const DulmBuilderTraits settling{1, nullptr, 1, 1, 0, 1};
    ASSERT_EQ(dulm_builder_set_traits(&liar, &settling), 0);
    const int uid = dulm_create_object("test", "SettleLiar", "main", 0, 0, 0, 0);
    ASSERT_GT(uid, 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 70, 20, 4, 2), 0);
    for (int i = 0; i < 200; ++i) make_at("TextBuilder", (i % 6) * 10, (i / 6) % 18, 9, 1);
    ASSERT_EQ(dulm_scene_set_focus("main", uid), 0);
    checking(true);
    for (int i = 0; i < 3; ++i) frame_calls();
    ASSERT_EQ(dulm::changes::checking_differences(), 0u)
        << dulm::changes::first_checking_difference();
    type('x');
    for (int i = 0; i < 3; ++i) frame_calls();
    EXPECT_GT(dulm::changes::checking_differences(), 0u);
    EXPECT_NE(std::string(dulm::changes::first_checking_difference()).find("skipped"),
              std::string::npos)
        << dulm::changes::first_checking_difference();
    dulm_free_buffer("main", uid);
}

// A quiet builder that acts in the frame after the key that starts it: an 'x' arms it, and
// its idle call in the next frame either draws a new letter (reporting the change) or marks
// the hit map stale. The first checks of that frame found nothing to build and the hit map
// fresh; what the call marks must still be built, shown and claimed in that frame.
struct Armed {
    enum Act { kDraw, kHitMap } act = kDraw;
    bool armed = false;
    char shown = 'a';
};
Armed::Act g_armed_act = Armed::kDraw;
void *armed_create(void *, DulmObject *) { return new Armed{g_armed_act}; }
void armed_destroy(void *state) { delete static_cast<Armed *>(state); }
int armed_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = static_cast<Armed *>(obj->state);
    if (active && focused && ev->keyboard->has_event && ev->keyboard->code == 'x') {
        s->armed = true;
        dulm_note_own_state(s);
        return 0;
    }
    if (!s->armed) return 0;
    s->armed = false;
    if (s->act == Armed::kHitMap) {
        dulm_compositor_mark_hit_map_dirty();
        return 0;
    }
    s->shown += 1;
    return 1;
}
DulmCell *armed_draw(DulmObject *obj, DulmBuffer *buf) {
    const auto *s = static_cast<const Armed *>(obj->state);
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    const int64_t n = dulm_cell_array_count(buf->width, buf->height);
    DulmCell *cells = dulm_cell_array_alloc(n);
    for (int64_t i = 0; cells && i < n; ++i)
        dulm_cell_init_char(&cells[i], s->shown, DulmRgb{200, 200, 0}, DulmRgb{0, 0, 80}, 1, 1);
    return cells;
}

TEST_F(InputFrameCallsTest, AMarkMadeInTheFrameAfterAKeyShowsInThatFrame) {
    static DulmBuilderDesc armed = [] {
        DulmBuilderDesc d = make_test_descriptor("test", "Armed");
        d.create = armed_create;
        d.destroy = armed_destroy;
        d.handle_input = armed_input;
        d.draw = armed_draw;
        d.cells_ownership = 1;
        return d;
    }();
    ASSERT_EQ(dulm_register_builder(&armed), 0);
    const DulmBuilderTraits quiet{1, nullptr, 1, 1, 0, 0};
    ASSERT_EQ(dulm_builder_set_traits(&armed, &quiet), 0);
    for (int i = 0; i < 500; ++i) make_at("TextBuilder", (i % 6) * 10, 3 + (i / 6) % 18, 9, 1);
    DulmScene *scene = dulm_get_scene("main");
    ASSERT_NE(scene, nullptr);
    for (const Armed::Act act : {Armed::kDraw, Armed::kHitMap}) {
        SCOPED_TRACE(act == Armed::kDraw ? "draw" : "hit map");
        g_armed_act = act;
        const int uid = dulm_create_object("test", "Armed", "main", 0, 0, 0, 0);
        ASSERT_GT(uid, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 70, 20, 4, 1), 0);
        ASSERT_EQ(dulm_scene_set_focus("main", uid), 0);
        for (const bool check : {false, true}) {
            SCOPED_TRACE(check);
            checking(check);
            for (int i = 0; i < 3; ++i) frame_calls();
            ASSERT_EQ(dulm_hit_map_is_stale(scene), 0);
            const char before = row_text(20)[70];
            type('x');
            frame_calls();
            EXPECT_EQ(row_text(20)[70], before) << "the key only arms it";
            const uint64_t calls = frame_calls();
            if (!check) {
                EXPECT_EQ(calls, 1u) << "the frame after the key calls it alone";
            }
            if (act == Armed::kDraw) {
                EXPECT_EQ(row_text(20)[70], before + 1) << "drawn in the frame after the key";
            }
            EXPECT_EQ(dulm_hit_map_is_stale(scene), 0) << "claimed in the frame after the key";
            EXPECT_EQ(dulm::changes::checking_differences(), 0u)
                << dulm::changes::first_checking_difference();
        }
        dulm_free_buffer("main", uid);
    }
}

// Builders that file a promise and break it: one that reads keys unfocused, one that reads
// the pointer outside its own place. The frame skips them, and the checking mode, which calls
// every skipped entry, finds that each acted.
int key_liar_input(DulmObject *, uint8_t active, uint8_t, DulmInputEvent *ev) {
    return active && ev->keyboard->has_event ? 1 : 0;
}
int pointer_liar_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *ev) {
    static int last_col = 0;
    const int moved = ev->mouse->col != last_col;
    last_col = ev->mouse->col;
    return moved;
}

TEST_F(InputFrameCallsTest, TheCheckingModeFindsABrokenInputPromise) {
    const struct Case {
        const char *name;
        DulmHandleInputFn fn;
        DulmBuilderTraits traits;
        bool key;
    } kCases[] = {
        {"KeyLiar", key_liar_input, {1, nullptr, 1, 1, 1, 0}, true},
        {"PointerLiar", pointer_liar_input, {1, nullptr, 0, 1, 1, 0}, false},
    };
    static DulmBuilderDesc descs[2];
    for (size_t k = 0; k < 2; ++k) {
        const Case &c = kCases[k];
        SCOPED_TRACE(c.name);
        descs[k] = make_test_descriptor("test", c.name);
        descs[k].create = eater_create;
        descs[k].destroy = eater_destroy;
        descs[k].handle_input = c.fn;
        descs[k].draw = blank_draw;
        descs[k].cells_ownership = 1;
        ASSERT_EQ(dulm_register_builder(&descs[k]), 0);
        ASSERT_EQ(dulm_builder_set_traits(&descs[k], &c.traits), 0);
        const int liar = dulm_create_object("test", c.name, "main", 0, 0, 0, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(liar, 70, 20, 4, 2), 0);
        const int input = make_at("InputBuilder", 0, 0, 40, 3);
        ASSERT_EQ(dulm_scene_set_focus("main", input), 0);
        checking(true);
        for (int i = 0; i < 3; ++i) frame_calls();
        ASSERT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
        for (int step = 0; step < 3; ++step) {
            if (c.key) type('a');
            else move_to(step * 3, 1);
            frame_calls();
            frame_calls();
        }
        EXPECT_GT(dulm::changes::checking_differences(), 0u);
        EXPECT_NE(std::string(dulm::changes::first_checking_difference()).find("skipped"),
                  std::string::npos)
            << dulm::changes::first_checking_difference();
        dulm_free_buffer("main", liar);
        dulm_free_buffer("main", input);
    }
}

}  // namespace
