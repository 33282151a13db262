// The exported lists are whole whenever the registry lock is free: a reader written to the
// registry's records (scenes, roots, children, per-frame entries) sees no hole and counts of
// what is live after objects leave long lists in any order, by direct calls, inside one
// command stream, with a subtree, a scene's clear or a frame between, and also to a reader
// inside a hold of the lock or in a per-frame handler. And the per-frame pass calls every
// entry that was live when it started and was not freed meanwhile exactly once, in list
// order, whatever its handlers free or make.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stream_writer.h"
#include "support/counting_builder.h"
#include "support/registry_reader.h"
#include "engine/dulm_plugin.h"

namespace {

class WholeListsTest : public SceneModelTest {
protected:
    std::vector<int> make_many(int n, const char *scene = "main") {
        std::vector<int> uids;
        for (int i = 0; i < n; ++i) uids.push_back(make(scene));
        return uids;
    }
    // `count` of the uids, in a random order.
    static std::vector<int> some(std::vector<int> uids, size_t count, unsigned seed) {
        std::shuffle(uids.begin(), uids.end(), std::mt19937(seed));
        uids.resize(std::min(count, uids.size()));
        return uids;
    }
    static void free_in_stream(const std::vector<int> &uids, const char *scene = "main") {
        Stream s;
        s.strings({scene});
        for (int uid : uids) s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(uid));
        EXPECT_EQ(s.execute(), int(uids.size()) + 1);
    }
};

// Direct frees and frees inside one stream, out of order, from lists of 40 and 1,000: after
// each call the reader finds every list whole.
TEST_F(WholeListsTest, ReadersBetweenCallsSeeWholeListsAfterOutOfOrderFrees) {
    for (int n : {40, 1000}) {
        for (bool stream : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (stream ? " in a stream" : " by direct calls"));
            const std::vector<int> uids = make_many(n);
            const std::vector<int> gone = some(uids, size_t(n / 8), unsigned(n));
            if (stream) {
                free_in_stream(gone);
                ASSERT_EQ(read_registry(), "");
            } else {
                for (int uid : gone) {
                    dulm_free_buffer("main", uid);
                    ASSERT_EQ(read_registry(), "") << "after freeing " << uid;
                }
            }
            EXPECT_EQ(scene()->root_count, n - n / 8);
            dulm_clear_scene("main");
            ASSERT_EQ(read_registry(), "");
        }
    }
}

// A container's long children list losing entries out of order, then the container itself
// (its children go to the roots), by direct calls and in one stream.
TEST_F(WholeListsTest, ReadersSeeWholeListsAfterASubtreeLosesEntriesAndItsTop) {
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "in a stream" : "by direct calls");
        std::vector<int> roots = make_many(60);
        const int box = roots[30];
        std::vector<int> kids = make_many(100);
        for (int kid : kids) ASSERT_EQ(dulm_set_buffer_parent("main", kid, box), 0);
        std::vector<int> gone = some(kids, 9, 3);
        gone.push_back(roots[45]);
        gone.push_back(roots[12]);
        gone.push_back(box);
        if (stream) {
            free_in_stream(gone);
        } else {
            for (int uid : gone) dulm_free_buffer("main", uid);
        }
        ASSERT_EQ(read_registry(), "");
        EXPECT_EQ(scene()->root_count, 60 - 3 + 100 - 9);
        dulm_clear_scene("main");
    }
}

// Holes made in one scene's lists before another scene is cleared, in the same stream, and
// the scene's own clear after its frees: the reader finds both scenes whole.
TEST_F(WholeListsTest, ReadersSeeWholeListsAroundAScenesClear) {
    ASSERT_EQ(dulm_init_scene("side"), 0);
    const std::vector<int> side = make_many(50, "side");
    const std::vector<int> uids = make_many(200);
    Stream s;
    s.strings({"main", "side"});
    for (int uid : some(uids, 20, 5)) s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(uid));
    for (int uid : some(side, 7, 6)) s.record(DULM_CMD_BUFFER_FREE, Payload().u32(1).i32(uid));
    s.record(DULM_CMD_SCENE_CLEAR, Payload().u32(1));
    EXPECT_EQ(s.execute(), 20 + 7 + 2);
    ASSERT_EQ(read_registry(), "");
    EXPECT_EQ(scene()->root_count, 180);
    EXPECT_EQ(scene("side")->root_count, 0);
}

// Outside code inside a hold of the lock (what dulm_lock() takes) reads after each call:
// direct frees and a stream's, out of order from a list of 43, leave every list whole with
// counts of what is live, before the hold ends.
TEST_F(WholeListsTest, ReadersInsideAHoldSeeWholeListsAfterEachCall) {
    const std::vector<int> uids = make_many(43);
    dulm_registry_enter();
    dulm_free_buffer("main", uids[10]);
    dulm_free_buffer("main", uids[30]);
    EXPECT_EQ(read_registry(), "");
    EXPECT_EQ(scene()->root_count, 41);
    free_in_stream({uids[40], uids[2], uids[20]});
    EXPECT_EQ(read_registry(), "");
    EXPECT_EQ(scene()->root_count, 38);
    dulm_registry_leave();
    EXPECT_EQ(read_registry(), "");
}

// Inside one stream a full list loses entries from its front, which leaves its holes all
// before its first entry, and then takes an entry (a new object, the children of a freed
// container): each lands inside the list's block, and the list stays whole.
TEST_F(WholeListsTest, AFullListWhoseHolesStandBeforeItsStartTakesEntries) {
    for (bool adopt : {false, true}) {
        SCOPED_TRACE(adopt ? "a container's child" : "a new object");
        const std::vector<int> roots = make_many(63);
        const int kid = make();
        ASSERT_EQ(dulm_set_buffer_parent("main", kid, roots[62]), 0);
        make();  // the 64th root: the block is full
        ASSERT_EQ(scene()->root_count, 64);
        ASSERT_EQ(scene()->root_count, scene()->root_capacity);
        Stream s;
        s.strings({"main", "test:Counting"});
        for (int i = 0; i < 16; ++i)
            s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(roots[size_t(i)]));
        if (adopt)
            s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(roots[62]));
        else
            s.record(DULM_CMD_OBJECT_CREATE,
                     Payload().u32(1).u32(0).f32(1).f32(1).f32(0).f32(0));
        EXPECT_EQ(s.execute(), 16 + 1 + 1);
        EXPECT_LE(scene()->root_count, scene()->root_capacity);
        EXPECT_EQ(scene()->root_count, 64 - 16 + (adopt ? 0 : 1));
        EXPECT_EQ(read_registry(), "");
        dulm_clear_scene("main");
    }
}

// ---- the per-frame pass

// A plug-in builder whose handler records each call and, at its object's turn, frees or
// makes what the case gives.
struct Plan {
    int at = -1;                   // the position (in creation order) whose call acts
    std::vector<int> free_rel;     // positions, relative to it, of the objects it frees
    bool make = false;             // whether it makes a new object
};

Plan g_plan;
std::vector<int> g_uids;   // the objects in creation order
std::vector<int> g_calls;  // uids in call order
bool g_acted = false;
std::string g_seen;        // what a reader in the handler found after it acted
int g_entries_seen = 0;    // and the per-frame list's count then

void *plug_create(void *, DulmObject *) { return new int(0); }
void plug_destroy(void *state) { delete static_cast<int *>(state); }
DulmCell *plug_draw(DulmObject *, DulmBuffer *) { return nullptr; }

int plug_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    g_calls.push_back(obj->uid);
    const int pos = int(std::find(g_uids.begin(), g_uids.end(), obj->uid) - g_uids.begin());
    if (g_acted || pos != g_plan.at) return 0;
    g_acted = true;
    for (int rel : g_plan.free_rel) dulm_free_buffer("main", g_uids[size_t(pos + rel)]);
    if (g_plan.make) dulm_object_create_ex("test", "Plug", "main", 1, 1, 0, 0, 0);
    g_seen = read_registry();
    g_entries_seen = dulm_registry.subcycle_lists[0]->entry_count;
    return 0;
}

class PerFramePassTest : public WholeListsTest {
protected:
    void SetUp() override {
        WholeListsTest::SetUp();
        desc_ = make_test_descriptor("test", "Plug");
        desc_.create = plug_create;
        desc_.destroy = plug_destroy;
        desc_.handle_input = plug_input;
        desc_.draw = plug_draw;
        ASSERT_EQ(dulm_register_builder(&desc_), 0);
        fake_console_.set_window(80, 24);
        ASSERT_EQ(dulm_select_scene("main"), 0);
    }
    DulmBuilderDesc desc_{};
};

TEST_F(PerFramePassTest, EveryEntryLiveAtTheStartAndNotFreedIsCalledOnceInOrder) {
    struct Case {
        const char *name;
        int at;
        std::vector<int> free_rel;
        bool make;
    };
    const std::vector<Case> cases = {
        {"frees an earlier one", 2, {-2}, false},
        {"frees two earlier ones", 3, {-1, -3}, false},
        {"frees a later one", 1, {2}, false},
        {"frees itself", 2, {0}, false},
        {"frees itself and the one before", 2, {0, -1}, false},
        {"makes a new one", 1, {}, true},
        {"frees an earlier one and makes one", 3, {-3}, true},
    };
    for (int n : {5, 43, 100}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n));
            g_uids.clear();
            for (int i = 0; i < n; ++i)
                g_uids.push_back(dulm_object_create_ex("test", "Plug", "main", 1, 1, 0, 0, 0));
            // The acting entry stands in the middle of a long list.
            const int at = n > 5 ? c.at + n / 2 : c.at;
            g_plan = Plan{at, c.free_rel, c.make};
            std::set<int> freed;
            for (int rel : c.free_rel) freed.insert(g_uids[size_t(at + rel)]);
            std::vector<int> expected;
            for (int i = 0; i < n; ++i) {
                const int uid = g_uids[size_t(i)];
                // A freed entry is not called, unless its call came first.
                if (!freed.count(uid) || i <= at) expected.push_back(uid);
            }
            g_calls.clear();
            g_acted = false;
            dulm_main_loop();
            ASSERT_TRUE(g_acted);
            // A reader in the handler finds the lists whole, their counts true.
            EXPECT_EQ(g_seen, "");
            EXPECT_EQ(g_entries_seen, n - int(freed.size()) + (c.make ? 1 : 0));
            // A new object's entry comes last, after every old one.
            std::vector<int> old_calls(g_calls.begin(),
                                       g_calls.begin() + long(std::min(g_calls.size(), expected.size())));
            EXPECT_EQ(old_calls, expected);
            ASSERT_EQ(read_registry(), "");
            dulm_clear_scene("main");
        }
    }
}

}  // namespace
