// The flex containers' hand-out of free cells (or take-back of a deficit): cells go one at a
// time to the eligible child whose single-precision accumulator is largest. The result is
// computed without visiting every cell, and equals the one-cell-at-a-time rule exactly.
#ifndef DULM_FLEX_DISTRIBUTION_H
#define DULM_FLEX_DISTRIBUTION_H

#include <cstdint>

namespace dulm::layout {

// The eligible children of one weight: a ring of `slots` entries from `start` inside
// `FlexScratch::order`, `size` of them in use from `head`.
struct FlexGroup {
    int64_t weight;  // in grid units
    int32_t start;
    int32_t slots;
    int32_t head;
    int32_t size;
};

// Per-child scratch of one distribution, n entries each (owned by the caller).
struct FlexScratch {
    float *accs;
    int64_t *bases;
    int32_t *order;
    int32_t *saved;
    FlexGroup *groups;
};

// Hands `steps` cells out (step +1) or takes them back (step -1), one at a time, to the
// eligible child whose accumulated weight is largest (the first of equals). Growing, a child
// is eligible while its limit (its maximum) is negative or its size is below it; shrinking,
// while its size is above its limit (its minimum). Only weights above 0 take part.
void flex_distribute(int32_t *sizes, const int32_t *limits, const float *weights, int32_t n,
                     int64_t steps, int step, const FlexScratch &scratch);

}  // namespace dulm::layout

#endif
