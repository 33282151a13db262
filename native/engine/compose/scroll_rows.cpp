// Scroll steps: the notes that say one container alone may have scrolled, and the index of a
// scrolled container's descendants by their unscrolled rows.
#include "compose/scroll_rows.h"

#include "door/changes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "compose/notes.h"
#include "compose/compositor_internal.h"
#include "core/registry_internal.h"

namespace dulm {

namespace {

// Per consumer: the one uid noted as scrolled (0 none), or -1 once anything else moved; and
// what else its step may cover (written under the registry lock).
std::atomic<int32_t> g_scrolled[2] = {0, 0};
StepNotes g_step_notes[2] = {{{}, {}, {}, {}, 0, 0, 0, INT32_MAX}, {{}, {}, {}, {}, 0, 0, 0, INT32_MAX}};

// Adds a uid to a consumer's list of notes; beyond the room no step is taken. Once the
// consumer takes no step (-1, kept until it forgets, which empties the lists), the notes
// are read by nobody.
void note_in(int who, int32_t *list, int32_t *count, int uid) {
    if (g_scrolled[who].load(std::memory_order_relaxed) == -1) return;
    for (int32_t k = 0; k < *count; ++k)
        if (list[k] == uid) return;
    if (*count < kStepNotes) list[(*count)++] = uid;
    else g_scrolled[who].store(-1);
}
std::atomic<uint64_t> g_geometry_epoch{1};

void note_for(std::atomic<int32_t> &slot, int uid) {
    int32_t seen = slot.load();
    while (seen != uid && seen != -1) {
        const int32_t want = seen == 0 ? uid : -1;
        if (slot.compare_exchange_weak(seen, want)) return;
    }
}

// The one-entry index, for the container last asked about; and what changed since it was
// made: the order positions from `exact_end` on were moved or put in by the order's patches,
// and the buffers of `moved` changed their geometry.
constexpr int kMovedKept = 16;
// Frees the index follows by marking their entries, before it renumbers them all: enough
// that renumbering a long log's index costs little a free.
constexpr int kCutsKept = 512;
struct RowsCache {
    const DulmScene *scene = nullptr;
    uint64_t generation = 0, epoch = 0, order_stamp = 0;
    int32_t length = -1, buffer_count = -1, uid = 0;
    const int32_t *order = nullptr;
    bool usable = false;
    ScrollRows rows{};
    int32_t *row_first = nullptr;
    int64_t row_first_capacity = 0;
    int32_t *entries = nullptr;
    int64_t entries_capacity = 0;
    int32_t exact_end = 0;
    int32_t exact_before_cut = 0;  // exact_end while a followed cut runs
    int32_t moved[kMovedKept] = {};
    int32_t moved_count = 0;
    bool moved_overflow = false;
    int32_t cuts[kCutsKept] = {};  // rows.cuts: the positions, as kept, of the buffers freed
};
RowsCache g_rows;

// The position an entry for order position i is kept at: past every cut at or before it.
// The cuts are ascending and distinct, so the k-th cut lies at or before that position
// exactly when cuts[k] - k <= i.
int32_t kept_position(const RowsCache &c, int32_t i) {
    int32_t lo = 0, hi = c.rows.cut_count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (c.cuts[mid] - mid <= i) lo = mid + 1;
        else hi = mid;
    }
    return i + lo;
}

constexpr int64_t kMaxEntries = int64_t(1) << 22;

// Room for `need` items; `keep` copies the items held (the first `kept`) into a new array.
template <typename T>
bool room(T **array, int64_t *capacity, int64_t need, int64_t kept = 0) {
    if (*capacity >= need) return true;
    need = std::max(need, std::min(2 * *capacity, kMaxEntries + 1));
    T *bigger = static_cast<T *>(dulm_malloc(size_t(need) * sizeof(T)));
    if (!bigger) return false;
    if (kept > 0) std::memcpy(bigger, *array, size_t(kept) * sizeof(T));
    dulm_free(*array);
    *array = bigger;
    *capacity = need;
    return true;
}

// Where a buffer of the order may show, in unscrolled rows, when it descends from `uid`: its
// own rows, or those of the scrolling descendant of `uid` it lies in (which clips it). False
// when it does not descend from `uid` or shows nothing.
bool descends(const DulmScene *scene, const DulmBuffer *b, int uid, bool *inside, int64_t *top,
              int64_t *bottom) {
    *inside = false;
    const DulmBuffer *clip = b;
    int p = b->parent_uid;
    for (int steps = 0; p > 0 && steps < scene->buffer_count; ++steps) {
        if (p == uid) {
            *inside = true;
            break;
        }
        const DulmBuffer *a = scene_buffer(scene, p);
        if (!a) return false;
        if (buffer_scrollable(a)) clip = a;
        p = a->parent_uid;
    }
    if (!*inside || b->width <= 0 || b->height <= 0 || clip->width <= 0 || clip->height <= 0)
        return false;
    *top = clip->margin_top;
    *bottom = int64_t{clip->margin_top} + clip->height;
    return true;
}

bool build(RowsCache &c, const DulmScene *scene, const int32_t *order, int length, int uid) {
    int at = -1;
    for (int i = 0; i < length && at < 0; ++i)
        if (order[i] == uid) at = i;
    if (at < 0) return false;
    // The subtree must follow the container in the order, and nothing after it descend.
    // The order's holes (uid 0) between its entries are passed over.
    int end = at + 1, run = at + 1;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int i = at + 1; i < length; ++i) {
        if (order[i] == 0 && run == i) ++run;
        const DulmBuffer *b = scene_buffer(scene, order[i]);
        if (!b) continue;
        bool inside;
        int64_t top, bottom;
        const bool shows = descends(scene, b, uid, &inside, &top, &bottom);
        if (inside && run != i) return false;
        if (!inside) continue;
        end = run = i + 1;
        if (shows) lo = std::min(lo, top), hi = std::max(hi, bottom);
    }
    c.rows = ScrollRows{at + 1, end, 0, 0, nullptr, nullptr, c.cuts, 0};
    if (lo >= hi) return true;
    if (hi - lo > kMaxEntries || !room(&c.row_first, &c.row_first_capacity, hi - lo + 1))
        return false;
    const int32_t rows = int32_t(hi - lo);
    int32_t *first = c.row_first;
    std::memset(first, 0, size_t(rows + 1) * sizeof(int32_t));
    int64_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = at + 1; i < end; ++i) {
            const DulmBuffer *b = scene_buffer(scene, order[i]);
            bool inside;
            int64_t top, bottom;
            if (!b || !descends(scene, b, uid, &inside, &top, &bottom)) continue;
            for (int64_t r = top - lo; r < bottom - lo; ++r) {
                if (pass == 0) ++first[r + 1], ++total;
                else c.entries[first[r]++] = i;
            }
        }
        if (pass == 1) break;
        if (total > kMaxEntries || !room(&c.entries, &c.entries_capacity, std::max<int64_t>(total, 1)))
            return false;
        for (int32_t r = 0; r < rows; ++r) first[r + 1] += first[r];
    }
    // Each row's start now holds where the next row starts.
    for (int32_t r = rows; r > 0; --r) first[r] = first[r - 1];
    first[0] = 0;
    c.rows = ScrollRows{at + 1, end, lo, rows, first, c.entries, c.cuts, 0};
    return true;
}

// Adds order position i, showing on unscrolled rows [top, bottom), to the index, after every
// position it holds: at the end of each of its rows' lists, the rows below the last made
// (empty) as it needs them. False when it cannot (rows above the first, a size bound,
// memory): the index is then made again.
bool add_entry(RowsCache &c, int32_t i, int64_t top, int64_t bottom) {
    ScrollRows &r = c.rows;
    if (top < r.row0 || bottom <= top) return top >= r.row0;
    const int64_t rows = std::max<int64_t>(r.rows, bottom - r.row0);
    const int64_t held = c.row_first[r.rows];
    if (rows > kMaxEntries || held + (bottom - top) > kMaxEntries ||
        !room(&c.row_first, &c.row_first_capacity, rows + 1, int64_t{r.rows} + 1) ||
        !room(&c.entries, &c.entries_capacity, held + (bottom - top), held))
        return false;
    for (int64_t k = r.rows + 1; k <= rows; ++k) c.row_first[k] = int32_t(held);
    r.rows = int32_t(rows);
    const int32_t kept = kept_position(c, i);
    for (int64_t row = top - r.row0; row < bottom - r.row0; ++row) {
        const int32_t at = c.row_first[row + 1], end = c.row_first[r.rows];
        std::memmove(c.entries + at + 1, c.entries + at, size_t(end - at) * sizeof(int32_t));
        c.entries[at] = kept;
        for (int64_t k = row + 1; k <= r.rows; ++k) ++c.row_first[k];
    }
    r.row_first = c.row_first;
    r.entries = c.entries;
    return true;
}

// Brings the index up to date without making it again when the order changed only from the
// end of the container's subtree on (buffers put there, as a log's new rows are) and no
// descendant it holds changed its geometry since: the entries put in join their rows. False
// when it cannot: the index is then made again.
bool follow(RowsCache &c, const DulmScene *scene, const int32_t *order, int length, int uid) {
    const int at = c.rows.first - 1, held_end = c.rows.end;
    if (!c.usable || c.scene != scene || c.uid != uid || c.order != order || c.rows.rows <= 0 ||
        c.order_stamp != compositor().order_stamp || c.moved_overflow || held_end > c.exact_end ||
        held_end > length || at < 0 || order[at] != uid)
        return false;
    for (int32_t k = 0; k < c.moved_count; ++k) {
        const int i = order_entry(compositor(), scene_buffer(scene, c.moved[k]), length);
        if (i > at && i < held_end) return false;
    }
    int end = held_end;
    for (; end < length; ++end) {
        const DulmBuffer *b = scene_buffer(scene, order[end]);
        bool inside;
        int64_t top, bottom;
        if (!b) return false;
        const bool shows = descends(scene, b, uid, &inside, &top, &bottom);
        if (!inside) break;
        if (shows && !add_entry(c, end, top, bottom)) return false;
    }
    c.rows.end = end;
    return true;
}

}  // namespace

void note_scrolled(int uid) {
    if (uid > 0) changes::pend_wake(uid);
    if (uid <= 0 || !incremental_frames_on()) {
        // The earlier path rebuilds the map outright.
        note_moved();
        return hit_map_mark_moved();
    }
    for (auto &slot : g_scrolled) note_for(slot, uid);
    // Its descendants' places moved: a consumer that does not take the step places them again.
    note_offset_moved(uid);
    hit_map_mark_check();
}

void note_scrolled(const DulmBuffer *b) {
    if (!b || !b->object) return;
    if (b->children_count > 0 || !incremental_frames_on()) note_scrolled(b->object->uid);
}

void note_moved() {
    for (auto &slot : g_scrolled) slot.store(-1);
    note_place_change();
}

void note_moved(const DulmBuffer *buffer) {
    if (!incremental_frames_on() || !buffer || !buffer->object) {
        for (auto &slot : g_scrolled) slot.store(-1);
        return note_place_change();
    }
    for (int who = 0; who < 2; ++who) {
        StepNotes &n = g_step_notes[who];
        note_in(who, n.moved, &n.moved_count, buffer->object->uid);
    }
    note_buffer_moved(buffer);
}

void note_order_lost() {
    for (auto &slot : g_scrolled) slot.store(-1);
    g_rows.exact_end = 0;
}

void note_order_shifted(int from) { g_rows.exact_end = std::min(g_rows.exact_end, from); }

void note_order_moved(const int32_t *was, const int32_t *now) {
    if (g_rows.order == was) g_rows.order = now;
}

namespace {

// Renumbers every entry to the positions of the order now, leaving out order position
// `first` and those marked freed, and moves the positions after `first` back by `by` (one
// for a cut, none for a hole), row by row in place.
void drop_all(RowsCache &c, int32_t first, int32_t by) {
    ScrollRows &r = c.rows;
    if (r.rows > 0) {
        int32_t out = 0, k = 0;
        for (int32_t row = 0; row < r.rows; ++row) {
            const int32_t end = c.row_first[row + 1];
            c.row_first[row] = out;
            for (; k < end; ++k) {
                const int32_t e = position_at(r, k);
                if (e >= 0 && e != first) c.entries[out++] = e > first ? e - by : e;
            }
        }
        c.row_first[r.rows] = out;
    }
    r.cut_count = 0;
}

// Marks the entries of the buffer at order position `first`, on the rows it shows on, and
// notes its position among the cuts when the positions after it move (`cuts`); false when
// that cannot be said to cover them all (the cuts are full, or geometry moved since the
// index was made or followed).
bool mark_cut(RowsCache &c, const DulmScene *scene, const DulmBuffer *b, int32_t first,
              bool cuts) {
    ScrollRows &r = c.rows;
    if ((cuts && r.cut_count == kCutsKept) || c.moved_count > 0 || c.moved_overflow) return false;
    const int32_t kept = kept_position(c, first);
    bool inside;
    int64_t top = 0, bottom = 0;
    if (!descends(scene, b, c.uid, &inside, &top, &bottom)) top = bottom = 0;
    const int64_t from = std::max(top, r.row0) - r.row0;
    const int64_t to = std::min(bottom, r.row0 + r.rows) - r.row0;
    int64_t want = 0, found = 0;
    for (int64_t row = from; row < to; ++row, ++want) {
        for (int32_t k = c.row_first[row]; k < c.row_first[row + 1]; ++k) {
            if (c.entries[k] != kept) continue;
            c.entries[k] = -1;
            ++found;
            break;
        }
    }
    if (found != want) return false;
    if (!cuts) return true;
    int32_t at = r.cut_count;
    for (; at > 0 && c.cuts[at - 1] > kept; --at) c.cuts[at] = c.cuts[at - 1];
    c.cuts[at] = kept;
    r.cut_count += 1;
    return true;
}

// Drops order position `first` (the buffer b) from the index: the positions after it move
// back by one, as the cut moves them, unless its entry stays as a hole.
void drop_position(RowsCache &c, const DulmScene *scene, const DulmBuffer *b, int32_t first,
                   bool hole) {
    if (!mark_cut(c, scene, b, first, !hole)) drop_all(c, first, hole ? 0 : 1);
    if (!hole) --c.rows.end;
}

// Whether the index holds order position `first` as it lies in the kept order now.
bool holds_position(const RowsCache &c, const DulmScene *scene, int first) {
    const CompositorState &s = compositor();
    return c.usable && c.scene == scene && c.order == s.order && c.order_stamp == s.order_stamp &&
           !c.moved_overflow && c.rows.end <= c.exact_end && first >= c.rows.first &&
           first < c.rows.end;
}

// The outermost scrollable ancestor of a buffer (the container a step of its subtree takes),
// or 0.
int32_t outermost_scroller(const DulmScene *scene, const DulmBuffer *b) {
    int32_t found = 0;
    int p = b->parent_uid;
    for (int steps = 0; p > 0 && steps < scene->buffer_count; ++steps) {
        const DulmBuffer *a = scene_buffer(scene, p);
        if (!a) return 0;
        if (buffer_scrollable(a)) found = p;
        p = a->parent_uid;
    }
    return found;
}

}  // namespace

namespace {

bool note_order_leaving(const DulmScene *scene, const DulmBuffer *buffer, int first, bool hole) {
    RowsCache &c = g_rows;
    const CompositorState &s = compositor();
    if (!incremental_frames_on() || !scene || !buffer || !buffer->object) return false;
    if (!holds_position(c, scene, first)) {
        // The index is made for the container now, so that later frees follow it.
        const int32_t container = outermost_scroller(scene, buffer);
        ScrollRows rows;
        if (container <= 0 || !scroll_rows(scene, s.order, s.cache_length, container, &rows) ||
            !holds_position(c, scene, first))
            return false;
    }
    for (int who = 0; who < 2; ++who) {
        StepNotes &n = g_step_notes[who];
        if (n.lost_count == kStepNotes) {
            g_scrolled[who].store(-1);
            continue;
        }
        n.lost[n.lost_count] = buffer->object->uid;
        n.lost_in[n.lost_count++] = c.uid;
    }
    drop_position(c, scene, buffer, first, hole);
    c.exact_before_cut = c.exact_end;
    return true;
}

}  // namespace

bool note_order_cut(const DulmScene *scene, const DulmBuffer *buffer, int first) {
    return note_order_leaving(scene, buffer, first, false);
}

bool note_order_holed(const DulmScene *scene, const DulmBuffer *buffer, int first) {
    return note_order_leaving(scene, buffer, first, true);
}

void note_order_cut_done() {
    RowsCache &c = g_rows;
    const int32_t was = c.exact_before_cut;
    c.exact_end = was == INT32_MAX ? INT32_MAX : was - 1;
}

void note_order_entered(int uid) {
    for (int who = 0; who < 2; ++who) {
        StepNotes &n = g_step_notes[who];
        note_in(who, n.entered, &n.entered_count, uid);
    }
}

int32_t scrolled_uid(ScrollConsumer who) { return g_scrolled[who].load(); }
void forget_scrolled(ScrollConsumer who) {
    g_scrolled[who].store(0);
    StepNotes &n = g_step_notes[who];
    n.moved_count = n.entered_count = n.lost_count = 0;
    n.born = dulm_registry.next_uid;
}
const StepNotes &step_notes(ScrollConsumer who) { return g_step_notes[who]; }

bool notes_inside(ScrollConsumer who, const DulmScene *scene, int length, const ScrollRows &rows) {
    const StepNotes &n = g_step_notes[who];
    const CompositorState &s = compositor();
    const int32_t container = rows.first > 0 && rows.first <= length ? s.order[rows.first - 1] : 0;
    const auto lost_inside = [&](int32_t uid) {
        for (int32_t k = 0; k < n.lost_count; ++k)
            if (n.lost[k] == uid) return n.lost_in[k] == container;
        return false;
    };
    const auto inside = [&](int32_t uid) {
        const DulmBuffer *b = scene_buffer(scene, uid);
        if (!b) return lost_inside(uid);
        const int i = order_entry(s, b, length);
        return i >= rows.first && i < rows.end;
    };
    for (int32_t k = 0; k < n.moved_count; ++k)
        if (!inside(n.moved[k])) return false;
    for (int32_t k = 0; k < n.entered_count; ++k)
        if (n.entered[k] < n.born || !inside(n.entered[k])) return false;
    for (int32_t k = 0; k < n.lost_count; ++k)
        if (n.lost_in[k] != container) return false;
    return true;
}

void note_geometry_changed(const DulmBuffer *buffer) {
    g_geometry_epoch.fetch_add(1);
    RowsCache &c = g_rows;
    if (!buffer || !buffer->object || c.moved_count == kMovedKept) {
        c.moved_overflow = true;
        return;
    }
    c.moved[c.moved_count++] = buffer->object->uid;
}
uint64_t geometry_epoch() { return g_geometry_epoch.load(); }

const DulmBuffer *step_container(const DulmScene *scene, const int32_t *order, int length,
                                 int uid, ScrollRows *rows) {
    const DulmBuffer *sb = dulm::scene_buffer(scene, uid);
    if (!sb || !buffer_scrollable(sb) || has_scrolling_ancestor(scene, sb)) return nullptr;
    return scroll_rows(scene, order, length, uid, rows) ? sb : nullptr;
}

bool scroll_rows(const DulmScene *scene, const int32_t *order, int length, int uid,
                 ScrollRows *out) {
    RowsCache &c = g_rows;
    const uint64_t epoch = geometry_epoch();
    const bool same = c.scene == scene && c.generation == scene->generation && c.epoch == epoch &&
                      c.length == length && c.buffer_count == scene->buffer_count &&
                      c.uid == uid && c.order == order && c.rows.first > 0 &&
                      c.rows.first <= length && order[c.rows.first - 1] == uid;
    if (!same) {
        watch_freed_scenes();
        if (!follow(c, scene, order, length, uid)) c.usable = build(c, scene, order, length, uid);
        c.order_stamp = compositor().order_stamp;
        c.exact_end = INT32_MAX;
        c.moved_count = 0;
        c.moved_overflow = false;
        c.scene = scene;
        c.generation = scene->generation;
        c.epoch = epoch;
        c.length = length;
        c.buffer_count = scene->buffer_count;
        c.uid = uid;
        c.order = order;
    }
    if (!c.usable) return false;
    *out = c.rows;
    return true;
}

namespace {

// The positions entries_on_rows found, and room for them; and per position whether this
// call found it already (a buffer is listed on each of its rows).
int32_t *g_shown = nullptr;
int64_t g_shown_capacity = 0;
StepCache<bool> g_shown_marks;

// How many entries the index lists on screen rows [y0, y1) at vertical offset `scroll_y`.
int64_t listed_on_rows(const ScrollRows &rows, int y0, int y1, int64_t scroll_y) {
    const int64_t first = std::max<int64_t>(y0 + scroll_y - rows.row0, 0);
    const int64_t end = std::min<int64_t>(y1 + scroll_y - rows.row0, rows.rows);
    return first < end ? int64_t{rows.row_first[end]} - rows.row_first[first] : 0;
}

}  // namespace

bool entries_on_rows(const ScrollRows &rows, int y0, int y1, int64_t was_y, int64_t now_y,
                     const int32_t **out, int32_t *count) {
    *out = g_shown;
    *count = 0;
    if (rows.rows <= 0 || y0 >= y1) return true;
    const int64_t most = listed_on_rows(rows, y0, y1, was_y) +
                         (now_y == was_y ? 0 : listed_on_rows(rows, y0, y1, now_y));
    if (most > kMaxEntries || !room(&g_shown, &g_shown_capacity, std::max<int64_t>(most, 1)) ||
        !g_shown_marks.begin(rows.end))
        return false;
    int32_t n = 0;
    const auto add = [&](int i) {
        if (!g_shown_marks.has(i)) g_shown_marks.at(i, [](int) { return true; }), g_shown[n++] = i;
    };
    // Offsets less than the viewport apart show overlapping rows: those are visited once.
    const int64_t lo = std::min(was_y, now_y), hi = std::max(was_y, now_y);
    if (hi - lo < y1 - y0) {
        each_on_rows(rows, int(y0), int(y1 + (hi - lo)), lo, add);
    } else {
        each_on_rows(rows, y0, y1, was_y, add);
        each_on_rows(rows, y0, y1, now_y, add);
    }
    std::sort(g_shown, g_shown + n);
    *out = g_shown;
    *count = n;
    return true;
}

bool viewport_area(const DulmBuffer *b, int w, int h, int32_t *x0, int32_t *y0, int32_t *x1,
                   int32_t *y1) {
    const DulmBuilderDesc *d = b->object->builder->desc;
    int l = 1, t = 1, r = 1, bt = 1;
    dulm::call_outside(d->get_viewport_insets, b->object, &l, &t, &r, &bt);
    const int64_t left = std::max<int64_t>(int64_t{b->margin_left} + l, 0);
    const int64_t top = std::max<int64_t>(int64_t{b->margin_top} + t, 0);
    const int64_t right = std::min<int64_t>(int64_t{b->margin_left} + b->width - r, w);
    const int64_t bottom = std::min<int64_t>(int64_t{b->margin_top} + b->height - bt, h);
    if (left >= right || top >= bottom) return false;
    *x0 = int32_t(left), *y0 = int32_t(top), *x1 = int32_t(right), *y1 = int32_t(bottom);
    return true;
}

bool has_scrolling_ancestor(const DulmScene *scene, const DulmBuffer *b) {
    int p = b->parent_uid;
    for (int steps = 0; p > 0 && steps < scene->buffer_count; ++steps) {
        const DulmBuffer *a = scene_buffer(scene, p);
        if (!a) return false;
        if (buffer_scrollable(a)) return true;
        p = a->parent_uid;
    }
    return false;
}

}  // namespace dulm
