// Lifecycle, frame, terminal-size, clock, lock, builder and statistics functions.
#include "function_tables.h"

namespace dulm::py {
namespace {

struct TerminalSize {
    int width;
    int height;
};

Native read_terminal_size(Call &c) {
    TerminalSize &s = c.record<TerminalSize>();
    dulm_get_terminal_size(&s.width, &s.height);
    return Native{};
}

PyObject *terminal_size_tuple(Call &c, Native) {
    const TerminalSize &s = c.record_as<TerminalSize>();
    PyObject *w = PyLong_FromLong(s.width);
    PyObject *h = w ? PyLong_FromLong(s.height) : nullptr;
    PyObject *t = h ? PyTuple_Pack(2, w, h) : nullptr;
    Py_XDECREF(w);
    Py_XDECREF(h);
    return t;
}

Native enter_lock(Call &) {
    dulm_registry_enter();
    return Native{};
}

Native leave_lock(Call &) {
    dulm_registry_leave();
    return Native{};
}

// Written under the registry lock (the row's GIL mode), unchecked: the next frame
// compares the console's size with these values.
Native store_terminal_size(Call &c) {
    DulmRegistry &r = dulm_registry;
    r.term_width = c.i32(0);
    r.term_height = c.i32(1);
    r.last_width = c.i32(0);
    r.last_height = c.i32(1);
    return Native{};
}

Native copy_loop_stats(Call &c) {
    dulm_get_core_loop_stats(&c.record<DulmLoopStats>());
    return Native{};
}

constexpr DictField kLoopStatsFields[] = {
    DULM_DICT_FIELD(DulmLoopStats, frame_counter, U64),
    DULM_DICT_FIELD(DulmLoopStats, batch_commit_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, cache_refresh_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, input_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, routing_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, buffer_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, composite_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, python_commit_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, total_ms, F64),
    DULM_DICT_FIELD(DulmLoopStats, composite_skipped, Bool),
    DULM_DICT_FIELD(DulmLoopStats, composite_forced, Bool),
    DULM_DICT_FIELD(DulmLoopStats, traversal_cache_hit, Bool),
    DULM_DICT_FIELD(DulmLoopStats, traversal_cache_miss, Bool),
    DULM_DICT_FIELD(DulmLoopStats, size_changed, Bool),
    DULM_DICT_FIELD(DulmLoopStats, has_input, Bool),
    DULM_DICT_FIELD(DulmLoopStats, has_scene, Bool),
    DULM_DICT_FIELD(DulmLoopStats, has_subcycles, Bool),
};
PyObject *loop_stats_keys[std::size(kLoopStatsFields)];
constinit const DictSchema kLoopStatsDict{kLoopStatsFields, std::size(kLoopStatsFields),
                                          loop_stats_keys};

constexpr Result kTerminalSizeTuple = custom(terminal_size_tuple);

// No lifecycle call waits for the registry lock with the GIL held. The registry's own
// initialisation and destruction take the lock with the GIL released first and then hold
// both; init and shutdown, which also start and join the input thread and probe or restore
// the terminal, run with the GIL released and take the lock inside for the registry's part.
constexpr Row kTwins[] = {
    row("init", {}, forward<dulm_init>, Res::Int),
    row("shutdown", {}, forward<dulm_shutdown>, Res::Int),
    row("init_registry", {}, forward<dulm_init_registry>, Res::Int).locked_held(),
    row("destroy_registry", {}, forward<dulm_destroy_registry>, Res::Int).locked_held(),
    row("main_loop", {}, forward<dulm_main_loop>, Res::None),
    row("get_terminal_size", {}, read_terminal_size, kTerminalSizeTuple),
    row("dulm_init", {}, forward<dulm_init>, Res::Int),
    row("dulm_shutdown", {}, forward<dulm_shutdown>, Res::Int),
    row("dulm_init_registry", {}, forward<dulm_init_registry>, Res::Int).locked_held(),
    row("dulm_destroy_registry", {}, forward<dulm_destroy_registry>, Res::Int).locked_held(),
    row("dulm_main_loop", {}, forward<dulm_main_loop>, Res::None),
    row("dulm_get_terminal_size", {}, read_terminal_size, kTerminalSizeTuple),
};

// The GIL is released while the lock is entered or left.
constexpr Row kLock[] = {
    row("dulm_lock", {}, enter_lock, Res::None),
    row("dulm_unlock", {}, leave_lock, Res::None),
    row("dulm_cache_scenes", {}, forward<dulm_scenes_cache_noop>, Res::None),
    row("dulm_restore_scenes", {}, forward<dulm_scenes_cache_noop>, Res::None),
};

constexpr Row kRegistration[] = {
    row("dulm_register_standart_builders", {}, forward<dulm_register_standart_builders>,
        Res::Int),
};

constexpr Row kStats[] = {
    row("get_core_loop_stats", {}, copy_loop_stats, dict_of(kLoopStatsDict))
        .with_doc("Return the most recent native frame timing snapshot as a Python dict."),
};

constexpr Row kTime[] = {
    row("time_now_us", {}, forward<dulm_time_now_us>, Res::UInt64),
    row("dulm_time_now_us", {}, forward<dulm_time_now_us>, Res::UInt64),
};

constexpr Row kTerminalSize[] = {
    row("set_terminal_size", {arg::int32("w"), arg::int32("h")}, store_terminal_size, Res::None)
        .locked()
        .with_doc("Set the engine's terminal dimensions (for geometry/compositor)."),
};

// Holds the GIL for the engine call, but takes the registry lock first with the GIL
// released, so a thread inside dulm_lock() cannot deadlock it.
constexpr Row kUnregister[] = {
    row("py_dulm_builder_unregister", {arg::bytes("namespace_name"), arg::bytes("name")},
        forward<dulm_builder_unregister>, Res::Int)
        .locked_held(),
};

}  // namespace

const RowSpan kLifecycleTwins = rows_of(kTwins);
const RowSpan kLockAndCache = rows_of(kLock);
const RowSpan kBuilderRegistration = rows_of(kRegistration);
const RowSpan kLoopStats = rows_of(kStats);
const RowSpan kClock = rows_of(kTime);
const RowSpan kTerminalSizeSetter = rows_of(kTerminalSize);
const RowSpan kBuilderUnregister = rows_of(kUnregister);

}  // namespace dulm::py
