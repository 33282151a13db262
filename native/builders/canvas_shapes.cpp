// The canvas's shapes, clipped to the grid before they are iterated.
//
// Line: Bresenham's walk from (x0, y0) moves one step along the major axis per cell; the
// cell k steps in lies at minor offset floor((2 k minor + major) / (2 major)), so the walk
// is entered where its major coordinate reaches the grid and left where it leaves it.
//
// Ellipse outline (rx = 2r, ry = r, r >= 2): the midpoint algorithm's decisions are exact
// comparisons of the ellipse at half steps, which have closed forms:
//   region 1 (x = 0, 1, ... while x < 4y): y is the largest with (2y - 1)^2 < 4r^2 - x^2;
//   region 2 (y from where region 1 stopped down to 0): x is the larger of its start and
//   the smallest x with (2x + 1)^2 > 16 (r^2 - y^2).
// So only the columns (region 1) and rows (region 2) that can meet the grid are visited.
#include "canvas_shapes.h"

#include <algorithm>
#include <cmath>

namespace dulm::canvas {

using u128 = unsigned __int128;
using i128 = __int128;

uint64_t isqrt(u128 t) {
    auto u = static_cast<uint64_t>(std::sqrt(static_cast<long double>(t)));
    while (u > 0 && u128(u) * u > t) --u;
    while (u128(u + 1) * (u + 1) <= t) ++u;
    return u;
}

namespace {

// Calls fn(i) for every i in [lo, hi] that lies in [a0, a1] or [b0, b1], ascending, once
// each. False when fn stopped.
template <class Fn>
bool each_in_union(int64_t lo, int64_t hi, int64_t a0, int64_t a1, int64_t b0, int64_t b1,
                   Fn fn) {
    a0 = std::max(a0, lo), a1 = std::min(a1, hi);
    b0 = std::max(b0, lo), b1 = std::min(b1, hi);
    if (a0 > a1) a0 = b0, a1 = b1, b0 = 1, b1 = 0;  // only the second range is left
    if (b0 <= b1) {
        if (b0 < a0) std::swap(a0, b0), std::swap(a1, b1);
        if (b0 <= a1 + 1) a1 = std::max(a1, b1), b0 = 1, b1 = 0;  // overlapping: one range
    }
    for (int64_t i = a0; i <= a1; ++i)
        if (!fn(i)) return false;
    for (int64_t i = b0; i <= b1; ++i)
        if (!fn(i)) return false;
    return true;
}

// The offsets i with c + i or c - i in [0, size): [-c, size - 1 - c] and [c - size + 1, c].
struct Mirrored {
    int64_t a0, a1, b0, b1;
};
Mirrored mirrored(int64_t c, int64_t size) { return {-c, size - 1 - c, c - size + 1, c}; }

struct Points {
    const Clip &clip;
    int64_t cx, cy;
    Visit visit;
    void *ctx;
    bool one(int64_t x, int64_t y) const { return !clip.inside(x, y) || visit(ctx, x, y); }
    // (cx +- x, cy +- y), in the algorithm's order.
    bool four(int64_t x, int64_t y) const {
        return one(cx + x, cy + y) && one(cx - x, cy + y) && one(cx + x, cy - y) &&
               one(cx - x, cy - y);
    }
};

// Region 1's y at column offset x, 0 <= x <= 2r.
int64_t upper_y(int64_t r, int64_t x) {
    const u128 t = 4 * u128(r) * u128(r) - u128(x) * u128(x);
    auto q = static_cast<int64_t>(isqrt(t));
    if (u128(q) * u128(q) == t) --q;
    if (q % 2 == 0) --q;
    return (q + 1) / 2;
}

// Region 2's lower bound on x at row offset y, 0 <= y <= r.
int64_t lower_x(int64_t r, int64_t y) {
    const u128 s = 16 * (u128(r) * u128(r) - u128(y) * u128(y));
    auto o = static_cast<int64_t>(isqrt(s)) + 1;
    if (o % 2 == 0) ++o;
    return (o - 1) / 2;
}

// The midpoint algorithm as stated, for the radii below the closed forms' range.
bool plain_outline(int64_t r, const Points &pts) {
    const int64_t rx = 2 * r, ry = r;
    int64_t x = 0, y = ry;
    int64_t px = 0, py = 2 * rx * rx * ry;
    int64_t d = ry * ry - rx * rx * ry + rx * rx / 4;
    while (px < py) {
        if (!pts.four(x, y)) return false;
        ++x;
        px += 2 * ry * ry;
        if (d < 0) {
            d += px + ry * ry;
        } else {
            --y;
            py -= 2 * rx * rx;
            d += px - py + ry * ry;
        }
    }
    d = ry * ry * (2 * x + 1) * (2 * x + 1) / 4 + rx * rx * (y - 1) * (y - 1) - rx * rx * ry * ry;
    while (y >= 0) {
        if (!pts.four(x, y)) return false;
        --y;
        py -= 2 * rx * rx;
        if (d > 0) {
            d += rx * rx - py;
        } else {
            ++x;
            px += 2 * ry * ry;
            d += px - py + rx * rx;
        }
    }
    return true;
}

bool outline(const Clip &clip, int64_t r, const Points &pts) {
    if (r < 2) return plain_outline(r, pts);
    // Region 1 ends at the first x with x >= 4y (x = 2r has y = 0, so it ends by then).
    int64_t lo = 1, hi = 2 * r;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (mid >= 4 * upper_y(r, mid)) hi = mid;
        else lo = mid + 1;
    }
    const int64_t x_end = lo;
    const Mirrored cols = mirrored(pts.cx, clip.width), rows = mirrored(pts.cy, clip.height);
    if (!each_in_union(0, x_end - 1, cols.a0, cols.a1, cols.b0, cols.b1,
                       [&](int64_t x) { return pts.four(x, upper_y(r, x)); }))
        return false;
    // Region 2 starts where region 1's last step left (x_end, y_start).
    const int64_t y_prev = upper_y(r, x_end - 1);
    const i128 q = 2 * i128(y_prev) - 1;
    const bool stepped = q * q >= 4 * i128(r) * r - i128(x_end) * x_end;
    const int64_t y_start = y_prev - (stepped ? 1 : 0);
    return each_in_union(0, y_start, rows.a0, rows.a1, rows.b0, rows.b1, [&](int64_t y) {
        const int64_t x = y == y_start ? x_end : std::max(x_end, lower_x(r, y));
        return pts.four(x, y);
    });
}

bool filled_rows(const Clip &clip, int64_t r, const Points &pts) {
    const int64_t first = std::max(-r, -pts.cy), last = std::min(r, clip.height - 1 - pts.cy);
    for (int64_t dy = first; dy <= last; ++dy) {
        const auto u = static_cast<int64_t>(isqrt(4 * (u128(r) * u128(r) - u128(dy * dy))));
        const int64_t x0 = std::max(pts.cx - u, int64_t{0});
        const int64_t x1 = std::min(pts.cx + u, clip.width - 1);
        for (int64_t x = x0; x <= x1; ++x)
            if (!pts.visit(pts.ctx, x, pts.cy + dy)) return false;
    }
    return true;
}

}  // namespace

bool line_cells(const Clip &clip, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Visit visit,
                void *ctx) {
    const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool x_major = dx >= dy;
    const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
    const int64_t m0 = x_major ? x0 : y0, n0 = x_major ? y0 : x0;
    const int64_t ms = x_major ? sx : sy, ns = x_major ? sy : sx;
    const int64_t size = x_major ? clip.width : clip.height;
    // The steps k whose major coordinate m0 + ms k lies on the grid.
    int64_t first = ms > 0 ? -m0 : m0 - (size - 1);
    int64_t last = ms > 0 ? size - 1 - m0 : m0;
    first = std::max(first, int64_t{0});
    last = std::min(last, major);
    for (int64_t k = first; k <= last; ++k) {
        const int64_t off =
            major == 0 ? 0 : int64_t((2 * i128(k) * minor + major) / (2 * i128(major)));
        const int64_t m = m0 + ms * k, n = n0 + ns * off;
        const int64_t x = x_major ? m : n, y = x_major ? n : m;
        if (clip.inside(x, y) && !visit(ctx, x, y)) return false;
    }
    return true;
}

bool rect_cells(const Clip &clip, int64_t x, int64_t y, int64_t w, int64_t h, bool filled,
                Visit visit, void *ctx) {
    if (w <= 0 || h <= 0) return true;
    const int64_t x_last = x + w - 1, y_last = y + h - 1;
    const int64_t c0 = std::max(x, int64_t{0}), c1 = std::min(x_last, clip.width - 1);
    const int64_t r0 = std::max(y, int64_t{0}), r1 = std::min(y_last, clip.height - 1);
    for (int64_t row = r0; row <= r1; ++row) {
        if (filled || row == y || row == y_last) {
            for (int64_t col = c0; col <= c1; ++col)
                if (!visit(ctx, col, row)) return false;
            continue;
        }
        if (x >= c0 && x <= c1 && !visit(ctx, x, row)) return false;
        if (x_last != x && x_last >= c0 && x_last <= c1 && !visit(ctx, x_last, row)) return false;
    }
    return true;
}

bool ellipse_cells(const Clip &clip, int64_t cx, int64_t cy, int64_t r, bool filled,
                   Visit visit, void *ctx) {
    if (r < 0) return true;
    const Points pts{clip, cx, cy, visit, ctx};
    // Nothing to visit when the bounding box misses the grid.
    if (cx + 2 * r < 0 || cx - 2 * r >= clip.width || cy + r < 0 || cy - r >= clip.height)
        return true;
    if (r == 0) return pts.one(cx, cy);
    return filled ? filled_rows(clip, r, pts) : outline(clip, r, pts);
}

}  // namespace dulm::canvas
