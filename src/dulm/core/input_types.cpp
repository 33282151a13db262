// The input value types: plain records with every field 0 (and no event objects) when
// made; arguments given to the constructor are accepted and ignored. No instance dict.
// Every stored attribute is one Slot, read and written by the same two functions that the
// pickled state uses.
#include "input_types.h"

#include "binding.h"
#include "module_state.h"

namespace dulm::py {

// ---------------------------------------------------------------------------------------
// Slots

namespace {

// Offsets are in bytes, hence the char pointer. Nothing here checks that self has the record
// layout the slot was made for; the caller must pair them.
int32_t &int_at(PyObject *self, const Slot &s) {
    return *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(self) + s.offset);
}

PyObject *&object_at(PyObject *self, const Slot &s) {
    return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + s.offset);
}

}  // namespace

// Object slots need a non-null pointer: new_snapshot and snapshot_clear store None rather than
// null to keep that true.
PyObject *slot_get(PyObject *self, const Slot &s) {
    switch (s.kind) {
    case SlotKind::Int: return PyLong_FromLong(int_at(self, s));
    case SlotKind::Flag: return PyBool_FromLong(int_at(self, s) != 0);
    case SlotKind::Object: return Py_NewRef(object_at(self, s));
    }
    Py_RETURN_NONE;
}

int slot_set(PyObject *self, const Slot &s, PyObject *value) {
    switch (s.kind) {
    case SlotKind::Int: {
        int32_t v;
        if (convert_int32(value, &v) < 0) return -1;
        int_at(self, s) = v;
        return 0;
    }
    case SlotKind::Flag: {
        // The truth test can fail with -1, which must not reach the field. Otherwise it gives 0 or
        // 1: assigning 5 stores 1, an empty list stores 0.
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) return -1;
        int_at(self, s) = truth;
        return 0;
    }
    case SlotKind::Object:
        // Py_SETREF stores the new reference before releasing the old one, because the release can
        // run Python code that reads this slot again.
        Py_SETREF(object_at(self, s), Py_NewRef(value));
        return 0;
    }
    return 0;
}

namespace {

// ---------------------------------------------------------------------------------------
// Attribute access

PyObject *get_attr(PyObject *self, void *closure) {
    return slot_get(self, *static_cast<const Slot *>(closure));
}

// Python passes a null value when the attribute is deleted. An Object slot then becomes None; Int
// and Flag slots keep their value and raise NotImplementedError.
int set_attr(PyObject *self, PyObject *value, void *closure) {
    const Slot &s = *static_cast<const Slot *>(closure);
    if (value != nullptr) return slot_set(self, s, value);
    if (s.kind == SlotKind::Object) return slot_set(self, s, Py_None);
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return -1;
}

// The order must match the values array in keyboard_from, since assign pairs them by position.
// Swapping btn and code only here would silently store each in the other's field.
constexpr Slot kKeyboardSlots[] = {
    DULM_INPUT_SLOT(KeyboardKeyObject, btn, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, code, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, scancode, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, modifiers, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, pressed, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, repeat, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, has_event, Int),
};

// Same order as the values array in mouse_from, for the same reason.
constexpr Slot kMouseSlots[] = {
    DULM_INPUT_SLOT(MouseKeyObject, event, Int),
    DULM_INPUT_SLOT(MouseKeyObject, btn, Int),
    DULM_INPUT_SLOT(MouseKeyObject, buttons_held, Int),
    DULM_INPUT_SLOT(MouseKeyObject, col, Int),
    DULM_INPUT_SLOT(MouseKeyObject, row, Int),
    DULM_INPUT_SLOT(MouseKeyObject, has_event, Int),
};

// snapshot_getsets picks these by index and uses 4 and 5 twice, so inserting or moving a slot
// means changing that table too.
constexpr Slot kSnapshotSlots[] = {
    DULM_INPUT_SLOT(InputSnapshotObject, term_x, Int),
    DULM_INPUT_SLOT(InputSnapshotObject, term_y, Int),
    DULM_INPUT_SLOT(InputSnapshotObject, consumed_keyboard, Flag),
    DULM_INPUT_SLOT(InputSnapshotObject, consumed_mouse, Flag),
    Slot{"_keyboard", SlotKind::Object, offsetof(InputSnapshotObject, keyboard)},
    Slot{"_mouse", SlotKind::Object, offsetof(InputSnapshotObject, mouse)},
};

// Each slot as a read-write attribute, and the end marker.
template <size_t N>
struct GetSets {
    // One element more than the slots. It stays all null, and its null name tells Python where the
    // table ends: 7 keyboard slots make 8 entries.
    PyGetSetDef defs[N + 1]{};
};

template <size_t N>
GetSets<N> getsets_of(const Slot (&slots)[N]) {
    GetSets<N> g;
    // Each closure is the address of the slot itself, so the slot array must live as long as the
    // type. get_attr and set_attr cast it back to const and only read it.
    for (size_t k = 0; k < N; ++k)
        g.defs[k] = {slots[k].name, get_attr, set_attr, nullptr,
                     const_cast<Slot *>(&slots[k])};
    return g;
}

GetSets<std::size(kKeyboardSlots)> keyboard_getsets = getsets_of(kKeyboardSlots);
GetSets<std::size(kMouseSlots)> mouse_getsets = getsets_of(kMouseSlots);

// `keyboard` and `mouse`: read-only views of `_keyboard` and `_mouse`.
PyGetSetDef snapshot_getsets[] = {
    {"term_x", get_attr, set_attr, nullptr, const_cast<Slot *>(&kSnapshotSlots[0])},
    {"term_y", get_attr, set_attr, nullptr, const_cast<Slot *>(&kSnapshotSlots[1])},
    {"consumed_keyboard", get_attr, set_attr, nullptr, const_cast<Slot *>(&kSnapshotSlots[2])},
    {"consumed_mouse", get_attr, set_attr, nullptr, const_cast<Slot *>(&kSnapshotSlots[3])},
    {"_keyboard", get_attr, set_attr, nullptr, const_cast<Slot *>(&kSnapshotSlots[4])},
    {"_mouse", get_attr, set_attr, nullptr, const_cast<Slot *>(&kSnapshotSlots[5])},
    {"keyboard", get_attr, nullptr, nullptr, const_cast<Slot *>(&kSnapshotSlots[4])},
    {"mouse", get_attr, nullptr, nullptr, const_cast<Slot *>(&kSnapshotSlots[5])},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------------------
// Life of the instances

// tp_alloc zero-fills, which is every integer field 0.
PyObject *new_zeroed(PyTypeObject *type, PyObject *, PyObject *) { return type->tp_alloc(type, 0); }

// tp_alloc leaves both object pointers null, which slot_get could not handle, so they become None
// before the instance is handed out.
PyObject *new_snapshot(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    s->keyboard = Py_NewRef(Py_None);
    s->mouse = Py_NewRef(Py_None);
    return self;
}

// The _keyboard and _mouse setters accept any object, so a snapshot can sit in a reference cycle,
// for example after s._mouse = s. Reporting both references lets the collector find it.
int snapshot_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    Py_VISIT(s->keyboard);
    Py_VISIT(s->mouse);
    return 0;
}

// Stores None, not null: other objects in the cycle being broken may still read this snapshot.
int snapshot_clear(PyObject *self) {
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    Py_SETREF(s->keyboard, Py_NewRef(Py_None));
    Py_SETREF(s->mouse, Py_NewRef(Py_None));
    return 0;
}

void snapshot_dealloc(PyObject *self) {
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    // Untracked first, so that a collection started during the releases below does not visit a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    Py_CLEAR(s->keyboard);
    Py_CLEAR(s->mouse);
    Py_TYPE(self)->tp_free(self);
}

// ---------------------------------------------------------------------------------------
// Snapshot objects from engine records

PyObject *new_instance(PyTypeObject *type) {
    return PyObject_CallNoArgs(reinterpret_cast<PyObject *>(type));
}

// Assigns the values to the slots in order, through the attribute setters.
template <size_t N>
int assign(PyObject *self, const Slot (&slots)[N], const int32_t (&values)[N]) {
    // Both arrays share N, so lists of different lengths do not compile. slot_set does not take
    // over v, so v is released before rc is tested, on success and failure alike.
    for (size_t k = 0; k < N; ++k) {
        PyObject *v = PyLong_FromLong(values[k]);
        if (v == nullptr) return -1;
        const int rc = slot_set(self, slots[k], v);
        Py_DECREF(v);
        if (rc < 0) return -1;
    }
    return 0;
}

PyObject *keyboard_from(const DulmKeyEvent &e) {
    PyObject *k = new_instance(&keyboard_key_type);
    const int32_t values[] = {e.btn, e.code, e.scancode, e.modifiers,
                              e.pressed, e.repeat, e.has_event};
    if (k != nullptr && assign(k, kKeyboardSlots, values) < 0) Py_CLEAR(k);
    return k;
}

PyObject *mouse_from(const DulmMouseEvent &e) {
    PyObject *m = new_instance(&mouse_key_type);
    const int32_t values[] = {e.event, e.btn, e.buttons_held, e.col, e.row, e.has_event};
    if (m != nullptr && assign(m, kMouseSlots, values) < 0) Py_CLEAR(m);
    return m;
}

}  // namespace

PyObject *empty_snapshot() { return new_instance(&input_snapshot_type); }

// The snapshot is complete from the start, with None in both object fields, so a failure only has
// to release snap. Event values are copied into new objects; the result keeps no pointer into ev.
PyObject *wrap_input_snapshot(DulmInputEvent ev) {
    PyObject *snap = new_instance(&input_snapshot_type);
    if (snap == nullptr) return nullptr;
    auto *s = reinterpret_cast<InputSnapshotObject *>(snap);
    s->term_x = ev.term_x;
    s->term_y = ev.term_y;
    // This write bypasses slot_set, so the 0 or 1 rule for flags is applied here: 4 becomes 1.
    s->consumed_keyboard = ev.consumed_keyboard != 0;
    s->consumed_mouse = ev.consumed_mouse != 0;
    PyObject *key = ev.keyboard ? keyboard_from(*ev.keyboard) : Py_NewRef(Py_None);
    if (key == nullptr) {
        Py_DECREF(snap);
        return nullptr;
    }
    // Takes over the reference in key and releases the None set by new_snapshot.
    Py_SETREF(s->keyboard, key);
    PyObject *mouse = ev.mouse ? mouse_from(*ev.mouse) : Py_NewRef(Py_None);
    if (mouse == nullptr) {
        Py_DECREF(snap);
        return nullptr;
    }
    Py_SETREF(s->mouse, mouse);
    return snap;
}

PyTypeObject keyboard_key_type =
    blank_type("dulm.core._dulm_cy.KeyboardKey", sizeof(KeyboardKeyObject));

PyTypeObject mouse_key_type =
    blank_type("dulm.core._dulm_cy.MouseKey", sizeof(MouseKeyObject));

PyTypeObject input_snapshot_type =
    blank_type("dulm.core._dulm_cy.InputSnapshot", sizeof(InputSnapshotObject));

// Type fields are filled in before ready_and_bind_type because PyType_Ready builds the attribute
// descriptors from tp_getset. Each pointer in st is set only once its type is ready and bound.
int init_input_types(ModuleState &st) {
    keyboard_key_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    keyboard_key_type.tp_new = new_zeroed;
    keyboard_key_type.tp_getset = keyboard_getsets.defs;
    mouse_key_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    mouse_key_type.tp_new = new_zeroed;
    mouse_key_type.tp_getset = mouse_getsets.defs;
    // Of the three types only this one holds references to other objects, so only it joins garbage
    // collection and needs its own traverse, clear and dealloc.
    input_snapshot_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    input_snapshot_type.tp_new = new_snapshot;
    input_snapshot_type.tp_traverse = snapshot_traverse;
    input_snapshot_type.tp_clear = snapshot_clear;
    input_snapshot_type.tp_dealloc = snapshot_dealloc;
    input_snapshot_type.tp_getset = snapshot_getsets;
    if (ready_and_bind_type(st, &keyboard_key_type, "KeyboardKey") < 0) return -1;
    st.keyboard_key = &keyboard_key_type;
    if (ready_and_bind_type(st, &mouse_key_type, "MouseKey") < 0) return -1;
    st.mouse_key = &mouse_key_type;
    if (ready_and_bind_type(st, &input_snapshot_type, "InputSnapshot") < 0) return -1;
    st.input_snapshot = &input_snapshot_type;
    return 0;
}

}  // namespace dulm::py
