// Objects: uids, focus on creation, creation failures and their unwinding, bare values,
// snapshots and handle lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dulm_plugin.h"
#include "engine/scene/scene_internal.h"
#include "support/counting_builder.h"

namespace {

DulmBuilderEntry *plain_entry() {
    return dulm_find_builder(counting::kNamespace, counting::kPlain);
}

class ObjectTest : public SceneModelTest {};

}  // namespace

TEST_F(ObjectTest, CreationTakesUidsInOrderAndMovesTheFocus) {
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(scene()->current_focus, 1);
    EXPECT_EQ(dulm_create_object(counting::kNamespace, counting::kPlain, "main", 0.5f, 0.25f,
                                 0.125f, 0.75f),
              2);
    EXPECT_EQ(scene()->current_focus, 2);
    const DulmObject *obj = buffer(2)->object;
    EXPECT_EQ(obj->builder, plain_entry());
    EXPECT_EQ(obj->width_mod, 0.5f);
    EXPECT_EQ(obj->height_mod, 0.25f);
    EXPECT_EQ(obj->margin_top_mod, 0.125f);
    EXPECT_EQ(obj->margin_left_mod, 0.75f);
    EXPECT_EQ(counting::creates(), 2);
    EXPECT_EQ(plain_entry()->instances, 2u);

    EXPECT_EQ(make("main", 1, 1, 0, 0, /*set_focus=*/0), 3);
    EXPECT_EQ(scene()->current_focus, 2);
}

TEST_F(ObjectTest, MissingBuilderOrSceneTakesNoUid) {
    EXPECT_EQ(dulm_create_object(counting::kNamespace, "Nope", "main", 1, 1, 0, 0),
              DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_create_object(counting::kNamespace, counting::kPlain, "gone", 1, 1, 0, 0),
              DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_create_object(nullptr, counting::kPlain, "main", 1, 1, 0, 0), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_create_object(counting::kNamespace, counting::kPlain, nullptr, 1, 1, 0, 0),
              DULM_ERR_NOT_FOUND);
    DulmObject none = dulm_objects_new_object(counting::kNamespace, "Nope", "main", 1, 1, 0, 0);
    EXPECT_EQ(none.uid, 0);
    EXPECT_EQ(none.builder, nullptr);
    EXPECT_EQ(make(), 1);
}

TEST_F(ObjectTest, NewObjectInsideAModalOnlyTakesFocusInsideIt) {
    int modal = make();
    ASSERT_EQ(dulm_scene_activate_modal("main", modal), 0);
    int outside = make();
    EXPECT_GT(outside, 0);
    EXPECT_EQ(scene()->current_focus, modal);
}

TEST_F(ObjectTest, BareObjectValuesConsumeUids) {
    DulmObject v = dulm_objects_new_object(counting::kNamespace, counting::kPlain, "main", 0.5f,
                                           1, 0, 0.25f);
    EXPECT_EQ(v.uid, 1);
    EXPECT_EQ(v.builder, plain_entry());
    EXPECT_EQ(v.state, nullptr);
    EXPECT_EQ(v.width_mod, 0.5f);
    EXPECT_EQ(v.margin_left_mod, 0.25f);
    DulmObject snap;
    EXPECT_EQ(dulm_get_object_snapshot_by_uid(v.uid, &snap), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(make(), 2);
    ASSERT_EQ(dulm_init_buffer("main", &v), 0);
    ASSERT_EQ(dulm_get_object_snapshot_by_uid(v.uid, &snap), 0);
    EXPECT_EQ(snap.uid, 1);
    EXPECT_EQ(snap.width_mod, 0.5f);
    EXPECT_EQ(dulm_get_object_snapshot_by_uid(v.uid, nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_get_object_snapshot_by_uid(0, &snap), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_get_object_snapshot_by_uid(-1, &snap), DULM_ERR_NOT_FOUND);
}

// A record made outside may hold a uid the count has not reached yet, in this scene or
// another: a creation that reaches it is refused and the record stays whole, while one
// before it or past it is made as always.
TEST_F(ObjectTest, ACreationThatReachesAUidARecordMadeOutsideHoldsIsRefused) {
    ASSERT_EQ(dulm_init_scene("other"), 0);
    const struct Case {
        const char *scene;
        int ahead;  // how far past the next uid the outside record's uid lies
    } cases[] = {{"main", 0}, {"main", 2}, {"other", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + std::to_string(c.ahead));
        DulmObject v = dulm_objects_new_object(counting::kNamespace, counting::kPlain, "main", 1,
                                               1, 0, 0);
        ASSERT_GT(v.uid, 0);
        const int held = v.uid + 1 + c.ahead;
        v.uid = held;
        ASSERT_EQ(dulm_init_buffer(c.scene, &v), 0);
        for (int uid = held - c.ahead; uid < held; ++uid) EXPECT_EQ(make(), uid);
        const int count = scene()->buffer_count;
        EXPECT_EQ(make(), DULM_ERR_INVALID_STATE);
        EXPECT_EQ(scene()->buffer_count, count);
        EXPECT_EQ(dulm_find_scene_of_uid(held), scene(c.scene));
        DulmBufferSnapshot snap;
        EXPECT_EQ(dulm_get_buffer_snapshot(c.scene, held, &snap), 0);
        EXPECT_EQ(make(), held + 1);
    }
}

TEST_F(ObjectTest, ObjectAddressesByUid) {
    int uid = make();
    DulmObject *addr = dulm_get_object_addr_by_uid(uid);
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(addr, buffer(uid)->object);
    EXPECT_EQ(dulm_get_object_addr_by_uid(uid), addr);
    EXPECT_EQ(dulm_get_object_addr_by_uid(0), nullptr);
    EXPECT_EQ(dulm_get_object_addr_by_uid(-5), nullptr);
    dulm_free_buffer("main", uid);
    EXPECT_EQ(dulm_get_object_addr_by_uid(uid), nullptr);
}

TEST_F(ObjectTest, FailedStateCreationFreesTheBufferAgain) {
    int first = make();
    counting::fail_next_create();
    testing::internal::CaptureStdout();
    EXPECT_EQ(make(), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory allocation failed!\n");
    EXPECT_EQ(scene()->buffer_count, 1);
    EXPECT_EQ(plain_entry()->instances, 1u);
    EXPECT_EQ(scene()->current_focus, first);
    EXPECT_EQ(make(), first + 2);  // the failed creation consumed its uid
}

TEST_F(ObjectTest, CreationSurvivesAnAllocationFailureAtEveryStep) {
    for (int i = 0; i < 4; ++i) ASSERT_GT(make(), 0);  // arrays full: the next grows them all
    int status = -1;
    int nth = 1;
    for (; nth < 60; ++nth) {
        SCOPED_TRACE(nth);
        testing::internal::CaptureStdout();
        dulm_alloc_fail_at(nth);
        status = make();
        dulm_alloc_fail_at(0);
        testing::internal::GetCapturedStdout();
        if (status > 0) break;
        EXPECT_TRUE(status == DULM_ERR_INVALID_STATE || status == DULM_ERR_OUT_OF_MEMORY)
            << status;
        EXPECT_EQ(scene()->buffer_count, 4);
        EXPECT_EQ(counting::live_states(), 4);
        EXPECT_EQ(plain_entry()->instances, 4u);
    }
    EXPECT_GT(status, 0);
    EXPECT_GT(nth, 3);
    EXPECT_EQ(scene()->buffer_count, 5);
}

TEST_F(ObjectTest, UnregisteringAStandardStyleEntryNeverSucceeds) {
    int uid = make();
    EXPECT_EQ(dulm_builder_unregister(counting::kNamespace, counting::kPlain), DULM_ERR_BUSY);
    dulm_free_buffer("main", uid);
    EXPECT_EQ(plain_entry()->instances, 0u);
    EXPECT_EQ(dulm_builder_unregister(counting::kNamespace, counting::kPlain),
              DULM_ERR_INCOMPATIBLE);
}

namespace {

// What the create of the "Freer" builder frees before it makes its state.
enum class Frees { Nothing, AnotherBuffer, ItsOwnBuffer, ItsScene };
Frees g_frees = Frees::Nothing;
int g_other = 0;
int g_freer_states = 0;

void *freer_create(void *, DulmObject *obj) {
    switch (g_frees) {
    case Frees::Nothing: break;
    case Frees::AnotherBuffer: dulm_free_buffer("side", g_other); break;
    case Frees::ItsOwnBuffer: dulm_free_buffer("side", obj->uid); break;
    case Frees::ItsScene: dulm_free_scene("side"); break;
    }
    ++g_freer_states;
    return new int(0);
}
void freer_destroy(void *state) {
    --g_freer_states;
    delete static_cast<int *>(state);
}

}  // namespace

// A create that frees buffers, its own or the scene's, leaves creation to find its record
// again: the state goes to the record still live, or is destroyed with a status when there
// is none, and the focus is given only to a made buffer.
TEST_F(ObjectTest, ACreateThatFreesBuffersOrItsSceneLeavesWholeRecords) {
    DulmBuilderDesc d = make_test_descriptor("test", "Freer");
    d.create = freer_create;
    d.destroy = freer_destroy;
    ASSERT_EQ(dulm_register_builder(&d), 0);
    struct Case {
        Frees frees;
        bool made;
    };
    for (const Case c : {Case{Frees::Nothing, true}, Case{Frees::AnotherBuffer, true},
                         Case{Frees::ItsOwnBuffer, false}, Case{Frees::ItsScene, false}}) {
        SCOPED_TRACE(int(c.frees));
        ASSERT_EQ(dulm_init_scene("side"), 0);
        g_frees = Frees::Nothing;
        g_other = dulm_create_object("test", "Freer", "side", 1, 1, 0, 0);
        ASSERT_GT(g_other, 0);
        g_frees = c.frees;
        testing::internal::CaptureStdout();
        const int uid = dulm_create_object("test", "Freer", "side", 1, 1, 0, 0);
        testing::internal::GetCapturedStdout();
        g_frees = Frees::Nothing;
        DulmScene *side = dulm_get_scene("side");
        EXPECT_EQ(uid > 0, c.made) << uid;
        if (c.made) {
            const DulmBuffer *b = dulm_scene_buffer(side, uid);
            ASSERT_NE(b, nullptr);
            EXPECT_NE(b->object->state, nullptr);
            EXPECT_EQ(side->current_focus, uid);
        }
        // Every state left is one a live object holds.
        const int live = side ? side->buffer_count : 0;
        EXPECT_EQ(g_freer_states, live);
        if (side) {
            for (int i = 0; i < side->buffer_count; ++i)
                EXPECT_NE(side->buffers[i]->object->state, nullptr);
            dulm_free_scene("side");
        }
        EXPECT_EQ(g_freer_states, 0);
    }
}

namespace {

// The create of the "Maker" builder makes a plain object first, in the scene and under the
// parent the case names (no parent: a root).
const char *g_inner_scene = "main";
int g_inner_parent = 0;
int g_inner_uid = 0;

void *maker_create(void *, DulmObject *) {
    g_inner_uid = dulm_create_object(counting::kNamespace, counting::kPlain, g_inner_scene, 1,
                                     1, 0, 0);
    if (g_inner_uid > 0 && g_inner_parent > 0)
        dulm_set_buffer_parent(g_inner_scene, g_inner_uid, g_inner_parent);
    return new int(0);
}
void maker_destroy(void *state) { delete static_cast<int *>(state); }

// The uids a list holds, as its readers see it: every entry is a live uid, none twice.
std::vector<int> whole_list(const int32_t *items, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(items[i], 0) << "a hole at " << i;
        out.push_back(items[i]);
    }
    return out;
}

bool in_per_frame_list(const char *scene, int uid) {
    const int i = dulm_subcycle_list_find(scene);
    if (i < 0) return false;
    const DulmSubcycleList *l = dulm_registry.subcycle_lists[i];
    for (int k = 0; k < l->entry_count; ++k)
        if (l->entries[k] && l->entries[k]->object && l->entries[k]->object->uid == uid)
            return true;
    return false;
}

}  // namespace

// An object made while another one's create runs, in its scene or another, as a root or
// under a parent: both are found by uid where they are, both stand in their scene's lists
// and per-frame lists whole, and the outer one is made as one made alone.
TEST_F(ObjectTest, AnObjectMadeInsideACreateStandsWhereOneMadeAloneWould) {
    DulmBuilderDesc d = make_test_descriptor("test", "Maker");
    d.create = maker_create;
    d.destroy = maker_destroy;
    ASSERT_EQ(dulm_register_builder(&d), 0);
    ASSERT_EQ(dulm_init_scene("other"), 0);
    const int parent_main = make("main"), parent_other = make("other");
    const struct Case {
        const char *scene;
        int parent;
    } cases[] = {{"main", 0}, {"other", 0}, {"main", parent_main}, {"other", parent_other}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " under " + std::to_string(c.parent));
        g_inner_scene = c.scene;
        g_inner_parent = c.parent;
        g_inner_uid = 0;
        const int outer = dulm_create_object("test", "Maker", "main", 1, 1, 0, 0);
        ASSERT_GT(outer, 0);
        ASSERT_GT(g_inner_uid, 0);
        EXPECT_EQ(g_inner_uid, outer + 1);  // the outer took its uid first
        EXPECT_EQ(dulm_find_scene_of_uid(outer), scene("main"));
        EXPECT_EQ(dulm_find_scene_of_uid(g_inner_uid), scene(c.scene));
        EXPECT_EQ(dulm_get_object_addr_by_uid(outer),
                  dulm_scene_buffer(scene("main"), outer)->object);
        EXPECT_EQ(dulm_get_object_addr_by_uid(g_inner_uid),
                  dulm_scene_buffer(scene(c.scene), g_inner_uid)->object);
        EXPECT_NE(dulm_get_object_addr_by_uid(outer)->state, nullptr);
        EXPECT_EQ(scene("main")->current_focus, outer);
        // The lists, as outside code reads them once the create is back.
        const std::vector<int> roots = whole_list(scene("main")->roots, scene("main")->root_count);
        EXPECT_NE(std::find(roots.begin(), roots.end(), outer), roots.end());
        const DulmBuffer *in = dulm_scene_buffer(scene(c.scene), g_inner_uid);
        EXPECT_EQ(in->parent_uid, c.parent > 0 ? c.parent : -1);
        const DulmBuffer *up = c.parent > 0 ? dulm_scene_buffer(scene(c.scene), c.parent) : nullptr;
        const std::vector<int> beside =
            up ? whole_list(up->children, up->children_count)
               : whole_list(scene(c.scene)->roots, scene(c.scene)->root_count);
        EXPECT_NE(std::find(beside.begin(), beside.end(), g_inner_uid), beside.end());
        EXPECT_TRUE(in_per_frame_list("main", outer));
        EXPECT_TRUE(in_per_frame_list(c.scene, g_inner_uid));
        // Freed the other way round, each is gone from every look-up.
        dulm_free_buffer(c.scene, g_inner_uid);
        EXPECT_EQ(dulm_find_buffer_by_uid(g_inner_uid), nullptr);
        EXPECT_NE(dulm_find_buffer_by_uid(outer), nullptr);
        dulm_free_buffer("main", outer);
        EXPECT_EQ(dulm_get_object_addr_by_uid(outer), nullptr);
    }
}
