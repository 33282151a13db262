// Engine hooks: compositing a scene, the renderer's dirty rows and statistics, the hit map,
// the terminal configuration, preparation, probe and restore, the glyph-intern table, the
// outgoing event queue, and the screen geometry and redraw marks of single buffers.
#include "function_tables.h"
#include "scene/scene_internal.h"

namespace dulm::py {
namespace {

// ---- compositor

// Under the registry lock (the row's GIL mode). Only a live scene is composited; any other
// address, 0 included, gives 0.
Native composite_scene(Call &c) {
    DulmScene *scene = c.ptr<DulmScene>(0);
    if (scene == nullptr || !dulm_scene_is_live(scene)) return to_native(uint64_t{0});
    return to_native(dulm_composite_scene(scene));
}

// ---- renderer statistics

Native copy_renderer_stats(Call &c) {
    dulm_renderer_get_last_stats(&c.record<DulmRendererStats>());
    return Native{};
}

constexpr DictField kRendererStatsFields[] = {
    DULM_DICT_FIELD(DulmRendererStats, frame_width, I32),
    DULM_DICT_FIELD(DulmRendererStats, frame_height, I32),
    DULM_DICT_FIELD(DulmRendererStats, full_redraw, I32),
    DULM_DICT_FIELD(DulmRendererStats, tty_mode, I32),
    DULM_DICT_FIELD(DulmRendererStats, rows_total, I32),
    DULM_DICT_FIELD(DulmRendererStats, rows_hashed, I32),
    DULM_DICT_FIELD(DulmRendererStats, rows_changed, I32),
    DULM_DICT_FIELD(DulmRendererStats, rows_skipped, I32),
    DULM_DICT_FIELD(DulmRendererStats, cells_total, U64),
    DULM_DICT_FIELD(DulmRendererStats, cells_changed, U64),
};
PyObject *renderer_stats_keys[std::size(kRendererStatsFields)];
constinit const DictSchema kRendererStatsDict{
    kRendererStatsFields, std::size(kRendererStatsFields), renderer_stats_keys};

// ---- terminal information: the first nine fields of the record

Native copy_terminal_info(Call &c) {
    dulm_terminal_get_info(&c.record<DulmTerminalInfo>());
    return Native{};
}

constexpr DictField kTerminalInfoFields[] = {
    DULM_DICT_FIELD(DulmTerminalInfo, prepared, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, restored, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, requested_encoding, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, active_encoding, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, stdout_is_tty, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, stdin_is_tty, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, vt_enabled, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, unicode_output, I32),
    DULM_DICT_FIELD(DulmTerminalInfo, unicode_input, I32),
};
PyObject *terminal_info_keys[std::size(kTerminalInfoFields)];
constinit const DictSchema kTerminalInfoDict{
    kTerminalInfoFields, std::size(kTerminalInfoFields), terminal_info_keys};

// ---- screen metrics and rectangle of one buffer

struct ScreenMetrics {
    int32_t origin_left;
    int32_t origin_top;
    int32_t visible_left;
    int32_t visible_top;
    int32_t visible_right;
    int32_t visible_bottom;
};

Native screen_metrics(Call &c) {
    ScreenMetrics &m = c.record<ScreenMetrics>();
    return to_native(dulm_buffer_get_screen_metrics_by_uid(
        c.i32(0), &m.origin_left, &m.origin_top, &m.visible_left, &m.visible_top,
        &m.visible_right, &m.visible_bottom));
}

constexpr DictField kScreenMetricsFields[] = {
    DULM_DICT_FIELD(ScreenMetrics, origin_left, I32),
    DULM_DICT_FIELD(ScreenMetrics, origin_top, I32),
    DULM_DICT_FIELD(ScreenMetrics, visible_left, I32),
    DULM_DICT_FIELD(ScreenMetrics, visible_top, I32),
    DULM_DICT_FIELD(ScreenMetrics, visible_right, I32),
    DULM_DICT_FIELD(ScreenMetrics, visible_bottom, I32),
};
PyObject *screen_metrics_keys[std::size(kScreenMetricsFields)];
constinit const DictSchema kScreenMetricsDict{
    kScreenMetricsFields, std::size(kScreenMetricsFields), screen_metrics_keys};

struct ScreenRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

Native screen_rect(Call &c) {
    ScreenRect &r = c.record<ScreenRect>();
    return to_native(
        dulm_buffer_get_screen_rect_by_uid(c.i32(0), &r.left, &r.top, &r.right, &r.bottom));
}

PyObject *rect_tuple_if_ok(Call &c, Native status) {
    if (static_cast<int32_t>(status.i) != 0) Py_RETURN_NONE;
    const ScreenRect &r = c.record_as<ScreenRect>();
    return Py_BuildValue("(iiii)", r.left, r.top, r.right, r.bottom);
}

// ---- the rows; every hook holds the GIL for its engine call. The hooks whose call takes the
// registry lock (the buffer hooks) or writes what a frame reads under it (the terminal
// configuration, information, probe results and policy) take the lock with the GIL released
// first, so a thread inside dulm_lock() that needs the GIL cannot deadlock them.

constexpr Row kComposite[] = {
    row("dulm_composite_scene", {arg::size("scene_addr")}, composite_scene, Res::UInt64)
        .locked(),
};

constexpr Params kUid = {arg::int32("uid")};

constexpr Row kHooks[] = {
    row("py_dulm_renderer_invalidate_all", {}, forward<dulm_renderer_invalidate_all>,
        Res::None)
        .held(),
    row("py_dulm_renderer_mark_rows_dirty", {arg::int32("y0"), arg::int32("y1")},
        forward<dulm_renderer_mark_rows_dirty>, Res::None)
        .held(),
    row("py_dulm_terminal_config_ensure_defaults", {},
        forward<dulm_terminal_config_ensure_defaults>, Res::None)
        .locked_held(),
    row("py_dulm_terminal_config_set_encoding", {arg::int32("mode")},
        forward<dulm_terminal_config_set_encoding>, Res::Int)
        .locked_held(),
    row("py_dulm_terminal_config_get_encoding", {}, forward<dulm_terminal_config_get_encoding>,
        Res::Int)
        .locked_held(),
    row("py_dulm_terminal_config_set_probe_mode", {arg::int32("mode")},
        forward<dulm_terminal_config_set_probe_mode>, Res::Int)
        .locked_held(),
    row("py_dulm_terminal_config_get_probe_mode", {},
        forward<dulm_terminal_config_get_probe_mode>, Res::Int)
        .locked_held(),
    row("py_dulm_terminal_config_set_ascii_fallback", {arg::int32("enabled")},
        forward<dulm_terminal_config_set_ascii_fallback>, Res::Int)
        .locked_held(),
    row("py_dulm_terminal_prepare", {}, forward<dulm_terminal_prepare>, Res::Int).locked_held(),
    row("py_dulm_terminal_probe", {}, forward<dulm_terminal_probe>, Res::Int).locked_held(),
    row("py_dulm_terminal_select_policy", {}, forward<dulm_terminal_select_policy>, Res::Int)
        .locked_held(),
    row("py_dulm_terminal_refresh_profile", {}, forward<dulm_terminal_refresh_profile>,
        Res::Int)
        .locked_held(),
    row("py_dulm_terminal_init_registry_defaults", {},
        forward<dulm_terminal_init_registry_defaults>, Res::None)
        .locked_held(),
    row("py_dulm_terminal_restore", {}, forward<dulm_terminal_restore>, Res::None).locked_held(),
    // Safe while cells still point at glyph texts: the engine retires the texts instead of
    // freeing them.
    row("py_dulm_symbol_intern_shutdown", {}, forward<dulm_symbol_intern_shutdown>, Res::None)
        .held(),
    row("py_dulm_event_clear_pending", {}, forward<dulm_event_clear_pending>, Res::None).held(),
    row("py_dulm_event_commit_python", {}, forward<dulm_event_commit_python>, Res::None).held(),
    row("py_dulm_buffer_get_screen_rect_by_uid", kUid, screen_rect, custom(rect_tuple_if_ok))
        .locked_held(),
    row("py_dulm_buffer_get_screen_metrics_by_uid", kUid, screen_metrics,
        dict_if_ok(kScreenMetricsDict))
        .locked_held(),
    row("py_dulm_buffer_mark_redraw_by_uid", kUid, forward<dulm_buffer_mark_redraw_by_uid>,
        Res::None)
        .locked_held(),
    row("py_dulm_buffer_mark_children_geometry_dirty_by_uid", kUid,
        forward<dulm_buffer_mark_children_geometry_dirty_by_uid>, Res::None)
        .locked_held(),
    row("py_dulm_compositor_mark_hit_map_dirty", {}, forward<dulm_compositor_mark_hit_map_dirty>,
        Res::None)
        .held(),
    row("py_dulm_compositor_get_last_traversal_cache_hit", {},
        forward<dulm_compositor_get_last_traversal_cache_hit>, Res::Int)
        .held(),
};

constexpr Row kStats[] = {
    row("py_dulm_renderer_get_last_frame_bytes", {}, forward<dulm_renderer_get_last_frame_bytes>,
        Res::UInt64)
        .held(),
    row("py_dulm_renderer_get_last_stats", {}, copy_renderer_stats,
        dict_of(kRendererStatsDict))
        .held(),
};

constexpr Row kInfo[] = {
    row("py_dulm_terminal_get_info", {}, copy_terminal_info, dict_of(kTerminalInfoDict))
        .locked_held(),
};

}  // namespace

const RowSpan kCompositeScene = rows_of(kComposite);
const RowSpan kEngineHooks = rows_of(kHooks);
const RowSpan kRendererStatsHooks = rows_of(kStats);
const RowSpan kTerminalInfo = rows_of(kInfo);

}  // namespace dulm::py
