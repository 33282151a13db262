// The buffer tree: creation and its refusals, stacking order, re-parenting with the cycle
// check, removal with adoption and focus repair, marks, snapshots and by-uid growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/by_uid_table.h"
#include "engine/core/parent_table.h"
#include "engine/scene/buffer_extra.h"
#include "engine/core/list_marks.h"
#include "support/counting_builder.h"
#include "engine/scene/scene_internal.h"

namespace {

// The uids of a list as its readers see them: the holes of removed entries skipped.
std::vector<int> ids(const int32_t *items, int count) {
    // An entry of 0 is a hole, as no buffer can have uid 0: creation refuses it. With a count of 0
    // the array is not read, so a list that has no block yet comes out empty.
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        if (items[i] != 0) out.push_back(items[i]);
    return out;
}

// Fixture for the tree tests. Its helpers read the live scene "main" at each call, so a test may
// call them again after a change and compare the result with what it held before.
class BufferTreeTest : public SceneModelTest {
protected:
    std::vector<int> roots() { return ids(scene()->roots, scene()->root_count); }
    // The uid must belong to a live buffer, because the record is read without a null check. Tests
    // that free a buffer look it up with buffer() first and call this on the survivors.
    std::vector<int> children(int uid) {
        DulmBuffer *b = buffer(uid);
        return ids(b->children, b->children_count);
    }
    // Gives every buffer a resolved size, so geometry marks can be seen.
    void resolve_all() {
        // The values 7 and 3 matter just for being non-zero. A geometry mark puts the width back
        // to 0, so after this call a width of 7 means "not marked" and 0 means "marked". Call it
        // again before each new mark under test, or old zeros would pass for new ones.
        for (int i = 0; i < scene()->buffer_count; ++i) {
            scene()->buffers[i]->width = 7;
            scene()->buffers[i]->height = 3;
        }
    }
    // Builds the object by hand rather than through the library, which lets a test choose the uid,
    // even one that must be refused. Zero initialisation leaves the state null, and the builder is
    // looked up at each call, so the counting builders must be registered by then.
    DulmObject record(int uid) {
        DulmObject o{};
        o.uid = uid;
        o.builder = dulm_find_builder(counting::kNamespace, counting::kPlain);
        o.width_mod = o.height_mod = 1.0f;
        return o;
    }
};

// Takes a function returning void, so functions with a result are passed through a small lambda
// that drops it. The lambda must not capture, since just such lambdas convert to a plain function
// pointer.
std::string output_of(void (*fn)(const char *, int), const char *scene, int uid) {
    testing::internal::CaptureStdout();
    fn(scene, uid);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(BufferTreeTest, NewBufferIsAnUnresolvedRoot) {
    int uid = make("main", 0.5f, 0.25f, 0.1f, 0.2f);
    const DulmBuffer *b = buffer(uid);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->object->uid, uid);
    // The requested fraction is kept on the object while width and height stay 0: the size in
    // cells is worked out later, and 0 stands for "not resolved yet".
    EXPECT_EQ(b->object->width_mod, 0.5f);
    EXPECT_NE(b->object->state, nullptr);
    EXPECT_EQ(b->pixels, nullptr);
    EXPECT_EQ(b->width, 0);
    EXPECT_EQ(b->height, 0);
    // A fresh buffer already asks to be drawn, and its redraw generation starts at 1, not 0. Later
    // tests count their marks from there, for example 1 to 2 after a single mark.
    EXPECT_EQ(b->required_redraw, 1);
    EXPECT_EQ(b->redraw_generation, 1);
    // A parent of -1 is how a root is recorded, and the same buffer must also appear in the root
    // list checked below. The two have to agree for the tree to be walked from either side.
    EXPECT_EQ(b->parent_uid, -1);
    EXPECT_EQ(b->z_index, 0);
    EXPECT_EQ(b->flat_index, 0);
    EXPECT_EQ(b->layout_slot.shrink, 1.0f);
    EXPECT_EQ(b->layout_slot.basis, -1);
    EXPECT_EQ(b->layout_slot.max_w, -1);
    EXPECT_EQ(b->layout_slot.align_self, -1);
    EXPECT_EQ(b->layout_slot.row_span, 1);
    EXPECT_EQ(b->layout_rect.active, 0);
    EXPECT_EQ(roots(), std::vector<int>{uid});
    EXPECT_EQ(dulm_find_builder(counting::kNamespace, counting::kPlain)->instances, 1u);
}

TEST_F(BufferTreeTest, InitBufferRefusalsChangeNothing) {
    int existing = make();
    ASSERT_EQ(dulm_init_scene("other"), 0);
    // An entry that lives on this stack and was never registered. It gives a builder pointer that
    // is not null yet unknown to the registry, a different case from the null pointer of
    // no_builder, and both must end in "not found".
    DulmBuilderEntry stale{};
    struct Case {
        const char *what;
        const char *scene;
        DulmObject object;
        bool null_object;
        int status;
        const char *message;
    };
    DulmObject stale_builder = record(50);
    stale_builder.builder = &stale;
    DulmObject no_builder = record(51);
    no_builder.builder = nullptr;
    // The existing uid is tried in both scenes. It lives in "main", so its refusal in "other"
    // shows that a uid is unique over the whole registry and not just within one scene.
    const Case cases[] = {
        {"null scene name", nullptr, record(40), false, DULM_ERR_INVALID_ARGUMENT, ""},
        {"unknown scene", "gone", record(40), false, DULM_ERR_NOT_FOUND, "Scene not found: gone\n"},
        {"null object", "main", record(40), true, DULM_ERR_INVALID_ARGUMENT, ""},
        {"uid 0", "main", record(0), false, DULM_ERR_INVALID_ARGUMENT, ""},
        {"negative uid", "main", record(-3), false, DULM_ERR_INVALID_ARGUMENT, ""},
        {"uid taken in this scene", "main", record(existing), false, DULM_ERR_ALREADY_EXISTS, ""},
        {"uid taken in another scene", "other", record(existing), false, DULM_ERR_ALREADY_EXISTS,
         ""},
        {"builder entry not registered", "main", stale_builder, false, DULM_ERR_NOT_FOUND, ""},
        {"no builder entry", "main", no_builder, false, DULM_ERR_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so a refusal that still counted as a structure change would
        // show up under its own case name and not be blamed on a later one.
        uint64_t generation = scene()->generation;
        testing::internal::CaptureStdout();
        EXPECT_EQ(dulm_init_buffer(c.scene, c.null_object ? nullptr : &c.object), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(scene()->buffer_count, 1);
        EXPECT_EQ(scene("other")->buffer_count, 0);
        EXPECT_EQ(scene()->root_count, 1);
        EXPECT_EQ(scene()->generation, generation);
        // The builder's count must stay at 1, the buffer made at the start. A refusal that came
        // after the count was raised would leave the builder with an instance that no buffer
        // accounts for.
        EXPECT_EQ(dulm_find_builder(counting::kNamespace, counting::kPlain)->instances, 1u);
    }
    EXPECT_EQ(buffer(existing)->object->uid, existing);
}

TEST_F(BufferTreeTest, InitBufferAllocationFailuresLeaveTheSceneAsBefore) {
    for (int i = 0; i < 4; ++i) ASSERT_GT(make(), 0);  // full buffers and roots arrays
    // The fifth buffer grows the buffers array, the sixth the by-uid table; both uids lie
    // beyond the table.
    struct Step {
        int uid, by_uid_capacity;
    };
    // Four buffers exist, so the first step makes the fifth and the second the sixth. The
    // capacities follow the number of live buffers: 8 still holds five, while six need 16. The
    // uids 40 and 41 have no influence on them.
    for (const Step step : {Step{40, 8}, Step{41, 16}}) {
        const int count = scene()->buffer_count;
        const unsigned instances = dulm_find_builder(counting::kNamespace, counting::kPlain)->instances;
        DulmObject rec = record(step.uid);
        int status = -1;
        // Fails the first allocation of the call, then the second, and so on, until nth passes the
        // number of allocations the call makes and it succeeds. Each point of failure is thus
        // tried once without knowing how many there are. The limit of 50 ends the loop should
        // success not come.
        for (int nth = 1; status != 0 && nth < 50; ++nth) {
            SCOPED_TRACE(nth);
            testing::internal::CaptureStdout();
            dulm_alloc_fail_at(nth);
            status = dulm_init_buffer("main", &rec);
            // Switched off before anything else runs, so that the injected failure cannot hit the
            // captured string or the checks that follow.
            dulm_alloc_fail_at(0);
            std::string out = testing::internal::GetCapturedStdout();
            if (status == 0) break;
            EXPECT_EQ(status, DULM_ERR_OUT_OF_MEMORY);
            EXPECT_FALSE(out.empty());
            EXPECT_EQ(scene()->buffer_count, count);
            // The root count can be compared with the buffer count because no buffer here has a
            // parent: with four buffers there are four roots, and a failed creation must add to
            // neither list.
            EXPECT_EQ(scene()->root_count, count);
            EXPECT_EQ(buffer(step.uid), nullptr);
            EXPECT_EQ(dulm_find_builder(counting::kNamespace, counting::kPlain)->instances, instances);
        }
        // The loop also ends at its limit, so success has to be asserted here before the new
        // buffer is read below.
        ASSERT_EQ(status, 0);
        EXPECT_EQ(scene()->buffer_count, count + 1);
        EXPECT_EQ(dulm::by_uid::capacity(scene()), step.by_uid_capacity);
        EXPECT_TRUE(dulm_object_is_live(buffer(step.uid)->object));
        EXPECT_EQ(buffer(step.uid)->object->state, nullptr);  // a raw buffer has no builder state
    }
}

TEST_F(BufferTreeTest, ByUidTableFollowsTheLiveBuffersNotTheUids) {
    std::vector<int> caps;
    for (int i = 0; i < 10; ++i) {
        make();
        caps.push_back(dulm::by_uid::capacity(scene()));
    }
    EXPECT_EQ(caps, (std::vector<int>{8, 8, 8, 8, 8, 16, 16, 16, 16, 16}));
    // Ten buffers sit in an array of 16. The by-uid table reached 16 at the sixth buffer, earlier
    // than the array needs it, so the two capacities are separate and need not move together.
    EXPECT_EQ(scene()->buffer_capacity, 16);
    // Create and free churn: uids grow, the table does not; every live uid is found.
    std::vector<int> live;
    for (int i = 0; i < 10; ++i) live.push_back(scene()->buffers[i]->object->uid);
    for (int i = 0; i < 3000; ++i) {
        // The new buffer is made before the old one is freed, so the count swings between 10 and
        // 11 and the table has to take the new uid while the old one is still in it.
        const int uid = make();
        dulm_free_buffer("main", live[size_t(i) % live.size()]);
        live[size_t(i) % live.size()] = uid;
    }
    // Step 2999 falls on slot 9, the last of the ten, so live.back() is the newest uid handed out.
    // That is why one more than it can be used below as a uid that belongs to no buffer.
    EXPECT_GT(live.back(), 3000);
    EXPECT_EQ(scene()->buffer_count, 10);
    // A table indexed directly by uid would need more than 3000 slots by now. The small bound
    // shows that slots left by freed uids are used again or dropped.
    EXPECT_LE(dulm::by_uid::capacity(scene()), 32);
    for (int uid : live) {
        ASSERT_NE(buffer(uid), nullptr) << uid;
        EXPECT_EQ(buffer(uid)->object->uid, uid);
    }
    EXPECT_EQ(buffer(live.back() + 1), nullptr);
    EXPECT_EQ(buffer(1), nullptr);
    // Freeing most buffers shrinks the table again.
    for (size_t i = 1; i < live.size(); ++i) dulm_free_buffer("main", live[i]);
    // One buffer is left, and the capacity is back at the 8 it had for the first one. The survivor
    // must still be found, since a smaller table means its entry had to be placed again.
    EXPECT_EQ(dulm::by_uid::capacity(scene()), 8);
    EXPECT_EQ(buffer(live[0])->object->uid, live[0]);
}

// A native reader that follows the scene record: the record tells it that no uid can be read
// through it (no table, no valid uid), so it never takes a slot for a buffer; the published
// lookup finds every buffer.
TEST_F(BufferTreeTest, ARecordReaderIsToldNoUidCanBeReadThroughTheScene) {
    std::vector<int> uids;
    for (int i = 0; i < 10; ++i) uids.push_back(make());
    // Frees the five oldest and makes five new ones, so uids and positions in the buffers array no
    // longer run in step. A reader that confused the two would then land on the wrong record.
    for (int i = 0; i < 5; ++i) {
        dulm_free_buffer("main", uids[size_t(i)]);
        uids[size_t(i)] = make();
    }
    const DulmScene *s = scene();
    EXPECT_EQ(s->buffers_by_uid, nullptr);
    // With a capacity of at most 1, the usual range test rejects each valid uid, as these start at
    // 1. A reader that checks the range but not the null table is therefore stopped as well.
    EXPECT_LE(s->by_uid_capacity, 1);
    int read = 0, wrong = 0;
    for (int i = 0; i < s->buffer_count; ++i) {
        const DulmBuffer *b = s->buffers[i];
        const int uid = b->object->uid;
        // Written the way an outside reader would guard its access, null test and range test
        // together. For the scene to keep its promise this line must skip each buffer, which
        // leaves read at 0.
        if (!s->buffers_by_uid || uid <= 0 || uid >= s->by_uid_capacity) continue;
        read += 1;
        wrong += s->buffers_by_uid[uid] != b;  // compared, never followed
    }
    EXPECT_EQ(read, 0);
    EXPECT_EQ(wrong, 0);
    for (int uid : uids) {
        ASSERT_NE(dulm_find_buffer_by_uid(uid), nullptr) << uid;
        EXPECT_EQ(dulm_find_buffer_by_uid(uid)->object->uid, uid);
    }
}

TEST_F(BufferTreeTest, StackingOrderFollowsZIndexThenInsertion) {
    int parent = make();
    int a = make();
    int b = make();
    int c = make();
    for (int u : {a, b, c}) ASSERT_EQ(dulm_set_buffer_parent("main", u, parent), 0);
    EXPECT_EQ(children(parent), (std::vector<int>{a, b, c}));

    // Both counters are taken after the parents are set, since re-parenting moves them too. From
    // here each real change of z_index adds exactly 1 to the scene's generation.
    uint64_t generation = scene()->generation;
    int32_t redraw = buffer(a)->redraw_generation;
    ASSERT_EQ(dulm_set_buffer_z_index("main", a, 1), 0);
    EXPECT_EQ(children(parent), (std::vector<int>{b, c, a}));
    EXPECT_EQ(scene()->generation, generation + 1);
    EXPECT_EQ(buffer(a)->redraw_generation, redraw);  // restacking is no redraw

    // With c at -2, b at 0 and a at 1 the order becomes c, b, a. The insertion order a, b, c now
    // decides nothing, since no two values are equal.
    ASSERT_EQ(dulm_set_buffer_z_index("main", c, -2), 0);
    EXPECT_EQ(children(parent), (std::vector<int>{c, b, a}));
    ASSERT_EQ(dulm_set_buffer_z_index("main", c, -2), 0);  // unchanged value: no change
    EXPECT_EQ(scene()->generation, generation + 2);
    EXPECT_EQ(dulm_get_buffer_z_index("main", a), 1);

    // Roots are ordered the same way.
    int r2 = make();
    ASSERT_EQ(dulm_set_buffer_z_index("main", parent, 5), 0);
    EXPECT_EQ(roots(), (std::vector<int>{r2, parent}));
}

// A new root takes its place by the z_index of the roots already there, whatever became of
// the buffer made just before it: restacked above or below, moved under a parent, freed.
TEST_F(BufferTreeTest, ANewRootIsPlacedByTheRootsZWhateverBecameOfTheOneMadeBefore) {
    // The actions are plain function pointers, so the lambdas get both uids as arguments instead
    // of capturing them. The wanted order is given as positions, because the uids differ from case
    // to case.
    const struct Case {
        const char *what;
        void (*after)(int before, int other);  // done to the buffer made before the new one
        std::vector<int> want;                 // the roots: 0 other, 1 before, 2 the new one
    } cases[] = {
        {"left as made", [](int, int) {}, {0, 1, 2}},
        {"raised above", [](int before, int) { dulm_set_buffer_z_index("main", before, 3); },
         {0, 2, 1}},
        {"lowered below",
         [](int before, int) { dulm_set_buffer_z_index("main", before, -3); }, {1, 0, 2}},
        {"raised, then the other above it",
         [](int before, int other) {
             dulm_set_buffer_z_index("main", before, 3);
             dulm_set_buffer_z_index("main", other, 4);
         },
         {2, 1, 0}},
        {"lowered, and the other raised",
         [](int before, int other) {
             dulm_set_buffer_z_index("main", before, -3);
             dulm_set_buffer_z_index("main", other, 4);
         },
         {1, 2, 0}},
        {"moved under the other",
         [](int before, int other) { dulm_set_buffer_parent("main", before, other); }, {0, 2}},
        {"freed", [](int before, int) { dulm_free_buffer("main", before); }, {0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int other = make(), before = make();
        c.after(before, other);
        const int made = make();
        const int uids[] = {other, before, made};
        std::vector<int> want;
        // Turns positions into this round's uids. In "raised, then the other above it" the new
        // root has z_index 0, the one before it 3 and the other 4, so {2, 1, 0} reads as made,
        // before, other.
        for (int k : c.want) want.push_back(uids[k]);
        EXPECT_EQ(roots(), want);
        // Takes the first buffer again and again instead of counting an index up, because each
        // removal changes the array under the loop. It must end empty, or leftover roots would
        // appear in the next case's list.
        while (scene()->buffer_count > 0)  // a freed parent hands its child to the roots
            dulm_free_buffer("main", scene()->buffers[0]->object->uid);
    }
}

TEST_F(BufferTreeTest, ZListInsertSkipsDuplicatesAndRefusesBadArguments) {
    int a = make();
    // The list belongs to the test and not to the scene, which is passed in so that the function
    // can look up z_index values. Starting from null, the first insert allocates four slots, and
    // the block has to go back through dulm_free.
    int32_t *list = nullptr;
    int32_t count = 0, cap = 0;
    EXPECT_EQ(dulm_zlist_insert(&list, &count, &cap, scene(), a), 0);
    // Inserting a uid that is already listed reports success and leaves the count at 1, so callers
    // need not check for it beforehand.
    EXPECT_EQ(dulm_zlist_insert(&list, &count, &cap, scene(), a), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cap, 4);
    EXPECT_EQ(dulm_zlist_insert(&list, &count, &cap, scene(), 0), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_zlist_insert(&list, &count, &cap, nullptr, a), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_zlist_insert(nullptr, &count, &cap, scene(), a), DULM_ERR_INVALID_ARGUMENT);
    dulm_free(list);
}

TEST_F(BufferTreeTest, SetParentErrors) {
    int root = make();
    int child = make();
    int grandchild = make();
    // Builds root, child and grandchild as one line of descent. No case below may change it, and
    // the same three lists are compared after each call.
    ASSERT_EQ(dulm_set_buffer_parent("main", child, root), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", grandchild, child), 0);
    struct Case {
        const char *what;
        const char *scene;
        int uid, parent;
        int status;
        std::string message;
    };
    // Three details are easy to miss. A missing scene is reported as a missing buffer, a null
    // scene prints nothing, and the last two cases succeed without a change: asking for the parent
    // a buffer already has, or detaching one that is a root, must not raise the generation.
    const Case cases[] = {
        {"own parent", "main", child, child, DULM_ERR_INVALID_ARGUMENT,
         "Invalid parent assignment: buffer " + std::to_string(child) +
             " cannot be its own parent\n"},
        {"parent 0", "main", child, 0, DULM_ERR_NOT_FOUND, "Parent buffer not found: 0\n"},
        {"missing parent", "main", child, 99, DULM_ERR_NOT_FOUND, "Parent buffer not found: 99\n"},
        {"missing buffer", "main", 99, root, DULM_ERR_NOT_FOUND, "Buffer not found: 99\n"},
        {"missing scene", "gone", child, root, DULM_ERR_NOT_FOUND,
         "Buffer not found: " + std::to_string(child) + "\n"},
        {"null scene", nullptr, child, root, DULM_ERR_INVALID_ARGUMENT, ""},
        {"under its own grandchild", "main", root, grandchild, DULM_ERR_INVALID_STATE,
         "Invalid parent assignment: cycle detected (" + std::to_string(root) + " -> " +
             std::to_string(grandchild) + ")\n"},
        {"already this parent", "main", child, root, 0, ""},
        {"detaching a root", "main", root, -1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t generation = scene()->generation;
        testing::internal::CaptureStdout();
        EXPECT_EQ(dulm_set_buffer_parent(c.scene, c.uid, c.parent), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(scene()->generation, generation);
        EXPECT_EQ(roots(), std::vector<int>{root});
        EXPECT_EQ(children(root), std::vector<int>{child});
        EXPECT_EQ(children(child), std::vector<int>{grandchild});
    }
    EXPECT_EQ(dulm_get_buffer_parent("main", grandchild), child);
    EXPECT_EQ(dulm_get_buffer_parent("main", root), -1);
    // The message is tested apart from the result, so the lambda throws the result away. The
    // result itself is checked just below, where the three messages are captured together.
    EXPECT_EQ(output_of([](const char *s, int u) { dulm_get_buffer_parent(s, u); }, "main", 77),
              "Buffer not found: 77\n");
    EXPECT_EQ(output_of([](const char *s, int u) { dulm_get_buffer_z_index(s, u); }, "main", 77),
              "Buffer not found: 77\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(dulm_get_buffer_parent("main", 77), DULM_ERR_NOT_FOUND);
    // The z_index getter answers 0 for a missing buffer, which is also a normal z_index. The
    // parent getter can return an error code instead, because its regular answers are a positive
    // uid or -1.
    EXPECT_EQ(dulm_get_buffer_z_index("main", 77), 0);
    EXPECT_EQ(dulm_set_buffer_z_index("main", 77, 3), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Buffer not found: 77\nBuffer not found: 77\nBuffer not found: 77\n");
}

TEST_F(BufferTreeTest, ReparentingMovesClearsAndMarks) {
    int left = make();
    int right = make();
    int item = make();
    int leaf = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", item, left), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", leaf, item), 0);
    // Gives the buffer an active rectangle so that its clearing can be seen after the move. It is
    // set before the sizes are resolved and the counters read, so whatever it marks is not counted
    // below.
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(item, 1, 2, 3, 4), 0);
    resolve_all();
    int32_t left_gen = buffer(left)->redraw_generation;
    int32_t right_gen = buffer(right)->redraw_generation;
    uint64_t generation = scene()->generation;

    ASSERT_EQ(dulm_set_buffer_parent("main", item, right), 0);
    EXPECT_EQ(children(left), std::vector<int>{});
    EXPECT_EQ(children(right), std::vector<int>{item});
    EXPECT_EQ(buffer(item)->parent_uid, right);
    EXPECT_EQ(buffer(item)->layout_rect.active, 0);
    EXPECT_EQ(buffer(item)->width, 0);  // geometry mark on it and its subtree
    EXPECT_EQ(buffer(leaf)->width, 0);
    // The old parent lost a child and the new one gained it, so each has to be drawn again, by
    // exactly one mark. The scene's generation also goes up by just 1, though two lists changed.
    EXPECT_EQ(buffer(left)->redraw_generation, left_gen + 1);
    EXPECT_EQ(buffer(right)->redraw_generation, right_gen + 1);
    EXPECT_EQ(buffer(right)->width, 7);  // parents get redraw marks only
    EXPECT_EQ(scene()->generation, generation + 1);

    // A negative parent other than -1 detaches as well, and what gets stored is -1. The buffer
    // goes behind the roots of equal z_index, so the order is left, right, item, while leaf stays
    // below item and is no root.
    ASSERT_EQ(dulm_set_buffer_parent("main", item, -5), 0);
    EXPECT_EQ(buffer(item)->parent_uid, -1);
    EXPECT_EQ(roots(), (std::vector<int>{left, right, item}));
    EXPECT_EQ(children(right), std::vector<int>{});
    EXPECT_EQ(scene()->generation, generation + 2);
}

TEST_F(BufferTreeTest, FailedGrowthLeavesAReparentedBufferWhereItWas) {
    int parent = make();
    std::vector<int> kids;
    for (int i = 0; i < 5; ++i) kids.push_back(make());
    // Four children fill the first block of the child list, so the fifth one needs a larger block.
    // That growth is the allocation made to fail below.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(dulm_set_buffer_parent("main", kids[i], parent), 0);
    uint64_t generation = scene()->generation;
    testing::internal::CaptureStdout();
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_set_buffer_parent("main", kids[4], parent), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory reallocation failed!\n");
    EXPECT_EQ(buffer(kids[4])->parent_uid, -1);
    // The buffer is still a root and its parent_uid is still -1. Had it been taken from the root
    // list before the new slot was secured, it would now be in no list at all.
    EXPECT_EQ(roots(), (std::vector<int>{parent, kids[4]}));
    EXPECT_EQ(children(parent).size(), 4u);
    EXPECT_EQ(scene()->generation, generation);
    // The same call works once memory is there again, so the failure left no half-done state that
    // would block a second try.
    EXPECT_EQ(dulm_set_buffer_parent("main", kids[4], parent), 0);
    EXPECT_EQ(children(parent).size(), 5u);
}

// A buffer keeps a parent record from its first child on, counting the children placed by
// fractions, until it is freed (by itself or with its scene): a later buffer made at its
// address reads as a fresh one.
TEST_F(BufferTreeTest, ParentRecordsLiveFromTheFirstChildUntilTheBufferIsFreed) {
    const int parent = make(), a = make(), b = make();
    // This pointer is kept past the end of the buffer on purpose. After the parent is freed it
    // serves just as the key for the record lookup, and the test itself must not read through it
    // any more.
    const DulmBuffer *p = buffer(parent);
    // The count the record holds, or -2 when there is none.
    auto kept = [&](const DulmBuffer *of) {
        const dulm::ParentRecord *r = dulm::parent_table::find(of);
        // The value for "no record" has to differ from 0, because a buffer whose last child has
        // left keeps its record with a count of 0.
        return r ? r->children_in_fractions : -2;
    };
    struct Step {
        const char *what;
        std::function<void()> act;
        int want;
    };
    // The steps build on each other and must run in this order. Two children at fractions give 2,
    // placing b in cells gives 1, freeing a gives 0, and clearing the rectangle of b brings it
    // back to 1. Restacking moves an entry within the list and must not count it twice.
    const Step steps[] = {
        {"no child yet", [] {}, -2},
        {"a child at fractions", [&] { dulm_set_buffer_parent("main", a, parent); }, 1},
        {"a second", [&] { dulm_set_buffer_parent("main", b, parent); }, 2},
        {"one placed in cells", [&] { dulm_set_buffer_layout_rect_by_uid(b, 0, 0, 3, 1); }, 1},
        {"one restacked", [&] { dulm_set_buffer_z_index("main", a, 5); }, 1},
        {"one freed", [&] { dulm_free_buffer("main", a); }, 0},
        {"back at fractions", [&] { dulm_clear_buffer_layout_rect_by_uid(b); }, 1},
        {"the last one leaves", [&] { dulm_set_buffer_parent("main", b, -1); }, 0},
        {"the parent freed", [&] { dulm_free_buffer("main", parent); }, -2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(kept(p), s.want);
        // The buffer b lives through all the steps and never gets a child, so it shows that being
        // a child does not create a record.
        EXPECT_EQ(kept(buffer(b)), -2);  // a childless buffer holds none
    }
    // Freed with the scene's buffers too.
    const int q = make(), kid = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", kid, q), 0);
    const DulmBuffer *qb = buffer(q);
    ASSERT_EQ(kept(qb), 1);
    // Clearing the scene removes buffers by another route than freeing them one by one, and the
    // record has to go with them there too. From this line on qb is just an address to look up.
    dulm_clear_scene("main");
    EXPECT_EQ(kept(qb), -2);
}

// The first child of a buffer makes its parent record: when neither the list nor the record
// can be had, the child stays where it was and nothing is counted.
TEST_F(BufferTreeTest, AParentRecordThatCannotBeMadeLeavesTheChildWhereItWas) {
    const int parent = make(), kid = make();
    ASSERT_EQ(dulm::parent_table::find(buffer(parent)), nullptr);
    int status = -1, record_failures = 0;
    for (int nth = 1; status != 0 && nth < 10; ++nth) {
        SCOPED_TRACE(nth);
        testing::internal::CaptureStdout();
        dulm_alloc_fail_at(nth);
        status = dulm_set_buffer_parent("main", kid, parent);
        dulm_alloc_fail_at(0);
        const std::string out = testing::internal::GetCapturedStdout();
        if (status == 0) break;
        EXPECT_EQ(status, DULM_ERR_OUT_OF_MEMORY);
        // The text tells the failures apart: growing a list reports a failed reallocation, as the
        // test of failed growth shows, and this one a failed allocation. Just one of the failing
        // tries may give it, which is checked after the loop.
        record_failures += out == "Memory allocation failed!\n";
        EXPECT_EQ(buffer(kid)->parent_uid, -1);
        EXPECT_EQ(roots(), (std::vector<int>{parent, kid}));
        // After each failed try the parent must have no children, whichever of the two allocations
        // was refused. The next try then starts from the same visible state.
        EXPECT_TRUE(children(parent).empty());
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(record_failures, 1);
    EXPECT_EQ(children(parent), std::vector<int>{kid});
    ASSERT_NE(dulm::parent_table::find(buffer(parent)), nullptr);
    EXPECT_EQ(dulm::parent_table::find(buffer(parent))->children_in_fractions, 1);
}

TEST_F(BufferTreeTest, DeepChainsAreCycleCheckedAndMarkedWithoutRecursion) {
    // A chain far deeper than any fixed walk limit, each link with a leaf sibling after it.
    const int depth = 1500;
    int top = make();
    int prev = top;
    std::vector<int> all{top};
    // Groups the thousands of structure changes, so the scene's generation waits for the commit
    // instead of moving with each of them.
    dulm_scene_begin_transaction("main");
    for (int i = 0; i < depth; ++i) {
        // Each round hangs a link and then a leaf below the previous link and goes on from the
        // link. After 1500 rounds there are 3001 buffers, and each level has a sibling that a walk
        // following just the first child would miss.
        int link = make();
        int leaf = make();
        ASSERT_EQ(dulm_set_buffer_parent("main", link, prev), 0);
        ASSERT_EQ(dulm_set_buffer_parent("main", leaf, prev), 0);
        all.push_back(link);
        all.push_back(leaf);
        prev = link;
    }
    dulm_scene_commit_transaction("main");
    testing::internal::CaptureStdout();
    // The last link is 1500 levels below top, so the check has to climb the whole chain to meet
    // top. One that gave up after a fixed number of steps would let the cycle through.
    EXPECT_EQ(dulm_set_buffer_parent("main", top, prev), DULM_ERR_INVALID_STATE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(buffer(top)->parent_uid, -1);

    resolve_all();
    dulm_buffer_mark_geometry_dirty(scene(), top);
    int unmarked = 0;
    for (int uid : all) unmarked += buffer(uid)->width != 0;
    EXPECT_EQ(unmarked, 0);

    // The sizes must be set again here, because the first mark left zeros everywhere and the
    // second would seem to work without doing anything. This variant marks the descendants alone,
    // so top keeps its 7.
    resolve_all();
    dulm_buffer_mark_children_geometry_dirty_by_uid(top);
    EXPECT_EQ(buffer(top)->width, 7);
    unmarked = 0;
    for (int uid : all) unmarked += uid != top && buffer(uid)->width != 0;
    EXPECT_EQ(unmarked, 0);
}

TEST_F(BufferTreeTest, FreeingAContainerHandsItsChildrenToItsParent) {
    int outer = make();
    int box = make();
    int first = make();
    int second = make();
    int sibling = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", box, outer), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", sibling, outer), 0);
    // The sibling gets z_index 1 to separate the two possible orders. The adopted children have 0
    // and must come before it, although they enter the outer list later.
    ASSERT_EQ(dulm_set_buffer_z_index("main", sibling, 1), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", first, box), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", second, box), 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(first, 1, 1, 2, 2), 0);
    resolve_all();
    int32_t outer_gen = buffer(outer)->redraw_generation;

    dulm_free_buffer("main", box);
    EXPECT_EQ(buffer(box), nullptr);
    EXPECT_EQ(children(outer), (std::vector<int>{first, second, sibling}));
    for (int u : {first, second}) {
        EXPECT_EQ(buffer(u)->parent_uid, outer);
        EXPECT_EQ(buffer(u)->width, 0);
        EXPECT_EQ(buffer(u)->layout_rect.active, 0);
    }
    // Two children arrive and one container leaves, yet the outer buffer gets a single redraw mark
    // for the whole removal.
    EXPECT_EQ(buffer(outer)->redraw_generation, outer_gen + 1);
    // Just the container's builder state is destroyed. The adopted children keep theirs, which the
    // instance count at the end confirms: five were made, two freed, three remain.
    EXPECT_EQ(counting::destroys(), 1);

    // A root container's children become roots.
    dulm_free_buffer("main", outer);
    EXPECT_EQ(roots(), (std::vector<int>{first, second, sibling}));
    EXPECT_EQ(buffer(first)->parent_uid, -1);
    EXPECT_EQ(dulm_find_builder(counting::kNamespace, counting::kPlain)->instances, 3u);
}

TEST_F(BufferTreeTest, FreeingAContainerThatCannotAdoptLeavesItInPlace) {
    int box = make();
    int a = make();
    int b = make();
    int c = make();  // roots: box, a, b, c (full)
    ASSERT_EQ(dulm_set_buffer_parent("main", a, box), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", b, box), 0);
    int d = make();
    int e = make();  // roots: box, c, d, e (full again)
    ASSERT_EQ(dulm_set_buffer_parent("main", e, box), 0);
    int f = make();
    // The test depends on a full root array, here box, c, d and f. Freeing box would take one root
    // away and bring three in, 4 - 1 + 3 = 6, so it has to allocate. With spare room the injected
    // failure would not be met.
    ASSERT_EQ(scene()->root_count, 4);
    ASSERT_EQ(scene()->root_capacity, 4);
    (void)c, (void)d, (void)f;
    // Roots hold 4; freeing box needs 3 more slots than it frees.
    testing::internal::CaptureStdout();
    dulm_alloc_fail_at(1);
    dulm_free_buffer("main", box);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory reallocation failed!\n");
    EXPECT_NE(buffer(box), nullptr);
    EXPECT_EQ(children(box), (std::vector<int>{a, b, e}));
    // No builder state was destroyed, so the room for the children is secured before the teardown
    // begins. In the other order a failure would leave a listed buffer whose state is already
    // gone.
    EXPECT_EQ(counting::destroys(), 0);
    dulm_free_buffer("main", box);
    EXPECT_EQ(buffer(box), nullptr);
    EXPECT_EQ(scene()->root_count, 6);
}

TEST_F(BufferTreeTest, FreeingRepairsFocusAndModal) {
    struct Case {
        const char *what;
        // Positions stand in for uids because the scene is filled anew for each case and the uids
        // change.
        int focus, modal, freed;  // positions 0..3 in creation order, -1 for none
        int want_focus, want_modal, want_saved;
    };
    // Buffers u0..u3; a modal is activated with focus at position 1 before it.
    const Case cases[] = {
        {"focused buffer: the moved last one takes its place", 1, -1, 1, 3, -1, -1},
        {"focused last buffer: the first one", 3, -1, 3, 0, -1, -1},
        {"unfocused buffer: focus stays", 2, -1, 0, 2, -1, -1},
        {"modal freed: saved focus comes back", 1, 2, 2, 1, -1, -1},
        {"saved focus freed: dropped", 1, 2, 1, 2, 2, -1},
    };
    // In the first case u1 has the focus and is freed. The last buffer, u3, moves into its slot
    // and takes the focus, not the next one in creation order. When u3 itself is freed, no buffer
    // moves into its slot, and the focus goes to u0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dulm_clear_scene("main");
        int u[4];
        for (int &x : u) x = make();
        ASSERT_EQ(dulm_scene_set_focus("main", u[c.focus]), 0);
        // Focus has to be set before the modal is activated, because activation saves the present
        // focus and takes it over. With u1 focused and u2 modal, focus becomes u2 and the saved
        // one u1, and freeing u2 turns that back.
        if (c.modal >= 0) {
            ASSERT_EQ(dulm_scene_activate_modal("main", u[c.modal]), 0);
        }
        dulm_free_buffer("main", u[c.freed]);
        auto at = [&](int pos) { return pos < 0 ? -1 : u[pos]; };
        EXPECT_EQ(scene()->current_focus, at(c.want_focus));
        EXPECT_EQ(scene()->modal_uid, at(c.want_modal));
        EXPECT_EQ(scene()->saved_focus, c.want_saved < 0 ? -1 : u[c.want_saved]);
    }
    dulm_clear_scene("main");
    // The last buffer is freed while it is modal, so no buffer is left to take the focus. All
    // three fields must end at -1, or they would name a uid that is gone.
    int only = make();
    ASSERT_EQ(dulm_scene_activate_modal("main", only), 0);
    dulm_free_buffer("main", only);
    EXPECT_EQ(scene()->current_focus, -1);
    EXPECT_EQ(scene()->modal_uid, -1);
    EXPECT_EQ(scene()->saved_focus, -1);
}

TEST_F(BufferTreeTest, FreeAndClearBufferMessages) {
    EXPECT_EQ(output_of(dulm_free_buffer, "gone", 1), "Scene not found: gone\n");
    // An empty scene answers with its own message before the uid is looked at. This line therefore
    // has to run before the first buffer is made, while the next check needs a scene that has one.
    EXPECT_EQ(output_of(dulm_free_buffer, "main", 1), "There are no buffers available\n");
    int uid = make();
    EXPECT_EQ(output_of(dulm_free_buffer, "main", uid + 5),
              "Buffer not found: " + std::to_string(uid + 5) + "\n");
    EXPECT_EQ(output_of(dulm_free_buffer, nullptr, uid), "");
    EXPECT_EQ(output_of(dulm_clear_buffer, "gone", uid), "Scene not found: gone\n");
    EXPECT_EQ(output_of(dulm_clear_buffer, "main", 0), "Buffer not found: 0\n");
    EXPECT_NE(buffer(uid), nullptr);
}

TEST_F(BufferTreeTest, ClearBufferDropsCellsAndUnresolvesOnlyThatBuffer) {
    int parent = make();
    int child = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, parent), 0);
    resolve_all();
    give_cells(parent);
    // Set to 0 by hand, since a new buffer starts at 1 and the check for 1 after clearing would
    // otherwise prove nothing.
    buffer(parent)->required_redraw = 0;
    int32_t gen = buffer(parent)->redraw_generation;
    uint64_t generation = scene()->generation;
    dulm_clear_buffer("main", parent);
    const DulmBuffer *b = buffer(parent);
    EXPECT_EQ(b->pixels, nullptr);
    EXPECT_EQ(b->pixels_owned, 0);
    EXPECT_EQ(dulm::extra(b).pixel_count, 0);
    EXPECT_EQ(b->width, 0);
    EXPECT_EQ(b->height, 0);
    EXPECT_EQ(b->required_redraw, 1);
    EXPECT_EQ(b->redraw_generation, gen + 1);
    // Clearing takes the size from the one buffer alone. A geometry mark would have reached the
    // child as well, and its 7 would be 0. The tree is the same as before, so the scene's
    // generation stays too.
    EXPECT_EQ(buffer(child)->width, 7);
    EXPECT_EQ(scene()->generation, generation);
}

TEST_F(BufferTreeTest, StructureChangesWaitForTheOutermostCommit) {
    uint64_t g = scene()->generation;
    int a = make();
    EXPECT_EQ(scene()->generation, g + 1);
    // A recognisable value that is not 0, so the test can see when the commit resets it. It has to
    // outlast the changes inside the transaction and be 0 after the commit.
    scene()->composited_generation = 5;
    ASSERT_EQ(dulm_scene_begin_transaction("main"), 0);
    make();
    dulm_free_buffer("main", a);
    EXPECT_EQ(scene()->generation, g + 1);
    EXPECT_EQ(scene()->changes_pending, 1);
    EXPECT_EQ(scene()->composited_generation, 5u);
    ASSERT_EQ(dulm_scene_commit_transaction("main"), 0);
    // One creation and one removal took place inside the transaction, but together they raise the
    // generation by 1, from g + 1 to g + 2. Pending changes are a flag, not a count.
    EXPECT_EQ(scene()->generation, g + 2);
    EXPECT_EQ(scene()->changes_pending, 0);
    EXPECT_EQ(scene()->composited_generation, 0u);
}

TEST_F(BufferTreeTest, SnapshotsShareNothing) {
    int parent = make();
    int child = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, parent), 0);
    // The row comes before the column in this call, so grid_col must read 3 in the snapshot.
    // Together with the margin of 4 and the width of 7 it gives values that could not come from a
    // fresh buffer.
    ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(parent, 2, 3, 1, 1), 0);
    resolve_all();
    give_cells(parent);
    buffer(parent)->margin_left = 4;
    // Runs the same checks for both ways of asking, by scene name and by uid alone, as they must
    // fill the record alike.
    for (int by_uid = 0; by_uid < 2; ++by_uid) {
        SCOPED_TRACE(by_uid);
        // A caller's record laid out as published, with guard bytes after it.
        struct OutsideRecord {
            void *object;
            void *pixels;
            int32_t pixels_owned, width, height, required_redraw, redraw_generation;
            int32_t margin_left, margin_top, parent_uid, z_index, flat_index;
            int32_t *children;
            int32_t children_count, children_capacity;
            DulmLayoutSlot layout_slot;
            DulmLayoutRect layout_rect;
        };
        struct Guarded {
            OutsideRecord record;
            unsigned char guard[512];
        } g;
        // The pattern covers the record and the guard. A field the call leaves out keeps 0xAB
        // bytes instead of passing by chance as 0, and a write beyond the record changes the
        // guard.
        std::memset(&g, 0xAB, sizeof g);
        ASSERT_EQ(sizeof(DulmBufferSnapshot), sizeof(OutsideRecord));
        auto *out = reinterpret_cast<DulmBufferSnapshot *>(&g.record);
        int status = by_uid ? dulm_get_buffer_snapshot_by_uid(parent, out)
                            : dulm_get_buffer_snapshot("main", parent, out);
        ASSERT_EQ(status, 0);
        for (unsigned char c : g.guard) ASSERT_EQ(c, 0xAB);
        const DulmBufferSnapshot &snap = *out;
        // The source does have an object, cells and a child, so these nulls and zeros are put
        // there by the call. The caller thus gets no pointer into the scene that could dangle or
        // be freed twice.
        EXPECT_EQ(snap.object, nullptr);
        EXPECT_EQ(snap.pixels, nullptr);
        EXPECT_EQ(snap.children, nullptr);
        EXPECT_EQ(snap.children_count, 0);
        EXPECT_EQ(snap.children_capacity, 0);
        EXPECT_EQ(snap.width, 7);
        EXPECT_EQ(snap.margin_left, 4);
        EXPECT_EQ(snap.layout_slot.grid_col, 3);
        EXPECT_EQ(snap.flat_index, 0);
    }
    DulmBufferSnapshot snap;
    EXPECT_EQ(dulm_get_buffer_snapshot("main", parent, nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_get_buffer_snapshot(nullptr, parent, &snap), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_get_buffer_snapshot("gone", parent, &snap), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_get_buffer_snapshot("main", 99, &snap), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_get_buffer_snapshot_by_uid(parent, nullptr), DULM_ERR_INVALID_ARGUMENT);
    // Looking up 0 or a negative uid is simply "not found", unlike creation, where such a uid is
    // an invalid argument. A null output pointer is an invalid argument in both snapshot calls.
    EXPECT_EQ(dulm_get_buffer_snapshot_by_uid(0, &snap), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_get_buffer_snapshot_by_uid(-4, &snap), DULM_ERR_NOT_FOUND);
}

TEST_F(BufferTreeTest, RedrawMarkByUidFindsTheBufferInAnyScene) {
    ASSERT_EQ(dulm_init_scene("other"), 0);
    int uid = make("other");
    buffer(uid)->required_redraw = 0;
    dulm_buffer_mark_redraw_by_uid(uid);
    EXPECT_EQ(buffer(uid)->redraw_generation, 2);
    EXPECT_EQ(buffer(uid)->required_redraw, 1);
    // Neither uid names a buffer, and the mark has no result to report that with, so both calls
    // just have to return.
    dulm_buffer_mark_redraw_by_uid(0);
    dulm_buffer_mark_redraw_by_uid(uid + 10);
    EXPECT_EQ(dulm_find_scene_of_uid(uid), scene("other"));
    EXPECT_EQ(dulm_find_scene_of_uid(uid + 10), nullptr);
}

namespace {

// The record of a uid and its scene, searched scene by scene as a reader of the exported
// lists would.
std::pair<DulmBuffer *, DulmScene *> searched(int uid) {
    for (int i = 0; i < dulm_registry.scene_count; ++i)
        for (int j = 0; j < dulm_registry.scenes[i]->buffer_count; ++j)
            if (dulm_registry.scenes[i]->buffers[j]->object->uid == uid)
                return {dulm_registry.scenes[i]->buffers[j], dulm_registry.scenes[i]};
    return {nullptr, nullptr};
}

// A record that goes another way than the one it was found by.
struct Ending {
    const char *what;
    std::function<void(int uid)> end;
};

}  // namespace

// A uid looked up right after its creation and again after its record went (freed, its
// scene freed or cleared, the registry made anew), or after another record's removal moved
// it, or after the uid came back in another scene: every look-up by uid gives what a search
// of the scenes gives.
TEST_F(BufferTreeTest, LookupsByUidFollowEveryWayARecordGoesOrComesBack) {
    const Ending endings[] = {
        {"freed", [](int uid) { dulm_free_buffer("other", uid); }},
        {"its scene freed", [](int) { dulm_free_scene("other"); }},
        {"its scene cleared", [](int) { dulm_clear_scene("other"); }},
        {"another freed before it", [](int uid) { dulm_free_buffer("other", uid - 1); }},
        {"the registry made anew",
         [](int) {
             // A new registry has neither the builders nor the scene "main", and the rest of the
             // loop uses both, so they are set up again here as part of the ending.
             dulm_init_registry();
             counting::register_builders();
             ASSERT_EQ(dulm_init_scene("main"), 0);
         }},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.what);
        // Some endings take the scene "other" away, so it is made again when needed. The cases may
        // therefore follow each other in one test.
        if (!scene("other")) {
            ASSERT_EQ(dulm_init_scene("other"), 0);
        }
        // A neighbour made just before gives uid - 1 a record in the same scene. The fourth ending
        // frees that one, which shifts the record of uid to another position in the array while
        // the uid itself stays live.
        make("other");
        const int uid = make("other");
        ASSERT_GT(uid, 0);
        EXPECT_EQ(dulm_find_scene_of_uid(uid), scene("other"));
        const DulmObject *addr = dulm_get_object_addr_by_uid(uid);
        ASSERT_NE(addr, nullptr);
        EXPECT_EQ(addr, searched(uid).first->object);
        e.end(uid);
        // Both uids are checked after each ending: the one whose record went and the neighbour
        // that may have stayed. The search tells which of them should still be found, so no
        // expected result has to be written per case.
        for (int u : {uid, uid - 1}) {
            const auto [b, s] = searched(u);
            EXPECT_EQ(dulm_find_buffer_by_uid(u), b) << u;
            EXPECT_EQ(dulm_find_scene_of_uid(u), s) << u;
            EXPECT_EQ(dulm_get_object_addr_by_uid(u), b ? b->object : nullptr) << u;
        }
        // The same uid again, from a record made outside, in the other scene.
        if (!searched(uid).first) {
            // The new object comes with a uid of its own, which is replaced by the one just
            // retired. A lookup that still remembered "other" for this uid would give the wrong
            // scene. The buffer is freed at the end so that the uid is gone before the next case.
            DulmObject v = dulm_objects_new_object(counting::kNamespace, counting::kPlain,
                                                   "main", 1, 1, 0, 0);
            v.uid = uid;
            ASSERT_EQ(dulm_init_buffer("main", &v), 0);
            EXPECT_EQ(dulm_find_scene_of_uid(uid), scene("main"));
            EXPECT_EQ(dulm_find_buffer_by_uid(uid), searched(uid).first);
            dulm_free_buffer("main", uid);
            EXPECT_EQ(dulm_find_buffer_by_uid(uid), nullptr);
        }
    }
}

namespace {

// A list as the rules give it: entries by ascending z_index, equal ones in insertion order.
void model_insert(std::vector<int> &list, std::vector<int> &z_of, int uid) {
    // Walks back from the end past strictly greater values and stops at an equal one, so a new
    // entry lands behind its equals. With z values 0, 0, 1 a new 0 goes to index 2. The entry's
    // own z must be in z_of before the call.
    size_t at = list.size();
    while (at > 0 && z_of[size_t(list[at - 1])] > z_of[size_t(uid)]) --at;
    list.insert(list.begin() + long(at), uid);
}

void model_erase(std::vector<int> &list, int uid) {
    // Removes the uid if it is there and does nothing otherwise, so a caller need not know which
    // list holds it.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == uid) return void(list.erase(list.begin() + long(i)));
}

}  // namespace

// Random creation (some from records made ahead, so uids enter out of order), freeing
// anywhere in the lists (and often near either end), re-parenting, restacking and, now and
// then, the settling a frame starts with: the roots, a container's children and the
// per-frame list keep exactly the orders the rules give, a settled list has no holes left,
// and every list's block is released cleanly (the sanitizer build sees the frees).
TEST_F(BufferTreeTest, ListsKeepTheirOrdersWhateverOrderEntriesLeaveIn) {
    std::mt19937 rng(5);
    // The argument must be at least 1, since n - 1 would wrap round for 0. The callers below make
    // sure that what they draw from is not empty.
    auto any = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int box = make();
    std::vector<int> z_of(1, 0), live, roots_model{box}, kids_model, entries_model{box};
    z_of.resize(size_t(box) + 1, 0);
    std::vector<DulmObject> ahead;
    auto pick = [&](const std::vector<int> &v) {
        // Half of the picks fall anywhere, a quarter among the first four entries and a quarter
        // among the last four. Removals near the ends are handled by different paths than those in
        // the middle, and even picks would rarely reach them in a long list.
        const size_t k = any(std::min<size_t>(v.size(), 4));
        return any(2) == 0 ? v[any(v.size())] : any(2) ? v[k] : v[v.size() - 1 - k];
    };
    const DulmSubcycleList *l = dulm_registry.subcycle_lists[dulm_subcycle_list_find("main")];
    auto entries = [&] {
        std::vector<int> out;
        for (int i = 0; i < l->entry_count; ++i)
            if (l->entries[i]) out.push_back(l->entries[i]->object->uid);
        return out;
    };
    auto whole = [](int count, auto is_hole) {
        for (int i = 0; i < count; ++i)
            if (is_hole(i)) return false;
        return true;
    };
    size_t longest = 0;
    int settled = 0;
    for (int step = 0; step < 6000; ++step) {
        // Of the twelve values 0 to 3 create, 4 to 6 free, 7 and 8 re-parent, 9 restacks, 10 makes
        // a record ahead and 11 settles. Creation outweighs freeing, so the lists grow over the
        // run.
        const size_t op = any(12);
        if (op == 10) {
            ahead.push_back(dulm_objects_new_object(counting::kNamespace, counting::kPlain,
                                                    "main", 1.0f, 1.0f, 0.0f, 0.0f));
            continue;
        }
        if (op == 11) {
            // After settling, the counts must cover real entries alone, so the raw arrays are read
            // here. The comparisons after each step go through readers that skip holes and would
            // not notice one left behind.
            dulm::list_marks::settle_all();
            const DulmBuffer *b = buffer(box);
            ASSERT_TRUE(whole(scene()->root_count, [&](int i) { return scene()->roots[i] == 0; }));
            ASSERT_TRUE(whole(b->children_count, [&](int i) { return b->children[i] == 0; }));
            ASSERT_TRUE(whole(l->entry_count, [&](int i) { return l->entries[i] == nullptr; }));
            ASSERT_EQ(size_t(l->entry_count), entries_model.size());
            settled += 1;
        } else if (op < 4 || live.empty()) {
            int uid = 0;
            if (!ahead.empty() && any(2)) {
                // Copied before the erase below, which may move or remove the element it came
                // from. The copy is still needed for both registrations and for its uid.
                DulmObject rec = ahead[any(ahead.size())];
                std::erase_if(ahead, [&](const DulmObject &o) { return o.uid == rec.uid; });
                ASSERT_EQ(dulm_init_buffer("main", &rec), 0);
                // A buffer made from a record enters the tree alone, so it has to be put on the
                // per-frame list by a second call. That list keeps the order of these calls and
                // takes no notice of uid or z_index.
                ASSERT_EQ(dulm_subcycle_init("main", &rec), 0);
                uid = rec.uid;
            } else {
                uid = make();
            }
            z_of.resize(std::max(z_of.size(), size_t(uid) + 1), 0);
            live.push_back(uid);
            model_insert(roots_model, z_of, uid);
            entries_model.push_back(uid);
        } else if (op < 7) {
            const int uid = pick(any(2) ? live : entries_model);
            // The box is in entries_model and can be picked, but it has to survive, as the child
            // list under test is its own.
            if (uid == box) continue;
            dulm_free_buffer("main", uid);
            model_erase(live, uid);
            model_erase(roots_model, uid);
            model_erase(kids_model, uid);
            model_erase(entries_model, uid);
        } else if (op < 9) {
            const int uid = pick(live);
            const bool under = buffer(uid)->parent_uid == box;
            // Moves the buffer to the other side: out to the roots if it is below the box, else
            // into it. In the model it is erased and inserted again, so it arrives behind those
            // with an equal z_index.
            ASSERT_EQ(dulm_set_buffer_parent("main", uid, under ? -1 : box), 0);
            model_erase(under ? kids_model : roots_model, uid);
            model_insert(under ? roots_model : kids_model, z_of, uid);
        } else {
            const int uid = pick(live);
            const int z = int(any(3));
            // An unchanged value leaves the real list as it is, while the model below would move
            // the entry behind its equals. The step has to be skipped for the two to agree.
            if (z == z_of[size_t(uid)]) continue;
            ASSERT_EQ(dulm_set_buffer_z_index("main", uid, z), 0);
            std::vector<int> &list = buffer(uid)->parent_uid == box ? kids_model : roots_model;
            model_erase(list, uid);
            // The new z is stored after the erase and before the insert, because model_insert
            // compares by the value it finds in z_of.
            z_of[size_t(uid)] = z;
            model_insert(list, z_of, uid);
        }
        ASSERT_EQ(roots(), roots_model) << "step " << step;
        ASSERT_EQ(children(box), kids_model) << "step " << step;
        ASSERT_EQ(entries(), entries_model) << "step " << step;
        ASSERT_LE(scene()->root_count, scene()->root_capacity);
        ASSERT_LE(buffer(box)->children_count, buffer(box)->children_capacity);
        longest = std::max({longest, roots_model.size(), kids_model.size()});
    }
    EXPECT_GT(longest, 100u);  // long enough for removals to leave holes
    EXPECT_GT(settled, 100);
}

// Freeing every object of a long scene in random order leaves the lists in order and whole
// after each free, and the lists end empty.
TEST_F(BufferTreeTest, FreeingALongSceneInRandomOrderKeepsItsOrder) {
    std::vector<int> uids;
    for (int i = 0; i < 600; ++i) uids.push_back(make());
    std::vector<int> order = uids;
    std::mt19937 rng(11);
    std::shuffle(order.begin(), order.end(), rng);
    const DulmSubcycleList *l = dulm_registry.subcycle_lists[dulm_subcycle_list_find("main")];
    std::vector<int> model = uids;
    for (size_t k = 0; k < order.size(); ++k) {
        dulm_free_buffer("main", order[k]);
        model_erase(model, order[k]);
        // Comparing whole lists costs time in proportion to their length, so it is done at each
        // seventh removal. The counts below are checked after each one.
        if (k % 7 == 0) {
            ASSERT_EQ(roots(), model) << k;
            std::vector<int> listed;
            for (int i = 0; i < l->entry_count; ++i)
                if (l->entries[i]) listed.push_back(l->entries[i]->object->uid);
            ASSERT_EQ(listed, model) << k;
        }
        // The count equals the number of live buffers, so it includes no holes. If it did, the
        // order check would still pass, since it skips them.
        ASSERT_EQ(scene()->root_count, int(model.size())) << k;
        ASSERT_EQ(l->entry_count, int(model.size())) << k;
    }
    EXPECT_EQ(scene()->root_count, 0);
    EXPECT_EQ(l->entry_count, 0);
    // The block goes with the last entry, and the pointer must be null afterwards so that nothing
    // refers to freed memory.
    EXPECT_EQ(l->entries, nullptr);
}

// Whatever the order of the frees, a scene's lists are freed with the scene.
TEST_F(BufferTreeTest, ListsWithATakenFrontAreFreedWithTheScene) {
    ASSERT_EQ(dulm_init_scene("side"), 0);
    std::vector<int> uids;
    for (int i = 0; i < 40; ++i) uids.push_back(make("side"));
    // Takes ten entries off the front of the lists, and the moves below do the same to the child
    // list of the box. Of its children 11 to 29 the first four leave, so uids[15] comes to the
    // front.
    for (int i = 0; i < 10; ++i) dulm_free_buffer("side", uids[size_t(i)]);
    const int box = uids[10];
    for (int i = 11; i < 30; ++i)
        ASSERT_EQ(dulm_set_buffer_parent("side", uids[size_t(i)], box), 0);
    for (int i = 11; i < 15; ++i)
        ASSERT_EQ(dulm_set_buffer_parent("side", uids[size_t(i)], -1), 0);
    EXPECT_EQ(children(box).front(), uids[15]);
    // The lists are released while their front entries are gone, so the release must use the
    // address the block was allocated at and not that of the first entry still in use.
    dulm_free_scene("side");
    EXPECT_EQ(dulm_get_scene("side"), nullptr);
}

// A chain thousands deep: leaves hang below it at once, and every move that would put a
// buffer below its own descendant is still refused, however deep the descendant.
TEST_F(BufferTreeTest, DeepChainsKeepTheCycleCheck) {
    std::vector<int> chain{make()};
    for (int i = 1; i < 3000; ++i) {
        chain.push_back(make());
        ASSERT_EQ(dulm_set_buffer_parent("main", chain.back(), chain[size_t(i) - 1]), 0);
    }
    testing::internal::CaptureStdout();
    // Three distances to the forbidden parent are tried: the whole chain, about two thousand
    // levels and a single one. Each must be refused for the same reason.
    EXPECT_EQ(dulm_set_buffer_parent("main", chain.front(), chain.back()), DULM_ERR_INVALID_STATE);
    EXPECT_EQ(dulm_set_buffer_parent("main", chain[1000], chain[2999]), DULM_ERR_INVALID_STATE);
    EXPECT_EQ(dulm_set_buffer_parent("main", chain[2998], chain[2999]), DULM_ERR_INVALID_STATE);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    const int other = make();
    // Cuts the chain at 2000 and hangs the lower part below another root. From now on that root is
    // an ancestor of chain[2999], though it was unrelated before, so the next call has to see the
    // new ancestry and refuse.
    ASSERT_EQ(dulm_set_buffer_parent("main", chain[2000], other), 0);
    EXPECT_EQ(dulm_set_buffer_parent("main", other, chain[2999]), DULM_ERR_INVALID_STATE);
    // Allowed, because chain[1999] is in the upper part and not below the other buffer. The result
    // is one chain again, with the other buffer between links 1999 and 2000.
    ASSERT_EQ(dulm_set_buffer_parent("main", other, chain[1999]), 0);
    EXPECT_EQ(dulm_get_buffer_parent("main", chain[2000]), other);
    EXPECT_EQ(dulm_get_buffer_parent("main", other), chain[1999]);
}
