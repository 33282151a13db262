// The compositor: paints the current scene's buffers back to front into the screen-sized
// final buffer, blending cells without their own colours with what lies below, clipping
// buffers to the viewports of their scrolling ancestors and repairing cut wide glyphs.
//
// Painting goes row by row: each screen row is built from the blank row and the layers
// that cross it, repaired, and (on a full composite of a screen already shown) compared
// with what the final buffer holds, so that the renderer hears only of rows that changed.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compose/compositor_internal.h"
#include "core/live_set.h"
#include "core/registry_internal.h"
#include "render/renderer_internal.h"
#include "changes/scroll_rows.h"

namespace dulm {

namespace {

void forget_scene(DulmScene *scene) {
    CompositorState &s = compositor();
    if (s.cache_scene == scene) {
        s.cache_scene = nullptr;
        s.cache_length = 0;
        s.cache_buffer_count = -1;
    }
    if (s.hit_map_scene == scene) {
        s.hit_map_scene = nullptr;
        s.hit_map_stale.store(kHitMapFull);
    }
    if (s.final_scene == scene) s.final_scene = nullptr;
    if (s.places_scene == scene) {
        s.places_scene = nullptr;
        s.places_length = -1;
    }
}

constinit CompositorState g_state;
std::atomic<bool> g_hook_added{false};

}  // namespace

CompositorState &compositor() { return g_state; }

// The caches keep scene addresses, and a freed scene's address may come back for a new
// scene: the scene area tells us before it frees one. Called where a scene address is
// about to be stored, never under an internal lock of ours.
void watch_freed_scenes() {
    if (!g_hook_added.exchange(true)) add_scene_freed_hook(forget_scene);
}

}  // namespace dulm

namespace {

using dulm::CompositorState;
using dulm::Layer;
using dulm::VisibleRect;

constexpr DulmRgb kWhite = {255, 255, 255};
constexpr DulmRgb kBlack = {0, 0, 0};

void free_final(CompositorState &s) {
    dulm_free(s.final.cells);
    dulm_free(s.final.row_dirty);
    s.final.cells = nullptr;
    s.final.row_dirty = nullptr;
    s.final.rows_tracked = 0;
    s.final.width = s.final.height = 0;
    s.final_cell_count = 0;
    s.final_scene = nullptr;
    s.final_layers_version = 0;
}

// Gives the final buffer w x h cells. Returns 1 when it was reallocated, 0 when it already
// had that size, -1 when the cells cannot be allocated (final left empty).
int size_final(CompositorState &s, int w, int h) {
    DulmFinalBuffer &f = s.final;
    if (f.cells && f.width == w && f.height == h) {
        f.full_redraw = 0;
        return 0;
    }
    free_final(s);
    const int64_t n = dulm_cell_array_count(w, h);
    if (n <= 0) return -1;
    f.cells = static_cast<DulmCell *>(dulm_malloc((size_t)n * sizeof(DulmCell)));
    if (!f.cells) return -1;
    f.width = w;
    f.height = h;
    f.full_redraw = 1;
    s.final_cell_count = n;
    // Without the row flags the renderer keys every row; that is slower, never wrong.
    f.row_dirty = static_cast<uint8_t *>(dulm_calloc((size_t)h, 1));
    f.rows_tracked = f.row_dirty ? 1 : 0;
    return 1;
}

void mark_rows(int y0, int y1) { dulm_final_buffer_mark_rows(&dulm::compositor().final, y0, y1); }
// Flags rows of which only columns [x0, x1) were written, so the renderer keys only those;
// the earlier path flags them whole.
void mark_columns(int y0, int y1, int x0, int x1) {
    if (dulm::incremental_frames_on())
        dulm::final_buffer_mark_columns(&dulm::compositor().final, y0, y1, x0, x1);
    else
        mark_rows(y0, y1);
}

DulmCell *final_row(int y) {
    DulmFinalBuffer &f = dulm::compositor().final;
    return f.cells + (int64_t)y * f.width;
}

// Copies blank cells into columns [x0, x1) of a row.
void blank_span(DulmCell *row, int x0, int x1) {
    if (x0 < x1)
        memcpy(row + x0, dulm::compositor().blank_row + x0, (size_t)(x1 - x0) * sizeof(DulmCell));
}

// Paints one cell that does not cover what lies below: it takes the colours it lacks from
// the destination, and an empty glyph shows as a space.
// What lies below is read first and the source copied whole before its fields are set, so
// no whole-cell read follows the narrow writes.
void blend_cell(DulmCell *dst, const DulmCell &src) {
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
void blend_span(DulmCell *dst, const DulmCell *src, int n) {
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

// Entries the row index may take; beyond, rows walk every layer (slower, never wrong).
constexpr int64_t kMaxIndexed = int64_t(1) << 22;
// Below this many layers walking them all costs less than the index.
constexpr int kIndexedLayers = 8;

// Room for at least `need` entries, the old ones dropped; it grows at least twofold, so a
// layer that grows a row at a time does not reallocate every frame.
template <typename T, typename N>
bool ensure_array(T **array, N *capacity, int64_t need) {
    if (*capacity >= need) return true;
    need = std::max<int64_t>(need, std::min<int64_t>(2 * int64_t(*capacity), kMaxIndexed));
    T *bigger = static_cast<T *>(dulm_malloc((size_t)need * sizeof(T)));
    if (!bigger) return false;
    dulm_free(*array);
    *array = bigger;
    *capacity = (N)need;
    return true;
}

}  // namespace

namespace dulm {

// Indexes the visible places by the screen rows they cross (a counting sort, so each row's
// entries stay in order), so that painting or claiming a row visits only the layers on it.
// Made again only when a rectangle changed.
void ensure_row_index(CompositorState &s, int length) {
    const int h = s.places_height;
    if (s.index_version == s.rects_version && s.places_length == length &&
        (s.indexed_rows == 0 || s.indexed_rows == h))
        return;
    s.indexed_rows = 0;
    s.index_version = s.rects_version;
    if (h <= 0 || length < kIndexedLayers || s.places_length != length ||
        s.places_width > dulm::kRowIndexColumns)
        return;
    const Place *places = s.places;
    int64_t total = 0;
    for (int i = 0; i < length; ++i)
        if (places[i].visible()) total += places[i].rect.bottom - places[i].rect.top;
    if (total > kMaxIndexed || !ensure_array(&s.row_first, &s.row_first_capacity, h + 1) ||
        !ensure_array(&s.row_layers, &s.row_layers_capacity, total > 0 ? total : 1))
        return;
    int32_t *first = s.row_first;
    memset(first, 0, (size_t)(h + 1) * sizeof(int32_t));
    for (int i = 0; i < length; ++i)
        if (places[i].visible())
            for (int y = places[i].rect.top; y < places[i].rect.bottom; ++y) ++first[y + 1];
    for (int y = 0; y < h; ++y) first[y + 1] += first[y];
    for (int i = 0; i < length; ++i)
        if (places[i].visible())
            for (int y = places[i].rect.top; y < places[i].rect.bottom; ++y)
                s.row_layers[first[y]++] = dulm::RowEntry{i, int16_t(places[i].rect.left),
                                                          int16_t(places[i].rect.right)};
    // Each row's entry now holds where the next row starts: move them back by one.
    for (int y = h - 1; y > 0; --y) first[y] = first[y - 1];
    first[0] = 0;
    s.indexed_rows = h;
    s.index_exact_end = length;
}

}  // namespace dulm

namespace {

// Brings the layers of the order's first `length` buffers up to date, with their row index;
// `all` looks at every layer whatever the marks say.
void collect_layers(DulmScene *scene, int length, bool all) {
    CompositorState &s = dulm::compositor();
    dulm::update_places(scene, length, s.final.width, s.final.height, all);
    dulm::ensure_row_index(s, length);
}

// Brings the layers of the picture the final buffer holds up to date; false when any buffer
// now lies elsewhere (moved, scrolled, resized, lost its cells) or the tree changed since the
// picture was painted.
bool refresh_layers(DulmScene *scene, int length) {
    CompositorState &s = dulm::compositor();
    collect_layers(scene, length, false);
    return s.layer_count == length && s.final_layers_version == s.layers_version &&
           s.final_generation == scene->generation;
}

// The index's entries on row y from the first at or after order entry `first`.
inline const dulm::RowEntry *row_from(const CompositorState &s, int y, int first,
                                      const dulm::RowEntry **end) {
    const dulm::RowEntry *b = s.row_layers + s.row_first[y], *e = s.row_layers + s.row_first[y + 1];
    *end = e;
    if (first <= 0) return b;
    return std::lower_bound(b, e, first,
                            [](const dulm::RowEntry &r, int i) { return r.index < i; });
}

// Paints columns [x0, x1) of screen row y of one layer onto `row`; as a block when `copy`.
inline void paint_layer(DulmCell *row, const Layer &l, int y, int x0, int x1, bool copy) {
    const VisibleRect &v = l.rect;
    if (!l.buffer || y < v.top || y >= v.bottom || !dulm::buffer_has_cells(l.buffer)) return;
    const int a = v.left > x0 ? v.left : x0;
    const int b = v.right < x1 ? v.right : x1;
    if (a >= b) return;
    const DulmCell *src =
        l.buffer->pixels + (y - v.origin_y) * (int64_t)l.buffer->width + (a - v.origin_x);
    if (copy)
        memcpy(row + a, src, (size_t)(b - a) * sizeof(DulmCell));
    else
        blend_span(row + a, src, b - a);
}

// Paints columns [x0, x1) of screen row y of layers [first, end) onto `row` (indexed by
// screen column). The layer at `copy_index` is known to cover and is copied as a block.
void paint_row(DulmCell *row, int y, int x0, int x1, int first, int end, int copy_index) {
    const CompositorState &s = dulm::compositor();
    const dulm::Place *places = s.places;
    if (y >= 0 && y < s.indexed_rows && end <= s.index_exact_end) {
        const dulm::RowEntry *e;
        for (const dulm::RowEntry *k = row_from(s, y, first, &e); k < e && k->index < end; ++k)
            if (k->left < x1 && k->right > x0)
                paint_layer(row, layer_of(places[k->index]), y, x0, x1, k->index == copy_index);
        return;
    }
    for (int i = first; i < end; ++i)
        paint_layer(row, layer_of(places[i]), y, x0, x1, i == copy_index);
}

// Repairs the wide glyphs of columns [x0, x1) of one row; cells outside are read only.
void repair_span(DulmCell *row, int width, int x0, int x1) {
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < width; ++x) {
        DulmCell &c = row[x];
        if (dulm::cell_continuation(c)) {
            const DulmCell *lead = x > 0 ? &row[x - 1] : nullptr;
            if (!lead || dulm::cell_continuation(*lead) || lead->width != 2)
                dulm_cell_set_char(&c, ' ');
        } else if (c.width == 2) {
            if (x + 1 < width && dulm::cell_continuation(row[x + 1]))
                ++x;
            else
                dulm_cell_set_char(&c, '?');
        }
    }
}

// 1 when every visible cell of the buffer covers what lies below it.
bool covers_rect(const DulmBuffer *b, const VisibleRect &v) {
    for (int y = v.top; y < v.bottom; ++y) {
        const DulmCell *row = b->pixels + (y - v.origin_y) * (int64_t)b->width - v.origin_x;
        for (int x = v.left; x < v.right; ++x)
            if (!dulm::cell_covers(row[x])) return false;
    }
    return true;
}

// Whether any of layers [first, end) crosses [x0, x1) x [y0, y1).
bool layers_cross(int first, int end, int x0, int y0, int x1, int y1) {
    const CompositorState &s = dulm::compositor();
    const dulm::Place *places = s.places;
    if (y0 >= 0 && y1 <= s.indexed_rows && end <= s.index_exact_end) {
        for (int y = y0; y < y1; ++y) {
            const dulm::RowEntry *e;
            for (const dulm::RowEntry *k = row_from(s, y, first, &e); k < e && k->index < end;
                 ++k)
                if (k->left < x1 && k->right > x0 && layer_of(places[k->index]).buffer) return true;
        }
        return false;
    }
    for (int i = first; i < end; ++i) {
        const Layer l = layer_of(places[i]);
        const VisibleRect &v = l.rect;
        if (l.buffer && v.left < x1 && v.right > x0 && v.top < y1 && v.bottom > y0) return true;
    }
    return false;
}

void blank_all(CompositorState &s) {
    dulm_composite_fill_blank(0, 0, s.final.width, s.final.height, s.final.width,
                              s.final.height);
    mark_rows(0, s.final.height);
}

// Copies the cells of `src` that look different onto the row; true when any did. Cells
// that look the same keep the quantised colours the renderer gave them.
bool take_changed(DulmCell *row, const DulmCell *src, int width) {
    bool changed = false;
    for (int x = 0; x < width; ++x)
        if (!dulm::cell_same_look(row[x], src[x])) {
            row[x] = src[x];
            changed = true;
        }
    return changed;
}

// The whole scene, row by row. A newly made final buffer is painted in place; otherwise
// each row is painted in the scratch row and only its changes are taken.
void paint_scene(CompositorState &s, DulmScene *scene, int length, bool fresh) {
    DulmFinalBuffer &f = s.final;
    collect_layers(scene, length, true);
    DulmCell *scratch = s.blank_row + s.blank_length;
    for (int y = 0; y < f.height; ++y) {
        DulmCell *row = fresh ? final_row(y) : scratch;
        blank_span(row, 0, f.width);
        paint_row(row, y, 0, f.width, 0, length, -1);
        repair_span(row, f.width, 0, f.width);
        if (!fresh && take_changed(final_row(y), scratch, f.width)) mark_rows(y, y + 1);
    }
    if (fresh) mark_rows(0, f.height);
}

// Columns [d.left, d.right) widened by one on each side, within the screen: the columns
// whose wide-glyph repair can depend on cells inside.
struct Span {
    int x0, x1;
};
inline Span widened(const VisibleRect &d, int w) {
    return {d.left > 0 ? d.left - 1 : 0, d.right < w ? d.right + 1 : w};
}

// The partial repaint proper: every layer is painted again over rows [d.top, d.bottom),
// clipped to columns [d.left, d.right) widened by one on each side (the columns whose wide
// glyph repair can depend on the changed cells). A changed buffer that covers its columns of
// that area (those inside its rectangle r) hides the layers under it, so those only need the
// columns beside it.
void repaint_area(int length, int index, const VisibleRect &d, const VisibleRect &r,
                  bool covers) {
    const int w = dulm::compositor().final.width;
    const auto [x0, x1] = widened(d, w);
    const int c0 = r.left > x0 ? r.left : x0, c1 = r.right < x1 ? r.right : x1;
    for (int y = d.top; y < d.bottom; ++y) {
        DulmCell *row = final_row(y);
        if (covers) {
            blank_span(row, x0, c0);
            blank_span(row, c1, x1);
            paint_row(row, y, x0, c0, 0, index, -1);
            paint_row(row, y, c1, x1, 0, index, -1);
            paint_row(row, y, x0, x1, index, length, index);
        } else {
            blank_span(row, x0, x1);
            paint_row(row, y, x0, x1, 0, length, -1);
        }
        repair_span(row, w, x0, x1);
    }
}

// The changed buffer's columns of the area repaint_area paints.
VisibleRect covered_part(const VisibleRect &d, const VisibleRect &r, int w) {
    VisibleRect c = d;
    const Span span = widened(d, w);
    c.left = span.x0;
    c.right = span.x1;
    if (c.left < r.left) c.left = r.left;
    if (c.right > r.right) c.right = r.right;
    return c;
}

// Clips a damage rectangle (buffer coordinates) to the visible rectangle v, on screen.
bool clip_damage(const VisibleRect &v, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                 VisibleRect *out) {
    *out = v;
    const int64_t left = v.origin_x + x0, right = v.origin_x + x1;
    const int64_t top = v.origin_y + y0, bottom = v.origin_y + y1;
    if (left > out->left) out->left = static_cast<int32_t>(left);
    if (top > out->top) out->top = static_cast<int32_t>(top);
    if (right < out->right) out->right = static_cast<int32_t>(right);
    if (bottom < out->bottom) out->bottom = static_cast<int32_t>(bottom);
    return out->left < out->right && out->top < out->bottom;
}

// The screen areas of a buffer's damage within its visible rectangle, into out (room for
// DULM_DAMAGE_RECTS); the whole rectangle when nothing was noted. Their count, 0 when the
// damage shows nowhere.
int damage_on_screen(const DulmBuffer *b, const VisibleRect &v, VisibleRect *out) {
    const DulmDamage &d = dulm::extra(b).damage;
    if (!d.known) {
        out[0] = v;
        return 1;
    }
    if (d.count == 0) return 0;  // known to hold no changed cell
    // A record of one rectangle (or of more than it holds) is its bounding one.
    if (d.count <= 1 || d.count > DULM_DAMAGE_RECTS) {
        const DulmDamageRect r = dulm::damage_bounds(d);
        return clip_damage(v, r.x0, r.y0, r.x1, r.y1, out) ? 1 : 0;
    }
    int n = 0;
    for (int k = 0; k < d.count; ++k) {
        const DulmDamageRect &r = d.rects[k];
        if (clip_damage(v, r.x0, r.y0, r.x1, r.y1, &out[n])) ++n;
    }
    return n;
}

// The compositor has painted these cells: what is noted from now on is new.

void forget_order_damage(CompositorState &s, DulmScene *scene, int length) {
    // The places name the order's buffers when they are made for it.
    const bool placed = s.places_length == length && s.places_scene == scene;
    for (int i = 0; i < length; ++i)
        dulm::forget_buffer_damage(placed ? const_cast<DulmBuffer *>(s.places[i].buffer)
                             : dulm::scene_buffer(scene, s.order[i]));
    dulm::clear_damaged_list();
}

// What forget_order_damage does, visiting only the buffers whose damage was noted when the
// damaged list names them all.
void forget_noted_damage(CompositorState &s, DulmScene *scene, int length) {
    const int32_t *uids = nullptr;
    int32_t count = 0;
    if (!dulm::damaged_list(&uids, &count)) return forget_order_damage(s, scene, length);
    for (int32_t k = 0; k < count; ++k) dulm::forget_buffer_damage(dulm::scene_buffer(scene, uids[k]));
    dulm::clear_damaged_list();
}

// Paints columns [x0, x1) of screen row y through every layer into the scratch row, with the
// final buffer's neighbouring cells as the wide-glyph repair's context, and takes the cells
// that changed; the row is flagged when any did. This is what the full composite does to the
// row, restricted to columns outside which nothing changed.
void repaint_span_compared(CompositorState &s, int y, int x0, int x1, int length) {
    const int w = s.final.width;
    DulmCell *scratch = s.blank_row + s.blank_length;
    DulmCell *row = final_row(y);
    if (x0 > 0) scratch[x0 - 1] = row[x0 - 1];
    if (x1 < w) scratch[x1] = row[x1];
    blank_span(scratch, x0, x1);
    paint_row(scratch, y, x0, x1, 0, length, -1);
    repair_span(scratch, w, x0, x1);
    if (take_changed(row + x0, scratch + x0, x1 - x0))
        mark_columns(y, y + 1, x0, x1);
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
int take_plain_changed(DulmCell *row, const DulmCell *src, int n, bool *changed) {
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

int take_blended_changed(DulmCell *row, const DulmCell *src, const DulmCell *below, int n,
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
int take_topmost_changed(DulmCell *row, const DulmCell *src, Below below, int n, bool *changed) {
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

// The cells of layer l on screen row y from column a.
inline const DulmCell *layer_cells(const Layer &l, int y, int a) {
    return l.buffer->pixels + (y - l.rect.origin_y) * int64_t{l.buffer->width} + (a - l.rect.origin_x);
}

// The cells under columns [a, b) of screen row y below order entry i: those of the topmost
// layer under it that shows there, when it spans them all (null when it spans only some:
// then more than one layer may show through), or the blank cells when none does.
const DulmCell *cells_below(const CompositorState &s, int i, int y, int a, int b) {
    const dulm::Place *places = s.places;
    const auto spans = [&](const Layer &l) -> const DulmCell * {
        return l.rect.left <= a && l.rect.right >= b ? layer_cells(l, y, a) : nullptr;
    };
    const auto shows = [&](const Layer &l) {
        return l.buffer && y >= l.rect.top && y < l.rect.bottom && l.rect.left < b &&
               l.rect.right > a && dulm::buffer_has_cells(l.buffer);
    };
    if (y >= 0 && y < s.indexed_rows && i <= s.index_exact_end) {
        const dulm::RowEntry *e;
        const dulm::RowEntry *first = s.row_layers + s.row_first[y];
        for (const dulm::RowEntry *k = row_from(s, y, i, &e); k-- > first;) {
            const Layer l = layer_of(places[k->index]);
            if (shows(l)) return spans(l);
        }
        return s.blank_row + a;
    }
    for (int j = i - 1; j >= 0; --j) {
        const Layer l = layer_of(places[j]);
        if (shows(l)) return spans(l);
    }
    return s.blank_row + a;
}

// Below this many cells a row is painted through the scratch row whatever covers it: any
// span of cells is taken straight where it can be, since the columns beside a noted change
// go through the scratch row only where the wide-glyph repair can change them.
constexpr int kDirectSpan = 1;

// Row y, columns [x0, x1), of the damage of the buffer at order entry i (its layer l), as
// repaint_span_compared gives it. Where its cells cover plainly and no layer above crosses
// them, they are taken straight from its cells (the layers under it cannot show); the
// columns beside go through every layer, with the cells just taken as their context.
void repaint_row_compared(CompositorState &s, int i, const Layer &l, int y, int x0, int x1,
                          int length) {
    const VisibleRect &r = l.rect;
    const int a = std::max(r.left, x0), b = std::min(r.right, x1);
    const DulmCell *src = b - a >= kDirectSpan ? layer_cells(l, y, a) : nullptr;
    if (!src || layers_cross(i + 1, length, a, y, b, y + 1))
        return repaint_span_compared(s, y, x0, x1, length);
    DulmCell *row = final_row(y);
    // The columns beside change only by the wide-glyph repair, which the cells taken (no
    // wide glyph, no continuation) leave as it was unless the cells they replace were the
    // continuation on the left or the wide glyph on the right.
    const bool left = x0 < a && dulm::cell_continuation(row[a]), right = b < x1 && row[b - 1].width == 2;
    bool changed = false;
    const int taken = take_topmost_changed(
        row + a, src, [&] { return cells_below(s, i, y, a, b); }, b - a, &changed);
    if (changed) mark_columns(y, y + 1, a, b);
    // A cell that is not plain: the whole span through every layer (the cells taken are
    // what it gives them).
    if (taken < b - a) return repaint_span_compared(s, y, x0, x1, length);
    if (left) repaint_span_compared(s, y, x0, a, length);
    if (right) repaint_span_compared(s, y, b, x1, length);
}

// Paints the damage of a buffer at v again through every layer, compared with the screen.
void repaint_damage_compared(CompositorState &s, const DulmBuffer *b, const VisibleRect &v,
                             int length) {
    VisibleRect parts[DULM_DAMAGE_RECTS];
    const int n = damage_on_screen(b, v, parts);
    if (n > 1) dulm::change_path_counts().scattered_repaints++;
    // Its layer, when the layers are current and hold it where it shows.
    const int i = dulm::order_entry(s, b, length);
    const Layer kept = i >= 0 && i < s.layer_count ? layer_of(s.places[i]) : Layer{nullptr, {}};
    const Layer *l = kept.buffer == b && dulm::buffer_has_cells(b) && same_rect(kept.rect, v)
                         ? &kept
                         : nullptr;
    for (int k = 0; k < n; ++k) {
        const Span span = widened(parts[k], s.final.width);
        for (int y = parts[k].top; y < parts[k].bottom; ++y) {
            if (l) repaint_row_compared(s, i, *l, y, span.x0, span.x1, length);
            else repaint_span_compared(s, y, span.x0, span.x1, length);
        }
    }
}

// Paints one damaged screen area d of the buffer at order `index`, whose visible rectangle
// is r, for the partial composite, and flags its rows for the renderer.
void repaint_part(const DulmBuffer *buffer, int length, int index, const VisibleRect &d,
                  const VisibleRect &r) {
    const int w = dulm::compositor().final.width;
    // Whether the changed buffer hides the layers under it matters only when there are any.
    const Span span = widened(d, w);
    bool below = layers_cross(0, index, span.x0, d.top, span.x1, d.bottom);
    repaint_area(length, index, d, r, below && covers_rect(buffer, covered_part(d, r, w)));
    mark_columns(d.top, d.bottom, span.x0, span.x1);
    dulm_renderer_mark_rows_dirty(d.top, d.bottom);
}

// Whether a changed buffer has cells now but had none, or the reverse, where the layers were
// last found (a frame trusts its marks and does not look at every buffer): only a full
// composite shows that.
bool cells_came_or_went(const CompositorState &s, const DulmBuffer *b, int length) {
    const int i = dulm::order_entry(s, b, length);
    if (i < 0 || !s.places[i].visible()) return false;
    return dulm::buffer_has_cells(b) != (layer_of(s.places[i]).buffer != nullptr);
}

// Whether a buffer shows, and where: its layer, or for a buffer outside the order (none
// has a place) its visible rectangle.
bool shown_at(const CompositorState &s, const DulmScene *scene, const DulmBuffer *b, int length,
              int w, int h, VisibleRect *v) {
    if (!b || !dulm::buffer_has_cells(b)) return false;
    const int i = dulm::order_entry(s, b, length);
    if (i < 0) return dulm::visible_rect(scene, b, w, h, v);
    const Layer l = layer_of(s.places[i]);
    *v = l.rect;
    return l.buffer != nullptr;
}

// Whether the final buffer holds this scene's picture at its size (its layers may have moved
// and its tree changed since), with the draw order and the hit map current; the order's
// length, or -1.
int picture_current(CompositorState &s, DulmScene *scene, int w, int h) {
    DulmFinalBuffer &f = s.final;
    if (!scene || !f.cells || f.width != w || f.height != h || s.blank_length != w ||
        s.final_scene != scene || scene->changes_pending)
        return -1;
    dulm_hit_map_build(scene);
    if (!s.hit_map.owner) return -1;
    return dulm_build_traversal(scene);
}

// Paints again, through every layer as it lies now and compared with the screen, the areas
// where the hit map's builds found layers came, went or moved since the picture was painted
// (each a column wider on either side, for the wide-glyph repair); false when those are not
// known.
bool repaint_moved(CompositorState &s, int length) {
    const dulm::MovedAreas &moved = s.moved;
    if (!dulm::incremental_frames_on() || !moved.known || s.layer_count != length) return false;
    const int w = s.final.width, h = s.final.height;
    for (int32_t k = 0; k < moved.count; ++k) {
        const dulm::ScreenRect &r = moved.rects[k];
        const int x0 = std::max(r.left - 1, 0), x1 = std::min(r.right + 1, w);
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, h); ++y)
            if (x0 < x1) repaint_span_compared(s, y, x0, x1, length);
    }
    if (moved.count > 0) dulm::change_path_counts().moved_composites++;
    return true;
}

// Whether the picture shows every layer where it lies now: when none moved and the tree did
// not change since it was painted, or once the areas where layers moved are painted again.
bool layers_followed(CompositorState &s, DulmScene *scene, int length) {
    if (refresh_layers(scene, length)) return true;
    // A move the marks did not tell the hit map of (by hand, outside a frame) is found now.
    int clean = dulm::kHitMapClean;
    s.hit_map_stale.compare_exchange_strong(clean, dulm::kHitMapCheck);
    dulm_hit_map_build(scene);
    if (s.layer_count != length || !repaint_moved(s, length)) return false;
    dulm::forget_scrolled(dulm::kScrollComposite);  // painted where it moved
    s.final_layers_version = s.layers_version;
    s.final_generation = scene->generation;
    return true;
}


// ---- a scroll step ----------------------------------------------------------------------
// One scrollable container alone changed (its offset, its own cells): only its rectangle is
// painted again. The layers below and above it lie where they did; its descendants are found
// by the rows they may show on, so those scrolled out of sight cost nothing. The layers kept
// for the descendants are brought up to date, so that the next composite takes the path it
// would have taken after a full one.

// Where the order's buffer at `i` lies now, found by walking its ancestors once (the places
// of the scrolled container's descendants are not current during the step), and the layer
// that place paints (a null buffer when it shows nothing).
struct StepEntry {
    dulm::Place place;
    Layer layer;
};

StepEntry step_entry(DulmScene *scene, int i) {
    CompositorState &s = dulm::compositor();
    const DulmBuffer *b = dulm::scene_buffer(scene, s.order[i]);
    if (!b) return StepEntry{dulm::Place{}, Layer{nullptr, {}}};
    const dulm::Place p = dulm::walked_place(scene, b, s.final.width, s.final.height);
    return StepEntry{p, layer_of(p)};
}

Layer layer_at(DulmScene *scene, int i) { return step_entry(scene, i).layer; }

dulm::StepCache<StepEntry> g_step_entries;

// The step's entry at order position i, walked once a step.
const StepEntry &step_at(DulmScene *scene, int i) {
    return g_step_entries.at(i, [&](int k) { return step_entry(scene, k); });
}


// Paints, for screen row y, the container's descendants that may show on it.
void paint_descendants(DulmScene *scene, DulmCell *row, int y, int x0, int x1,
                       const dulm::ScrollRows &rows, int64_t content_row) {
    if (content_row < rows.row0 || content_row >= rows.row0 + rows.rows) return;
    const int64_t r = content_row - rows.row0;
    for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k) {
        paint_layer(row, step_at(scene, rows.entries[k]).layer, y, x0, x1, false);
    }
}

// Stores where the descendants lie now (their places, which give their layers); true when
// any moved. Only those shown at the offset the stored places were placed at (`was_y`) or
// now (`scroll_y`) can have moved, and the index finds both on the viewport's rows `y0` to
// `y1`.
bool keep_descendant_layers(CompositorState &s, DulmScene *scene, const dulm::ScrollRows &rows,
                            int y0, int y1, int64_t scroll_y, int64_t was_y) {
    bool moved = false, kept = false;
    const auto keep = [&](int i) {
        const StepEntry &now = step_at(scene, i);
        if (!dulm::same_layer(now.layer, layer_of(s.places[i]))) moved = true;
        const DulmBuffer *b = now.place.buffer;
        s.places[i] = now.place;
        // A scrollable descendant's view goes with its place.
        if (b && s.places[i].rect.scroll_uid == s.order[i])
            dulm::set_frame_view(s, s.order[i], dulm::scroll_view(b));
        kept = true;
    };
    dulm::each_on_rows(rows, y0, y1, scroll_y, keep);
    dulm::each_on_rows(rows, y0, y1, was_y, keep);
    // The row index lists them where they were, and the hit map claimed from where they
    // were: every consumer but this step places the layers again first (the scroll moved
    // the place epoch), and the places written here count as moved for it, which makes the
    // index again and has the hit map compare.
    if (kept) ++s.rects_version, ++s.places_version;
    return moved;
}

// What one step paints with: the container's order position and subtree, the layers above
// it, the viewport's rows and the container's vertical offset.
struct Step {
    DulmScene *scene;
    const dulm::ScrollRows &rows;
    int at, length;
    int vy0, vy1;
    int64_t scroll_y;
};

// Paints columns [x0, x1) of row y through every layer into the scratch row, the cells
// beside it (`left`, `right`: -1 for the final row's) as the wide-glyph repair's context, and
// takes the cells that changed; true when any did.
bool step_span(const Step &st, int y, int x0, int x1, const DulmCell *left, const DulmCell *right) {
    CompositorState &s = dulm::compositor();
    const int w = s.final.width;
    DulmCell *scratch = s.blank_row + s.blank_length;
    DulmCell *row = final_row(y);
    if (x0 > 0) scratch[x0 - 1] = left ? *left : row[x0 - 1];
    if (x1 < w) scratch[x1] = right ? *right : row[x1];
    blank_span(scratch, x0, x1);
    paint_row(scratch, y, x0, x1, 0, st.at + 1, -1);
    if (y >= st.vy0 && y < st.vy1)
        paint_descendants(st.scene, scratch, y, x0, x1, st.rows, int64_t{y} + st.scroll_y);
    paint_row(scratch, y, x0, x1, st.rows.end, st.length, -1);
    repair_span(scratch, w, x0, x1);
    return take_changed(row + x0, scratch + x0, x1 - x0);
}

// The topmost descendant shown on row y, or null; its entry in the rows' index in *entry.
const Layer *top_descendant(const Step &st, int y, int32_t *entry) {
    const int64_t r = int64_t{y} + st.scroll_y - st.rows.row0;
    if (y < st.vy0 || y >= st.vy1 || r < 0 || r >= st.rows.rows) return nullptr;
    for (int32_t k = st.rows.row_first[r + 1] - 1; k >= st.rows.row_first[r]; --k) {
        const Layer &l = step_at(st.scene, st.rows.entries[k]).layer;
        if (l.buffer && y >= l.rect.top && y < l.rect.bottom) {
            *entry = k;
            return &l;
        }
    }
    return nullptr;
}

// The cells under columns [a, b) of row y below the descendant at `entry` of the rows' index:
// those of the topmost descendant under it that shows there, or else of the container, when
// that layer spans them all; null when it spans only some.
const DulmCell *step_cells_below(const Step &st, int y, int32_t entry, int a, int b) {
    const auto shows = [&](const Layer &l) {
        return l.buffer && y >= l.rect.top && y < l.rect.bottom && l.rect.left < b &&
               l.rect.right > a;
    };
    const auto spans = [&](const Layer &l) -> const DulmCell * {
        return l.rect.left <= a && l.rect.right >= b ? layer_cells(l, y, a) : nullptr;
    };
    const int64_t r = int64_t{y} + st.scroll_y - st.rows.row0;
    for (int32_t k = entry - 1; k >= st.rows.row_first[r]; --k) {
        const Layer &l = step_at(st.scene, st.rows.entries[k]).layer;
        if (shows(l)) return spans(l);
    }
    const Layer container = layer_of(dulm::compositor().places[st.at]);
    return shows(container) ? spans(container) : nullptr;
}

// Row y, columns [x0, x1), of the step. Where nothing above the container crosses the cells
// of the topmost descendant on the row, those that cover plainly are taken straight from its
// cells (the layers under it cannot show), and those without colours of their own are
// blended onto the plain cells of the one layer under them. The columns beside go through
// the scratch row.
bool step_row(const Step &st, int y, int x0, int x1) {
    int32_t entry = 0;
    const Layer *l = top_descendant(st, y, &entry);
    const int a = l ? std::max(l->rect.left, x0) : 0, b = l ? std::min(l->rect.right, x1) : 0;
    if (!l || b - a < kDirectSpan || layers_cross(st.rows.end, st.length, a, y, b, y + 1))
        return step_span(st, y, x0, x1, nullptr, nullptr);
    const DulmCell *src = layer_cells(*l, y, a);
    DulmCell *row = final_row(y);
    bool changed = false;
    // A cell of neither kind: the whole row through every layer (the cells taken are what it
    // gives them).
    if (take_topmost_changed(
            row + a, src, [&] { return step_cells_below(st, y, entry, a, b); }, b - a,
            &changed) < b - a)
        return step_span(st, y, x0, x1, nullptr, nullptr) || changed;
    if (x0 < a) changed |= step_span(st, y, x0, a, nullptr, row + a);
    if (b < x1) changed |= step_span(st, y, b, x1, row + b - 1, nullptr);
    return changed;
}

// Whether every area the hit map's builds found moved, when they know them, lies in `r`.
bool moved_within(const dulm::MovedAreas &m, const VisibleRect &r) {
    for (int32_t k = 0; m.known && k < m.count; ++k) {
        const dulm::ScreenRect &a = m.rects[k];
        if (a.left < r.left || a.top < r.top || a.right > r.right || a.bottom > r.bottom)
            return false;
    }
    return true;
}

// Whether each of the `count` changed buffers is the container `rows` indexes or lies in its
// subtree.
bool changed_in_subtree(const CompositorState &s, const DulmScene *scene, int length,
                        const dulm::ScrollRows &rows, const int32_t *uids, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const int i = dulm::order_entry(s, dulm::scene_buffer(scene, uids[k]), length);
        if (i < rows.first - 1 || i >= rows.end) return false;
    }
    return true;
}

// The step, when it applies: a composite of the scrolled container, taken only when its
// descendants moved (otherwise the listed path repaints its damage as it would), and when
// whatever else changed since the picture was painted lies in its subtree: the `count`
// changed buffers, those that moved and those made there (its rectangle, which clips them,
// is painted again). The layers outside it were kept with their entries through the order's
// patches. It does what the full composite would, which repaints every row and finds changes
// only in the container's rectangle: those rows are flagged whole and every damage is
// forgotten.
bool composite_scroll_step(CompositorState &s, DulmScene *scene, int uid, int length,
                           int32_t scrolled, const int32_t *changed, int32_t count) {
    // A buffer resized in the frame noted its move, which the notes below hold.
    if (!dulm::incremental_frames_on() || scrolled != uid || s.layer_count != length ||
        s.places_scene != scene ||
        s.places_order_stamp != s.order_stamp || s.cache_scene != scene)
        return false;
    dulm::ScrollRows rows;
    const DulmBuffer *sb = dulm::step_container(scene, s.order, length, uid, &rows);
    if (!sb || !changed_in_subtree(s, scene, length, rows, changed, count) ||
        !dulm::notes_inside(dulm::kScrollComposite, scene, length, rows))
        return false;
    const int at = rows.first - 1;
    const Layer now = layer_at(scene, at);
    // The container itself lies where it did, and shows its cells; where the hit map's builds
    // found layers moved since the picture was painted lies in its rectangle.
    if (!now.buffer || !dulm::same_layer(now, layer_of(s.places[at])) ||
        !moved_within(s.moved, now.rect) || !g_step_entries.begin(length))
        return false;
    const int w = s.final.width;
    int32_t vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0;
    const bool viewport = dulm::viewport_area(sb, w, s.final.height, &vx0, &vy0, &vx1, &vy1);
    int sx = 0, sy = 0;
    sb->object->builder->desc->get_scroll_offset(sb->object, &sx, &sy);
    if (!viewport) vy0 = vy1 = 0;
    // The stored layers of its descendants are where its offset at its last placing put them.
    dulm::ScrollView was{};
    if (at >= s.places_length || s.places[at].buffer != sb ||
        !dulm::frame_view(s, sb->object->uid, &was))
        return false;
    const int64_t was_y = was.scroll_y;
    const bool moved = keep_descendant_layers(s, scene, rows, vy0, vy1, sy, was_y);
    dulm::refresh_place(scene, at);
    if (!moved) return false;
    const auto [x0, x1] = widened(now.rect, w);
    const Step st{scene, rows, at, length, vy0, vy1, sy};
    for (int y = now.rect.top; y < now.rect.bottom; ++y)
        if (step_row(st, y, x0, x1)) mark_rows(y, y + 1);
    forget_noted_damage(s, scene, length);
    dulm::watch_freed_scenes();
    dulm::change_path_counts().scroll_steps++;
    return true;
}

// A frame whose changes since the picture was painted all lie in one scrolled container's
// subtree (its offset; buffers made, moved or drawn there, each named in the damaged list)
// takes the step, however many buffers changed and whether or not the tree did.
bool noted_scroll_step(CompositorState &s, DulmScene *scene, int length) {
    const int32_t scrolled = dulm::scrolled_uid(dulm::kScrollComposite);
    const int32_t *uids = nullptr;
    int32_t listed = 0;
    if (scrolled <= 0 || !dulm::damaged_list(&uids, &listed) ||
        !composite_scroll_step(s, scene, scrolled, length, scrolled, uids, listed))
        return false;
    dulm::forget_scrolled(dulm::kScrollComposite);
    s.unlisted_change = false;  // every changed buffer was in the rectangle painted
    return true;
}
}  // namespace

namespace dulm {

bool every_cell_covers(const DulmBuffer *b) {
    const int64_t n = int64_t(b->width) * b->height;
    for (int64_t i = 0; i < n; ++i)
        if (!cell_covers(b->pixels[i])) return false;
    return true;
}

}  // namespace dulm

extern "C" {

int dulm_blank_row_ensure(int width) {
    CompositorState &s = dulm::compositor();
    if (width <= 0) {
        dulm_free(s.blank_row);
        s.blank_row = nullptr;
        s.blank_length = 0;
        return 1;
    }
    if (s.blank_row && s.blank_length == width) return 1;
    dulm_free(s.blank_row);
    s.blank_length = 0;
    // The blank cells, then one row of scratch for the full composite.
    s.blank_row = static_cast<DulmCell *>(dulm_malloc((size_t)width * 2 * sizeof(DulmCell)));
    if (!s.blank_row) return 0;
    DulmCell blank;
    dulm_cell_init_char(&blank, ' ', kWhite, kBlack, 1, 1);
    blank.q_fg = kWhite;
    blank.q_bg = kBlack;
    blank.q_cached = 1;
    for (int i = 0; i < width; ++i) s.blank_row[i] = blank;
    s.blank_length = width;
    return 1;
}

void dulm_composite_fill_blank(int x0, int y0, int x1, int y1, int screen_width,
                               int screen_height) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    if (!f.cells || !s.blank_row) return;
    // Never beyond the final buffer or the blank row, whatever the caller says.
    if (screen_width > f.width) screen_width = f.width;
    if (screen_height > f.height) screen_height = f.height;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > screen_width) x1 = screen_width;
    if (y1 > screen_height) y1 = screen_height;
    if (x1 > s.blank_length) x1 = s.blank_length;
    for (int y = y0; y < y1; ++y) blank_span(final_row(y), x0, x1);
}

void dulm_repair_wide_cells(DulmCell *cells, int row_width, int first_row, int end_row) {
    if (!cells || row_width <= 0) return;
    for (int y = first_row < 0 ? 0 : first_row; y < end_row; ++y)
        repair_span(cells + (int64_t)y * row_width, row_width, 0, row_width);
}

// Only a buffer the engine made has the count of its cells beside it (buffer_extra.h), as
// the damage notes check; a record made elsewhere is taken at its word, width x height cells
// at `pixels`, and nothing past the record is read.
int dulm_buffer_cells_opaque(const DulmBuffer *buffer) {
    if (!buffer) return 0;
    dulm::RegistryGuard guard;
    if (dulm::live_has(dulm::LiveKind::Buffer, buffer)) return dulm::cells_opaque(buffer);
    if (!buffer->pixels || buffer->width <= 0 || buffer->height <= 0) return 0;
    return dulm::every_cell_covers(buffer) ? 1 : 0;
}

int dulm_composite_single_buffer(DulmScene *scene, int screen_width, int screen_height,
                                 int order_length) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    if (order_length != 1 || !f.cells || !s.blank_row || screen_width != f.width ||
        screen_height != f.height || s.order_capacity < 1)
        return 0;
    const DulmBuffer *b = dulm::scene_buffer(scene, s.order[0]);
    if (!dulm::cells_opaque(b)) return 0;
    collect_layers(scene, 1, true);  // one layer: its rows need no index
    if (s.layer_count != 1 || !s.places[0].visible()) {
        blank_all(s);
        return 1;
    }
    const VisibleRect v = s.places[0].rect;
    int w = f.width, h = f.height;
    dulm_composite_fill_blank(0, 0, w, v.top, w, h);
    dulm_composite_fill_blank(0, v.bottom, w, h, w, h);
    dulm_composite_fill_blank(0, v.top, v.left, v.bottom, w, h);
    dulm_composite_fill_blank(v.right, v.top, w, v.bottom, w, h);
    for (int y = v.top; y < v.bottom; ++y) paint_row(final_row(y), y, 0, w, 0, 1, 0);
    dulm_repair_wide_cells(f.cells, w, v.top, v.bottom);
    mark_rows(0, h);
    return 1;
}

DulmFinalBuffer *dulm_composite_scene(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    int w, h;
    dulm::screen_size(&w, &h);
    s.unlisted_change = false;  // this composite paints every buffer
    dulm::forget_scrolled(dulm::kScrollComposite);  // every layer is placed again
    dulm_hit_map_build(scene);
    if (w < 1 || h < 1) {
        free_final(s);
        dulm_hit_map_ensure(w, h);  // empty too, also when there is no scene to build for
        return &f;
    }
    int sized = size_final(s, w, h);
    if (sized < 0) return &f;
    if (!dulm_blank_row_ensure(w)) {
        free_final(s);
        return &f;
    }
    s.final_scene = nullptr;
    int length = dulm_build_traversal(scene);
    if (length < 0) {
        // Not painted; a new array must still never reach the renderer uninitialised.
        if (sized == 1) blank_all(s);
        return &f;
    }
    if (!dulm_composite_single_buffer(scene, w, h, length))
        paint_scene(s, scene, length, sized == 1);
    s.final_layers_version = s.layers_version;
    forget_order_damage(s, scene, length);
    dulm::watch_freed_scenes();
    s.final_scene = scene;
    s.final_generation = scene ? scene->generation : 0;
    dulm::forget_moved_areas(s, scene);
    return &f;
}

DulmFinalBuffer *dulm_composite_buffer_partial(DulmScene *scene, DulmBuffer *buffer) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    int w, h;
    dulm::screen_size(&w, &h);
    if (!buffer || !buffer->object || !dulm::buffer_has_cells(buffer) ||
        dulm::scene_buffer(scene, buffer->object->uid) != buffer)
        return dulm_composite_scene(scene);
    int length = picture_current(s, scene, w, h);
    int index = length > 0 ? dulm::order_entry(s, buffer, length) : -1;
    if (index < 0) return dulm_composite_scene(scene);
    // Only the changed buffer's cells may differ from the picture on screen.
    if (!refresh_layers(scene, length)) return dulm_composite_scene(scene);
    dulm::forget_moved_areas(s, scene);
    if (!s.places[index].visible()) return &f;
    // Cells it has now but had not where the layers were last found: shown afresh.
    const Layer kept = layer_of(s.places[index]);
    if (kept.buffer != buffer) return dulm_composite_scene(scene);
    const VisibleRect r = kept.rect;
    // The buffer's rows count as changed for the renderer; only its damaged ones are painted.
    dulm::renderer_count_rows_changed(r.top, r.bottom);
    VisibleRect parts[DULM_DAMAGE_RECTS];
    const int n = damage_on_screen(buffer, r, parts);
    dulm::forget_buffer_damage(buffer);
    if (n > 1) dulm::change_path_counts().scattered_repaints++;
    for (int k = 0; k < n; ++k) repaint_part(buffer, length, index, parts[k], r);
    return &f;
}

DulmFinalBuffer *dulm_composite_scene_changes(DulmScene *scene, const int32_t *uids, int count) {
    CompositorState &s = dulm::compositor();
    int w, h;
    dulm::screen_size(&w, &h);
    const int32_t scrolled = dulm::scrolled_uid(dulm::kScrollComposite);
    int length = count >= 0 && (uids || count == 0) ? picture_current(s, scene, w, h) : -1;
    if (length > 0 && count == 1 && s.final_generation == scene->generation &&
        composite_scroll_step(s, scene, uids[0], length, scrolled, uids, count)) {
        dulm::forget_scrolled(dulm::kScrollComposite);
        return &s.final;
    }
    if (length < 0) return dulm_composite_scene(scene);
    // Where layers moved, every buffer whose damage says it changed is painted, as a full
    // composite would.
    if (!refresh_layers(scene, length)) return dulm::composite_noted_changes(scene);
    for (int k = 0; k < count; ++k)
        if (cells_came_or_went(s, dulm::scene_buffer(scene, uids[k]), length))
            return dulm_composite_scene(scene);
    for (int k = 0; k < count; ++k) {
        const DulmBuffer *b = dulm::scene_buffer(scene, uids[k]);
        VisibleRect v;
        if (shown_at(s, scene, b, length, w, h, &v)) repaint_damage_compared(s, b, v, length);
    }
    for (int k = 0; k < count; ++k) dulm::forget_buffer_damage(dulm::scene_buffer(scene, uids[k]));
    dulm::forget_moved_areas(s, scene);
    return &s.final;
}

}  // extern "C"

namespace dulm {

DulmFinalBuffer *composite_noted_changes(DulmScene *scene) {
    CompositorState &s = compositor();
    int w, h;
    screen_size(&w, &h);
    int length = picture_current(s, scene, w, h);
    if (length > 0 && noted_scroll_step(s, scene, length)) return &s.final;
    if (length < 0 || !layers_followed(s, scene, length)) return dulm_composite_scene(scene);
    // The order entries whose buffers say they changed: those the damaged list names, or
    // every entry when it does not name them all.
    const int32_t *uids = nullptr;
    int32_t listed = 0;
    const bool named = damaged_list(&uids, &listed);
    const auto entry = [&](int32_t k) {
        return named ? order_entry(s, scene_buffer(scene, uids[k]), length) : int(k);
    };
    const int32_t count = named ? listed : length;
    for (int32_t k = 0; k < count; ++k) {
        const int i = entry(k);
        const DulmBuffer *b = i >= 0 ? s.places[i].buffer : nullptr;
        if (b && dulm::extra(b).damage.changed && cells_came_or_went(s, b, length))
            return dulm_composite_scene(scene);
    }
    s.unlisted_change = false;  // every changed buffer says so in its damage
    // The layers say where every shown buffer lies, and that it has cells.
    for (int32_t k = 0; k < count; ++k) {
        const int i = entry(k);
        const Layer l = i >= 0 ? layer_of(s.places[i]) : Layer{nullptr, {}};
        if (l.buffer && dulm::extra(l.buffer).damage.changed)
            repaint_damage_compared(s, l.buffer, l.rect, length);
    }
    forget_noted_damage(s, scene, length);
    change_path_counts().noted_composites++;
    forget_moved_areas(s, scene);
    return &s.final;
}

}  // namespace dulm
