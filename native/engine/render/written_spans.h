// The columns of a final-buffer row written since its last render, as a few spans apart, so
// that a row written in places far from each other is keyed in those places only.
#ifndef DULM_RENDER_WRITTEN_SPANS_H
#define DULM_RENDER_WRITTEN_SPANS_H

#include <cstdint>

namespace dulm {

// Up to kRowSpans spans [lo, hi), sorted and apart by more than kJoinGap columns: a span
// that comes nearer joins its neighbour (keying the few columns between costs less than a
// span of its own), and one more than kRowSpans joins the two nearest.
struct RowSpans {
    static constexpr int kRowSpans = 4;
    static constexpr int kJoinGap = 8;
    int32_t lo[kRowSpans];
    int32_t hi[kRowSpans];
    int32_t count;
};

inline void spans_set(RowSpans &s, int32_t x0, int32_t x1) {
    s.lo[0] = x0, s.hi[0] = x1, s.count = 1;
}

// Joins span k and span k + 1.
inline void spans_join_next(RowSpans &s, int k) {
    if (s.hi[k + 1] > s.hi[k]) s.hi[k] = s.hi[k + 1];
    for (int i = k + 1; i + 1 < s.count; ++i) s.lo[i] = s.lo[i + 1], s.hi[i] = s.hi[i + 1];
    --s.count;
}

// Adds [x0, x1) (x0 < x1) to spans that hold at least one.
inline void spans_add(RowSpans &s, int32_t x0, int32_t x1) {
    int k = 0;
    while (k < s.count && s.hi[k] + RowSpans::kJoinGap < x0) ++k;
    if (k < s.count && s.lo[k] <= x1 + RowSpans::kJoinGap) {  // meets span k
        if (x0 < s.lo[k]) s.lo[k] = x0;
        if (x1 > s.hi[k]) s.hi[k] = x1;
        while (k + 1 < s.count && s.lo[k + 1] <= s.hi[k] + RowSpans::kJoinGap) spans_join_next(s, k);
        return;
    }
    if (s.count == RowSpans::kRowSpans) {  // full: the two nearest of the spans and it join
        int nearest = 0;
        for (int i = 1; i + 1 < s.count; ++i)
            if (s.lo[i + 1] - s.hi[i] < s.lo[nearest + 1] - s.hi[nearest]) nearest = i;
        const int gap_before = k > 0 ? x0 - s.hi[k - 1] : INT32_MAX;
        const int gap_after = k < s.count ? s.lo[k] - x1 : INT32_MAX;
        const int own = gap_before < gap_after ? gap_before : gap_after;
        if (own <= s.lo[nearest + 1] - s.hi[nearest]) {
            const int into = gap_before < gap_after ? k - 1 : k;
            if (x0 < s.lo[into]) s.lo[into] = x0;
            if (x1 > s.hi[into]) s.hi[into] = x1;
            return;
        }
        spans_join_next(s, nearest);
        if (nearest < k) --k;
    }
    for (int i = s.count; i > k; --i) s.lo[i] = s.lo[i - 1], s.hi[i] = s.hi[i - 1];
    s.lo[k] = x0, s.hi[k] = x1;
    ++s.count;
}

}  // namespace dulm

#endif
