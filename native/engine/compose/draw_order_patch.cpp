// The draw order patched as the structure changes: a subtree leaves the order as one span of
// entries and comes back at its place in painter's order (after the subtree of the nearest
// sibling before it that the order holds, else just after its parent), so a buffer made,
// freed, reparented or restacked costs its own subtree and the entries after it, not a walk
// over the scene. Whatever the patch cannot follow drops the order, and the next build walks
// the whole scene again. The places of the entries that stay are kept; the subtree put in is
// placed at the next update.
#include <string.h>

#include "compose/scroll_rows.h"
#include "compose/compositor_internal.h"

namespace dulm {

namespace {

// Whether the kept order is the scene's and held every one of its `count` buffers, each
// reached through the list of the parent it names, before this change.
bool following(const CompositorState &s, const DulmScene *scene, int32_t count) {
    return scene && s.cache_scene == scene && s.order_patchable &&
           s.cache_generation == scene->generation && !scene->changes_pending &&
           scene->transaction_depth == 0 && s.cache_buffer_count == count &&
           s.cache_length - s.order_holes == count && s.cache_length <= s.order_capacity;
}

void drop_order(CompositorState &s) {
    note_order_lost();
    s.hit_order_followed = false;
    s.cache_scene = nullptr;
    s.cache_length = 0;
    s.order_holes = 0;
    s.cache_buffer_count = -1;
    s.places_length = -1;
}

// The entry of a buffer the kept order holds, or -1.
int entry_of(const CompositorState &s, const DulmBuffer *b) {
    if (!b) return -1;
    const int i = entry_at_flat(s, b->flat_index);
    return i >= 0 && i < s.cache_length && s.order_buffers[i] == b ? i : -1;
}

// The list a buffer stands in: its parent's children, or the roots.
struct SiblingList {
    const int32_t *items;
    int32_t count;
    const DulmBuffer *parent;
};

SiblingList list_of(const DulmScene *scene, const DulmBuffer *b) {
    const DulmBuffer *p = b->parent_uid > 0 ? dulm_scene_buffer(scene, b->parent_uid) : nullptr;
    if (!p) return {scene->roots, scene->root_count, nullptr};
    return {p->children, p->children_count, p};
}

// Where a buffer whose subtree the order does not hold goes: after the subtree of the nearest
// sibling before it that the order holds, else after its parent's entry (the front for a
// root). -1 when it cannot be said (its parent not held, or it is not in its list).
int position_of(const CompositorState &s, const DulmScene *scene, const DulmBuffer *b,
                int *parent_entry) {
    const SiblingList l = list_of(scene, b);
    const int uid = b->object->uid;
    *parent_entry = l.parent ? entry_of(s, l.parent) : -1;
    if (l.parent && *parent_entry < 0) return -1;
    int32_t k = l.items ? l.count - 1 : -1;  // most buffers go last: look from the end
    while (k >= 0 && l.items[k] != uid) --k;
    if (k < 0) return -1;
    while (--k >= 0) {
        if (l.items[k] <= 0) continue;  // a hole
        const int e = entry_of(s, scene_buffer(scene, l.items[k]));
        if (e >= 0) return e + s.order_span[e];
    }
    return l.parent ? *parent_entry + 1 : 0;
}

bool grow_patch(CompositorState &s, int32_t need) {
    if (s.patch_capacity >= need) return true;
    const int64_t cap = std::max<int64_t>(need, int64_t{s.patch_capacity} * 2);
    auto *bigger = static_cast<PatchEntry *>(dulm_malloc(size_t(cap) * sizeof(PatchEntry)));
    if (!bigger) return false;
    if (s.patch_capacity > 0) memcpy(bigger, s.patch, size_t(s.patch_capacity) * sizeof(PatchEntry));
    dulm_free(s.patch);
    s.patch = bigger;
    s.patch_capacity = int32_t(cap);
    return true;
}

// Walks b's subtree in painter's order into the patch list, as the full walk would: children
// lists in order, holes passed over. Each buffer at most once, never one the order holds;
// the walk never takes more entries than the scene has buffers. How many, or -1.
template <class Take>
int32_t walk_taking(CompositorState &s, const DulmScene *scene, DulmBuffer *b, Take &take,
                    int32_t *count);

// The walk's marks by flat index, all clear; new slots clear.
bool grow_visited(CompositorState &s, int32_t need) {
    if (s.visited_length >= need) return true;
    auto *bigger = static_cast<uint8_t *>(dulm_calloc(size_t(need), 1));
    if (!bigger) return false;
    if (s.visited && s.visited_length > 0) memcpy(bigger, s.visited, size_t(s.visited_length));
    dulm_free(s.visited);
    s.visited = bigger;
    s.visited_length = need;
    return true;
}

int walk_subtree(CompositorState &s, const DulmScene *scene, DulmBuffer *b) {
    const int32_t limit = scene->buffer_count;
    int32_t n = 0;
    if (!grow_visited(s, limit)) return -1;
    const auto take = [&](DulmBuffer *x, int32_t parent) {
        const int32_t f = x->flat_index;
        if (n >= limit || f < 0 || f >= limit || s.visited[f] || entry_of(s, x) >= 0 ||
            !grow_patch(s, n + 1))
            return false;
        s.visited[f] = 1;  // taken: a buffer listed twice is no tree
        s.patch[n++] = PatchEntry{x, parent, 1};
        return true;
    };
    const int32_t got = walk_taking(s, scene, b, take, &n);
    for (int32_t k = 0; k < n; ++k) s.visited[s.patch[k].buffer->flat_index] = 0;
    return got;
}

template <class Take>
int32_t walk_taking(CompositorState &s, const DulmScene *scene, DulmBuffer *b, Take &take,
                    int32_t *count) {
    int32_t &n = *count;
    int32_t depth = 0;
    if (!take(b, -1) || !walk_room(s, 0)) return -1;
    s.walk[depth++] = WalkStep{b->object->uid, 0, 0};
    while (depth > 0) {
        WalkStep &step = s.walk[depth - 1];
        const DulmBuffer *cur = s.patch[step.entry].buffer;
        if (!cur->children || step.next_child >= cur->children_count) {
            s.patch[step.entry].span = n - step.entry;
            --depth;
            continue;
        }
        const int child = cur->children[step.next_child++];
        if (child <= 0) continue;
        DulmBuffer *cb = scene_buffer(scene, child);
        if (!cb || cb->parent_uid != cur->object->uid) return -1;
        const int32_t from = step.entry;
        if (!take(cb, from) || !walk_room(s, depth)) return -1;
        s.walk[depth++] = WalkStep{child, 0, n - 1};
    }
    return n;
}

// The flat index of each entry, filled from the buffers once for an order built afresh,
// with room for `need` entries; false without it.
bool flat_ready(CompositorState &s, int32_t need) {
    if (s.order_flat_capacity < need) {
        const int64_t cap = std::max<int64_t>(need, int64_t{s.order_flat_capacity} * 2);
        auto *bigger = static_cast<int32_t *>(dulm_malloc(size_t(cap) * sizeof(int32_t)));
        if (!bigger) return false;
        if (s.order_flat_capacity > 0)
            memcpy(bigger, s.order_flat, size_t(s.order_flat_capacity) * sizeof(int32_t));
        if (s.order_flat) dulm_free(s.order_flat - s.order_flat_front);
        s.order_flat = bigger;
        s.order_flat_front = 0;
        s.order_flat_capacity = int32_t(cap);
    }
    if (s.order_flat_stamp != s.order_stamp) {
        for (int j = 0; j < s.cache_length; ++j)
            s.order_flat[j] = s.order_buffers[j] ? s.order_buffers[j]->flat_index : -1;
        s.order_flat_stamp = s.order_stamp;
    }
    return true;
}

// Moves entries [from, length) by `by` (either way) with everything kept per entry.
void shift_entries(CompositorState &s, int from, int length, int by) {
    const size_t n = size_t(length - from);
    const int to = from + by;
    s.index_exact_end = std::min(s.index_exact_end, std::min(from, to));
    note_order_shifted(std::min(from, to));
    memmove(s.order + to, s.order + from, n * sizeof(int32_t));
    memmove(s.order_buffers + to, s.order_buffers + from, n * sizeof(DulmBuffer *));
    memmove(s.order_flat + to, s.order_flat + from, n * sizeof(int32_t));
    memmove(s.order_span + to, s.order_span + from, n * sizeof(int32_t));
    memmove(s.parent_at + to, s.parent_at + from, n * sizeof(int32_t));
    memmove(s.places + to, s.places + from, n * sizeof(Place));
    if (s.hit_order_followed)
        memmove(s.hit_layers + to, s.hit_layers + from, n * sizeof(HitLayer));
    else
        s.hit_low = std::min(s.hit_low, std::min(from, to));
}

// The hit map's layers, while they follow the order (hit_layers_follow_order), keep doing
// so through a patch that puts `more` entries in and cuts those of [cut0, cut1): they need
// room, and the entries cut must claim nothing (a claim gone is found only by comparing
// the builds' layers). Otherwise they stop following.
void follow_hit_layers(CompositorState &s, int32_t more, int cut0, int cut1) {
    if (!s.hit_order_followed) return;
    s.hit_order_followed = hit_layers_follow_order(s);
    for (int j = cut0; j < cut1 && s.hit_order_followed; ++j)
        if (s.hit_layers[j].claims()) s.hit_order_followed = false;
    const int64_t need = int64_t{s.cache_length} + more;
    if (!s.hit_order_followed || s.hit_layer_capacity >= need) return;
    const int64_t cap = std::max<int64_t>(need, int64_t{s.hit_layer_capacity} * 2);
    auto *bigger = static_cast<HitLayer *>(dulm_malloc(size_t(cap) * sizeof(HitLayer)));
    if (!bigger) {
        s.hit_order_followed = false;
        return;
    }
    if (s.hit_layer_count > 0) memcpy(bigger, s.hit_layers, size_t(s.hit_layer_count) * sizeof(HitLayer));
    if (s.hit_layers) dulm_free(s.hit_layers - s.hit_layer_front);
    s.hit_layers = bigger;
    s.hit_layer_front = 0;
    s.hit_layer_capacity = int32_t(cap);
}

// How many of the cuts lie at or before the place entry j is held at. The cuts are ascending
// and distinct, so the k-th does exactly when cuts[k] - k <= j (which grows with k).
int32_t cuts_through(const CompositorState &s, int32_t j) {
    int32_t lo = 0, hi = s.order_at_cut_count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (s.order_at_cuts[mid] - mid <= j) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The entries [first, end) moved or came in: the map from flat indices follows them, each
// held past the cuts before it. (The parents they name are flat indices, which no move
// changes.)
void reindex(CompositorState &s, int first, int end) {
    int32_t k = cuts_through(s, first);
    for (int j = first; j < end; ++j) {
        while (k < s.order_at_cut_count && s.order_at_cuts[k] - k <= j) ++k;
        if (s.order_flat[j] >= 0) s.order_at[s.order_flat[j]] = j + k;
    }
}

// The cuts a list of `length` entries keeps before every entry is written exactly again: a
// short list's few (its lookups stay short), a long one's a sixty-fourth, at most the room.
int32_t cut_room(int32_t length) {
    return std::min(CompositorState::kOrderAtCuts, std::max(16, length / 64));
}

// The places entries [i, i + n) are held at (ascending) join the cuts, merged from the back;
// the room must hold them.
void add_cuts(CompositorState &s, int i, int n) {
    int32_t a = s.order_at_cut_count - 1, b = n - 1;
    s.order_at_cut_count += n;
    for (int32_t out = s.order_at_cut_count - 1; b >= 0; --out) {
        const int32_t held = s.order_at[s.order_flat[i + b]];
        if (a >= 0 && s.order_at_cuts[a] > held) s.order_at_cuts[out] = s.order_at_cuts[a--];
        else s.order_at_cuts[out] = held, --b;
    }
}

void grow_spans_above(CompositorState &s, int parent, int by) {
    for (int a = parent; a >= 0; a = parent_entry(s, a)) s.order_span[a] += by;
}

// Moves the `i` entries before [i, i + n) onto it and starts each array n entries later:
// the entries keep their indices as shift_entries(s, i + n, length, -n) would leave them,
// but only the front moves.
template <class T>
void cut_front(T *&array, int32_t *front, int i, int n) {
    memmove(array + n, array, size_t(i) * sizeof(T));
    array += n;
    if (front) *front += n;
}

void shift_front(CompositorState &s, int i, int n) {
    s.index_exact_end = std::min(s.index_exact_end, i);
    const int32_t *was = s.order;
    cut_front(s.order, nullptr, i, n);
    cut_front(s.order_buffers, nullptr, i, n);
    cut_front(s.order_span, nullptr, i, n);
    cut_front(s.parent_at, nullptr, i, n);
    cut_front(s.places, &s.order_front, i, n);
    s.order_capacity -= n;
    cut_front(s.order_flat, &s.order_flat_front, i, n);
    s.order_flat_capacity -= n;
    if (s.hit_order_followed) {
        cut_front(s.hit_layers, &s.hit_layer_front, i, n);
        s.hit_layer_capacity -= n;
    } else {
        s.hit_low = std::min(s.hit_low, i);
    }
    note_order_shifted(i);
    note_order_moved(was, s.order);
}

// Whether entries [i, i + n) hold a hole.
bool holes_in(const CompositorState &s, int i, int n) {
    for (int j = i; s.order_holes > 0 && j < i + n; ++j)
        if (s.order[j] == 0) return true;
    return false;
}

// Takes entry i's subtree out of the order, moving whichever side of it is shorter; false
// when it cannot. The map from flat indices takes its entries as cuts, or past their room is
// written again whole; a cut at the end moves no entry and needs neither.
bool cut(CompositorState &s, int i) {
    const int n = s.order_span[i], length = s.cache_length;
    const bool at_end = i + n == length;
    if ((!at_end && holes_in(s, i, n)) || !flat_ready(s, length)) return false;
    follow_hit_layers(s, 0, i, i + n);
    grow_spans_above(s, parent_entry(s, i), -n);
    const bool as_cuts = at_end || s.order_at_cut_count + n <= cut_room(length);
    if (as_cuts && !at_end) add_cuts(s, i, n);
    for (int j = i; j < i + n; ++j) {
        if (s.order_flat[j] >= 0) s.order_at[s.order_flat[j]] = -1;
        else --s.order_holes;  // a hole cut at the end
    }
    if (i < length - (i + n)) shift_front(s, i, n);
    else shift_entries(s, i + n, length, -n);
    s.cache_length = length - n;
    if (!as_cuts) {
        s.order_at_cut_count = 0;
        reindex(s, 0, s.cache_length);
    }
    if (s.hit_order_followed) s.hit_layer_count = s.cache_length;
    return true;
}

// A free that would move at least this many entries leaves a hole instead (order_holes).
constexpr int kHoleWorth = 2048;

// The holes kept before they are closed: a sixty-fourth of the order, so that closing them
// moves about 64 entries a free.
int32_t hole_room(int32_t length) { return std::max(16, length / 64); }

bool worth_a_hole(const CompositorState &s, int i) {
    return s.order_span[i] == 1 && std::min(i, s.cache_length - 1 - i) >= kHoleWorth;
}

// Empties entry i, a childless buffer's, where it stands: no entry moves, so nothing kept
// by position follows. A place that showed is one whose rectangle changed.
bool hole(CompositorState &s, int i) {
    if (!flat_ready(s, s.cache_length)) return false;
    follow_hit_layers(s, 0, i, i + 1);
    if (s.places[i].visible()) {
        s.rects_low = std::min(s.rects_low, i);
        s.rects_high = std::max(s.rects_high, i + 1);
    }
    s.order_at[s.order_flat[i]] = -1;
    s.order[i] = 0;
    s.order_buffers[i] = nullptr;
    s.order_flat[i] = -1;
    s.parent_at[i] = -1;
    s.places[i] = Place{};
    if (s.hit_order_followed) s.hit_layers[i] = HitLayer{};
    else s.hit_low = std::min(s.hit_low, i);
    ++s.order_holes;
    return true;
}

// Puts b's subtree into the order at its place; false when it cannot.
bool put(CompositorState &s, const DulmScene *scene, DulmBuffer *b) {
    int parent = -1;
    const int at = position_of(s, scene, b, &parent);
    const int n = at < 0 ? -1 : walk_subtree(s, scene, b);
    const int length = s.cache_length;
    if (n <= 0 || !grow_order(s, length + n) || !grow_order_at(s, scene->buffer_count) ||
        !flat_ready(s, length + n))
        return false;
    follow_hit_layers(s, n, 0, 0);
    shift_entries(s, at, length, n);
    s.cache_length = length + n;
    if (s.hit_order_followed) s.hit_layer_count = s.cache_length;
    for (int k = 0; k < n; ++k) {
        const PatchEntry &e = s.patch[k];
        const int i = at + k;
        s.order[i] = e.buffer->object->uid;
        s.order_buffers[i] = e.buffer;
        s.order_flat[i] = e.buffer->flat_index;
        s.order_span[i] = e.span;
        const DulmBuffer *up = e.parent >= 0 ? s.patch[e.parent].buffer : parent >= 0 ? s.order_buffers[parent] : nullptr;
        s.parent_at[i] = up ? up->flat_index : -1;
        s.places[i] = Place{};
        if (s.hit_order_followed) s.hit_layers[i] = HitLayer{}, s.hit_layers[i].order_uid = s.order[i];
        s.hit_low = std::min(s.hit_low, i);
    }
    reindex(s, at, s.cache_length);
    grow_spans_above(s, parent, n);
    note_subtree_moved(b->object->uid);
    note_order_entered(b->object->uid);
    return true;
}

// Whether entry i's subtree, put back through its siblings and parent as the order holds
// them, comes back where it lies now: after the subtree it follows (which may hold it) or
// just after its parent. *parent: the parent's entry, -1 for a root.
bool lies_at_its_place(const CompositorState &s, const DulmScene *scene, const DulmBuffer *b,
                       int i, int *parent) {
    const int n = s.order_span[i];
    const SiblingList l = list_of(scene, b);
    const int uid = b->object->uid;
    *parent = l.parent ? entry_of(s, l.parent) : -1;
    if (l.parent && (*parent < 0 || *parent >= i)) return false;
    int32_t k = l.items ? l.count - 1 : -1;
    while (k >= 0 && l.items[k] != uid) --k;
    if (k < 0) return false;
    while (--k >= 0) {
        if (l.items[k] <= 0) continue;  // a hole
        const int e = entry_of(s, scene_buffer(scene, l.items[k]));
        if (e < 0) continue;
        const int end = e + s.order_span[e];
        return e < i && (end == i || end == i + n);
    }
    return (l.parent ? *parent + 1 : 0) == i;
}

// A subtree that comes back at the very entries it leaves (a buffer given a parent or z
// index that keeps its place in painter's order) stays where it is: only its parent and the
// spans above it change, and nothing after it moves. Its places are made again, as a put's.
bool move_in_place(CompositorState &s, const DulmScene *scene, DulmBuffer *b, int i) {
    int parent = -1;
    if (!lies_at_its_place(s, scene, b, i, &parent)) return false;
    const int n = s.order_span[i];
    s.index_exact_end = std::min(s.index_exact_end, i);  // its places are made again
    note_order_shifted(i);
    grow_spans_above(s, parent_entry(s, i), -n);
    s.parent_at[i] = parent >= 0 ? s.order_buffers[parent]->flat_index : -1;
    grow_spans_above(s, parent, n);
    for (int j = i; j < i + n; ++j) s.places[j] = Place{};
    s.hit_low = std::min(s.hit_low, i);
    note_subtree_moved(b->object->uid);
    note_order_entered(b->object->uid);
    return true;
}

// The order now holds the scene as it will be once the change is recorded (its generation
// one on, `count` buffers); the kept places, with their entries moved, too. Every entry's
// index may have moved, so whatever is kept per entry elsewhere is compared again.
void patched(CompositorState &s, const DulmScene *scene, int32_t count, int32_t was_length) {
    const uint64_t next = scene->generation + 1;
    const bool places_kept = s.places_scene == scene && s.places_generation == scene->generation &&
                             s.places_order_stamp == s.order_stamp && s.places_length == was_length;
    s.cache_generation = next;
    s.cache_buffer_count = count;
    s.order_patched = true;
    if (places_kept) {
        s.places_generation = next;
        s.places_length = s.cache_length;
        s.layer_count = s.cache_length;
    } else {
        s.places_length = -1;
    }
    ++s.layers_version;
    ++s.rects_version;
    ++s.places_version;
}

}  // namespace

void order_buffer_added(DulmScene *scene, DulmBuffer *buffer) {
    CompositorState &s = compositor();
    if (!scene || s.cache_scene != scene) return;
    const int32_t was = s.cache_length;
    if (!buffer || !following(s, scene, scene->buffer_count - 1) || !put(s, scene, buffer))
        return drop_order(s);
    patched(s, scene, scene->buffer_count, was);
}

void order_buffer_moved(DulmScene *scene, DulmBuffer *buffer) {
    CompositorState &s = compositor();
    if (!scene || s.cache_scene != scene) return;
    int i = following(s, scene, scene->buffer_count) ? entry_of(s, buffer) : -1;
    if (i < 0) return drop_order(s);
    if (holes_in(s, i, s.order_span[i])) {  // the cut keeps no holes' places
        if (!close_order_holes(s)) return drop_order(s);
        i = entry_of(s, buffer);
    }
    const int32_t was = s.cache_length;
    if (move_in_place(s, scene, buffer, i)) return patched(s, scene, scene->buffer_count, was);
    if (!cut(s, i) || !put(s, scene, buffer)) return drop_order(s);
    patched(s, scene, scene->buffer_count, was);
}

// The children the freed buffer held are the entries of its span whose parent it is; each
// comes back where its new list puts it. The last buffer takes the freed one's flat index.
void order_buffer_freeing(DulmScene *scene, DulmBuffer *buffer) {
    CompositorState &s = compositor();
    if (buffer && buffer->object) {
        forget_frame(s, buffer->object->uid);
        forget_hit_view(s, buffer->object->uid);
    }
    if (!scene || s.cache_scene != scene) return;
    int i = following(s, scene, scene->buffer_count) ? entry_of(s, buffer) : -1;
    if (i < 0) return drop_order(s);
    const bool as_hole = worth_a_hole(s, i);
    if (!as_hole && holes_in(s, i, s.order_span[i])) {
        if (!close_order_holes(s)) return drop_order(s);
        i = entry_of(s, buffer);
    }
    const int32_t was = s.cache_length;
    // Its layer may show: only a comparison of the layers finds it gone, unless it lay in a
    // scrolled container's subtree whose viewport a step repaints and claims whole.
    const bool followed = s.order_span[i] == 1 && (as_hole ? note_order_holed(scene, buffer, i)
                                                           : note_order_cut(scene, buffer, i));
    if (!followed) note_order_lost();
    DulmBuffer *kept[16];
    int adopted = 0;
    for (int j = i + 1; j < i + s.order_span[i]; j += s.order_span[j]) {
        if (adopted == 16) return drop_order(s);
        kept[adopted++] = s.order_buffers[j];
    }
    if (!(as_hole ? hole(s, i) : cut(s, i))) return drop_order(s);
    if (followed && !as_hole) note_order_cut_done();
    for (int k = 0; k < adopted; ++k)
        if (!put(s, scene, kept[k])) return drop_order(s);
    const DulmBuffer *last = scene->buffers[scene->buffer_count - 1];
    if (last != buffer) {
        const int e = entry_at_flat(s, last->flat_index);
        if (e >= 0 && e < s.cache_length) {
            s.order_flat[e] = buffer->flat_index;
            // Its children name it by the flat index it takes.
            for (int j = e + 1; j < e + s.order_span[e]; ++j)
                if (s.parent_at[j] == last->flat_index) s.parent_at[j] = buffer->flat_index;
        }
        s.order_at[buffer->flat_index] = s.order_at[last->flat_index];
    }
    s.order_at[last->flat_index] = -1;
    patched(s, scene, scene->buffer_count - 1, was);
    if (s.order_holes > hole_room(s.cache_length) && !close_order_holes(s)) drop_order(s);
}

// Holes before each entry tell how many its subtree holds, so the spans shrink by as many.
bool close_order_holes(CompositorState &s) {
    if (s.order_holes == 0) return true;
    const int32_t length = s.cache_length;
    auto *before = static_cast<int32_t *>(dulm_malloc(size_t(length + 1) * sizeof(int32_t)));
    if (!before || !flat_ready(s, length)) {
        dulm_free(before);
        return false;
    }
    int32_t holes = 0, first = length;
    for (int32_t j = 0; j < length; ++j) {
        before[j] = holes;
        if (s.order[j] == 0) first = std::min(first, j), ++holes;
    }
    before[length] = holes;
    const bool layers = s.hit_order_followed;
    int32_t out = 0;
    for (int32_t j = 0; j < length; ++j) {
        if (s.order[j] == 0) continue;
        const int32_t end = std::min(j + std::max(s.order_span[j], 1), length);
        s.order_span[out] = end - j - (before[end] - before[j]);
        if (out != j) {
            s.order[out] = s.order[j];
            s.order_buffers[out] = s.order_buffers[j];
            s.order_flat[out] = s.order_flat[j];
            s.parent_at[out] = s.parent_at[j];
            s.places[out] = s.places[j];
            if (layers) s.hit_layers[out] = s.hit_layers[j];
        }
        ++out;
    }
    dulm_free(before);
    s.cache_length = out;
    s.order_holes = 0;
    s.order_at_cut_count = 0;
    reindex(s, 0, out);
    s.index_exact_end = std::min(s.index_exact_end, first);
    note_order_shifted(first);
    if (layers) s.hit_layer_count = out;
    else s.hit_low = std::min(s.hit_low, first);
    if (s.places_length == length) s.places_length = out;
    if (s.layer_count == length) s.layer_count = out;
    ++s.layers_version;
    ++s.rects_version;
    ++s.places_version;
    return true;
}

}  // namespace dulm
