// Process-wide state of the extension module, and the set-up hooks of its six types.
#ifndef DULM_PY_MODULE_STATE_H
#define DULM_PY_MODULE_STATE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

namespace dulm::py {

inline constexpr const char kModuleName[] = "dulm.core._dulm_cy";

// One copy per process: the module serves one interpreter and is never torn down.
struct ModuleState {
    PyObject *module = nullptr;  // remembered once an exec step has begun with it
    PyObject *dict = nullptr;    // its namespace
    std::atomic<int32_t> input_listening{0};  // set by listen_input / stop_input_listening
    PyTypeObject *keyboard_key = nullptr;
    PyTypeObject *mouse_key = nullptr;
    PyTypeObject *input_snapshot = nullptr;
    PyTypeObject *native_command_buffer = nullptr;
    PyTypeObject *batch = nullptr;
    PyTypeObject *native_buffer = nullptr;
};

extern ModuleState module_state;

// A static type object with only its header, name and instance size filled; the rest is
// set before it is readied.
inline PyTypeObject blank_type(const char *name, Py_ssize_t basicsize) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    return t;
}

// Readies a type, binds it in the module namespace under its name and makes sure its
// pickling methods are reachable; -1 with a Python error set.
int ready_and_bind_type(ModuleState &st, PyTypeObject *type, const char *name);

// The types, readied by the exec step in this order (each returns 0, or -1 with a Python
// error set). The recorder's hook fills its own table of native methods first; Batch gets
// a copy of that table and NativeCommandBuffer as its base.
int init_input_types(ModuleState &st);  // KeyboardKey, MouseKey, InputSnapshot
int _init_native_command_buffer_type(ModuleState &st);
int init_batch_type(ModuleState &st);
int init_native_buffer_type(ModuleState &st);

}  // namespace dulm::py

#endif
