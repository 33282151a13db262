// The flex distribution against the rule walked one cell at a time in single precision
// (kept here as the oracle): random children with bases, minimums, maximums, grow and
// shrink weights and gaps, laid out the way Row and Column size them, at small and large
// sizes, with weights the exact integer path takes and weights it must leave to the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "builders/flex_distribution.h"

namespace {

using dulm::layout::FlexGroup;
using dulm::layout::FlexScratch;

// The rule: at most `steps` times, every eligible child with a weight adds it to its
// accumulator, the largest accumulator (the first of equals, above -1.0) takes one cell
// and loses the sum of all weights; without a pick the hand-out stops.
void oracle(std::vector<int32_t> &sizes, const std::vector<int32_t> &limits,
            const std::vector<float> &weights, int64_t steps, int step) {
    const size_t n = sizes.size();
    float total = 0.0f;
    for (float w : weights) total += w;
    if (!(total > 0.0f)) return;
    std::vector<float> accs(n, 0.0f);
    auto eligible = [&](size_t i) {
        if (step > 0) return limits[i] < 0 || sizes[i] < limits[i];
        return sizes[i] > limits[i];
    };
    for (int64_t k = 0; k < steps; ++k) {
        float best = -1.0f;
        int pick = -1;
        for (size_t i = 0; i < n; ++i) {
            if (!(weights[i] > 0.0f) || !eligible(i)) continue;
            accs[i] += weights[i];
            if (accs[i] > best) {
                best = accs[i];
                pick = int(i);
            }
        }
        if (pick < 0) return;
        sizes[size_t(pick)] += step;
        accs[size_t(pick)] -= total;
    }
}

struct Scratch {
    explicit Scratch(size_t n) : accs(n), bases(n), order(n), saved(n), groups(n) {}
    FlexScratch view() {
        return {accs.data(), bases.data(), order.data(), saved.data(), groups.data()};
    }
    std::vector<float> accs;
    std::vector<int64_t> bases;
    std::vector<int32_t> order, saved;
    std::vector<FlexGroup> groups;
};

// One random container's main axis, sized as Row and Column size it before the hand-out.
struct Case {
    std::vector<int32_t> sizes, mins, maxs;
    std::vector<float> grows, shrinks;
    int64_t avail = 0;
    int64_t used = 0;
};

float weight(float w) { return w > 0.0f ? w : 0.0f; }

struct Gen {
    std::mt19937 rng;
    int64_t any(int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    }
    bool chance(int percent) { return any(1, 100) <= percent; }

    // Weights the integer path takes (whole multiples of a power of two), others it must
    // hand to the rule (0.1, random fractions, denormals, infinity), and ones that count 0.
    float pick_weight(bool exact_only) {
        static const float grid[] = {0.0f, 1.0f, 1.0f, 1.0f, 2.0f, 0.5f, 0.25f, 3.0f,
                                     1.5f, 0.125f, 7.0f, 0.75f, 4096.0f};
        static const float odd[] = {0.1f, 0.3f, 1.0f / 3.0f, 1e-30f, 1e-45f, 5e6f,
                                    std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN(), -1.0f};
        if (exact_only || chance(80)) return grid[any(0, std::size(grid) - 1)];
        if (chance(50)) return odd[any(0, std::size(odd) - 1)];
        return std::uniform_real_distribution<float>(0.0f, 3.0f)(rng);
    }

    // `roomy`: nearly every child can give or take cells, so the hand-out runs long.
    Case make(int n, int64_t scale, bool exact_only, bool roomy = false) {
        Case c;
        const int64_t main = any(0, scale * 2);
        const int64_t gap = chance(50) ? 0 : any(0, 3);
        c.avail = std::max<int64_t>(main - gap * (n - 1), 0);
        for (int i = 0; i < n; ++i) {
            const int64_t basis = chance(roomy ? 0 : 30) ? 0 : any(roomy ? scale / 2 : 0, scale);
            const int64_t min = chance(roomy ? 95 : 60) ? 0 : any(0, scale);
            const int64_t max = chance(roomy ? 95 : 50) ? -1 : any(0, scale * 2);
            int64_t size = std::max(basis, min);
            if (max >= 0) size = std::min(size, max);
            c.sizes.push_back(int32_t(size));
            c.mins.push_back(int32_t(min));
            c.maxs.push_back(int32_t(max));
            c.grows.push_back(weight(pick_weight(exact_only)));
            c.shrinks.push_back(weight(pick_weight(exact_only)));
            c.used += size;
        }
        return c;
    }
};

// The distribution of one case both ways; the sizes must be the same, child by child.
void check(const Case &c, int index) {
    std::vector<int32_t> want = c.sizes, got = c.sizes;
    Scratch s(c.sizes.size());
    const bool grow = c.used < c.avail;
    const int64_t steps = grow ? c.avail - c.used : c.used - c.avail;
    const std::vector<int32_t> &limits = grow ? c.maxs : c.mins;
    const std::vector<float> &weights = grow ? c.grows : c.shrinks;
    oracle(want, limits, weights, steps, grow ? 1 : -1);
    dulm::layout::flex_distribute(got.data(), limits.data(), weights.data(),
                                  int32_t(c.sizes.size()), steps, grow ? 1 : -1, s.view());
    ASSERT_EQ(got, want) << "case " << index << (grow ? " growing " : " shrinking ") << steps;
}

TEST(FlexDistribution, EqualsTheRuleOnSmallSizes) {
    Gen g{std::mt19937(7)};
    for (int k = 0; k < 4000; ++k) check(g.make(int(g.any(1, 40)), g.any(1, 60), false), k);
}

TEST(FlexDistribution, EqualsTheRuleOnManyChildren) {
    Gen g{std::mt19937(11)};
    for (int k = 0; k < 200; ++k) check(g.make(int(g.any(100, 400)), g.any(1, 12), false), k);
}

TEST(FlexDistribution, EqualsTheRuleOnManyChildrenOfLargerSizes) {
    Gen g{std::mt19937(19)};
    for (int k = 0; k < 12; ++k)
        check(g.make(int(g.any(100, 300)), g.any(64, 256), true, true), k);
}

TEST(FlexDistribution, EqualsTheRuleOnLargeSizes) {
    Gen g{std::mt19937(13)};
    for (int k = 0; k < 60; ++k)
        check(g.make(int(g.any(1, 5)), int64_t{1} << 17, true, k % 2 == 0), k);
}

// Equal weights repeat with a short period, so whole periods are taken at once; the
// children must still stop exactly where the rule stops them.
TEST(FlexDistribution, EqualWeightsAcrossManyPeriods) {
    Gen g{std::mt19937(17)};
    for (int k = 0; k < 40; ++k) {
        Case c;
        const int n = int(g.any(2, 12));
        for (int i = 0; i < n; ++i) {
            c.sizes.push_back(int32_t(g.any(1 << 15, 1 << 17)));
            c.mins.push_back(g.chance(70) ? 0 : int32_t(g.any(0, 1 << 16)));
            c.mins.back() = std::min(c.mins.back(), c.sizes.back());
            c.maxs.push_back(-1);
            c.grows.push_back(0.0f);
            c.shrinks.push_back(g.chance(80) ? 1.0f : 2.0f);
            c.used += c.sizes.back();
        }
        c.avail = g.any(0, 300);
        check(c, k);
    }
}

}  // namespace
