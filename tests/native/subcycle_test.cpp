// Focus, the Tab step, the modal, transactions, and the per-frame lists that make and
// destroy builder states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_builder.h"
#include "engine/scene/scene_internal.h"

namespace {

// Helpers for reading and forcing a scene's focus and for looking into its subcycle list. The
// focus is written straight into the scene, past the checks of dulm_scene_set_focus, so tests can
// start from uids that no buffer has.
class FocusTest : public SceneModelTest {
protected:
    int focus() { return scene()->current_focus; }
    void set_focus(int uid) { scene()->current_focus = uid; }
    void tab() { dulm_scene_focus_next(scene()); }
    DulmSubcycleList *list(const char *name = "main") {
        int i = dulm_subcycle_list_find(name);
        return i < 0 ? nullptr : dulm_registry.subcycle_lists[i];
    }
    // The uids in list order, read through each entry's object pointer. A scene without a list
    // gives an empty result, the same as a list without entries.
    std::vector<int> listed(const char *name = "main") {
        std::vector<int> out;
        DulmSubcycleList *l = list(name);
        for (int i = 0; l && i < l->entry_count; ++i)
            if (l->entries[i]) out.push_back(l->entries[i]->object->uid);  // holes skipped
        return out;
    }
};

}  // namespace

TEST_F(FocusTest, TabAndPreviousWalkTheBuffersInOrder) {
    int a = make(), b = make(), c = make();
    struct Step {
        int from;
        bool previous;
        int to;
    };
    // Both directions wrap: Tab from c gives a, and previous from a gives c. A focus that names no
    // buffer (-1, 0 or 99) has no place in the order, so either direction lands on a, the first
    // buffer.
    const Step steps[] = {
        {c, false, a}, {a, false, b}, {b, false, c}, {a, true, c}, {c, true, b},
        {-1, false, a}, {0, false, a}, {99, false, a}, {99, true, a},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.from) + (s.previous ? " previous" : " tab"));
        set_focus(s.from);
        if (s.previous)
            ASSERT_EQ(dulm_scene_set_previous_focus("main"), 0);
        else
            tab();
        EXPECT_EQ(focus(), s.to);
    }
    // Removing a buffer changes the order: the last one moves into the gap.
    dulm_free_buffer("main", a);
    set_focus(c);
    tab();
    EXPECT_EQ(focus(), b);
}

TEST_F(FocusTest, TabStaysInsideTheModal) {
    int u1 = make(), modal = make(), u3 = make(), inner = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", inner, modal), 0);
    ASSERT_EQ(dulm_scene_activate_modal("main", modal), 0);
    // The buffers stand in the order u1, modal, u3, inner, and only modal and its child inner
    // belong to the modal. Tab from inner wraps and passes over u1 to reach modal; the next Tab
    // passes over u3 to reach inner.
    set_focus(inner);
    tab();
    EXPECT_EQ(focus(), modal);
    tab();
    EXPECT_EQ(focus(), inner);
    // A focus outside the modal, or none at all, is brought back in by one Tab: from u1, and from
    // -1, the first member found is modal.
    set_focus(u1);
    tab();
    EXPECT_EQ(focus(), modal);
    set_focus(-1);
    tab();
    EXPECT_EQ(focus(), modal);
    // previous-focus ignores the modal
    set_focus(modal);
    ASSERT_EQ(dulm_scene_set_previous_focus("main"), 0);
    EXPECT_EQ(focus(), u1);
    (void)u3;
}

TEST_F(FocusTest, TabDropsAModalWithoutABuffer) {
    int a = make(), b = make();
    // The stale modal is planted by hand, since dulm_scene_activate_modal refuses a uid without a
    // buffer. Tab must reset both modal fields to -1 and still move the focus in the same call.
    scene()->modal_uid = 999;
    scene()->saved_focus = b;
    set_focus(a);
    tab();
    EXPECT_EQ(scene()->modal_uid, -1);
    EXPECT_EQ(scene()->saved_focus, -1);
    EXPECT_EQ(focus(), b);
    // A null scene is accepted; the call only has to return.
    dulm_scene_focus_next(nullptr);
}

TEST_F(FocusTest, SetFocusChecksLivenessAndTheModal) {
    int a = make(), modal = make(), inside = make(), outside = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", inside, modal), 0);
    ASSERT_EQ(dulm_scene_activate_modal("main", modal), 0);
    struct Case {
        const char *scene;
        int uid;
        int status;
        const char *message;
        int focus_after;
    };
    // The rows run in order on one scene, so focus_after depends on the rows before. The first
    // refusal leaves the focus on modal, where the activation put it; the later refusals leave it
    // on inside, set by the second row. Only a missing object or scene prints a message; a focus
    // barred by the modal and a null scene name fail silently.
    const Case cases[] = {
        {"main", outside, DULM_ERR_INVALID_STATE, "", modal},
        {"main", inside, 0, "", inside},
        {"main", 0, DULM_ERR_NOT_FOUND, "Object not found in scene: main\n", inside},
        {"main", 1000, DULM_ERR_NOT_FOUND, "Object not found in scene: main\n", inside},
        {"gone", a, DULM_ERR_NOT_FOUND, "Scene not found: gone\n", inside},
        {nullptr, a, DULM_ERR_INVALID_ARGUMENT, "", inside},
        {"main", modal, 0, "", modal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        testing::internal::CaptureStdout();
        EXPECT_EQ(dulm_scene_set_focus(c.scene, c.uid), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(focus(), c.focus_after);
    }
}

TEST_F(FocusTest, ModalSavesAndRestoresFocus) {
    int u[6];
    for (int &x : u) x = make();
    ASSERT_EQ(dulm_scene_set_focus("main", u[2]), 0);
    ASSERT_EQ(dulm_scene_activate_modal("main", u[4]), 0);
    EXPECT_EQ(focus(), u[4]);
    EXPECT_EQ(scene()->saved_focus, u[2]);
    EXPECT_EQ(dulm_scene_get_active_modal("main"), u[4]);
    // Re-activating keeps the first saved focus.
    ASSERT_EQ(dulm_scene_activate_modal("main", u[4]), 0);
    EXPECT_EQ(scene()->saved_focus, u[2]);
    // Naming a buffer that is not the active modal is refused and leaves the modal up, while uid 0
    // below ends whichever modal is active.
    EXPECT_EQ(dulm_scene_deactivate_modal("main", u[5]), DULM_ERR_INVALID_STATE);
    EXPECT_EQ(scene()->modal_uid, u[4]);
    ASSERT_EQ(dulm_scene_deactivate_modal("main", 0), 0);
    EXPECT_EQ(focus(), u[2]);
    EXPECT_EQ(dulm_scene_get_active_modal("main"), -1);
    EXPECT_EQ(dulm_scene_deactivate_modal("main", u[5]), 0);  // no modal: nothing to end

    // A second modal replaces the first and saves the focus of that moment.
    ASSERT_EQ(dulm_scene_activate_modal("main", u[0]), 0);
    ASSERT_EQ(dulm_scene_activate_modal("main", u[1]), 0);
    EXPECT_EQ(scene()->modal_uid, u[1]);
    // There is one saved focus, not a stack. Activating u[0] moved the focus there, so activating
    // u[1] saves u[0] and overwrites the u[2] saved before it. Ending u[1] therefore returns to
    // u[0] and does not bring the first modal back.
    EXPECT_EQ(scene()->saved_focus, u[0]);
    ASSERT_EQ(dulm_scene_deactivate_modal("main", u[1]), 0);
    EXPECT_EQ(focus(), u[0]);
}

TEST_F(FocusTest, DeactivationWithoutALiveSavedFocus) {
    int a = make(), b = make();
    set_focus(-1);
    ASSERT_EQ(dulm_scene_activate_modal("main", b), 0);  // saves -1
    set_focus(777);                                      // not live
    // Like 0, a uid of -1 ends whichever modal is active. Neither the saved focus (-1) nor the
    // current one (777) names a live buffer, so the focus falls back to a, the first buffer.
    ASSERT_EQ(dulm_scene_deactivate_modal("main", -1), 0);
    EXPECT_EQ(focus(), a);
    ASSERT_EQ(dulm_scene_activate_modal("main", b), 0);
    set_focus(b);
    // Here only the saved focus is dead. The current focus b still has a buffer, so it is kept in
    // preference to the first buffer.
    scene()->saved_focus = 555;
    ASSERT_EQ(dulm_scene_deactivate_modal("main", b), 0);
    EXPECT_EQ(focus(), b);  // live: stays
}

TEST_F(FocusTest, ModalOperationErrors) {
    int a = make();
    EXPECT_EQ(dulm_scene_activate_modal(nullptr, a), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scene_activate_modal("gone", a), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_scene_activate_modal("main", a + 1), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_scene_activate_modal("main", 0), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_scene_deactivate_modal(nullptr, a), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scene_deactivate_modal("gone", a), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_scene_get_active_modal(nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scene_get_active_modal("gone"), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_scene_set_previous_focus(nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scene_set_previous_focus("gone"), DULM_ERR_NOT_FOUND);
    dulm_free_buffer("main", a);
    // The scene has no buffers left, so there is nothing to step to. The call reports that and
    // also clears the stale focus to -1.
    scene()->current_focus = 3;
    EXPECT_EQ(dulm_scene_set_previous_focus("main"), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(focus(), -1);
}

TEST_F(FocusTest, ModalMembershipWalkStopsAfter1024Steps) {
    int modal = make();
    int prev = modal;
    std::vector<int> chain;
    // Each new buffer becomes the child of the one before, so chain[i] sits i + 1 parent links
    // below the modal: chain[0] is 1 link away and chain[1023] is 1024.
    for (int i = 0; i < 1030; ++i) {
        int u = make();
        ASSERT_EQ(dulm_set_buffer_parent("main", u, prev), 0);
        chain.push_back(u);
        prev = u;
    }
    ASSERT_EQ(dulm_scene_activate_modal("main", modal), 0);
    EXPECT_TRUE(dulm_scene_uid_in_modal(scene(), chain[1022]));  // 1024 steps up
    EXPECT_TRUE(dulm_scene_uid_in_modal(scene(), chain[1023]));
    // At 1025 links the walk gives up before it meets the modal, and the buffer counts as outside
    // although its ancestors do lead there.
    EXPECT_FALSE(dulm_scene_uid_in_modal(scene(), chain[1024]));
    // Setting the focus follows the same limit: chain[1029], 1030 links down, is refused like any
    // buffer outside the modal, while chain[10] is accepted.
    EXPECT_EQ(dulm_scene_set_focus("main", chain[1029]), DULM_ERR_INVALID_STATE);
    EXPECT_EQ(dulm_scene_set_focus("main", chain[10]), 0);
}

TEST_F(FocusTest, ModalDisappearsWithItsBuffer) {
    int a = make(), b = make();
    ASSERT_EQ(dulm_scene_activate_modal("main", b), 0);
    // Freeing the modal's buffer ends the modal without a deactivate call, and the focus goes to
    // the remaining buffer.
    dulm_free_buffer("main", b);
    EXPECT_EQ(dulm_scene_get_active_modal("main"), -1);
    EXPECT_EQ(focus(), a);
}

TEST_F(FocusTest, TransactionsNestByCount) {
    uint64_t g = scene()->generation;
    ASSERT_EQ(dulm_scene_begin_transaction("main"), 0);
    ASSERT_EQ(dulm_scene_begin_transaction("main"), 0);
    make();
    ASSERT_EQ(dulm_scene_commit_transaction("main"), 0);
    // The inner commit only lowers the nesting count. The change made inside shows as one new
    // generation when the outer commit brings the count to zero, and a third commit finds no open
    // transaction.
    EXPECT_EQ(scene()->generation, g);
    ASSERT_EQ(dulm_scene_commit_transaction("main"), 0);
    EXPECT_EQ(scene()->generation, g + 1);
    EXPECT_EQ(dulm_scene_commit_transaction("main"), DULM_ERR_INVALID_STATE);
    // A transaction without changes commits without a new generation.
    ASSERT_EQ(dulm_scene_begin_transaction("main"), 0);
    ASSERT_EQ(dulm_scene_commit_transaction("main"), 0);
    EXPECT_EQ(scene()->generation, g + 1);
    EXPECT_EQ(dulm_scene_begin_transaction(nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scene_begin_transaction("gone"), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_scene_commit_transaction(nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scene_commit_transaction("gone"), DULM_ERR_NOT_FOUND);
}

TEST_F(FocusTest, SubcycleInitWorksOnTheBuffersOwnRecord) {
    // The object is built by hand so that the test keeps the caller's record apart from the
    // scene's copy, which dulm_get_object_addr_by_uid returns.
    DulmObject value = dulm_objects_new_object(counting::kNamespace, counting::kPlain, "main", 1,
                                               1, 0, 0);
    ASSERT_EQ(dulm_init_buffer("main", &value), 0);
    DulmObject *copy = dulm_get_object_addr_by_uid(value.uid);
    // The caller passes its own record: the state lands in the buffer's copy.
    ASSERT_EQ(dulm_subcycle_init("main", &value), 0);
    EXPECT_EQ(value.state, nullptr);
    ASSERT_NE(copy->state, nullptr);
    EXPECT_EQ(static_cast<CountingState *>(copy->state)->uid, value.uid);
    EXPECT_EQ(listed(), std::vector<int>{value.uid});
    // The entry must point at the scene's copy, because that record holds the state; the caller's
    // own record never receives it.
    EXPECT_EQ(list()->entries[0]->object, copy);
    EXPECT_EQ(list()->entries[0]->active, 1);
    EXPECT_NE(list()->entries[0]->handle_input, nullptr);
    // Twice: refused, no second state.
    EXPECT_EQ(dulm_subcycle_init("main", copy), DULM_ERR_INVALID_STATE);
    // The second call is refused before the builder's create runs, so there is no extra state to
    // destroy.
    EXPECT_EQ(counting::creates(), 1);
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(FocusTest, SubcycleInitRefusals) {
    ASSERT_EQ(dulm_init_scene("other"), 0);
    DulmObject value = dulm_objects_new_object(counting::kNamespace, counting::kPlain, "main", 1,
                                               1, 0, 0);
    ASSERT_EQ(dulm_init_buffer("main", &value), 0);
    // This record differs from a valid one only in its uid, so a refusal can come only from the
    // buffer lookup.
    DulmObject unknown = value;
    unknown.uid = 500;
    struct Case {
        const char *what;
        const char *scene;
        const DulmObject *object;
        int status;
    };
    // A live uid is not enough: the buffer must belong to the named scene, so main's buffer is not
    // found in other.
    const Case cases[] = {
        {"null scene name", nullptr, &value, DULM_ERR_INVALID_ARGUMENT},
        {"null object", "main", nullptr, DULM_ERR_INVALID_ARGUMENT},
        {"unknown scene", "gone", &value, DULM_ERR_NOT_FOUND},
        {"buffer in another scene", "other", &value, DULM_ERR_NOT_FOUND},
        {"uid without a buffer", "main", &unknown, DULM_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dulm_subcycle_init(c.scene, const_cast<DulmObject *>(c.object)), c.status);
    }
    // Every refusal comes before create, so no state was made and neither list gained an entry.
    EXPECT_EQ(counting::creates(), 0);
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(listed("other").empty());
}

TEST_F(FocusTest, SubcycleInitDescriptorChecks) {
    DulmObject value = dulm_objects_new_object(counting::kNamespace, counting::kPlain, "main", 1,
                                               1, 0, 0);
    ASSERT_EQ(dulm_init_buffer("main", &value), 0);
    DulmObject *copy = dulm_get_object_addr_by_uid(value.uid);
    DulmBuilderEntry *entry = copy->builder;
    const DulmBuilderDesc *desc = entry->desc;
    // The changed descriptor is a local copy, which leaves the registered one as it was. A missing
    // draw is enough for a refusal.
    DulmBuilderDesc no_draw = *desc;
    no_draw.draw = nullptr;

    // An object without a builder is an invalid argument, whereas a builder entry without a usable
    // descriptor is an invalid state.
    copy->builder = nullptr;
    EXPECT_EQ(dulm_subcycle_init("main", copy), DULM_ERR_INVALID_ARGUMENT);
    copy->builder = entry;
    entry->desc = nullptr;
    EXPECT_EQ(dulm_subcycle_init("main", copy), DULM_ERR_INVALID_STATE);
    entry->desc = &no_draw;
    EXPECT_EQ(dulm_subcycle_init("main", copy), DULM_ERR_INVALID_STATE);
    // The real descriptor has to go back before the test ends; otherwise the entry would keep
    // pointing at no_draw, which dies with this function.
    entry->desc = desc;
    EXPECT_EQ(counting::creates(), 0);
}

TEST_F(FocusTest, SubcycleInitFailuresDestroyWhatTheyMade) {
    DulmObject value = dulm_objects_new_object(counting::kNamespace, counting::kPlain, "main", 1,
                                               1, 0, 0);
    ASSERT_EQ(dulm_init_buffer("main", &value), 0);
    DulmObject *copy = dulm_get_object_addr_by_uid(value.uid);

    // A create that yields no state is reported in the same way as a failed allocation, and it
    // does not add to the create count checked at the end.
    counting::fail_next_create();
    testing::internal::CaptureStdout();
    EXPECT_EQ(dulm_subcycle_init("main", copy), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory allocation failed!\n");

    for (int nth = 1; nth <= 2; ++nth) {  // the entry, then the list growth
        SCOPED_TRACE(nth);
        testing::internal::CaptureStdout();
        dulm_alloc_fail_at(nth);
        EXPECT_EQ(dulm_subcycle_init("main", copy), DULM_ERR_OUT_OF_MEMORY);
        dulm_alloc_fail_at(0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory allocation failed!\n");
        // The state is created before the entry and the list growth are allocated, so each of
        // these failures has one to undo. It must be destroyed, and the pointer in the buffer's
        // record reset so that it does not dangle.
        EXPECT_EQ(copy->state, nullptr);
        EXPECT_EQ(counting::live_states(), 0);
        EXPECT_TRUE(listed().empty());
    }
    // Two creates and two destroys come from the two rounds of the loop. The plain retry then
    // succeeds, so the failures left nothing behind that blocks the object.
    EXPECT_EQ(counting::creates(), 2);
    EXPECT_EQ(counting::destroys(), 2);
    EXPECT_EQ(dulm_subcycle_init("main", copy), 0);
}

TEST_F(FocusTest, SubcycleFreeDestroysTheStateAndShrinksTheList) {
    int a = make(), b = make(), c = make();
    EXPECT_EQ(listed(), (std::vector<int>{a, b, c}));
    dulm_subcycle_free("main", b);
    EXPECT_EQ(listed(), (std::vector<int>{a, c}));
    // Only the state goes. The buffer and its record stay in the scene, with the state pointer
    // cleared so that freeing the buffer later does not destroy it again.
    EXPECT_EQ(dulm_get_object_addr_by_uid(b)->state, nullptr);
    EXPECT_EQ(counting::destroys(), 1);
    // Nothing to remove: nothing happens.
    dulm_subcycle_free("main", b);
    dulm_subcycle_free("main", 0);
    dulm_subcycle_free("gone", a);
    dulm_subcycle_free(nullptr, a);
    EXPECT_EQ(counting::destroys(), 1);
    // Freeing the buffer without a state destroys nothing more.
    dulm_free_buffer("main", b);
    EXPECT_EQ(counting::destroys(), 1);
    // A shrink that cannot get a smaller block keeps the old one, silently.
    int d = make();
    testing::internal::CaptureStdout();
    // The first allocation inside the free is the shrink of the list. Its failure must not stop
    // the removal: a's state is still destroyed, and c and d stay listed in their order.
    dulm_alloc_fail_at(1);
    dulm_subcycle_free("main", a);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(listed(), (std::vector<int>{c, d}));
    EXPECT_EQ(counting::destroys(), 2);
    dulm_subcycle_free("main", c);
    dulm_subcycle_free("main", d);
    // Removing the last entry gives up the array itself: the pointer becomes null and the count 0,
    // while the list can still be found by its scene name.
    EXPECT_EQ(list()->entries, nullptr);
    EXPECT_EQ(list()->entry_count, 0);
}

TEST_F(FocusTest, ListClearAndFind) {
    ASSERT_EQ(dulm_init_scene("other"), 0);
    make("other");
    make("other");
    make("main");
    // The index does not follow the order in which objects were made: main comes first although
    // other got its objects earlier.
    EXPECT_EQ(dulm_subcycle_list_find("main"), 0);
    EXPECT_EQ(dulm_subcycle_list_find("other"), 1);
    EXPECT_EQ(dulm_subcycle_list_find("gone"), -1);
    EXPECT_EQ(dulm_subcycle_list_find(nullptr), -1);
    // Clearing destroys the two states of this scene and leaves main's alone, hence 2 of the 3
    // made. The emptied list remains registered and can be looked up again.
    dulm_subcycle_list_clear(list("other"));
    EXPECT_EQ(counting::destroys(), 2);
    EXPECT_EQ(list("other")->entries, nullptr);
    EXPECT_EQ(list("other")->entry_count, 0);
    dulm_subcycle_list_clear(nullptr);
}

TEST_F(FocusTest, EveryStateIsDestroyedOnceWhateverEndsIt) {
    ASSERT_EQ(dulm_init_scene("never selected"), 0);
    ASSERT_EQ(dulm_init_scene("cleared"), 0);
    ASSERT_EQ(dulm_init_scene("freed"), 0);
    // Four scenes with three objects each make 12 states, and each scene loses its states by a
    // different road.
    for (const char *s : {"main", "never selected", "cleared", "freed"})
        for (int i = 0; i < 3; ++i) ASSERT_GT(make(s), 0);
    dulm_free_buffer("main", scene("main")->buffers[0]->object->uid);
    EXPECT_EQ(counting::destroys(), 1);
    dulm_clear_scene("cleared");
    EXPECT_EQ(counting::destroys(), 4);
    dulm_free_scene("freed");
    EXPECT_EQ(counting::destroys(), 7);
    // By now 1 + 3 + 3 = 7 states are gone. Destroying the registry ends the remaining 5: two in
    // main and three in the scene that was never selected.
    dulm_destroy_registry();
    EXPECT_EQ(counting::destroys(), 12);
    // The total of 12 alone could hide one state destroyed twice and another missed, so the live
    // count is checked as well.
    EXPECT_EQ(counting::live_states(), 0);
    EXPECT_EQ(counting::bad_destroys(), 0);
}
