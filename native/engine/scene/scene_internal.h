// Private to the engine: scene lookups and small helpers shared by the scene-model sources.
// Every function here expects the registry lock to be held, by engine work (a RegistryGuard):
// those that change lists take no hold of their own.
#ifndef DULM_SCENE_INTERNAL_H
#define DULM_SCENE_INTERNAL_H

#include <cstdint>

#include "dulm.h"
#include "core/by_uid_table.h"
#include "door/changes.h"

namespace dulm {

// Position of the first scene with this name, or -1 (also for a null name).
int scene_index(const char *name);
// The scene with this name, or null.
DulmScene *scene_by_name(const char *name);
// Moves on whenever a scene or a per-frame list is freed: a scene or list found before is
// still live while it stands. Lock held.
uint64_t scenes_gone();
// The buffer found last by uid, with its scene: a program sets an object up by several calls
// in a row (its create, its rectangle, its setters), each finding it by uid. It stands while
// no uid has left any scene's by-uid table since (by_uid::erasures), as a uid is in one
// scene at most and its record never moves.
struct LastFound {
    int uid = 0;
    DulmBuffer *buffer = nullptr;
    DulmScene *scene = nullptr;
    uint64_t erasures = 0;
};
extern LastFound g_last_found;

// buffer_in_scenes past the record found last: the scenes searched (in the checking mode,
// the remembered record held to what the search finds).
DulmBuffer *buffer_in_scenes_searched(int uid, DulmScene **scene);

// The buffer of this uid in whichever scene holds it (uids are unique across scenes), or
// null; its scene in *scene when asked for.
inline DulmBuffer *buffer_in_scenes(int uid, DulmScene **scene = nullptr) {
    const LastFound &last = g_last_found;
    if (uid <= 0 || uid != last.uid || last.erasures != by_uid::erasures() || changes::checking())
        return buffer_in_scenes_searched(uid, scene);
    if (scene) *scene = last.scene;
    return last.buffer;
}

// Makes the buffer of an object whose builder entry is registered and usable in a scene (the
// caller checked both), as dulm_init_buffer does once it found the scene; its record in
// *made when asked for. 0 or a status. `uid_taken_now`: the object's uid was just taken
// from the registry's next uid, so only a record made outside with a uid that high can hold it.
int add_buffer(DulmScene *scene, const DulmObject *object, DulmBuffer **made,
               bool uid_taken_now = false);

// Saturates a 64-bit value to the 32-bit range.
inline int32_t saturate32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Capacity for a doubling array that needs `needed` slots (start 4); -1 when it cannot be
// represented as a 32-bit count.
inline int64_t doubled_capacity(int64_t capacity, int64_t needed) {
    int64_t cap = capacity;
    while (cap < needed) cap = cap == 0 ? 4 : cap * 2;
    return cap > INT32_MAX ? -1 : cap;
}

// The layout slot of a new buffer.
inline DulmLayoutSlot default_layout_slot() {
    DulmLayoutSlot s{};
    s.grow = 0.0f;
    s.shrink = 1.0f;
    s.basis = -1;
    s.max_w = s.max_h = -1;
    s.align_self = -1;
    s.row_span = s.col_span = 1;
    return s;
}

// A child's rectangle, slot, placement or z order changed: when its parent is a container
// that places its children (its builder lays out), the parent is marked for redraw, so the
// next content pass lays it out again. A mark made by the parent's own layout is met by the
// draw that follows it.
void mark_container_layout(DulmScene *scene, const DulmBuffer *child);

// Before a scrollable buffer is drawn: its children whose stored geometry is no longer what
// its content area gives (a content size or insets its state moved) get a geometry mark, so
// the same content pass resolves them again.
void refresh_children_geometry(DulmBuffer *parent);

// The geometry mark of one buffer: its content marked, its size to be resolved again.
void geometry_mark(DulmScene *scene, DulmBuffer *b);
// dulm_buffer_mark_geometry_dirty for buffer `b` of `scene` (its uid's record there), found
// already. Lock held.
void mark_geometry_dirty(DulmScene *scene, DulmBuffer *b);

// Calls `visit` for the buffer of `uid` and each of its descendants, parents before their
// children, at most as many as the scene has buffers.
void each_in_subtree(DulmScene *scene, int uid, void (*visit)(DulmBuffer *, void *),
                     void *context);

// While a container's layout runs in the content pass (incremental frames on), the
// rectangles it sets on its own children are stored without marks: once the layout is done,
// follow_children gives each child what its new place asks for (a null container: none are,
// and the rectangles set mark the children). Nests, one per thread.
class LayoutPlacements {
public:
    explicit LayoutPlacements(const DulmBuffer *container);
    ~LayoutPlacements();
    LayoutPlacements(const LayoutPlacements &) = delete;
    LayoutPlacements &operator=(const LayoutPlacements &) = delete;

private:
    const DulmBuffer *was_;
};

// After a buffer's geometry or its layout changed, with incremental frames on: each child
// whose stored geometry is no longer what it resolves to follows. One of the same size only
// moves: it and its subtree take their new places, their cells kept, and the compositor
// repaints what moved. One of another size gets a geometry mark of its own, and its children
// follow in turn when it is built. For a container that does not scroll (a scrolling one's
// children follow its content area, refresh_children_geometry).
void follow_children(DulmBuffer *parent);

// Resolves the buffer's geometry and stores it when `keeps` holds for the buffer at the size
// it resolves to (its cells serve there as they are: it only moves), giving true; false, with
// nothing stored, otherwise. `parent`: the record of its parent when the caller holds it
// (else null: it is looked up).
bool place_keeping_cells(DulmBuffer *buffer, const DulmBuffer *parent,
                         bool (*keeps)(const DulmBuffer *));

// Whether the last content pass with resize 1 reached every buffer (false when it could not
// allocate its visited map): a later pass of the same frame then need build only what was
// marked since, every geometry being resolved at the size the frame read.
bool resize_pass_whole();

// Slots and layout rectangles set since the registry was made (children_layout_epoch counts
// them).
uint64_t placements_set();
// The layout rectangle of `b` (uid `uid` of `scene`) set, as dulm_set_buffer_layout_rect_by_uid
// does for a record the caller found; nothing when it holds it already.
void set_layout_rect(DulmScene *scene, DulmBuffer *b, int uid, int offset_left, int offset_top,
                     int width, int height);

// What the engine keeps for a per-frame list beyond its outside record: the slots of the
// entry block from `entries` on (it grows by doubling). Every list the engine makes is one
// block, the record first.
struct EntryListBlock {
    DulmSubcycleList list;
    int32_t capacity;
};
inline int32_t *entry_capacity(DulmSubcycleList *list) {
    return &reinterpret_cast<EntryListBlock *>(list)->capacity;
}

// A state taken off its object with its per-frame entry (take_state), and what ends it.
struct TakenState {
    void *state = nullptr;
    DulmDestroyFn destroy = nullptr;
    DulmSubcycle *entry = nullptr;
    bool kept = false;  // a walk keeps the entry (entry_walk.h)
};
// Takes the uid's entry out of the scene's per-frame list and its state off the object;
// nothing when it has none.
TakenState take_state(const char *scene_name, int uid);
// Destroys the taken state (builder code, run with every list whole) and gives the entry
// back unless a walk keeps it.
void end_state(const TakenState &taken);

// Builder entry registered in this registry (not removed); stale pointers are refused.
bool builder_entry_usable(const DulmBuilderEntry *entry);

// Where a buffer lies on screen after its scrolling ancestors: the screen position of its
// cell (0, 0) and its visible rectangle [left, right) x [top, bottom), clipped to the screen
// (empty when nothing of it shows). Lock held.
struct ScreenMetrics {
    int64_t origin_left, origin_top;
    int64_t left, top, right, bottom;
};
ScreenMetrics screen_metrics(const DulmScene *scene, const DulmBuffer *buffer);
// What a buffer's ancestors from `parent_uid` up do to its place: the shift their scroll
// offsets give its origin and the clip of their viewports and of the screen. Siblings share
// it, so a walk over many children of one parent takes it once.
struct AncestorView {
    int64_t dx, dy;
    int64_t left, top, right, bottom;
};
AncestorView ancestor_view(const DulmScene *scene, int parent_uid);
// screen_metrics of a buffer whose parent's ancestor_view is `view`.
inline ScreenMetrics screen_metrics_in(const AncestorView &v, const DulmBuffer *b) {
    const int64_t ox = b->margin_left + v.dx, oy = b->margin_top + v.dy;
    return ScreenMetrics{ox,
                         oy,
                         v.left > ox ? v.left : ox,
                         v.top > oy ? v.top : oy,
                         v.right < ox + b->width ? v.right : ox + b->width,
                         v.bottom < oy + b->height ? v.bottom : oy + b->height};
}

// While it lives, the frame's call of a handler of `object` (its buffer's own record, in
// `scene`) is under way: the handler's questions about its own place are answered from its
// buffer, found from the object, without a lookup by uid. Nested calls restore the outer
// one. Lock held.
class CalledObject {
public:
    CalledObject(const DulmScene *scene, const DulmObject *object) : was_(now) {
        now = Call{object, scene};
    }
    ~CalledObject() { now = was_; }
    CalledObject(const CalledObject &) = delete;
    CalledObject &operator=(const CalledObject &) = delete;

    // The call under way of a handler the frame made (its object is its buffer's own
    // record), and the scene of that buffer; the thread's own, as the calls are. Inline:
    // the per-frame pass makes one at every call.
    struct Call {
        const DulmObject *object = nullptr;
        const DulmScene *scene = nullptr;
    };
    static constinit thread_local Call now;

private:
    Call was_;
};
// The buffer of the object whose call is under way, and its scene (null when the call handed
// the buffer alone); null for any other object.
const DulmBuffer *called_buffer(const DulmObject *obj, const DulmScene **scene);

// The scroll offset the builder of the scrollable buffer `b` gives, asked in a call that
// hands it its buffer (as a handler's call does), so it reads its own size without a lookup
// by uid. `scene` may be null where it is not at hand: the call then hands the buffer alone.
void scroll_offset_of(const DulmScene *scene, const DulmBuffer *b, int *x, int *y);

// Creation's steps after its buffer is added, the buffer's record and its scene at hand: the
// builder's state made and entered into the named scene's per-frame list (a status as
// dulm_subcycle_init gives), and the focus given to the made buffer where no modal holds
// the focus elsewhere.
int init_made_state(const char *scene_name, DulmObject *copy);
void focus_made(DulmScene *scene, int uid);

}  // namespace dulm

// The engine's own scene calls, with C linkage for the module.
extern "C" {

/* The same without touching the cells: for the content pass, which rebuilds them at once. */
void dulm_resolve_geometry_in_pass(DulmBuffer *buffer);

/* Live sets: every address that arrives from outside (Python, command streams) is looked
 * up here before use; an unknown one is treated as null. Each takes the registry lock. */
int dulm_object_is_live(const void *addr);            /* a buffer's own object record */
int dulm_standalone_object_is_live(const void *addr); /* a block of dulm_standalone_object_new */
int dulm_scene_is_live(const void *addr);
int dulm_buffer_is_live(const void *addr);
/* A heap block holding a copy of an object value (what Python receives from
 * dulm_objects_new_object); null when the block cannot be made. */
DulmObject *dulm_standalone_object_new(const DulmObject *value);

/* The scene's buffer for the uid, or null (uid out of range or no buffer). */
inline DulmBuffer *dulm_scene_buffer(const DulmScene *scene, int uid) {
    return dulm::by_uid::find(scene, uid);
}
void dulm_buffer_mark_redraw(DulmBuffer *buffer);

void dulm_scene_record_structure_change(DulmScene *scene);

/* 1 when the uid has a buffer with an object in the scene. */
int dulm_scene_uid_is_live(const DulmScene *scene, int uid);
/* 1 when the parent chain from the uid reaches the scene's modal within 1024 steps. */
int dulm_scene_uid_in_modal(const DulmScene *scene, int uid);
/* Frees a buffer's cells when owned and leaves it without cells. */
void dulm_buffer_drop_cells(DulmBuffer *buffer);

}  // extern "C"

#endif
