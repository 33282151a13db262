// The recorder's core: its two buffers and their growth, the string table, handle
// conversion, record reservation, the built stream, calls through the native table, and
// the type slots shared by NativeCommandBuffer and Batch.
#include <climits>
#include <cstring>

#include "recorder.h"

namespace dulm::py {

// Holds a command stream while it is being recorded: records collect in cmd and NUL-terminated
// texts in str. intern gives out a text's position in the string table as its id and remembers it
// in str_ids and str_cache, so clear_recorder has to empty the buffers and both dictionaries
// together. build_stream joins the two buffers into one bytes object, texts first. Growth goes
// through self->table, which recorder_new switches for Batch objects. init_recorder_core must
// succeed before the first recorder_new, because it creates the constructor used there.
RecorderNames recorder_names;

namespace {

// A requested capacity below kMinCap is replaced by the default, not rounded up to the minimum:
// 255 command bytes become 8192, while 256 stays 256.
constexpr uint64_t kDefaultCmdCap = 8192;
constexpr uint64_t kDefaultStrCap = 4096;
constexpr uint64_t kMinCap = 256;
constexpr uint64_t kLengthLimit = UINT32_MAX;  // the stream's 32-bit length fields

// Returns -1 so that a failing step can set the error and return in one statement.
int memory_error(const char *text) {
    PyErr_SetString(PyExc_MemoryError, text);
    return -1;
}

// Raises the error Python itself gives for an attribute lookup on None, for a recorder whose
// dictionaries are not set up or have been dropped by recorder_clear.
int none_has_no(const char *attribute) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attribute);
    return -1;
}

// Doubles, or takes need + floor when doubling is not enough; the old buffer stays on
// failure.
int grow(uint8_t *&buf, uint64_t len, uint64_t &cap, uint64_t extra, uint64_t floor,
         const char *failure) {
    uint64_t need;
    if (__builtin_add_overflow(len, extra, &need)) return memory_error(failure);
    if (need <= cap) return 0;
    uint64_t next;
    // With len 8000 and cap 8192, 300 extra bytes need 8300 and doubling to 16384 covers it. With
    // 20000 extra the need is 28000, so a floor of 4096 gives 32096. A capacity too large to
    // double also takes this second path.
    if (__builtin_mul_overflow(cap, uint64_t{2}, &next) || next < need) {
        if (__builtin_add_overflow(need, floor, &next)) return memory_error(failure);
    }
    void *p = dulm_realloc(buf, static_cast<size_t>(next));
    if (p == nullptr) return memory_error(failure);
    // The buffer may have moved, so pointers into the old one are invalid from here on. buf and
    // cap change only after the allocation succeeded, which keeps them consistent on every failure
    // path.
    buf = static_cast<uint8_t *>(p);
    cap = next;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Handles

int int_address(PyObject *n, uint64_t *out) {
    Native v;
    if (convert_numeric(Kind::SizeT, n, v) < 0) return -1;
    *out = v.u;
    return 0;
}

// int(o) as an address.
int int_of_address(PyObject *o, uint64_t *out) {
    PyObject *n = PyNumber_Long(o);
    if (n == nullptr) return -1;
    const int rc = int_address(n, out);
    Py_DECREF(n);
    return rc;
}

// kPropagate is the one outcome that leaves an exception pending; after the two error outcomes the
// caller is free to try another conversion.
enum Outcome { kDone = 0, kTypeError = 1, kOtherError = 2, kPropagate = -1 };

// Sorts the pending exception: a TypeError or another Exception is cleared and reported;
// anything outside Exception stays pending.
Outcome caught() {
    // TypeError derives from Exception, so it has to be tested first. KeyboardInterrupt does not
    // derive from Exception and therefore reaches the caller.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        return kTypeError;
    }
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
        PyErr_Clear();
        return kOtherError;
    }
    return kPropagate;
}

// ctypes.addressof(obj) as an address.
Outcome address_of(PyObject *obj, uint64_t *out) {
    static PyObject *addressof = nullptr;  // ctypes.addressof, once ctypes is loaded
    // The looked-up function is kept for the life of the process. A failed import leaves the
    // pointer null, so the next call tries again.
    if (addressof == nullptr) {
        PyObject *ctypes = PyImport_ImportModule("ctypes");
        if (ctypes == nullptr) return caught();
        addressof = PyObject_GetAttrString(ctypes, "addressof");
        Py_DECREF(ctypes);
        if (addressof == nullptr) return caught();
    }
    PyObject *r = PyObject_CallOneArg(addressof, obj);
    if (r == nullptr) return caught();
    const int rc = int_address(r, out);
    Py_DECREF(r);
    return rc == 0 ? kDone : caught();
}

// ---------------------------------------------------------------------------------------
// Interning

int id_of(PyObject *value, uint32_t *id) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(value);
    // All bits set is also a valid return value of the conversion, so only a pending error tells
    // failure apart.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1;
    *id = static_cast<uint32_t>(v);
    return 0;
}

// Appends a new text and enters `key` with its id. The table itself changes in one step
// that runs no Python code, so a finalizer that records meanwhile cannot interleave with
// it; if the key cannot be entered, the text stays in the table unnamed (a later use adds
// it again).
int add_text(RecorderObject *self, PyObject *key, const char *data, uint64_t n, uint32_t *id) {
    if (self->str_count > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many strings for one command stream");
        return -1;
    }
    // The terminating NUL counts towards the table. Adding "ab" and then "cde" to an empty table
    // takes 3 and 4 bytes, leaves str_len at 7 and gives the ids 0 and 1.
    const uint64_t need = n + 1;
    if (self->str_len + need > kLengthLimit) {
        PyErr_SetString(PyExc_OverflowError, "string table too large for one command stream");
        return -1;
    }
    // Must come before the write position is computed, since growing can move str.
    if (self->table->ensure_str_cap(self, need) < 0) return -1;
    std::memcpy(self->str + self->str_len, data, n);
    self->str[self->str_len + n] = 0;
    self->str_len += need;
    const uint64_t at = self->str_count++;
    *id = static_cast<uint32_t>(at);
    // The text is already counted at this point. A failure from here on returns -1 but does not
    // take the bytes or the id back, so later ids stay in step with the table.
    PyObject *value = PyLong_FromUnsignedLongLong(at);
    if (value == nullptr) return -1;
    const int rc = PyDict_SetItem(self->str_ids, key, value);
    Py_DECREF(value);
    return rc;
}

// The id of the text `data` (n bytes), cut at its first NUL as the engine reads it. `exact`
// is the bytes object holding exactly this text, when there is one, to serve as its key.
int key_id(RecorderObject *self, const char *data, Py_ssize_t n, PyObject *exact, uint32_t *id) {
    // A text such as "ab\0cd" is shortened to "ab" and shares its id. The caller's bytes object
    // then no longer equals the text, so it cannot be the key and a new one is made.
    if (const void *nul = std::memchr(data, 0, static_cast<size_t>(n))) {
        n = static_cast<const char *>(nul) - data;
        exact = nullptr;
    }
    PyObject *key = exact ? Py_NewRef(exact) : PyBytes_FromStringAndSize(data, n);
    if (key == nullptr) return -1;
    int rc;
    PyObject *hit = PyDict_GetItemWithError(self->str_ids, key);
    if (hit != nullptr)
        rc = id_of(hit, id);
    else if (PyErr_Occurred())
        rc = -1;
    else  // the key's own storage holds the text, whatever runs meanwhile
        rc = add_text(self, key, PyBytes_AS_STRING(key), static_cast<uint64_t>(n), id);
    Py_DECREF(key);
    return rc;
}

// The UTF-8 form is owned by the str object, so s has to stay alive until key_id has copied it. A
// str that cannot be encoded, such as one with a lone surrogate, fails here.
int str_id(RecorderObject *self, PyObject *s, uint32_t *id) {
    Py_ssize_t n;
    const char *u = PyUnicode_AsUTF8AndSize(s, &n);
    if (u == nullptr) return -1;
    return key_id(self, u, n, nullptr, id);
}

// ---------------------------------------------------------------------------------------
// Results of overrides

PyObject *checked(PyObject *r, Returns kind) {
    // Takes over the reference to r: it is either handed back, replaced by a new object, or
    // released before null is returned with an error set. None passes for Recorder and Bytes
    // results.
    switch (kind) {
    case Returns::Recorder:
        if (r == Py_None || PyObject_TypeCheck(r, &native_command_buffer_type)) return r;
        PyErr_Format(PyExc_TypeError, "%.1sCannot convert %.200s to %.200s", "",
                     Py_TYPE(r)->tp_name, native_command_buffer_type.tp_name);
        break;
    case Returns::Bytes:
        if (r == Py_None || PyBytes_CheckExact(r)) return r;
        PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", "bytes", Py_TYPE(r)->tp_name);
        break;
    case Returns::Int: {
        int32_t v;
        const int rc = convert_int32(r, &v);
        Py_DECREF(r);
        return rc < 0 ? nullptr : PyLong_FromLong(v);
    }
    case Returns::Discarded:
        Py_DECREF(r);
        Py_RETURN_NONE;
    }
    Py_DECREF(r);
    return nullptr;
}

// The type's own function object of that name (borrowed), or null with an error set.
PyObject *own_method(PyObject *name) {
    // Reads the base type's dictionary directly, so a subclass attribute of the same name cannot
    // be picked up.
    PyObject *own = PyDict_GetItemWithError(native_command_buffer_type.tp_dict, name);
    if (own == nullptr && !PyErr_Occurred())
        PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'",
                     native_command_buffer_type.tp_name, name);
    return own;
}

// ---------------------------------------------------------------------------------------
// Construction

PyObject *constructor = nullptr;  // binds and converts the two capacities

// Returns 1 with *result set, or -1 with an error set. If a dictionary cannot be created, both
// buffers stay attached to self and recorder_dealloc frees them.
int construct(Call &c, PyObject **result) {
    RecorderObject *self = as_recorder(c.self);
    const uint64_t cmd_cap = c.u64(0) < kMinCap ? kDefaultCmdCap : c.u64(0);
    self->cmd = static_cast<uint8_t *>(dulm_malloc(static_cast<size_t>(cmd_cap)));
    if (self->cmd == nullptr) return memory_error("Out of memory allocating command buffer");
    self->cmd_cap = cmd_cap;
    self->cmd_len = self->cmd_count = 0;
    const uint64_t str_cap = c.u64(1) < kMinCap ? kDefaultStrCap : c.u64(1);
    self->str = static_cast<uint8_t *>(dulm_malloc(static_cast<size_t>(str_cap)));
    if (self->str == nullptr) {
        dulm_free(self->cmd);
        // Cleared because recorder_dealloc also frees cmd; a stale pointer would be freed twice.
        self->cmd = nullptr;
        self->cmd_cap = 0;
        return memory_error("Out of memory allocating string buffer");
    }
    self->str_cap = str_cap;
    self->str_len = self->str_count = 0;
    PyObject *ids = PyDict_New();
    PyObject *cache = ids ? PyDict_New() : nullptr;
    if (cache == nullptr) {
        Py_XDECREF(ids);
        return -1;
    }
    // Both dictionaries exist before either None placeholder is replaced, so a failure above
    // leaves the pair unchanged.
    Py_SETREF(self->str_ids, ids);
    Py_SETREF(self->str_cache, cache);
    *result = Py_NewRef(Py_None);
    return 1;
}

// Fills the call slot of rows whose whole work is done by their before step.
Native no_call(Call &) { return Native{}; }

constexpr Row kConstructor =
    row("__init__",
        {arg::size("init_cmd_cap").defaults_to(int64_t{8192}),
         arg::size("init_str_cap").defaults_to(int64_t{4096})},
        no_call, Res::None)
        .held()
        .before(construct);

// ---------------------------------------------------------------------------------------
// is_empty, clear

int is_empty_step(Call &c, PyObject **result) {
    *result = PyBool_FromLong(as_recorder(c.self)->cmd_count == 0);
    return 1;
}

// An error from clear_recorder is passed on, although the lengths have already been reset by then.
int clear_step(Call &c, PyObject **result) {
    if (clear_recorder(as_recorder(c.self)) < 0) return -1;
    *result = Py_NewRef(Py_None);
    return 1;
}

constexpr Row kBasics[] = {
    row("is_empty", {}, no_call, Res::None).held().counting().before(is_empty_step),
    row("clear", {}, no_call, Res::None).held().counting().before(clear_step),
};

}  // namespace

const RowSpan kRecorderBasics = recorder_methods(kBasics);

// ---------------------------------------------------------------------------------------
// Buffers

int ensure_cmd_cap(RecorderObject *self, uint64_t extra) {
    // Ensures room for extra bytes beyond cmd_len without changing cmd_len; alloc_cmd does the
    // counting.
    return grow(self->cmd, self->cmd_len, self->cmd_cap, extra, 4096,
                "Failed to reallocate command buffer");
}

int ensure_str_cap(RecorderObject *self, uint64_t extra) {
    return grow(self->str, self->str_len, self->str_cap, extra, 2048,
                "Failed to reallocate string buffer");
}

// Reserves one record and writes its header: one opcode byte and a four-byte payload length in
// native byte order. A payload of 12 bytes advances cmd_len by 17. The caller fills the returned
// payload, and must do so before anything else can record into or clear this recorder, because
// growth may move the buffer and the record is already counted.
uint8_t *alloc_cmd(RecorderObject *self, uint8_t opcode, uint64_t length) {
    if (length > kLengthLimit - 5) {
        PyErr_SetString(PyExc_OverflowError, "command record too large for one command stream");
        return nullptr;
    }
    const uint64_t total = length + 5;
    // cmd_len does not exceed cmd_cap, so the subtraction cannot wrap. The growth call goes
    // through the table so that the recorder's own type decides how room is made.
    if (self->cmd_cap - self->cmd_len < total && self->table->ensure_cmd_cap(self, total) < 0)
        return nullptr;
    // Computed only after the capacity check, which may have replaced cmd.
    uint8_t *p = self->cmd + self->cmd_len;
    p[0] = opcode;
    const uint32_t len32 = static_cast<uint32_t>(length);
    // Copied bytewise because the length field sits at an odd offset from the opcode and need not
    // be aligned.
    std::memcpy(p + 1, &len32, 4);
    self->cmd_len += total;
    ++self->cmd_count;
    return p + 5;
}

// ---------------------------------------------------------------------------------------
// Handles and texts

int to_uintptr(PyObject *obj, uint64_t *out) {
    // Tries the cheapest reading first: an int is the address itself. Otherwise the order is the
    // address of a ctypes object, then that of the object its contents attribute refers to, then
    // its value attribute, and last int(obj). Changing the order can change which address an
    // object with several of these yields.
    if (PyLong_Check(obj)) return int_address(obj, out);
    Outcome step = address_of(obj, out);
    if (step == kDone) return 0;
    if (step == kPropagate) return -1;
    // Only a TypeError, meaning that addressof did not accept the object, leads to the contents
    // and value attributes. Another ordinary error goes straight to int(obj).
    if (step == kTypeError) {
        PyObject *contents = PyObject_GetAttrString(obj, "contents");
        Outcome inner = contents ? address_of(contents, out) : caught();
        Py_XDECREF(contents);
        if (inner == kDone) return 0;
        if (inner == kPropagate) return -1;
        // A missing value attribute is not an error here, but an exception raised while reading it
        // is. A value of None, as a null c_void_p has, falls through to int(obj).
        PyObject *value = nullptr;
        if (PyObject_GetOptionalAttrString(obj, "value", &value) < 0) return -1;
        if (value != nullptr && value != Py_None) {
            const int rc = int_of_address(value, out);
            Py_DECREF(value);
            return rc;
        }
        Py_XDECREF(value);
    }
    return int_of_address(obj, out);
}

// Gives equal texts the same id, whether they arrive as str or as UTF-8 bytes, because both end up
// under a bytes key in str_ids. str_cache is a shortcut in front of it that saves encoding an
// exact str again.
int intern(RecorderObject *self, PyObject *text, uint32_t *id) {
    if (self->str_ids == nullptr || self->str_ids == Py_None) return none_has_no("get");
    // Subclasses of str skip the cache, since they can define their own hash and equality.
    if (PyUnicode_CheckExact(text)) {
        PyObject *hit = PyDict_GetItemWithError(self->str_cache, text);
        if (hit != nullptr) return id_of(hit, id);
        if (PyErr_Occurred() || str_id(self, text, id) < 0) return -1;
        PyObject *value = PyLong_FromUnsignedLong(*id);
        if (value == nullptr) return -1;
        const int rc =
            PyDict_Check(self->str_cache) ? PyDict_SetItem(self->str_cache, text, value) : 0;
        Py_DECREF(value);
        return rc;
    }
    // Exact bytes can be looked up without a copy. Keys hold no NUL, so b"ab\0c" misses here and
    // is then found as b"ab" by key_id.
    if (PyBytes_CheckExact(text)) {
        PyObject *hit = PyDict_GetItemWithError(self->str_ids, text);
        if (hit != nullptr) return id_of(hit, id);
        if (PyErr_Occurred()) return -1;
        return key_id(self, PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text), text, id);
    }
    if (PyBytes_Check(text))
        return key_id(self, PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text), nullptr, id);
    if (PyUnicode_Check(text)) return str_id(self, text, id);
    if (PyByteArray_Check(text))
        return key_id(self, PyByteArray_AS_STRING(text), PyByteArray_GET_SIZE(text), nullptr, id);
    // Any other object is recorded as its str() text, so the number 5 and the string "5" share an
    // id.
    PyObject *s = PyObject_Str(text);
    if (s == nullptr) return -1;
    const int rc = str_id(self, s, id);
    Py_DECREF(s);
    return rc;
}

// ---------------------------------------------------------------------------------------
// The stream

PyObject *build_stream(PyObject *o) {
    // With 7 bytes of texts and 17 bytes of records, the prefix is 12 and the result 29 bytes:
    // table opcode, table length, texts, records. Without texts the prefix is 0 and no table is
    // written. Without records the result is empty, even if texts were interned. The recorder is
    // left unchanged.
    const RecorderObject *self = as_recorder(o);
    uint64_t prefix, total;
    PyObject *b = nullptr;
    do {  // again if the allocation ran code that recorded into this recorder
        Py_XDECREF(b);
        if (self->cmd_count == 0) return PyBytes_FromStringAndSize(nullptr, 0);
        prefix = self->str_count > 0 ? self->str_len + 5 : 0;
        total = prefix + self->cmd_len;
        if (total > static_cast<uint64_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
        b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total));
        if (b == nullptr) return nullptr;
    } while (total != (self->str_count > 0 ? self->str_len + 5 : 0) + self->cmd_len ||
             self->cmd_count == 0);
    uint8_t *p = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(b));
    if (prefix > 0) {
        p[0] = DULM_CMD_STRING_TABLE;
        const uint32_t len32 = static_cast<uint32_t>(self->str_len);
        std::memcpy(p + 1, &len32, 4);
        std::memcpy(p + 5, self->str, self->str_len);
    }
    std::memcpy(p + prefix, self->cmd, self->cmd_len);
    return b;
}

// Keeps the allocated capacity for the next stream. The ids are positions in the string table, so
// a dictionary entry that survived the reset would name a text that is gone.
int clear_recorder(RecorderObject *self) {
    self->cmd_len = self->cmd_count = 0;
    self->str_len = self->str_count = 0;
    if (self->str_ids == nullptr || self->str_ids == Py_None) return none_has_no("clear");
    PyDict_Clear(self->str_ids);
    if (self->str_cache != nullptr && PyDict_Check(self->str_cache)) PyDict_Clear(self->str_cache);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Calls through the native table

PyObject *method_name(const char *name) { return PyUnicode_InternFromString(name); }

// Calls a recorder method so that a subclass override is honoured. An override's result is checked
// against the expected kind; without one, body runs directly if given, and otherwise the base
// type's function is called. args does not include self. Returns a new reference or null with an
// error set.
PyObject *through_table(PyObject *self, PyObject *name, Returns result,
                        PyObject *(*body)(PyObject *), PyObject *const *args, size_t nargs) {
    PyObject *found;
    const int over = find_override(self, &native_command_buffer_type, name, &found);
    if (over < 0) return nullptr;
    if (over > 0) {
        PyObject *r = PyObject_Vectorcall(found, args, nargs, nullptr);
        Py_DECREF(found);
        return r ? checked(r, result) : nullptr;
    }
    if (body != nullptr) return body(self);
    PyObject *own = own_method(name);
    if (own == nullptr) return nullptr;
    PyObject *stack[kMaxParams + 1];
    if (nargs > kMaxParams) return PyErr_Format(PyExc_SystemError, "too many arguments");
    // The function from the type's dictionary is unbound, so self goes in front of the arguments;
    // the override above is called without it.
    stack[0] = self;
    for (size_t k = 0; k < nargs; ++k) stack[k + 1] = args[k];
    return PyObject_Vectorcall(own, stack, nargs + 1, nullptr);
}

namespace {

// One argument of an alias as its target receives it; a new reference.
PyObject *alias_argument(const Call &c, Kind kind, int k) {
    switch (kind) {
    case Kind::Float: return PyFloat_FromDouble(c.f32(k));
    // The target takes an unsigned byte, so a signed -1 becomes 255 and -56 becomes 200.
    case Kind::Char: return PyLong_FromLong(static_cast<uint8_t>(c.a[k].i));
    case Kind::UInt8: return PyLong_FromUnsignedLongLong(c.a[k].u);
    default: return Py_NewRef(c.py[k]);
    }
}

}  // namespace

// Routes the alias through the target's name, so overriding the target also changes what the alias
// does. The arguments are already converted, and the ones passed on are owned here until the call
// returns.
int call_alias(Call &c, PyObject *target, const Params &params, PyObject **result) {
    PyObject *args[kMaxParams] = {};
    const int n = params.count;
    for (int k = 0; k < n; ++k) {
        args[k] = alias_argument(c, params.items[k].kind, k);
        if (args[k] == nullptr) {
            for (int j = 0; j < k; ++j) Py_DECREF(args[j]);
            return -1;
        }
    }
    PyObject *r = through_table(c.self, target, Returns::Recorder, nullptr, args,
                                static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) Py_DECREF(args[k]);
    if (r == nullptr) return -1;
    *result = r;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Type slots

PyObject *recorder_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *o = type->tp_alloc(type, 0);
    if (o == nullptr) return nullptr;
    RecorderObject *self = as_recorder(o);
    // The table and the None placeholders are set before the constructor runs, so that a failed
    // construction can be torn down by recorder_dealloc and the garbage collector finds valid
    // objects.
    self->table = &kRecorderTable;
    self->str_ids = Py_NewRef(Py_None);
    self->str_cache = Py_NewRef(Py_None);
    self->active_token = Py_NewRef(Py_None);
    // The buffers are created here and not in a separate initialisation step, so a subclass that
    // does not call the base __init__ still has them.
    if (call_constructor(constructor, o, args, kwds) < 0) {
        Py_DECREF(o);
        return nullptr;
    }
    if (PyObject_TypeCheck(o, &batch_type)) self->table = &batch_table;
    return o;
}

void recorder_dealloc(PyObject *o) {
    RecorderObject *self = as_recorder(o);
    // Untracking comes first, so a collection started by the releases below does not visit a
    // half-dismantled object. The pending exception is put aside because those releases can run
    // other code.
    PyObject_GC_UnTrack(o);
    PyObject *pending = PyErr_GetRaisedException();
    dulm_free(self->cmd);
    dulm_free(self->str);
    self->cmd = self->str = nullptr;
    Py_CLEAR(self->str_ids);
    Py_CLEAR(self->str_cache);
    Py_CLEAR(self->active_token);
    PyErr_SetRaisedException(pending);
    Py_TYPE(o)->tp_free(o);
}

int recorder_traverse(PyObject *o, visitproc visit, void *arg) {
    RecorderObject *self = as_recorder(o);
    Py_VISIT(self->str_ids);
    Py_VISIT(self->str_cache);
    Py_VISIT(self->active_token);
    return 0;
}

// Breaks reference cycles by putting None in place of the references, not null. A recorder still
// reachable from a finalizer then gets the AttributeError from intern instead of a crash on a null
// dictionary.
int recorder_clear(PyObject *o) {
    RecorderObject *self = as_recorder(o);
    Py_XSETREF(self->str_ids, Py_NewRef(Py_None));
    Py_XSETREF(self->str_cache, Py_NewRef(Py_None));
    Py_XSETREF(self->active_token, Py_NewRef(Py_None));
    return 0;
}

// Gives len() the number of records, not bytes, and caps it at the largest value Py_ssize_t can
// hold.
Py_ssize_t recorder_length(PyObject *o) {
    const uint64_t n = as_recorder(o)->cmd_count;
    return n > static_cast<uint64_t>(PY_SSIZE_T_MAX) ? PY_SSIZE_T_MAX : static_cast<Py_ssize_t>(n);
}

int init_recorder_core() {
    RecorderNames &n = recorder_names;
    // The constructor is assigned last, so a non-null value means that setup finished: a repeated
    // call does nothing, and a call after a failure starts over.
    if (constructor != nullptr) return 0;
    n.build = method_name("build");
    n.execute = method_name("execute");
    n.enqueue = method_name("enqueue");
    n.clear = method_name("clear");
    n.is_empty = method_name("is_empty");
    n.command_buffer = method_name("command_buffer");
    n.set_active = method_name("set_active_command_buffer");
    n.reset_active = method_name("reset_active_command_buffer");
    if (!n.build || !n.execute || !n.enqueue || !n.clear || !n.is_empty || !n.command_buffer ||
        !n.set_active || !n.reset_active)
        return -1;
    n.fromlist = PyTuple_Pack(1, n.command_buffer);
    if (n.fromlist == nullptr) return -1;
    constructor = make_function(kConstructor, module_state.dict, &native_command_buffer_type);
    return constructor ? 0 : -1;
}

}  // namespace dulm::py
