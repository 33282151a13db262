// The buffer tree: z-ordered uid lists, buffer creation and removal with focus and modal
// repair, re-parenting, restacking, lookups by uid, redraw and geometry marks, snapshots.
#include <cstddef>
#include <cstring>

#include "scene/buffer_extra.h"
#include "core/by_uid_table.h"
#include "dulm.h"
#include "core/list_marks.h"
#include "core/live_set.h"
#include "core/parent_table.h"
#include "door/changes.h"
#include "core/message_text.h"
#include "core/registry_internal.h"
#include "scene/destroy_batch.h"
#include "scene/scene_internal.h"

// Other native code reads buffer records and takes snapshots of this layout.
static_assert(sizeof(DulmBuffer) == 144, "the buffer record is an outside contract");
static_assert(offsetof(DulmBuffer, children) == 56);
static_assert(offsetof(DulmBuffer, layout_slot) == 72);
static_assert(offsetof(DulmBuffer, layout_rect) == 120);
static_assert(offsetof(dulm::BufferBlock, extra) >= sizeof(DulmBuffer));

namespace {

// One z-ordered uid list: a scene's roots or a buffer's children.
struct ZList {
    int32_t **items;
    int32_t *count;
    int32_t *capacity;
};

ZList list_under(DulmScene *scene, int parent_uid) {
    DulmBuffer *p = parent_uid > 0 ? dulm_scene_buffer(scene, parent_uid) : nullptr;
    if (!p) return {&scene->roots, &scene->root_count, &scene->root_capacity};
    return {&p->children, &p->children_count, &p->children_capacity};
}

dulm::list_marks::UidList marks_of(ZList l) { return {l.items, l.count, l.capacity}; }

// Closes the list's holes and takes back the slots before its start: the room a list has
// in its block without growing it.
void zlist_close_up(ZList l) {
    dulm::list_marks::compact(marks_of(l));
    dulm::list_marks::reclaim(marks_of(l));
}

// Makes room for `extra` more uids; -5 (with the message) when it cannot. A list with holes
// (list_marks.h) closes them instead of growing when they are a quarter of it or more, and
// one whose front moved into its block takes the slots before it back when they are a
// quarter of it, so closing costs no more than the removals that made the holes; otherwise
// the block grows with its gap kept. A growth that fails falls back on the holes and the
// slots before the start, so an entry that left the list always finds its slot again.
int zlist_reserve(ZList l, int64_t extra) {
    const int64_t more = extra > 0 ? extra : 0;
    if (int64_t{*l.count} + more <= *l.capacity) return 0;
    const int64_t holes = dulm::list_marks::holes(l.items);
    if (holes * 4 >= *l.count && *l.count + more - holes <= *l.capacity) {
        // Holes that all stand before the first entry move the start instead: the room is
        // then before it.
        dulm::list_marks::compact(marks_of(l));
        if (int64_t{*l.count} + more <= *l.capacity) return 0;
    }
    const int64_t needed = int64_t{*l.count} + more;
    const int64_t gap = dulm::list_marks::gap_of(l.items);
    if (gap > 0 && gap * 4 >= *l.count && needed <= *l.capacity + gap) {
        dulm::list_marks::reclaim(marks_of(l));
        return 0;
    }
    int64_t cap = dulm::doubled_capacity(*l.capacity, needed);
    if (cap >= 0 && cap + gap > INT32_MAX) cap = -1;
    void *grown = cap < 0 ? nullptr
                          : dulm_realloc(dulm::list_marks::block_of(l.items),
                                         size_t(cap + gap) * sizeof(int32_t));
    if (!grown) {
        zlist_close_up(l);
        if (int64_t{*l.count} + more <= *l.capacity) return 0;
        dulm_message("Memory reallocation failed!\n");
        return DULM_ERR_OUT_OF_MEMORY;
    }
    *l.items = static_cast<int32_t *>(grown) + gap;
    *l.capacity = int32_t(cap);
    return 0;
}

// The place a uid of stacking order z takes in a z-ordered list: after every entry whose
// z_index is not greater and before every other. Holes (uid 0) stand for no entry. The
// entries are in ascending z_index, so the place is found by halving the range, a hole met
// at the middle passed over to the nearest entry before it. `known`, when given, is a record
// of the scene whose uid may be the last entry's (the buffer made before, say): read without
// a look-up.
int32_t zlist_slot(const int32_t *items, int32_t count, int z, const DulmScene *scene,
                   const DulmBuffer *known = nullptr) {
    auto z_of = [scene](int u) {
        const DulmBuffer *b = dulm_scene_buffer(scene, u);
        return b ? b->z_index : 0;
    };
    // Most insertions go last: after an entry of no greater z_index at the end.
    const int32_t last = count > 0 ? items[count - 1] : 0;
    const bool at_hand = known && known->object && known->object->uid == last;
    if (last != 0 && (at_hand ? known->z_index : z_of(last)) <= z) return count;
    int32_t lo = 0, hi = count;  // the place lies in [lo, hi]
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        int32_t at = mid;
        while (at >= lo && items[at] == 0) --at;  // the nearest entry at or before mid
        if (at < lo) {
            lo = mid + 1;  // only holes in [lo, mid]: after them is the same place
            continue;
        }
        if (z_of(items[at]) > z) hi = at;
        else lo = mid + 1;
    }
    return lo;
}

// Puts a uid that is in no list into its place by z_index, moving what lies after it one
// place up; the list has room. `placed`: the uid's record when at hand; `known` as for
// zlist_slot.
void zlist_place(ZList l, DulmScene *scene, int uid, const DulmBuffer *placed = nullptr,
                 const DulmBuffer *known = nullptr) {
    const DulmBuffer *b = placed ? placed : dulm_scene_buffer(scene, uid);
    const int z = b ? b->z_index : 0;
    int32_t *items = *l.items;
    const int32_t i = zlist_slot(items, *l.count, z, scene, known);
    if (i < *l.count)  // most go last, with nothing to move
        std::memmove(items + i + 1, items + i, size_t(*l.count - i) * sizeof(int32_t));
    items[i] = uid;
    *l.count += 1;
    dulm::list_marks::placed(marks_of(l), i);
}

// dulm_zlist_insert for a uid the caller knows is in no list (a new buffer, or one just
// unlinked): the same insertion without looking for the uid first.
int zlist_insert_absent(ZList l, DulmScene *scene, int uid) {
    if (zlist_reserve(l, 1) != 0) return DULM_ERR_OUT_OF_MEMORY;
    zlist_place(l, scene, uid);
    return 0;
}

// Counts the uid's entry into or out of the list under parent_uid.
void count_entry(DulmScene *scene, int parent_uid, int uid, int step) {
    DulmBuffer *p = parent_uid > 0 ? dulm_scene_buffer(scene, parent_uid) : nullptr;
    if (p) dulm::count_child_placement(p, dulm_scene_buffer(scene, uid), step);
}

// Room for `extra` more uids in the list under parent_uid, and the parent's record (core/
// parent_table.h), so every buffer with an entry in its list has one and its count is never
// lost to a record that could not be made; -5 (with the message) when either fails.
int reserve_under(DulmScene *scene, int parent_uid, int64_t extra) {
    if (zlist_reserve(list_under(scene, parent_uid), extra) != 0) return DULM_ERR_OUT_OF_MEMORY;
    DulmBuffer *p = parent_uid > 0 ? dulm_scene_buffer(scene, parent_uid) : nullptr;
    if (p && !dulm::parent_table::ensure(p)) {
        dulm_message("Memory allocation failed!\n");
        return DULM_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

int link_absent(DulmScene *scene, int parent_uid, int uid, const DulmBuffer *placed = nullptr,
                const DulmBuffer *known = nullptr) {
    if (reserve_under(scene, parent_uid, 1) != 0) return DULM_ERR_OUT_OF_MEMORY;
    zlist_place(list_under(scene, parent_uid), scene, uid, placed, known);
    count_entry(scene, parent_uid, uid, 1);
    return 0;
}

void mark_parent_redraw(DulmScene *scene, int parent_uid) {
    if (DulmBuffer *p = dulm_scene_buffer(scene, parent_uid)) dulm_buffer_mark_redraw(p);
}

int first_uid(const DulmScene *scene) { return scene->buffers[0]->object->uid; }

// The highest uid a record made outside brought in (dulm_init_buffer): a uid taken from the
// registry's count above it is in no scene. Under the registry lock.
int32_t g_outside_uid_high = 0;

using dulm::LastFound;

void remember_found(int uid, DulmBuffer *b, DulmScene *scene) {
    dulm::g_last_found = LastFound{uid, b, scene, dulm::by_uid::erasures()};
}

// The buffer of the uid in the first scene that holds it, searched table by table.
DulmBuffer *search_scenes(int uid, DulmScene **scene) {
    DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.scene_count; ++i)
        if (DulmBuffer *b = dulm_scene_buffer(r.scenes[i], uid)) {
            *scene = r.scenes[i];
            return b;
        }
    return nullptr;
}

// The checking mode holds the remembered record to what a search finds.
void check_last_found(const LastFound &last) {
    DulmScene *scene = nullptr;
    const DulmBuffer *b = search_scenes(last.uid, &scene);
    if (b != last.buffer || scene != last.scene)
        dulm::changes::checking_found("the record remembered for a uid is not the one it finds",
                                      last.uid);
}

void take_snapshot(const DulmBuffer *b, DulmBufferSnapshot *out) {
    *out = *b;
    out->object = nullptr;
    out->pixels = nullptr;
    out->children = nullptr;
    out->children_count = 0;
    out->children_capacity = 0;
}

// ---- the by-uid table (by_uid_table.h): slots keyed by the buffer's uid, at most half full and at least 8 slots, so its size follows the live buffers
// whatever the uids have grown to.

constexpr size_t kMinByUidSlots = 8;

bool resize_by_uid(DulmScene *s, size_t capacity) { return dulm::by_uid::resize(s, capacity); }

// Room in `buffers` and in the by-uid table for one more buffer; -5 on failure.
int reserve_buffer_slots(DulmScene *s) {
    if (s->buffer_count >= s->buffer_capacity) {
        int64_t cap = dulm::doubled_capacity(s->buffer_capacity, int64_t{s->buffer_count} + 1);
        void *grown = cap < 0 ? nullptr
                              : dulm_realloc_checked(s->buffers, size_t(cap) * sizeof(DulmBuffer *));
        if (!grown) return DULM_ERR_OUT_OF_MEMORY;
        s->buffers = static_cast<DulmBuffer **>(grown);
        s->buffer_capacity = int32_t(cap);
    }
    const int64_t need = (int64_t{s->buffer_count} + 1) * 3 / 2 + 1;  // at most 2/3 full
    const int64_t slots = dulm::by_uid::capacity(s);
    if (need <= slots) return 0;
    int64_t cap = slots > 0 ? slots * 2 : int64_t{kMinByUidSlots};
    while (cap < need) cap *= 2;
    if (cap > INT32_MAX / 2 + 1 || !resize_by_uid(s, size_t(cap))) {
        dulm_message("Memory reallocation failed!\n");
        return DULM_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

void by_uid_insert(DulmScene *s, DulmBuffer *b) { dulm::by_uid::insert(s, b); }

// Takes the uid out of the table; a table far larger than the buffers left shrinks (a
// failed shrink keeps the larger one).
void by_uid_erase(DulmScene *s, int uid) {
    const size_t cap = size_t(dulm::by_uid::capacity(s));
    if (!dulm::by_uid::erase(s, uid)) return;
    if (cap > kMinByUidSlots && size_t(s->buffer_count) * 8 <= cap)
        resize_by_uid(s, cap / 2);
}

// A new buffer record with its own object copy, entered into the live set; null on failure.
DulmBuffer *new_buffer(const DulmObject *object, int flat_index) {
    dulm::BufferBlock *block = dulm::take_buffer_block();
    DulmBuffer *b = block ? &block->buffer : nullptr;
    if (!b || dulm::live_add_absent(dulm::LiveKind::Buffer, b) != 0) {
        dulm_message("Memory allocation failed!\n");
        dulm::give_buffer_block(b);
        return nullptr;
    }
    DulmObject *copy = &block->object;
    std::memcpy(copy, object, sizeof(DulmObject));
    copy->state = nullptr;  // a state belongs to exactly one record
    b->object = copy;
    b->required_redraw = 1;
    b->redraw_generation = 1;
    b->parent_uid = -1;
    b->flat_index = flat_index;
    b->layout_slot = dulm::default_layout_slot();
    return b;
}

void discard_new_buffer(DulmBuffer *b) {
    dulm::live_remove(dulm::LiveKind::Buffer, b);
    dulm::give_buffer_block(b);
}

// Moves the children of a buffer being freed into its parent's list (or the roots).
void adopt_children(DulmScene *scene, const DulmBuffer *b) {
    ZList up = list_under(scene, b->parent_uid);
    int new_parent = b->parent_uid > 0 ? b->parent_uid : -1;
    for (int i = 0; i < b->children_count; ++i) {
        int child = b->children[i];
        DulmBuffer *cb = dulm_scene_buffer(scene, child);
        if (!cb) continue;
        cb->parent_uid = new_parent;
        cb->layout_rect = DulmLayoutRect{};
        if (zlist_insert_absent(up, scene, child) == 0) count_entry(scene, new_parent, child, 1);
        dulm_buffer_mark_geometry_dirty(scene, child);
        dulm::changes::reparented(scene, cb);
    }
}

// Takes the buffer out of `buffers` and the by-uid table (the last one fills the gap, and
// its slot in the by-uid table is given its new index).
void detach_record(DulmScene *scene, DulmBuffer *b, int uid) {
    scene->buffer_count -= 1;
    by_uid_erase(scene, uid);
    int flat = b->flat_index;
    DulmBuffer *last = scene->buffers[scene->buffer_count];
    if (flat != scene->buffer_count) {
        scene->buffers[flat] = last;
        last->flat_index = flat;
        dulm::by_uid::moved(scene, last);
    }
    scene->buffers[scene->buffer_count] = nullptr;
}

struct FocusMemo {
    int focus, modal, saved;
};

void repair_focus(DulmScene *scene, int uid, int flat, FocusMemo m) {
    if (scene->buffer_count == 0) {
        scene->current_focus = scene->modal_uid = scene->saved_focus = -1;
        return;
    }
    if (m.focus == uid || !dulm_scene_uid_is_live(scene, scene->current_focus))
        scene->current_focus =
            flat < scene->buffer_count ? scene->buffers[flat]->object->uid : first_uid(scene);
    if (uid == m.modal) {
        scene->modal_uid = scene->saved_focus = -1;
        if (dulm_scene_uid_is_live(scene, m.saved)) scene->current_focus = m.saved;
    } else if (uid == m.saved) {
        scene->saved_focus = -1;
    }
}

// Finds the scene and buffer of a named-scene operation, printing the buffer message.
DulmBuffer *named_buffer(const char *scene_name, int uid, DulmScene **scene_out) {
    DulmScene *scene = dulm::scene_by_name(scene_name);
    DulmBuffer *b = scene ? dulm_scene_buffer(scene, uid) : nullptr;
    if (!b) dulm_message("Buffer not found: %d\n", uid);
    *scene_out = scene;
    return b;
}

// Whether making parent_uid the parent of uid would close a loop. A buffer without
// children is nobody's ancestor (every buffer stands in its parent's children), so only a
// buffer with children needs the walk up from the parent, which ends at a root within
// buffer_count steps; a longer one means a loop.
bool would_cycle(const DulmScene *scene, int uid, int parent_uid) {
    const DulmBuffer *self = dulm_scene_buffer(scene, uid);
    if (self && self->children_count == 0) return false;
    int cur = parent_uid;
    for (int steps = 0; cur > 0; ++steps) {
        if (cur == uid || steps > scene->buffer_count) return true;
        const DulmBuffer *b = dulm_scene_buffer(scene, cur);
        if (!b) return false;
        cur = b->parent_uid;
    }
    return false;
}

int detach_to_root(DulmScene *scene, DulmBuffer *b, int uid) {
    if (b->parent_uid < 0) return 0;
    ZList roots = list_under(scene, -1);
    if (zlist_reserve(roots, 1) != 0) return DULM_ERR_OUT_OF_MEMORY;
    int old = b->parent_uid;
    dulm_scene_unlink_child(scene, old, uid);
    b->parent_uid = -1;
    b->layout_rect = DulmLayoutRect{};
    link_absent(scene, -1, uid);
    dulm::changes::buffer_moved(scene, b);
    dulm_buffer_mark_geometry_dirty(scene, uid);
    dulm::changes::children_changed(dulm_scene_buffer(scene, old));
    dulm::changes::reparented(scene, b);
    mark_parent_redraw(scene, old);
    dulm_scene_record_structure_change(scene);
    return 0;
}

}  // namespace

namespace dulm {

LastFound g_last_found;  // under the registry lock

DulmBuffer *buffer_in_scenes_searched(int uid, DulmScene **scene) {
    if (uid <= 0) return nullptr;
    const LastFound &last = g_last_found;
    if (last.uid == uid && last.erasures == by_uid::erasures()) {
        check_last_found(last);
        if (scene) *scene = last.scene;
        return last.buffer;
    }
    DulmScene *found_in = nullptr;
    DulmBuffer *b = search_scenes(uid, &found_in);
    if (!b) return nullptr;
    remember_found(uid, b, found_in);
    if (scene) *scene = found_in;
    return b;
}

void count_child_placement(DulmBuffer *parent, const DulmBuffer *child, int step) {
    // Every buffer with an entry in its list has a record (link_absent); one made here for a
    // list entered some other way starts from a fresh buffer's count.
    ParentRecord *r = parent_table::ensure(parent);
    if (!r) return;
    int32_t &n = r->children_in_fractions;
    if (n < 0 || (child && child->layout_rect.active)) return;
    // An entry without a buffer may have been either: the count is lost.
    n = child && n + step >= 0 ? n + step : -1;
}

}  // namespace dulm

extern "C" {

void dulm_buffer_mark_redraw(DulmBuffer *buffer) { dulm::changes::content(buffer); }

void dulm_buffer_drop_cells(DulmBuffer *buffer) {
    if (!buffer) return;
    if (buffer->pixels_owned) dulm_cell_array_free(buffer->pixels, dulm::extra(buffer).pixel_count);
    dulm::changes::content_dropped(buffer, buffer->pixels != nullptr);
    buffer->pixels = nullptr;
    buffer->pixels_owned = 0;
    dulm::extra(buffer).pixel_count = 0;
}

void dulm_scene_record_structure_change(DulmScene *scene) {
    // The tree changed now, even while a transaction defers the generation (the callers wake
    // the per-frame entries of the buffers whose places it changed).
    dulm::changes::structure();
    if (scene->transaction_depth > 0) {
        scene->changes_pending = 1;
        return;
    }
    scene->generation += 1;
    scene->composited_generation = 0;
    scene->changes_pending = 0;
}

int dulm_zlist_insert(int32_t **list, int32_t *count, int32_t *capacity, DulmScene *scene,
                      int uid) {
    if (!list || !count || !capacity || !scene || uid <= 0) return DULM_ERR_INVALID_ARGUMENT;
    if (dulm::list_marks::find(marks_of({list, count, capacity}), uid) >= 0) return 0;
    return zlist_insert_absent({list, count, capacity}, scene, uid);
}

int dulm_scene_link_child(DulmScene *scene, int parent_uid, int uid) {
    if (!scene || uid <= 0) return DULM_ERR_INVALID_ARGUMENT;
    ZList l = list_under(scene, parent_uid);
    if (dulm::list_marks::find(marks_of(l), uid) >= 0) return 0;
    return link_absent(scene, parent_uid, uid);
}

// A uid stands at most once in a list. A long list marks the slot as a hole rather than
// moving what follows (list_marks.h), so removals in any order cost what each one touches.
void dulm_scene_unlink_child(DulmScene *scene, int parent_uid, int uid) {
    ZList l = list_under(scene, parent_uid);
    if (!*l.items) return;
    const int32_t i = dulm::list_marks::find(marks_of(l), uid);
    if (i < 0) return;
    dulm::list_marks::remove_at(marks_of(l), i);
    count_entry(scene, parent_uid, uid, -1);
}

DulmScene *dulm_find_scene_of_uid(int uid) {
    dulm::RegistryGuard guard;
    DulmScene *scene = nullptr;
    dulm::buffer_in_scenes(uid, &scene);
    return scene;
}

DulmBuffer *dulm_find_buffer_by_uid(int uid) {
    dulm::RegistryGuard guard;
    return dulm::buffer_in_scenes(uid);
}

// Marks the buffer and all its descendants.
void dulm_buffer_mark_geometry_dirty(DulmScene *scene, int uid) {
    dulm::RegistryGuard guard;
    // Each buffer is found in this scene by its uid.
    dulm::each_in_subtree(scene, uid, [](DulmBuffer *b, void *in) {
        dulm::geometry_mark(static_cast<DulmScene *>(in), b);
    }, scene);
}

int dulm_init_buffer(const char *scene_name, const DulmObject *object) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *scene = dulm::scene_by_name(scene_name);
    if (!scene) {
        dulm::message_with_name("Scene not found: %s\n", scene_name);
        return DULM_ERR_NOT_FOUND;
    }
    if (!object || object->uid <= 0) return DULM_ERR_INVALID_ARGUMENT;
    if (!dulm::builder_entry_usable(object->builder)) {
        // Told apart in the order the checks were always made: a uid in use comes first.
        return dulm::buffer_in_scenes(object->uid) ? DULM_ERR_ALREADY_EXISTS : DULM_ERR_NOT_FOUND;
    }
    if (object->uid > g_outside_uid_high) g_outside_uid_high = object->uid;
    return dulm::add_buffer(scene, object, nullptr);
}

}  // extern "C"

namespace dulm {

int add_buffer(DulmScene *scene, const DulmObject *object, DulmBuffer **made,
               bool uid_taken_now) {
    const int uid = object->uid;
    const bool may_be_held = !uid_taken_now || uid <= g_outside_uid_high;
    if (may_be_held && buffer_in_scenes(uid)) return DULM_ERR_ALREADY_EXISTS;
    if (reserve_buffer_slots(scene) != 0) return DULM_ERR_OUT_OF_MEMORY;
    DulmBuffer *b = new_buffer(object, scene->buffer_count);
    if (!b) return DULM_ERR_OUT_OF_MEMORY;
    // In `buffers` before the by-uid table, which finds it there (placing it by z reads it).
    scene->buffers[scene->buffer_count] = b;
    by_uid_insert(scene, b);
    // Made one after another, roots go last, after the one made before.
    const DulmBuffer *before =
        scene->buffer_count > 0 ? scene->buffers[scene->buffer_count - 1] : nullptr;
    if (link_absent(scene, -1, uid, b, before) != 0) {
        by_uid_erase(scene, uid);
        scene->buffers[scene->buffer_count] = nullptr;
        discard_new_buffer(b);
        return DULM_ERR_OUT_OF_MEMORY;
    }
    builder_retain_held(b->object->builder);
    scene->buffer_count += 1;
    changes::buffer_added(scene, b);
    changes::content_born(scene, b);  // born marked
    dulm_scene_record_structure_change(scene);
    remember_found(uid, b, scene);  // the calls that set it up find it next
    if (made) *made = b;
    return 0;
}

}  // namespace dulm

extern "C" {

void dulm_free_buffer(const char *scene_name, int uid) {
    if (!scene_name) return;
    dulm::RegistryGuard guard;
    DulmScene *scene = dulm::scene_by_name(scene_name);
    if (!scene) return dulm::message_with_name("Scene not found: %s\n", scene_name);
    if (scene->buffer_count == 0) return dulm_message("There are no buffers available\n");
    DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b || !b->object) return dulm_message("Buffer not found: %d\n", uid);
    FocusMemo memo{scene->current_focus, scene->modal_uid, scene->saved_focus};
    // Room for the adopted children first, so a failed growth leaves everything in place.
    // The freed buffer's own slot is reused: it is given back at once, or becomes a hole or
    // a slot before the list's start, which a block that cannot grow takes back.
    if (reserve_under(scene, b->parent_uid, int64_t{b->children_count} - 1) != 0) return;
    dulm_scene_unlink_child(scene, b->parent_uid, uid);
    mark_parent_redraw(scene, b->parent_uid);
    dulm::changes::children_changed(dulm_scene_buffer(scene, b->parent_uid));
    adopt_children(scene, b);
    b->children_count = 0;
    dulm::changes::buffer_freeing(scene, b);
    // The builder's destroy runs last, once the buffer is gone from every list.
    const dulm::TakenState state = dulm::take_state(scene_name, uid);
    int flat = b->flat_index;
    detach_record(scene, b, uid);
    dulm_buffer_drop_cells(b);
    dulm_builder_release(b->object->builder);
    dulm::live_remove(dulm::LiveKind::Buffer, b);
    dulm::list_marks::release(&b->children);
    dulm::parent_table::erase(b);
    dulm::give_buffer_block(b);
    dulm_scene_record_structure_change(scene);
    repair_focus(scene, uid, flat, memo);
    dulm::end_or_defer(state);
}

void dulm_clear_buffer(const char *scene_name, int uid) {
    if (!scene_name) return;
    dulm::RegistryGuard guard;
    DulmScene *scene = dulm::scene_by_name(scene_name);
    if (!scene) return dulm::message_with_name("Scene not found: %s\n", scene_name);
    DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b) return dulm_message("Buffer not found: %d\n", uid);
    dulm_buffer_drop_cells(b);
    dulm_buffer_mark_redraw(b);
    b->width = b->height = 0;
}

int dulm_set_buffer_parent(const char *scene_name, int uid, int parent_uid) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b = named_buffer(scene_name, uid, &scene);
    if (!b) return DULM_ERR_NOT_FOUND;
    if (parent_uid < 0) return detach_to_root(scene, b, uid);
    if (parent_uid == uid) {
        dulm_message("Invalid parent assignment: buffer %d cannot be its own parent\n", uid);
        return DULM_ERR_INVALID_ARGUMENT;
    }
    DulmBuffer *p = dulm_scene_buffer(scene, parent_uid);
    if (!p) {
        dulm_message("Parent buffer not found: %d\n", parent_uid);
        return DULM_ERR_NOT_FOUND;
    }
    if (would_cycle(scene, uid, parent_uid)) {
        dulm_message("Invalid parent assignment: cycle detected (%d -> %d)\n", uid, parent_uid);
        return DULM_ERR_INVALID_STATE;
    }
    if (b->parent_uid == parent_uid) return 0;
    if (reserve_under(scene, parent_uid, 1) != 0) return DULM_ERR_OUT_OF_MEMORY;
    int old = b->parent_uid;
    dulm_scene_unlink_child(scene, old, uid);
    b->parent_uid = parent_uid;
    b->layout_rect = DulmLayoutRect{};
    link_absent(scene, parent_uid, uid);
    dulm::changes::buffer_moved(scene, b);
    dulm_buffer_mark_geometry_dirty(scene, uid);
    dulm::changes::children_changed(dulm_scene_buffer(scene, old));
    dulm::changes::children_changed(p);
    dulm::changes::reparented(scene, b);
    mark_parent_redraw(scene, old);
    dulm_buffer_mark_redraw(p);
    dulm_scene_record_structure_change(scene);
    return 0;
}

int dulm_get_buffer_parent(const char *scene_name, int uid) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b = named_buffer(scene_name, uid, &scene);
    return b ? b->parent_uid : DULM_ERR_NOT_FOUND;
}

int dulm_set_buffer_z_index(const char *scene_name, int uid, int z_index) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b = named_buffer(scene_name, uid, &scene);
    if (!b) return DULM_ERR_NOT_FOUND;
    if (b->z_index == z_index) return 0;
    // Out and back into the same list: the freed slot is reused, nothing grows.
    dulm_scene_unlink_child(scene, b->parent_uid, uid);
    b->z_index = z_index;
    link_absent(scene, b->parent_uid, uid);
    dulm::changes::buffer_moved(scene, b);
    dulm::changes::z(scene, b);
    return 0;
}

int dulm_get_buffer_z_index(const char *scene_name, int uid) {
    if (!scene_name) return 0;
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b = named_buffer(scene_name, uid, &scene);
    return b ? b->z_index : 0;
}

int dulm_get_buffer_snapshot(const char *scene_name, int uid, DulmBufferSnapshot *snapshot) {
    if (!scene_name || !snapshot) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmBuffer *b = dulm_scene_buffer(dulm::scene_by_name(scene_name), uid);
    if (!b) return DULM_ERR_NOT_FOUND;
    take_snapshot(b, snapshot);
    return 0;
}

int dulm_get_buffer_snapshot_by_uid(int uid, DulmBufferSnapshot *snapshot) {
    if (!snapshot) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
    if (!b) return DULM_ERR_NOT_FOUND;
    take_snapshot(b, snapshot);
    return 0;
}

int dulm_object_snapshot(const DulmObject *obj, DulmBufferSnapshot *snapshot) {
    if (!snapshot || !obj) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmBuffer *b = dulm_object_buffer(obj);
    if (!b) return DULM_ERR_NOT_FOUND;
    take_snapshot(b, snapshot);
    return 0;
}

void dulm_buffer_mark_redraw_by_uid(int uid) {
    if (uid <= 0) return;
    dulm::RegistryGuard guard;
    DulmScene *scene = nullptr;
    if (DulmBuffer *b = dulm::buffer_in_scenes(uid, &scene)) dulm::changes::content_in(scene, b);
}

void dulm_buffer_mark_children_geometry_dirty_by_uid(int uid) {
    dulm::RegistryGuard guard;
    DulmScene *scene = dulm_find_scene_of_uid(uid);
    const DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b) return;
    for (int i = 0; i < b->children_count; ++i) dulm_buffer_mark_geometry_dirty(scene, b->children[i]);
}

}  // extern "C"

namespace dulm {

void geometry_mark(DulmScene *scene, DulmBuffer *b) {
    changes::content_in(scene, b);
    b->width = b->height = 0;
}

void mark_geometry_dirty(DulmScene *scene, DulmBuffer *b) {
    if (b->children_count > 0) return dulm_buffer_mark_geometry_dirty(scene, b->object->uid);
    geometry_mark(scene, b);  // no subtree to walk, and no look-up of what is at hand
}

// Without recursion: the path down is kept in a small fixed stack, and deeper levels find
// their place among their siblings again when climbing back. The count of visited buffers is
// bounded by the scene's buffer count.
void each_in_subtree(DulmScene *scene, int uid, void (*visit)(DulmBuffer *, void *),
                     void *context) {
    DulmBuffer *top = dulm_scene_buffer(scene, uid);
    if (!top) return;
    if (top->children_count <= 0) return visit(top, context);  // most buffers: no subtree
    struct Frame {
        int32_t uid, next;
    };
    constexpr int kKept = 128;
    Frame path[kKept];
    int depth = 0;
    int64_t budget = scene->buffer_count;
    DulmBuffer *cur = top;
    int cur_uid = uid, next = 0;
    for (;;) {
        if (next == 0) {
            visit(cur, context);
            if (--budget < 0) return;
        }
        DulmBuffer *child = nullptr;
        while (next < cur->children_count && !child) {
            child = dulm_scene_buffer(scene, cur->children[next++]);
            if (child && child->parent_uid != cur_uid) child = nullptr;
        }
        if (child) {
            if (depth < kKept) path[depth] = {cur_uid, next};
            depth += 1;
            cur_uid = child->object->uid;
            cur = child;
            next = 0;
            continue;
        }
        if (depth == 0) return;
        depth -= 1;
        int child_uid = cur_uid;
        if (depth < kKept) {
            cur_uid = path[depth].uid;
            next = path[depth].next;
            cur = dulm_scene_buffer(scene, cur_uid);
        } else {
            cur_uid = cur->parent_uid;
            cur = dulm_scene_buffer(scene, cur_uid);
            next = 0;
            while (cur && next < cur->children_count && cur->children[next] != child_uid) ++next;
            next += 1;
        }
        if (!cur) return;
    }
}

}  // namespace dulm
