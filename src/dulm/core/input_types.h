// The input value types KeyboardKey, MouseKey and InputSnapshot: their instance records,
// their attributes (one `Slot` each) and the builders of snapshot objects.
#ifndef DULM_PY_INPUT_TYPES_H
#define DULM_PY_INPUT_TYPES_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "dulm.h"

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
    PyObject *keyboard;         // owned; a KeyboardKey or None when the module fills it
    PyObject *mouse;            // owned; a MouseKey or None when the module fills it
};

extern PyTypeObject keyboard_key_type;
extern PyTypeObject mouse_key_type;
extern PyTypeObject input_snapshot_type;

// One stored attribute of an instance: what it holds and where.
enum class SlotKind : uint8_t {
    Int,     // signed 32-bit, converted as the int parameter kind
    Flag,    // 0 or 1, stored from a value's truth, read as True or False
    Object,  // an owned reference to any object; deleting it stores None
};

struct Slot {
    const char *name;
    SlotKind kind;
    uint32_t offset;
};

#define DULM_INPUT_SLOT(Record, member, kind) \
    ::dulm::py::Slot { #member, ::dulm::py::SlotKind::kind, offsetof(Record, member) }

// Reads a slot of `self` (new reference).
PyObject *slot_get(PyObject *self, const Slot &slot);
// Assigns a value to a slot; a failed conversion leaves the old value. -1 with an error.
int slot_set(PyObject *self, const Slot &slot, PyObject *value);

// A new InputSnapshot with every field 0 and no event objects; null with an error set.
PyObject *empty_snapshot();
// A new InputSnapshot holding new KeyboardKey and MouseKey copies of the record's events
// (None for a missing reference); null with an error set.
PyObject *wrap_input_snapshot(DulmInputEvent ev);

}  // namespace dulm::py

#endif
