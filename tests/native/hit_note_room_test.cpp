// The hit map's notes keep room past the kept room only while builds in a row need it: a
// frame that redraws more Texts than the kept room (or more than the notes hold), then
// frames that redraw few, each with owners equal to a map built outright.
#include <gtest/gtest.h>

#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/door/changes.h"
#include "support/engine_fixture.h"
#include "support/hit_owners.h"
#include "support/kept_checking.h"

namespace {

using dulm_test::hit_owners;
using dulm_test::hit_owners_retaken;

// The notes' room and its block.
struct Room {
    int32_t held;
    const dulm::HitNote *block;
};
Room room_held() { return {dulm::compositor().hit_note_capacity, dulm::compositor().hit_notes}; }

class HitNoteRoom : public MainSceneTest {
protected:
    std::vector<int> texts_;

    // n Texts over the 80 x 24 screen, ten to a row, later rows over earlier ones.
    void make(int n) {
        for (int k = 0; k < n; ++k) {
            const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_layout_rect_by_uid(uid, k % 10 * 8, k / 10 % 24, 8, 1);
            texts_.push_back(uid);
        }
    }
    // The first n Texts given a text of one cell or of eight by turns, so their claims move.
    void set(int n, int round) {
        for (int k = 0; k < n; ++k)
            dulm_text_set_text(dulm_get_object_addr_by_uid(texts_[size_t(k)]),
                               (k + round) % 2 ? "12345678" : "1");
    }
    // A frame, its owners against a map built outright; the notes' room the frame left.
    Room frame(const char *what) {
        dulm_main_loop();
        const Room room = room_held();
        EXPECT_EQ(hit_owners(), hit_owners_retaken()) << what;
        return room;
    }
};

TEST_F(HitNoteRoom, RoomPastTheKeptGoesBackOnceABuildNeedsFew) {
    // The checking mode builds each frame's map again with every shortcut off, a build that
    // notes nothing: the room each frame leaves is measured without it.
    dulm_test::KeptChecking unchecked;
    unchecked.pause();
    const struct Case {
        const char *what;
        int texts;
        bool overflows;
    } cases[] = {
        {"more Texts redrawn than the kept room", 300, false},
        {"more Texts redrawn than the notes hold", dulm::kHitNotes + 500, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        texts_.clear();
        dulm_free_scene("main");
        dulm_init_scene("main");
        dulm_select_scene("main");
        make(c.texts);
        set(c.texts, 0);
        frame("the first frame");
        // Busy frames in a row, every other one's owners held against a map built outright
        // (a build that notes nothing, so the frame after it starts without the room), then a
        // busy frame and frames that redraw three Texts.
        const dulm::HitNote *first_block = nullptr;
        for (int round = 1; round <= 3; ++round) {
            const uint64_t builds = dulm::change_path_counts().note_builds;
            set(c.texts, round);
            const Room room = round == 2 ? frame("every Text redrawn")
                                         : (dulm_main_loop(), room_held());
            if (c.overflows) {
                // Every cell was claimed again: the notes' room went back at once.
                EXPECT_LE(room.held, dulm::kHitNotesKept);
                continue;
            }
            EXPECT_GT(dulm::change_path_counts().note_builds, builds);
            EXPECT_GT(room.held, dulm::kHitNotesKept) << "kept while builds need it";
            if (round == 1) {
                first_block = room.block;
            } else if (round == 2) {
                EXPECT_EQ(room.block, first_block) << "the room kept as it was";
            }
        }
        for (int round = 4; round <= 5; ++round) {
            const uint64_t builds = dulm::change_path_counts().note_builds;
            set(3, round);
            EXPECT_LE(frame("three Texts redrawn").held, dulm::kHitNotesKept);
            EXPECT_GT(dulm::change_path_counts().note_builds, builds);
        }
        set(c.texts, 6);
        frame("every Text redrawn again");
    }
}

}  // namespace
