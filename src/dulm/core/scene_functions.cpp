// Scene functions: create, free, clear, select and look up scenes, read their statistics,
// move the focus, open and close modals, group changes into transactions, compact cell
// arrays and keep the per-frame object lists.
#include <cstring>

#include "function_tables.h"
#include "changes/quiet_frames.h"
#include "scene/scene_internal.h"

namespace dulm::py {
namespace {

// ---- the scene list

struct SceneNames {
    // The registry's scene count at the moment of the copy. It is the only record of how many
    // entries `names` has, so the two must be filled in the same locked call.
    int32_t count;
    // An array the module owns once the engine returns it: each entry and the array itself are
    // given back with dulm_free. It may be null, which reads as no scenes.
    char **names;
};

// Under the registry lock (the row's GIL mode), so the count read and the names copied
// describe the same scenes.
Native copy_scene_names(Call &c) {
    // The record carries the copy from this locked step to scene_name_list, which builds the
    // Python objects afterwards and frees the names.
    SceneNames &n = c.record<SceneNames>();
    n.count = dulm_registry.scene_count;
    n.names = dulm_get_scenes();
    return Native{};
}

// Frees the entries `from` to `count - 1`, then the array. Entries below `from` must already be
// freed: after a failure at k = 2 of 5, names 0 and 1 are gone and 2, 3 and 4 are released here.
void free_names(char **names, int32_t from, int32_t count) {
    for (int32_t k = from; k < count; ++k) dulm_free(names[k]);
    dulm_free(names);
}

// Turns the copied names into a list of bytes and uses the copy up: each way out of this function
// has released the names and the array, so the record must not be read again.
PyObject *scene_name_list(Call &c, Native) {
    const SceneNames &n = c.record_as<SceneNames>();
    PyObject *list = PyList_New(0);
    // Two cases share this exit. Without a list the null return passes on the error PyList_New
    // set; without names the empty list is the answer.
    if (list == nullptr || n.names == nullptr) {
        if (n.names) free_names(n.names, 0, n.count);
        return list;
    }
    for (int32_t k = 0; k < n.count; ++k) {
        PyObject *name = PyBytes_FromString(n.names[k]);
        // PyList_Append takes its own reference, so the local one is dropped on both paths;
        // Py_XDECREF allows for a name that could not be created.
        if (name == nullptr || PyList_Append(list, name) < 0) {
            Py_XDECREF(name);
            // Name k has not been freed yet when its step fails, so the release starts at k and
            // not at k + 1.
            free_names(n.names, k, n.count);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(name);
        dulm_free(n.names[k]);
    }
    dulm_free(n.names);
    return list;
}

// ---- statistics

Native copy_scene_stats(Call &c) {
    // The engine fills the record in place and its status goes on as the result, so the dict step
    // can tell whether the numbers are usable.
    return to_native(dulm_scene_get_stats(c.str(0), &c.record<DulmSceneStats>()));
}

constexpr DictField kSceneStatsFields[] = {
    DULM_DICT_FIELD(DulmSceneStats, buffer_count, I32),
    DULM_DICT_FIELD(DulmSceneStats, active, I32),
    DULM_DICT_FIELD(DulmSceneStats, current_focus, I32),
    DULM_DICT_FIELD(DulmSceneStats, last_active_frame, U64),
    DULM_DICT_FIELD(DulmSceneStats, last_compacted_frame, U64),
    DULM_DICT_FIELD(DulmSceneStats, pixel_bytes, U64),
    DULM_DICT_FIELD(DulmSceneStats, approx_heap_bytes, U64),
};
// One key slot for each field, sized from the field table itself, so adding a field cannot leave
// the two arrays with different lengths.
PyObject *scene_stats_keys[std::size(kSceneStatsFields)];
constinit const DictSchema kSceneStatsDict{kSceneStatsFields, std::size(kSceneStatsFields),
                                           scene_stats_keys};

// ---- fields the module writes itself, under the registry lock (the row's GIL mode)

// Points the current scene name at the registry's own copy of the matching name; an
// unregistered name changes nothing.
Native point_current_scene(Call &c) {
    DulmRegistry &r = dulm_registry;
    // Slots may be null, hence the test before strcmp. What gets stored is the registry's pointer
    // and not c.str(0), because the argument's text belongs to the caller and need not outlive the
    // call.
    for (int32_t k = 0; k < r.scene_count; ++k) {
        if (r.scene_names[k] && std::strcmp(r.scene_names[k], c.str(0)) == 0) {
            r.current_scene_name = r.scene_names[k];
            break;
        }
    }
    return Native{};
}

// Flags the buffers of one scene, 0 to buffer_count - 1. An unknown scene is passed over silently,
// and the row returns None either way. The lock has to cover both the lookup and the walk, since
// the scene pointer is used throughout.
Native mark_scene_for_redraw(Call &c) {
    DulmScene *s = dulm_get_scene(c.str(0));
    if (s == nullptr) return Native{};
    for (int32_t k = 0; k < s->buffer_count; ++k)
        dulm::changes::content_flag(s->buffers[k]);
    return Native{};
}

// Only a live object record of the named scene joins its per-frame list; 0 answers -1
// without an engine call.
Native add_to_subcycle(Call &c) {
    if (c.u64(1) == 0) return to_native(DULM_ERR_FAILED);
    DulmObject *obj = c.ptr<DulmObject>(1);
    // Liveness comes first because the uid is read through this pointer just below.
    if (!dulm_object_is_live(obj)) return to_native(DULM_ERR_INVALID_ARGUMENT);
    const DulmScene *s = dulm_get_scene(c.str(0));
    const DulmBuffer *b = s ? dulm_scene_buffer(s, obj->uid) : nullptr;
    // A matching uid is not enough. If an object with uid 7 is passed with another scene whose
    // buffer 7 belongs to a different object, the pointers differ and the call is refused. An
    // unknown scene ends here too, through the null buffer.
    if (b == nullptr || b->object != obj) return to_native(DULM_ERR_INVALID_ARGUMENT);
    return to_native(dulm_subcycle_init(c.str(0), obj));
}

// Both one-name lists put the scene at position 0, where c.str(0) finds it; they differ only in
// the parameter's name, so swapping them changes the Python signature.
constexpr Params kName = {arg::bytes("name")};
constexpr Params kSceneName = {arg::bytes("scene_name")};
constexpr Params kSceneUid = {arg::bytes("scene_name"), arg::int32("uid")};

// Only dulm_get_scenes asks for locked() here, because its call step reads the registry directly;
// the other rows forward to a single engine function.
constexpr Row kCore[] = {
    row("dulm_init_scene", kName, forward<dulm_init_scene>, Res::Int),
    row("dulm_free_scene", kName, forward<dulm_free_scene>, Res::None),
    row("dulm_clear_scene", kName, forward<dulm_clear_scene>, Res::None),
    row("dulm_get_scene", kName, forward<dulm_get_scene>, Res::UInt64),
    row("dulm_get_scenes", {}, copy_scene_names, custom(scene_name_list)).locked(),
    row("dulm_scene_set_focus", kSceneUid, forward<dulm_scene_set_focus>, Res::Int),
    row("dulm_scene_set_previous_focus", kSceneName, forward<dulm_scene_set_previous_focus>,
        Res::Int),
};

constexpr Row kInspect[] = {
    row("dulm_scene_get_stats", kSceneName, copy_scene_stats, dict_if_ok(kSceneStatsDict))
        .with_doc("Get statistics for a scene (buffer count, memory usage, activity)."),
    row("dulm_scene_activate_modal", kSceneUid, forward<dulm_scene_activate_modal>, Res::Int),
    row("dulm_scene_deactivate_modal", kSceneUid, forward<dulm_scene_deactivate_modal>,
        Res::Int),
    row("dulm_scene_get_active_modal", kSceneName, forward<dulm_scene_get_active_modal>,
        Res::Int),
    row("dulm_scene_begin_transaction", kSceneName, forward<dulm_scene_begin_transaction>,
        Res::Int),
    row("dulm_scene_commit_transaction", kSceneName, forward<dulm_scene_commit_transaction>,
        Res::Int),
    row("dulm_compact_scene_pixels", kSceneName, forward<dulm_compact_scene_pixels>,
        Res::UInt64)
        .with_doc("Compact (defragment) pixels in a scene. Returns bytes freed."),
    row("dulm_compact_cold_scenes",
        {arg::ulonglong("cold_frames"), arg::size("min_pixel_bytes"),
         arg::int32("keep_active_scene")},
        forward<dulm_compact_cold_scenes>, Res::Int)
        .with_doc("Compact cold (inactive) scenes. Returns number of scenes compacted."),
};

// The two ways to choose a scene differ: the first row only moves the name pointer, the second
// runs the engine's own selection. Likewise, an object joins the per-frame list by address but
// leaves it by uid.
constexpr Row kSelect[] = {
    row("set_current_scene_name", kName, point_current_scene, Res::None)
        .locked()
        .with_doc("Set the engine's current scene name pointer."),
    row("dulm_select_scene", kName, forward<dulm_select_scene>, Res::Int)
        .with_doc("Select the active scene by name (sets current_scene_name to the\n"
                  "    scene-registry's own interned copy and marks the scene active)."),
    row("dulm_subcycle_init", {arg::bytes("scene_name"), arg::size("obj_addr")},
        add_to_subcycle, Res::Int)
        .locked(),
    row("dulm_subcycle_free", kSceneUid, forward<dulm_subcycle_free>, Res::None),
};

constexpr Row kRedraw[] = {
    row("force_scene_redraw", kSceneName, mark_scene_for_redraw, Res::None)
        .locked()
        .with_doc("Mark all buffers in a scene for redraw."),
};

}  // namespace

// A namespace-scope const is local to its source file unless it was declared extern before, so
// function_tables.h has to declare these spans for other files to use them.
const RowSpan kSceneCore = rows_of(kCore);
const RowSpan kSceneInspect = rows_of(kInspect);
const RowSpan kSceneSelect = rows_of(kSelect);
const RowSpan kSceneRedraw = rows_of(kRedraw);

}  // namespace dulm::py
