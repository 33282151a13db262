// Buffer and layout functions: create, free and clear buffers, re-parent and restack
// them, set and read layout slots, rectangles and grid placement, resolve geometry, read
// a buffer through its address and take buffer snapshots.
#include "function_tables.h"
#include "scene/scene_internal.h"

namespace dulm::py {
namespace {

// ---- creating a buffer from a standalone object block

int refuse_zero_object(Call &c, PyObject **) {
    // Zero gets its own ValueError here, while a non-zero address that is not a live block is left
    // to init_buffer, which reports an invalid handle. Returning -1 goes with a Python exception
    // already set; 0 lets the call go on.
    if (c.u64(1) != 0) return 0;
    PyErr_SetString(PyExc_ValueError, "obj_addr must be non-zero");
    return -1;
}

// Under the registry lock (the row's GIL mode): the block is looked up and copied while
// no other thread can free it.
Native init_buffer(Call &c) {
    const DulmObject *block = c.ptr<DulmObject>(1);
    // The liveness check has to come before the copy below, because the caller passes a plain
    // integer and dereferencing a freed or made-up address would be undefined behaviour.
    if (!dulm_standalone_object_is_live(block)) {
        c.fail_invalid_handle();
        return Native{};
    }
    // The engine call gets the address of this stack copy, so it works on the values as they were
    // at the check and not on the caller's block.
    const DulmObject copy = *block;
    dulm_init_buffer(c.str(0), &copy);
    return Native{};
}

// Serves the two deprecated getters without reading any argument, so every scene name and uid
// gives 0. Passing that 0 on as buf_ptr is harmless: live_buffer turns it into null and the
// readers answer 0 again.
Native always_zero(Call &) { return to_native(0); }

// ---- reading through a buffer address; an unknown address reads as 0

const DulmBuffer *live_buffer(Call &c) {
    // The pointer returned is good only while the buffer stays alive, and the readers dereference
    // it right after this check. Their rows are therefore marked locked_held; a new reader built
    // on this helper needs the same mark.
    const DulmBuffer *b = c.ptr<const DulmBuffer>(0);
    return b && dulm_buffer_is_live(b) ? b : nullptr;
}
Native read_width(Call &c) {
    const DulmBuffer *b = live_buffer(c);
    return to_native(b ? b->width : 0);
}
Native read_height(Call &c) {
    const DulmBuffer *b = live_buffer(c);
    return to_native(b ? b->height : 0);
}
// Hands out the object's address as a number, not a copy of the object. A null result and an
// unknown buffer both read as 0, so the caller cannot tell them apart.
Native read_object(Call &c) {
    const DulmBuffer *b = live_buffer(c);
    return to_native(b ? b->object : nullptr);
}

Native resolve_geometry(Call &c) {
    DulmBuffer *b = c.ptr<DulmBuffer>(0);
    // The null test comes first so that address 0 never reaches the registry lookup. An address
    // that fails either test raises nothing, and the caller gets the same empty result as after a
    // real resolve.
    if (b && dulm_buffer_is_live(b)) dulm_resolve_geometry(b);
    return Native{};
}

// ---- layout slots

Native set_layout_slot(Call &c) {
    // The members are filled by position: argument 0 is the uid, and argument n sets the n-th
    // member, so argument 9 (grid_row) lands in the ninth. Ten of the twelve are int32, so
    // swapping two of them in the row or the struct would still compile and silently mix up
    // values. All twelve are passed on every call; there is no partial update.
    const DulmLayoutSlot slot{c.f32(1),  c.f32(2),  c.i32(3),  c.i32(4),  c.i32(5),
                              c.i32(6),  c.i32(7),  c.i32(8),  c.i32(9),  c.i32(10),
                              c.i32(11), c.i32(12)};
    return to_native(dulm_set_buffer_layout_slot_by_uid(c.i32(0), &slot));
}

Native get_layout_slot(Call &c) {
    // The slot is stored in the call's own record, not in a local, because the row's
    // dict_if_ok(kSlotDict) result is built from it after this function has returned. The value
    // returned is only the engine's status.
    DulmLayoutSlot &slot = c.record<DulmLayoutSlot>();
    return to_native(dulm_get_buffer_layout_slot_by_uid(c.i32(0), &slot));
}

constexpr DictField kSlotFields[] = {
    DULM_DICT_FIELD(DulmLayoutSlot, grow, F32),
    DULM_DICT_FIELD(DulmLayoutSlot, shrink, F32),
    DULM_DICT_FIELD(DulmLayoutSlot, basis, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, min_w, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, min_h, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, max_w, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, max_h, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, align_self, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, grid_row, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, grid_col, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, row_span, I32),
    DULM_DICT_FIELD(DulmLayoutSlot, col_span, I32),
};
// One key pointer per field, in writable storage beside the constant table. Sizing it with
// std::size keeps the two in step when a field is added.
PyObject *slot_keys[std::size(kSlotFields)];
constinit const DictSchema kSlotDict{kSlotFields, std::size(kSlotFields), slot_keys};

// The active field can only be read: dulm_set_buffer_layout_rect_by_uid takes the two offsets and
// the size, but no active argument.
constexpr DictField kRectFields[] = {
    DULM_DICT_FIELD(DulmLayoutRect, active, I32),
    DULM_DICT_FIELD(DulmLayoutRect, offset_left, I32),
    DULM_DICT_FIELD(DulmLayoutRect, offset_top, I32),
    DULM_DICT_FIELD(DulmLayoutRect, width, I32),
    DULM_DICT_FIELD(DulmLayoutRect, height, I32),
};
PyObject *rect_keys[std::size(kRectFields)];
constinit const DictSchema kRectDict{kRectFields, std::size(kRectFields), rect_keys};

// ---- buffer snapshots: the uid asked for, then the engine's copy of the record

struct Snapshot {
    // Holds the caller's argument, not a value read back from the engine, and becomes the first
    // field of the resulting dict.
    int32_t uid;
    DulmBufferSnapshot buffer;
};

Native snapshot_in_scene(Call &c) {
    Snapshot &s = c.record<Snapshot>();
    // The uid sits at index 1 here because the scene name takes index 0; in snapshot_by_uid it is
    // argument 0.
    s.uid = c.i32(1);
    return to_native(dulm_get_buffer_snapshot(c.str(0), s.uid, &s.buffer));
}

Native snapshot_by_uid(Call &c) {
    Snapshot &s = c.record<Snapshot>();
    s.uid = c.i32(0);
    return to_native(dulm_get_buffer_snapshot_by_uid(s.uid, &s.buffer));
}

// Uses the bare member name as the key but reaches through the nested record, which keeps the dict
// flat: width becomes key "width" at buffer.width. __VA_OPT__ adds the comma only when a schema
// follows, as for layout_slot with &kSlotDict; plain I32 fields expand without a trailing comma.
#define DULM_SNAPSHOT_FIELD(member, type, ...) \
    DULM_DICT_AT(#member, Snapshot, buffer.member, type __VA_OPT__(, __VA_ARGS__))

// The last two fields are dicts of their own, described by kSlotDict and kRectDict, so both
// schemas must be declared above this table. Children appear only as a count and a capacity,
// without their uids.
constexpr DictField kSnapshotFields[] = {
    DULM_DICT_FIELD(Snapshot, uid, I32),
    DULM_SNAPSHOT_FIELD(pixels_owned, I32),
    DULM_SNAPSHOT_FIELD(width, I32),
    DULM_SNAPSHOT_FIELD(height, I32),
    DULM_SNAPSHOT_FIELD(required_redraw, I32),
    DULM_SNAPSHOT_FIELD(margin_left, I32),
    DULM_SNAPSHOT_FIELD(margin_top, I32),
    DULM_SNAPSHOT_FIELD(parent_uid, I32),
    DULM_SNAPSHOT_FIELD(z_index, I32),
    DULM_SNAPSHOT_FIELD(flat_index, I32),
    DULM_SNAPSHOT_FIELD(children_count, I32),
    DULM_SNAPSHOT_FIELD(children_capacity, I32),
    DULM_SNAPSHOT_FIELD(layout_slot, Dict, &kSlotDict),
    DULM_SNAPSHOT_FIELD(layout_rect, Dict, &kRectDict),
};
#undef DULM_SNAPSHOT_FIELD
PyObject *snapshot_keys[std::size(kSnapshotFields)];
constinit const DictSchema kSnapshotDict{kSnapshotFields, std::size(kSnapshotFields),
                                         snapshot_keys};

// The order of these shared lists fixes the indexes the handlers read, so adding a parameter in
// front would shift the arguments of every row using the list.
constexpr Params kSceneUid = {arg::bytes("scene_name"), arg::int32("uid")};
constexpr Params kUid = {arg::int32("uid")};
constexpr Params kBufPtr = {arg::size("buf_ptr")};

// Rows whose handlers dereference a caller's address carry a locked mode, since the liveness check
// and the access must not be separated by a free on another thread. Rows that name a buffer by uid
// leave the lookup to the engine and set no such mode.
constexpr Row kBuffers[] = {
    row("dulm_init_buffer", {arg::bytes("scene_name"), arg::size("obj_addr")}, init_buffer,
        Res::None)
        .before(refuse_zero_object)
        .locked(),
    row("dulm_get_buffer_by_uid", kUid, always_zero, Res::Int)
        .held()
        .with_doc("DEPRECATED: Use dulm_get_buffer_snapshot_by_uid() instead (v0.3 moved to "
                  "snapshot-based API)."),
    row("dulm_get_buffer", {arg::bytes("scene_name").accepting_none(), arg::int32("uid")},
        always_zero, Res::Int)
        .held()
        .with_doc("DEPRECATED: Use dulm_get_buffer_snapshot() instead (v0.3 moved to "
                  "snapshot-based API)."),
    row("dulm_free_buffer", kSceneUid, forward<dulm_free_buffer>, Res::None),
    row("dulm_clear_buffer", kSceneUid, forward<dulm_clear_buffer>, Res::None),
    row("buffer_width", kBufPtr, read_width, Res::Int).locked_held(),
    row("buffer_height", kBufPtr, read_height, Res::Int).locked_held(),
    row("buffer_obj", kBufPtr, read_object, Res::UInt64)
        .locked_held()
        .with_doc("Return the DulmObject* from a DulmBuffer*."),
    row("dulm_set_buffer_parent",
        {arg::bytes("scene_name"), arg::int32("uid"), arg::int32("parent_uid")},
        forward<dulm_set_buffer_parent>, Res::Int)
        .with_doc("Set the parent buffer for a given buffer (for hierarchy)."),
    row("dulm_get_buffer_parent", kSceneUid, forward<dulm_get_buffer_parent>, Res::Int),
    row("dulm_get_buffer_z_index", kSceneUid, forward<dulm_get_buffer_z_index>, Res::Int)
        .with_doc("Get the z-index of a buffer."),
    row("dulm_set_buffer_z_index",
        {arg::bytes("scene_name"), arg::int32("uid"), arg::int32("z_index")},
        forward<dulm_set_buffer_z_index>, Res::Int)
        .with_doc("Set the z-index of a buffer."),
    row("dulm_set_buffer_layout_slot_by_uid",
        {arg::int32("uid"), arg::float32("grow"), arg::float32("shrink"), arg::int32("basis"),
         arg::int32("min_w"), arg::int32("min_h"), arg::int32("max_w"), arg::int32("max_h"),
         arg::int32("align_self"), arg::int32("grid_row"), arg::int32("grid_col"),
         arg::int32("row_span"), arg::int32("col_span")},
        set_layout_slot, Res::Int),
    row("dulm_get_buffer_layout_slot_by_uid", kUid, get_layout_slot, dict_if_ok(kSlotDict)),
    row("dulm_set_buffer_layout_rect_by_uid",
        {arg::int32("uid"), arg::int32("offset_left"), arg::int32("offset_top"),
         arg::int32("width"), arg::int32("height")},
        forward<dulm_set_buffer_layout_rect_by_uid>, Res::Int),
    row("dulm_clear_buffer_layout_rect_by_uid", kUid,
        forward<dulm_clear_buffer_layout_rect_by_uid>, Res::Int),
    row("dulm_set_buffer_grid_placement_by_uid",
        {arg::int32("uid"), arg::int32("row"), arg::int32("col"), arg::int32("row_span"),
         arg::int32("col_span")},
        forward<dulm_set_buffer_grid_placement_by_uid>, Res::Int),
    row("dulm_get_buffer_snapshot", kSceneUid, snapshot_in_scene, dict_if_ok(kSnapshotDict))
        .with_doc("Get a snapshot (read-only copy) of a buffer."),
    row("dulm_get_buffer_snapshot_by_uid", kUid, snapshot_by_uid, dict_if_ok(kSnapshotDict))
        .with_doc("Get a snapshot (read-only copy) of a buffer by UID."),
};

// Resolves only a live buffer; any other address does nothing, as 0 does.
constexpr Row kResolve[] = {
    row("dulm_resolve_geometry", {arg::size("buf_addr")}, resolve_geometry, Res::None).locked(),
};

}  // namespace

// The tables are local to this file and are reached from outside through these two spans. A
// namespace-scope const has internal linkage by default, so other files can link to them only if
// an extern declaration comes first.
const RowSpan kBufferRows = rows_of(kBuffers);
const RowSpan kBufferResolve = rows_of(kResolve);

}  // namespace dulm::py
