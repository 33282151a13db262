// The slab of fixed-size slots, and the buffer blocks that come from it: slots are distinct,
// zeroed and aligned, a freed slot is taken again, chunks emptied go back to the heap, and
// making and freeing objects in cycles holds the chunks at what the peak needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "support/counting_builder.h"
#include "engine/text/slab.h"
#include "engine/scene/buffer_extra.h"

namespace {

constexpr size_t kSlot = 248, kAlign = 8;

int64_t chunks_for(const dulm::Slab &slab, int64_t slots) {
    const int64_t per = int64_t(slab.slots_per_chunk());
    return (slots + per - 1) / per;
}

}  // namespace

TEST(SlabTest, SlotsAreDistinctZeroedAndAligned) {
    dulm::Slab slab(kSlot, kAlign);
    ASSERT_GT(slab.slots_per_chunk(), 1u);
    const int n = int(slab.slots_per_chunk()) * 3 + 1;  // over the edge of a chunk
    std::vector<void *> slots;
    std::set<uintptr_t> seen;
    for (int i = 0; i < n; ++i) {
        void *p = slab.take();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kAlign, 0u);
        const auto *bytes = static_cast<const unsigned char *>(p);
        for (size_t k = 0; k < kSlot; ++k) ASSERT_EQ(bytes[k], 0) << "slot " << i;
        std::memset(p, 0xab, kSlot);  // a slot written whole spills into no other
        seen.insert(reinterpret_cast<uintptr_t>(p));
        slots.push_back(p);
    }
    EXPECT_EQ(seen.size(), size_t(n));
    for (void *p : slots) {
        const auto *bytes = static_cast<const unsigned char *>(p);
        for (size_t k = 0; k < kSlot; ++k) ASSERT_EQ(bytes[k], 0xab);
    }
    EXPECT_EQ(slab.slots_taken(), n);
    EXPECT_EQ(slab.chunk_count(), chunks_for(slab, n));
    // A slot given back is taken again, zeroed, before the slab grows.
    void *again = slots[5];
    slab.give(again);
    void *next = slab.take();
    EXPECT_EQ(next, again);
    EXPECT_EQ(static_cast<unsigned char *>(next)[0], 0);
    for (void *p : slots) slab.give(p);
    EXPECT_EQ(slab.slots_taken(), 0);
    EXPECT_LE(slab.chunk_count(), 1);  // the one empty chunk kept back
}

// Cycles of making and freeing, in orders that leave chunks partly full, never hold more
// chunks than the peak needs plus the spare.
TEST(SlabTest, CyclesHoldTheChunksThePeakNeeds) {
    dulm::Slab slab(kSlot, kAlign);
    const int n = int(slab.slots_per_chunk()) * 4 + 7;
    std::vector<void *> slots;
    uintptr_t tag = 0;
    for (int cycle = 0; cycle < 12; ++cycle) {
        // Each slot holds a tag of its own: a give that found the wrong chunk shows as a
        // slot taken twice, a kept slot written over.
        while (int(slots.size()) < n) {
            void *p = slab.take();
            ASSERT_NE(p, nullptr);
            std::memset(p, 0, kSlot);
            const uintptr_t t = ++tag;
            std::memcpy(p, &t, sizeof t);
            std::memcpy(static_cast<char *>(p) + kSlot - sizeof t, &t, sizeof t);
            slots.push_back(p);
        }
        std::set<uintptr_t> tags;
        for (void *p : slots) {
            uintptr_t head, tail;
            std::memcpy(&head, p, sizeof head);
            std::memcpy(&tail, static_cast<char *>(p) + kSlot - sizeof tail, sizeof tail);
            EXPECT_EQ(head, tail);
            tags.insert(head);
        }
        EXPECT_EQ(tags.size(), slots.size()) << "cycle " << cycle;
        EXPECT_LE(slab.chunk_count(), chunks_for(slab, n) + 1) << "cycle " << cycle;
        // Every other slot, then the rest from the newest: each cycle frees in a new order.
        std::vector<void *> kept;
        for (size_t i = 0; i < slots.size(); ++i)
            if ((i + size_t(cycle)) % 2) slab.give(slots[i]);
            else kept.push_back(slots[i]);
        if (cycle % 3 == 2)  // the rest, newest first
            while (!kept.empty()) slab.give(kept.back()), kept.pop_back();
        if (cycle % 4 == 3)  // the rest, oldest first
            for (void *p : kept) slab.give(p);
        if (cycle % 4 == 3) kept.clear();
        slots = kept;
    }
    for (void *p : slots) slab.give(p);
    EXPECT_EQ(slab.slots_taken(), 0);
    EXPECT_LE(slab.chunk_count(), 1);
}

// A slot the allocation-failure hook fails is refused like a failed heap call.
TEST(SlabTest, AFailedAllocationTakesNoSlot) {
    dulm::Slab slab(kSlot, kAlign);
    void *first = slab.take();
    ASSERT_NE(first, nullptr);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(slab.take(), nullptr);
    EXPECT_EQ(slab.slots_taken(), 1);
    void *second = slab.take();
    EXPECT_NE(second, nullptr);
    slab.give(first);
    slab.give(second);
}

// A slot is told from any other address: the slot's start, taken or given back, and no
// address inside a slot, before the first chunk or in a heap block of its own.
TEST(SlabTest, HoldsTellsItsSlotsFromOtherAddresses) {
    dulm::Slab slab(kSlot, kAlign);
    int outside = 0;
    EXPECT_FALSE(slab.holds(&outside)) << "no chunk yet";
    void *first = slab.take();
    void *second = slab.take();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    void *heap = dulm_malloc(kSlot);
    ASSERT_NE(heap, nullptr);
    slab.give(second);
    const auto *bytes = static_cast<const unsigned char *>(first);
    const struct Case {
        const char *what;
        const void *p;
        bool held;
    } cases[] = {
        {"a slot taken", first, true},
        {"a slot given back", second, true},
        {"inside a slot", bytes + 8, false},
        {"a slot's last byte", bytes + kSlot - 1, false},
        {"before the slot, in the chunk's own record", bytes - 8, false},
        {"a heap block", heap, false},
        {"the stack", &outside, false},
        {"null", nullptr, false},
    };
    for (const Case &c : cases) EXPECT_EQ(slab.holds(c.p), c.held) << c.what;
    dulm_free(heap);
    slab.give(first);
}

using BufferBlockTest = SceneModelTest;

// Objects made and freed in cycles hold the blocks' chunks at what the most objects alive
// at once need (heap blocks in sanitizer builds: no chunks at all).
TEST_F(BufferBlockTest, MadeAndFreedInCyclesTheChunksStayBounded) {
    constexpr int kObjects = 500;
    const int64_t before = dulm::buffer_block_chunks();
    int64_t most = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
        std::vector<int> uids;
        for (int i = 0; i < kObjects; ++i) {
            const int uid = make();
            ASSERT_GT(uid, 0);
            uids.push_back(uid);
        }
        const int64_t now = dulm::buffer_block_chunks();
        if (cycle == 0) most = now;
        EXPECT_LE(now, most) << "cycle " << cycle;
        // Half from the middle out, half in the order made.
        for (int i = kObjects / 2; i < kObjects; ++i) dulm_free_buffer("main", uids[size_t(i)]);
        for (int i = 0; i < kObjects / 2; ++i) dulm_free_buffer("main", uids[size_t(i)]);
        EXPECT_EQ(dulm_get_scene("main")->buffer_count, 0);
    }
    EXPECT_LE(dulm::buffer_block_chunks(), before + 1);
}
