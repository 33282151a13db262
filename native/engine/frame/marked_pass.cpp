// The content pass over the marked buffers alone. The walk over every buffer builds, in
// depth-first pre-order from the roots, each buffer that is marked when the walk reaches it;
// this pass builds the same buffers in the same order without walking the others. Each
// marked buffer's place in that order is its entry in the scene's draw order while that
// order is current (it is the same walk), or else the list of its positions from its root
// down (in the roots, then in each parent's children), and the buffers are taken from a
// queue sorted by that key. A buffer marked while the pass runs (a container laying out its
// children) is built by this pass when its place comes after the buffer just built, as the
// walk would reach it later, and waits for the next pass otherwise. What it keeps between
// passes is sized to the marks, never to the buffers.
#include <algorithm>
#include <cstdint>

#include "scene/buffer_extra.h"
#include "compose/compositor_internal.h"
#include "core/grow_array.h"
#include "core/list_marks.h"
#include "core/live_set.h"
#include "changes/marked_buffers.h"
#include "core/registry_internal.h"

namespace {

using dulm::extra;
namespace marked = dulm::marked;

// The growing arrays kept from pass to pass.
template <class T>
using Grow = dulm::GrowArray<T>;

// A buffer waiting to be built, its record as found when it was taken, and where its key
// lies in the key pool.
struct Item {
    int32_t uid;
    int32_t at;
    int32_t len;
    DulmBuffer *buffer;
};

// With more than a quarter of a large scene marked, the walk over every buffer costs less
// than ordering the marks, and builds the same.
constexpr int32_t kWalkedScene = 256;
constexpr int32_t kWalkedShare = 4;

bool walk_costs_less(const DulmScene *scene, const marked::Set &set) {
    return scene->buffer_count >= kWalkedScene &&
           int64_t{set.count} * kWalkedShare > scene->buffer_count;
}

Grow<int32_t> g_keys;  // the keys of one pass, one after another
Grow<Item> g_queue;    // the buffers still to build, the first in walk order last
Grow<Item> g_done;     // the buffers built by the pass

// Buffer removals counted when the pass took its buffers: while none was removed since, the
// record an item was taken with is its buffer still, and no lookup by uid is needed.
uint64_t g_removals = 0;

DulmBuffer *buffer_of(DulmScene *scene, const Item &item) {
    return dulm::live_removals(dulm::LiveKind::Buffer) == g_removals
               ? item.buffer
               : dulm_scene_buffer(scene, item.uid);
}

// Whether the keys of the pass are the buffers' entries in the scene's draw order, which is
// the walk's order, instead of their lists of positions. Only while the tree is as that
// order was made: a tree change during the pass keys every buffer by its positions again.
bool g_by_order = false;

// Whether a's place in the walk comes before b's: by their entries in the draw order, or
// else the first position where their keys differ decides, and an ancestor comes before its
// descendants.
bool before(const Item &a, const Item &b) {
    if (g_by_order) return a.at < b.at;
    const int32_t *x = g_keys.items + a.at, *y = g_keys.items + b.at;
    const int32_t n = std::min(a.len, b.len);
    for (int32_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i];
    return a.len < b.len;
}

// The queue's order: the item no other comes before is last.
bool after(const Item &a, const Item &b) { return before(b, a); }

// Sorts the queue into that order.
void sort_queue() {
    Item *first = g_queue.items, *last = g_queue.items + g_queue.count;
    if (g_by_order)
        std::sort(first, last, [](const Item &a, const Item &b) { return a.at > b.at; });
    else
        std::sort(first, last, after);
}

// Puts an item into the sorted queue at its place; false when the queue cannot grow.
bool enqueue(const Item &item) {
    if (!g_queue.push(item)) return false;
    Item *first = g_queue.items, *last = g_queue.items + g_queue.count - 1;
    Item *at = std::upper_bound(first, last, item, after);
    std::move_backward(at, last, last + 1);
    *at = item;
    return true;
}

// Appends the buffer's key to the pool and sets item's place in it: its position in the
// list the walk reaches it through (its parent's children, or the roots for a buffer without
// a live parent), for it and each ancestor, root first. False when a buffer of the chain is
// missing from that list or the chain does not end (the walk would not reach it from a
// root), or the pool cannot grow.
// The key of the parent whose child was keyed last, in the pool: siblings share it. Good
// only while no builder code runs, so each step that keys buffers forgets it first.
struct ParentKey {
    int32_t uid = 0;
    int32_t at = 0, len = 0;
};
ParentKey g_parent_key;

void forget_parent_key() { g_parent_key = ParentKey{}; }

// The key of a child of the parent keyed last: the parent's key and the child's place among
// its children. False when it cannot be had so (the walk up finds the key then).
bool sibling_key(DulmScene *scene, const DulmBuffer *b, Item &item) {
    const ParentKey pk = g_parent_key;
    if (pk.uid <= 0 || b->parent_uid != pk.uid) return false;
    DulmBuffer *parent = dulm_scene_buffer(scene, pk.uid);
    if (!parent) return false;
    const int32_t at = dulm::list_marks::find(
        dulm::list_marks::UidList{&parent->children, &parent->children_count,
                                  &parent->children_capacity},
        b->object->uid);
    if (at < 0) return false;
    const int32_t start = g_keys.count;
    bool pushed = true;
    for (int32_t i = 0; pushed && i < pk.len; ++i) {
        const int32_t v = g_keys.items[pk.at + i];  // read before the pool may move
        pushed = g_keys.push(v);
    }
    if (!pushed || !g_keys.push(at)) {
        g_keys.count = start;
        return false;
    }
    item.at = start;
    item.len = pk.len + 1;
    return true;
}

bool key_of(DulmScene *scene, const DulmBuffer *b, Item &item) {
    if (sibling_key(scene, b, item)) return true;
    item.at = g_keys.count;
    const DulmBuffer *cur = b;
    for (int32_t steps = 0;; ++steps) {
        if (steps > scene->buffer_count) return false;
        DulmBuffer *parent = cur->parent_uid > 0 ? dulm_scene_buffer(scene, cur->parent_uid)
                                                 : nullptr;
        const dulm::list_marks::UidList list =
            parent ? dulm::list_marks::UidList{&parent->children, &parent->children_count,
                                               &parent->children_capacity}
                   : dulm::list_marks::UidList{&scene->roots, &scene->root_count,
                                               &scene->root_capacity};
        const int32_t at = dulm::list_marks::find(list, cur->object->uid);
        if (at < 0 || !g_keys.push(at)) return false;
        if (!parent) break;
        cur = parent;
    }
    item.len = g_keys.count - item.at;
    std::reverse(g_keys.items + item.at, g_keys.items + g_keys.count);
    if (item.len > 1 && b->parent_uid > 0) g_parent_key = ParentKey{b->parent_uid, item.at, item.len - 1};
    return true;
}

// The buffer's key for the pass: its draw-order entry, when the pass keys so and it has
// one; false otherwise (or when its positions cannot be had).
bool key_for(DulmScene *scene, const DulmBuffer *b, Item &item) {
    if (!g_by_order) return key_of(scene, b, item);
    item.at = dulm::draw_order_position(scene, b);
    item.len = 0;
    return item.at >= 0;
}

// Keys the buffers taken so far by their positions instead of their draw-order entries;
// false when one has none.
bool key_taken_by_positions(DulmScene *scene) {
    g_by_order = false;
    forget_parent_key();
    for (int32_t k = 0; k < g_queue.count; ++k)
        if (!key_of(scene, g_queue.items[k].buffer, g_queue.items[k]))
            return false;
    return true;
}

// What building the buffer reads first, asked of memory while the other marks are taken:
// its damage note, its cells and its builder's state.
void fetch_for_build(const DulmBuffer *b) {
    const char *e = reinterpret_cast<const char *>(&extra(b));
    __builtin_prefetch(e);
    __builtin_prefetch(e + 64);
    // The first few cells only: enough for a one-row widget, and no size to overflow.
    const int64_t cells = b->width > 0 && b->height > 0 ? int64_t(b->width) * b->height : 0;
    const int64_t pixel_bytes = std::min<int64_t>(cells, 6) * int64_t(sizeof(DulmCell));
    if (b->pixels)
        for (int64_t at = 0; at < pixel_bytes; at += 64)
            __builtin_prefetch(reinterpret_cast<const char *>(b->pixels) + at);
    if (const void *state = b->object ? b->object->state : nullptr) {
        __builtin_prefetch(state);
        __builtin_prefetch(static_cast<const char *>(state) + 64);
    }
}

// Takes the marked buffers out of the set into the queue; false (the set as it was) when a
// key cannot be had.
bool take_marked(DulmScene *scene, marked::Set &set) {
    forget_parent_key();
    for (int32_t i = 0; i < set.count; ++i) {
        DulmBuffer *b = dulm_scene_buffer(scene, set.uids[i]);
        if (!b || extra(b).mark_state != marked::kWaiting) continue;  // gone, or listed twice
        if (!b->required_redraw) {
            extra(b).mark_state = marked::kNone;
            continue;
        }
        Item item{set.uids[i], 0, 0, b};
        // Without a draw-order entry for it, every buffer is keyed by its positions.
        const bool keyed = key_for(scene, b, item) ||
                           (g_by_order && key_taken_by_positions(scene) && key_of(scene, b, item));
        if (!keyed || !g_queue.push(item)) {
            for (int32_t k = 0; k < g_queue.count; ++k)
                extra(g_queue.items[k].buffer).mark_state = marked::kWaiting;
            return false;
        }
        extra(b).mark_state = marked::kQueued;
        fetch_for_build(b);
    }
    set.count = 0;
    return true;
}

// Keys again for the buffers still to build, after a builder changed the tree; those whose
// place cannot be found wait for the next pass. Gives the built buffer's new key, or one
// before every other when it has none.
Item rekey(DulmScene *scene, const Item &built) {
    g_by_order = false;
    forget_parent_key();
    DulmBuffer *b = dulm_scene_buffer(scene, built.uid);
    Item now{built.uid, g_keys.count, 0, b};
    if (!b || !key_of(scene, b, now)) now = Item{built.uid, 0, 0, b};
    int32_t kept = 0;
    for (int32_t i = 0; i < g_queue.count; ++i) {
        Item item = g_queue.items[i];
        DulmBuffer *q = dulm_scene_buffer(scene, item.uid);
        if (!q) continue;
        item.buffer = q;
        if (key_of(scene, q, item)) g_queue.items[kept++] = item;
        else marked::put_back(scene, q);
    }
    g_queue.count = kept;
    sort_queue();
    return now;
}

// Places the buffers marked while `built` was built: into the queue when the walk would
// reach them after it, else into the set for the next pass.
void place_fresh(DulmScene *scene, const Item &built) {
    forget_parent_key();
    int32_t *uids;
    const int32_t n = marked::take_fresh(&uids);
    for (int32_t k = 0; k < n; ++k) {
        DulmBuffer *b = dulm_scene_buffer(scene, uids[k]);
        if (!b || extra(b).mark_state != marked::kFresh) continue;
        Item item{uids[k], 0, 0, b};
        if (key_for(scene, b, item) && before(built, item) && enqueue(item)) {
            extra(b).mark_state = marked::kQueued;
        } else {
            marked::put_back(scene, b);
        }
    }
}

// Builds one buffer taken from the queue; its mark, when one is left, waits in the set.
void build(DulmScene *scene, Item item, int *result) {
    DulmBuffer *b = buffer_of(scene, item);
    if (!b || extra(b).mark_state != marked::kQueued) return;
    if (dulm_buffer_build_content(b, 0)) *result = 1;
    b = buffer_of(scene, item);  // a builder may have freed it
    if (!b) return;
    if (b->required_redraw) {
        marked::put_back(scene, b);
    } else {
        extra(b).mark_state = marked::kBuilt;
        item.buffer = b;
        if (!g_done.push(item)) extra(b).mark_state = marked::kNone;
    }
}

}  // namespace

namespace dulm::marked {

bool build_marked(DulmScene *scene, int *result) {
    RegistryGuard guard;
    if (pass_running()) return false;
    Set *set = complete_set(scene);
    g_keys.count = g_queue.count = g_done.count = 0;
    g_by_order = true;
    g_removals = live_removals(LiveKind::Buffer);
    if (!set || walk_costs_less(scene, *set) || !take_marked(scene, *set)) return false;
    sort_queue();
    begin_pass(scene);
    uint64_t epoch = tree_epoch();
    while (g_queue.count > 0) {
        Item current = g_queue.items[--g_queue.count];
        build(scene, current, result);
        if (tree_epoch() != epoch) {
            epoch = tree_epoch();
            current = rekey(scene, current);
        }
        place_fresh(scene, current);
    }
    end_pass();
    // Built and clean: in no set until marked again.
    for (int32_t i = 0; i < g_done.count; ++i)
        if (DulmBuffer *b = buffer_of(scene, g_done.items[i]))
            if (extra(b).mark_state == kBuilt) extra(b).mark_state = kNone;
    return true;
}

}  // namespace dulm::marked
