// The binding layer of the extension module: how one module function is described and run.
//
// A module function is one `Row`: its name, its parameters (each of one parameter `Kind`,
// with an optional default), the order in which None is refused for its bytes and list
// parameters, its GIL mode, the engine call (`Invoke`) and the result kind. One generic
// entry point (function_object.cpp) interprets rows:
//
//   1. match the arguments (positional, then keywords, then defaults), with the exact texts;
//   2. convert the numeric parameters in parameter order;
//   3. type-test the bytes and list parameters in parameter order;
//   4. refuse None in the row's refusal order;
//   5. run the row's optional `prepare` step (GIL held; may raise or answer early);
//   6. call the engine through `invoke`, with the GIL as the row's `Gil` says;
//   7. convert the result as the row's `Result` says.
//
// Adding a function is adding a row to a family table (lifecycle_functions.cpp,
// scene_functions.cpp ...) and naming its table in the binding order of module.cpp.
// A table bound with an owner type (`rows_of(table, &module_state.native_buffer)`) becomes
// methods of that type: the entry point then takes the instance first, as `Call::self`,
// and the parameters exclude it.
//
//   constexpr Row kRows[] = {
//       row("dulm_scene_set_focus", {arg::bytes("scene_name"), arg::int32("uid")},
//           forward<dulm_scene_set_focus>, Res::Int),
//   };
//
// `forward<F>` hands the converted values to the engine function F in parameter order
// (each narrowed to F's parameter type, keeping its low bits); a row whose engine call
// takes them in another order, or does more, gives a small function `Native (Call &)`.
// Such a function may run without the GIL: it touches no Python object and reports a
// Python error through `Call::fail`. Work that needs the GIL before the call (a list
// converted to an array, a check that raises) is the row's `prepare` step.
#ifndef DULM_PY_BINDING_H
#define DULM_PY_BINDING_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <source_location>
#include <type_traits>
#include <utility>

#include "dulm_plugin.h"

namespace dulm::py {

inline constexpr int kMaxParams = 16;
inline constexpr size_t kOutBytes = 512;

// ---------------------------------------------------------------------------------------
// Values

// One converted argument, or one engine result.
union Native {
    int64_t i;      // signed integer kinds, sign-extended
    uint64_t u;     // unsigned integer kinds and addresses
    float f;        // the float kind: 32 bits
    double d;       // 64-bit float results
    const char *s;  // the bytes kind: the object's own NUL-terminated buffer (null for None)
    PyObject *o;    // the object, list and any kinds: borrowed for the call
};

// ---------------------------------------------------------------------------------------
// Parameter kinds

enum class Kind : uint8_t {
    Bytes,      // exactly bytes; None refused later
    Int,        // signed 32-bit
    SizeT,      // unsigned 64-bit (addresses, byte counts)
    UInt,       // unsigned 32-bit (code points)
    ULongLong,  // unsigned 64-bit (frame counts)
    UInt8,      // unsigned 8-bit, named "uint8_t"
    UChar,      // unsigned 8-bit, named "unsigned char"
    Char,       // signed 8-bit
    Float,      // 32-bit float
    Object,     // any object, tested by the row itself
    List,       // exactly list; None refused later
    Any,        // any object, never used
};

constexpr bool is_numeric(Kind k) {
    return k != Kind::Bytes && k != Kind::Object && k != Kind::List && k != Kind::Any;
}
constexpr bool is_refusable(Kind k) { return k == Kind::Bytes || k == Kind::List; }

enum class DefaultKind : uint8_t { None, Int, Float, Bytes };

struct Param {
    const char *name = nullptr;
    Kind kind = Kind::Any;
    DefaultKind def = DefaultKind::None;
    bool none_ok = false;  // a bytes parameter whose None is let through (never used)
    union {
        int64_t i;
        double f;
        const char *s;
    } value{0};

    constexpr Param defaults_to(int64_t v) const {
        Param p = *this;
        p.def = DefaultKind::Int;
        p.value.i = v;
        return p;
    }
    constexpr Param defaults_to(double v) const {
        Param p = *this;
        p.def = DefaultKind::Float;
        p.value.f = v;
        return p;
    }
    // A bytes default: the text of a string literal.
    constexpr Param defaults_to(const char *v) const {
        Param p = *this;
        p.def = DefaultKind::Bytes;
        p.value.s = v;
        return p;
    }
    constexpr Param accepting_none() const {
        Param p = *this;
        p.none_ok = true;
        return p;
    }
};

namespace arg {
constexpr Param of(const char *name, Kind kind) {
    Param p;
    p.name = name;
    p.kind = kind;
    return p;
}
constexpr Param bytes(const char *n) { return of(n, Kind::Bytes); }
constexpr Param int32(const char *n) { return of(n, Kind::Int); }
constexpr Param size(const char *n) { return of(n, Kind::SizeT); }
// An object handle or other address: unsigned, pointer-sized, "size_t" in its texts.
constexpr Param address(const char *n) { return of(n, Kind::SizeT); }
constexpr Param uint32(const char *n) { return of(n, Kind::UInt); }
constexpr Param ulonglong(const char *n) { return of(n, Kind::ULongLong); }
constexpr Param uint8(const char *n) { return of(n, Kind::UInt8); }
constexpr Param uchar(const char *n) { return of(n, Kind::UChar); }
constexpr Param char8(const char *n) { return of(n, Kind::Char); }
constexpr Param float32(const char *n) { return of(n, Kind::Float); }
constexpr Param object(const char *n) { return of(n, Kind::Object); }
constexpr Param list(const char *n) { return of(n, Kind::List); }
constexpr Param any(const char *n) { return of(n, Kind::Any); }
}  // namespace arg

// ---------------------------------------------------------------------------------------
// Dict results: a table of (key, offset, field type) rows over a record. The keys are
// interned once, when the module initialises (`intern_schema`).

enum class Field : uint8_t { I32, U32, I64, U64, F32, F64, Bool, Dict };

struct DictSchema;

struct DictField {
    const char *key;
    uint32_t offset;
    Field type;
    const DictSchema *nested = nullptr;  // for Field::Dict
};

struct DictSchema {
    const DictField *fields;
    int count;
    PyObject **keys;  // `count` interned keys, filled by intern_schema
};

template <class M>
constexpr bool field_fits(Field t) {
    switch (t) {
    case Field::I32: return std::is_same_v<M, int32_t>;
    case Field::U32: return std::is_same_v<M, uint32_t>;
    case Field::I64: return std::is_same_v<M, int64_t>;
    case Field::U64: return std::is_same_v<M, uint64_t>;
    case Field::F32: return std::is_same_v<M, float>;
    case Field::F64: return std::is_same_v<M, double>;
    case Field::Bool: return std::is_same_v<M, int32_t>;  // read as 32 bits
    case Field::Dict: return std::is_class_v<M>;
    }
    return false;
}

template <class M>
constexpr const DictSchema *check_field(Field t, const DictSchema *nested = nullptr) {
    if (!field_fits<M>(t)) throw "dict field type does not match the record";
    if ((t == Field::Dict) != (nested != nullptr)) throw "a dict field needs its schema";
    return nested;
}

// One dict row with an explicit key; `member` may be a nested designator (a.b).
#define DULM_DICT_AT(key, Record, member, type, ...)                                    \
    ::dulm::py::DictField {                                                             \
        key, static_cast<uint32_t>(offsetof(Record, member)), ::dulm::py::Field::type,  \
            ::dulm::py::check_field<                                                    \
                std::remove_cvref_t<decltype(std::declval<Record &>().member)>>(        \
                ::dulm::py::Field::type __VA_OPT__(, __VA_ARGS__))                      \
    }
// One dict row whose key is the field's own name.
#define DULM_DICT_FIELD(Record, member, type, ...) \
    DULM_DICT_AT(#member, Record, member, type __VA_OPT__(, __VA_ARGS__))

// ---------------------------------------------------------------------------------------
// One call in progress

struct Call {
    Native a[kMaxParams];           // converted arguments, in parameter order
    PyObject *const *py = nullptr;  // the matched Python arguments, in parameter order
    PyObject *self = nullptr;       // the instance, for a method
    // An engine call (which may run without the GIL) reports a Python error here; the
    // entry point raises it after taking the GIL back.
    PyObject *error_type = nullptr;
    const char *error_text = nullptr;
    bool error_set = false;  // a GIL-held step raised already
    // Temporaries that a `prepare` step makes for the engine call (a list's array, say):
    // `release` runs with the GIL held once the call is over, on every path.
    void *scratch = nullptr;
    void (*release)(Call &) = nullptr;
    alignas(16) unsigned char out[kOutBytes];  // a record the engine fills, for the result
    // A text result, copied while the engine call still guards it: null for no text, else
    // in `out` when it fits, or in `text_heap` (raw memory, freed by the entry point).
    const char *text = nullptr;
    size_t text_len = 0;
    char *text_heap = nullptr;

    int32_t i32(int k) const { return static_cast<int32_t>(a[k].i); }
    uint64_t u64(int k) const { return a[k].u; }
    float f32(int k) const { return a[k].f; }
    const char *str(int k) const { return a[k].s; }
    template <class T>
    T *ptr(int k) const {
        return reinterpret_cast<T *>(static_cast<uintptr_t>(a[k].u));
    }
    // The result record, made in `out`.
    template <class T>
    T &record() {
        static_assert(sizeof(T) <= kOutBytes && alignof(T) <= 16);
        static_assert(std::is_trivially_copyable_v<T>);
        return *::new (static_cast<void *>(out)) T{};
    }
    template <class T>
    const T &record_as() const {
        return *std::launder(reinterpret_cast<const T *>(out));
    }
    void fail(PyObject *type, const char *text) {
        error_type = type;
        error_text = text;
    }
    void fail_invalid_handle() { fail(PyExc_ValueError, "invalid handle"); }
    void fail_no_memory() { fail(PyExc_MemoryError, nullptr); }
};

using Invoke = Native (*)(Call &);
// Runs with the GIL held after the arguments are accepted: 0 goes on to the engine call;
// 1 answers at once with *result (a new reference); -1 fails with a Python error set.
using Prepare = int (*)(Call &, PyObject **result);
// Makes a result object with the GIL held; null with a Python error set.
using Make = PyObject *(*)(Call &, Native);

// ---------------------------------------------------------------------------------------
// GIL modes and result kinds

enum class Gil : uint8_t {
    Released,        // release the GIL around the engine call
    Held,            // hold it throughout
    ReleasedLocked,  // release it, and hold the registry lock around the engine call
    LockedHeld,      // take the registry lock with the GIL released, then call with it held
};

enum class Res : uint8_t {
    None,      // None
    Int,       // signed 32-bit result
    Int64,     // signed 64-bit result
    UInt64,    // unsigned 64-bit result (addresses, byte counts, microseconds)
    Bool,      // True when non-zero
    Float,     // 32-bit float, widened
    Double,    // 64-bit float
    Dict,      // a dict of the record in Call::out
    DictIfOk,  // the same when the engine's int status is 0, otherwise None
    Custom,    // made by Result::make
    // The engine's NUL-terminated text (`Native::s`) as new bytes, b"" (or None) for no
    // text. It is copied right after the engine call, before the GIL is taken back.
    Bytes,
    BytesOrNone,
};

constexpr bool is_text(Res k) { return k == Res::Bytes || k == Res::BytesOrNone; }

struct Result {
    Res kind = Res::None;
    const DictSchema *dict = nullptr;  // for the dict kinds (and interned for Custom)
    Make make = nullptr;
    constexpr Result() = default;
    constexpr Result(Res k) : kind(k) {}  // NOLINT: rows name plain kinds
    constexpr Result(Res k, const DictSchema *d, Make m = nullptr) : kind(k), dict(d), make(m) {}
};
constexpr Result dict_of(const DictSchema &s) { return {Res::Dict, &s}; }
constexpr Result dict_if_ok(const DictSchema &s) { return {Res::DictIfOk, &s}; }
constexpr Result custom(Make m, const DictSchema *uses = nullptr) {
    return {Res::Custom, uses, m};
}

// ---------------------------------------------------------------------------------------
// Rows

struct Params {
    Param items[kMaxParams]{};
    uint8_t count = 0;
    constexpr Params() = default;
    constexpr Params(std::initializer_list<Param> list) {
        if (list.size() > kMaxParams) throw "too many parameters";
        bool seen_default = false;
        for (const Param &p : list) {
            if (p.def != DefaultKind::None)
                seen_default = true;
            else if (seen_default)
                throw "a parameter without a default follows one with a default";
            if (p.def == DefaultKind::Bytes && p.kind != Kind::Bytes) throw "bad default";
            items[count++] = p;
        }
    }
    constexpr int required() const {
        int n = 0;
        while (n < count && items[n].def == DefaultKind::None) ++n;
        return n;
    }
};

struct Row {
    const char *name = nullptr;
    Params params;
    Invoke invoke = nullptr;
    Result result;
    Gil gil = Gil::Released;
    const char *doc = nullptr;
    uint8_t refuse[kMaxParams]{};  // parameter positions, in the order None is refused
    uint8_t refuse_count = 0;
    Prepare prepare = nullptr;
    const char *file = nullptr;
    uint32_t line = 0;
    // A function without parameters that refuses arguments as one with parameters does
    // ("takes exactly 0 positional arguments", "unexpected keyword argument").
    bool counted = false;

    constexpr Row held() const { return with_gil(Gil::Held); }
    constexpr Row locked() const { return with_gil(Gil::ReleasedLocked); }
    constexpr Row locked_held() const { return with_gil(Gil::LockedHeld); }
    constexpr Row with_gil(Gil g) const {
        Row r = *this;
        r.gil = g;
        return r;
    }
    constexpr Row with_doc(const char *d) const {
        Row r = *this;
        r.doc = d;
        return r;
    }
    constexpr Row before(Prepare p) const {
        Row r = *this;
        r.prepare = p;
        return r;
    }
    constexpr Row counting() const {
        Row r = *this;
        r.counted = true;
        return r;
    }
    // Refuses None in these parameters, in this order (by default: parameter order).
    constexpr Row refusing(std::initializer_list<uint8_t> order) const {
        Row r = *this;
        r.refuse_count = 0;
        for (uint8_t k : order) {
            if (k >= r.params.count || !is_refusable(r.params.items[k].kind))
                throw "refusal order names a parameter that is not bytes or list";
            r.refuse[r.refuse_count++] = k;
        }
        return r;
    }
};

constexpr Row row(const char *name, Params params, Invoke invoke, Result result,
                  std::source_location where = std::source_location::current()) {
    Row r;
    r.name = name;
    r.params = params;
    r.invoke = invoke;
    r.result = result;
    r.file = where.file_name();
    r.line = where.line();
    for (uint8_t k = 0; k < params.count; ++k)
        if (is_refusable(params.items[k].kind) && !params.items[k].none_ok)
            r.refuse[r.refuse_count++] = k;
    return r;
}

// A table of rows, bound one after another into the module namespace, or into the dict
// of `*owner` as methods when `owner` is set.
struct RowSpan {
    const Row *rows;
    size_t count;
    PyTypeObject *const *owner = nullptr;
};

template <size_t N>
constexpr RowSpan rows_of(const Row (&rows)[N], PyTypeObject *const *owner = nullptr) {
    return {rows, N, owner};
}

// ---------------------------------------------------------------------------------------
// Engine-call adapters

template <class T>
T native_as(const Native &n) {
    if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>)
        return const_cast<T>(n.s);
    else if constexpr (std::is_same_v<T, PyObject *>)
        return n.o;
    else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
        return n.f;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<uintptr_t>(n.u));
    else {
        static_assert(std::is_integral_v<T>, "no conversion for this engine parameter");
        return static_cast<T>(n.u);  // keeps the low bits
    }
}

template <class R>
Native to_native(R r) {
    Native n;
    if constexpr (std::is_pointer_v<R>)
        n.u = reinterpret_cast<uintptr_t>(r);
    else if constexpr (std::is_same_v<R, float>)
        n.f = r;
    else if constexpr (std::is_same_v<R, double>)
        n.d = r;
    else if constexpr (std::is_signed_v<R>)
        n.i = r;
    else
        n.u = r;
    return n;
}

template <auto F, class Sig = decltype(F)>
struct Forward;

template <auto F, class R, class... A>
struct Forward<F, R (*)(A...)> {
    template <size_t... I>
    static Native run(Call &c, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            F(native_as<A>(c.a[I])...);
            return Native{};
        } else {
            return to_native(F(native_as<A>(c.a[I])...));
        }
    }
    static Native call(Call &c) { return run(c, std::index_sequence_for<A...>{}); }
};

// Calls F with the converted arguments in parameter order.
template <auto F>
constexpr Invoke forward = &Forward<F>::call;

// Holds the re-entrant registry lock for a scope.
struct RegistryLock {
    RegistryLock() { dulm_registry_enter(); }
    ~RegistryLock() { dulm_registry_leave(); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

// A strong reference to a Python object, released at the end of its scope (null allowed).
struct PyRef {
    PyObject *o;
    explicit PyRef(PyObject *p) : o(p) {}
    ~PyRef() { Py_XDECREF(o); }
    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
};

// ---------------------------------------------------------------------------------------
// The layer's services (function_object.cpp, conversions.cpp, dict_results.cpp)

// Converts one value by its numeric kind; -1 with a Python error set.
int convert_numeric(Kind kind, PyObject *value, Native &out);

static_assert(PyLong_SHIFT == 30, "addresses are read off 30-bit digits");

// An exact positive int of two digits, or of three below 2^63 (every heap address), read
// off its digits without a call; false for any other.
inline bool read_address(const PyLongObject *n, uint64_t &out) {
    const uintptr_t tag = n->long_value.lv_tag;
    if ((tag & _PyLong_SIGN_MASK) != 0) return false;  // zero or negative
    const uintptr_t count = tag >> _PyLong_NON_SIZE_BITS;
    const digit *d = n->long_value.ob_digit;
    if (count == 2) {
        out = uint64_t(d[0]) | uint64_t(d[1]) << 30;
        return true;
    }
    if (count == 3 && d[2] < (1u << 3)) {
        out = uint64_t(d[0]) | uint64_t(d[1]) << 30 | uint64_t(d[2]) << 60;
        return true;
    }
    return false;
}

// The common cases of the integer kinds, inline: an exact int of one digit (below 2^30 in
// magnitude) that lies in the kind's range, or an address below 2^63. False sends the value
// to convert_numeric, which also raises the errors.
inline bool convert_small_int(Kind kind, PyObject *value, Native &out) {
    if (!PyLong_CheckExact(value)) return false;
    auto *n = reinterpret_cast<PyLongObject *>(value);
    if (!PyUnstable_Long_IsCompact(n)) return kind == Kind::SizeT && read_address(n, out.u);
    const int64_t v = PyUnstable_Long_CompactValue(n);
    switch (kind) {
    case Kind::Int:
        if (v < INT32_MIN || v > INT32_MAX) return false;
        out.i = v;
        return true;
    case Kind::UInt:
        if (v > UINT32_MAX) return false;
        [[fallthrough]];
    case Kind::SizeT:
    case Kind::ULongLong:
        if (v < 0) return false;
        out.u = static_cast<uint64_t>(v);
        return true;
    case Kind::UInt8:
    case Kind::UChar:
        if (v < 0 || v > 255) return false;
        out.u = static_cast<uint64_t>(v);
        return true;
    case Kind::Char:
        if (v < -128 || v > 127) return false;
        out.i = v;
        return true;
    default: return false;
    }
}
// The conversion of the int kind, for attribute setters of the value types.
int convert_int32(PyObject *value, int32_t *out);

// Readies the function type; -1 with a Python error set.
int ready_function_type();
// Makes the function object of a row; `owner` is the type of a method. New reference.
PyObject *make_function(const Row &row, PyObject *globals, PyTypeObject *owner);
// Makes and binds every row of the span, in order; -1 with a Python error set.
int bind_rows(const RowSpan &span, PyObject *module_dict);

// Interns the keys of a schema and of the schemas nested in it; -1 on failure.
int intern_schema(const DictSchema &schema);
// A new dict of the record; null with MemoryError.
PyObject *dict_from_record(const DictSchema &schema, const void *record);
// Fills an existing dict; -1 with a Python error set.
int fill_dict(PyObject *dict, const DictSchema &schema, const void *record);

// On an instance of a Python subclass of `owner` (a heap type, or a type with an instance
// dict), looks `name` up on the instance: 1 with a new reference to what it finds unless
// that is owner's own method bound to the instance; 0 when owner's own method answers
// (always for an instance of owner itself); -1 with an error set.
int find_override(PyObject *self, PyTypeObject *owner, PyObject *name, PyObject **found);

// Runs a type's constructor function (a row made with make_function) on a new instance,
// with the arguments its tp_new received; -1 with a Python error set.
int call_constructor(PyObject *constructor, PyObject *self, PyObject *args, PyObject *kwds);

// A `prepare` step that refuses pickling: the types' constructors are not trivial.
int refuse_pickling(Call &, PyObject **);

// Adds a traceback entry named `name` (as a frame of the module's own code).
void add_traceback(const char *name, const char *file, int line);

}  // namespace dulm::py

#endif
