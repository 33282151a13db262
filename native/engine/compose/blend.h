// Blending and taking cells, for every composite: a cell painted onto what lies below, and
// the runs of a row taken where they changed (read as vectors where the target has them).
// Private to the compositor; inline, as each is asked of every cell a composite paints.
#ifndef DULM_COMPOSE_BLEND_H
#define DULM_COMPOSE_BLEND_H

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compose/compositor_internal.h"

namespace dulm::paint {

inline constexpr DulmRgb kWhite = {255, 255, 255};
inline constexpr DulmRgb kBlack = {0, 0, 0};

// Paints one cell that does not cover what lies below: it takes the colours it lacks from
// the destination, and an empty glyph shows as a space.
// What lies below is read first and the source copied whole before its fields are set, so
// no whole-cell read follows the narrow writes.
inline void blend_cell(DulmCell *dst, const DulmCell &src) {
    if (dulm::cell_transparent(src)) return;
    const DulmRgb below_bg = dst->custom_bg ? dst->bg : kBlack, below_fg = dst->fg;
    *dst = src;
    bool took = false;
    if (!src.custom_bg) {
        dst->bg = below_bg;
        dst->custom_bg = 1;
        took = true;
    }
    if (!src.custom_fg) {
        dst->fg = below_fg;
        took = true;
    }
    if (!dulm::cell_continuation(src) && dulm::cell_text_len(src) == 0) dulm_cell_set_char(dst, ' ');
    if (took) dst->q_cached = 0;
    dst->custom_fg = 1;
}

// Paints n source cells onto n destination cells; runs that cover are copied as blocks.
inline void blend_span(DulmCell *dst, const DulmCell *src, int n) {
    for (int x = 0; x < n;) {
        int end = x;
        while (end < n && dulm::cell_covers(src[end])) ++end;
        if (end > x) {
            memcpy(dst + x, src + x, (size_t)(end - x) * sizeof(DulmCell));
            x = end;
        } else {
            blend_cell(dst + x, src[x]);
            ++x;
        }
    }
}

// Copies the cells of `src` that look different onto the row; true when any did. Cells
// that look the same keep the quantised colours the renderer gave them.
inline bool take_changed(DulmCell *row, const DulmCell *src, int width) {
    bool changed = false;
    for (int x = 0; x < width; ++x)
        if (!dulm::cell_same_look(row[x], src[x])) {
            row[x] = src[x];
            changed = true;
        }
    return changed;
}

// Whether a cell is painted as it is whatever lies below, and its wide-glyph repair changes
// nothing: no wide glyph, no continuation.
inline bool plain_cell(const DulmCell &c) {
    return dulm::cell_covers(c) && c.width != 2 && !dulm::cell_continuation(c);
}

#if defined(__SSE2__)
// A cell of a run read as two vectors: its bytes [0, 16) and [10, 26), which hold its look.
struct CellVectors {
    __m128i head, tail;
};

inline CellVectors vectors_of(const DulmCell &c) {
    const char *p = reinterpret_cast<const char *>(&c);
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 10))};
}

inline bool same_look(const CellVectors &a, const CellVectors &b) {
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(a.head, b.head), _mm_cmpeq_epi8(a.tail, b.tail));
    return _mm_movemask_epi8(same) == 0xffff;
}

// The plainest cell, read from its vectors: a glyph text of one byte (bytes 8-11), one
// column and no flags (12, 13), both colours its own (20, 21). With a glyph pointer it is
// plain; a cell of another shape may be too, as plain_cell tells.
static_assert(offsetof(DulmCell, sym_len) == 8 && offsetof(DulmCell, width) == 12 &&
              offsetof(DulmCell, flags) == 13 && offsetof(DulmCell, custom_bg) == 20 &&
              offsetof(DulmCell, custom_fg) == 21);
// A glyph text of one byte, one column and no flags, with `custom_bg` and `custom_fg` as
// given (bytes 20, 21), read from the cell's vectors.
template <char custom_bg, char custom_fg>
inline bool one_byte_shape(const CellVectors &v) {
    const __m128i head_mask = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0);
    const __m128i head_shape = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    const __m128i tail_mask = _mm_setr_epi8(0, 0, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0);
    const __m128i tail_shape =
        _mm_setr_epi8(0, 0, 1, 0, 0, 0, 0, 0, 0, 0, custom_bg, custom_fg, 0, 0, 0, 0);
    const __m128i ok = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v.head, head_mask), head_shape),
                                     _mm_cmpeq_epi8(_mm_and_si128(v.tail, tail_mask), tail_shape));
    return _mm_movemask_epi8(ok) == 0xffff;
}
inline bool one_byte_glyph_shape(const CellVectors &v) { return one_byte_shape<1, 1>(v); }
#endif

// take_changed for n cells from the topmost layer there: it takes them while they are plain
// (what every layer painted would give there) and stops at the first that is not. The
// count taken; *changed is set when a taken cell changed. A changed row is taken whole, so
// each cell is read once as vectors where there are any: its look compared, and its shape
// tried against the plainest before plain_cell reads its fields.
inline int take_plain_changed(DulmCell *row, const DulmCell *src, int n, bool *changed) {
    bool any = false;
    int x = 0;
#if defined(__SSE2__)
    for (; x < n; ++x) {
        const CellVectors s = vectors_of(src[x]);
        if (!(src[x].sym && one_byte_glyph_shape(s)) && !plain_cell(src[x])) break;
        if (!same_look(s, vectors_of(row[x]))) {
            row[x] = src[x];
            any = true;
        }
    }
#else
    for (; x < n && plain_cell(src[x]); ++x) {
        if (!dulm::cell_same_look(row[x], src[x])) {
            row[x] = src[x];
            any = true;
        }
    }
#endif
    if (any) *changed = true;
    return x;
}

// Whether a cell lies over a plain one as the full composite paints it, with no wide-glyph
// repair to follow: no wide glyph, no continuation.
inline bool blends_plainly(const DulmCell &c) {
    return c.width != 2 && !dulm::cell_continuation(c);
}

// take_plain_changed for n cells of a layer over the n cells `below` of the one layer under
// them there: each painted onto its plain cell below as the full composite paints it (those
// without colours of their own take the colours below; transparent ones show it), compared
// with the row and taken when it changed. Stops at the first cell that does not blend
// plainly or whose cell below is not plain; the count taken.
#if defined(__SSE2__)
// A glyph text of one byte, one column, no flags, no background of its own and a foreground
// of its own (the cells of a Text that sets no background), read from its vectors.
inline bool bgless_one_byte_shape(const CellVectors &v) { return one_byte_shape<0, 1>(v); }

// The background and its flag (bytes 17 to 20) in a cell's tail vector.
static_assert(offsetof(DulmCell, bg) == 17);
inline __m128i background_bytes() {
    return _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0);
}

// A cell of that shape (c, its vectors cv) over the plain cell d (dv) as blend_cell paints
// it, taken into `to` when it looks different: a space shows d, a glyph takes d's background.
inline void take_bgless_over_plain(DulmCell &to, const DulmCell &c, const CellVectors &cv,
                                   const DulmCell &d, const CellVectors &dv, bool *any) {
    const CellVectors now = vectors_of(to);
    if (c.sym[0] == ' ') {
        if (!same_look(dv, now)) to = d, *any = true;
        return;
    }
    const __m128i bg = background_bytes();
    const CellVectors painted{cv.head, _mm_or_si128(_mm_and_si128(bg, dv.tail),
                                                    _mm_andnot_si128(bg, cv.tail))};
    if (same_look(painted, now)) return;
    to = c;
    to.bg = d.bg;
    to.custom_bg = 1;
    to.q_cached = 0;
    *any = true;
}
#endif

inline int take_blended_changed(DulmCell *row, const DulmCell *src, const DulmCell *below, int n,
                         bool *changed) {
    bool any = false;
    int x = 0;
    for (; x < n; ++x) {
        const DulmCell &c = src[x], &d = below[x];
#if defined(__SSE2__)
        const CellVectors dv = vectors_of(d);
        if (!(d.sym && one_byte_glyph_shape(dv)) && !plain_cell(d)) break;
        const CellVectors cv = vectors_of(c);
        if (c.sym && bgless_one_byte_shape(cv)) {
            take_bgless_over_plain(row[x], c, cv, d, dv, &any);
            continue;
        }
#else
        if (!plain_cell(d)) break;
#endif
        if (!blends_plainly(c)) break;
        DulmCell b = d;
        blend_cell(&b, c);
        if (!dulm::cell_same_look(row[x], b)) row[x] = b, any = true;
    }
    if (any) *changed = true;
    return x;
}

// The n cells of the topmost layer on a row taken as the full composite gives them: those
// that cover plainly straight, the others blended onto the plain cells of the one layer
// under them, which `below()` finds when they are first needed (null: none). The count
// taken; it stops where neither applies.
template <class Below>
inline int take_topmost_changed(DulmCell *row, const DulmCell *src, Below below, int n, bool *changed) {
    int x = take_plain_changed(row, src, n, changed);
    if (x == n) return x;
    const DulmCell *under = below();
    while (under && x < n) {
        const int blended = take_blended_changed(row + x, src + x, under + x, n - x, changed);
        if (blended == 0) break;
        x += blended;
        if (x < n) x += take_plain_changed(row + x, src + x, n - x, changed);
    }
    return x;
}

}  // namespace dulm::paint

#endif
