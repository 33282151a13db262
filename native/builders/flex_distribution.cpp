// The flex distribution. Taken literally, the rule costs one pass over the children per
// cell. When every weight is a whole multiple of one power of two and the sums stay below
// 2^24 of those units, every single-precision step of the rule is exact, so the same steps
// run on integers, and cost the number of distinct weights each:
// - Children of equal weight gain equally, so among them the largest accumulator is the one
//   picked longest ago, the lowest index among those never picked: each weight keeps its
//   children in a ring, takes the pick from its front and puts it back at its end.
// - From the all-zero start the picks repeat with a period of (sum of weights) / (their gcd)
//   steps, so whole periods are taken at once while no child reaches its limit.
// Any other weights, or an accumulator that would leave the exact range, run the rule over
// the children that can still take part.
#include "flex_distribution.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace dulm::layout {
namespace {

// Integers up to this magnitude are exact in single precision.
constexpr int64_t kExact = int64_t{1} << 24;

struct Pass {
    int32_t *sizes;
    const int32_t *limits;
    const float *weights;
    int32_t n;
    int step;

    bool eligible(int32_t i) const {
        if (!(weights[i] > 0.0f)) return false;
        if (step > 0) return limits[i] < 0 || sizes[i] < limits[i];
        return sizes[i] > limits[i];
    }
    // Cells an eligible child can still take or give.
    int64_t room(int32_t i) const {
        if (step > 0) return limits[i] < 0 ? INT64_MAX : int64_t{limits[i]} - sizes[i];
        return int64_t{sizes[i]} - limits[i];
    }
};

// The rule, one cell at a time in single precision, over the children still eligible
// (`order` lists them; eligibility changes only for the pick).
void by_single_cells(const Pass &p, int64_t steps, float total, float *accs, int32_t *order) {
    int32_t m = 0;
    for (int32_t i = 0; i < p.n; ++i) {
        accs[i] = 0.0f;
        if (p.eligible(i)) order[m++] = i;
    }
    for (int64_t k = 0; k < steps; ++k) {
        float best = -1.0f;
        int32_t pick = -1, at = -1;
        for (int32_t j = 0; j < m; ++j) {
            const int32_t i = order[j];
            accs[i] += p.weights[i];
            if (accs[i] > best) {
                best = accs[i];
                pick = i;
                at = j;
            }
        }
        if (pick < 0) return;
        p.sizes[pick] += p.step;
        accs[pick] -= total;
        if (!p.eligible(pick)) {
            std::copy(order + at + 1, order + m, order + at);
            --m;
        }
    }
}

// The e (0..24) for which every weight above 0 is a whole multiple of 2^-e; -1 when there
// is none or a weight is not finite.
int grid_exponent(const float *weights, int32_t n) {
    int e = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float w = weights[i];
        if (!(w > 0.0f)) continue;
        if (!std::isfinite(w)) return -1;
        int ex = 0;
        const float f = std::frexp(w, &ex);  // w = f x 2^ex, f in [0.5, 1)
        const auto mantissa = uint32_t(std::ldexp(f, 24));
        const int need = 24 - ex - std::countr_zero(mantissa);
        if (need > 24) return -1;
        e = std::max(e, need);
    }
    return e;
}

// The rule on integers: accumulator_i = bases_i + t x weight_i for the children still
// eligible, who sit in one ring per weight (largest accumulator first, then lowest index).
struct Exact {
    const Pass &p;
    const FlexScratch &s;
    int64_t total = 0;  // the sum of all weights, in grid units
    int64_t limit = 0;  // 1.0 in grid units: a pick needs an accumulator above -limit
    int32_t groups = 0;
    int64_t t = 0;
    bool left = false;  // a child stopped being eligible
};

enum class Outcome { Picked, Stopped, Inexact };

// The k-th child of a group's ring.
int32_t member(const Exact &x, const FlexGroup &g, int32_t k) {
    const int32_t at = g.head + k;
    return x.s.order[g.start + (at >= g.slots ? at - g.slots : at)];
}

// The eligible children by weight, then index (each group's ring in order while all bases
// are 0); false when a child with a weight is not eligible.
bool build_groups(Exact &x, int e) {
    const Pass &p = x.p;
    int32_t *order = x.s.order;
    int32_t m = 0;
    bool all = true;
    for (int32_t i = 0; i < p.n; ++i) {
        if (!(p.weights[i] > 0.0f)) continue;
        x.total += int64_t(std::ldexp(p.weights[i], e));
        if (p.eligible(i)) order[m++] = i;
        else all = false;
    }
    // By weight, then index (the order was filled by index), with no scratch to allocate.
    std::sort(order, order + m, [&](int32_t a, int32_t b) {
        return p.weights[a] < p.weights[b] || (p.weights[a] == p.weights[b] && a < b);
    });
    for (int32_t k = 0; k < m; ++k) {
        x.s.bases[order[k]] = 0;
        if (k == 0 || p.weights[order[k]] != p.weights[order[k - 1]])
            x.s.groups[x.groups++] = {int64_t(std::ldexp(p.weights[order[k]], e)), k, 0, 0, 0};
        x.s.groups[x.groups - 1].slots += 1;
        x.s.groups[x.groups - 1].size += 1;
    }
    return all;
}

Outcome one_step(Exact &x) {
    x.t += 1;
    int32_t pick = -1, from = -1;
    int64_t best = 0;
    for (int32_t g = 0; g < x.groups; ++g) {
        const FlexGroup &grp = x.s.groups[g];
        if (grp.size == 0) continue;
        const int32_t i = member(x, grp, 0);
        const int64_t v = x.s.bases[i] + x.t * grp.weight;
        if (pick < 0 || v > best || (v == best && i < pick)) {
            pick = i;
            from = g;
            best = v;
        }
    }
    if (pick < 0 || best <= -x.limit) return Outcome::Stopped;
    if (best >= kExact) return Outcome::Inexact;
    x.s.bases[pick] -= x.total;
    x.p.sizes[pick] += x.p.step;
    FlexGroup &grp = x.s.groups[from];
    grp.head = grp.head + 1 == grp.slots ? 0 : grp.head + 1;
    grp.size -= 1;
    if (x.p.eligible(pick)) {
        const int32_t at = grp.head + grp.size;
        x.s.order[grp.start + (at >= grp.slots ? at - grp.slots : at)] = pick;
        grp.size += 1;
    } else {
        x.left = true;
    }
    return Outcome::Picked;
}

// After the first period every accumulator is back at 0: the picks repeat. Takes as many
// further periods as fit in the steps left and keep every child eligible throughout.
void skip_periods(Exact &x, int64_t &steps) {
    const int64_t period = x.t;
    int64_t m = steps / period;
    for (int32_t g = 0; g < x.groups && m > 0; ++g) {
        const FlexGroup &grp = x.s.groups[g];
        const int64_t per = period * grp.weight / x.total;  // picks per period
        for (int32_t k = 0; k < grp.size; ++k) {
            const int32_t i = member(x, grp, k);
            if (x.s.bases[i] + x.t * grp.weight != 0 || per <= 0) return;
            m = std::min(m, (x.p.room(i) - 1) / per);
        }
    }
    if (m <= 0) return;
    for (int32_t g = 0; g < x.groups; ++g) {
        const FlexGroup &grp = x.s.groups[g];
        const int64_t cells = m * (period * grp.weight / x.total);
        for (int32_t k = 0; k < grp.size; ++k)
            x.p.sizes[member(x, grp, k)] += int32_t(x.p.step * cells);
    }
    steps -= m * period;
}

// The rule on integers; false (sizes untouched) when the weights or the accumulators leave
// the range where single precision is exact.
bool on_integers(const Pass &p, int64_t steps, float total, const FlexScratch &s) {
    const int e = grid_exponent(p.weights, p.n);
    if (e < 0) return false;
    for (int32_t i = 0; i < p.n; ++i)
        if (p.weights[i] > 0.0f && !(std::ldexp(p.weights[i], e) < float(kExact))) return false;
    Exact x{p, s};
    x.limit = int64_t{1} << e;
    const bool all = build_groups(x, e);
    if (x.total + x.limit > kExact || std::ldexp(float(x.total), -e) != total) return false;
    std::copy(p.sizes, p.sizes + p.n, s.saved);
    int64_t gcd = 0;
    for (int32_t g = 0; g < x.groups; ++g) gcd = std::gcd(gcd, x.s.groups[g].weight);
    const int64_t period = all && gcd > 0 ? x.total / gcd : 0;
    while (steps > 0) {
        const Outcome o = one_step(x);
        if (o == Outcome::Stopped) return true;
        if (o == Outcome::Inexact) {
            std::copy(s.saved, s.saved + p.n, p.sizes);
            return false;
        }
        --steps;
        if (x.t == period && !x.left) skip_periods(x, steps);
    }
    return true;
}

}  // namespace

void flex_distribute(int32_t *sizes, const int32_t *limits, const float *weights, int32_t n,
                     int64_t steps, int step, const FlexScratch &scratch) {
    float total = 0.0f;
    for (int32_t i = 0; i < n; ++i) total += weights[i];
    if (!(total > 0.0f) || steps <= 0) return;
    const Pass p{sizes, limits, weights, n, step};
    if (!on_integers(p, steps, total, scratch))
        by_single_cells(p, steps, total, scratch.accs, scratch.order);
}

}  // namespace dulm::layout
