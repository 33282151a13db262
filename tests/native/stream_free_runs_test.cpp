// A stream's run of consecutive frees: each free leaves every list at once, and the builders'
// destroys run once the run is over, with every list whole, in the order the frees were
// recorded, before the stream's next record. The same frees by direct calls in a twin scene
// are the reference for what the lists hold afterwards and for the order of the destroys;
// any one allocation of the stream may fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "stream_writer.h"
#include "support/counting_builder.h"
#include "support/registry_reader.h"
#include "engine/dulm_plugin.h"

namespace {

constexpr int kRoots = 120;
constexpr int kContainerAt = 50;  // the root that holds children, in the container shape
constexpr int kChildren = 40;

// What the builder's calls saw, in the order they came.
std::vector<std::string> g_log;
std::string g_faults;
std::map<int, int> g_index_of;  // uid -> the object's place in its scene's creation order
std::vector<int> g_twin_live;   // buffers live in scene "twin" at each destroy

// An object's creation place; objects made after the scene was built come last.
constexpr int kMadeLater = 1 << 20;
int place_of(int uid) {
    const auto it = g_index_of.find(uid);
    return it == g_index_of.end() ? kMadeLater : it->second;
}

struct Logged {
    int uid;
};

void *l_create(void *, DulmObject *obj) {
    g_log.push_back("create");
    return new Logged{obj->uid};
}

void l_destroy(void *state) {
    auto *s = static_cast<Logged *>(state);
    const std::string f = read_registry();
    if (!f.empty()) g_faults += "destroy of " + std::to_string(s->uid) + ": " + f;
    // A creation that fails after its builder's create destroys the state it unwinds.
    if (place_of(s->uid) != kMadeLater && dulm_find_buffer_by_uid(s->uid))
        g_faults += "destroy of a listed buffer\n";
    const DulmScene *twin = dulm_get_scene("twin");
    g_twin_live.push_back(twin ? twin->buffer_count : -1);
    g_log.push_back("destroy " + std::to_string(place_of(s->uid)));
    delete s;
}

enum class Order { kOldest, kNewest, kRandom, kMiddle };

// Positions 0..n-1 in the order the case frees them.
std::vector<int> order_of(Order o, int n) {
    std::vector<int> at(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) at[size_t(k)] = k;
    if (o == Order::kNewest) std::reverse(at.begin(), at.end());
    if (o == Order::kRandom) std::shuffle(at.begin(), at.end(), std::mt19937(7));
    if (o == Order::kMiddle) {
        std::vector<int> out;
        for (int d = 0; int(out.size()) < n; ++d) {
            if (n / 2 - d >= 0) out.push_back(n / 2 - d);
            if (d > 0 && n / 2 + d < n) out.push_back(n / 2 + d);
        }
        at = out;
    }
    return at;
}

struct Case {
    const char *name;
    Order order;
    bool container;       // one root holds children, freed among the others
    bool create_between;  // a create record splits the frees into two runs
};

class StreamFreeRunsTest : public SceneModelTest {
protected:
    void SetUp() override {
        SceneModelTest::SetUp();
        desc_ = make_test_descriptor("test", "Logged");
        desc_.create = l_create;
        desc_.destroy = l_destroy;
        ASSERT_EQ(dulm_register_builder(&desc_), 0);
        ASSERT_EQ(dulm_init_scene("twin"), 0);
        g_log.clear();
        g_faults.clear();
        g_index_of.clear();
    }

    // Clears the scenes; what their clears' destroys saw is no free's.
    static void clear_scenes() {
        dulm_clear_scene("main");
        dulm_clear_scene("twin");
        g_log.clear();
        g_faults.clear();
        g_twin_live.clear();
        g_index_of.clear();
    }

    // Makes the scene's objects; their uids in creation order.
    std::vector<int> build(const char *scene, bool container) {
        std::vector<int> made;
        for (int k = 0; k < kRoots; ++k) {
            made.push_back(dulm_object_create_ex("test", "Logged", scene, 0.1f, 0.1f, 0, 0, 1));
            if (!container || k != kContainerAt) continue;
            const int parent = made.back();
            for (int c = 0; c < kChildren; ++c) {
                made.push_back(dulm_object_create_ex("test", "Logged", scene, 0.1f, 0.1f, 0, 0, 0));
                EXPECT_EQ(dulm_set_buffer_parent(scene, made.back(), parent), 0);
            }
        }
        for (size_t i = 0; i < made.size(); ++i) g_index_of[made[i]] = int(i);
        return made;
    }

    // The positions freed, in order: every object but each seventh, the container among them.
    static std::vector<int> frees_of(Order o, int n) {
        std::vector<int> out;
        for (int at : order_of(o, n))
            if (at % 7 != 3) out.push_back(at);
        return out;
    }

    // A scene's lists as creation places: roots, the container's children, per-frame entries.
    static std::string lists_of(const char *name, const std::vector<int> &made, bool container) {
        const DulmScene *s = dulm_get_scene(name);
        auto places = [](const int32_t *items, int32_t n) {
            std::string out;
            for (int32_t i = 0; i < n; ++i) out += std::to_string(place_of(items[i])) + " ";
            return out;
        };
        std::string out = "roots: " + places(s->roots, s->root_count);
        const DulmBuffer *p = container ? dulm_find_buffer_by_uid(made[kContainerAt]) : nullptr;
        if (p) out += "| children: " + places(p->children, p->children_count);
        const DulmSubcycleList *l = dulm_registry.subcycle_lists[dulm_subcycle_list_find(name)];
        out += "| entries: ";
        int last = -1;
        for (int32_t i = 0; i < l->entry_count; ++i) {
            const DulmSubcycle *e = l->entries[i];
            const int at = e && e->object ? place_of(e->object->uid) : -1;
            if (at <= last) out += "(out of order) ";
            last = at;
            out += std::to_string(at) + " ";
        }
        return out;
    }

    // One stream of the frees in scene "twin" (a create record after the first `split`).
    static Stream stream_of(const std::vector<int> &made, const std::vector<int> &frees, size_t split) {
        Stream s;
        s.strings({"twin", "test:Logged"});
        for (size_t k = 0; k < frees.size(); ++k) {
            if (k == split)
                s.record(DULM_CMD_OBJECT_CREATE_EX,
                         Payload().u32(1).u32(0).f32(0.1f).f32(0.1f).f32(0).f32(0).i32(0));
            s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(made[size_t(frees[k])]));
        }
        return s;
    }

    DulmBuilderDesc desc_{};
};

const Case kCases[] = {
    {"oldest first", Order::kOldest, false, false},
    {"newest first", Order::kNewest, false, false},
    {"random", Order::kRandom, false, false},
    {"middle out", Order::kMiddle, false, false},
    {"oldest first, a container among them", Order::kOldest, true, false},
    {"newest first, a container among them", Order::kNewest, true, false},
    {"random, a container among them", Order::kRandom, true, false},
    {"middle out, a container among them", Order::kMiddle, true, false},
    {"random, a create between", Order::kRandom, false, true},
    {"middle out, a container and a create between", Order::kMiddle, true, true},
};

// The stream leaves the lists the direct calls leave, whole and in creation order, and runs
// the same destroys in the same order; each destroy of a run runs after the run's last free.
TEST_F(StreamFreeRunsTest, ARunOfFreesLeavesTheListsOfDirectFreesAndDestroysAfterIt) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> direct = build("main", c.container);
        const std::vector<int> streamed = build("twin", c.container);
        const std::vector<int> frees = frees_of(c.order, int(direct.size()));
        const size_t split = c.create_between ? frees.size() / 3 : frees.size();

        g_log.clear();
        for (size_t k = 0; k < frees.size(); ++k) {
            if (k == split) dulm_object_create_ex("test", "Logged", "main", 0.1f, 0.1f, 0, 0, 0);
            dulm_free_buffer("main", direct[size_t(frees[k])]);
        }
        const std::vector<std::string> direct_log = g_log;

        g_log.clear();
        const Stream s = stream_of(streamed, frees, split);
        EXPECT_EQ(s.execute(), int(frees.size() + (c.create_between ? 2 : 1)));
        EXPECT_EQ(g_log, direct_log);
        EXPECT_EQ(g_faults, "");
        EXPECT_EQ(read_registry(), "");
        EXPECT_EQ(lists_of("twin", streamed, c.container), lists_of("main", direct, c.container));
        EXPECT_EQ(lists_of("twin", streamed, c.container).find("out of order"), std::string::npos);
        clear_scenes();
    }
}

// Every destroy of a run sees the run's frees all done: a destroy that ran before the run
// ended, or after the stream's next record, sees another count of live buffers.
TEST_F(StreamFreeRunsTest, EachDestroyOfARunSeesEveryFreeOfItsRunDone) {
    for (bool container : {false, true}) {
        SCOPED_TRACE(container ? "a container among them" : "leaves");
        const std::vector<int> made = build("twin", container);
        const std::vector<int> frees = frees_of(Order::kRandom, int(made.size()));
        const size_t split = frees.size() / 3;
        g_twin_live.clear();
        stream_of(made, frees, split).execute();
        const int first_run_left = int(made.size()) - int(split);
        const int end_left = first_run_left + 1 - int(frees.size() - split);
        std::vector<int> want(split, first_run_left);
        want.insert(want.end(), frees.size() - split, end_left);
        EXPECT_EQ(g_twin_live, want);
        EXPECT_EQ(g_faults, "");
        clear_scenes();
    }
}

// A run whose frees name two scenes in turn, uids that are not there and uids freed twice,
// and that ends in frees too short for their payload: each free finds what its direct call
// finds, whatever the frees read ahead of it name, and the short ones are skipped.
TEST_F(StreamFreeRunsTest, FreesOfTwoScenesInTurnAndOfMissingUidsLeaveWhatDirectCallsLeave) {
    for (bool container : {false, true}) {
        SCOPED_TRACE(container ? "a container among them" : "leaves");
        const std::vector<int> direct = build("main", container);
        const std::vector<int> streamed = build("twin", container);
        const std::vector<int> frees = frees_of(Order::kRandom, int(direct.size()));
        g_log.clear();
        for (int at : frees) dulm_free_buffer("main", direct[size_t(at)]);
        const std::vector<std::string> direct_log = g_log;

        Stream s;
        s.strings({"twin", "test:Logged", "main"});
        for (size_t k = 0; k < frees.size(); ++k) {
            const int uid = streamed[size_t(frees[k])];
            s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(uid));
            s.record(DULM_CMD_BUFFER_FREE, Payload().u32(2).i32(1 << 24 | int(k)));
            if (k % 5 == 0) s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(uid));
        }
        s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0));
        s.record(DULM_CMD_BUFFER_FREE, Payload());
        g_log.clear();
        s.execute();
        EXPECT_EQ(g_log, direct_log);
        EXPECT_EQ(g_faults, "");
        EXPECT_EQ(read_registry(), "");
        EXPECT_EQ(lists_of("twin", streamed, container), lists_of("main", direct, container));
        clear_scenes();
    }
}

// Any one allocation of the stream failing: the stream takes every record, every list is whole
// and in creation order, each freed object's state is destroyed exactly once, in the order of
// the frees, and each object still listed keeps its state.
TEST_F(StreamFreeRunsTest, AnAllocationFailureAtEveryStepOfARunKeepsListsAndDestroysSound) {
    for (bool container : {false, true}) {
        for (Order order : {Order::kRandom, Order::kMiddle}) {
            SCOPED_TRACE(std::string(container ? "a container among them, " : "leaves, ") +
                         (order == Order::kRandom ? "random" : "middle out"));
            std::vector<int> made = build("twin", container);
            const std::vector<int> frees = frees_of(order, int(made.size()));
            const size_t split = frees.size() / 2;
            const uint64_t before = dulm_alloc_calls();
            stream_of(made, frees, split).execute();
            const uint64_t calls = dulm_alloc_calls() - before;
            ASSERT_GT(calls, 0u);
            clear_scenes();
            std::string faults;
            for (uint64_t nth = 1; nth <= calls && faults.empty(); ++nth) {
                made = build("twin", container);
                const Stream s = stream_of(made, frees, split);
                g_log.clear();
                g_faults.clear();
                dulm_alloc_fail_at(nth);
                const int taken = s.execute();
                dulm_alloc_fail_at(0);
                std::string f = g_faults + read_registry();
                if (taken != int(frees.size()) + 2) f += "the stream took " + std::to_string(taken) + " records\n";
                // The destroys: the freed objects that are gone, in the order of the frees;
                // a create that was made comes after the first run's.
                std::vector<std::string> want, got;
                size_t first_run = 0;
                for (size_t k = 0; k < frees.size(); ++k) {
                    if (dulm_find_buffer_by_uid(made[size_t(frees[k])])) continue;
                    want.push_back("destroy " + std::to_string(frees[k]));
                    if (k < split) first_run += 1;
                }
                const std::string unwound = "destroy " + std::to_string(kMadeLater);
                for (size_t k = 0; k < g_log.size(); ++k) {
                    if (g_log[k] == unwound) continue;  // a failed create's own state
                    if (g_log[k] != "create") got.push_back(g_log[k]);
                    else if (got.size() != first_run) f += "the create ran amid a run's destroys\n";
                }
                if (got != want) f += "the destroys ran otherwise\n";
                if (lists_of("twin", made, container).find("out of order") != std::string::npos)
                    f += "the per-frame entries are out of order\n";
                if (!f.empty()) faults = "allocation " + std::to_string(nth) + " failing: " + f;
                clear_scenes();
            }
            EXPECT_EQ(faults, "");
        }
    }
}

}  // namespace
