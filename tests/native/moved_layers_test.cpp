// A change of the scene's structure or of where a layer lies (a buffer made, freed, moved on
// or off the screen; a dialog made, shown, hidden or freed over many Texts) claims the hit map
// and composites again only where layers came, went or moved: every frame runs in the
// checking mode, which compares the picture and the hit map with a full composite and a map
// built outright, and the counters say the area-by-area paths did the work. The modal state
// a dialog brings follows: clicks reach what the hit map now holds under the pointer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/door/changes.h"
#include "engine/compose/compositor_internal.h"
#include "engine/terminal/input_thread_internal.h"
#include "support/engine_fixture.h"
#include "support/hit_owners.h"
#include "support/kept_checking.h"

namespace {

class MovedLayers : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        kept_.fresh();
    }
    dulm_test::KeptChecking kept_;

    int text(int x, int y, int w, int h, const char *t, int bg) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        EXPECT_GT(uid, 0);
        DulmObject *o = dulm_get_object_addr_by_uid(uid);
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h);
        dulm_text_set_text(o, t);
        if (bg >= 0) dulm_text_set_bg(o, bg, 40, 90);
        return uid;
    }

    // A screen of 8 x 22 small Texts over a background Text.
    void crowd() {
        text(0, 0, 80, 23, "", 10);
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 8; ++x) texts_.push_back(text(x * 10, y, 9, 1, "a text", -1));
    }

    int dialog_at(int x, int y) {
        const int uid = dulm_create_object("dulm", "DialogBuilder", "main", 0, 0, 0, 0);
        EXPECT_GT(uid, 0);
        DulmObject *d = dulm_get_object_addr_by_uid(uid);
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, 30, 8);
        dulm_dialog_set_body_size(d, 28, 6);
        dulm_dialog_add_object("main", d, "dulm", "TextBuilder", 0, 0);
        return uid;
    }

    void mouse(int kind, int col, int row) {
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(kind, 0, 0, col, row);
        }
        dulm_main_loop();
    }

    std::vector<int> texts_;
};

TEST_F(MovedLayers, StructureChangesClaimAndPaintOnlyWhereLayersMoved) {
    crowd();
    int dialog = -1, made = -1;
    const struct Case {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"a dialog made and shown",
         [&] {
             dialog = dialog_at(20, 6);
             dulm_dialog_activate("main", dulm_get_object_addr_by_uid(dialog));
         }},
        {"the dialog moved", [&] { dulm_set_buffer_layout_rect_by_uid(dialog, 35, 10, 30, 8); }},
        {"the dialog moved off the screen",
         [&] { dulm_set_buffer_layout_rect_by_uid(dialog, 90, 10, 30, 8); }},
        {"the dialog shown again", [&] { dulm_set_buffer_layout_rect_by_uid(dialog, 5, 2, 30, 8); }},
        {"the dialog hidden and freed",
         [&] {
             dulm_dialog_deactivate("main", dulm_get_object_addr_by_uid(dialog));
             dulm_free_buffer("main", dialog);
         }},
        {"a Text made among them", [&] { made = text(33, 4, 12, 2, "new text", 200); }},
        {"a Text freed among them", [&] { dulm_free_buffer("main", texts_[50]); }},
        {"the Text made freed", [&] { dulm_free_buffer("main", made); }},
        {"a Text moved onto another",
         [&] { dulm_set_buffer_layout_rect_by_uid(texts_[3], 41, 7, 9, 1); }},
        {"a Text put above the others", [&] { dulm_set_buffer_z_index("main", texts_[9], 3); }},
    };
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    for (const Case &c : cases) {
        const dulm::ChangePathCounts before = dulm::change_path_counts();
        c.change();
        dulm_main_loop();
        const dulm::ChangePathCounts after = dulm::change_path_counts();
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << c.what << ": " << dulm::changes::first_checking_difference();
        EXPECT_GT(after.moved_builds, before.moved_builds) << c.what;
        EXPECT_GT(after.moved_composites, before.moved_composites) << c.what;
        dulm_main_loop();  // and the frame after
        EXPECT_EQ(dulm::changes::checking_differences(), 0u) << c.what;
    }
}

// A Button under where a dialog comes: while the dialog is shown a click there is the
// dialog's; once it is hidden (moved off) or freed, the Button's again, though only the
// dialog's rectangle of the hit map was claimed again.
TEST_F(MovedLayers, ClicksFollowADialogShownHiddenAndFreed) {
    crowd();
    const int button = dulm_create_object("dulm", "ButtonBuilder", "main", 0, 0, 0, 0);
    ASSERT_GT(button, 0);
    dulm_set_buffer_layout_rect_by_uid(button, 30, 9, 12, 3);
    DulmObject *b = dulm_get_object_addr_by_uid(button);
    const auto click = [&] {
        mouse(DULM_MOUSE_PRESS, 35, 11);
        mouse(DULM_MOUSE_RELEASE, 35, 11);
        return dulm_button_take_pressed(b);
    };
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    ASSERT_EQ(click(), 1) << "the Button alone takes the click";
    const int dialog = dialog_at(20, 6);
    DulmObject *d = dulm_get_object_addr_by_uid(dialog);
    const struct Step {
        const char *what;
        std::function<void()> change;
        int pressed;
    } steps[] = {
        {"shown over the Button", [&] { dulm_dialog_activate("main", d); }, 0},
        {"hidden off the screen",
         [&] {
             dulm_dialog_deactivate("main", d);
             dulm_set_buffer_layout_rect_by_uid(dialog, 90, 6, 30, 8);
         },
         1},
        {"shown again",
         [&] {
             dulm_set_buffer_layout_rect_by_uid(dialog, 20, 6, 30, 8);
             dulm_dialog_activate("main", d);
         },
         0},
        {"freed",
         [&] {
             dulm_dialog_deactivate("main", d);
             dulm_free_buffer("main", dialog);
         },
         1},
    };
    for (const Step &s : steps) {
        s.change();
        dulm_main_loop();
        const DulmHitMap *m = dulm_get_hit_map();
        const int owner = m->cells[10 * m->width + 34].uid;
        EXPECT_EQ(owner == button, s.pressed == 1) << s.what << ": the hit map holds " << owner;
        EXPECT_EQ(click(), s.pressed) << s.what;
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << s.what << ": " << dulm::changes::first_checking_difference();
    }
}

// The checking mode's full composite leaves the picture it checked on screen, so the frames
// after it take the shortcuts it is there to check: a Text's change is composited alone.
TEST_F(MovedLayers, FramesInTheCheckingModeTakeTheirShortcuts) {
    crowd();
    dulm_registry.stats_mode = 1;
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    dulm_text_set_text(dulm_get_object_addr_by_uid(texts_[20]), "changed");
    dulm_main_loop();
    DulmLoopStats st{};
    dulm_get_core_loop_stats(&st);
    EXPECT_EQ(st.composite_forced, 0);
    EXPECT_EQ(dulm::changes::checking_differences(), 0u);
}

}  // namespace

namespace {

// A scene's first hit map, built over the layers another scene left (or on arrays of a new
// size), keeps its layers as their places give them without comparing them. The build after
// it compares with those layers and claims only what notes and moves name, so its map must
// equal one built outright. The frames run unchecked: the checking mode's own build outright
// would replace the layers the first build kept before the next build reads them.
TEST_F(MovedLayers, ABuildAfterAScenesFirstClaimsAsAMapBuiltOutright) {
    kept_.fresh(false);
    crowd();
    ASSERT_EQ(dulm_init_scene("other"), 0);
    const int cover = dulm_create_object("dulm", "TextBuilder", "other", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(cover, 5, 3, 60, 15);
    dulm_text_set_bg(dulm_get_object_addr_by_uid(cover), 1, 2, 3);
    const int over = dulm_create_object("dulm", "TextBuilder", "other", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(over, 20, 8, 10, 1);
    dulm_text_set_text(dulm_get_object_addr_by_uid(over), "over it");
    const auto obj = [](int uid) { return dulm_get_object_addr_by_uid(uid); };
    const auto show = [](const char *scene) { return [scene] { dulm_select_scene(scene); }; };
    const struct Step {
        const char *what;
        std::function<void()> first, then;  // the first build's cause, what the next reads
    } steps[] = {
        {"the other scene, its Text moved", show("other"),
         [&] { dulm_set_buffer_layout_rect_by_uid(over, 22, 9, 10, 1); }},
        {"the crowd, a Text's cells turned blank", show("main"),
         [&] { dulm_text_set_text(obj(texts_[9]), "  "); }},
        {"the other scene, its Text blank", show("other"),
         [&] { dulm_text_set_text(obj(over), " "); }},
        {"the crowd, a Text shortened", show("main"),
         [&] { dulm_text_set_text(obj(texts_[30]), "a"); }},
        {"the other scene, its cover moved", show("other"),
         [&] { dulm_set_buffer_layout_rect_by_uid(cover, 8, 4, 50, 12); }},
        {"the crowd, a Text moved", show("main"),
         [&] { dulm_set_buffer_layout_rect_by_uid(texts_[40], 3, 5, 9, 1); }},
        {"a new size, a Text's cells turned blank", [this] { fake_console_.set_window(70, 20); },
         [&] { dulm_text_set_text(obj(texts_[11]), " "); }},
        {"a new size, a Text moved", [this] { fake_console_.set_window(75, 22); },
         [&] { dulm_set_buffer_layout_rect_by_uid(texts_[12], 1, 1, 9, 1); }},
        {"the other scene, a Text freed", show("other"), [&] { dulm_free_buffer("other", over); }},
    };
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    for (const Step &s : steps) {
        s.first();
        dulm_main_loop();
        s.then();
        dulm_main_loop();
        const std::vector<int32_t> kept = dulm_test::hit_owners();
        EXPECT_EQ(kept, dulm_test::hit_owners_retaken(dulm_registry.current_scene_name))
            << s.what;
    }
}

}  // namespace
