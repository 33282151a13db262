// Input functions: the mouse capture, starting and stopping the input thread, taking and
// peeking at input snapshots, and the key-injection entry point that is not offered.
#include "function_tables.h"
#include "input_types.h"
#include "module_state.h"
#include "terminal/input_thread_internal.h"

namespace dulm::py {
namespace {

// ---- listening: the module flag is only touched with the GIL held

PyObject *mark_listening(Call &, Native) {
    module_state.input_listening = 1;
    Py_RETURN_NONE;
}

int clear_listening(Call &, PyObject **) {
    module_state.input_listening = 0;
    return 0;
}

// ---- snapshots: the record and both events, copied under the input lock

struct SnapshotCopy {
    DulmInputEvent event;
    DulmKeyEvent key;
    DulmMouseEvent mouse;
};

// Not listening: an empty snapshot at once, without the engine.
int empty_unless_listening(Call &, PyObject **result) {
    if (module_state.input_listening != 0) return 0;
    *result = empty_snapshot();
    return *result ? 1 : -1;
}

Native take_snapshot(Call &c) {
    SnapshotCopy &s = c.record<SnapshotCopy>();
    dulm_get_input_snapshot_copy(&s.event, &s.key, &s.mouse);
    return Native{};
}

Native peek_snapshot(Call &c) {
    SnapshotCopy &s = c.record<SnapshotCopy>();
    dulm_peek_input_snapshot_copy(&s.event, &s.key, &s.mouse);
    return Native{};
}

PyObject *snapshot_object(Call &c, Native) {
    return wrap_input_snapshot(c.record_as<SnapshotCopy>().event);
}

constexpr Result kSnapshotResult = custom(snapshot_object);

// ---- key injection is not offered

int refuse_injection(Call &, PyObject **) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return -1;
}

Native nothing(Call &) { return Native{}; }

constexpr Row kCapture[] = {
    row("dulm_mouse_capture_begin", {arg::int32("uid")}, forward<dulm_mouse_capture_begin>,
        Res::Int),
    row("dulm_mouse_capture_end", {arg::int32("uid")}, forward<dulm_mouse_capture_end>,
        Res::Int),
    row("dulm_get_mouse_capture_uid", {}, forward<dulm_get_mouse_capture_uid>, Res::Int),
};

constexpr Row kListening[] = {
    row("listen_input", {}, forward<dulm_listen_input>, custom(mark_listening)),
    row("stop_input_listening", {}, forward<dulm_stop_input_listening>, Res::None)
        .before(clear_listening),
    row("get_input_snapshot", {}, take_snapshot, kSnapshotResult)
        .before(empty_unless_listening)
        .with_doc("Return input snapshot as a lightweight Python object.\n"
                  "    Returns empty snapshot if listen_input() has not been called."),
    row("peek_input_snapshot", {}, peek_snapshot, kSnapshotResult)
        .before(empty_unless_listening)
        .with_doc("Return the latest native input snapshot without consuming queued events."),
};

constexpr Row kInject[] = {
    row("dulm_inject_key", {arg::object("key"), arg::object("is_down")}, nothing, Res::None)
        .before(refuse_injection)
        .held(),
};

}  // namespace

const RowSpan kMouseCapture = rows_of(kCapture);
const RowSpan kInputListening = rows_of(kListening);
const RowSpan kInjectKey = rows_of(kInject);

}  // namespace dulm::py
