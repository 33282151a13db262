// Widget functions of the grid, with the conversion of a Python list of track descriptions
// into the array of DulmGridTrack that set_columns and set_rows hand to the engine.
//
// A track description is a dict (or a dict subclass, whose own `get` is honoured) with the
// optional keys "kind" and "value" (each 1 when missing); a list or tuple (or a subclass)
// of at least two items, kind then value; or any object with the attributes `kind` and
// `value`. Each is converted with int(), kind before value, then to 32 bits. Converting may
// run Python code that changes the list: every item is fetched with a bounds check and
// held while it is converted.
#include "function_tables.h"
#include "widget_frame.h"
#include "widget_functions_container.h"

namespace dulm::py {
namespace {

constexpr Family kGrid = family::grid;
constexpr Param kAddr = arg::address("obj_addr");

// The arguments of the dict lookups, ("kind", 1) and ("value", 1), made on first use and kept.
PyObject *kind_lookup = nullptr;
PyObject *value_lookup = nullptr;

// int(entry.get(key, 1)), `args` holding (key, 1).
PyObject *dict_part(PyObject *get, PyObject *&args, const char *key) {
    if (args == nullptr && (args = Py_BuildValue("(si)", key, 1)) == nullptr) return nullptr;
    PyRef got(PyObject_Call(get, args, nullptr));
    return got.o ? PyNumber_Long(got.o) : nullptr;
}

// int(entry[index]).
PyObject *item_part(PyObject *entry, Py_ssize_t index) {
    PyRef item(PySequence_GetItem(entry, index));
    return item.o ? PyNumber_Long(item.o) : nullptr;
}

// int(entry.<name>).
PyObject *attr_part(PyObject *entry, const char *name) {
    PyRef attr(PyObject_GetAttrString(entry, name));
    return attr.o ? PyNumber_Long(attr.o) : nullptr;
}

// The (kind, value) of one track description as two new Python ints; -1 with an error set.
int grid_track_parts(PyObject *entry, PyObject **kind, PyObject **value) {
    *kind = *value = nullptr;
    if (PyDict_Check(entry)) {
        PyRef get(PyObject_GetAttrString(entry, "get"));
        if (get.o == nullptr) return -1;
        if ((*kind = dict_part(get.o, kind_lookup, "kind")) == nullptr) return -1;
        *value = dict_part(get.o, value_lookup, "value");
    } else if (PyList_Check(entry) || PyTuple_Check(entry)) {
        const Py_ssize_t n = PySequence_Size(entry);
        if (n < 0) return -1;
        if (n < 2) {
            PyErr_SetString(PyExc_ValueError, "grid track entries must contain kind and value");
            return -1;
        }
        if ((*kind = item_part(entry, 0)) == nullptr) return -1;
        *value = item_part(entry, 1);
    } else {
        if ((*kind = attr_part(entry, "kind")) == nullptr) return -1;
        *value = attr_part(entry, "value");
    }
    if (*value == nullptr) {
        Py_CLEAR(*kind);
        return -1;
    }
    return 0;
}

// One track from item i of the list, if the list still holds one.
int convert_track(PyObject *list, Py_ssize_t i, DulmGridTrack &out) {
    PyRef item(PyList_GetItemRef(list, i));
    if (item.o == nullptr) return -1;
    PyObject *kind_obj = nullptr, *value_obj = nullptr;
    if (grid_track_parts(item.o, &kind_obj, &value_obj) < 0) return -1;
    PyRef kind(kind_obj), value(value_obj);
    int32_t k = 0, v = 0;
    if (convert_int32(kind.o, &k) < 0 || convert_int32(value.o, &v) < 0) return -1;
    out.kind = static_cast<uint32_t>(k);
    out.value = v;
    return 0;
}

// The converted tracks, for the engine call; freed on every path.
struct TrackArray {
    DulmGridTrack *items;
    int32_t count;
};

void release_tracks(Call &c) {
    auto *t = static_cast<TrackArray *>(c.scratch);
    if (t != nullptr) PyMem_RawFree(t->items);
    PyMem_RawFree(t);
    c.scratch = nullptr;
}

// Parameter 1 (exactly a list, None refused before) becomes the track array.
int prepare_tracks(Call &c, PyObject **) {
    PyObject *list = c.a[1].o;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many grid tracks");
        return -1;
    }
    auto *t = static_cast<TrackArray *>(PyMem_RawCalloc(1, sizeof(TrackArray)));
    if (t == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    c.scratch = t;
    c.release = release_tracks;
    t->count = static_cast<int32_t>(n);
    if (n > 0) {
        t->items = static_cast<DulmGridTrack *>(PyMem_RawCalloc(size_t(n), sizeof(DulmGridTrack)));
        if (t->items == nullptr) {
            PyErr_NoMemory();
            return -1;
        }
    }
    for (Py_ssize_t i = 0; i < n; ++i)
        if (convert_track(list, i, t->items[i]) < 0) return -1;
    return 0;
}

template <int (*SetTracks)(DulmObject *, const DulmGridTrack *, int)>
Native set_tracks(Call &c) {
    const auto *t = static_cast<const TrackArray *>(c.scratch);
    return to_native(SetTracks(c.ptr<DulmObject>(0), t->items, t->count));
}

constexpr Row tracks_row(const char *name, Invoke invoke) {
    return released_row(name, {kAddr, arg::list("tracks")}, invoke, Res::Int)
        .before(prepare_tracks);
}

constexpr Row kDirect[] = {
    released_row("dulm_grid_attach_child", kTreeParams, &checked<attach_child, kGrid>, Res::Int),
    released_row("dulm_grid_detach_child", kTreeParams, &checked<detach_child, kGrid>, Res::Int),
    released_row("dulm_grid_add_object", kAddParams, &checked<add_object, kGrid>, Res::Int)
        .refusing({1, 5, 2}),
    tracks_row("dulm_grid_set_columns", &checked<set_tracks<dulm_grid_set_columns>, kGrid>),
    tracks_row("dulm_grid_set_rows", &checked<set_tracks<dulm_grid_set_rows>, kGrid>),
    released_row("dulm_grid_set_padding",
                 {kAddr, arg::int32("left"), arg::int32("top"), arg::int32("right"),
                  arg::int32("bottom")},
                 widget<dulm_grid_set_padding, kGrid>, Res::Int),
    released_row("dulm_grid_set_gaps", {kAddr, arg::int32("gap_x"), arg::int32("gap_y")},
                 widget<dulm_grid_set_gaps, kGrid>, Res::Int),
    released_row("dulm_grid_set_bg", {kAddr, arg::int32("r"), arg::int32("g"), arg::int32("b")},
                 widget<dulm_grid_set_bg, kGrid>, Res::Int),
    released_row("dulm_grid_clear_bg", {kAddr}, widget<dulm_grid_clear_bg, kGrid>, Res::Int),
};

}  // namespace

const RowSpan kWidgetGrid = rows_of(kDirect);

}  // namespace dulm::py
