// Object functions: create widget objects, make and free standalone object blocks, read
// an object's fractions and take the address of its record (the widget handle).
#include "function_tables.h"
#include "scene/scene_internal.h"

namespace dulm::py {
namespace {

// Parameters 0..6 of the creating functions: builder, scene, four fractions, namespace.
constexpr Params kCreateParams = {
    arg::bytes("builder_name"), arg::bytes("scene_name"), arg::float32("w"),
    arg::float32("h"),          arg::float32("mt"),       arg::float32("ml"),
    arg::bytes("namespace_name").defaults_to("dulm"),
};

Native create_object(Call &c) {
    return to_native(dulm_create_object(c.str(6), c.str(0), c.str(1), c.f32(2), c.f32(3),
                                        c.f32(4), c.f32(5)));
}

// The engine's object value, copied into a standalone block that Python holds by address.
Native new_object_block(Call &c) {
    const DulmObject value = dulm_objects_new_object(c.str(6), c.str(0), c.str(1), c.f32(2),
                                                     c.f32(3), c.f32(4), c.f32(5));
    DulmObject *block = dulm_standalone_object_new(&value);
    if (block == nullptr) c.fail_no_memory();
    return to_native(block);
}

Native copy_object(Call &c) {
    return to_native(dulm_get_object_snapshot_by_uid(c.i32(0), &c.record<DulmObject>()));
}

constexpr DictField kObjectFields[] = {
    DULM_DICT_FIELD(DulmObject, uid, I32),
    DULM_DICT_FIELD(DulmObject, width_mod, F32),
    DULM_DICT_FIELD(DulmObject, height_mod, F32),
    DULM_DICT_FIELD(DulmObject, margin_top_mod, F32),
    DULM_DICT_FIELD(DulmObject, margin_left_mod, F32),
};
PyObject *object_keys[std::size(kObjectFields)];
constinit const DictSchema kObjectDict{kObjectFields, std::size(kObjectFields), object_keys};

constexpr Row kCreate[] = {
    // The engine takes the names as namespace, builder, scene.
    row("dulm_objects_new_object", kCreateParams, new_object_block, Res::UInt64)
        .refusing({6, 0, 1}),
    // Frees only a live standalone block; the engine ignores any other address.
    row("dulm_free_object_ptr", {arg::size("obj_addr")}, forward<dulm_free_object_ptr>,
        Res::None)
        .locked_held(),
    row("dulm_create_object", kCreateParams, create_object, Res::Int).refusing({6, 0, 1}),
};

constexpr Row kInspect[] = {
    row("dulm_get_object_snapshot_by_uid", {arg::int32("uid")}, copy_object,
        dict_if_ok(kObjectDict))
        .with_doc("Get a snapshot (read-only copy) of an object by UID."),
    row("_dulm_get_object_addr_by_uid", {arg::int32("uid")}, forward<dulm_get_object_addr_by_uid>,
        Res::UInt64)
        .with_doc("Test-only: Get the memory address of an object by UID. For testing object "
                  "methods."),
};

// Holds the GIL for the engine call, but takes the registry lock first with the GIL
// released, so a thread inside dulm_lock() cannot deadlock it.
constexpr Row kCreateEx[] = {
    row("py_dulm_object_create_ex",
        {arg::bytes("ns"), arg::bytes("builder"), arg::bytes("scene"), arg::float32("w"),
         arg::float32("h"), arg::float32("mt"), arg::float32("ml"), arg::int32("set_focus")},
        forward<dulm_object_create_ex>, Res::Int)
        .locked_held(),
};

}  // namespace

const RowSpan kObjectCreate = rows_of(kCreate);
const RowSpan kObjectInspect = rows_of(kInspect);
const RowSpan kObjectCreateEx = rows_of(kCreateEx);

}  // namespace dulm::py
