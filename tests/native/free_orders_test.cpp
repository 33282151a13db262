// Objects leave long lists in any order: oldest first, newest first, at random, from the
// middle outwards, with new objects made between. After each call the scene's roots, a
// container's children and the per-frame entries are whole and keep the order the objects
// were made in, by direct calls and inside one stream; and so they stay when any one
// allocation of the run fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "stream_writer.h"
#include "support/counting_builder.h"
#include "support/registry_reader.h"
#include "engine/dulm_plugin.h"

namespace {

enum class Order { kOldest, kNewest, kRandom, kMiddleOut };
const char *name_of(Order o) {
    switch (o) {
    case Order::kOldest: return "oldest first";
    case Order::kNewest: return "newest first";
    case Order::kRandom: return "random";
    case Order::kMiddleOut: return "middle out";
    }
    return "?";
}

// Positions 0..n-1 in the order the case frees them.
std::vector<size_t> free_order(Order o, size_t n) {
    std::vector<size_t> at(n);
    for (size_t k = 0; k < n; ++k) at[k] = k;
    if (o == Order::kNewest) std::reverse(at.begin(), at.end());
    if (o == Order::kRandom) std::shuffle(at.begin(), at.end(), std::mt19937(11));
    if (o == Order::kMiddleOut) {
        std::vector<size_t> out;
        for (size_t d = 0; out.size() < n; ++d) {
            if (n / 2 >= d) out.push_back(n / 2 - d);
            if (d > 0 && n / 2 + d < n) out.push_back(n / 2 + d);
        }
        at = out;
    }
    return at;
}

const Order kOrders[] = {Order::kOldest, Order::kNewest, Order::kRandom, Order::kMiddleOut};

class FreeOrdersTest : public SceneModelTest {
protected:
    // Where the objects stand: the roots, or the children of one container.
    int parent_ = -1;
    std::vector<int> live_;  // the objects in the lists, in the order they were made

    void make_objects(int n, bool under_parent) {
        parent_ = under_parent ? make() : -1;
        ASSERT_GT(under_parent ? parent_ : 1, 0);
        for (int k = 0; k < n; ++k) {
            const int uid = make();
            ASSERT_GT(uid, 0);
            if (under_parent) {
                ASSERT_EQ(dulm_set_buffer_parent("main", uid, parent_), 0);
            }
            live_.push_back(uid);
        }
    }

    // One more object where the others are; false when its creation failed (it then stands
    // nowhere).
    bool make_one() {
        const int uid = make();
        if (uid <= 0) return false;
        if (parent_ > 0 && dulm_set_buffer_parent("main", uid, parent_) != 0) {
            dulm_free_buffer("main", uid);
            return false;
        }
        live_.push_back(uid);
        return true;
    }

    void free_one(int uid) {
        dulm_free_buffer("main", uid);
        live_.erase(std::find(live_.begin(), live_.end(), uid));
    }

    // The list the objects stand in, and the per-frame entries, against `live_` (the
    // container, made first, leads the per-frame list).
    std::string check() {
        std::string faults = read_registry();
        const DulmScene *s = scene();
        const int32_t *items = s->roots;
        int32_t count = s->root_count;
        if (parent_ > 0) {
            const DulmBuffer *p = buffer(parent_);
            if (!p) return faults + "the container is gone\n";
            items = p->children;
            count = p->children_count;
        }
        const std::vector<int> listed(items, items + count);
        if (listed != live_) faults += "the list holds other objects or another order\n";
        const DulmSubcycleList *l = dulm_registry.subcycle_lists[dulm_subcycle_list_find("main")];
        std::vector<int> entries;
        for (int32_t i = 0; i < l->entry_count; ++i)
            entries.push_back(l->entries[i] && l->entries[i]->object ? l->entries[i]->object->uid : 0);
        std::vector<int> want_entries = live_;
        if (parent_ > 0) want_entries.insert(want_entries.begin(), parent_);
        if (entries != want_entries) faults += "the per-frame entries hold others or another order\n";
        if (counting::live_states() != int(want_entries.size())) faults += "a state was lost or kept\n";
        return faults;
    }

    // Makes `more` objects, then frees those made before at the order's positions one by
    // one, making a new one after every third free when `remake`; the lists are checked
    // after each call.
    void run(Order order, bool remake, std::string *faults, int more = 0) {
        const std::vector<int> made = live_;
        for (int k = 0; k < more; ++k) {
            make_one();
            const std::string f = check();
            if (!f.empty()) {
                *faults += "after making an object: " + f;
                return;
            }
        }
        int step = 0;
        for (size_t at : free_order(order, made.size())) {
            free_one(made[at]);
            if (remake && ++step % 3 == 0) make_one();
            const std::string f = check();
            if (!f.empty()) {
                *faults += "after freeing " + std::to_string(made[at]) + ": " + f;
                return;
            }
        }
    }

    void clear() {
        dulm_clear_scene("main");
        live_.clear();
        parent_ = -1;
    }
};

// Lists short enough to close at once and long enough to keep holes and an index while they
// are changed, as roots and as one container's children.
TEST_F(FreeOrdersTest, EveryListStaysWholeAndInOrderAfterEachDirectFree) {
    for (int n : {20, 40, 300}) {
        for (bool under_parent : {false, true}) {
            for (bool remake : {false, true}) {
                for (Order order : kOrders) {
                    SCOPED_TRACE(std::to_string(n) + (under_parent ? " children, " : " roots, ") +
                                 name_of(order) + (remake ? ", new objects between" : ""));
                    make_objects(n, under_parent);
                    std::string faults;
                    run(order, remake, &faults);
                    EXPECT_EQ(faults, "");
                    clear();
                }
            }
        }
    }
}

// One stream frees every object in the order given: the lists are whole and in order once
// it ends.
TEST_F(FreeOrdersTest, EveryListIsWholeAndInOrderAfterAStreamOfFrees) {
    for (bool under_parent : {false, true}) {
        for (Order order : kOrders) {
            SCOPED_TRACE(std::string(under_parent ? "children, " : "roots, ") + name_of(order));
            make_objects(300, under_parent);
            const std::vector<int> made = live_;
            const std::vector<size_t> at = free_order(order, made.size());
            Stream s;
            s.strings({"main"});
            for (size_t k = 0; k < at.size() / 2; ++k) {
                s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(made[at[k]]));
                live_.erase(std::find(live_.begin(), live_.end(), made[at[k]]));
            }
            EXPECT_EQ(s.execute(), int(at.size() / 2) + 1);
            EXPECT_EQ(check(), "");
            clear();
        }
    }
}

// Any one allocation of the run may fail, a free's or a creation's (the lists grow past their
// blocks, then shrink): every list stays whole and in order after each call, each freed
// object is gone and each made one is listed once.
TEST_F(FreeOrdersTest, AnAllocationFailureAtEveryStepLeavesEveryListWholeAndInOrder) {
    for (bool under_parent : {false, true}) {
        for (Order order : kOrders) {
            SCOPED_TRACE(std::string(under_parent ? "children, " : "roots, ") + name_of(order));
            make_objects(48, under_parent);
            const uint64_t before = dulm_alloc_calls();
            std::string faults;
            run(order, true, &faults, 20);
            const uint64_t calls = dulm_alloc_calls() - before;
            ASSERT_EQ(faults, "");
            ASSERT_GT(calls, 0u);
            clear();
            for (uint64_t nth = 1; nth <= calls && faults.empty(); ++nth) {
                make_objects(48, under_parent);
                dulm_alloc_fail_at(nth);
                run(order, true, &faults, 20);
                dulm_alloc_fail_at(0);
                if (!faults.empty()) faults = "allocation " + std::to_string(nth) + " failing, " + faults;
                clear();
            }
            EXPECT_EQ(faults, "");
        }
    }
}

// Lists whose order is not the order of their uids: roots placed by z so that later uids
// stand before earlier ones, per-frame entries entered again out of uid order, and uids
// spread unevenly (objects of another scene made between). A lookup that guesses positions
// from the uids must still find each one, after every direct free and after a stream.
class UnevenListsTest : public SceneModelTest {
protected:
    struct Root {
        int z;
        int uid;
    };
    std::vector<Root> roots_;   // in stacking order: ascending z, equal z in insertion order
    std::vector<int> entries_;  // in the order their states were entered

    void SetUp() override {
        SceneModelTest::SetUp();
        ASSERT_EQ(dulm_init_scene("other"), 0);
    }

    void place_root(int uid, int z) {
        if (z != 0) {
            ASSERT_EQ(dulm_set_buffer_z_index("main", uid, z), 0);
        }
        auto at = std::find_if(roots_.begin(), roots_.end(), [&](const Root &r) { return r.z > z; });
        roots_.insert(at, Root{z, uid});
    }

    // n objects; every fifth takes a z below the others', every seventh leaves a gap of
    // uids behind it, every third has its state made again (its entry goes to the end).
    void make_uneven(int n) {
        for (int k = 0; k < n; ++k) {
            const int uid = make();
            ASSERT_GT(uid, 0);
            entries_.push_back(uid);
            place_root(uid, k % 5 == 0 ? -1 - k % 3 : 0);
            for (int g = 0; k % 7 == 0 && g < 1 + k % 40; ++g) {
                ASSERT_GT(make("other"), 0);
            }
        }
        std::vector<int> again;
        for (size_t k = 0; k < entries_.size(); k += 3) again.push_back(entries_[k]);
        for (int uid : again) {
            dulm_subcycle_free("main", uid);
            ASSERT_EQ(dulm_subcycle_init("main", dulm_get_object_addr_by_uid(uid)), 0);
            entries_.erase(std::find(entries_.begin(), entries_.end(), uid));
            entries_.push_back(uid);
        }
    }

    void forget(int uid) {
        roots_.erase(std::find_if(roots_.begin(), roots_.end(), [&](const Root &r) { return r.uid == uid; }));
        entries_.erase(std::find(entries_.begin(), entries_.end(), uid));
    }

    std::string check() {
        std::string faults = read_registry();
        const DulmScene *s = scene();
        std::vector<int> want_roots;
        for (const Root &r : roots_) want_roots.push_back(r.uid);
        if (std::vector<int>(s->roots, s->roots + s->root_count) != want_roots)
            faults += "the roots hold other objects or another order\n";
        const DulmSubcycleList *l = dulm_registry.subcycle_lists[dulm_subcycle_list_find("main")];
        std::vector<int> listed;
        for (int32_t i = 0; i < l->entry_count; ++i)
            listed.push_back(l->entries[i] && l->entries[i]->object ? l->entries[i]->object->uid : 0);
        if (listed != entries_) faults += "the per-frame entries hold others or another order\n";
        return faults;
    }
};

TEST_F(UnevenListsTest, ListsOutOfUidOrderStayWholeAndInOrderAfterEachDirectFree) {
    for (int n : {40, 300}) {
        for (Order order : kOrders) {
            SCOPED_TRACE(std::to_string(n) + " objects, " + name_of(order));
            make_uneven(n);
            ASSERT_EQ(check(), "");
            const std::vector<int> made = entries_;
            std::string faults;
            for (size_t at : free_order(order, made.size())) {
                dulm_free_buffer("main", made[at]);
                forget(made[at]);
                faults = check();
                if (!faults.empty()) {
                    faults = "after freeing " + std::to_string(made[at]) + ": " + faults;
                    break;
                }
            }
            EXPECT_EQ(faults, "");
            EXPECT_EQ(scene()->root_count, 0);
            dulm_clear_scene("main");
            roots_.clear();
            entries_.clear();
        }
    }
}

TEST_F(UnevenListsTest, ListsOutOfUidOrderAreWholeAndInOrderAfterAStreamOfFrees) {
    for (Order order : kOrders) {
        SCOPED_TRACE(name_of(order));
        make_uneven(300);
        const std::vector<int> made = entries_;
        const std::vector<size_t> at = free_order(order, made.size());
        Stream st;
        st.strings({"main"});
        for (size_t k = 0; k < at.size() / 2; ++k) {
            st.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(made[at[k]]));
            forget(made[at[k]]);
        }
        EXPECT_EQ(st.execute(), int(at.size() / 2) + 1);
        EXPECT_EQ(check(), "");
        dulm_clear_scene("main");
        roots_.clear();
        entries_.clear();
    }
}

}  // namespace
