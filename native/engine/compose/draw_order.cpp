// The draw order: the scene's buffers back to front (painter's order), cached for the
// scene's structure generation; and where each buffer lands on screen once its scrolling
// ancestors have moved and clipped it, computed once per layer from its parent's place and
// kept while nothing marks a move.
#include <string.h>

#include <algorithm>

#include "door/changes.h"
#include "compose/notes.h"
#include "compose/compositor_internal.h"
#include "compose/scroll_rows.h"
#include "core/open_table.h"
#include "core/registry_internal.h"

namespace dulm {

void screen_size(int *width, int *height) {
    int w = dulm_registry.term_width;
    int h = dulm_registry.term_height;
    if (w < 1 || h < 1) {
        *width = *height = 0;
        return;
    }
    *width = w;
    *height = h > 1 ? h - 1 : 1;
}

bool buffer_scrollable(const DulmBuffer *buffer) {
    if (!buffer || !buffer->object || !buffer->object->builder) return false;
    const DulmBuilderDesc *desc = buffer->object->builder->desc;
    return desc && desc->get_scroll_offset && desc->get_viewport_insets;
}

namespace {

// The frame a root gives its children: no shift, the screen's clip, no scroll target.
ChildFrame screen_frame(int width, int height) { return ChildFrame{0, 0, 0, 0, width, height, 0}; }

// A scrollable buffer's scroll offset and viewport insets (1 where its builder writes none).
struct Viewport {
    int sx, sy, il, it, ir, ib;
};
Viewport viewport_of(const DulmBuffer *b) {
    Viewport v{0, 0, 1, 1, 1, 1};
    const DulmBuilderDesc *desc = b->object->builder->desc;
    dulm::scroll_offset_of(nullptr, b, &v.sx, &v.sy);
    dulm::call_outside(desc->get_viewport_insets, b->object, &v.il, &v.it, &v.ir, &v.ib);
    return v;
}

// What a scrollable buffer passes on: its viewport, where it shows after its ancestors'
// offsets, clips its children, and its offset moves them.
void enter_viewport(ChildFrame &f, const DulmBuffer *a, const Viewport &v) {
    const int64_t x = (int64_t)a->margin_left - f.shift_x, y = (int64_t)a->margin_top - f.shift_y;
    f.left = std::max(f.left, x + v.il);
    f.top = std::max(f.top, y + v.it);
    f.right = std::min(f.right, x + a->width - v.ir);
    f.bottom = std::min(f.bottom, y + a->height - v.ib);
    f.shift_x += v.sx;
    f.shift_y += v.sy;
    if (f.scroll_uid == 0) f.scroll_uid = a->object->uid;
}

// The frame the ancestors from `uid` up give, walking them nearest first: each ancestor once
// at most (the tree has no cycles, and the walk never exceeds it). An outer offset moves the
// viewports met so far, as it moves everything inside it. For a buffer whose parent has no
// place before it.
ChildFrame walked_frame(const DulmScene *scene, int uid, int width, int height) {
    ChildFrame f{0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0};
    int steps = scene ? scene->buffer_count : 0;
    while (uid > 0 && steps-- > 0) {
        const DulmBuffer *a = scene_buffer(scene, uid);
        if (!a) break;
        if (buffer_scrollable(a)) {
            const Viewport v = viewport_of(a);
            if (f.scroll_uid != 0) f.left -= v.sx, f.right -= v.sx, f.top -= v.sy, f.bottom -= v.sy;
            f.left = std::max(f.left, (int64_t)a->margin_left + v.il);
            f.top = std::max(f.top, (int64_t)a->margin_top + v.it);
            f.right = std::min(f.right, (int64_t)a->margin_left + a->width - v.ir);
            f.bottom = std::min(f.bottom, (int64_t)a->margin_top + a->height - v.ib);
            f.shift_x += v.sx;
            f.shift_y += v.sy;
            if (f.scroll_uid == 0) f.scroll_uid = a->object->uid;
        }
        uid = a->parent_uid;
    }
    f.left = std::max<int64_t>(f.left, 0);
    f.top = std::max<int64_t>(f.top, 0);
    f.right = std::min<int64_t>(f.right, width);
    f.bottom = std::min<int64_t>(f.bottom, height);
    return f;
}

// The visible rectangle of a buffer inside the frame its parent gives.
bool rect_in(const ChildFrame &f, const DulmBuffer *buffer, VisibleRect *out) {
    const int64_t x = (int64_t)buffer->margin_left - f.shift_x;
    const int64_t y = (int64_t)buffer->margin_top - f.shift_y;
    const int64_t left = std::max(f.left, x), top = std::max(f.top, y);
    const int64_t right = std::min(f.right, x + buffer->width);
    const int64_t bottom = std::min(f.bottom, y + buffer->height);
    out->origin_x = x;
    out->origin_y = y;
    out->scroll_uid = buffer_scrollable(buffer) ? buffer->object->uid : f.scroll_uid;
    if (left >= right || top >= bottom) {
        out->left = out->top = out->right = out->bottom = 0;
        return false;
    }
    // Clipped to the screen, so every bound fits 32 bits.
    out->left = (int32_t)left;
    out->top = (int32_t)top;
    out->right = (int32_t)right;
    out->bottom = (int32_t)bottom;
    return true;
}

}  // namespace

bool visible_rect(const DulmScene *scene, const DulmBuffer *buffer, int width, int height,
                  VisibleRect *out) {
    return rect_in(walked_frame(scene, buffer->parent_uid, width, height), buffer, out);
}

void note_place_change() { compositor().place_epoch.fetch_add(1); }

int order_entry(const CompositorState &s, const DulmBuffer *buffer, int length) {
    if (!buffer) return -1;
    const int i = entry_at_flat(s, buffer->flat_index);
    return i >= 0 && i < length && s.places && s.order[i] == buffer->object->uid ? i : -1;
}

namespace {

// ---- the frames scrollable buffers pass on ----------------------------------------------

uint64_t frame_key(const FrameSlot &f) { return uint64_t(uint32_t(f.uid)); }

long frame_at(const CompositorState &s, int32_t uid) {
    return open_table::find<frame_key>(s.frames, size_t(s.frame_capacity), uint64_t(uint32_t(uid)));
}

// Keeps the frame scrollable buffer `uid` passes on and its view; without room none is
// kept, and its children take a walked frame. Whether the view is another than the one
// kept (true when none was).
bool keep_frame(CompositorState &s, int32_t uid, const ChildFrame &f, const ScrollView &view) {
    const long at = frame_at(s, uid);
    if (at >= 0) {
        const bool moved = !(s.frames[at].view == view);
        s.frames[at].frame = f;
        s.frames[at].view = view;
        return moved;
    }
    if (int64_t{s.frame_count + 1} * 3 > int64_t{s.frame_capacity} * 2) {
        const size_t cap = s.frame_capacity > 0 ? size_t(s.frame_capacity) * 2 : 16;
        if (cap > size_t(INT32_MAX)) return true;
        FrameSlot *grown = open_table::rehash<frame_key>(s.frames, size_t(s.frame_capacity), cap);
        if (!grown) return true;
        dulm_free(s.frames);
        s.frames = grown;
        s.frame_capacity = int32_t(cap);
    }
    open_table::place<frame_key>(s.frames, size_t(s.frame_capacity), FrameSlot{uid, view, f});
    ++s.frame_count;
    return true;
}

// Every place is computed again: each scrollable one keeps its frame anew.
void forget_frames(CompositorState &s) {
    if (s.frames) memset(s.frames, 0, size_t(s.frame_capacity) * sizeof(FrameSlot));
    s.frame_count = 0;
}

// The frame entry p's kept place passes to its children: its scroll target's, or the
// screen's when it has none; null when that frame is not kept.
const ChildFrame *passed_frame(const CompositorState &s, int p, const ChildFrame &screen) {
    const int32_t target = s.places[p].rect.scroll_uid;
    if (target == 0) return &screen;
    const long at = frame_at(s, target);
    return at >= 0 ? &s.frames[at].frame : nullptr;
}

// The frame entry i's parent gives: what its place passes on when it comes earlier in the
// order (the order is parents first), else the walk.
const ChildFrame &parent_frame(const CompositorState &s, const DulmScene *scene, int i,
                               const DulmBuffer *b, const ChildFrame &screen,
                               ChildFrame *walked) {
    if (b->parent_uid <= 0) return screen;
    const int p = parent_entry(s, i);
    if (p >= 0 && p < i && s.places[p].buffer && s.places[p].buffer->object->uid == b->parent_uid)
        if (const ChildFrame *f = passed_frame(s, p, screen)) return *f;
    *walked = walked_frame(scene, b->parent_uid, (int)screen.right, (int)screen.bottom);
    return *walked;
}

// Where buffer b lies inside the frame its parent gives, written into `p` field by field (a
// place built apart and copied whole would be read wide just after its narrow writes); for
// a scrollable buffer, what it passes to its children in *inner and its view in *view when
// asked (the scroll_uid is left 0 otherwise).
void place_into(Place &p, const ChildFrame &up, const DulmBuffer *b, ChildFrame *inner = nullptr,
                ScrollView *view = nullptr) {
    p.buffer = b;
    rect_in(up, b, &p.rect);
    if (inner && view && buffer_scrollable(b)) {
        const Viewport v = viewport_of(b);
        *inner = up;
        enter_viewport(*inner, b, v);
        inner->scroll_uid = b->object->uid;
        *view = ScrollView{v.sx, v.sy, v.il, v.it, v.ir, v.ib};
    }
    p.pixels = buffer_has_cells(b) ? b->pixels : nullptr;
    p.width = held_size(b->width);
    p.height = held_size(b->height);
}

Place place_in(const ChildFrame &up, const DulmBuffer *b) {
    Place p{};
    place_into(p, up, b);
    return p;
}

// Writes into `p` where entry i's buffer (which has an object) lies now, from its parent's
// frame; a scrollable buffer's frame is kept for its children, with its view. Whether that
// view is another than the one kept.
bool place_entry_into(CompositorState &s, const DulmScene *scene, int i, const DulmBuffer *b,
                      const ChildFrame &screen, Place &p) {
    ChildFrame walked, inner{};
    ScrollView view{};
    place_into(p, parent_frame(s, scene, i, b, screen, &walked), b, &inner, &view);
    return inner.scroll_uid != 0 && keep_frame(s, inner.scroll_uid, inner, view);
}

// Where entry i's buffer lies now (see place_entry_into).
Place place_of(CompositorState &s, const DulmScene *scene, int i, const ChildFrame &screen) {
    const DulmBuffer *b = s.order_buffers[i];
    if (!b || !b->object) return Place{};
    Place p{};
    place_entry_into(s, scene, i, b, screen, p);
    return p;
}

// Whether a place's buffer and rectangle are as they were (what the row index holds).
inline bool same_spot(const Place &a, const Place &b) {
    return a.buffer == b.buffer && a.visible() == b.visible() && (!a.visible() || same_rect(a.rect, b.rect));
}

// What the hit map compares of two places besides their rectangles (and the views kept
// with the frames).
inline bool same_claims(const Place &a, const Place &b) {
    return a.pixels == b.pixels && a.width == b.width && a.height == b.height &&
           a.rect.scroll_uid == b.rect.scroll_uid;
}


bool places_current(const CompositorState &s, const DulmScene *scene, int length, int w, int h,
                    uint64_t epoch) {
    return s.marks_trusted && s.places_length == length && s.places_scene == scene &&
           s.places_generation == scene->generation && s.places_order_stamp == s.order_stamp &&
           s.places_width == w && s.places_height == h && s.places_epoch == epoch &&
           !scene->changes_pending;
}

bool no_place_notes(const CompositorState &s) {
    return s.place_note_count == 0 && !s.place_notes_overflow;
}

void forget_place_notes(CompositorState &s) {
    s.place_note_count = 0;
    s.place_notes_overflow = false;
}

// What an update found of the places it computed again.
// `rects_low`, `places_low`: the first entry whose rectangle, or anything of whose place,
// it found changed.
struct PlaceSums {
    bool known, layers_same, rects_same, all_same;
    int32_t rects_low = INT32_MAX, places_low = INT32_MAX;
    int32_t rects_high = 0;  // past the last entry whose rectangle it found changed
};

// Compares entry i's new place and layer with the kept ones.
void compare_place(int i, const Place &now, const Layer &layer, const Place &was,
                   const Layer &was_layer, PlaceSums &sums) {
    if (!sums.known) return;
    if (sums.layers_same && !same_layer(layer, was_layer)) sums.layers_same = false;
    const bool spot = same_spot(now, was);
    if (!spot) {
        sums.rects_same = false;
        if (i < sums.rects_low) sums.rects_low = i;
        if (i >= sums.rects_high) sums.rects_high = i + 1;
    }
    if (!spot || !same_claims(now, was)) {
        sums.all_same = false;
        if (i < sums.places_low) sums.places_low = i;
    }
}

// Stores entry i's place `now`, comparing it and its layer with the kept ones.
void store_place(CompositorState &s, int i, const Place &now, PlaceSums &sums) {
    compare_place(i, now, layer_of(now), s.places[i], layer_of(s.places[i]), sums);
    s.places[i] = now;
}

// The buffer records a placing a few entries ahead reads (its record and its object's),
// asked of memory now: the buffers of a large order lie far apart, and each would otherwise
// wait for its own.
constexpr int kPlaceAhead = 8;
inline void fetch_ahead(const CompositorState &s, int i, int length) {
    if (i >= length) return;
    const DulmBuffer *b = s.order_buffers[i];
    if (!b) return;
    __builtin_prefetch(b);
    __builtin_prefetch(b->object);
}

// Computes entry i's place (and layer) again, comparing it with the kept one when known.
// The kept place is read before the new one is written over it in its slot.
void place_entry(CompositorState &s, const DulmScene *scene, int i, const ChildFrame &screen,
                 PlaceSums &sums) {
    const DulmBuffer *b = s.order_buffers[i];
    if (!b || !b->object) return store_place(s, i, Place{}, sums);
    const Place was = s.places[i];
    Place &now = s.places[i];
    const bool view_moved = place_entry_into(s, scene, i, b, screen, now);
    compare_place(i, now, layer_of(now), was, layer_of(was), sums);
    if (view_moved) {
        sums.all_same = false;
        sums.places_low = std::min(sums.places_low, i);
    }
}

void count_versions(CompositorState &s, const PlaceSums &sums) {
    if (!sums.layers_same) ++s.layers_version;
    if (!sums.rects_same) {
        ++s.rects_version;
        s.rects_low = std::min(s.rects_low, sums.known ? sums.rects_low : 0);
        s.rects_high = std::max(s.rects_high, sums.known ? sums.rects_high : INT32_MAX);
    }
    if (!sums.all_same) {
        ++s.places_version;
        s.hit_low = std::min(s.hit_low, sums.known ? sums.places_low : 0);
    }
}

// Entries [first, end) of the order; `scrolled` when only the first one's offset may have
// moved them (a scrolled buffer's own note).
struct Range {
    int32_t first, end;
    bool scrolled;
};

// Whether two frames clip alike and name the same scroll target: they differ at most by
// their shifts.
inline bool same_clip(const ChildFrame &a, const ChildFrame &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           a.scroll_uid == b.scroll_uid;
}

// The place of a buffer that does not scroll and was placed at `was`, now that its parent's
// frame `up` clips as before but shifts (dx, dy) further: it moves back by that and is
// clipped again.
Place shifted_place(const Place &was, const ChildFrame &up, int64_t dx, int64_t dy) {
    Place p = was;
    const int64_t x = was.rect.origin_x - dx, y = was.rect.origin_y - dy;
    const int64_t left = std::max(up.left, x), top = std::max(up.top, y);
    const int64_t right = std::min(up.right, x + was.width);
    const int64_t bottom = std::min(up.bottom, y + was.height);
    p.rect.origin_x = x;
    p.rect.origin_y = y;
    if (left >= right || top >= bottom) {
        p.rect.left = p.rect.top = p.rect.right = p.rect.bottom = 0;
        return p;
    }
    p.rect.left = (int32_t)left;
    p.rect.top = (int32_t)top;
    p.rect.right = (int32_t)right;
    p.rect.bottom = (int32_t)bottom;
    return p;
}

// Whether entry i can follow its parent's shift: its kept place is its buffer's, that buffer
// does not scroll (its own uid would be its scroll target), and its parent, placed before it
// in this pass, lies at or after entry `root`.
bool follows_shift(const CompositorState &s, int root, int i) {
    const Place &was = s.places[i];
    const int p = parent_entry(s, i);
    return was.buffer && was.buffer == s.order_buffers[i] && was.rect.scroll_uid != s.order[i] &&
           p >= root && p < i && s.places[p].buffer == s.order_buffers[p];
}

// Whether a shifted place still matches its buffer: where its margins put it in the frame
// `up`, its size and its cells (a change of them that no note names takes the full placing).
bool as_its_buffer(const Place &p, const ChildFrame &up) {
    const DulmBuffer *b = p.buffer;
    return p.rect.origin_x == (int64_t)b->margin_left - up.shift_x &&
           p.rect.origin_y == (int64_t)b->margin_top - up.shift_y && p.width == b->width &&
           p.height == b->height && p.pixels == (buffer_has_cells(b) ? b->pixels : nullptr);
}

// The entries a scrolled buffer's placing visits, ascending: every one of its subtree, or,
// where its offset alone moved them, only those its viewport showed or shows (see
// scroll_rows.h) and those the other ranges name. The others showed nothing and show
// nothing: their places stay, and only their origins, which nothing reads of a place that
// shows nothing, keep the offset they were placed at.
class ScrolledEntries {
public:
    ScrolledEntries(const Range &r, const Range *full, const Range *full_end)
        : end_(r.end), full_(full), full_end_(full_end) {}
    // Visits only `shown` (count of them, ascending) besides the ranges.
    void only(const int32_t *shown, int32_t count) {
        sparse_ = true, shown_ = shown, shown_count_ = count;
    }
    // The first entry from i on to visit (within a range placed whole, i itself), or the end.
    int32_t from(int32_t i, int32_t full_until) {
        if (!sparse_ || i < full_until) return i;
        while (k_ < shown_count_ && shown_[k_] < i) ++k_;
        int32_t next = k_ < shown_count_ ? shown_[k_] : end_;
        for (const Range *f = full_; f < full_end_ && f->first < next; ++f)
            if (f->end > i) next = std::max(std::min(next, f->first), i);
        return std::min(next, end_);
    }

private:
    int32_t end_;
    const Range *full_, *full_end_;
    bool sparse_ = false;
    const int32_t *shown_ = nullptr;
    int32_t shown_count_ = 0, k_ = 0;
};

// The entries of range r's subtree that the viewport of its buffer showed at the frame
// `old` or shows at `now` (which clip alike); false when they cannot be told (no index).
bool shown_entries(CompositorState &s, const DulmScene *scene, int length, const Range &r,
                   const ChildFrame &old, const ChildFrame &now, ScrolledEntries &entries) {
    ScrollRows rows;
    if (!scroll_rows(scene, s.order, length, s.order[r.first], &rows) ||
        rows.first != r.first + 1 || rows.end != r.end)
        return false;
    const int32_t *shown = nullptr;
    int32_t count = 0;
    if (now.top < now.bottom &&
        !entries_on_rows(rows, int(now.top), int(now.bottom), old.shift_y, now.shift_y, &shown,
                         &count))
        return false;
    entries.only(shown, count);
    return true;
}

// The scrollable buffers inside range r that the placing did not visit keep the frames they
// pass on as a walk gives them (an invisible one's children show nothing, but a frame is
// read as it is): each is placed again, outermost first.
void refresh_inner_frames(CompositorState &s, const DulmScene *scene, int length, const Range &r,
                          const ChildFrame &screen, PlaceSums &sums) {
    int32_t inner[64];
    int32_t n = 0;
    for (int32_t k = 0; k < s.frame_capacity; ++k) {
        const int32_t uid = s.frames[k].uid;
        if (uid == 0 || uid == s.order[r.first]) continue;
        const int i = order_entry(s, scene_buffer(scene, uid), length);
        if (i <= r.first || i >= r.end) continue;
        if (n == 64) {  // many: their subtrees are placed from their buffers
            for (int32_t j = r.first + 1; j < r.end; ++j) place_entry(s, scene, j, screen, sums);
            return;
        }
        inner[n++] = i;
    }
    std::sort(inner, inner + n);
    for (int32_t k = 0; k < n; ++k) place_entry(s, scene, inner[k], screen, sums);
}

// Places the subtree of a scrolled buffer, range r: the buffer itself, then each descendant
// by the shift of its parent's frame when that frame clips as before and its buffer agrees,
// without asking its builder anything. An entry that `full` (the other ranges, in order) names, or that cannot follow,
// is placed from its buffer, with its whole subtree. Where the frame only shifted, only the
// entries shown before or now are visited (ScrolledEntries). The entry after the range.
int32_t place_scrolled(CompositorState &s, const DulmScene *scene, int length, const Range &r,
                       const Range *full, const Range *full_end, const ChildFrame &screen,
                       PlaceSums &sums) {
    const ChildFrame *was_frame = passed_frame(s, r.first, screen);
    const ChildFrame old = was_frame ? *was_frame : ChildFrame{};
    const bool kept = was_frame && s.places[r.first].buffer == s.order_buffers[r.first];
    place_entry(s, scene, r.first, screen, sums);
    const ChildFrame *now_frame = passed_frame(s, r.first, screen);
    const ChildFrame frame = now_frame ? *now_frame : ChildFrame{};
    const bool shifts = kept && now_frame && same_clip(old, frame);
    const int64_t dx = frame.shift_x - old.shift_x, dy = frame.shift_y - old.shift_y;
    ScrolledEntries entries(r, full, full_end);
    const bool sparse = shifts && shown_entries(s, scene, length, r, old, frame, entries);
    int32_t full_until = shifts ? r.first + 1 : r.end;
    for (int32_t i = entries.from(r.first + 1, full_until); i < r.end;
         i = entries.from(i + 1, full_until)) {
        for (; full < full_end && full->first <= i; ++full) full_until = std::max(full_until, full->end);
        const ChildFrame *up = i >= full_until && follows_shift(s, r.first, i)
                                   ? passed_frame(s, parent_entry(s, i), screen)
                                   : nullptr;
        if (up) {
            const Place now = shifted_place(s.places[i], *up, dx, dy);
            if (as_its_buffer(now, *up)) {
                store_place(s, i, now, sums);
                continue;
            }
        }
        place_entry(s, scene, i, screen, sums);
        full_until = std::max(full_until, std::min(i + std::max(s.order_span[i], 1), r.end));
    }
    if (sparse) {
        refresh_inner_frames(s, scene, length, r, screen, sums);
        change_path_counts().shown_placings++;
    }
    return r.end;
}

bool place_ranges(CompositorState &s, const DulmScene *scene, int length, const int32_t *uids,
                  int32_t listed, Range *ranges);

// The noted places computed again, each from its parent's kept one: a note's entry, and its
// subtree's when it says so or the buffer scrolls (what it passes on may have changed); a
// scrolled buffer's descendants follow its shift (place_scrolled).
// Entries in order, each once, so a parent is placed before its children. False when a note
// cannot be found in the order: then every place is computed.
// With `changed`, the buffers whose cells changed since the last composite (the damaged
// list) are placed again too: their cells, size or array may be new. False when that list
// does not name them all.
bool place_noted(CompositorState &s, const DulmScene *scene, int length, bool changed);

bool place_noted(CompositorState &s, const DulmScene *scene, int length, bool changed) {
    const int32_t *uids = nullptr;
    int32_t listed = 0;
    if (changed && (s.unlisted_change || !damaged_list(&uids, &listed) || listed > 4096))
        return false;
    Range fixed[kPlaceNotes + 64];
    Range *ranges = fixed;
    const int32_t need = s.place_note_count + listed;
    if (need > kPlaceNotes + 64) {
        ranges = static_cast<Range *>(dulm_malloc(size_t(need) * sizeof(Range)));
        if (!ranges) return false;
    }
    const bool done = place_ranges(s, scene, length, uids, listed, ranges);
    if (ranges != fixed) dulm_free(ranges);
    return done;
}

bool place_ranges(CompositorState &s, const DulmScene *scene, int length, const int32_t *uids,
                  int32_t listed, Range *ranges) {
    int n = 0;
    for (int k = 0; k < s.place_note_count; ++k) {
        const PlaceNote &note = s.place_notes[k];
        const DulmBuffer *b = scene_buffer(scene, note.uid);
        if (!b) continue;  // freed: its entries left the order with it
        const int i = order_entry(s, b, length);
        if (i < 0) return false;
        const bool scrolls = buffer_scrollable(b) || note.scrolled, subtree = note.subtree || scrolls;
        ranges[n++] = Range{i, subtree ? std::min(i + s.order_span[i], length) : i + 1,
                            scrolls && !note.subtree};
    }
    for (int32_t k = 0; k < listed; ++k) {
        const int i = order_entry(s, scene_buffer(scene, uids[k]), length);
        if (i >= 0) ranges[n++] = Range{i, i + 1, false};  // others are of no layer here
    }
    std::sort(ranges, ranges + n, [](const Range &a, const Range &b) { return a.first < b.first; });
    const ChildFrame screen = screen_frame(s.places_width, s.places_height);
    PlaceSums sums{true, true, true, true};
    int32_t done = 0;
    for (int k = 0; k < n; ++k) {
        const Range &r = ranges[k];
        if (r.scrolled && r.first >= done) {
            done = place_scrolled(s, scene, length, r, ranges + k + 1, ranges + n, screen, sums);
            continue;
        }
        for (int32_t i = std::max(r.first, done); i < r.end; ++i) {
            place_entry(s, scene, i, screen, sums);
            done = i + 1;
        }
    }
    count_versions(s, sums);
    return true;
}

}  // namespace

Place walked_place(const DulmScene *scene, const DulmBuffer *buffer, int width, int height) {
    return place_in(walked_frame(scene, buffer->parent_uid, width, height), buffer);
}

void refresh_place(const DulmScene *scene, int i) {
    CompositorState &s = compositor();
    if (s.places && i >= 0 && i < s.places_length && i < s.order_capacity) {
        s.places[i] = place_of(s, scene, i, screen_frame(s.places_width, s.places_height));
        s.rects_low = std::min(s.rects_low, i);
        s.rects_high = std::max(s.rects_high, i + 1);
        s.hit_low = std::min(s.hit_low, i);
    }
}

bool kept_passed_frame(const CompositorState &s, int i, ChildFrame *out) {
    if (!s.places || i < 0 || i >= s.places_length || !s.places[i].buffer) return false;
    const ChildFrame screen = screen_frame(s.places_width, s.places_height);
    const ChildFrame *f = passed_frame(s, i, screen);
    if (f) *out = *f;
    return f != nullptr;
}

ChildFrame walked_passed_frame(const DulmScene *scene, const DulmBuffer *buffer, int width,
                               int height) {
    return walked_frame(scene, buffer->object->uid, width, height);
}

ScrollView scroll_view(const DulmBuffer *buffer) {
    if (!buffer_scrollable(buffer)) return ScrollView{};
    const Viewport v = viewport_of(buffer);
    return ScrollView{v.sx, v.sy, v.il, v.it, v.ir, v.ib};
}

bool frame_view(const CompositorState &s, int32_t uid, ScrollView *out) {
    const long at = frame_at(s, uid);
    if (at < 0) return false;
    *out = s.frames[at].view;
    return true;
}

void set_frame_view(CompositorState &s, int32_t uid, const ScrollView &view) {
    const long at = frame_at(s, uid);
    if (at >= 0) s.frames[at].view = view;
}

void forget_frame(CompositorState &s, int32_t uid) {
    const long at = frame_at(s, uid);
    if (at < 0) return;
    open_table::erase_at<frame_key>(s.frames, size_t(s.frame_capacity), size_t(at));
    --s.frame_count;
}

bool known_scroll_target(const DulmScene *scene, const DulmBuffer *buffer, int32_t *uid) {
    const CompositorState &s = compositor();
    if (!scene || !places_current(s, scene, s.places_length, s.places_width, s.places_height,
                                  s.place_epoch.load()))
        return false;
    const int i = order_entry(s, buffer, s.places_length);
    if (i < 0 || s.places[i].buffer != buffer) return false;
    *uid = s.places[i].rect.scroll_uid;
    return true;
}

namespace {

// Notes a place to compute again; a buffer noted just before is not noted twice.
void note_place(int uid, bool subtree, bool scrolled) {
    // Past the room nothing more is noted until the next placing forgets them all, which
    // runs under the lock: a note made inside it then needs no hold of its own.
    if (registry_hold_depth > 0 && compositor().place_notes_overflow) return;
    RegistryGuard guard;  // the notes are the frame's to read
    CompositorState &s = compositor();
    if (uid <= 0 || s.place_notes_overflow) return;
    for (int k = s.place_note_count - 1; k >= 0 && k >= s.place_note_count - 4; --k)
        if (s.place_notes[k].uid == uid) {
            s.place_notes[k].subtree |= subtree;
            s.place_notes[k].scrolled |= scrolled;
            return;
        }
    if (s.place_note_count < kPlaceNotes)
        s.place_notes[s.place_note_count++] = PlaceNote{uid, subtree, scrolled};
    else s.place_notes_overflow = true;
}

}  // namespace

void note_buffer_moved(const DulmBuffer *buffer) {
    if (buffer && buffer->object) note_place(buffer->object->uid, false, false);
}

void note_subtree_moved(int uid) { note_place(uid, true, false); }

void note_offset_moved(int uid) { note_place(uid, false, true); }

// With the marks trusted, a kept place stays until a note or the epoch says it moved: only
// the noted ones are computed again. `force` computes every place on the earlier path
// (incremental frames off), which a full composite there takes.
void update_places(DulmScene *scene, int length, int w, int h, bool force) {
    CompositorState &s = compositor();
    if (!scene || length < 0 || length > s.order_capacity || (length > 0 && !s.places)) {
        s.layer_count = 0;
        s.places_length = -1;
        return;
    }
    const uint64_t epoch = s.place_epoch.load();
    // A full composite inside a frame trusts the marks too, with the changed buffers placed
    // again; the earlier path, and any caller outside a frame, places every layer.
    const bool trusted = force && s.marks_trusted && incremental_frames_on();
    const bool all = force && !trusted;
    if (!all && places_current(s, scene, length, w, h, epoch)) {
        if (no_place_notes(s) && !trusted) return;
        // Every place computed since the last damage note (the hit map's build of this
        // frame, say): the changed buffers already lie where they were placed.
        if (no_place_notes(s) && trusted && !s.unlisted_change &&
            s.places_damage_serial == damage_serial())
            return;
        if (!s.place_notes_overflow && place_noted(s, scene, length, trusted)) {
            forget_place_notes(s);
            return;
        }
    }
    forget_place_notes(s);
    const bool known = s.places_length == length;
    PlaceSums sums{known, known && s.layer_count == length, known, known};
    const ChildFrame screen = screen_frame(w, h);
    forget_frames(s);
    for (int i = 0; i < length; ++i) {
        fetch_ahead(s, i + kPlaceAhead, length);
        place_entry(s, scene, i, screen, sums);
    }
    count_versions(s, sums);
    s.layer_count = length;
    s.places_length = length;
    s.places_scene = scene;
    s.places_generation = scene->generation;
    s.places_order_stamp = s.order_stamp;
    s.places_width = w;
    s.places_height = h;
    s.places_epoch = epoch;
    s.places_damage_serial = damage_serial();
}

}  // namespace dulm

namespace {

using dulm::CompositorState;

// Grows an array of `T` to at least `need` entries, keeping the old entries; false (and
// the old array kept) when the allocation fails.
template <typename T>
bool grow_array(T **array, int32_t *capacity, int32_t need) {
    if (*capacity >= need) return true;
    T *bigger = static_cast<T *>(dulm_malloc((size_t)need * sizeof(T)));
    if (!bigger) return false;
    if (*array && *capacity > 0) memcpy(bigger, *array, (size_t)*capacity * sizeof(T));
    dulm_free(*array);
    *array = bigger;
    *capacity = need;
    return true;
}

}  // namespace

namespace dulm {

// The order, its buffers, spans, places, layers, parents and the walk's stack share one
// capacity, which grows at least twofold so an order patched a buffer at a time seldom
// grows; the entries are kept (a patched order moves on with them).
bool grow_order(CompositorState &s, int32_t need) {
    if (s.order_capacity >= need) return true;
    const int64_t cap64 = std::max<int64_t>(need, std::min<int64_t>(int64_t{s.order_capacity} * 2, INT32_MAX));
    const int32_t cap = int32_t(cap64);
    const size_t n = size_t(cap);
    auto *order = static_cast<int32_t *>(dulm_malloc(n * sizeof(int32_t)));
    auto *buffers = static_cast<DulmBuffer **>(dulm_malloc(n * sizeof(DulmBuffer *)));
    auto *spans = static_cast<int32_t *>(dulm_malloc(n * sizeof(int32_t)));
    auto *places = static_cast<Place *>(dulm_malloc(n * sizeof(Place)));
    auto *parents = static_cast<int32_t *>(dulm_malloc(n * sizeof(int32_t)));
    if (!order || !buffers || !spans || !places || !parents) {
        for (void *p : {(void *)order, (void *)buffers, (void *)spans, (void *)places,
                        (void *)parents})
            dulm_free(p);
        return false;
    }
    const size_t kept = size_t(s.order_capacity);
    if (kept > 0) {
        memcpy(order, s.order, kept * sizeof(int32_t));
        memcpy(buffers, s.order_buffers, kept * sizeof(DulmBuffer *));
        memcpy(spans, s.order_span, kept * sizeof(int32_t));
        memcpy(places, s.places, kept * sizeof(Place));
        memcpy(parents, s.parent_at, kept * sizeof(int32_t));
    }
    const int32_t front = s.order_front;
    // The entries are copied as they stand: an index of their positions still holds.
    if (s.order) note_order_moved(s.order, order);
    if (s.order) {  // each allocation starts `front` entries before its pointer
        dulm_free(s.order - front);
        dulm_free(s.order_buffers - front);
        dulm_free(s.order_span - front);
        dulm_free(s.places - front);
        dulm_free(s.parent_at - front);
    }
    s.order_front = 0;
    s.order = order;
    s.order_buffers = buffers;
    s.order_span = spans;
    s.places = places;
    s.parent_at = parents;
    s.order_capacity = cap;
    return true;
}

// The stack grows with the depth a walk reaches, not with the order: most trees are shallow.
bool walk_room(CompositorState &s, int32_t depth) {
    if (depth < 0 || depth >= s.order_capacity) return false;  // no walk goes deeper
    if (depth < s.walk_capacity) return true;
    const int32_t cap = int32_t(std::min<int64_t>(
        std::max<int64_t>({int64_t{depth} + 1, int64_t{s.walk_capacity} * 2, 16}), s.order_capacity));
    auto *grown = static_cast<WalkStep *>(dulm_realloc(s.walk, size_t(cap) * sizeof(WalkStep)));
    if (!grown) return false;
    s.walk = grown;
    s.walk_capacity = cap;
    return true;
}

bool grow_order_at(CompositorState &s, int32_t need) {
    const int32_t was = s.order_at_length;
    if (was >= need) return true;
    const int32_t want = int32_t(std::max<int64_t>(need, std::min<int64_t>(int64_t{was} * 2, INT32_MAX)));
    if (!grow_array(&s.order_at, &s.order_at_length, want)) return false;
    for (int32_t i = was; i < s.order_at_length; ++i) s.order_at[i] = -1;
    return true;
}

}  // namespace dulm

namespace {

// For each flat index its order entry, and for each entry its parent's flat index when the
// parent comes earlier; the places are computed again. The walk left in parent_at the entry it
// reached each buffer from (-1 for a root or a buffer no root reaches): the order is
// patchable when every buffer was reached through the list of the parent it names.
bool index_order(CompositorState &s, DulmScene *scene, int count, int reached) {
    if (!dulm::grow_order_at(s, scene->buffer_count)) return false;
    for (int32_t i = 0; i < s.order_at_length; ++i) s.order_at[i] = -1;
    s.order_at_cut_count = 0;
    for (int i = 0; i < count; ++i) {
        const DulmBuffer *b = s.order_buffers[i];
        if (b->flat_index >= 0 && b->flat_index < s.order_at_length) s.order_at[b->flat_index] = i;
    }
    bool consistent = reached == count && count == scene->buffer_count;
    for (int i = 0; i < count; ++i) {
        const DulmBuffer *b = s.order_buffers[i];
        const DulmBuffer *p = b->parent_uid > 0 ? dulm::scene_buffer(scene, b->parent_uid) : nullptr;
        const int at = p && p->flat_index >= 0 && p->flat_index < s.order_at_length
                           ? s.order_at[p->flat_index]
                           : -1;
        const int reached_from = s.parent_at[i];
        const bool before = at >= 0 && at < i;
        s.parent_at[i] = before ? p->flat_index : -1;
        if (reached_from != (before ? at : -1) || (b->parent_uid > 0 && !p)) consistent = false;
    }
    s.order_patchable = consistent;
    s.order_patched = false;
    ++s.order_stamp;
    s.places_length = -1;
    return true;
}

bool cache_matches(const CompositorState &s, const DulmScene *scene) {
    return scene->changes_pending == 0 && scene == s.cache_scene &&
           scene->generation == s.cache_generation &&
           scene->buffer_count == s.cache_buffer_count && s.cache_length > 0;
}

// Marks the uid's buffer visited (the map is indexed by flat_index, so it follows the live
// buffers) and, when the order has room, appends it; true when its children are to be
// visited.
bool enter(CompositorState &s, DulmScene *scene, int uid, int *count, int from) {
    DulmBuffer *b = dulm::scene_buffer(scene, uid);
    if (!b) return false;
    const int32_t at = b->flat_index;
    if (at < 0 || at >= s.visited_length || s.visited[at]) return false;
    s.visited[at] = 1;
    if (*count < 0 || *count >= s.order_capacity) return false;
    s.order[*count] = uid;
    s.order_buffers[*count] = b;
    s.order_span[*count] = 1;
    s.parent_at[*count] = from;
    ++*count;
    return true;
}

}  // namespace

namespace dulm {

// The order walked afresh, compared with the patched one it replaces; a difference is
// counted by the checking mode.
int rebuilt_and_compared(CompositorState &s, DulmScene *scene) {
    const int n = s.cache_length;
    const uint64_t stamp = s.order_stamp;
    auto *kept = static_cast<int32_t *>(dulm_malloc(size_t(n > 0 ? n : 1) * sizeof(int32_t)));
    if (kept && n > 0) memcpy(kept, s.order, size_t(n) * sizeof(int32_t));
    s.cache_scene = nullptr;
    const int length = dulm_build_traversal(scene);
    const bool same = kept && length == n && (n == 0 || memcmp(kept, s.order, size_t(n) * sizeof(int32_t)) == 0);
    if (kept && length >= 0 && !same)
        changes::checking_found("the patched draw order differs from a walked one", 0);
    // Walked as it was kept, every entry stands where it stood: what is kept per entry (the
    // hit map's layers, the scroll step's index) holds as it would have without the walk.
    if (same) s.order_stamp = stamp;
    dulm_free(kept);
    return length;
}

int draw_order_position(const DulmScene *scene, const DulmBuffer *buffer) {
    const CompositorState &s = compositor();
    if (!scene || !cache_matches(s, scene)) return -1;
    return order_entry(s, buffer, s.cache_length);
}

DulmBuffer *draw_order_buffer(const DulmScene *scene, int entry, int uid, int *next) {
    const CompositorState &s = compositor();
    if (!scene || entry < 0 || !cache_matches(s, scene)) return nullptr;
    while (entry < s.cache_length && s.order[entry] == 0) ++entry;  // holes
    if (entry >= s.cache_length || s.order[entry] != uid) return nullptr;
    *next = entry + std::max(s.order_span[entry], 1);
    return s.order_buffers[entry];
}

}  // namespace dulm

extern "C" {

int dulm_compositor_get_last_traversal_cache_hit(void) { return dulm::compositor().cache_hit; }

// Pre-order without recursion, so a deep tree cannot exhaust the stack: every step on
// the walk's stack is a buffer appended to the order, so it is never deeper than that.
// Each entry's span is known when its step leaves the stack: what was appended since.
void dulm_traversal_visit(DulmScene *scene, int uid, int *count) {
    CompositorState &s = dulm::compositor();
    if (!scene || !count || !s.order || !dulm::walk_room(s, 0)) return;
    if (!enter(s, scene, uid, count, -1)) return;
    int depth = 0;
    s.walk[depth++] = dulm::WalkStep{uid, 0, *count - 1};
    while (depth > 0) {
        dulm::WalkStep &step = s.walk[depth - 1];
        const DulmBuffer *b = s.order_buffers[step.entry];
        if (!b->children || step.next_child >= b->children_count) {
            s.order_span[step.entry] = *count - step.entry;
            --depth;
            continue;
        }
        int child = b->children[step.next_child++];
        if (!enter(s, scene, child, count, step.entry)) continue;
        if (dulm::walk_room(s, depth))
            s.walk[depth++] = dulm::WalkStep{child, 0, *count - 1};
        else
            s.walk_failed = true;  // the order misses its subtree: the build fails
    }
}

int dulm_build_traversal(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    // Outside the compositor the order holds one entry per buffer.
    if (scene && cache_matches(s, scene) && !dulm::close_order_holes(s)) s.cache_scene = nullptr;
    return dulm::draw_order_length(scene);
}

}  // extern "C"

namespace dulm {

int draw_order_length(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    if (!scene || scene->buffer_count <= 0) return 0;
    if (cache_matches(s, scene)) {
        if (!s.order_patched || !dulm::changes::checking() || dulm::incremental_frames_on()) {
            s.cache_hit = 1;
            return s.cache_length;
        }
        // The checking mode's full frame: the patched order, its holes closed, must be the
        // one a walk gives.
        if (close_order_holes(s)) return rebuilt_and_compared(s, scene);
        s.cache_scene = nullptr;
    }
    int32_t visited_need = scene->buffer_count;
    if (!dulm::grow_order(s, scene->buffer_count)) return -1;
    if (!grow_array(&s.visited, &s.visited_length, visited_need)) return -1;
    s.cache_hit = 0;
    memset(s.visited, 0, (size_t)s.visited_length);
    s.walk_failed = false;
    int count = 0;
    if (scene->roots)
        for (int32_t i = 0; i < scene->root_count; ++i)
            dulm_traversal_visit(scene, scene->roots[i], &count);
    const int reached = count;
    // Each buffer is entered once: when the roots reached them all, none is left to visit.
    if (scene->buffers && count < scene->buffer_count)
        for (int32_t i = 0; i < scene->buffer_count; ++i) {
            const DulmBuffer *b = scene->buffers[i];
            const int32_t at = b ? b->flat_index : -1;
            if (at >= 0 && at < s.visited_length && s.visited[at]) continue;  // reached
            if (b && b->object) dulm_traversal_visit(scene, b->object->uid, &count);
        }
    memset(s.visited, 0, (size_t)s.visited_length);  // a patch's walk finds them clear
    if (s.walk_failed || !index_order(s, scene, count, reached)) {
        s.cache_scene = nullptr;
        s.cache_length = 0;
        return -1;
    }
    dulm::watch_freed_scenes();
    s.cache_generation = scene->generation;
    s.cache_length = count;
    s.order_holes = 0;
    s.cache_scene = scene;
    s.cache_buffer_count = scene->buffer_count;
    return count;
}

}  // namespace dulm
