// The pickled state of the input value types: `__reduce__` describes an instance as a state
// tuple (fields in alphabetical order, then an optional instance dict) guarded by a layout
// checksum; `__setstate__` and the module-level unpickling functions load such a tuple.
// The pickled form is an outside format: the accepted checksums name the layouts that
// other builds write.
#include "function_tables.h"
#include "input_types.h"
#include "module_state.h"

namespace dulm::py {
namespace {

// One description per type drives all the shared code below, so supporting another type means
// adding a slot list and a description, not new logic. An item's index in `slots` is its index in
// the state tuple, and an instance dict, if there is one, sits at index `count`.
struct PickledType {
    PyTypeObject *type;
    const Slot *slots;  // in state order
    int count;
    const char *field_list;  // as the checksum error names the fields
    // All three are accepted when loading, and all are read with the same slot order.
    int32_t checksums[3];    // the first is the one written
    const char *unpickler;   // the module-level function that rebuilds an instance
    bool has_events;         // InputSnapshot: event objects need the set-state form
};

// The tuple carries no field names, so this order is part of the pickled format. Moving, adding or
// removing an entry changes what existing pickles mean; the checksums and the `field_list` text
// have to change along with it.
constexpr Slot kKeyboardState[] = {
    DULM_INPUT_SLOT(KeyboardKeyObject, btn, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, code, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, has_event, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, modifiers, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, pressed, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, repeat, Int),
    DULM_INPUT_SLOT(KeyboardKeyObject, scancode, Int),
};

constexpr Slot kMouseState[] = {
    DULM_INPUT_SLOT(MouseKeyObject, btn, Int),
    DULM_INPUT_SLOT(MouseKeyObject, buttons_held, Int),
    DULM_INPUT_SLOT(MouseKeyObject, col, Int),
    DULM_INPUT_SLOT(MouseKeyObject, event, Int),
    DULM_INPUT_SLOT(MouseKeyObject, has_event, Int),
    DULM_INPUT_SLOT(MouseKeyObject, row, Int),
};

// The first two entries are written out by hand because their pickled names carry an underscore
// that the struct members lack. The underscore sorts before lowercase letters, so they lead the
// alphabetical order.
constexpr Slot kSnapshotState[] = {
    Slot{"_keyboard", SlotKind::Object, offsetof(InputSnapshotObject, keyboard)},
    Slot{"_mouse", SlotKind::Object, offsetof(InputSnapshotObject, mouse)},
    DULM_INPUT_SLOT(InputSnapshotObject, consumed_keyboard, Flag),
    DULM_INPUT_SLOT(InputSnapshotObject, consumed_mouse, Flag),
    DULM_INPUT_SLOT(InputSnapshotObject, term_x, Int),
    DULM_INPUT_SLOT(InputSnapshotObject, term_y, Int),
};

// Each of these goes into every new pickle of its type and is compared again on loading, so a
// changed value makes pickles that carry the old one unreadable unless it stays in the accepted
// list.
constexpr int32_t DULM_PICKLE_CHECKSUM_KEYBOARD_KEY = 0xfd28a93;
constexpr int32_t DULM_PICKLE_CHECKSUM_MOUSE_KEY = 0x4465b4f;
constexpr int32_t DULM_PICKLE_CHECKSUM_INPUT_SNAPSHOT = 0xedf3607;

const PickledType kKeyboardKey = {
    &keyboard_key_type,
    kKeyboardState,
    static_cast<int>(std::size(kKeyboardState)),
    "btn, code, has_event, modifiers, pressed, repeat, scancode",
    {DULM_PICKLE_CHECKSUM_KEYBOARD_KEY, 0x45de4ec, 0x4df6bf3},
    "_unpickle_KeyboardKey",
    false,
};

const PickledType kMouseKey = {
    &mouse_key_type,
    kMouseState,
    static_cast<int>(std::size(kMouseState)),
    "btn, buttons_held, col, event, has_event, row",
    {DULM_PICKLE_CHECKSUM_MOUSE_KEY, 0x55c000d, 0xa0bf028},
    "_unpickle_MouseKey",
    false,
};

const PickledType kInputSnapshot = {
    &input_snapshot_type,
    kSnapshotState,
    static_cast<int>(std::size(kSnapshotState)),
    "_keyboard, _mouse, consumed_keyboard, consumed_mouse, term_x, term_y",
    {DULM_PICKLE_CHECKSUM_INPUT_SNAPSHOT, 0xc65124c, 0xb826311},
    "_unpickle_InputSnapshot",
    true,
};

// ---------------------------------------------------------------------------------------
// The set-state step: fields in state order, then the optional instance dict. The first
// failure stops it; fields assigned so far keep their new values.

int set_state(const PickledType &t, PyObject *self, PyObject *state) {
    // The length is checked field by field, not up front. A five-item state for a MouseKey, which
    // has six fields, assigns `btn` to `has_event` and then raises IndexError at index 5. Items
    // after the instance dict are ignored.
    const Py_ssize_t size = PyTuple_GET_SIZE(state);
    for (int k = 0; k < t.count; ++k) {
        if (k >= size) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return -1;
        }
        if (slot_set(self, t.slots[k], PyTuple_GET_ITEM(state, k)) < 0) return -1;
    }
    if (size <= t.count) return 0;
    PyObject *extra = PyTuple_GET_ITEM(state, t.count);
    const int truth = PyObject_IsTrue(extra);
    // Returns 0 for an empty dict or None, where there is nothing to merge, and -1 when the truth
    // test itself raised.
    if (truth <= 0) return truth;
    // Reached only with a non-empty extra item. An instance that has no `__dict__` fails here with
    // AttributeError.
    PyObject *dict = PyObject_GetAttrString(self, "__dict__");
    if (dict == nullptr) return -1;
    int rc;
    // An exact dict is updated directly. Anything else goes through its own `update` method, so a
    // replaced method is honoured.
    if (PyDict_CheckExact(dict)) {
        rc = PyDict_Update(dict, extra);
    } else {
        PyObject *r = PyObject_CallMethod(dict, "update", "O", extra);
        rc = r ? 0 : -1;
        Py_XDECREF(r);
    }
    Py_DECREF(dict);
    return rc;
}

// ---------------------------------------------------------------------------------------
// __reduce__

// The state tuple, with the instance dict as its last item when `dict` is set.
PyObject *state_tuple(const PickledType &t, PyObject *self, PyObject *dict) {
    // Each value from slot_get passes its reference to the tuple. The dict gets a new reference,
    // because the caller still holds and later releases its own. On failure the partly filled
    // tuple can simply be dropped, as its empty places are null.
    PyObject *s = PyTuple_New(t.count + (dict ? 1 : 0));
    if (s == nullptr) return nullptr;
    for (int k = 0; k < t.count; ++k) {
        PyObject *v = slot_get(self, t.slots[k]);
        if (v == nullptr) {
            Py_DECREF(s);
            return nullptr;
        }
        PyTuple_SET_ITEM(s, k, v);
    }
    if (dict) PyTuple_SET_ITEM(s, t.count, Py_NewRef(dict));
    return s;
}

// The unpickling function, looked up by name in the module, then in the builtins.
PyObject *unpickler(const PickledType &t) {
    PyObject *f = nullptr;
    // A non-zero result means either found, with a new reference in `f`, or failed, with `f` null
    // and an error set. Returning `f` is right for both; zero means missing and moves on to the
    // builtins.
    if (PyDict_GetItemStringRef(module_state.dict, t.unpickler, &f) != 0) return f;
    PyObject *builtins = PyEval_GetBuiltins();
    if (builtins && PyDict_GetItemStringRef(builtins, t.unpickler, &f) != 0) return f;
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", t.unpickler);
    return nullptr;
}

// Tells whether a snapshot refers to a keyboard or mouse object. The types without `has_events`
// leave before the cast, which is valid only for an InputSnapshot.
bool holds_events(const PickledType &t, PyObject *self) {
    if (!t.has_events) return false;
    auto *s = reinterpret_cast<InputSnapshotObject *>(self);
    return s->keyboard != Py_None || s->mouse != Py_None;
}

PyObject *reduce(const PickledType &t, PyObject *self) {
    PyObject *dict = nullptr;
    // A missing `__dict__` is not an error and leaves `dict` null. An empty one is cleared below
    // to the same null, so both give a state without the extra item.
    if (PyObject_GetOptionalAttrString(self, "__dict__", &dict) < 0) return nullptr;
    if (dict != nullptr) {
        const int truth = PyObject_IsTrue(dict);
        if (truth < 0) {
            Py_DECREF(dict);
            return nullptr;
        }
        if (truth == 0) Py_CLEAR(dict);
    }
    // In the set-state form pickle records the new object before it saves the state, so a dict or
    // event that refers back to the instance can be pickled. Instances without either use the
    // shorter form.
    const bool set_state_form = dict != nullptr || holds_events(t, self);
    PyObject *state = state_tuple(t, self, dict);
    Py_XDECREF(dict);
    if (state == nullptr) return nullptr;
    PyObject *f = unpickler(t);
    PyObject *result = nullptr;
    if (f != nullptr) {
        // The instance's actual type is written, so an instance of a Python subclass comes back as
        // that subclass.
        PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(self));
        const long written = t.checksums[0];
        // The set-state form gives (function, (type, checksum, None), state), and pickle then
        // passes the state to `__setstate__`. The other gives (function, (type, checksum, state)),
        // and the unpickling function loads the state itself. `written` is a long to match the `l`
        // in the format.
        result = set_state_form ? Py_BuildValue("(O(OlO)O)", f, type, written, Py_None, state)
                                : Py_BuildValue("(O(OlO))", f, type, written, state);
        Py_DECREF(f);
    }
    Py_DECREF(state);
    return result;
}

// ---------------------------------------------------------------------------------------
// The unpickling functions

int refuse_checksum(const PickledType &t, int32_t checksum) {
    // Returns -1 in every case, with PickleError set or else the error that prevented it from
    // being built. The message is formatted by Python's own % operator and lists the received
    // checksum, the three accepted ones and the field names.
    PyObject *pickle = PyImport_ImportModule("pickle");
    if (pickle == nullptr) return -1;
    PyObject *error = PyObject_GetAttrString(pickle, "PickleError");
    Py_DECREF(pickle);
    if (error == nullptr) return -1;
    PyObject *format =
        PyUnicode_FromString("Incompatible checksums (0x%x vs (0x%x, 0x%x, 0x%x) = (%s))");
    PyObject *args = Py_BuildValue("(iiiis)", checksum, t.checksums[0], t.checksums[1],
                                   t.checksums[2], t.field_list);
    PyObject *text = format && args ? PyUnicode_Format(format, args) : nullptr;
    if (text != nullptr) PyErr_SetObject(error, text);
    Py_XDECREF(text);
    Py_XDECREF(args);
    Py_XDECREF(format);
    Py_DECREF(error);
    return -1;
}

PyObject *unpickle(const PickledType &t, PyObject *type, int32_t checksum, PyObject *state) {
    // None is a valid state here: it is what the set-state form passes, and the fields then arrive
    // later through `__setstate__`.
    if (state != Py_None && !PyTuple_CheckExact(state)) {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                     "state", "tuple", Py_TYPE(state)->tp_name);
        return nullptr;
    }
    // Checked before the instance is created, so a state from an unknown layout never reaches the
    // fields.
    if (checksum != t.checksums[0] && checksum != t.checksums[1] &&
        checksum != t.checksums[2]) {
        refuse_checksum(t, checksum);
        return nullptr;
    }
    // T.__new__(type): the interpreter checks that `type` is T or a subclass of T.
    PyObject *result = PyObject_CallMethod(reinterpret_cast<PyObject *>(t.type), "__new__",
                                           "O", type);
    // A state that fails to load discards the new instance, so the caller never receives a
    // half-filled object. `__setstate__` differs: its instance already exists and keeps the fields
    // assigned so far.
    if (result != nullptr && state != Py_None && set_state(t, result, state) < 0)
        Py_CLEAR(result);
    return result;
}

// ---------------------------------------------------------------------------------------
// Rows

Native nothing(Call &) { return Native{}; }

// The description is a template argument, so each type gets its own plain function to put in a
// row. The native step has nothing to do, and the converter makes the result from the call itself.
template <const PickledType &T>
PyObject *reduce_of(Call &c, Native) {
    return reduce(T, c.self);
}

template <const PickledType &T>
PyObject *setstate_of(Call &c, Native) {
    PyObject *state = c.a[0].o;
    // None gets its own message, ahead of the general type check. Past both checks the state is an
    // exact tuple, which set_state needs because it uses the unchecked tuple macros.
    if (state == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    if (!PyTuple_CheckExact(state)) {
        PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", "tuple",
                     Py_TYPE(state)->tp_name);
        return nullptr;
    }
    if (set_state(T, c.self, state) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The indexes follow kUnpickleParams: type, checksum, state.
template <const PickledType &T>
PyObject *unpickle_of(Call &c, Native) {
    return unpickle(T, c.a[0].o, c.i32(1), c.a[2].o);
}

// Gives each of the three types its own `__reduce__` and `__setstate__` pair over the shared code.
template <const PickledType &T>
constexpr Row kMethods[] = {
    row("__reduce__", {}, nothing, custom(reduce_of<T>)).held(),
    row("__setstate__", {arg::object("state")}, nothing, custom(setstate_of<T>)).held(),
};

constexpr Params kUnpickleParams = {arg::object("type"), arg::int32("checksum"),
                                    arg::object("state")};

// These names must match the `unpickler` field of the descriptions, since `__reduce__` finds the
// function by that name. Pickle also stores the name, so renaming one breaks pickles already
// written.
constexpr Row kUnpicklers[] = {
    row("_unpickle_KeyboardKey", kUnpickleParams, nothing, custom(unpickle_of<kKeyboardKey>))
        .held(),
    row("_unpickle_MouseKey", kUnpickleParams, nothing, custom(unpickle_of<kMouseKey>)).held(),
    row("_unpickle_InputSnapshot", kUnpickleParams, nothing,
        custom(unpickle_of<kInputSnapshot>))
        .held(),
};

}  // namespace

// The spans keep the addresses of the type pointers in module_state, which are still null when
// these constants are initialised.
const RowSpan kKeyboardKeyPickling = rows_of(kMethods<kKeyboardKey>, &module_state.keyboard_key);
const RowSpan kMouseKeyPickling = rows_of(kMethods<kMouseKey>, &module_state.mouse_key);
const RowSpan kInputSnapshotPickling =
    rows_of(kMethods<kInputSnapshot>, &module_state.input_snapshot);
// Has no owning type, unlike the three above: these are functions of the module, where unpickler
// looks them up.
const RowSpan kUnpickling = rows_of(kUnpicklers);

}  // namespace dulm::py
