// The tops of the cells where layers moved (moved_tops.h): raised by the hit map's builds as
// they find layers that came, went or moved, and by the composite for the damage it paints,
// then read row by row to paint only the cells whose picture may differ.
#include "compose/moved_tops.h"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dulm {

namespace {

// Raising more cells than this many screens costs more than the composite it spares.
constexpr int64_t kRaisedScreens = 8;

// What changed_columns leaves at a cell it found shown otherwise (any top is above 0).
constexpr int32_t kDiffers = -1;

// Room for the tops of a w x h screen, every top 0 when it takes another size. The arrays
// only grow, so the screen's sizes coming back cost no allocation.
bool tops_room(CompositorState &s, int w, int h) {
    if (tops_for(s, w, h)) return true;
    const int64_t n = int64_t{w} * h;
    if (w <= 0 || h <= 0 || n > INT32_MAX) return false;
    if (s.tops_capacity < n) {
        auto *tops = static_cast<int32_t *>(dulm_malloc(size_t(n) * sizeof(int32_t)));
        if (!tops) return false;
        dulm_free(s.moved_tops);
        s.moved_tops = tops;
        s.tops_capacity = n;
    }
    if (s.tops_columns < w) {
        auto *direct = static_cast<const DulmCell **>(dulm_malloc(size_t(w) * sizeof(DulmCell *)));
        auto *passed = static_cast<uint8_t *>(dulm_malloc(size_t(w)));
        if (!direct || !passed) {
            dulm_free(direct);
            dulm_free(passed);
            return false;
        }
        dulm_free(s.tops_direct);
        dulm_free(s.tops_passed);
        s.tops_direct = direct, s.tops_passed = passed;
        s.tops_columns = w;
    }
    memset(s.moved_tops, 0, size_t(n) * sizeof(int32_t));
    s.tops_width = w, s.tops_height = h;
    s.tops_top = s.tops_bottom = 0;
    s.tops_max = 0;
    return true;
}

// Raises n tops to `top`; a top above every one raised so far is written over them.
void raise_row(int32_t *row, int n, int32_t top, bool above) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i t = _mm_set1_epi32(top);
    for (; x + 4 <= n; x += 4) {
        auto *at = reinterpret_cast<__m128i *>(row + x);
        if (above) {
            _mm_storeu_si128(at, t);
            continue;
        }
        const __m128i v = _mm_loadu_si128(at);
        const __m128i lower = _mm_cmpgt_epi32(t, v);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(lower, t), _mm_andnot_si128(lower, v)));
    }
#endif
    for (; x < n; ++x) row[x] = above ? top : std::max(row[x], top);
}

}  // namespace

bool raise_tops(CompositorState &s, const ScreenRect &r, int32_t top) {
    const int w = s.hit_map.width, h = s.hit_map.height;
    if (!tops_room(s, w, h)) return false;
    const int x0 = std::max(r.left, 0), x1 = std::min(r.right, w);
    const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, h);
    if (x0 >= x1 || y0 >= y1) return true;
    s.tops_cells += int64_t{x1 - x0} * (y1 - y0);
    if (s.tops_cells > kRaisedScreens * w * h) return false;
    if (s.tops_top >= s.tops_bottom) s.tops_top = y0, s.tops_bottom = y1;
    s.tops_top = std::min(s.tops_top, y0);
    s.tops_bottom = std::max(s.tops_bottom, y1);
    const bool above = top >= s.tops_max;
    s.tops_max = std::max(s.tops_max, top);
    for (int y = y0; y < y1; ++y)
        raise_row(s.moved_tops + int64_t{y} * w + x0, x1 - x0, top, above);
    return true;
}

bool raise_tops_both(CompositorState &s, const ScreenRect &a, const ScreenRect &b, int32_t top) {
    if (!raise_tops(s, a, top)) return false;
    const bool apart = a.left >= a.right || a.top >= a.bottom || b.left >= a.right ||
                       b.right <= a.left || b.top >= a.bottom || b.bottom <= a.top;
    if (apart) return raise_tops(s, b, top);
    // The rows of b above and below a, then beside a on the rows they share.
    const int t = std::max(a.top, b.top), u = std::min(a.bottom, b.bottom);
    return (b.top >= t || raise_tops(s, ScreenRect{b.left, b.top, b.right, t}, top)) &&
           (u >= b.bottom || raise_tops(s, ScreenRect{b.left, u, b.right, b.bottom}, top)) &&
           (b.left >= a.left || raise_tops(s, ScreenRect{b.left, t, a.left, u}, top)) &&
           (a.right >= b.right || raise_tops(s, ScreenRect{a.right, t, b.right, u}, top));
}

bool changed_columns(CompositorState &s, int y, int length, bool covers, int *x0, int *x1) {
    const int w = s.tops_width;
    int32_t *tops = s.moved_tops + int64_t{y} * w;
    int a = 0, b = w;
    while (a < w && !tops[a]) ++a;
    if (a == w) return false;
    while (!tops[b - 1]) --b;
    *x0 = a, *x1 = b;
    const int d0 = a > 0 ? a - 1 : 0, d1 = b < w ? b + 1 : w;
    const DulmCell **direct = s.tops_direct;
    uint8_t *passed = s.tops_passed;
    memset(direct + d0, 0, size_t(d1 - d0) * sizeof(DulmCell *));
    memset(passed + d0, 0, size_t(d1 - d0));
    // Topmost first: at a cell whose top is above a layer, nothing below it decides; a layer
    // whose cell covers decides it shows the same. The cells not decided lie in [lo, hi).
    // Where the layer that decides covers and none lay above it, the picture is its cell.
    const bool indexed = covers && y < s.indexed_rows && length <= s.index_exact_end;
    int lo = a, hi = b;
    const int32_t first = indexed ? s.row_first[y] : 0;
    for (int32_t k = indexed ? s.row_first[y + 1] - 1 : -1; k >= first && lo < hi; --k) {
        const RowEntry &e = s.row_layers[k];
        if (e.left >= hi || e.right <= lo) continue;
        const Layer l = layer_of(s.places[e.index]);
        if (!l.buffer || y < l.rect.top || y >= l.rect.bottom || !buffer_has_cells(l.buffer))
            continue;
        const int c0 = std::max(l.rect.left, lo), c1 = std::min(l.rect.right, hi);
        if (c0 >= c1) continue;
        const DulmCell *src = l.buffer->pixels + (y - l.rect.origin_y) * int64_t{l.buffer->width} +
                              (c0 - l.rect.origin_x);
        for (int x = c0; x < c1; ++x) {
            if (tops[x] <= 0) continue;  // decided above
            const DulmCell &c = src[x - c0];
            const bool covering = cell_covers(c);
            if (covering && !passed[x]) direct[x] = &c;
            if (tops[x] > e.index) tops[x] = kDiffers;
            else if (covering) tops[x] = 0;
            else passed[x] = 1;
        }
        while (lo < hi && tops[lo] <= 0) ++lo;
        while (lo < hi && tops[hi - 1] <= 0) --hi;
    }
    return true;
}

void clear_tops(CompositorState &s) {
    if (s.moved_tops && s.tops_top < s.tops_bottom)
        memset(s.moved_tops + int64_t{s.tops_top} * s.tops_width, 0,
               size_t(int64_t{s.tops_bottom - s.tops_top} * s.tops_width) * sizeof(int32_t));
    s.tops_top = s.tops_bottom = 0;
    s.tops_max = 0;
    s.tops_cells = 0;
}

}  // namespace dulm
