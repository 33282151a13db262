// The input value types: plain records with every field 0 (and no event objects) when
// made; arguments given to the constructor are accepted and ignored. No instance dict.
#include "input_types.h"

#include "module_state.h"

namespace dulm::py {
namespace {

// tp_alloc zero-fills, which is every integer field 0.
PyObject *new_zeroed(PyTypeObject *type, PyObject *, PyObject *) { return type->tp_alloc(type, 0); }

PyObject *new_snapshot(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    s->keyboard = Py_NewRef(Py_None);
    s->mouse = Py_NewRef(Py_None);
    return self;
}

int snapshot_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(s->keyboard);
    Py_VISIT(s->mouse);
    return 0;
}

int snapshot_clear(PyObject *self) {
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    Py_SETREF(s->keyboard, Py_NewRef(Py_None));
    Py_SETREF(s->mouse, Py_NewRef(Py_None));
    return 0;
}

void snapshot_dealloc(PyObject *self) {
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(s->keyboard);
    Py_CLEAR(s->mouse);
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
}

}  // namespace

PyTypeObject keyboard_key_type =
    blank_type("dulm.core._dulm_cy.KeyboardKey", sizeof(KeyboardKeyObject));

PyTypeObject mouse_key_type =
    blank_type("dulm.core._dulm_cy.MouseKey", sizeof(MouseKeyObject));

PyTypeObject input_snapshot_type =
    blank_type("dulm.core._dulm_cy.InputSnapshot", sizeof(InputSnapshotObject));

int init_input_types(ModuleState &st) {
    keyboard_key_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    keyboard_key_type.tp_new = new_zeroed;
    mouse_key_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    mouse_key_type.tp_new = new_zeroed;
    input_snapshot_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    input_snapshot_type.tp_new = new_snapshot;
    input_snapshot_type.tp_traverse = snapshot_traverse;
    input_snapshot_type.tp_clear = snapshot_clear;
    input_snapshot_type.tp_dealloc = snapshot_dealloc;
    if (ready_and_bind_type(st, &keyboard_key_type, "KeyboardKey") < 0) return -1;
    st.keyboard_key = &keyboard_key_type;
    if (ready_and_bind_type(st, &mouse_key_type, "MouseKey") < 0) return -1;
    st.mouse_key = &mouse_key_type;
    if (ready_and_bind_type(st, &input_snapshot_type, "InputSnapshot") < 0) return -1;
    st.input_snapshot = &input_snapshot_type;
    return 0;
}

}  // namespace dulm::py
