// Dict results: records turned into dicts by (key, offset, field type) tables, with keys
// interned once when the module initialises.
#include <cstring>

#include "binding.h"

namespace dulm::py {
namespace {

// Copying the bytes out lets the offset be unaligned and avoids reading the record through a
// pointer of the wrong type.
template <class T>
T read(const void *record, uint32_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char *>(record) + offset, sizeof v);
    return v;
}

// Returns a new reference, or null with an error set. A Bool field is stored as a 32-bit integer,
// so 2 gives True. A Dict field lies inline in the record, so the nested schema's offsets count
// from f.offset.
PyObject *value_of(const DictField &f, const void *record) {
    switch (f.type) {
    case Field::I32: return PyLong_FromLong(read<int32_t>(record, f.offset));
    case Field::U32: return PyLong_FromUnsignedLong(read<uint32_t>(record, f.offset));
    case Field::I64: return PyLong_FromLongLong(read<int64_t>(record, f.offset));
    case Field::U64: return PyLong_FromUnsignedLongLong(read<uint64_t>(record, f.offset));
    case Field::F32: return PyFloat_FromDouble(read<float>(record, f.offset));
    case Field::F64: return PyFloat_FromDouble(read<double>(record, f.offset));
    case Field::Bool: return PyBool_FromLong(read<int32_t>(record, f.offset) != 0);
    case Field::Dict:
        return dict_from_record(*f.nested, static_cast<const unsigned char *>(record) + f.offset);
    }
    Py_RETURN_NONE;
}

}  // namespace

int intern_schema(const DictSchema &s) {
    if (s.count > 0 && s.keys[0] != nullptr) return 0;
    for (int k = 0; k < s.count; ++k) {
        const DictField &f = s.fields[k];
        // Nested keys are needed too, because value_of builds nested dicts through
        // dict_from_record.
        if (f.type == Field::Dict && intern_schema(*f.nested) < 0) return -1;
        s.keys[k] = PyUnicode_InternFromString(f.key);
        if (s.keys[k] == nullptr) return -1;
    }
    return 0;
}

// On failure the fields already stored stay in the dict; dict_from_record then drops the whole
// dict.
int fill_dict(PyObject *dict, const DictSchema &s, const void *record) {
    for (int k = 0; k < s.count; ++k) {
        PyObject *v = value_of(s.fields[k], record);
        if (v == nullptr) return -1;
        const int rc = PyDict_SetItem(dict, s.keys[k], v);
        // The dict takes its own reference, so this one is dropped whether or not the insert
        // worked.
        Py_DECREF(v);
        if (rc < 0) return -1;
    }
    return 0;
}

PyObject *dict_from_record(const DictSchema &s, const void *record) {
    PyObject *d = _PyDict_NewPresized(s.count);
    if (d == nullptr) return nullptr;
    if (fill_dict(d, s, record) < 0) {
        Py_DECREF(d);
        return nullptr;
    }
    return d;
}

}  // namespace dulm::py
