// The engine's growing array: growth by doubling, and a growth that cannot be had leaves the
// array exactly as it was, at every growth.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/grow_array.h"
#include "platform/platform.h"

namespace {

struct Freed {
    dulm::GrowArray<int32_t> &a;
    ~Freed() {
        dulm_alloc_fail_at(0);
        a.resize(0);
    }
};

// The array holds 0, 1, ... count - 1.
void expect_counted(const dulm::GrowArray<int32_t> &a, int32_t count) {
    ASSERT_EQ(a.count, count);
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(a.items[i], i) << "item " << i;
}

}  // namespace

TEST(GrowArray, AFailedGrowthKeepsTheArrayAtEveryGrowth) {
    // Each row: how the item that needs the growth goes in.
    struct Row {
        const char *name;
        bool (*add)(dulm::GrowArray<int32_t> &, int32_t);
    };
    const Row rows[] = {
        {"push", [](dulm::GrowArray<int32_t> &a, int32_t v) { return a.push(v); }},
        {"insert at the end", [](dulm::GrowArray<int32_t> &a, int32_t v) { return a.insert(a.count, v); }},
        {"reserve, then push", [](dulm::GrowArray<int32_t> &a, int32_t v) {
             return a.reserve(int64_t{a.count} + 1) && a.push(v);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        dulm::GrowArray<int32_t> a;
        Freed freed{a};
        int32_t growths = 0;
        for (int32_t v = 0; v < 1100; ++v) {
            if (a.count == a.capacity) {
                const int32_t *before = a.items;
                const int32_t capacity = a.capacity;
                dulm_alloc_fail_at(1);
                ASSERT_FALSE(row.add(a, v)) << "item " << v;
                dulm_alloc_fail_at(0);
                EXPECT_EQ(a.items, before);
                EXPECT_EQ(a.capacity, capacity);
                expect_counted(a, v);
                ++growths;
            }
            ASSERT_TRUE(row.add(a, v)) << "item " << v;
            // 64 first, then doubling.
            EXPECT_EQ(a.capacity, v < 64 ? 64 : 64 << (growths - 1)) << "item " << v;
        }
        EXPECT_EQ(growths, 6);  // 64, 128, 256, 512, 1024, 2048
        expect_counted(a, 1100);
    }
}

TEST(GrowArray, InsertMovesTheLaterItemsAndFitFollowsTheCount) {
    dulm::GrowArray<int32_t> a;
    Freed freed{a};
    for (int32_t v : {0, 2, 3}) ASSERT_TRUE(a.push(v));
    ASSERT_TRUE(a.insert(1, 1));
    expect_counted(a, 4);
    // A block well over what the count needs is given anew, smaller; a failure keeps it.
    ASSERT_TRUE(a.resize(4096));
    dulm_alloc_fail_at(1);
    EXPECT_FALSE(a.fit(a.count));
    dulm_alloc_fail_at(0);
    EXPECT_EQ(a.capacity, 4096);
    ASSERT_TRUE(a.fit(a.count));
    EXPECT_EQ(a.capacity, 4 + 4 / 16 + 16);
    expect_counted(a, 4);
    // A size past the 32-bit count is refused without an allocation.
    const uint64_t calls = dulm_alloc_calls();
    EXPECT_FALSE(a.reserve(int64_t{INT32_MAX} + 1));
    EXPECT_EQ(dulm_alloc_calls(), calls);
    expect_counted(a, 4);
}
