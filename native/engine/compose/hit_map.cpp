// The hit map: for every screen cell, the topmost object there and the scrolling object that
// takes wheel and scroll input at that point. Rebuilt lazily when marked stale.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "compose/compositor_internal.h"
#include "door/changes.h"
#include "compose/hit_strips.h"
#include "compose/moved_tops.h"
#include "compose/notes.h"
#include "compose/scroll_rows.h"
#include "core/open_table.h"
#include "core/registry_internal.h"

namespace {

using dulm::CompositorState;
using dulm::VisibleRect;
using dulm::cell_claims;

void claim(DulmHitMap &m, int64_t index, int uid, int scroll_uid) {
    m.cells[index].uid = uid;
    m.cells[index].scroll_uid = scroll_uid;
    m.cells[index].index = (int32_t)index;
    m.owner[index] = uid;
}

// Claims n cells from `first` on for one uid, the cells and the owners in separate runs.
void claim_run(DulmHitMap &m, int64_t first, int n, int uid, int scroll_uid) {
    DulmHitCell *__restrict cells = m.cells + first;
    int32_t *__restrict owner = m.owner + first;
    for (int i = 0; i < n; ++i) cells[i] = DulmHitCell{uid, scroll_uid, int32_t(first + i)};
    for (int i = 0; i < n; ++i) owner[i] = uid;
}

// Claims the cells of a buffer's visible rectangle v that lie in columns [x0, x1) and rows
// [y0, y1) (inside v); a wide glyph is judged against the whole rectangle. Whether every
// cell claimed, outside any scrolling area.
bool claim_part(DulmHitMap &m, const DulmBuffer *b, const VisibleRect &v, int x0, int y0, int x1,
                int y1) {
    int uid = b->object->uid;
    int span = v.right - v.left;
    bool has_cells = dulm::buffer_has_cells(b);
    bool all = v.scroll_uid == 0 && has_cells;
    for (int y = y0; y < y1; ++y) {
        int64_t row = (int64_t)y * m.width;
        if (v.scroll_uid > 0) {
            claim_run(m, row + x0, x1 - x0, uid, v.scroll_uid);
            continue;
        }
        if (!has_cells) continue;
        const DulmCell *src =
            b->pixels + (y - v.origin_y) * (int64_t)b->width + (v.left - v.origin_x);
        for (int c = x0 - v.left; c < x1 - v.left; ++c) {
            if (cell_claims(src, c, span)) claim(m, row + v.left + c, uid, 0);
            else all = false;
        }
    }
    return all;
}

void reset_part(DulmHitMap &m, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        const int64_t row = (int64_t)y * m.width;
        for (int x = x0; x < x1; ++x) m.cells[row + x] = DulmHitCell{0, 0, -1};
        memset(m.owner + row + x0, 0, (size_t)(x1 - x0) * sizeof(int32_t));
    }
}

template <typename T>
bool grow(T **array, int32_t *capacity, int64_t n) {
    T *bigger = static_cast<T *>(dulm_malloc((size_t)n * sizeof(T)));
    if (!bigger) return false;
    dulm_free(*array);
    *array = bigger;
    *capacity = (int32_t)n;
    return true;
}

// Drops both arrays, so that no reader finds cells that were never reset.
void drop_arrays(DulmHitMap &m) {
    dulm_free(m.cells);
    dulm_free(m.owner);
    m.cells = nullptr;
    m.owner = nullptr;
    m.cell_capacity = m.owner_capacity = 0;
    m.cell_count = 0;
}

int out_of_memory() {
    dulm_message("Memory allocation failed!\n");
    return DULM_ERR_OUT_OF_MEMORY;
}

// Gives the map width x height cells without resetting them: 0, or an error after a message.
// *fresh is set when the arrays were replaced, so none of the earlier claims hold.
int size_arrays(int width, int height, bool *fresh) {
    DulmHitMap &m = dulm::compositor().hit_map;
    if (width != m.width || height != m.height) {
        drop_arrays(m);
        m.width = width;
        m.height = height;
        *fresh = true;
    }
    if (width <= 0 || height <= 0) return 0;
    const int64_t n = dulm_cell_array_count(width, height);
    if (n < 0) {
        drop_arrays(m);
        return out_of_memory();
    }
    if (!m.cells || m.cell_capacity < n || !m.owner || m.owner_capacity < n) *fresh = true;
    if ((!m.cells || m.cell_capacity < n) && !grow(&m.cells, &m.cell_capacity, n)) {
        drop_arrays(m);
        return out_of_memory();
    }
    if ((!m.owner || m.owner_capacity < n) && !grow(&m.owner, &m.owner_capacity, n)) {
        drop_arrays(m);
        return out_of_memory();
    }
    m.cell_count = (int32_t)n;
    return 0;
}

std::atomic<bool> g_incremental{true};

// ---- the layers the last build claimed from -------------------------------------------

// What the layer of the order entry for `order_uid` (its buffer's uid when it has one)
// claims from: nothing for a buffer without a size or uid, or without a visible rectangle.
// Hidden layers are told from their place alone, without reading their buffers.
inline bool claims(const dulm::Place &p, int32_t order_uid) {
    return p.buffer && p.visible() && p.width > 0 && p.height > 0 && order_uid > 0;
}

// A layer as a place gives it (the place all 0 unless it claims), with its view (all 0 for
// a layer that does not scroll). A scrollable one whose view is not known is compared as
// changed and keeps none.
struct HitNow {
    dulm::Place place;
    dulm::ScrollView view;
    int32_t order_uid;
    bool view_known;
    // It claims as a scrollable buffer (its own uid is its scroll target).
    bool scrolls() const { return place.buffer && place.rect.scroll_uid == order_uid; }
};

// The layer of a place, whose view is the one kept with its frame.
HitNow layer_of(const dulm::Place &p, int32_t order_uid) {
    HitNow n;
    n.order_uid = order_uid;
    n.view = dulm::ScrollView{};
    n.view_known = claims(p, order_uid);
    if (!n.view_known) {
        n.place = dulm::Place{};
        return n;
    }
    // Field by field: a copy of the whole record is a string move.
    n.place.buffer = p.buffer, n.place.pixels = p.pixels;
    n.place.width = p.width, n.place.height = p.height;
    n.place.rect.left = p.rect.left, n.place.rect.top = p.rect.top;
    n.place.rect.right = p.rect.right, n.place.rect.bottom = p.rect.bottom;
    n.place.rect.origin_x = p.rect.origin_x, n.place.rect.origin_y = p.rect.origin_y;
    n.place.rect.scroll_uid = p.rect.scroll_uid;
    if (n.scrolls()) n.view_known = dulm::frame_view(dulm::compositor(), order_uid, &n.view);
    return n;
}

// The layer entry i claims from now: its place, which each build leaves its kept layer
// equal to (a null buffer when it claims nothing).
dulm::Layer placed_layer(const CompositorState &s, int i) {
    const dulm::Place &p = s.places[i];
    return claims(p, s.order[i]) ? dulm::Layer{p.buffer, p.rect} : dulm::Layer{nullptr, {}};
}

// ---- fingerprints -----------------------------------------------------------------------

// The two halves of the 128-bit product, folded: every bit of either word reaches every bit
// of the result.
inline uint64_t fold(uint64_t a, uint64_t b) {
    const unsigned __int128 r = (unsigned __int128)a * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
}

// What a claiming layer's comparison looks at besides its uid and rectangle, in 64 bits:
// its buffer, cells (left out for a scrollable layer, whose view holds them), size, origin
// and scroll target, with whether it scrolls in the lowest bit. Each word is offset by its
// own constant first, so that words of 0 still mix.
uint64_t fingerprint(const dulm::Place &p, bool scrolls) {
    const uint64_t buffer = uint64_t(uintptr_t(p.buffer));
    const uint64_t cells = scrolls ? 0 : uint64_t(uintptr_t(p.pixels));
    const uint64_t size = uint64_t(uint32_t(p.width)) | uint64_t(uint32_t(p.height)) << 32;
    const uint64_t a = fold(buffer ^ 0xa0761d6478bd642full, cells ^ 0xe7037ed1a0b428dbull);
    const uint64_t b = fold(uint64_t(p.rect.origin_x) ^ 0x8ebc6af09c88c6e3ull,
                            uint64_t(p.rect.origin_y) ^ 0x589965cc75374cc3ull);
    const uint64_t h = fold(a ^ size ^ 0x1d8e4e27c47d124full,
                            b ^ uint64_t(uint32_t(p.rect.scroll_uid)) ^ 0x2d358dccaa6c78a5ull);
    return (h & ~uint64_t{1 | dulm::kHitSolid}) | (scrolls ? 1 : 0);
}

// The layer a place gives as it is kept: its uid, and its rectangle and fingerprint when it
// claims.
dulm::HitLayer kept_of(const dulm::Place &p, int32_t order_uid) {
    dulm::HitLayer l{};
    l.order_uid = order_uid;
    if (!claims(p, order_uid)) return l;
    const VisibleRect &r = p.rect;
    l.left = int16_t(r.left), l.top = int16_t(r.top);
    l.right = int16_t(r.right), l.bottom = int16_t(r.bottom);
    const uint64_t print = fingerprint(p, r.scroll_uid == order_uid);
    l.print_low = uint32_t(print);
    l.print_high = uint32_t(print >> 32);
    return l;
}

dulm::HitLayer kept_of(const HitNow &n) { return kept_of(n.place, n.order_uid); }

// ---- the views of scrollable layers ---------------------------------------------------

uint64_t view_key(const dulm::HitView &v) { return uint64_t(uint32_t(v.uid)); }

long view_at(const CompositorState &s, int32_t uid) {
    return dulm::open_table::find<view_key>(s.hit_views, size_t(s.hit_view_capacity),
                                            uint64_t(uint32_t(uid)));
}

// A scrollable layer's view as it is kept, with its cells.
dulm::HitView view_of(const HitNow &n) {
    const dulm::ScrollView &v = n.view;
    return dulm::HitView{n.place.pixels, n.order_uid,  v.scroll_x,    v.scroll_y,
                         v.inset_left,   v.inset_top,  v.inset_right, v.inset_bottom};
}

// Keeps a scrollable layer's view; without room none is kept, and the layer is taken as
// changed whenever it is compared.
void keep_view(CompositorState &s, const dulm::HitView &v) {
    const long at = view_at(s, v.uid);
    if (at >= 0) {
        s.hit_views[at] = v;
        return;
    }
    if (int64_t{s.hit_view_count + 1} * 3 > int64_t{s.hit_view_capacity} * 2) {
        const size_t cap = s.hit_view_capacity > 0 ? size_t(s.hit_view_capacity) * 2 : 16;
        if (cap > size_t(INT32_MAX)) return;
        dulm::HitView *grown = dulm::open_table::rehash<view_key>(
            s.hit_views, size_t(s.hit_view_capacity), cap);
        if (!grown) return;
        dulm_free(s.hit_views);
        s.hit_views = grown;
        s.hit_view_capacity = int32_t(cap);
    }
    dulm::open_table::place<view_key>(s.hit_views, size_t(s.hit_view_capacity), v);
    ++s.hit_view_count;
}

// The view kept for layer l: all 0 for one that does not scroll; false when a scrollable
// one has none kept.
bool kept_view(const CompositorState &s, const dulm::HitLayer &l, dulm::HitView *out) {
    *out = dulm::HitView{};
    if (!l.scrolls()) return true;
    const long at = view_at(s, l.order_uid);
    if (at < 0) return false;
    *out = s.hit_views[at];
    return true;
}

// Stores entry i's layer (`kept`, as kept_of gives it), and its view when it scrolls.
void keep_layer(CompositorState &s, int i, const HitNow &n, const dulm::HitLayer &kept) {
    s.hit_layers[i] = kept;
    s.hit_low = std::min(s.hit_low, i);
    if (!kept.scrolls()) return;
    if (n.view_known)
        keep_view(s, view_of(n));
    else
        dulm::forget_hit_view(s, n.order_uid);
}

void keep_layer(CompositorState &s, int i, const HitNow &n) { keep_layer(s, i, n, kept_of(n)); }

// Stores the layer of entry i's place p (`kept`, as kept_of gives it); only a scrollable
// one's view is read.
void keep_placed(CompositorState &s, int i, const dulm::Place &p, const dulm::HitLayer &kept) {
    if (kept.scrolls())
        keep_layer(s, i, layer_of(p, kept.order_uid), kept);
    else
        s.hit_layers[i] = kept;
}

// Whether the layer place p gives now (`kept`, as kept_of gives it) is the kept one `was`,
// its view included.
bool same_placed(const CompositorState &s, const dulm::Place &p, const dulm::HitLayer &kept,
                 const dulm::HitLayer &was) {
    if (!(kept == was)) return false;
    if (!was.scrolls()) return true;
    const HitNow now = layer_of(p, was.order_uid);
    dulm::HitView v;
    return now.view_known && kept_view(s, was, &v) && v == view_of(now);
}

// ---- where layers moved -----------------------------------------------------------------

// The screen areas where the claims of two lists of layers may differ: the rectangles of
// the layers of either that the other does not hold alike at the same place in the order.
// The layers both hold alike keep their order, so at a cell outside those rectangles the
// same layers cross it in the same order, and it keeps its owner. A layer at the same entry
// that claims every cell of its rectangle before and after changes only the owners of the
// cells one rectangle holds and the other does not: those alone are marked to be claimed
// again. The composites are given both rectangles, whose pictures may differ throughout, and
// the tops of their cells: the entry of a layer that changed at the same entry, or any entry
// where the order changed.
class MovedLayers {
public:
    // `born`: the first uid given after the last build; buffers from it on are new.
    // `strips`: whether the cells to claim again are marked (begin_strips made room).
    MovedLayers(CompositorState &s, const DulmScene *scene, int w, int h, int32_t born,
                dulm::MovedAreas &areas, bool &strips)
        : s_(s), scene_(scene), screen_(int64_t{w} * h), born_(born), areas_(areas),
          strips_(strips) {}

    // Compares the layers of the first n places with those kept in `was` (m of them) at the
    // same entries, keeping those that changed, up to the first entry of another buffer than
    // before (the order changed there: the entries before it are kept as they are now); that
    // entry, or n. The entries before `from` are known to be alike.
    int in_place(const dulm::HitLayer *was, int m, const dulm::Place *places, const int32_t *order,
                 int n, int from) {
        const int first = std::min({from, m, n});
        dulm::change_path_counts().layers_compared += uint64_t(n - first);
        for (int i = first; i < n; ++i) {
            if (i >= m || was[i].order_uid != order[i]) return i;
            if (!was[i].claims() && !claims(places[i], order[i])) continue;  // hidden still
            dulm::HitLayer kept = kept_of(places[i], order[i]);
            if (same_placed(s_, places[i], kept, was[i])) continue;
            top_ = i + 1;
            changed(was[i], kept, places[i]);
            keep_placed(s_, i, places[i], kept);
        }
        return n;
    }

    // Compares the kept layers (m of them) with those of the first n places from entry
    // `first` on, where both hold the same buffers before.
    void compare(const dulm::HitLayer *was, int m, const dulm::Place *places,
                 const int32_t *order, int n, int first) {
        int i = first, j = first;
        top_ = dulm::kEveryLayer;
        while (i < n && j < m && (areas_.known || areas_.tops || strips_)) {
            if (order[i] == was[j].order_uid) {
                const dulm::HitLayer kept = kept_of(places[i], order[i]);
                if (!same_placed(s_, places[i], kept, was[j])) add(was[j]), add(kept);
                ++i, ++j;
            } else if (order[i] >= born_) {
                add(places[i], order[i]), ++i;  // made since
            } else if (was_first(was, m, j, i, n)) {
                add(was[j++]);  // gone, or its place in the order is another now
            } else {
                add(places[i], order[i]), ++i;  // came before it: moved from elsewhere
            }
        }
        for (; j < m && (areas_.known || areas_.tops || strips_); ++j) add(was[j]);
        for (; i < n && (areas_.known || areas_.tops || strips_); ++i) add(places[i], order[i]);
    }

private:
    // Where the entry's buffer lies in the order now, or -1.
    int now_at(int32_t uid, int n) const {
        return dulm::order_entry(s_, dulm::scene_buffer(scene_, uid), n);
    }

    // Whether was[j] is to be taken as the one that left its place: it is gone, lies before
    // the entries not compared yet, or after the one that follows it (it moved on alone).
    bool was_first(const dulm::HitLayer *was, int m, int j, int i, int n) const {
        const int at = now_at(was[j].order_uid, n);
        if (at < i) return true;
        if (j + 1 >= m) return false;
        const int next = now_at(was[j + 1].order_uid, n);
        return next >= i && next < at;
    }

    static dulm::ScreenRect rect_of(const dulm::HitLayer &l) {
        return dulm::ScreenRect{l.left, l.top, l.right, l.bottom};
    }

    // The layer at the same entry lies elsewhere or changed: `kept` is told whether it claims
    // every cell of its rectangle now.
    void changed(const dulm::HitLayer &was, dulm::HitLayer &kept, const dulm::Place &p) {
        if (kept.claims() && dulm::place_solid(p)) kept.print_low |= dulm::kHitSolid;
        raise(rect_of(was), rect_of(kept));
        if (!was.claims() || !kept.claims() || !was.solid() || !kept.solid()) {
            if (was.claims()) add(rect_of(was));
            if (kept.claims()) add(rect_of(kept));
            return;
        }
        paint(rect_of(was)), paint(rect_of(kept));
        if (!strips_) return;
        dulm::mark_difference(s_, rect_of(was), rect_of(kept));
        dulm::mark_difference(s_, rect_of(kept), rect_of(was));
        check_strips();
    }

    void add(const dulm::HitLayer &l) {
        if (l.claims()) raise(rect_of(l)), add(rect_of(l));
    }
    void add(const dulm::Place &p, int32_t order_uid) {
        const VisibleRect &r = p.rect;
        const dulm::ScreenRect area{r.left, r.top, r.right, r.bottom};
        if (claims(p, order_uid)) raise(area), add(area);
    }
    void add(const dulm::ScreenRect &r) {
        paint(r);
        if (!strips_) return;
        dulm::mark_strip(s_, r);
        check_strips();
    }
    // As much as most of the screen: claiming it all costs less than claiming cell by cell.
    void check_strips() {
        if (s_.strip_cells * 4 >= screen_ * 3) strips_ = false;
    }
    // The tops of the cells where the layer compared may show otherwise; beyond their bound
    // they are not known.
    void raise(const dulm::ScreenRect &r) {
        if (areas_.tops && !dulm::raise_tops(s_, r, top_)) areas_.tops = false;
    }
    void raise(const dulm::ScreenRect &a, const dulm::ScreenRect &b) {
        if (areas_.tops && !dulm::raise_tops_both(s_, a, b, top_)) areas_.tops = false;
    }
    // The areas the composites paint again, listed until the comparison ends.
    void paint(const dulm::ScreenRect &r) {
        if (!areas_.known) return;
        area_ += int64_t{r.right - r.left} * (r.bottom - r.top);
        // As much as the screen: painting it all costs less than painting area by area.
        if (area_ >= screen_ || !found_room()) {
            areas_.known = false;
            return;
        }
        s_.found_rects[s_.found_count++] = r;
    }
    bool found_room() {
        if (s_.found_count < s_.found_capacity) return true;
        const int64_t cap = s_.found_capacity > 0 ? int64_t{s_.found_capacity} * 2 : 64;
        if (cap > INT32_MAX) return false;
        auto *bigger = static_cast<dulm::ScreenRect *>(
            dulm_realloc(s_.found_rects, size_t(cap) * sizeof(dulm::ScreenRect)));
        if (!bigger) return false;
        s_.found_rects = bigger;
        s_.found_capacity = int32_t(cap);
        return true;
    }

public:
    // Joins the areas listed into those the composites are given, when they are known.
    void finish() {
        if (areas_.known)
            for (int32_t k = 0; k < s_.found_count; ++k) dulm::add_moved_area(areas_, s_.found_rects[k]);
        s_.found_count = 0;
    }

private:

    CompositorState &s_;
    const DulmScene *scene_;
    int64_t screen_, area_ = 0;
    int32_t born_;
    int32_t top_ = dulm::kEveryLayer;  // the top of the layer being compared
    dulm::MovedAreas &areas_;
    bool &strips_;
};

// Records where the order's `length` layers lie now, adding to `moved` the areas where the
// picture may differ from the last build's and marking the cells whose claims may (while
// `strips`); false when those were not known (nothing is added: every cell is claimed
// again). Without room, or on a screen too big for the kept bounds, the record is dropped.
// Places that did not change since the last build are not compared again.
bool refresh_layers(CompositorState &s, DulmScene *scene, int length, int w, int h,
                    dulm::MovedAreas &moved, bool &strips) {
    dulm::update_places(scene, length, w, h);
    if (w > dulm::kHitLayerSpan || h > dulm::kHitLayerSpan || s.places_length != length ||
        !dulm::hit_layer_room(s, length)) {
        s.hit_layer_count = -1;
        return false;
    }
    if (s.hit_layer_count >= 0 && s.hit_places_version == s.places_version &&
        s.hit_layer_count == length)
        return true;
    const bool known = s.hit_layer_count >= 0;
    const int m = known ? s.hit_layer_count : 0;
    s.found_count = 0;
    MovedLayers moves(s, scene, w, h, s.hit_born, moved, strips);
    // Where the order is as before, the kept layers are compared and kept where they lie;
    // from the first entry where it is not on, they are compared in order.
    const int same = moves.in_place(s.hit_layers, m, s.places, s.order, length, known ? s.hit_low : 0);
    // The layers from there on are compared as the places give them, then kept over the old
    // ones: a second list of layers would be held for a moment's comparison.
    if (same < length || m != length) {
        if (known) moves.compare(s.hit_layers, m, s.places, s.order, length, same);
        for (int i = same; i < length; ++i)
            keep_placed(s, i, s.places[i], kept_of(s.places[i], s.order[i]));
    }
    moves.finish();
    s.hit_born = dulm_registry.next_uid;
    s.hit_low = INT32_MAX;
    s.hit_layer_count = length;
    s.hit_places_version = s.places_version;
    s.hit_order_stamp = s.order_stamp;
    s.hit_order_followed = true;
    return known;
}

// ---- claiming -------------------------------------------------------------------------

// Claims the cells of columns [x0, x1) of row y of a layer that no layer above claimed
// (taken[x] 0), as claim_part does; how many it claimed.
int claim_free(DulmHitMap &m, const DulmBuffer *b, const VisibleRect &v, int x0, int y, int x1,
               uint8_t *taken) {
    const int uid = b->object->uid;
    const int64_t row = (int64_t)y * m.width;
    int claimed = 0;
    if (v.scroll_uid > 0) {
        for (int x = x0; x < x1; ++x)
            if (!taken[x]) claim(m, row + x, uid, v.scroll_uid), taken[x] = 1, ++claimed;
        return claimed;
    }
    if (!dulm::buffer_has_cells(b)) return 0;
    const int span = v.right - v.left;
    const DulmCell *src = b->pixels + (y - v.origin_y) * (int64_t)b->width + (v.left - v.origin_x);
    for (int x = x0; x < x1; ++x)
        if (!taken[x] && cell_claims(src, x - v.left, span))
            claim(m, row + x, uid, 0), taken[x] = 1, ++claimed;
    return claimed;
}

// Claims the `open` cells of columns [x0, x1) of screen row y not taken yet through the
// layers the row index holds, topmost first: a cell is the first claimer's, so once every
// cell is claimed the layers below are not looked at.
void claim_open(CompositorState &s, int x0, int y, int x1, uint8_t *taken, int open) {
    DulmHitMap &m = s.hit_map;
    for (int32_t k = s.row_first[y + 1] - 1, b0 = s.row_first[y]; k >= b0 && open > 0; --k) {
        const dulm::RowEntry &r = s.row_layers[k];
        if (r.left >= x1 || r.right <= x0) continue;
        const dulm::Layer l = placed_layer(s, r.index);
        const VisibleRect &v = l.rect;
        if (!l.buffer || v.top > y || v.bottom <= y) continue;
        const int a = v.left > x0 ? v.left : x0, b = v.right < x1 ? v.right : x1;
        if (a < b) open -= claim_free(m, l.buffer, v, a, y, b, taken);
    }
}

// Claims columns [x0, x1) of screen row y afresh through the layers the row index holds.
void reclaim_row(CompositorState &s, int x0, int y, int x1, uint8_t *taken) {
    memset(taken + x0, 0, (size_t)(x1 - x0));
    claim_open(s, x0, y, x1, taken, x1 - x0);
}

// Claims the layers of entries [first, end) as their places give them, within the screen
// area [x0, x1) x [y0, y1), back to front. Their kept rectangles, which equal the places',
// pass over those outside without reading the places.
void claim_placed(CompositorState &s, int first, int end, int x0, int y0, int x1, int y1) {
    for (int i = first; i < end; ++i) {
        const dulm::HitLayer &k = s.hit_layers[i];
        if (!k.claims() || k.right <= x0 || k.left >= x1 || k.bottom <= y0 || k.top >= y1)
            continue;
        const dulm::Layer l = placed_layer(s, i);
        if (!l.buffer) continue;
        const VisibleRect &v = l.rect;
        const int a = v.left > x0 ? v.left : x0, b = v.right < x1 ? v.right : x1;
        const int t = v.top > y0 ? v.top : y0, u = v.bottom < y1 ? v.bottom : y1;
        if (a >= b || t >= u) continue;
        const bool all = claim_part(s.hit_map, l.buffer, v, a, t, b, u);
        // Claimed whole: whether it claims every cell is known again.
        if (a == v.left && b == v.right && t == v.top && u == v.bottom) {
            if (all) s.hit_layers[i].print_low |= dulm::kHitSolid;
            else s.hit_layers[i].print_low &= ~dulm::kHitSolid;
        }
    }
}

// Room for one flag per screen column, or null.
uint8_t *column_flags(CompositorState &s, int width) {
    if (s.claim_flags_length < width) {
        auto *bigger = static_cast<uint8_t *>(dulm_malloc((size_t)width));
        if (!bigger) return nullptr;
        dulm_free(s.claim_flags);
        s.claim_flags = bigger;
        s.claim_flags_length = width;
    }
    return s.claim_flags;
}

// Claims [x0, x1) x [y0, y1) of the screen afresh through every layer, back to front: row by
// row through the row index when it is made for these layers (claims of one row read only
// that row), else layer by layer.
void reclaim(CompositorState &s, int x0, int y0, int x1, int y1) {
    DulmHitMap &m = s.hit_map;
    reset_part(m, x0, y0, x1, y1);
    const bool rows = s.hit_places_version == s.places_version &&
                      s.hit_layer_count == s.places_length &&
                      (x0 > 0 || y0 > 0 || x1 < m.width || y1 < m.height);
    if (rows) dulm::ensure_row_index(s, s.hit_layer_count);
    uint8_t *taken = rows && y0 >= 0 && y1 <= s.indexed_rows ? column_flags(s, m.width) : nullptr;
    if (taken) {
        for (int y = y0; y < y1; ++y) reclaim_row(s, x0, y, x1, taken);
        return;
    }
    claim_placed(s, 0, s.hit_layer_count, x0, y0, x1, y1);
}

// The screen cells of a note within its buffer's rectangle, a column wider on each side
// (a wide glyph's claim depends on its neighbour); false when none show or claims there do
// not follow the cells (inside a scrolling area every cell is claimed).
bool note_on_screen(const dulm::Layer &l, const dulm::HitNote &n, VisibleRect *out) {
    const VisibleRect &v = l.rect;
    if (!l.buffer || l.buffer->object->uid != n.uid || v.scroll_uid > 0) return false;
    int64_t left = v.origin_x + n.x0 - 1, right = v.origin_x + n.x1 + 1;
    int64_t top = v.origin_y + n.y0, bottom = v.origin_y + n.y1;
    *out = v;
    if (left > v.left) out->left = (int32_t)left;
    if (right < v.right) out->right = (int32_t)right;
    if (top > v.top) out->top = (int32_t)top;
    if (bottom < v.bottom) out->bottom = (int32_t)bottom;
    return out->left < out->right && out->top < out->bottom;
}

// Notes which noted buffers' layers the map holds claiming every cell of their rectangles,
// before this build compares the layers. Without room for that, none is known solid: their
// noted cells are claimed again.
void solid_before(CompositorState &s, const DulmScene *scene) {
    s.hit_note_was_count = 0;
    if (!dulm::hit_note_was_room(s)) return;
    for (int k = 0; k < s.hit_note_count; ++k) {
        const dulm::HitNote &n = s.hit_notes[k];
        const int i = s.hit_layer_count > 0
                          ? dulm::order_entry(s, dulm::scene_buffer(scene, n.uid), s.hit_layer_count)
                          : -1;
        const bool solid = i >= 0 && s.hit_layers[i].order_uid == n.uid && s.hit_layers[i].solid();
        s.hit_note_was[k] = solid ? s.hit_layers[i] : dulm::HitLayer{};
    }
    s.hit_note_was_count = s.hit_note_count;
}

// Re-claims the noted cells of the layers that show them. A layer that claimed every cell
// and still does, its noted cells included, claims what it claimed (where it moved or grew,
// the strips did the rest): its notes change no owner.
void reclaim_notes(CompositorState &s, const DulmScene *scene) {
    for (int k = 0; k < s.hit_note_count; ++k) {
        const dulm::HitNote &n = s.hit_notes[k];
        const int i = dulm::order_entry(s, dulm::scene_buffer(scene, n.uid), s.hit_layer_count);
        VisibleRect r;
        if (i < 0 || !note_on_screen(placed_layer(s, i), n, &r)) continue;
        dulm::HitLayer &kept = s.hit_layers[i];
        if (kept.solid()) {
            const dulm::HitLayer was =
                k < s.hit_note_was_count ? s.hit_note_was[k] : dulm::HitLayer{};
            // Kept again by this build, it was told from all its cells as they are now.
            const bool told = was.solid() && !(kept == was);
            if (!told && !dulm::place_solid(s.places[i], r.left, r.top, r.right, r.bottom))
                kept.print_low &= ~dulm::kHitSolid;
            else if (was.solid()) {
                dulm::change_path_counts().solid_notes++;
                continue;
            }
        }
        reclaim(s, r.left, r.top, r.right, r.bottom);
    }
}

// Claims afresh the cells this build marked where layers moved, and adds the areas found
// to those the next composite paints again (when they are known: else it paints all).
void reclaim_moved(CompositorState &s, const dulm::MovedAreas &found) {
    const bool marked = s.strip_cells > 0;
    dulm::reclaim_strips(s);
    if (found.known)
        for (int32_t k = 0; k < found.count; ++k) dulm::add_moved_area(s.moved, found.rects[k]);
    if (marked) dulm::change_path_counts().moved_builds++;
}

// Forgets the notes; their room past the kept room goes back once a build needed no more.
void forget_notes(CompositorState &s) {
    if (s.hit_note_capacity > dulm::kHitNotesKept && s.hit_note_count <= dulm::kHitNotesKept)
        dulm::shrink_hit_notes(s);
    s.hit_note_count = 0;
    s.hit_note_was_count = 0;
    s.hit_notes_overflow = false;
}

// Whether this build may re-claim only the noted cells: a check of the scene the map holds,
// on the same arrays, with every noted change recorded. A new generation alone changes no
// claim: whether the layers still lie where they did is compared next.
bool only_notes(CompositorState &s, DulmScene *scene, int level, bool fresh) {
    return g_incremental.load() && level <= dulm::kHitMapCheck && !fresh &&
           !s.hit_notes_overflow && s.hit_map_scene == scene;
}


// ---- a scroll step ----------------------------------------------------------------------
// One scrollable container alone may have moved (its offset): only its viewport is claimed
// again, from the places (a scrolled container's placing visits only what its viewport
// showed or shows), and the layers of those shown before or now are kept, so that the next
// build that compares every layer finds them where the step left them.

dulm::StepCache<HitNow> g_step_layers;

// Whether the layer now is the kept one but perhaps for its offset and cells (a scrollable
// layer's cells are kept with its view, not in its fingerprint).
bool same_but_offset(const CompositorState &s, const HitNow &now, const dulm::HitLayer &was) {
    if (!(kept_of(now) == was)) return false;
    if (!was.claims()) return true;
    dulm::HitView v;
    return now.view_known && kept_view(s, was, &v) && v.inset_left == now.view.inset_left &&
           v.inset_top == now.view.inset_top && v.inset_right == now.view.inset_right &&
           v.inset_bottom == now.view.inset_bottom;
}

// Claims a layer as it lies now within [x0, x1) x [y0, y1).
void claim_within(DulmHitMap &m, const dulm::Place &p, int x0, int y0, int x1, int y1) {
    const VisibleRect &v = p.rect;
    const int a = v.left > x0 ? v.left : x0, b = v.right < x1 ? v.right : x1;
    const int t = v.top > y0 ? v.top : y0, u = v.bottom < y1 ? v.bottom : y1;
    if (p.buffer && a < b && t < u) claim_part(m, p.buffer, v, a, t, b, u);
}

// Whether a descendant shown on screen row y spans columns [x0, x1) of it.
template <typename Make>
bool row_spanned(const dulm::ScrollRows &rows, int y, int64_t scroll_y, int x0, int x1,
                 Make make) {
    const int64_t r = int64_t{y} + scroll_y - rows.row0;
    if (r < 0 || r >= rows.rows) return false;
    for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k) {
        const int32_t i = dulm::position_at(rows, k);
        if (i < 0) continue;
        const dulm::Place &l = g_step_layers.at(i, make).place;
        if (l.buffer && y >= l.rect.top && y < l.rect.bottom && l.rect.left <= x0 &&
            l.rect.right >= x1)
            return true;
    }
    return false;
}

// Whether the noted cells are those of the container `rows` indexes or of its descendants.
bool notes_in_subtree(const CompositorState &s, const DulmScene *scene, int length,
                      const dulm::ScrollRows &rows) {
    for (int k = 0; k < s.hit_note_count; ++k) {
        const int i = dulm::order_entry(s, dulm::scene_buffer(scene, s.hit_notes[k].uid), length);
        if (i < rows.first - 1 || i >= rows.end) return false;
    }
    return true;
}

// Besides the offset, the step covers what changed in the container's subtree (buffers made
// there, moved, or with cells whose claims changed): its viewport, which clips them, is
// claimed again through the layers as they lie now.
bool scroll_step(CompositorState &s, DulmScene *scene, int level, bool fresh, int length, int w,
                 int h, int32_t uid) {
    if (!g_incremental.load() || level != dulm::kHitMapCheck || fresh || uid <= 0 ||
        s.hit_map_scene != scene || scene->changes_pending || s.hit_notes_overflow ||
        s.hit_layer_count != length)
        return false;
    const bool same_tree = s.hit_map_generation == scene->generation;
    if (!same_tree && (!dulm::hit_layers_follow_order(s) || s.cache_scene != scene)) return false;
    dulm::ScrollRows rows;
    const DulmBuffer *sb = dulm::step_container(scene, s.order, length, uid, &rows);
    if (!sb || !notes_in_subtree(s, scene, length, rows) ||
        !dulm::notes_inside(dulm::kScrollHitMap, scene, length, rows))
        return false;
    const int at = rows.first - 1;
    // The places are brought up to date first: a scrolled container's placing visits only
    // what its viewport showed or shows.
    dulm::update_places(scene, length, w, h);
    if (s.places_length != length || s.places[at].buffer != sb) return false;
    const HitNow now = layer_of(s.places[at], uid);
    dulm::HitView was{};
    if (!same_but_offset(s, now, s.hit_layers[at]) || !kept_view(s, s.hit_layers[at], &was))
        return false;
    // The offset as it was and nothing else noted: nothing under the viewport moved, and the
    // container's own cells claim alike whatever they show.
    const dulm::StepNotes &extra = dulm::step_notes(dulm::kScrollHitMap);
    const bool alone = same_tree && extra.moved_count == 0 && extra.entered_count == 0;
    bool others = false;
    for (int k = 0; k < s.hit_note_count; ++k) others |= s.hit_notes[k].uid != uid;
    const bool scrolled = now.view.scroll_x != was.scroll_x || now.view.scroll_y != was.scroll_y;
    if (!scrolled && alone && !others) {
        keep_layer(s, at, now);
        dulm::change_path_counts().note_builds++;  // as a build of no noted cells
        return true;
    }
    if (!g_step_layers.begin(length)) return false;
    s.hit_map_generation = scene->generation;
    const int32_t was_y = was.scroll_y;  // where the kept layers were claimed
    keep_layer(s, at, now);
    int32_t x0, y0, x1, y1;
    if (!now.place.buffer || !dulm::viewport_area(sb, w, h, &x0, &y0, &x1, &y1)) return true;
    dulm::add_moved_area(s.moved, dulm::ScreenRect{x0, y0, x1, y1});
    s.moved.tops = false;  // the step finds its descendants by rows, not entry by entry
    const auto make = [&](int i) { return layer_of(s.places[i], s.order[i]); };
    // Outside the subtree nothing changed since the last build (the step is refused
    // otherwise): those layers are claimed from their places, and the container as it lies.
    // Rows a descendant spans whole are claimed by it cell by cell (inside a scrolling area
    // every cell of a layer claims): what lies under it there is not claimed first. The
    // other rows are reset and claimed through the container and what lies below, in runs.
    int open = -1;  // the first row of the run not spanned, or -1
    for (int y = y0; y <= y1; ++y) {
        const bool spanned = y < y1 && row_spanned(rows, y, now.view.scroll_y, x0, x1, make);
        if (open < 0 && y < y1 && !spanned) open = y;
        if (open >= 0 && (y == y1 || spanned)) {
            reset_part(s.hit_map, x0, open, x1, y);
            claim_placed(s, 0, at, x0, open, x1, y);
            claim_within(s.hit_map, now.place, x0, open, x1, y);
            open = -1;
        }
    }
    for (int y = y0; y < y1; ++y) {
        const int64_t r = int64_t{y} + now.view.scroll_y - rows.row0;
        if (r < 0 || r >= rows.rows) continue;
        for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k) {
            const int32_t i = dulm::position_at(rows, k);
            if (i >= 0) claim_within(s.hit_map, g_step_layers.at(i, make).place, x0, y, x1, y + 1);
        }
    }
    claim_placed(s, rows.end, length, x0, y0, x1, y1);
    // Kept as they lie now: those shown at the old offset or the new one, which the index
    // finds on the viewport's rows.
    const int32_t *shown = nullptr;
    int32_t count = 0;
    if (!dulm::entries_on_rows(rows, y0, y1, was_y, now.view.scroll_y, &shown, &count)) {
        const auto keep = [&](int i) { keep_layer(s, i, g_step_layers.at(i, make)); };
        dulm::each_on_rows(rows, y0, y1, was_y, keep);
        dulm::each_on_rows(rows, y0, y1, now.view.scroll_y, keep);
    }
    for (int32_t k = 0; k < count; ++k) keep_layer(s, shown[k], g_step_layers.at(shown[k], make));
    dulm::change_path_counts().scroll_hit_steps++;
    return true;
}
}  // namespace

namespace dulm {

void hit_map_note_cells(const DulmBuffer *buffer, int x0, int y0, int x1, int y1) {
    if (!buffer || !buffer->object || x0 >= x1 || y0 >= y1) return;
    CompositorState &s = compositor();
    // Once they overflowed, the notes are read by nothing until they are forgotten; nor are
    // they while the next build claims every cell, as a new scene's first build does: the
    // map holds no scene (only a build names one), or no layers are known and none are
    // followed through the order's patches (only a build records them).
    if (s.hit_notes_overflow || !s.hit_map_scene ||
        (s.hit_layer_count < 0 && !s.hit_order_followed))
        return hit_map_mark_check();
    const int32_t uid = buffer->object->uid;
    HitNote *same = nullptr;
    for (int k = s.hit_note_count - 1; k >= 0 && k >= s.hit_note_count - kHitNoteJoins && !same; --k)
        if (s.hit_notes[k].uid == uid) same = &s.hit_notes[k];
    if (same) {
        if (x0 < same->x0) same->x0 = x0;
        if (y0 < same->y0) same->y0 = y0;
        if (x1 > same->x1) same->x1 = x1;
        if (y1 > same->y1) same->y1 = y1;
    } else if (hit_note_room(s)) {
        s.hit_notes[s.hit_note_count++] = HitNote{uid, x0, y0, x1, y1};
    } else {
        // Every cell is claimed again: the notes are of no use, nor their room.
        shrink_hit_notes(s);
        s.hit_notes_overflow = true;
    }
    hit_map_mark_check();
}

void hit_map_mark_check() {
    int clean = kHitMapClean;
    compositor().hit_map_stale.compare_exchange_strong(clean, kHitMapCheck);
}

void hit_map_mark_moved() {
    note_moved();
    if (g_incremental.load())
        hit_map_mark_check();
    else
        changes::place_all();
}

void reclaim_marked_row(CompositorState &s, int y, int x0, int x1, const uint8_t *marks) {
    DulmHitMap &m = s.hit_map;
    ensure_row_index(s, s.hit_layer_count);
    uint8_t *taken = y < s.indexed_rows ? column_flags(s, m.width) : nullptr;
    if (!taken) return reclaim(s, x0, y, x1, y + 1);
    const int64_t row = int64_t{y} * m.width;
    int open = 0;
    for (int x = x0; x < x1; ++x) {
        taken[x] = marks[x] ? 0 : 1;
        if (!marks[x]) continue;
        m.cells[row + x] = DulmHitCell{0, 0, -1};
        m.owner[row + x] = 0;
        ++open;
    }
    claim_open(s, x0, y, x1, taken, open);
}

void forget_hit_view(CompositorState &s, int32_t uid) {
    const long at = view_at(s, uid);
    if (at < 0) return;
    open_table::erase_at<view_key>(s.hit_views, size_t(s.hit_view_capacity), size_t(at));
    --s.hit_view_count;
}

void set_incremental_frames(bool on) { g_incremental.store(on); }

ChangePathCounts &change_path_counts() {
    static ChangePathCounts counts;
    return counts;
}
bool incremental_frames_on() { return g_incremental.load(); }

}  // namespace dulm

extern "C" {

DulmHitMap *dulm_get_hit_map(void) { return &dulm::compositor().hit_map; }

void dulm_compositor_mark_hit_map_dirty(void) { dulm::changes::place_all(); }

int dulm_hit_map_is_stale(DulmScene *scene) {
    if (!scene) return 0;
    CompositorState &s = dulm::compositor();
    const DulmHitMap &m = s.hit_map;
    int w, h;
    dulm::screen_size(&w, &h);
    return s.hit_map_stale.load() || s.hit_map_scene != scene || m.width != w ||
           m.height != h || !m.cells || !m.owner || s.hit_map_generation != scene->generation ||
           scene->changes_pending;
}

int dulm_hit_map_ensure(int width, int height) {
    CompositorState &s = dulm::compositor();
    DulmHitMap &m = s.hit_map;
    bool fresh = false;
    const int status = size_arrays(width, height, &fresh);
    s.hit_layer_count = -1;  // every cell is reset: the next build claims them all
    if (status != 0 || !m.cells || !m.owner || width <= 0 || height <= 0) return status;
    reset_part(m, 0, 0, width, height);
    return 0;
}

DulmHitMap *dulm_hit_map_build(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    DulmHitMap &m = s.hit_map;
    if (!scene || !dulm_hit_map_is_stale(scene)) return &m;
    int w, h;
    dulm::screen_size(&w, &h);
    bool fresh = s.hit_layer_count < 0;
    if (size_arrays(w, h, &fresh) != 0) return &m;
    if (!m.cells || !m.owner || w <= 0 || h <= 0) return &m;
    // Cleared first: a mark made while this build runs leaves the map stale for the next.
    const int level = s.hit_map_stale.exchange(dulm::kHitMapClean);
    const int32_t scrolled = dulm::scrolled_uid(dulm::kScrollHitMap);
    int length = dulm_build_traversal(scene);
    if (length < 0) {
        dulm::forget_scrolled(dulm::kScrollHitMap);
        s.hit_map_stale.store(dulm::kHitMapFull);
        s.hit_layer_count = -1;
        s.moved.known = s.moved.tops = false;
        return &m;
    }
    const bool stepped = scroll_step(s, scene, level, fresh, length, w, h, scrolled);
    dulm::forget_scrolled(dulm::kScrollHitMap);
    if (stepped) {
        forget_notes(s);
        return &m;
    }
    // The layers compared are another scene's: where this one's moved is not known.
    if (s.hit_map_scene != scene) s.moved.known = s.moved.tops = false;
    const bool notes = only_notes(s, scene, level, fresh);
    if (notes) solid_before(s, scene);
    dulm::MovedAreas found{};
    // Where layers moved is of use only against the layers this scene's last build kept.
    found.known = !fresh && s.hit_map_scene == scene;
    found.tops = found.known && s.moved.tops;
    bool strips = found.known && notes && dulm::begin_strips(s, w, h);
    if (!refresh_layers(s, scene, length, w, h, found, strips) || fresh)
        found.known = found.tops = false, strips = false;
    if (!found.known) s.moved.known = false;
    if (!found.tops) s.moved.tops = false;
    if (strips) {
        const bool moved = s.strip_cells > 0 || found.count > 0;
        reclaim_moved(s, found);
        reclaim_notes(s, scene);
        if (!moved) dulm::change_path_counts().note_builds++;
    } else if (s.hit_layer_count >= 0) {
        dulm::drop_strips(s);
        reclaim(s, 0, 0, w, h);
        if (found.known)
            for (int32_t k = 0; k < found.count; ++k) dulm::add_moved_area(s.moved, found.rects[k]);
    } else {
        dulm::drop_strips(s);
        // No room to remember the layers: claimed straight from the order.
        reset_part(m, 0, 0, w, h);
        for (int i = 0; i < s.places_length; ++i) {
            const dulm::Layer l = placed_layer(s, i);
            if (l.buffer)
                claim_part(m, l.buffer, l.rect, l.rect.left, l.rect.top, l.rect.right,
                           l.rect.bottom);
        }
    }
    forget_notes(s);
    dulm::watch_freed_scenes();
    s.hit_map_scene = scene;
    s.hit_map_generation = scene->generation;
    return &m;
}

}  // extern "C"
