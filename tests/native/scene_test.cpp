// Scenes: creation and its failures, selection, freeing, clearing, names, statistics and
// pixel compaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/by_uid_table.h"
#include "engine/scene/buffer_extra.h"
#include "engine/core/registry_internal.h"
#include "support/counting_builder.h"

namespace {

// Calls a function that returns nothing and hands back what it printed, which is the one sign of
// failure a caller gets from it. Googletest allows a single stdout capture at a time, so this must
// not be called while another capture is open.
std::string captured(void (*fn)(const char *), const char *arg) {
    testing::internal::CaptureStdout();
    fn(arg);
    return testing::internal::GetCapturedStdout();
}

// Copies the names out and then frees each string and the array, since dulm_get_scenes hands both
// to the caller. The length comes from the registry's scene_count, so no scene may be added or
// freed in between. A null result becomes an empty vector.
std::vector<std::string> scene_names() {
    std::vector<std::string> out;
    char **names = dulm_get_scenes();
    if (!names) return out;
    for (int i = 0; i < dulm_registry.scene_count; ++i) {
        out.emplace_back(names[i]);
        dulm_free(names[i]);
    }
    dulm_free(names);
    return out;
}

// record_freed is a plain function with no context argument, so its list has to be global. The
// pointers are kept for comparison and must not be followed, since their scenes are being freed.
std::vector<DulmScene *> g_freed;
void record_freed(DulmScene *s) { g_freed.push_back(s); }

}  // namespace

// The fixture already holds "main" in slot 0, which is why "second" is found at index 1 of the
// subcycle lists.
TEST_F(SceneModelTest, NewSceneStartsEmptyWithGenerationOne) {
    dulm_registry.frame_counter = 7;
    ASSERT_EQ(dulm_init_scene("second"), 0);
    const DulmScene *s = scene("second");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->buffers, nullptr);
    EXPECT_EQ(s->buffer_count, 0);
    EXPECT_EQ(s->active, 0);
    EXPECT_EQ(s->current_focus, -1);
    EXPECT_EQ(s->modal_uid, -1);
    EXPECT_EQ(s->saved_focus, -1);
    EXPECT_EQ(s->generation, 1u);
    EXPECT_EQ(s->composited_generation, 0u);
    // Creation stamps the current frame, so a scene made at frame 7 does not look idle since frame
    // 0 to the cold-scene compaction, which counts from this stamp.
    EXPECT_EQ(s->last_active_frame, 7u);
    EXPECT_EQ(s->last_compacted_frame, 0u);
    EXPECT_EQ(dulm_subcycle_list_find("second"), 1);

    DulmSceneStats st;
    ASSERT_EQ(dulm_scene_get_stats("second", &st), 0);
    EXPECT_EQ(st.buffer_count, 0);
    EXPECT_EQ(st.current_focus, -1);
    EXPECT_EQ(st.last_active_frame, 7u);
    EXPECT_EQ(st.pixel_bytes, 0u);
    // The estimate covers cells, buffers and array slots, not the scene structure itself, so a
    // scene without buffers comes to zero.
    EXPECT_EQ(st.approx_heap_bytes, 0u);
}

TEST_F(SceneModelTest, InitSceneRefusesNullAndDuplicateNames) {
    EXPECT_EQ(dulm_init_scene(nullptr), DULM_ERR_INVALID_ARGUMENT);
    // A buffer is put in "main" first, so that a refused duplicate which replaced or emptied the
    // existing scene would show in the checks below.
    int uid = make();
    testing::internal::CaptureStdout();
    EXPECT_EQ(dulm_init_scene("main"), DULM_ERR_ALREADY_EXISTS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scene with this name already exists\n");
    EXPECT_EQ(dulm_registry.scene_count, 1);
    EXPECT_EQ(dulm_registry.subcycle_list_count, 1);
    EXPECT_EQ(scene()->buffer_count, 1);
    EXPECT_NE(buffer(uid), nullptr);
}

TEST_F(SceneModelTest, InitSceneAllocationFailuresLeaveTheRegistryAsBefore) {
    // Fill the first four slots so the fifth scene has to grow every array.
    for (const char *n : {"b", "c", "d"}) ASSERT_EQ(dulm_init_scene(n), 0);
    int status = -1;
    // Fails the first allocation, then the second, and so on, until nth lies past the last one
    // dulm_init_scene makes and the call succeeds. Each round starts from what the failed one
    // left, so leftovers would also upset later rounds. The bound of 50 ends the loop if success
    // never comes.
    for (int nth = 1; status != 0 && nth < 50; ++nth) {
        SCOPED_TRACE(nth);
        testing::internal::CaptureStdout();
        dulm_alloc_fail_at(nth);
        status = dulm_init_scene("e");
        // In the successful round the armed failure has not been reached, so it has to be disarmed
        // before the next engine allocation runs into it.
        dulm_alloc_fail_at(0);
        std::string out = testing::internal::GetCapturedStdout();
        if (status == 0) break;
        EXPECT_EQ(status, DULM_ERR_OUT_OF_MEMORY);
        EXPECT_TRUE(out == "Memory reallocation failed!\n" || out == "Memory allocation failed!\n")
            << out;
        // The scene arrays and the subcycle lists grow separately, so a failure between them must
        // undo the part already done; counts and lookups are checked on both sides.
        EXPECT_EQ(dulm_registry.scene_count, 4);
        EXPECT_EQ(dulm_registry.subcycle_list_count, 4);
        EXPECT_EQ(dulm_get_scene("e"), nullptr);
        EXPECT_EQ(dulm_subcycle_list_find("e"), -1);
    }
    // Tells an end by success from an end by the loop's bound.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(scene_names(), (std::vector<std::string>{"main", "b", "c", "d", "e"}));
    EXPECT_EQ(dulm_subcycle_list_find("e"), 4);
}

TEST_F(SceneModelTest, SelectMakesExactlyOneSceneActive) {
    ASSERT_EQ(dulm_init_scene("other"), 0);
    dulm_registry.frame_counter = 42;
    ASSERT_EQ(dulm_select_scene("other"), 0);
    EXPECT_EQ(scene("other")->active, 1);
    EXPECT_EQ(scene("main")->active, 0);
    EXPECT_EQ(scene("other")->last_active_frame, 42u);
    // This compares addresses, not characters: the current name must be the registry's own string,
    // because the caller's argument may not outlive the call.
    EXPECT_EQ(dulm_registry.current_scene_name, dulm_registry.scene_names[1]);

    ASSERT_EQ(dulm_select_scene("main"), 0);
    EXPECT_EQ(scene("main")->active, 1);
    EXPECT_EQ(scene("other")->active, 0);

    // A failed selection must leave the earlier one whole, so both the active flag and the current
    // name are checked again afterwards.
    EXPECT_EQ(dulm_select_scene("nope"), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_select_scene(nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(scene("main")->active, 1);
    EXPECT_EQ(dulm_registry.current_scene_name, dulm_registry.scene_names[0]);
}

TEST_F(SceneModelTest, FreeSceneDestroysStatesAndClearsOnlyItsOwnCurrentName) {
    ASSERT_EQ(dulm_init_scene("other"), 0);
    ASSERT_GT(make("other"), 0);
    ASSERT_GT(make("other"), 0);
    ASSERT_GT(make("main"), 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    DulmScene cached{};
    // The cache points at a local scene that is neither of the registered ones, which shows that
    // freeing a scene drops the cache whatever it points at.
    dulm_registry.cached_scene = &cached;

    EXPECT_EQ(captured(dulm_free_scene, "other"), "");
    // Two states belonged to "other"; the third, in "main", has to survive until its own scene
    // goes and the count reaches 3.
    EXPECT_EQ(counting::destroys(), 2);
    EXPECT_EQ(dulm_registry.cached_scene, nullptr);
    EXPECT_EQ(dulm_registry.current_scene_name, dulm_registry.scene_names[0]);
    EXPECT_EQ(dulm_subcycle_list_find("other"), -1);
    EXPECT_EQ(dulm_registry.subcycle_list_count, 1);

    // The argument is the same string the registry holds for this scene, so the call must be done
    // with every lookup by name before it releases that string.
    dulm_free_scene(dulm_registry.current_scene_name);  // the registry's own copy
    EXPECT_EQ(dulm_registry.current_scene_name, nullptr);
    EXPECT_EQ(counting::destroys(), 3);
    EXPECT_EQ(dulm_registry.scene_count, 0);
    // With the last scene gone the arrays are given back and their capacities return to 0, so the
    // next dulm_init_scene has to grow them from nothing, as the one for "x" does below.
    EXPECT_EQ(dulm_registry.scenes, nullptr);
    EXPECT_EQ(dulm_registry.scene_capacity, 0);
    EXPECT_EQ(dulm_registry.subcycle_lists, nullptr);
    EXPECT_EQ(dulm_registry.subcycle_list_capacity, 0);

    EXPECT_EQ(captured(dulm_free_scene, "main"), "There are no scenes available\n");
    // A scene must exist here, because an empty registry prints a different message from an
    // unknown name.
    ASSERT_EQ(dulm_init_scene("x"), 0);
    EXPECT_EQ(captured(dulm_free_scene, "main"), "Scene not found: main\n");
    EXPECT_EQ(captured(dulm_free_scene, nullptr), "");
}

TEST_F(SceneModelTest, ClearSceneKeepsTheSceneButResetsItsTree) {
    int a = make();
    int b = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", b, a), 0);
    // The parent link, the modal and the selection give the scene state that differs from a new
    // one, so that the resets below have something to reset.
    ASSERT_EQ(dulm_scene_activate_modal("main", a), 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    dulm_registry.frame_counter = 9;
    // There are no cells to drop, so the result is 0, but the call still stamps frame 9. The stamp
    // must outlive the clear.
    ASSERT_EQ(dulm_compact_scene_pixels("main"), 0u);
    ASSERT_EQ(dulm_scene_begin_transaction("main"), 0);
    DulmScene *s = scene();
    // Read after the transaction is opened, so that the step of one measured below belongs to the
    // clear alone.
    uint64_t generation = s->generation;

    dulm_clear_scene("main");
    EXPECT_EQ(counting::destroys(), 2);
    // The scene object keeps its address, so pointers to it held across a clear stay good;
    // pointers to its buffers do not.
    EXPECT_EQ(scene(), s);
    EXPECT_EQ(s->buffer_count, 0);
    EXPECT_EQ(s->buffers, nullptr);
    EXPECT_EQ(s->buffers_by_uid, nullptr);
    EXPECT_EQ(s->roots, nullptr);
    EXPECT_EQ(s->by_uid_capacity, 0);
    EXPECT_EQ(s->current_focus, -1);
    EXPECT_EQ(s->modal_uid, -1);
    EXPECT_EQ(s->saved_focus, -1);
    EXPECT_EQ(s->generation, generation + 1);
    EXPECT_EQ(s->active, 1);
    EXPECT_EQ(s->last_compacted_frame, 9u);
    // The open transaction ended with the clear.
    EXPECT_EQ(dulm_scene_commit_transaction("main"), DULM_ERR_INVALID_STATE);
    // Uids are never reused.
    EXPECT_EQ(make(), b + 1);
    EXPECT_EQ(captured(dulm_clear_scene, "gone"), "Scene not found: gone\n");
}

TEST_F(SceneModelTest, GetScenesCopiesNamesInOrder) {
    // The fixture's own scene goes first, since an empty registry is the case that gives null
    // without a failure.
    dulm_free_scene("main");
    EXPECT_EQ(dulm_get_scenes(), nullptr);
    for (const char *n : {"one", "two", "three"}) ASSERT_EQ(dulm_init_scene(n), 0);
    EXPECT_EQ(scene_names(), (std::vector<std::string>{"one", "two", "three"}));

    testing::internal::CaptureStdout();
    // The first allocation is the array of names and the following ones are the copies, so failing
    // number 3 stops at the second name. The array's failure prints a message, a copy's does not.
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_get_scenes(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory allocation failed!\n");
    testing::internal::CaptureStdout();
    dulm_alloc_fail_at(3);  // the second copy
    EXPECT_EQ(dulm_get_scenes(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SceneModelTest, StatsCountCellsAndHeapSlots) {
    int a = make();
    int b = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", b, a), 0);
    buffer(a)->width = 10;
    buffer(a)->height = 3;
    give_cells(a);
    buffer(b)->width = 4;
    buffer(b)->height = 0;  // cells but no size: not counted
    give_cells(b);
    EXPECT_EQ(dulm_scene_get_stats("main", nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scene_get_stats(nullptr, nullptr), DULM_ERR_INVALID_ARGUMENT);
    DulmSceneStats st;
    EXPECT_EQ(dulm_scene_get_stats("nope", &st), DULM_ERR_NOT_FOUND);
    ASSERT_EQ(dulm_scene_get_stats("main", &st), 0);
    EXPECT_EQ(st.buffer_count, 2);
    EXPECT_EQ(st.current_focus, b);
    // Cells count 40 bytes each: 10 x 3 of them make 1200, and the buffer of height 0 adds nothing
    // although it holds cells.
    EXPECT_EQ(st.pixel_bytes, 10u * 3u * 40u);
    const DulmScene *s = scene();
    // The sum is cell bytes, 184 for each of the two buffers, 8 for a slot of the buffer and
    // by-uid arrays, and 4 for a slot of the root and child lists. Slots count by capacity, used
    // or not.
    uint64_t heap = 1200 + 2 * 184 + 8 * uint64_t(s->buffer_capacity + dulm::by_uid::capacity(s)) +
                    4 * uint64_t(s->root_capacity + buffer(a)->children_capacity);
    EXPECT_EQ(st.approx_heap_bytes, heap);
    // The same sum with the capacities written out, 1200 + 368 + 96 + 32 = 1696, so a change in
    // how the arrays grow shows here even when the formula still holds.
    EXPECT_EQ(heap, 1200u + 368u + 8u * (4u + 8u) + 4u * (4u + 4u));
}

TEST_F(SceneModelTest, CompactScenePixelsDropsCellsAndStamps) {
    int a = make();
    int b = make();
    buffer(a)->width = 5;
    buffer(a)->height = 2;
    give_cells(a);
    // Cells the engine does not own are dropped but not freed.
    static DulmCell foreign[6];
    DulmBuffer *bb = buffer(b);
    bb->width = 3;
    bb->height = 2;
    bb->pixels = foreign;
    bb->pixels_owned = 0;
    // The generation is noted and the redraw flag cleared, so that both changes made by the
    // compaction can be seen.
    int32_t gen_a = buffer(a)->redraw_generation;
    buffer(a)->required_redraw = 0;
    dulm_registry.frame_counter = 12;

    // The result counts dropped cells, not freed memory: 10 owned and 6 foreign cells at 40 bytes
    // make 640.
    EXPECT_EQ(dulm_compact_scene_pixels("main"), (10u + 6u) * 40u);
    EXPECT_EQ(buffer(a)->pixels, nullptr);
    EXPECT_EQ(buffer(a)->pixels_owned, 0);
    EXPECT_EQ(dulm::extra(buffer(a)).pixel_count, 0);
    EXPECT_EQ(buffer(a)->width, 5);  // the size stays for the rebuild
    EXPECT_EQ(buffer(a)->redraw_generation, gen_a + 1);
    EXPECT_EQ(buffer(a)->required_redraw, 1);
    EXPECT_EQ(bb->pixels, nullptr);
    EXPECT_EQ(scene()->last_compacted_frame, 12u);

    dulm_registry.frame_counter = 13;
    // A second pass finds nothing to drop and returns 0, yet still moves the stamp. Unknown and
    // null names give 0 too, so the result alone does not tell these cases apart.
    EXPECT_EQ(dulm_compact_scene_pixels("main"), 0u);
    EXPECT_EQ(scene()->last_compacted_frame, 13u);
    EXPECT_EQ(dulm_compact_scene_pixels("nope"), 0u);
    EXPECT_EQ(dulm_compact_scene_pixels(nullptr), 0u);
}

TEST_F(SceneModelTest, CompactColdScenesFollowsItsThresholds) {
    ASSERT_EQ(dulm_init_scene("cold"), 0);
    ASSERT_EQ(dulm_init_scene("empty"), 0);
    // Adds one buffer of 2 x 2 cells. The loop clears the scene beforehand, so that this buffer is
    // the one at buffers[0] which the checks read.
    auto fill = [this](const char *name) {
        int uid = make(name);
        buffer(uid)->width = 2;
        buffer(uid)->height = 2;  // 160 bytes
        give_cells(uid);
    };
    struct Case {
        const char *what;
        uint64_t cold_frames, min_bytes;
        int keep_active;
        int compacted;
        bool main_dropped, cold_dropped;
    };
    // Main is idle for 0 frames and cold for 90, so a threshold of 50 spares main alone. Each
    // holds 160 bytes, so a minimum of 161 spares both and 160 takes both: the limit itself
    // qualifies.
    const Case cases[] = {
        {"all", 0, 0, 0, 2, true, true},
        {"keep the active scene", 0, 0, 1, 1, false, true},
        {"too few idle frames for main", 50, 0, 0, 1, false, true},
        {"too small", 0, 161, 0, 0, false, false},
        {"just large enough", 0, 160, 0, 2, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dulm_clear_scene("main");
        dulm_clear_scene("cold");
        fill("main");
        fill("cold");
        dulm_registry.frame_counter = 100;
        ASSERT_EQ(dulm_select_scene("main"), 0);  // main: idle 0
        scene("cold")->last_active_frame = 10;    // cold: idle 90
        scene("empty")->last_compacted_frame = 0;
        EXPECT_EQ(dulm_compact_cold_scenes(c.cold_frames, c.min_bytes, c.keep_active), c.compacted);
        EXPECT_EQ(scene("main")->buffers[0]->pixels == nullptr, c.main_dropped);
        EXPECT_EQ(scene("cold")->buffers[0]->pixels == nullptr, c.cold_dropped);
        // A scene without cells is stamped when it qualifies, but never counted.
        EXPECT_EQ(scene("empty")->last_compacted_frame, c.min_bytes == 0 ? 100u : 0u);
    }
    // Idle frames never go negative when the stamp is ahead of the counter.
    scene("cold")->last_active_frame = 1000;
    fill("cold");
    // The counter is at 100 and the stamp at 1000. An unsigned difference would wrap to a huge
    // idle time and pass the threshold of 1; the result 0 shows it does not.
    EXPECT_EQ(dulm_compact_cold_scenes(1, 0, 0), 0);
}

TEST_F(SceneModelTest, FreedSceneHooksRunForFreeAndDestroy) {
    g_freed.clear();
    dulm::add_scene_freed_hook(record_freed);
    // The same hook is added twice on purpose: one entry for each freed scene shows that the
    // repeat is ignored.
    dulm::add_scene_freed_hook(record_freed);
    ASSERT_EQ(dulm_init_scene("other"), 0);
    DulmScene *main_scene = scene("main");
    DulmScene *other = scene("other");
    dulm_free_scene("other");
    EXPECT_EQ(g_freed, std::vector<DulmScene *>{other});
    dulm_destroy_registry();
    EXPECT_EQ(g_freed, (std::vector<DulmScene *>{other, main_scene}));
    dulm_init_registry();
}

TEST_F(SceneModelTest, CreateAndFreeChurnKeepsTheHeapFlat) {
    // A few hundred objects live, tens of thousands created and freed, frames between:
    // what the scene holds follows the live buffers, not the uids handed out.
    ASSERT_EQ(dulm_select_scene("main"), 0);
    std::vector<int> live;
    for (int i = 0; i < 300; ++i) live.push_back(make());
    auto churn = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            // 7919 leaves 119 modulo 300, which shares no factor with 300, so 300 cycles in a row
            // visit every slot once in scattered order. The product stays near 238 million at
            // 30000 cycles, within an int.
            const size_t at = size_t(i * 7919) % live.size();
            dulm_free_buffer("main", live[at]);
            live[at] = make();
            if (i % 500 == 0) dulm_main_loop();
        }
    };
    auto heap = [] {
        DulmSceneStats st{};
        EXPECT_EQ(dulm_scene_get_stats("main", &st), 0);
        return st.approx_heap_bytes;
    };
    churn(1000);
    // The first 1000 cycles let the arrays reach their working capacities, so the later comparison
    // can demand equality and not just a bound.
    const uint64_t settled = heap();
    churn(30000);
    // Confirms that uids have run far past the 300 live buffers, without which the flat heap would
    // prove nothing about tables keyed by uid.
    EXPECT_GT(live.back(), 30000);
    EXPECT_EQ(scene()->buffer_count, 300);
    EXPECT_EQ(heap(), settled);
}
