// Buffers handed from one list to another (the children of a freed container going up, a
// restack, a move to another parent or to the roots) while one allocation fails: whichever
// allocation fails, the operation either fails whole or completes, and each buffer stands in
// exactly one list. The lists are long (past the length where removals leave holes) and
// nearly full, with the room the operation needs partly in a hole or before the list's start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_builder.h"
#include "support/registry_reader.h"

namespace {

constexpr int kKids = 7;

// The list the buffers are handed within or out of.
enum class Home { kRoots, kBox };
// What moves.
enum class Move { kFreeContainer, kRestack, kToOtherParent, kToRoots };

struct Case {
    const char *name;
    Home home;
    Move move;
    int entries;  // live entries of the home list when the operation starts
    int freed;    // entries freed near the list's front before it (its start moves)
    int at;       // position of the container (or moved buffer) in the home list
};

class FailedHandUpsTest : public SceneModelTest {
protected:
    // The home list, its container and the container's children, with `c.freed` entries
    // freed next to the front of the list first.
    void build(const Case &c) {
        box_ = c.home == Home::kBox ? make() : -1;
        other_ = make();
        std::vector<int> entries;
        for (int i = 0; i < c.entries + c.freed; ++i) {
            entries.push_back(make());
            if (box_ > 0) {
                ASSERT_EQ(dulm_set_buffer_parent("main", entries.back(), box_), 0);
            }
        }
        for (int i = 0; i < c.freed; ++i) dulm_free_buffer("main", entries[size_t(1 + i)]);
        entries.erase(entries.begin() + 1, entries.begin() + 1 + c.freed);
        container_ = entries[size_t(c.at)];
        kids_.clear();
        for (int i = 0; i < kKids; ++i) {
            kids_.push_back(make());
            ASSERT_EQ(dulm_set_buffer_parent("main", kids_.back(), container_), 0);
        }
        ASSERT_EQ(read_registry(), "");
    }

    // Runs the move; whether it took place (the state after it, else the state before).
    bool run(Move m) {
        switch (m) {
        case Move::kFreeContainer:
            dulm_free_buffer("main", container_);
            return buffer(container_) == nullptr;
        case Move::kRestack:
            return dulm_set_buffer_z_index("main", container_, -1) == 0;
        case Move::kToOtherParent:
            return dulm_set_buffer_parent("main", container_, other_) == 0;
        case Move::kToRoots:
            return dulm_set_buffer_parent("main", container_, -1) == 0;
        }
        return false;
    }

    // The buffers the move concerns stand where it put them, or where they were.
    void expect_placed(Move m, bool done) {
        const int home = box_ > 0 ? box_ : -1;
        for (int kid : kids_) {
            ASSERT_NE(buffer(kid), nullptr);
            const int parent = m == Move::kFreeContainer && done ? home : container_;
            EXPECT_EQ(buffer(kid)->parent_uid, parent) << "child " << kid;
        }
        if (m == Move::kFreeContainer) return;
        const DulmBuffer *b = buffer(container_);
        ASSERT_NE(b, nullptr);
        const int moved_to = m == Move::kToOtherParent ? other_ : -1;
        EXPECT_EQ(b->parent_uid, m == Move::kRestack || !done ? home : moved_to);
        EXPECT_EQ(b->z_index, m == Move::kRestack && done ? -1 : 0);
    }

    int box_ = -1, other_ = -1, container_ = -1;
    std::vector<int> kids_;
};

// Every allocation of the move fails in turn, then none: each run leaves the lists whole.
TEST_F(FailedHandUpsTest, OneFailedAllocationLeavesEveryBufferInOneList) {
    // Entries about the lengths where a list of doubling blocks is full.
    std::vector<Case> cases;
    for (Home home : {Home::kRoots, Home::kBox}) {
        for (int entries : {56, 57, 62, 63, 64, 120, 121, 127, 128}) {
            for (int freed : {0, 1}) {
                for (int at : {0, entries / 2}) {
                    cases.push_back({"free the container", home, Move::kFreeContainer, entries,
                                     freed, at});
                    cases.push_back({"restack", home, Move::kRestack, entries, freed, at});
                }
            }
        }
        cases.push_back({"to another parent", home, Move::kToOtherParent, 63, 1, 5});
        cases.push_back({"to the roots", home, Move::kToRoots, 63, 1, 5});
    }
    for (const Case &c : cases) {
        for (uint64_t fail = 1;; ++fail) {
            SCOPED_TRACE(std::string(c.name) + (c.home == Home::kRoots ? " in the roots" : " in a box") +
                         ", " + std::to_string(c.entries) + " entries, " +
                         std::to_string(c.freed) + " freed, at " + std::to_string(c.at) +
                         ", allocation " + std::to_string(fail) + " failing");
            build(c);
            if (HasFatalFailure()) return;
            const uint64_t before = dulm_alloc_calls();
            testing::internal::CaptureStdout();
            dulm_alloc_fail_at(fail);
            const bool done = run(c.move);
            const bool failed = dulm_alloc_calls() - before >= fail;
            dulm_alloc_fail_at(0);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(read_registry(), "");
            expect_placed(c.move, done);
            dulm_clear_scene("main");
            if (!failed || HasFailure()) break;
        }
        if (HasFailure()) return;
    }
}

}  // namespace
