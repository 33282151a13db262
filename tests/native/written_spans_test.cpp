// The columns written in a final-buffer row, kept as a few spans apart: spans near each other
// join, and one more than the spans held joins its nearest.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/render/written_spans.h"

namespace {

using Spans = std::vector<std::pair<int, int>>;

// The first pair goes through spans_set and the rest through spans_add, so added must hold at
// least one pair. The spans come back in the order the row holds them, so comparing the result
// also checks that they are sorted.
Spans spans_after(const Spans &added) {
    dulm::RowSpans s{};
    dulm::spans_set(s, added[0].first, added[0].second);
    for (size_t i = 1; i < added.size(); ++i) dulm::spans_add(s, added[i].first, added[i].second);
    Spans out;
    for (int k = 0; k < s.count; ++k) out.emplace_back(s.lo[k], s.hi[k]);
    return out;
}

TEST(WrittenSpans, JoinWhatIsNearAndKeepWhatIsApart) {
    struct Case {
        const char *what;
        Spans added, held;
    };
    // Each pair is a half-open range, lo included and hi not. From {10, 20}, a span at 28 leaves a
    // gap of 8 and joins, while one at 29 leaves 9 and stays apart. Where a fifth span forces a
    // join and gaps tie, the leftmost pair joins: {0, 2}, {20, 22} and {40, 42} are each 18 apart,
    // and the first two become {0, 22}.
    const Case cases[] = {
        {"one", {{3, 9}}, {{3, 9}}},
        {"far apart, in any order", {{100, 106}, {10, 16}, {50, 56}}, {{10, 16}, {50, 56}, {100, 106}}},
        {"overlapping", {{10, 20}, {15, 30}}, {{10, 30}}},
        {"within the join gap on the right", {{10, 20}, {28, 30}}, {{10, 30}}},
        {"within the join gap on the left", {{28, 30}, {10, 20}}, {{10, 30}}},
        {"just past the gap", {{10, 20}, {29, 30}}, {{10, 20}, {29, 30}}},
        {"one that bridges two", {{10, 12}, {40, 42}, {20, 34}}, {{10, 42}}},
        {"one that covers several", {{10, 12}, {30, 32}, {50, 52}, {0, 90}}, {{0, 90}}},
        {"a fifth joins the nearest two",
         {{0, 2}, {20, 22}, {40, 42}, {100, 102}, {150, 152}},
         {{0, 22}, {40, 42}, {100, 102}, {150, 152}}},
        {"a fifth nearest a neighbour joins it",
         {{0, 2}, {40, 42}, {80, 82}, {120, 122}, {131, 133}},
         {{0, 2}, {40, 42}, {80, 82}, {120, 133}}},
        {"a fifth between two that are nearest joins them",
         {{0, 2}, {60, 62}, {120, 122}, {132, 134}, {126, 127}},
         {{0, 2}, {60, 62}, {120, 134}}},
        {"a fifth before them all", {{50, 52}, {70, 72}, {90, 92}, {110, 112}, {0, 2}},
         {{0, 2}, {50, 72}, {90, 92}, {110, 112}}},
    };
    for (const Case &c : cases) EXPECT_EQ(spans_after(c.added), c.held) << c.what;
}

// Whatever is added, the spans stay sorted, apart by more than the join gap, within what was
// added, and cover every column added.
TEST(WrittenSpans, StaySortedApartAndCoverEveryColumnAdded) {
    // The fixed seed gives the same spans on every run, so a failing round can be repeated.
    unsigned x = 7;
    // The unsigned product wraps harmlessly, and the shift keeps the high bits, so the result lies
    // in 0 to n - 1.
    const auto next = [&x](int n) { return int((x = x * 1103515245u + 12345u) >> 16) % n; };
    for (int round = 0; round < 500; ++round) {
        dulm::RowSpans s{};
        std::vector<bool> added(300);
        int lo = 300, hi = 0;
        for (int i = 0, n = 1 + next(12); i < n; ++i) {
            // a is at most 289 and b at most 299, so no span is empty or runs past the 300
            // columns.
            const int a = next(290), b = a + 1 + next(10);
            if (i == 0) dulm::spans_set(s, a, b);
            else dulm::spans_add(s, a, b);
            for (int c = a; c < b; ++c) added[size_t(c)] = true;
            lo = std::min(lo, a), hi = std::max(hi, b);
        }
        // The count is asserted first because the checks below index lo and hi with it.
        ASSERT_GE(s.count, 1);
        ASSERT_LE(s.count, dulm::RowSpans::kRowSpans);
        // Joins may fill gaps between spans but must not widen the outer ends.
        EXPECT_EQ(s.lo[0], lo);
        EXPECT_EQ(s.hi[s.count - 1], hi);
        for (int k = 0; k + 1 < s.count; ++k)
            EXPECT_GT(s.lo[k + 1] - s.hi[k], dulm::RowSpans::kJoinGap) << "round " << round;
        // Only added columns are checked, since a join also covers columns in the gap that nobody
        // added.
        for (int c = 0; c < 300; ++c) {
            if (!added[size_t(c)]) continue;
            bool in = false;
            for (int k = 0; k < s.count; ++k) in |= c >= s.lo[k] && c < s.hi[k];
            EXPECT_TRUE(in) << "column " << c << ", round " << round;
        }
    }
}

}  // namespace
