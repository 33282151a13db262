// The layers a hit-map build last claimed from and their comparison with the places now,
// which tell the build which areas to claim again and the composites which to paint.
#include <algorithm>
#include <cstdint>

#include "compose/compositor_internal.h"
#include "compose/hit_layers.h"
#include "compose/hit_strips.h"
#include "compose/moved_tops.h"
#include "core/open_table.h"
#include "core/registry_internal.h"

namespace dulm::hit {

namespace {

// ---- the layers the last build claimed from -------------------------------------------

// What the layer of the order entry for `order_uid` (its buffer's uid when it has one)
// claims from: nothing for a buffer without a size or uid, or without a visible rectangle.
// Hidden layers are told from their place alone, without reading their buffers.
inline bool claims(const dulm::Place &p, int32_t order_uid) {
    return p.buffer && p.visible() && p.width > 0 && p.height > 0 && order_uid > 0;
}

}  // namespace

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

namespace {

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

}  // namespace

dulm::HitLayer kept_of(const HitNow &n) { return kept_of(n.place, n.order_uid); }

// ---- the views of scrollable layers ---------------------------------------------------

long view_at(const CompositorState &s, int32_t uid) {
    return dulm::open_table::find<view_key>(s.hit_views, size_t(s.hit_view_capacity),
                                            uint64_t(uint32_t(uid)));
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

void keep_layer(CompositorState &s, int i, const HitNow &n) { keep_layer(s, i, n, kept_of(n)); }

namespace {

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

}  // namespace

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
    // from the first entry where it is not on, they are compared in order. Where nothing
    // reads what they would find (no areas, no tops, no strips: a scene's first build, or one
    // on new arrays), every layer is kept as its place gives it, none known solid until its
    // claims tell.
    const bool read = moved.known || moved.tops || strips;
    const int same =
        read ? moves.in_place(s.hit_layers, m, s.places, s.order, length, known ? s.hit_low : 0)
             : 0;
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

}  // namespace dulm::hit
