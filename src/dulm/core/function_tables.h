// The tables of module functions, one family per source file. module.cpp binds them in
// the module's source order.
#ifndef DULM_PY_FUNCTION_TABLES_H
#define DULM_PY_FUNCTION_TABLES_H

#include "binding.h"

namespace dulm::py {

// lifecycle_functions.cpp
extern const RowSpan kLifecycleTwins;       // init ... dulm_get_terminal_size
extern const RowSpan kLockAndCache;         // dulm_lock, dulm_unlock, dulm_cache_scenes, ...
extern const RowSpan kBuilderRegistration;  // dulm_register_standart_builders
extern const RowSpan kLoopStats;            // get_core_loop_stats
extern const RowSpan kClock;                // time_now_us, dulm_time_now_us
extern const RowSpan kTerminalSizeSetter;   // set_terminal_size
extern const RowSpan kBuilderUnregister;    // py_dulm_builder_unregister

// scene_functions.cpp
extern const RowSpan kSceneCore;     // dulm_init_scene ... dulm_scene_set_previous_focus
extern const RowSpan kSceneInspect;  // statistics, modal, transactions, compaction
extern const RowSpan kSceneSelect;   // set_current_scene_name ... dulm_subcycle_free
extern const RowSpan kSceneRedraw;   // force_scene_redraw

// object_functions.cpp
extern const RowSpan kObjectCreate;    // dulm_objects_new_object, dulm_free_object_ptr, ...
extern const RowSpan kObjectInspect;   // dulm_get_object_snapshot_by_uid, ..._addr_by_uid
extern const RowSpan kObjectCreateEx;  // py_dulm_object_create_ex

// buffer_functions.cpp
extern const RowSpan kBufferRows;     // dulm_init_buffer ... dulm_get_buffer_snapshot_by_uid
extern const RowSpan kBufferResolve;  // dulm_resolve_geometry

}  // namespace dulm::py

#endif
