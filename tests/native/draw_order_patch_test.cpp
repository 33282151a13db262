// The kept draw order follows structure changes: a buffer made, freed (its children moved
// up), given another parent or z index is patched into the order, which must be the one a
// walk over the scene gives, served without the walk.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "composite_scene.h"
#include "engine/door/changes.h"
#include "support/kept_checking.h"

namespace {

using DrawOrderPatch = CompositeSceneTest;

// The order as the walk gives it: each root's subtree in turn (children lists in order, holes
// passed over), then every buffer no root reaches, by flat index.
void walk(const DulmScene *scene, int uid, std::vector<int> &out, std::vector<char> &seen) {
    const DulmBuffer *b = uid > 0 ? dulm_scene_buffer(scene, uid) : nullptr;
    if (!b || seen[(size_t)b->flat_index]) return;
    seen[(size_t)b->flat_index] = 1;
    out.push_back(uid);
    for (int i = 0; i < b->children_count; ++i) walk(scene, b->children[i], out, seen);
}

std::vector<int> walked(const DulmScene *scene) {
    std::vector<int> out;
    std::vector<char> seen((size_t)scene->buffer_count, 0);
    for (int i = 0; i < scene->root_count; ++i) walk(scene, scene->roots[i], out, seen);
    for (int i = 0; i < scene->buffer_count; ++i) walk(scene, scene->buffers[i]->object->uid, out, seen);
    return out;
}

// Whether `uid` descends from `ancestor`.
bool parent_chain_holds(const DulmScene *scene, int uid, int ancestor) {
    const DulmBuffer *b = dulm_scene_buffer(scene, uid);
    for (int steps = 0; b && b->parent_uid > 0 && steps < scene->buffer_count; ++steps) {
        if (b->parent_uid == ancestor) return true;
        b = dulm_scene_buffer(scene, b->parent_uid);
    }
    return false;
}

std::vector<int> kept(DulmScene *scene) {
    const int n = dulm_build_traversal(scene);
    const dulm::CompositorState &s = dulm::compositor();
    return std::vector<int>(s.order, s.order + (n > 0 ? n : 0));
}

TEST_F(DrawOrderPatch, PatchedOrderIsTheWalkedOne) {
    const DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        dulm_clear_scene("s");
        std::vector<int> uids;
        const auto any = [&] { return uids[(size_t)pick(0, (int)uids.size() - 1)]; };
        for (int i = 0; i < 40; ++i)
            uids.push_back(add(0, 0, 1, 1, c, uids.empty() || pick(0, 2) == 0 ? -1 : any(), pick(-1, 1)));
        ASSERT_EQ(kept(scene), walked(scene));
        int served = 0, steps = 0;
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(step);
            switch (uids.empty() ? 0 : pick(0, 5)) {
            case 0:  // a new root
                uids.push_back(add(0, 0, 1, 1, c, -1, pick(-2, 2)));
                break;
            case 1:  // a new child, in its list by z
                uids.push_back(add(0, 0, 1, 1, c, any(), pick(-2, 2)));
                break;
            case 2:  // another parent, or none (a cycle is refused)
                dulm_set_buffer_parent("s", any(), pick(0, 3) == 0 ? -1 : any());
                break;
            case 3:  // restacked among its siblings
                dulm_set_buffer_z_index("s", any(), pick(-3, 3));
                break;
            default: {  // freed, its children moved into its parent's list
                const int gone = any();
                dulm_free_buffer("s", gone);
                uids.erase(std::find(uids.begin(), uids.end(), gone));
                break;
            }
            }
            if (uids.empty()) continue;
            // Several changes between builds at times, as between two frames.
            if (pick(0, 2) == 0) continue;
            ASSERT_EQ(kept(scene), walked(scene));
            served += dulm_compositor_get_last_traversal_cache_hit();
            ++steps;
        }
        // Nearly every order was patched rather than walked (a buffer with many children
        // freed is walked).
        EXPECT_GT(served * 10, steps * 8) << served << " of " << steps;
    }
}

// Every buffer's entry as the map from flat indices gives it, against its place in the walk;
// and each entry's span and parent.
std::string entries_found(DulmScene *scene, const std::vector<int> &walk) {
    const dulm::CompositorState &s = dulm::compositor();
    const int n = int(walk.size());
    std::string faults;
    for (int i = 0; i < n; ++i) {
        const DulmBuffer *b = dulm_scene_buffer(scene, walk[size_t(i)]);
        if (dulm::order_entry(s, b, n) != i) faults += "entry " + std::to_string(i) + " found elsewhere\n";
        const int parent = dulm::parent_entry(s, i);
        const DulmBuffer *p = b && b->parent_uid > 0 ? dulm_scene_buffer(scene, b->parent_uid) : nullptr;
        if (parent != (p ? dulm::order_entry(s, p, n) : -1)) faults += "entry " + std::to_string(i) + " has another parent\n";
        int span = 1;
        while (i + span < n && parent_chain_holds(scene, walk[size_t(i + span)], walk[size_t(i)])) ++span;
        if (s.order_span[i] != span) faults += "entry " + std::to_string(i) + " spans otherwise\n";
    }
    return faults;
}

// Long lists lose rows at random places (leaves, and parents of a few whose children take
// their place; at times the order's last), between rows put at their ends or among them by
// z, several changes between builds at times: the map from flat indices keeps the places of what it lost and is written
// again now and then, and each build must find every entry where the walk puts it.
TEST_F(DrawOrderPatch, LongListsFindEveryEntryThroughRandomCuts) {
    const DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        dulm_clear_scene("s");
        std::vector<int> lists, rows;  // the lists' parents, and every buffer below them
        for (int l = 0; l < 3; ++l) lists.push_back(add(0, 0, 1, 1, c));
        const auto any_row = [&] { return rows[size_t(pick(0, int(rows.size()) - 1))]; };
        const auto add_row = [&](int z) {
            const int parent = rows.empty() || pick(0, 9) > 0 ? lists[size_t(pick(0, 2))] : any_row();
            rows.push_back(add(0, 0, 1, 1, c, parent, z));
        };
        for (int k = 0; k < 1500; ++k) add_row(0);
        std::vector<int> walk = walked(scene);
        ASSERT_EQ(kept(scene), walk);
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            const int what = pick(0, 9);
            if (what < 5) {  // a row freed, its children (if any) into its list; at times the last
                const int last = walked(scene).back();
                const bool row = std::find(rows.begin(), rows.end(), last) != rows.end();
                const int gone = what == 0 && row ? last : any_row();
                dulm_free_buffer("s", gone);
                rows.erase(std::find(rows.begin(), rows.end(), gone));
            } else if (what < 8) {  // a row at a list's end
                add_row(0);
            } else {  // a row among a list's rows, by z
                add_row(pick(-2, 2));
            }
            if (pick(0, 3) == 0) continue;
            walk = walked(scene);
            ASSERT_EQ(kept(scene), walk);
            ASSERT_EQ(entries_found(scene, walk), "");
        }
    }
}

// The kept order read as the compositor reads it, holes included: every buffer of the walk
// at an entry its flat index finds, in the walk's order; each entry's subtree over the
// entries up to the next that is not its descendant (holes among them); its parent's
// entry; each hole empty. "" when it holds.
std::string holed_entries_found(DulmScene *scene, const std::vector<int> &walk) {
    const dulm::CompositorState &s = dulm::compositor();
    const int n = dulm::draw_order_length(scene);
    std::string faults;
    std::vector<int> at(walk.size());
    int holes = 0;
    for (int e = 0; e < n; ++e)
        if (s.order[e] == 0 && (++holes, s.order_buffers[e] || s.order_span[e] != 1))
            faults += "hole " + std::to_string(e) + " not empty\n";
    if (holes != s.order_holes || n - holes != int(walk.size())) return faults + "holes miscounted\n";
    for (size_t i = 0; i < walk.size(); ++i) {
        at[i] = dulm::order_entry(s, dulm_scene_buffer(scene, walk[i]), n);
        if (at[i] < 0 || (i > 0 && at[i] <= at[i - 1])) return faults + "entry " + std::to_string(i) + " out of order\n";
    }
    for (size_t i = 0; i < walk.size(); ++i) {
        size_t past = i + 1;
        while (past < walk.size() && parent_chain_holds(scene, walk[past], walk[i])) ++past;
        const int end = past < walk.size() ? at[past] : n;
        const int span = s.order_span[at[i]];
        if (at[i] + span > end || (past > i + 1 && at[past - 1] >= at[i] + span))
            faults += "entry " + std::to_string(at[i]) + " spans otherwise\n";
        const DulmBuffer *b = dulm_scene_buffer(scene, walk[i]);
        const DulmBuffer *p = b->parent_uid > 0 ? dulm_scene_buffer(scene, b->parent_uid) : nullptr;
        if (dulm::parent_entry(s, at[i]) != (p ? dulm::order_entry(s, p, n) : -1))
            faults += "entry " + std::to_string(at[i]) + " has another parent\n";
    }
    return faults;
}

// Lists long enough that frees far from both ends leave holes, among every other change
// (rows freed with their children taken up, rows put by z, moved to another list or
// restacked, the order's last freed): between the changes the order is read with its
// holes, and closed (for a caller outside the compositor) it is the walk's.
TEST_F(DrawOrderPatch, HolesInLongListsKeepTheWalkedOrder) {
    const DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        dulm_clear_scene("s");
        std::vector<int> lists, rows;
        for (int l = 0; l < 3; ++l) lists.push_back(add(0, 0, 1, 1, c));
        const auto any_row = [&] { return rows[size_t(pick(0, int(rows.size()) - 1))]; };
        const auto add_row = [&](int z) {
            const int parent = rows.empty() || pick(0, 19) > 0 ? lists[size_t(pick(0, 2))] : any_row();
            rows.push_back(add(0, 0, 1, 1, c, parent, z));
        };
        for (int k = 0; k < 7000; ++k) add_row(0);
        ASSERT_EQ(kept(scene), walked(scene));
        int most_holes = 0;
        for (int step = 0; step < 500; ++step) {
            SCOPED_TRACE(step);
            const int what = pick(0, 19);
            if (what < 12) {  // a row freed; at times the last
                const int last = walked(scene).back();
                const bool row = std::find(rows.begin(), rows.end(), last) != rows.end();
                const int gone = what == 0 && row ? last : any_row();
                dulm_free_buffer("s", gone);
                rows.erase(std::find(rows.begin(), rows.end(), gone));
            } else if (what < 16) {
                add_row(what == 15 ? pick(-2, 2) : 0);
            } else if (what < 18) {  // to another list's end
                dulm_set_buffer_parent("s", any_row(), lists[size_t(pick(0, 2))]);
            } else {
                dulm_set_buffer_z_index("s", any_row(), pick(-2, 2));
            }
            if (pick(0, 2) == 0) continue;
            most_holes = std::max(most_holes, dulm::compositor().order_holes);
            const std::vector<int> walk = walked(scene);
            ASSERT_EQ(holed_entries_found(scene, walk), "");
            if (step % 50 == 0) {
                ASSERT_EQ(kept(scene), walk);
                ASSERT_EQ(entries_found(scene, walk), "");
            }
        }
        EXPECT_GT(most_holes, 0);
    }
}

TEST_F(DrawOrderPatch, FreedParentsChildrenComeBackByZ) {
    const DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    const int a = add(0, 0, 1, 1, c);
    const int p = add(0, 0, 1, 1, c);
    const int hi = add(0, 0, 1, 1, c, p, 5), lo = add(0, 0, 1, 1, c, p, -5);
    const int inner = add(0, 0, 1, 1, c, hi);
    const int z = add(0, 0, 1, 1, c, -1, 1);
    ASSERT_EQ(kept(scene), (std::vector<int>{a, p, lo, hi, inner, z}));
    dulm_free_buffer("s", p);
    EXPECT_EQ(kept(scene), (std::vector<int>{lo, a, z, hi, inner}));
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 1);
    EXPECT_EQ(kept(scene), walked(scene));
}

// Moves that leave a subtree at its entries (into the subtree before it, out of its parent's
// end, restacked alone) keep the order as it is; the spans they change must hold for the
// changes after them.
TEST_F(DrawOrderPatch, MovesThatKeepTheirEntriesKeepTheSpansRight) {
    const DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    const int a = add(0, 0, 1, 1, c);
    const int b = add(0, 0, 1, 1, c);
    const int inner = add(0, 0, 1, 1, c, b);
    const int tail = add(0, 0, 1, 1, c, -1, 2);
    ASSERT_EQ(kept(scene), (std::vector<int>{a, b, inner, tail}));
    const auto same_and_served = [&](const std::vector<int> &want) {
        EXPECT_EQ(kept(scene), want);
        EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 1);
        EXPECT_EQ(kept(scene), walked(scene));
    };
    ASSERT_EQ(dulm_set_buffer_parent("s", b, a), 0);  // a's last child now
    same_and_served({a, b, inner, tail});
    const int d = add(0, 0, 1, 1, c, a);  // after b's subtree, inside a's
    same_and_served({a, b, inner, d, tail});
    ASSERT_EQ(dulm_set_buffer_parent("s", d, -1), 0);  // a root just after a
    same_and_served({a, b, inner, d, tail});
    ASSERT_EQ(dulm_set_buffer_z_index("s", d, 1), 0);  // among the roots, still before tail
    same_and_served({a, b, inner, d, tail});
    const int e = add(0, 0, 1, 1, c, inner);
    same_and_served({a, b, inner, e, d, tail});
    dulm_free_buffer("s", a);  // b comes back among the roots
    same_and_served({b, inner, e, d, tail});
}

TEST_F(DrawOrderPatch, CheckingModeCountsAPatchedOrderThatIsNotTheWalkedOne) {
    const DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    const int a = add(0, 0, 1, 1, c), b = add(0, 0, 1, 1, c);
    ASSERT_EQ(kept(scene), (std::vector<int>{a, b}));
    const int d = add(0, 0, 1, 1, c);
    ASSERT_EQ(kept(scene), (std::vector<int>{a, b, d}));
    ASSERT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 1);
    dulm_test::KeptChecking checks;
    checks.fresh();
    dulm::set_incremental_frames(false);
    EXPECT_EQ(kept(scene), (std::vector<int>{a, b, d}));  // as the walk gives it: nothing found
    EXPECT_EQ(dulm::changes::checking_differences(), 0u);
    dulm::set_incremental_frames(true);
    dulm_set_buffer_z_index("s", a, 2);
    std::swap(dulm::compositor().order[0], dulm::compositor().order[1]);  // a patch gone wrong
    dulm::set_incremental_frames(false);
    EXPECT_EQ(kept(scene), (std::vector<int>{b, d, a}));
    EXPECT_EQ(dulm::changes::checking_differences(), 1u);
    dulm::set_incremental_frames(true);
}

}  // namespace
