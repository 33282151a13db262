// The input value types KeyboardKey, MouseKey and InputSnapshot: their instance records.
#ifndef DULM_PY_INPUT_TYPES_H
#define DULM_PY_INPUT_TYPES_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace dulm::py {

struct KeyboardKeyObject {
    PyObject_HEAD
    int32_t btn;
    int32_t code;
    int32_t scancode;
    int32_t modifiers;
    int32_t pressed;
    int32_t repeat;
    int32_t has_event;
};

struct MouseKeyObject {
    PyObject_HEAD
    int32_t event;
    int32_t btn;
    int32_t buttons_held;
    int32_t col;
    int32_t row;
    int32_t has_event;
};

struct InputSnapshotObject {
    PyObject_HEAD
    int32_t term_x;
    int32_t term_y;
    int32_t consumed_keyboard;  // 0 or 1
    int32_t consumed_mouse;     // 0 or 1
    PyObject *keyboard;         // owned; a KeyboardKey or None
    PyObject *mouse;            // owned; a MouseKey or None
};

extern PyTypeObject keyboard_key_type;
extern PyTypeObject mouse_key_type;
extern PyTypeObject input_snapshot_type;

}  // namespace dulm::py

#endif
