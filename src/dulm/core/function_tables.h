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

// widget_functions_text.cpp
extern const RowSpan kWidgetText;       // dulm_text_set_text ... dulm_tag_set_colors
extern const RowSpan kWidgetTextHooks;  // py_dulm_clickable_text_set_text ... _text_set_style

// widget_functions_buttons.cpp
extern const RowSpan kWidgetButtons;      // dulm_progressbar_set_value ... _checkbox_set_disabled
extern const RowSpan kWidgetButtonHooks;  // py_dulm_button_set_border ... _checkbox_set_colors
// widget_functions_canvas.cpp
extern const RowSpan kWidgetCanvas;  // dulm_canvas_set_pixel ... dulm_canvas_draw_cached_sprite
// widget_functions_entry.cpp
extern const RowSpan kWidgetEntry;       // dulm_choice_set_options ... dulm_textarea_set_readonly
extern const RowSpan kWidgetEntryHooks;  // py_dulm_choice_set_colors ... _text_area_set_colors
// widget_functions_stack.cpp
extern const RowSpan kWidgetStack;  // dulm_stack_attach_child ... dulm_stack_clear_bg

// widget_functions_grid.cpp
extern const RowSpan kWidgetGrid;  // dulm_grid_attach_child ... dulm_grid_clear_bg
// widget_functions_scroll_container.cpp, widget_functions_split_pane.cpp,
// widget_functions_dialog.cpp
extern const RowSpan kWidgetScrollContainer;  // dulm_scroll_container_set_title ... _scroll_pos
extern const RowSpan kWidgetSplitPane;        // dulm_splitpane_attach_child ... _clear_bg
extern const RowSpan kWidgetDialog;           // dulm_dialog_attach_child ... _take_close_requested
extern const RowSpan kWidgetScrollContainerHooks;  // py_dulm_scroll_container_set_colors, _frame

// input_functions.cpp
extern const RowSpan kMouseCapture;    // dulm_mouse_capture_begin ... dulm_get_mouse_capture_uid
extern const RowSpan kInputListening;  // listen_input ... peek_input_snapshot
extern const RowSpan kInjectKey;       // dulm_inject_key

// pickle_state.cpp
extern const RowSpan kKeyboardKeyPickling;    // KeyboardKey.__reduce__, __setstate__
extern const RowSpan kMouseKeyPickling;       // MouseKey.__reduce__, __setstate__
extern const RowSpan kInputSnapshotPickling;  // InputSnapshot.__reduce__, __setstate__
extern const RowSpan kUnpickling;             // _unpickle_KeyboardKey ... _InputSnapshot

// pixel_streaming.cpp
extern const RowSpan kRenderStreaming;  // py_dulm_render_streaming, dulm_render_streaming

// pixel_patches.cpp
extern const RowSpan kPixelPatches;  // py_dulm_commit_patch_and_render ... _apply_patch_and_render

// native_buffer_type.cpp
extern const RowSpan kNativeBufferMethods;  // NativeBuffer.render ... fill_dash_nav, pickling
extern const RowSpan kFastFillSymbols;      // fast_fill_symbols

// pipeline_tick.cpp
extern const RowSpan kPipelineTick;  // pipeline_tick

// hook_functions.cpp
extern const RowSpan kCompositeScene;      // dulm_composite_scene
extern const RowSpan kEngineHooks;         // py_dulm_renderer_invalidate_all ... compositor
extern const RowSpan kRendererStatsHooks;  // py_dulm_renderer_get_last_frame_bytes, ..._stats
extern const RowSpan kTerminalInfo;        // py_dulm_terminal_get_info

// unicode_functions.cpp
extern const RowSpan kColourRound;   // dulm_rgb16
extern const RowSpan kUnicodeHooks;  // py_dulm_utf8_len ... py_dulm_text_cell_count

}  // namespace dulm::py

#endif
