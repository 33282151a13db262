// A scene's first frame takes in objects made in bulk: the per-frame entry index sorts their
// states (which lie in the few ascending runs the heap hands out, or in any order), and the
// first content pass and hit map take every buffer at once, skipping the notes a later frame
// reads. Made, freed, reparented and restacked before the first frame, the objects must show
// as a forced full repaint shows them, with the hit map the full rebuild gives, and the
// frames after must find the notes they need again.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/builder_traits.h"
#include "engine/door/changes.h"
#include "engine/frame/entry_index.h"
#include "fresh_engine.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"

namespace {

// States handed out by the "Pool" builder: slots of one block, in the order the test sets.
constexpr int kSlots = 600;
alignas(8) char g_pool[kSlots * 8];
std::vector<int> g_order;  // the slot each next object's state takes
size_t g_next = 0;

void *pool_create(void *, DulmObject *) {
    return g_next < g_order.size() ? &g_pool[g_order[g_next++] * 8] : nullptr;
}
void pool_destroy(void *) {}
int pool_handle_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }

class EntryIndexRuns : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        static DulmBuilderDesc pool = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Pool");
            d.create = pool_create;
            d.destroy = pool_destroy;
            d.handle_input = pool_handle_input;
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&pool), 0);
    }

    // Objects whose states take the slots in `order`; the entries of those whose state is
    // not found at their own position.
    std::string misplaced(const std::vector<int> &order) {
        g_order = order;
        g_next = 0;
        EXPECT_EQ(dulm_init_scene("runs"), 0);
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_GT(dulm_object_create_ex("test", "Pool", "runs", 0, 0, 0, 0, 0), 0);
        const int at = dulm_subcycle_list_find("runs");
        EXPECT_GE(at, 0);
        const DulmSubcycleList *list = dulm_registry.subcycle_lists[at];
        EXPECT_EQ(list->entry_count, int(order.size()));
        std::string faults;
        for (size_t i = 0; i < order.size(); ++i)
            if (dulm::entry_index::position_of_state(list, &g_pool[order[i] * 8]) != int(i))
                faults += " " + std::to_string(i);
        dulm_free_scene("runs");
        return faults;
    }
};

// Slot orders made of ascending runs: `runs` runs, the later runs holding the lower slots.
std::vector<int> in_runs(int runs) {
    std::vector<int> order;
    const int per = kSlots / runs;
    for (int r = runs - 1; r >= 0; --r) {
        const int end = r == runs - 1 ? kSlots : (r + 1) * per;
        for (int s = r * per; s < end; ++s) order.push_back(s);
    }
    return order;
}

TEST_F(EntryIndexRuns, StatesInAnyOrderOfRunsArePlacedAtTheirEntries) {
    std::vector<int> ascending(kSlots), descending(kSlots), outlier, last_alone, interleaved;
    std::iota(ascending.begin(), ascending.end(), 0);
    std::iota(descending.rbegin(), descending.rend(), 0);
    outlier.push_back(kSlots - 1);  // a high state first, then every other in order
    for (int s = 0; s < kSlots - 1; ++s) outlier.push_back(s);
    for (int s = 1; s < kSlots; ++s) last_alone.push_back(s);
    last_alone.push_back(0);  // an odd count of runs: the last stands alone in a merge
    for (int s = 0; s < kSlots; s += 2) interleaved.push_back(s);
    for (int s = 1; s < kSlots; s += 2) interleaved.push_back(s);
    const struct Case {
        const char *what;
        std::vector<int> order;
    } cases[] = {
        {"ascending", ascending},
        {"descending: a run each", descending},
        {"a high state first", outlier},
        {"the lowest last", last_alone},
        {"two interleaved runs", interleaved},
        {"three runs", in_runs(3)},
        {"seven runs", in_runs(7)},
        {"64 runs", in_runs(64)},
        {"65 runs", in_runs(65)},
    };
    for (const Case &c : cases) EXPECT_EQ(misplaced(c.order), "") << c.what;
}

constexpr int kW = 60, kH = 12;

class FirstFrame : public EngineTest {
protected:
    std::vector<int> texts_;
    const char *scene_ = "main";

    // A fresh engine whose every frame checks itself against the frame with every shortcut off.
    void start() {
        fresh_engine(fake_console_, kW, kH + 1);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        ASSERT_EQ(dulm_select_scene("main"), 0);
        kept_.fresh();
    }
    dulm_test::KeptChecking kept_;

    int text_at(int x, int y, const std::string &t) {
        const int uid = dulm_create_object("dulm", "TextBuilder", scene_, 0, 0, 0, 0);
        EXPECT_GT(uid, 0);
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, 2, 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), t.c_str());
        return uid;
    }

    // The frame, then a forced full repaint: the pictures and the checks must agree.
    std::string frame_against_repaint() {
        dulm_main_loop();
        const Picture frame = final_picture();
        force_full_repaint(scene_);
        const Picture repaint = final_picture();
        std::string faults = picture_difference(frame, repaint);
        if (dulm::changes::checking_differences() > 0)
            faults += std::string("checking mode: ") + dulm::changes::first_checking_difference();
        return faults;
    }

    // More Texts than the screen holds, two cells each, row after row; before the first
    // frame some freed, some moved under a Box, some restacked over others, one made over
    // the freed ones' place. Then frames that take notes again: cells that turn transparent
    // and back, a Text freed and one made, each against a full repaint.
    void show_made_and_changed() {
        texts_.clear();
        for (int k = 0; k < 400; ++k)
            texts_.push_back(text_at((k % (kW / 2)) * 2, k / (kW / 2), std::to_string(k % 100)));
        const int box = dulm_create_object("dulm", "BoxBuilder", scene_, 0, 0, 0, 0);
        ASSERT_GT(box, 0);
        dulm_set_buffer_layout_rect_by_uid(box, 10, 2, 20, 6);
        for (int k = 0; k < 400; k += 7) dulm_free_buffer(scene_, texts_[size_t(k)]);
        const auto freed = [](int k) { return k % 7 == 0; };
        for (int k = 3; k < 60; k += 9) {
            if (freed(k)) continue;
            ASSERT_EQ(dulm_set_buffer_parent(scene_, texts_[size_t(k)], box), 0);
            dulm_set_buffer_layout_rect_by_uid(texts_[size_t(k)], k % 18, 1 + k % 4, 2, 1);
        }
        for (int k = 5; k < 120; k += 11) {
            if (freed(k)) continue;
            EXPECT_EQ(dulm_set_buffer_z_index(scene_, texts_[size_t(k)], 2), 0);
        }
        text_at(0, 0, "@@");
        EXPECT_EQ(frame_against_repaint(), "") << "the first frame";
        dulm_text_set_text(dulm_get_object_addr_by_uid(texts_[1]), "");
        EXPECT_EQ(frame_against_repaint(), "") << "a Text emptied";
        dulm_text_set_text(dulm_get_object_addr_by_uid(texts_[1]), "ab");
        dulm_free_buffer(scene_, texts_[2]);
        EXPECT_EQ(frame_against_repaint(), "") << "a Text filled and one freed";
        text_at(4, 0, "xy");
        EXPECT_EQ(frame_against_repaint(), "") << "a Text made";
    }
};

TEST_F(FirstFrame, ObjectsChangedBeforeItShowAsAFullRepaintAndLaterFramesFollow) {
    start();
    // A fresh engine's first scene, then a scene made once the first was freed (the map
    // held the freed one).
    for (const char *name : {"main", "next"}) {
        SCOPED_TRACE(name);
        if (std::string(name) != "main") {
            dulm_free_scene("main");
            ASSERT_EQ(dulm_init_scene(name), 0);
            ASSERT_EQ(dulm_select_scene(name), 0);
            scene_ = name;
        }
        show_made_and_changed();
    }
    EXPECT_GT(dulm::changes::checked_frames(), 0u);
}

// A full composite right after the hit map placed every layer takes those places as they
// stand. Whatever a frame does to the Texts' cells (drawn anew alike, changed, emptied) with
// more Texts than the damaged list names, each frame, with and without the picture thrown
// away first, must show what a forced full repaint shows.
TEST_F(FirstFrame, AFullCompositeAfterEveryLayerWasPlacedShowsTheCellsOfThatFrame) {
    start();
    for (int k = 0; k < 1300; ++k)
        texts_.push_back(text_at((k % (kW / 2)) * 2, k / (kW / 2), std::to_string(k % 100)));
    EXPECT_EQ(frame_against_repaint(), "") << "the first frame";
    const struct Step {
        const char *what;
        std::string (*text)(int k);
        bool invalidate;
    } steps[] = {
        {"each drawn anew alike", [](int k) { return std::to_string(k % 100); }, true},
        {"each changed", [](int k) { return std::to_string((k + 7) % 100); }, false},
        {"each changed, the picture thrown away", [](int k) { return std::to_string(k % 89); }, true},
        {"every third emptied", [](int k) { return k % 3 ? std::to_string(k % 89) : ""; }, true},
        {"filled again, wider than shown", [](int k) { return "w" + std::to_string(k); }, false},
    };
    for (const Step &step : steps) {
        for (size_t k = 0; k < texts_.size(); ++k)
            dulm_text_set_text(dulm_get_object_addr_by_uid(texts_[k]), step.text(int(k)).c_str());
        if (step.invalidate) dulm_renderer_invalidate_all();
        EXPECT_EQ(frame_against_repaint(), "") << step.what;
    }
    EXPECT_GT(dulm::changes::checked_frames(), 0u);
}

// Buffers placed by fractions of their parent, under a Box and a Box inside it, with a Text
// over them by z: the first frame resolves each after its parent, and the frames after a
// new window size or a new place of the Box must carry the children along (a buffer with
// children has them follow; one without has none to follow).
TEST_F(FirstFrame, ChildrenFollowTheirBoxAndTheWindowAcrossFrames) {
    start();
    const auto made = [this](const char *builder, float w, float h, float top, float left,
                             int parent) {
        const int uid = dulm_create_object("dulm", builder, scene_, w, h, top, left);
        EXPECT_GT(uid, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent(scene_, uid, parent), 0);
        }
        return uid;
    };
    const auto text = [](int uid, const char *t) {
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), t);
    };
    const int box = made("BoxBuilder", 0.5f, 0.75f, 0.25f, 0.25f, 0);
    text(made("TextBuilder", 0.5f, 0.25f, 0.0f, 0.0f, box), "top left");
    text(made("TextBuilder", 0.5f, 0.25f, 0.5f, 0.5f, box), "lower right");
    const int inner = made("BoxBuilder", 0.5f, 0.5f, 0.25f, 0.0f, box);
    text(made("TextBuilder", 1.0f, 0.5f, 0.5f, 0.0f, inner), "deep");
    const int placed = made("TextBuilder", 0, 0, 0, 0, box);
    dulm_set_buffer_layout_rect_by_uid(placed, 1, 1, 4, 1);
    text(placed, "rect");
    const int over = made("TextBuilder", 0.25f, 0.25f, 0.25f, 0.5f, 0);
    text(over, "over");
    EXPECT_EQ(dulm_set_buffer_z_index(scene_, over, 2), 0);
    EXPECT_EQ(frame_against_repaint(), "") << "the first frame";
    const struct Step {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"the window made smaller", [this] { fake_console_.set_window(41, 9); }},
        {"the Box given a rectangle",
         [box] { dulm_set_buffer_layout_rect_by_uid(box, 3, 2, 30, 8); }},
        {"the Box moved", [box] { dulm_set_buffer_layout_rect_by_uid(box, 9, 1, 30, 8); }},
        {"the Box placed by fractions again, the window as it was",
         [this, box] {
             dulm_clear_buffer_layout_rect_by_uid(box);
             fake_console_.set_window(kW, kH + 1);
         }},
    };
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(frame_against_repaint(), "") << step.what;
    }
    EXPECT_GT(dulm::changes::checked_frames(), 0u);
}

}  // namespace
