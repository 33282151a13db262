// Handing a recorder's stream to the engine: build, execute, enqueue, commit and their
// kin, the with-block, the pickling refusals, and the module functions that execute or
// queue streams that are already bytes.
#include "recorder.h"

namespace dulm::py {
namespace {

// Turns a recorder's commands into one bytes stream and either runs it at once or queues it for a
// later commit. Recorder methods enter through a step that calls a body, and the bodies reach
// build, enqueue and execute through the recorder's table. A with-block makes the recorder the
// active one and, when left without an exception, queues what was recorded. The module functions
// skip the recorder: take_stream checks the argument and the row's engine call reads it. The
// engine reads streams with the GIL released, so the bytes object must stay referenced until it
// returns.
PyObject *no_len() {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
}

// The stream arguments: exactly bytes; None passes the type test and has no length.
int check_stream(PyObject *data) {
    if (data == Py_None) {
        no_len();
        return -1;
    }
    if (PyBytes_CheckExact(data)) return 0;
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "data",
                 "bytes", Py_TYPE(data)->tp_name);
    return -1;
}

// Hands a bytes stream to the engine with the GIL released.
template <int (*Engine)(const void *, size_t)>
int hand_over(PyObject *stream) {
    int rc;
    // The caller's reference keeps the immutable buffer in place while other threads run. Nothing
    // between these two macros may create, release or call Python objects.
    Py_BEGIN_ALLOW_THREADS
    rc = Engine(PyBytes_AS_STRING(stream), static_cast<size_t>(PyBytes_GET_SIZE(stream)));
    Py_END_ALLOW_THREADS
    return rc;
}

constexpr auto run_stream = hand_over<dulm_execute_command_buffer>;
constexpr auto queue_stream = hand_over<dulm_batch_enqueue>;

// clear() as an ordinary method call; 0, or -1 with its error.
int call_clear(PyObject *self) {
    PyObject *r = PyObject_CallMethodNoArgs(self, recorder_names.clear);
    if (r == nullptr) return -1;
    Py_DECREF(r);
    return 0;
}

// The result may be None as well as bytes, so a caller must test for None before hand_over reads
// the object as bytes.
PyObject *build_through_table(PyObject *self) {
    return through_table(self, recorder_names.build, Returns::Bytes,
                         as_recorder(self)->table->build);
}

// ---------------------------------------------------------------------------------------
// The native bodies of the stream entries

PyObject *serialize_body(PyObject *self) { return build_through_table(self); }

// Builds, empties the recorder, then runs the stream at once.
PyObject *execute_body(PyObject *self) {
    // An empty recorder answers 0 without building, clearing or calling the engine.
    if (as_recorder(self)->cmd_count == 0) return PyLong_FromLong(0);
    PyObject *stream = build_through_table(self);
    if (stream == nullptr) return nullptr;
    // Clearing comes before the run, so the commands are gone even if the engine then returns a
    // negative code. If clear() fails, the stream is dropped without being run.
    if (call_clear(self) < 0) {
        Py_DECREF(stream);
        return nullptr;
    }
    if (stream == Py_None) {
        Py_DECREF(stream);
        return no_len();
    }
    const int rc = run_stream(stream);
    Py_DECREF(stream);
    return PyLong_FromLong(rc);
}

// Builds and queues the stream; the recorder is emptied only once the queue took it, so
// a stream the engine could not copy stays recorded.
PyObject *enqueue_body(PyObject *self) {
    if (as_recorder(self)->cmd_count == 0) return PyLong_FromLong(0);
    PyObject *stream = build_through_table(self);
    if (stream == nullptr) return nullptr;
    if (stream == Py_None) {
        Py_DECREF(stream);
        return no_len();
    }
    const int rc = queue_stream(stream);
    Py_DECREF(stream);
    // A negative code skips clear() and goes back to the caller as a plain int; enqueue_or_raise
    // is what turns it into an exception.
    if (rc >= 0 && call_clear(self) < 0) return nullptr;
    return PyLong_FromLong(rc);
}

// enqueue through the table; a stream that was not queued raises MemoryError.
int enqueue_or_raise(PyObject *self) {
    PyObject *r = through_table(self, recorder_names.enqueue, Returns::Int,
                                as_recorder(self)->table->enqueue);
    if (r == nullptr) return -1;
    const long rc = PyLong_AsLong(r);
    Py_DECREF(r);
    if (rc < 0) {
        PyErr_SetString(PyExc_MemoryError, "Out of memory queueing the command stream");
        return -1;
    }
    return 0;
}

// With nothing recorded, enqueue_body gives 0, enqueue_or_raise accepts it and the global commit
// still runs. A failed enqueue returns before the commit.
PyObject *commit_body(PyObject *self) {
    if (enqueue_or_raise(self) < 0) return nullptr;
    Py_BEGIN_ALLOW_THREADS
    dulm_batch_global_commit();
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject *execute_native_body(PyObject *self) {
    return through_table(self, recorder_names.execute, Returns::Int,
                         as_recorder(self)->table->execute);
}

// Ignores the recorder it is called on, whose own commands stay as they are. The engine's code is
// returned as an int, negative or not.
PyObject *execute_serialized_body(PyObject *, PyObject *data) {
    if (check_stream(data) < 0) return nullptr;
    return PyLong_FromLong(run_stream(data));
}

// ---------------------------------------------------------------------------------------
// The with-block

// `command_buffer` of the package's module command_buffer, imported as `from
// .command_buffer import command_buffer` would; a new reference or null.
PyObject *import_command_buffer() {
    const RecorderNames &n = recorder_names;
    // Level 1 makes the import relative to the package described by module_state.dict.
    PyObject *mod = PyImport_ImportModuleLevelObject(n.command_buffer, module_state.dict, nullptr,
                                                     n.fromlist, 1);
    if (mod == nullptr) return nullptr;
    PyObject *attr = PyObject_GetAttr(mod, n.command_buffer);
    if (attr != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        Py_DECREF(mod);
        return attr;
    }
    // As the import statement does, a missing attribute falls back to a loaded submodule: for a
    // module named pkg.command_buffer the key looked up is pkg.command_buffer.command_buffer.
    // Other attribute errors have already been passed on above.
    PyErr_Clear();
    PyObject *mod_name = PyObject_GetAttrString(mod, "__name__");
    Py_DECREF(mod);
    PyObject *full = mod_name ? PyUnicode_FromFormat("%U.%U", mod_name, n.command_buffer) : nullptr;
    Py_XDECREF(mod_name);
    PyObject *sub = full ? PyImport_GetModule(full) : nullptr;
    Py_XDECREF(full);
    // PyImport_GetModule returns null without an exception when the module is not loaded, so the
    // error has to be set here.
    if (sub == nullptr && !PyErr_Occurred())
        PyErr_Format(PyExc_ImportError, "cannot import name %S", n.command_buffer);
    return sub;
}

int enter_step(Call &c, PyObject **result) {
    PyObject *cb = import_command_buffer();
    if (cb == nullptr) return -1;
    PyObject *token = PyObject_CallMethodOneArg(cb, recorder_names.set_active, c.self);
    Py_DECREF(cb);
    if (token == nullptr) return -1;
    // Keeps what set_active returned, because __exit__ must hand it to reset_active. The field
    // owns the reference, and any earlier token is released once the new one is stored.
    Py_XSETREF(as_recorder(c.self)->active_token, token);
    *result = Py_NewRef(c.self);
    return 1;
}

// The active recorder is reset before anything is queued, so a failing enqueue no longer leaves
// this one active. The result is None, which is false, so an exception from the block carries on.
int exit_step(Call &c, PyObject **result) {
    RecorderObject *self = as_recorder(c.self);
    PyObject *cb = import_command_buffer();
    if (cb == nullptr) return -1;
    if (self->active_token != nullptr && self->active_token != Py_None) {
        PyObject *r =
            PyObject_CallMethodOneArg(cb, recorder_names.reset_active, self->active_token);
        if (r == nullptr) {
            Py_DECREF(cb);
            return -1;
        }
        Py_DECREF(r);
        // Marks the token as used, so a second __exit__ does not reset it again. When reset_active
        // fails, the token is kept.
        Py_XSETREF(self->active_token, Py_NewRef(Py_None));
    }
    Py_DECREF(cb);
    // exc_type is None when the block ended normally. After an exception nothing is queued and the
    // commands stay in the recorder. Queueing here does not commit.
    if (c.py[0] == Py_None) {
        PyObject *empty = PyObject_CallMethodNoArgs(c.self, recorder_names.is_empty);
        if (empty == nullptr) return -1;
        const int truth = PyObject_IsTrue(empty);
        Py_DECREF(empty);
        if (truth < 0) return -1;
        if (!truth && enqueue_or_raise(c.self) < 0) return -1;
    }
    *result = Py_NewRef(Py_None);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Rows

Native no_call(Call &) { return Native{}; }

// Adapts a body to a row's step: 1 says *result is filled, -1 that an exception is set.
// take_stream returns 0 instead, which lets its rows go on to their engine call.
template <PyObject *(*Body)(PyObject *)>
int body_step(Call &c, PyObject **result) {
    *result = Body(c.self);
    return *result ? 1 : -1;
}

// Calls the table's entry rather than execute_serialized_body, so the recorder's table decides
// what runs.
int execute_serialized_step(Call &c, PyObject **result) {
    *result = as_recorder(c.self)->table->execute_serialized(c.self, c.py[0]);
    return *result ? 1 : -1;
}

// For methods without arguments, where the step does all the work and no_call stands in for the
// engine call. The default for where is evaluated at the call site, so each row carries its own
// source position.
constexpr Row method(const char *name, Prepare step,
                     std::source_location where = std::source_location::current()) {
    return row(name, {}, no_call, Res::None, where).held().counting().before(step);
}

// build runs build_stream itself, while serialize and execute_native go back through the table
// under the names build and execute.
constexpr Row kStream[] = {
    method("build", body_step<build_stream>),
    method("execute", body_step<execute_body>),
    method("enqueue", body_step<enqueue_body>),
    method("commit", body_step<commit_body>),
    method("execute_native", body_step<execute_native_body>),
    method("serialize", body_step<serialize_body>),
    row("execute_serialized", {arg::object("data")}, no_call, Res::None)
        .held()
        .before(execute_serialized_step),
};

constexpr Row kProtocol[] = {
    method("__enter__", enter_step),
    row("__exit__", {arg::object("exc_type"), arg::object("exc_val"), arg::object("exc_tb")},
        no_call, Res::None)
        .held()
        .before(exit_step),
    method("__reduce__", refuse_pickling),
    row("__setstate__", {arg::object("state")}, no_call, Res::None).held().before(refuse_pickling),
};

constexpr Row kBatchPicklingRows[] = {
    method("__reduce__", refuse_pickling),
    row("__setstate__", {arg::object("state")}, no_call, Res::None).held().before(refuse_pickling),
};

// The module functions take a bytes stream; the engine reads it in place with the GIL
// released (the argument keeps it alive), so its address and size travel in a[1], a[2].
int take_stream(Call &c, PyObject **) {
    if (check_stream(c.py[0]) < 0) return -1;
    c.a[1].s = PyBytes_AS_STRING(c.py[0]);
    c.a[2].u = static_cast<uint64_t>(PyBytes_GET_SIZE(c.py[0]));
    return 0;
}

// Relies on take_stream having filled slots 1 and 2, so each row using this function needs
// .before(take_stream). It must not touch Python objects, as the GIL is released.
Native execute_data(Call &c) {
    return to_native(dulm_execute_command_buffer(c.str(1), static_cast<size_t>(c.u64(2))));
}

Native enqueue_data(Call &c) {
    return to_native(dulm_batch_enqueue(c.str(1), static_cast<size_t>(c.u64(2))));
}

constexpr Row kStreamFunctionRows[] = {
    row("execute_command_buffer", {arg::object("data")}, execute_data, Res::Int)
        .before(take_stream),
    row("dulm_execute_command_buffer", {arg::object("data")}, execute_data, Res::Int)
        .before(take_stream),
    row("batch_enqueue", {arg::object("data")}, enqueue_data, Res::Int).before(take_stream),
    row("dulm_batch_enqueue_bytes", {arg::object("data")}, enqueue_data, Res::Int)
        .before(take_stream),
};

// Only the executor registration is held; the other rows make their engine call with the GIL
// released.
constexpr Row kBatchHookRows[] = {
    row("py_dulm_batch_enqueue", {arg::object("data")}, enqueue_data, Res::Int).before(take_stream),
    row("py_dulm_batch_clear_pending", {}, forward<dulm_batch_clear_pending>, Res::None),
    row("py_dulm_batch_global_commit", {}, forward<dulm_batch_global_commit>, Res::None),
    row("py_dulm_command_buffer_register_batch_executor", {},
        forward<dulm_command_buffer_register_batch_executor>, Res::None)
        .held(),
};

}  // namespace

// The entries are positional and must follow the member order of RecorderTable. Several share a
// signature, so a swap would still compile: with execute_body and enqueue_body exchanged, commit
// would run the stream instead of queueing it.
const RecorderTable kRecorderTable = {
    ensure_cmd_cap,  ensure_str_cap,      intern,         alloc_cmd,
    build_stream,    execute_body,        enqueue_body,   commit_body,
    execute_native_body, serialize_body,  execute_serialized_body,
};

const RowSpan kStreamMethods = recorder_methods(kStream);
const RowSpan kRecorderProtocol = recorder_methods(kProtocol);
const RowSpan kBatchPickling = {kBatchPicklingRows, std::size(kBatchPicklingRows),
                                &module_state.batch};
const RowSpan kStreamFunctions = rows_of(kStreamFunctionRows);
const RowSpan kBatchHooks = rows_of(kBatchHookRows);

}  // namespace dulm::py
