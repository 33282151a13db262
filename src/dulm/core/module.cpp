// The extension module _dulm_cy: its definition, the create and exec steps, and the order
// in which the exec step readies the types and binds the module functions.
#include <atomic>

#include "binding.h"
#include "function_tables.h"
#include "module_state.h"
#include "recorder.h"

namespace dulm::py {

// One state for the whole process, shared by the create and exec steps and the bound functions. It
// cannot tell interpreters apart, so create admits only one.
ModuleState module_state;

namespace {

// The interpreter the module was first created in; -1 before the first create step.
std::atomic<int64_t> first_interpreter{-1};

// ---------------------------------------------------------------------------------------
// The binding order: tables of rows, and the two statements of the module body.

int reset_input_listening() {
    // Runs just before kInputListening is bound, so a fresh import starts with empty snapshots
    // until listen_input is called.
    module_state.input_listening = 0;
    return 0;
}

int install_batch_executor() {
    dulm_command_buffer_register_batch_executor();
    return 0;
}

// Exactly one of the two pointers is set, by bind or run. bind_all tests rows first and calls
// statement otherwise, so a step with neither would call null.
struct Step {
    const RowSpan *rows;
    int (*statement)();
};

// Keeps the address of the span, not a copy, so the argument must be a namespace-scope table. The
// span is read only when bind_all runs, so the order in which globals of different source files
// are initialised does not matter.
constexpr Step bind(const RowSpan &span) { return {&span, nullptr}; }
constexpr Step run(int (*statement)()) { return {nullptr, statement}; }

// In source order. Later tables (widget bindings, the recorder's methods, the pixel
// rendering functions and hooks) join at their places in this list.
const Step kBindingOrder[] = {
    bind(kLifecycleTwins),
    bind(kMouseCapture),
    bind(kLockAndCache),
    bind(kSceneCore),
    bind(kObjectCreate),
    bind(kBufferRows),
    bind(kObjectInspect),
    bind(kSceneInspect),
    bind(kBuilderRegistration),
    // the widget functions, widget by widget
    bind(kWidgetText),
    bind(kWidgetButtons),
    bind(kWidgetEntry),
    bind(kWidgetCanvas),
    bind(kWidgetStack),
    bind(kWidgetDialog),
    bind(kWidgetSplitPane),
    bind(kWidgetScrollContainer),
    bind(kWidgetGrid),
    run(reset_input_listening),
    bind(kInputListening),
    bind(kLoopStats),
    bind(kKeyboardKeyPickling),
    bind(kMouseKeyPickling),
    bind(kInputSnapshotPickling),
    // the command-stream functions
    bind(kStreamFunctions),
    bind(kClock),
    // the streaming, patch and native-buffer rendering functions
    bind(kRenderStreaming),
    bind(kPixelPatches),
    // the methods of NativeCommandBuffer, then Batch's own pickling pair
    bind(kRecorderBasics),
    bind(kSceneRecordMethods),
    bind(kSceneAliases),
    bind(kBufferRecordMethods),
    bind(kProgressRecordMethods),
    bind(kProgressAliases),
    bind(kTextRecordMethods),
    bind(kButtonRecordMethods),
    bind(kTagRecordMethods),
    bind(kIndicatorRecordMethods),
    bind(kInputRecordMethods),
    bind(kCanvasRecordMethods),
    bind(kListRecordMethods),
    bind(kScrollContainerRecordMethods),
    bind(kStackRecordMethods),
    bind(kSplitPaneRecordMethods),
    bind(kGridRecordMethods),
    bind(kDialogRecordMethods),
    bind(kRecorderProtocol),
    bind(kStreamMethods),
    bind(kBatchPickling),
    bind(kTerminalSizeSetter),
    bind(kSceneSelect),
    bind(kCompositeScene),
    bind(kBufferResolve),
    bind(kColourRound),
    bind(kPipelineTick),
    bind(kSceneRedraw),
    bind(kNativeBufferMethods),
    bind(kFastFillSymbols),
    bind(kInjectKey),
    // the widget hooks
    bind(kWidgetTextHooks),
    bind(kWidgetButtonHooks),
    bind(kWidgetEntryHooks),
    bind(kWidgetScrollContainerHooks),
    bind(kObjectCreateEx),
    bind(kEngineHooks),
    bind(kUnicodeHooks),
    bind(kRendererStatsHooks),
    bind(kBatchHooks),
    bind(kBuilderUnregister),
    bind(kTerminalInfo),
    run(install_batch_executor),
    bind(kUnpickling),
};

// ---------------------------------------------------------------------------------------
// The create step

// Copies module_spec.<from> into the namespace as <to>; a missing attribute is skipped.
int copy_spec_attr(PyObject *module_spec, const char *from, PyObject *dict, const char *to,
                   bool skip_none) {
    PyObject *v = PyObject_GetAttrString(module_spec, from);
    if (v == nullptr) {
        // Only a missing attribute is skipped; another error raised during the lookup goes back to
        // the caller.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    int rc = 0;
    // skip_none is used for submodule_search_locations, which is None for a module that is not a
    // package. Setting __path__ anyway would make the module look like one.
    if (!(skip_none && v == Py_None)) rc = PyDict_SetItemString(dict, to, v);
    Py_DECREF(v);
    return rc;
}

PyObject *create(PyObject *module_spec, PyModuleDef *) {
    const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    int64_t expected = -1;
    // The first call swaps -1 for its own id. Later swaps fail and load the stored id into
    // expected, so with 0 stored a call from interpreter 0 goes on and one from interpreter 1 gets
    // the ImportError.
    if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    // A repeated import gets the existing module with a new reference, and exec then finds the
    // same pointer and does nothing.
    if (module_state.module != nullptr) return Py_NewRef(module_state.module);
    PyObject *name = PyObject_GetAttrString(module_spec, "name");
    if (name == nullptr) return nullptr;
    PyObject *m = PyModule_NewObject(name);
    Py_DECREF(name);
    if (m == nullptr) return nullptr;
    PyObject *d = PyModule_GetDict(m);
    if (copy_spec_attr(module_spec, "loader", d, "__loader__", false) < 0 ||
        copy_spec_attr(module_spec, "origin", d, "__file__", false) < 0 ||
        copy_spec_attr(module_spec, "parent", d, "__package__", false) < 0 ||
        copy_spec_attr(module_spec, "submodule_search_locations", d, "__path__", true) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

// ---------------------------------------------------------------------------------------
// The exec step

int check_runtime_version() {
    // Py_Version belongs to the running interpreter, the PY_ macros to the headers used for
    // building. The major number is in the top byte and the minor in the next; the lower parts are
    // ignored.
    const int major = static_cast<int>((Py_Version >> 24) & 0xff);
    const int minor = static_cast<int>((Py_Version >> 16) & 0xff);
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return 0;
    // Negative only when the warning filters turn the warning into an exception, in which case the
    // import fails.
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compile time Python version %d.%d of module '%.100s' %s runtime "
                            "version %d.%d",
                            PY_MAJOR_VERSION, PY_MINOR_VERSION, kModuleName, "does not match",
                            major, minor);
}

int enter_in_sys_modules(PyObject *m) {
    PyObject *modules = PyImport_GetModuleDict();
    const int has = PyDict_ContainsString(modules, kModuleName);
    if (has < 0) return -1;
    return has ? 0 : PyDict_SetItemString(modules, kModuleName, m);
}

int ready_types() {
    ModuleState &st = module_state;
    if (init_input_types(st) < 0) return -1;
    if (_init_native_command_buffer_type(st) < 0) return -1;
    if (init_batch_type(st) < 0) return -1;
    return init_native_buffer_type(st);
}

int bind_all() {
    for (const Step &s : kBindingOrder) {
        const int rc = s.rows ? bind_rows(*s.rows, module_state.dict) : s.statement();
        if (rc < 0) return -1;
    }
    return 0;
}

int exec_steps(PyObject *m) {
    // A borrowed reference, valid as long as module_state.module holds the module. It is set first
    // because the type and function binding below goes through it.
    module_state.dict = PyModule_GetDict(m);
    PyObject *builtins = PyImport_ImportModule("builtins");
    if (builtins == nullptr) return -1;
    const int rc = PyDict_SetItemString(module_state.dict, "__builtins__", builtins);
    Py_DECREF(builtins);
    if (rc < 0) return -1;
    if (check_runtime_version() < 0) return -1;
    if (enter_in_sys_modules(m) < 0) return -1;
    if (ready_function_type() < 0) return -1;
    if (ready_types() < 0) return -1;
    return bind_all();
}

int exec(PyObject *m) {
    // create returns the existing module on a repeated import, so the same pointer means there is
    // nothing left to do. A second module object would overwrite the shared module_state, so it is
    // refused.
    if (module_state.module != nullptr) {
        if (module_state.module == m) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module '_dulm_cy' has already been imported. Re-initialisation is not "
                        "supported.");
        return -1;
    }
    module_state.module = Py_NewRef(m);
    if (exec_steps(m) == 0) return 0;
    // Python requires an exception to be set whenever exec returns -1, so a step that failed
    // without one gets a general ImportError.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init dulm.core._dulm_cy");
    add_traceback("init dulm.core._dulm_cy", "dulm/core/module.cpp", __LINE__);
    // Dropped so that a later import attempt is not turned away by the check at the top. The dict
    // is borrowed, so it is only set to null.
    Py_CLEAR(module_state.module);
    module_state.dict = nullptr;
    return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(create)},
    {Py_mod_exec, reinterpret_cast<void *>(exec)},
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

// m_size is 0 because the state lives in module_state, not in the module object; a negative size
// is not allowed together with create and exec slots.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_dulm_cy",  // m_name
    nullptr,     // m_doc
    0,           // m_size
    no_methods,  // m_methods
    slots,       // m_slots
    nullptr,     // m_traverse
    nullptr,     // m_clear
    nullptr,     // m_free
};

}  // namespace

// Needs st.dict to be set and the type's own fields to be filled in. The __reduce__ lookup is only
// a check that pickling has an entry point: the reference is dropped at once, and a failed lookup
// is reported as a RuntimeError naming the type.
int ready_and_bind_type(ModuleState &st, PyTypeObject *type, const char *name) {
    if (PyType_Ready(type) < 0) return -1;
    if (PyDict_SetItemString(st.dict, name, reinterpret_cast<PyObject *>(type)) < 0) return -1;
    PyObject *reduce = PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), "__reduce__");
    if (reduce == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "Unable to initialize pickling for %.200s",
                     type->tp_name);
        return -1;
    }
    Py_DECREF(reduce);
    return 0;
}

}  // namespace dulm::py

// Hands over only the definition; no module exists yet. The import system then calls create and
// exec through the slots.
PyMODINIT_FUNC PyInit__dulm_cy(void) { return PyModuleDef_Init(&dulm::py::definition); }
