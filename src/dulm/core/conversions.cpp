// Parameter kinds: each converts one Python value to its native value, or raises the
// kind's exact error.
//
// The integer kinds take an int (or an int subclass) by value and any other object
// through its __int__. Their ranges are those of the platform the module was designed
// for, whose C long is 32 bits wide: a value beyond the 32-bit range gets the
// interpreter's own text for a C long (or unsigned long) conversion.
#include <cmath>

#include "binding.h"

namespace dulm::py {
namespace {

constexpr const char kLongTooLarge[] = "Python int too large to convert to C long";
constexpr const char kULongTooLarge[] = "Python int too large to convert to C unsigned long";

const char *type_name(Kind k) {
    switch (k) {
    case Kind::SizeT: return "size_t";
    case Kind::UInt: return "unsigned int";
    case Kind::ULongLong: return "unsigned PY_LONG_LONG";
    case Kind::UInt8: return "uint8_t";
    case Kind::UChar: return "unsigned char";
    case Kind::Char: return "char";
    default: return "int";
    }
}

// An int for `value`: itself (new reference) or what its __int__ returns.
PyObject *as_int(PyObject *value) {
    if (PyLong_Check(value)) return Py_NewRef(value);
    PyNumberMethods *nb = Py_TYPE(value)->tp_as_number;
    if (nb == nullptr || nb->nb_int == nullptr) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return nullptr;
    }
    PyObject *r = nb->nb_int(value);
    if (r == nullptr || PyLong_CheckExact(r)) return r;
    if (PyLong_Check(r)) {
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return "
                             "an instance of a strict subclass of int is deprecated, and may "
                             "be removed in a future version of Python.",
                             Py_TYPE(r)->tp_name) < 0) {
            Py_DECREF(r);
            return nullptr;
        }
        return r;
    }
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                 Py_TYPE(r)->tp_name);
    Py_DECREF(r);
    return nullptr;
}

int overflow(const char *text) {
    PyErr_SetString(PyExc_OverflowError, text);
    return -1;
}

int negative(Kind k) {
    PyErr_Format(PyExc_OverflowError, "can't convert negative value to %.200s", type_name(k));
    return -1;
}

int too_large(Kind k) {
    PyErr_Format(PyExc_OverflowError, "value too large to convert to %.200s", type_name(k));
    return -1;
}

// Range checks of an int value that fits in 64 bits (`sign` < 0 or > 0 when it does not,
// telling which side it lies on).
int check_range(Kind k, long long v, int sign, Native &out) {
    switch (k) {
    case Kind::Int:
        if (sign != 0 || v < INT32_MIN || v > INT32_MAX) return overflow(kLongTooLarge);
        out.i = v;
        return 0;
    case Kind::Char:
        if (sign != 0 || v < INT32_MIN || v > INT32_MAX) return overflow(kLongTooLarge);
        if (v < -128 || v > 127) return too_large(k);
        out.i = v;
        return 0;
    case Kind::UInt8:
    case Kind::UChar:
        if (sign < 0 || (sign == 0 && v < 0)) return negative(k);
        if (sign > 0 || v > UINT32_MAX) return overflow(kULongTooLarge);
        if (v > 255) return too_large(k);
        out.u = static_cast<uint64_t>(v);
        return 0;
    case Kind::UInt:
        if (sign < 0 || (sign == 0 && v < 0)) return negative(k);
        if (sign > 0 || v > UINT32_MAX) return overflow(kULongTooLarge);
        out.u = static_cast<uint64_t>(v);
        return 0;
    case Kind::SizeT:
    case Kind::ULongLong:
        if (sign < 0 || (sign == 0 && v < 0)) return negative(k);
        out.u = static_cast<uint64_t>(v);  // sign > 0 is handled by the caller
        return 0;
    default:
        return 0;
    }
}

int convert_integer(Kind k, PyObject *value, Native &out) {
    // Small exact ints: no call, no allocation.
    if (PyLong_CheckExact(value) && PyUnstable_Long_IsCompact((PyLongObject *)value))
        return check_range(k, PyUnstable_Long_CompactValue((PyLongObject *)value), 0, out);
    PyObject *n = as_int(value);
    if (n == nullptr) return -1;
    int sign = 0;
    long long v = PyLong_AsLongLongAndOverflow(n, &sign);
    int rc;
    if (v == -1 && sign == 0 && PyErr_Occurred()) {
        rc = -1;
    } else if (sign > 0 && (k == Kind::SizeT || k == Kind::ULongLong)) {
        unsigned long long u = PyLong_AsUnsignedLongLong(n);  // raises from 2^64 on
        rc = (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) ? -1 : 0;
        out.u = u;
    } else {
        rc = check_range(k, v, sign, out);
    }
    Py_DECREF(n);
    return rc;
}

// Narrows to 32 bits, rounding to nearest; beyond the 32-bit range, infinities.
float narrow(double d) {
    // FLT_MAX plus half an ulp: from here on the nearest float is infinity.
    constexpr double kLimit = 0x1.ffffffp+127;
    if (d >= kLimit) return INFINITY;
    if (d <= -kLimit) return -INFINITY;
    return static_cast<float>(d);
}

}  // namespace

int convert_numeric(Kind k, PyObject *value, Native &out) {
    if (k == Kind::Float) {
        double d = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
        if (d == -1.0 && PyErr_Occurred()) return -1;
        out.f = narrow(d);
        return 0;
    }
    return convert_integer(k, value, out);
}

int convert_int32(PyObject *value, int32_t *out) {
    Native n;
    if (convert_integer(Kind::Int, value, n) < 0) return -1;
    *out = static_cast<int32_t>(n.i);
    return 0;
}

}  // namespace dulm::py
