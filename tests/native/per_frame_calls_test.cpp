// Which calls the per-frame pass makes on a frame without input: only those that can act.
// A setter among many standard widgets makes that widget's entry callable, and the change
// shows in that frame; the other quiet entries are not called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/door/changes.h"
#include "engine/frame/input_routing_internal.h"
#include "engine/terminal/input_thread_internal.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"
#include "support/vterm_screen.h"

namespace {

// These tests count the calls the pass makes, and the checking mode calls every entry the
// pass skips: they run without it, and two run it on purpose after counting.
class PerFrameCallsTest : public MainSceneTest {
protected:
    void SetUp() override {
        kept_.pause();
        MainSceneTest::SetUp();
    }
    dulm_test::KeptChecking kept_;
    std::vector<DulmObject *> texts(int n) {
        std::vector<DulmObject *> out;
        for (int i = 0; i < n; ++i) {
            const int uid = dulm_object_create_ex("dulm", "TextBuilder", "main", 0.1f, 1.0f / 24,
                                                  float(i % 23) / 24, float(i / 23) / 10, 0);
            out.push_back(dulm_get_object_addr_by_uid(uid));
            EXPECT_EQ(dulm_text_set_text(out.back(), "....."), 0);
        }
        return out;
    }
    // The calls one frame makes.
    uint64_t frame_calls() {
        const uint64_t before = dulm::per_frame_call_count();
        dulm_main_loop();
        return dulm::per_frame_call_count() - before;
    }
    // The same, the frame's output fed to `screen_`.
    uint64_t shown_frame_calls() {
        const uint64_t calls = frame_calls();
        screen_.feed(fake_console_.take_output());
        return calls;
    }
    // A first frame, then the pointer rests at (x, y), zero-based, for three frames.
    void rest_pointer_at(int x, int y) {
        shown_frame_calls();
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, x + 1, y + 1);
        }
        for (int i = 0; i < 3; ++i) shown_frame_calls();
    }
    // The background the screen shows at (col, row), as 0xRRGGBB.
    int bg_at(int col, int row) {
        const DulmRgb c = screen_.cell(row, col).bg;
        return (c.r << 16) | (c.g << 8) | c.b;
    }
    dulm_test::VtermScreen screen_{24, 80};
};

TEST_F(PerFrameCallsTest, ASetterAmongManyTextsCallsOnlyItsEntryAndShows) {
    const std::vector<DulmObject *> t = texts(200);
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    fake_console_.take_output();
    // Each frame one Text changes; the next frame draws it, and the frame after is idle.
    for (int k : {150, 3, 199}) {
        SCOPED_TRACE(k);
        ASSERT_EQ(dulm_text_set_text(t[size_t(k)], ("v" + std::to_string(k)).c_str()), 0);
        EXPECT_LE(frame_calls(), 2u);
        EXPECT_NE(fake_console_.take_output().find("v" + std::to_string(k)), std::string::npos);
    }
    EXPECT_LE(frame_calls(), 2u);
    // A new window size moves the Texts, which read nothing of their places: it calls the
    // entry a setter changed and those its content pass drew, not every entry, and shows.
    ASSERT_EQ(dulm_text_set_text(t[7], "again"), 0);
    fake_console_.set_window(81, 24);
    EXPECT_LE(frame_calls(), 2u);
    EXPECT_NE(fake_console_.take_output().find("again"), std::string::npos);
    EXPECT_LE(frame_calls(), 2u);
}

// A frame where a hundred of a thousand Texts change (each setter and each draw noting its
// object's state) calls the entries of those that changed, not every entry, and shows them.
TEST_F(PerFrameCallsTest, ManySettersAmongManyTextsCallOnlyTheirEntries) {
    const std::vector<DulmObject *> t = texts(1000);
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    fake_console_.take_output();
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(dulm_text_set_text(t[size_t(k * 7 + frame) % 230], ("w" + std::to_string(frame)).c_str()), 0);
        // The entries changed now, and those drawn in the frame before.
        EXPECT_LE(frame_calls(), 200u);
        EXPECT_NE(fake_console_.take_output().find("w" + std::to_string(frame)), std::string::npos);
    }
}

// A Button among 5,000 Texts, the pointer resting on it. Changes of the tree away from the
// pointer (a Text put in a Box, the Box freed, a Text moved to the top) call a few entries,
// not the Texts'; so do Dialogs made, shown and freed away from the Button and over it, and
// the Button loses its hover to each modal and shows it again in the frame after the free.
TEST_F(PerFrameCallsTest, StructureChangesCallOnlyTheEntriesTheyReach) {
    // Two Buttons, one under the pointer, made first: the focus goes on with each new object.
    for (int y : {20, 10}) {
        const int button = dulm_create_object("dulm", "ButtonBuilder", "main", 0, 0, 0, 0);
        ASSERT_GT(button, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(button, 60, y, 12, 3), 0);
    }
    const std::vector<DulmObject *> t = texts(5000);
    const auto frame = [&] { return shown_frame_calls(); };
    rest_pointer_at(64, 21);  // on the Button
    const auto bg = [&](int row = 21) { return bg_at(64, row); };
    const int hovered = bg();
    ASSERT_NE(hovered, bg(11)) << "the Button under the pointer shows its hover";
    // Each change, then the frame that shows it and one more, each calling a few entries.
    const auto settles = [&](const char *what) {
        SCOPED_TRACE(what);
        for (int i = 0; i < 3; ++i) EXPECT_LE(frame(), 8u) << "frame " << i;
    };

    const int box = dulm_create_object("dulm", "BoxBuilder", "main", 0, 0, 0, 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(box, 0, 0, 10, 3), 0);
    const int inner = dulm_create_object("dulm", "TextBuilder", "main", 0.5f, 0.5f, 0, 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", inner, box), 0);
    settles("a Text put in a Box");
    dulm_free_buffer("main", box);
    settles("the Box freed, its Text adopted by the scene");
    ASSERT_EQ(dulm_set_buffer_z_index("main", t[10]->uid, 5), 0);
    settles("a Text moved to the top");
    EXPECT_EQ(bg(), hovered) << "the Button keeps its hover";

    // A Dialog away from the pointer, then one over the Button: outside the modal the pointer
    // is nowhere, so the Button loses its hover while either is shown.
    const int plain = bg(11);
    for (const int x : {0, 55}) {
        SCOPED_TRACE(x);
        const int uid = dulm_create_object("dulm", "DialogBuilder", "main", 0, 0, 0, 0);
        DulmObject *dialog = dulm_get_object_addr_by_uid(uid);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, x, 18, 24, 6), 0);
        const int child = dulm_dialog_add_object("main", dialog, "dulm", "TextBuilder", 0, 0);
        ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(child), "asked"), 0);
        ASSERT_EQ(dulm_dialog_activate("main", dialog), 0);
        settles("a Dialog made and shown");
        if (x == 0) EXPECT_EQ(bg(), plain) << "the Button outside the modal has no hover";
        else EXPECT_NE(bg(), hovered) << "the Dialog covers the Button";
        ASSERT_EQ(dulm_dialog_deactivate("main", dialog), 0);
        dulm_free_buffer("main", child);
        dulm_free_buffer("main", uid);
        // The focus the Dialog gives back goes to a Text, so the Button's look is its hover alone.
        ASSERT_EQ(dulm_scene_set_focus("main", t[0]->uid), 0);
        settles("the Dialog freed");
        EXPECT_EQ(bg(), hovered) << "the Button under the pointer has its hover back";
    }
}

// A new window size among 5,000 Texts whose sizes it leaves: the Texts only move, so it calls
// the entries that can see it, the Button under the pointer among them, whose hover goes as
// the screen shrinks past the pointer and comes back as it grows again (first counting the
// calls, then in the checking mode, which calls every skipped entry).
TEST_F(PerFrameCallsTest, ANewSizeCallsTheEntriesThatCanSeeIt) {
    const int button = dulm_create_object("dulm", "ButtonBuilder", "main", 0, 0, 0, 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(button, 60, 10, 12, 3), 0);
    for (int i = 0; i < 5000; ++i) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, (i % 8) * 7, (i / 8) % 24, 6, 1), 0);
        ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "text"), 0);
    }
    const auto frame = [&] { return shown_frame_calls(); };
    rest_pointer_at(64, 11);  // on the Button
    const auto bg = [&](int col) { return bg_at(col, 11); };
    const int hovered = bg(62);
    dulm_test::KeptChecking kept;
    for (const bool checking : {false, true}) {
        SCOPED_TRACE(checking);
        kept.fresh(checking);
        fake_console_.set_window(64, 24);
        const uint64_t shrunk = frame();
        EXPECT_NE(bg(62), hovered) << "the pointer lies past the screen's edge";
        const int plain = bg(62);
        fake_console_.set_window(80, 24);
        const uint64_t grown = frame();
        EXPECT_EQ(bg(62), hovered) << "the pointer is on the Button again";
        EXPECT_NE(bg(62), plain);
        if (!checking) {
            EXPECT_LE(shrunk, 4u);
            EXPECT_LE(grown, 4u);
        }
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

// Texts freed and made among many, each frame, and a setter on a Text after those freed: the
// pass follows the list's new positions, so the entry it calls is the changed Text's (the
// checking mode calls every other entry, none of which may act) and the change shows.
TEST_F(PerFrameCallsTest, EntriesFreedAndMadeKeepTheCallsOnTheirObjects) {
    std::vector<DulmObject *> t = texts(600);
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    fake_console_.take_output();
    // First counting the calls, then in the checking mode (whose calls of the skipped entries
    // count too).
    dulm_test::KeptChecking kept;
    for (const bool checking : {false, true}) {
        SCOPED_TRACE(checking);
        kept.fresh(checking);
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            // Texts on the screen (the first 230) are freed and changed; new ones lie past
            // its right edge.
            const size_t at = size_t(k * 30 + (checking ? 15 : 0));
            dulm_free_buffer("main", t[at]->uid);
            if (k % 3 == 0) dulm_free_buffer("main", t[at + 1]->uid);
            const int made = dulm_object_create_ex("dulm", "TextBuilder", "main", 0.1f,
                                                   1.0f / 24, 1.0f, float(k) / 24, 0);
            ASSERT_GT(made, 0);
            const std::string shown = "n" + std::to_string(at);
            ASSERT_EQ(dulm_text_set_text(t[at + 5], shown.c_str()), 0);
            const uint64_t calls = frame_calls();
            EXPECT_NE(fake_console_.take_output().find(shown), std::string::npos);
            const uint64_t after = frame_calls();
            if (!checking) {
                EXPECT_LE(calls, 4u);
                EXPECT_LE(after, 4u);
            }
        }
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
}

}  // namespace
