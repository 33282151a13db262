// The module's function objects and the one entry point that runs every row.
//
// A function object is called through vectorcall. Stored in a type's dict it binds its
// instance like a Python function does (a descriptor), and it carries __name__,
// __qualname__, __module__, __doc__, __defaults__, __code__ and __globals__, so that
// inspect.signature, pickling by name and tracebacks see what they expect.
#include <cstring>

#include "binding.h"
#include "module_state.h"

// Private to CPython and therefore declared by hand; add_traceback wraps it.
extern "C" PyAPI_FUNC(void) _PyTraceback_Add(const char *, const char *, int);

namespace dulm::py {
namespace {

// The object head comes first, so a PyObject pointer can be cast to Function. The offsets of
// vectorcall, dict and weakrefs are given to the type in ready_function_type, and the PyObject
// members are owned references.
struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    // Borrowed: the row has to outlive the function object.
    const Row *row;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *defaults;  // tuple, or null without defaults
    PyObject *code;
    PyObject *globals;
    // Position k here matches params.items[k] and slots[k], which is why self is left out.
    PyObject *varnames;  // the parameter names (without self), interned
    PyObject *dict;
    PyObject *weakrefs;
    // Borrowed, no reference is taken; null for a module function.
    PyTypeObject *owner;   // the type of `self`, for a method
    bool method;           // called with the instance first
    // Owned, allocated with PyMem_Malloc and freed in fn_dealloc. Assigning __qualname__ later
    // does not change it.
    char *traceback_name;  // "dulm.core._dulm_cy.<qualname>"
    const char *file;      // the row's source file, relative to the package root
};

Function *as_function(PyObject *o) { return reinterpret_cast<Function *>(o); }

// ---------------------------------------------------------------------------------------
// Argument matching

void count_error(const Function *f, Py_ssize_t given) {
    const Params &p = f->row->params;
    const int all = p.count, required = p.required();
    const char *how;
    Py_ssize_t expected;
    // With three parameters of which two are required, one argument gives "at least 2 positional
    // arguments (1 given)" and four give "at most 3 positional arguments (4 given)". Without
    // defaults the wording is "exactly".
    if (required == all) {
        how = "exactly";
        expected = all;
    } else if (given < required) {
        how = "at least";
        expected = required;
    } else {
        how = "at most";
        expected = all;
    }
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 f->row->name, how, expected, expected == 1 ? "" : "s", given);
}

// The parameter named `key`, or -1 (-2 with a Python error set).
int find_param(const Function *f, PyObject *key) {
    const Py_ssize_t n = PyTuple_GET_SIZE(f->varnames);
    // The stored names are interned, and keyword names written in Python source normally are too,
    // so comparing pointers usually settles it without a string comparison.
    for (Py_ssize_t k = 0; k < n; ++k)
        if (PyTuple_GET_ITEM(f->varnames, k) == key) return static_cast<int>(k);
    // A keyword built at run time can be equal without being the same object. The comparison can
    // raise for a str subclass with its own __eq__, hence the -2.
    for (Py_ssize_t k = 0; k < n; ++k) {
        int eq = PyObject_RichCompareBool(PyTuple_GET_ITEM(f->varnames, k), key, Py_EQ);
        if (eq < 0) return -2;
        if (eq) return static_cast<int>(k);
    }
    return -1;
}

// Fills `slots` with one argument per parameter; -1 with TypeError set.
int match(const Function *f, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
          PyObject **slots) {
    const Row &r = *f->row;
    const int n = r.params.count;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // entry takes its direct path when nothing is passed to a row without parameters, so reaching
    // this branch means something was passed and it is always an error. A counted row goes on and
    // gets the message of count_error instead.
    if (n == 0 && !r.counted) {
        if (nkw > 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() %s", r.name, "takes no keyword arguments");
        } else {
            PyErr_Format(PyExc_TypeError, "%.200s() %s (%zd given)", r.name,
                         "takes no arguments", nargs);
        }
        return -1;
    }
    if (nargs > n) {
        count_error(f, nargs);
        return -1;
    }
    // The slots hold borrowed references; null marks a parameter that has no value yet.
    for (int k = 0; k < n; ++k) slots[k] = k < nargs ? args[k] : nullptr;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", r.name);
            return -1;
        }
        int at = find_param(f, key);
        if (at == -2) return -1;
        if (at < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", r.name,
                         key);
            return -1;
        }
        // Catches a parameter given both by position and by keyword, since positional values are
        // already in their slots.
        if (slots[at] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         r.name, key);
            return -1;
        }
        // Keyword values follow the positional ones in the same array. For f(1, b=2) nargs is 1
        // and kwnames is ("b",), so the value of b is args[1].
        slots[at] = args[nargs + k];
    }
    if (f->defaults != nullptr) {
        const Py_ssize_t nd = PyTuple_GET_SIZE(f->defaults);
        for (Py_ssize_t k = 0; k < nd; ++k) {
            // Defaults belong to the last parameters: with n = 4 and nd = 2 they go to slots 2 and
            // 3, and only where the caller passed nothing.
            PyObject *&slot = slots[n - nd + k];
            if (slot == nullptr) slot = PyTuple_GET_ITEM(f->defaults, k);
        }
    }
    for (int k = 0; k < n; ++k) {
        if (slots[k] == nullptr) {
            // The index of the first empty slot is reported as the number given. If two arguments
            // are required and only the second came by keyword, the message says 0 given.
            count_error(f, k);
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Conversion, type tests and None refusal

int type_error(const Param &p, const char *expected, PyObject *value) {
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", p.name,
                 expected, Py_TYPE(value)->tp_name);
    return -1;
}

// Fills c.a from c.py, with -1 on failure. Text and object entries borrow from the arguments, so
// they are valid only while the caller holds those.
int accept(const Row &r, Call &c) {
    const int n = r.params.count;
    const Param *params = r.params.items;
    // Numbers are converted in a pass of their own, so a bad number is reported before a wrong
    // bytes or list argument that stands to its left.
    for (int k = 0; k < n; ++k) {
        const Kind kind = params[k].kind;
        if (!is_numeric(kind) || convert_small_int(kind, c.py[k], c.a[k])) continue;
        if (convert_numeric(kind, c.py[k], c.a[k]) < 0) return -1;
    }
    for (int k = 0; k < n; ++k) {
        PyObject *v = c.py[k];
        switch (params[k].kind) {
        case Kind::Bytes:
            if (v == Py_None) {
                // None becomes a null text here; whether the row allows that is decided by the
                // refuse list below.
                c.a[k].s = nullptr;
            } else if (PyBytes_CheckExact(v)) {
                // Points into the bytes object without a copy. The caller keeps the argument alive
                // for the whole call, and bytes do not change, so the pointer also holds while the
                // GIL is released.
                c.a[k].s = PyBytes_AS_STRING(v);
            } else {
                return type_error(params[k], "bytes", v);
            }
            break;
        case Kind::List:
            if (v != Py_None && !PyList_CheckExact(v)) return type_error(params[k], "list", v);
            c.a[k].o = v;
            break;
        case Kind::Object:
        case Kind::Any:
            c.a[k].o = v;
            break;
        default:
            break;
        }
    }
    // refuse holds parameter indices. It is checked after the type tests, so a wrong type in any
    // argument is reported before a refused None.
    for (int j = 0; j < r.refuse_count; ++j) {
        const int k = r.refuse[j];
        if (c.py[k] != Py_None) continue;
        PyErr_SetString(PyExc_TypeError, params[k].kind == Kind::List
                                             ? "object of type 'NoneType' has no len()"
                                             : "expected bytes, NoneType found");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The engine call and the result

// Copies a text result at once, still inside the engine call's GIL and lock section, so
// that no other thread changes it under the copy. Runs without the GIL: raw memory only.
void keep_text(const Row &r, Call &c, Native v) {
    // A null text is not copied; make_result turns a missing c.text into empty bytes or None,
    // depending on the result kind.
    if (!is_text(r.result.kind) || v.s == nullptr) return;
    const size_t n = std::strlen(v.s);
    char *copy = reinterpret_cast<char *>(c.out);
    // The terminator is copied as well, so kOutBytes - 1 characters is the longest text that goes
    // into c.out. Longer ones go to the raw allocator, which may be used without the GIL.
    if (n >= kOutBytes) {
        copy = c.text_heap = static_cast<char *>(PyMem_RawMalloc(n + 1));
        if (copy == nullptr) {
            // No Python exception can be raised here without the GIL, so the failure is recorded
            // in the call and entry raises it after run has returned.
            c.fail_no_memory();
            return;
        }
    }
    std::memcpy(copy, v.s, n + 1);
    c.text = copy;
    c.text_len = n;
}

// Makes the engine call in the row's GIL mode. Each mode has the GIL again on return, so entry can
// raise errors and build the result.
Native run(const Row &r, Call &c) {
    Native v;
    PyThreadState *ts;
    switch (r.gil) {
    case Gil::Held:
        v = r.invoke(c);
        keep_text(r, c, v);
        return v;
    case Gil::Released:
        ts = PyEval_SaveThread();
        v = r.invoke(c);
        keep_text(r, c, v);
        PyEval_RestoreThread(ts);
        return v;
    case Gil::ReleasedLocked:
        // The GIL is given up before the registry lock is requested, and the lock is left before
        // the GIL is taken back. This thread therefore never waits for one while holding the
        // other.
        ts = PyEval_SaveThread();
        dulm_registry_enter();
        v = r.invoke(c);
        keep_text(r, c, v);
        dulm_registry_leave();
        PyEval_RestoreThread(ts);
        return v;
    case Gil::LockedHeld:
        // Waiting for the lock with the GIL held could deadlock against a lock holder that needs
        // the GIL, so the GIL is released first. It is then taken back with the lock held, which
        // works only as long as other threads also wait for the lock without the GIL.
        ts = PyEval_SaveThread();
        dulm_registry_enter();
        PyEval_RestoreThread(ts);
        v = r.invoke(c);
        keep_text(r, c, v);
        dulm_registry_leave();
        return v;
    }
    return Native{};
}

// Returns a new reference, or null with an error set. Text comes from the copy made by keep_text,
// and dict kinds read the record that the engine call left in c.out.
PyObject *make_result(const Row &r, Call &c, Native v) {
    switch (r.result.kind) {
    case Res::None: Py_RETURN_NONE;
    // Only the low 32 bits count, read as signed: 4294967295 becomes -1.
    case Res::Int: return PyLong_FromLong(static_cast<int32_t>(v.i));
    case Res::Int64: return PyLong_FromLongLong(v.i);
    case Res::UInt64: return PyLong_FromUnsignedLongLong(v.u);
    case Res::Bool: return PyBool_FromLong(v.i != 0);
    case Res::Float: return PyFloat_FromDouble(v.f);
    case Res::Double: return PyFloat_FromDouble(v.d);
    case Res::Dict: return dict_from_record(*r.result.dict, c.out);
    case Res::DictIfOk:
        // The status is also read as 32 bits; anything but 0 gives None and the record is not
        // looked at.
        if (static_cast<int32_t>(v.i) != 0) Py_RETURN_NONE;
        return dict_from_record(*r.result.dict, c.out);
    case Res::Custom: return r.result.make(c, v);
    case Res::Bytes:
        if (c.text == nullptr) return PyBytes_FromStringAndSize("", 0);
        return PyBytes_FromStringAndSize(c.text, static_cast<Py_ssize_t>(c.text_len));
    case Res::BytesOrNone:
        if (c.text == nullptr) Py_RETURN_NONE;
        return PyBytes_FromStringAndSize(c.text, static_cast<Py_ssize_t>(c.text_len));
    }
    Py_RETURN_NONE;
}

// Adds a traceback entry with the row's file and line to the exception, which has to be set
// already. Returning null lets callers write return failed(f).
PyObject *failed(const Function *f) {
    add_traceback(f->traceback_name, f->file, static_cast<int>(f->row->line));
    return nullptr;
}

// The generic entry point: every module function and method runs through here.
PyObject *entry(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    const Function *f = as_function(callable);
    const Row &r = *f->row;
    // nargsf may carry a flag bit beside the count; the macro removes it.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Call c;
    if (f->method) {
        if (nargs < 1) {
            // Skipping the module name and its dot leaves the qualified name, for example
            // "InputSnapshot.__reduce__".
            PyErr_Format(PyExc_TypeError, "unbound method %.200s() needs an argument",
                         f->traceback_name + std::strlen(kModuleName) + 1);
            return failed(f);
        }
        c.self = args[0];
        // A method fetched from its type can be called with any object first, so the instance is
        // checked before the engine code treats it as the owner's type.
        if (f->owner != nullptr && !PyObject_TypeCheck(c.self, f->owner)) {
            PyErr_Format(PyExc_TypeError,
                         "descriptor '%.200s' for '%.100s' objects doesn't apply to a '%.100s' "
                         "object",
                         r.name, f->owner->tp_name, Py_TYPE(c.self)->tp_name);
            return failed(f);
        }
        // From here on args and nargs cover the row's own parameters only, as match and varnames
        // expect.
        ++args;
        --nargs;
    }
    // match writes one slot per parameter, so a row must not have more than kMaxParams.
    PyObject *slots[kMaxParams];
    // An empty keyword tuple is treated as none, which keeps such calls on the direct path below.
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 0) kwnames = nullptr;
    if (kwnames == nullptr && nargs == r.params.count) {
        c.py = args;  // the common case: every argument by position
    } else {
        if (match(f, args, nargs, kwnames, slots) < 0) return failed(f);
        c.py = slots;
    }
    if (r.params.count > 0 && accept(r, c) < 0) return failed(f);
    // Runs on every return below, including errors and early results. Heap text is thus freed only
    // after make_result has copied it. The release hook may run while an exception is set and must
    // leave that exception in place.
    struct ReleaseTemporaries {
        Call &c;
        ~ReleaseTemporaries() {
            if (c.release) c.release(c);
            if (c.text_heap) PyMem_RawFree(c.text_heap);
        }
    } temporaries{c};
    // A negative value means failure with an error set, a positive one means that early is already
    // the result, and 0 goes on to the engine call.
    if (r.prepare != nullptr) {
        PyObject *early = nullptr;
        const int p = r.prepare(c, &early);
        if (p < 0) return failed(f);
        if (p > 0) return early;
    }
    Native v = run(r, c);
    // Here the exception is already set, so this test comes first and keeps it from being replaced
    // by one made from error_type.
    if (c.error_set) return failed(f);
    if (c.error_type != nullptr) {
        if (c.error_type == PyExc_MemoryError && c.error_text == nullptr)
            PyErr_NoMemory();
        else
            PyErr_SetString(c.error_type, c.error_text ? c.error_text : "");
        return failed(f);
    }
    PyObject *result = make_result(r, c, v);
    return result ? result : failed(f);
}

// ---------------------------------------------------------------------------------------
// The type

int fn_traverse(PyObject *self, visitproc visit, void *arg) {
    // Py_VISIT skips null members, which matters because make_function tracks the object before it
    // has filled them. doc and module are visited because their setters accept any object.
    Function *f = as_function(self);
    Py_VISIT(f->globals);
    Py_VISIT(f->dict);
    Py_VISIT(f->defaults);
    Py_VISIT(f->doc);
    Py_VISIT(f->module);
    return 0;
}

// Serves both the collector and fn_dealloc. Py_CLEAR sets a member to null before dropping the
// reference, so a second run finds nothing left to release.
int fn_clear(PyObject *self) {
    Function *f = as_function(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->code);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->varnames);
    Py_CLEAR(f->dict);
    return 0;
}

void fn_dealloc(PyObject *self) {
    Function *f = as_function(self);
    // Untracking comes first so that the collector cannot visit the object while its members are
    // being released.
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    // May still be null when make_function gave up early; PyMem_Free accepts that.
    PyMem_Free(f->traceback_name);
    PyObject_GC_Del(self);
}

PyObject *fn_repr(PyObject *self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

PyObject *fn_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    // Looked up on the type, the function comes back unbound; otherwise a bound method passes obj
    // as the first argument to entry.
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject *get_name(PyObject *self, void *) { return Py_NewRef(as_function(self)->name); }
PyObject *get_qualname(PyObject *self, void *) { return Py_NewRef(as_function(self)->qualname); }
PyObject *get_doc(PyObject *self, void *) { return Py_NewRef(as_function(self)->doc); }
PyObject *get_code(PyObject *self, void *) { return Py_NewRef(as_function(self)->code); }
PyObject *get_globals(PyObject *self, void *) { return Py_NewRef(as_function(self)->globals); }
PyObject *get_none(PyObject *, void *) { Py_RETURN_NONE; }
PyObject *get_defaults(PyObject *self, void *) {
    PyObject *d = as_function(self)->defaults;
    // The member is null without defaults, and Python code sees None for that, as with a Python
    // function.
    return Py_NewRef(d ? d : Py_None);
}
// A new dict each time, so changes to it do not stick to the function.
PyObject *get_annotations(PyObject *, void *) { return PyDict_New(); }

int set_str(PyObject **slot, PyObject *value, const char *what) {
    // value is null when the attribute is being deleted, which is refused like a value that is not
    // a string.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    // The new value is stored before the old one is released, because the release can run code
    // that reads this slot.
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}
int set_name(PyObject *self, PyObject *v, void *) {
    return set_str(&as_function(self)->name, v, "__name__");
}
int set_qualname(PyObject *self, PyObject *v, void *) {
    return set_str(&as_function(self)->qualname, v, "__qualname__");
}
int set_doc(PyObject *self, PyObject *v, void *) {
    // Deleting the attribute stores None rather than null, since get_doc takes a reference without
    // testing for null.
    Py_XSETREF(as_function(self)->doc, Py_NewRef(v ? v : Py_None));
    return 0;
}
int set_module(PyObject *self, PyObject *v, void *) {
    Py_XSETREF(as_function(self)->module, Py_NewRef(v ? v : Py_None));
    return 0;
}
PyObject *get_module(PyObject *self, void *) { return Py_NewRef(as_function(self)->module); }

// Entries without a setter are read-only from Python.
PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickled by name, as module-level functions and methods are.
PyObject *fn_reduce(PyObject *self, PyObject *) { return Py_NewRef(as_function(self)->qualname); }

// pickle takes a string returned by __reduce__ as the name of a global, so assigning __qualname__
// changes what is pickled.
PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject function_type = blank_type("dulm.core._dulm_cy.native_function", sizeof(Function));

// "dulm/core/x.cpp" from a compiler path: the part from the package directory on.
const char *package_relative(const char *path) {
    // The result points into path, so nothing is allocated. A path without the directory comes
    // back whole, as does the "_dulm_cy" that stands in for a row without a file.
    const char *at = std::strstr(path, "dulm/core/");
    return at ? at : path;
}

// A code object with the row's parameter names, argument count and first line.
PyObject *make_code(const Row &r, PyObject *qualname, PyObject *varnames, const char *file) {
    // An empty code object has a file, name and line but no parameters, so those are put in
    // through its replace method.
    PyCodeObject *empty = PyCode_NewEmpty(file, r.name, static_cast<int>(r.line));
    if (empty == nullptr) return nullptr;
    PyObject *code = nullptr;
    PyObject *replace = PyObject_GetAttrString(reinterpret_cast<PyObject *>(empty), "replace");
    PyObject *empty_args = PyTuple_New(0);
    const Py_ssize_t n = PyTuple_GET_SIZE(varnames);
    // The argument count, the local count and the length of the name tuple have to agree. For a
    // method with two parameters all three are 3, because varnames includes self here.
    PyObject *kw = Py_BuildValue("{s:n,s:n,s:O,s:O,s:i}", "co_argcount", n, "co_nlocals", n,
                                 "co_varnames", varnames, "co_qualname", qualname, "co_flags",
                                 CO_OPTIMIZED | CO_NEWLOCALS);
    // If any piece could not be made, code stays null and the shared cleanup below still releases
    // the others.
    if (replace && empty_args && kw) code = PyObject_Call(replace, empty_args, kw);
    Py_XDECREF(kw);
    Py_XDECREF(empty_args);
    Py_XDECREF(replace);
    Py_DECREF(empty);
    return code;
}

// Null means either that there are no defaults or that an error occurred; make_function tells them
// apart by comparing required() with the count. With five parameters and three required, the tuple
// holds the defaults of parameters 3 and 4.
PyObject *make_defaults(const Params &p) {
    const int first = p.required();
    if (first == p.count) return nullptr;
    PyObject *t = PyTuple_New(p.count - first);
    if (t == nullptr) return nullptr;
    for (int k = first; k < p.count; ++k) {
        const Param &q = p.items[k];
        PyObject *v = q.def == DefaultKind::Int     ? PyLong_FromLongLong(q.value.i)
                      : q.def == DefaultKind::Float ? PyFloat_FromDouble(q.value.f)
                                                    : PyBytes_FromString(q.value.s);
        if (v == nullptr) {
            Py_DECREF(t);
            return nullptr;
        }
        // The tuple takes over the reference to v, so v is not released here.
        PyTuple_SET_ITEM(t, k - first, v);
    }
    return t;
}

}  // namespace

int ready_function_type() {
    PyTypeObject &t = function_type;
    // Makes a repeated call harmless: a type that is ready is left as it is.
    if (t.tp_flags & Py_TPFLAGS_READY) return 0;
    t.tp_dealloc = fn_dealloc;
    t.tp_vectorcall_offset = offsetof(Function, vectorcall);
    t.tp_repr = fn_repr;
    // Calls through tp_call are passed on to the vectorcall member, so they end in entry too.
    t.tp_call = PyVectorcall_Call;
    // The method descriptor flag lets the interpreter skip the bound method and pass the instance
    // as first argument. That is right only while fn_descr_get binds in the same way. Python code
    // cannot create instances; they come from make_function.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                 Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                 Py_TPFLAGS_IMMUTABLETYPE;
    t.tp_traverse = fn_traverse;
    t.tp_clear = fn_clear;
    t.tp_weaklistoffset = offsetof(Function, weakrefs);
    t.tp_methods = fn_methods;
    t.tp_getset = fn_getset;
    t.tp_descr_get = fn_descr_get;
    t.tp_dictoffset = offsetof(Function, dict);
    return PyType_Ready(&t);
}

// Returns a new reference, or null with an error set. The row and the owner are borrowed, globals
// is referenced, and an owner turns the row into a method.
PyObject *make_function(const Row &r, PyObject *globals, PyTypeObject *owner) {
    Function *f = PyObject_GC_New(Function, &function_type);
    if (f == nullptr) return nullptr;
    f->vectorcall = entry;
    f->row = &r;
    // The allocation does not clear the members. They must be null before the object is tracked or
    // released, since both fn_traverse and fn_dealloc read them.
    f->name = f->qualname = f->module = f->doc = f->defaults = f->code = nullptr;
    f->varnames = f->dict = f->weakrefs = nullptr;
    f->globals = Py_NewRef(globals);
    f->owner = owner;
    f->method = owner != nullptr;
    f->traceback_name = nullptr;
    f->file = package_relative(r.file ? r.file : "_dulm_cy");
    PyObject *self = reinterpret_cast<PyObject *>(f);
    PyObject_GC_Track(self);

    // Keeps the part after the last dot: "dulm.core._dulm_cy.MouseKey" gives "MouseKey", and its
    // methods get names such as "MouseKey.__reduce__".
    const char *owner_name = owner ? std::strrchr(owner->tp_name, '.') : nullptr;
    owner_name = owner_name ? owner_name + 1 : (owner ? owner->tp_name : nullptr);
    f->name = PyUnicode_InternFromString(r.name);
    f->qualname = owner_name ? PyUnicode_FromFormat("%s.%s", owner_name, r.name)
                             : Py_XNewRef(f->name);
    f->module = PyUnicode_FromString(kModuleName);
    f->doc = r.doc ? PyUnicode_FromString(r.doc) : Py_NewRef(Py_None);
    const int n = r.params.count;
    f->varnames = PyTuple_New(n);
    // For a method with parameters a and b this holds self, a and b for the code object, while
    // varnames holds just a and b for matching.
    PyObject *all_names = PyTuple_New(n + (f->method ? 1 : 0));
    if (!f->name || !f->qualname || !f->module || !f->doc || !f->varnames || !all_names) {
        Py_XDECREF(all_names);
        Py_DECREF(self);
        return nullptr;
    }
    if (f->method) PyTuple_SET_ITEM(all_names, 0, PyUnicode_InternFromString("self"));
    for (int k = 0; k < n; ++k) {
        PyObject *pname = PyUnicode_InternFromString(r.params.items[k].name);
        if (pname == nullptr) {
            Py_DECREF(all_names);
            Py_DECREF(self);
            return nullptr;
        }
        // varnames gets a reference of its own, and all_names takes over the original one in the
        // next line.
        PyTuple_SET_ITEM(f->varnames, k, Py_NewRef(pname));
        PyTuple_SET_ITEM(all_names, k + (f->method ? 1 : 0), pname);
    }
    if (f->method && PyTuple_GET_ITEM(all_names, 0) == nullptr) {
        Py_DECREF(all_names);
        Py_DECREF(self);
        return nullptr;
    }
    f->code = make_code(r, f->qualname, all_names, f->file);
    Py_DECREF(all_names);
    f->defaults = make_defaults(r.params);
    PyObject *tb = PyUnicode_FromFormat("%s.%U", kModuleName, f->qualname);
    const char *tb_utf8 = tb ? PyUnicode_AsUTF8(tb) : nullptr;
    if (tb_utf8) {
        // The UTF-8 text belongs to tb, so it has to be copied before tb is released.
        f->traceback_name = static_cast<char *>(PyMem_Malloc(std::strlen(tb_utf8) + 1));
        if (f->traceback_name) std::strcpy(f->traceback_name, tb_utf8);
    }
    Py_XDECREF(tb);
    const bool defaults_ok = f->defaults != nullptr || r.params.required() == n;
    if (f->code == nullptr || !defaults_ok || f->traceback_name == nullptr) {
        // PyMem_Malloc sets no exception when it fails, so one is set here unless an earlier step
        // has already left its own.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

// Binds the rows in table order, into the owner's dict or the module's; a later row of the same
// name replaces an earlier one. The owner is read through a pointer at this moment, so its type
// must have its tp_dict by now.
int bind_rows(const RowSpan &span, PyObject *module_dict) {
    PyTypeObject *owner = span.owner ? *span.owner : nullptr;
    for (size_t k = 0; k < span.count; ++k) {
        const Row &r = span.rows[k];
        // fill_dict uses the keys without testing them, so they are interned before the function
        // can be called.
        if (r.result.dict != nullptr && intern_schema(*r.result.dict) < 0) return -1;
        PyObject *fn = make_function(r, module_dict, owner);
        if (fn == nullptr) return -1;
        PyObject *target = owner ? owner->tp_dict : module_dict;
        const int rc = PyDict_SetItemString(target, r.name, fn);
        Py_DECREF(fn);
        if (rc < 0) return -1;
        // Writing to tp_dict directly bypasses the type's attribute cache, which has to be told
        // about the change.
        if (owner) PyType_Modified(owner);
    }
    return 0;
}

void add_traceback(const char *name, const char *file, int line) {
    _PyTraceback_Add(name, file, line);
}

// ---------------------------------------------------------------------------------------
// Overrides of a type's methods, and refused pickling

namespace {

// Only a heap type, such as a class written in Python, or a type whose instances have a dict can
// hold an override. Other types let find_override skip the lookup.
bool python_subclass(PyTypeObject *t) {
    return (t->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 || t->tp_dictoffset != 0;
}

}  // namespace

// Returns 0 without an override, 1 with a new reference in found, and -1 with an error set.
int find_override(PyObject *self, PyTypeObject *owner, PyObject *name, PyObject **found) {
    *found = nullptr;
    if (!python_subclass(Py_TYPE(self))) return 0;
    PyObject *attr = PyObject_GetAttr(self, name);
    if (attr == nullptr) return -1;
    PyObject *own = PyDict_GetItemWithError(owner->tp_dict, name);
    // The attribute is the owner's own method only if it wraps the very function in the owner's
    // dict and is bound to this instance. Anything else, even a plain callable stored on the
    // instance, counts as an override.
    if (own != nullptr && PyMethod_Check(attr) && PyMethod_GET_FUNCTION(attr) == own &&
        PyMethod_GET_SELF(attr) == self) {
        Py_DECREF(attr);
        return 0;
    }
    // A null from the lookup can mean a missing name or an error. A missing name is no failure,
    // and the attribute found then counts as an override.
    if (own == nullptr && PyErr_Occurred()) {
        Py_DECREF(attr);
        return -1;
    }
    *found = attr;
    return 1;
}

// Binding self first lets args and kwds be passed on unchanged. The constructor's return value is
// dropped; the result is 0, or -1 with an error set.
int call_constructor(PyObject *constructor, PyObject *self, PyObject *args, PyObject *kwds) {
    PyObject *bound = PyMethod_New(constructor, self);
    PyObject *r = bound ? PyObject_Call(bound, args, kwds) : nullptr;
    Py_XDECREF(bound);
    if (r == nullptr) return -1;
    Py_DECREF(r);
    return 0;
}

// Has the form of a row's prepare step. It fails each time, so entry raises this error before any
// engine call.
int refuse_pickling(Call &, PyObject **) {
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial constructor");
    return -1;
}

}  // namespace dulm::py
