// The records of the grid. The two track records carry a track list: a u32 count n, then n
// pairs of int32 (kind, value). Their argument is any iterable, turned into a list once;
// each entry unpacks into exactly two values, each converted with int() and then to 32
// bits. Every entry is converted before the record is reserved, so a failing entry (or
// Python code that records into the same recorder while an entry converts) leaves the
// stream as it was.
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kTreeRecords[] = {
    record("grid_attach_child", DULM_CMD_GRID_ATTACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("grid_detach_child", DULM_CMD_GRID_DETACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
};
constexpr auto kTreeRows = record_rows<kTreeRecords>();

constexpr Record kScalarRecords[] = {
    record("grid_set_padding", DULM_CMD_GRID_SET_PADDING,
           {handle("obj"), int32("l"), int32("t"), int32("r"), int32("b")}),
    // row_gap is the engine's first gap, the one between columns.
    record("grid_set_gaps", DULM_CMD_GRID_SET_GAPS,
           {handle("obj"), int32("row_gap"), int32("col_gap")}),
    record("grid_set_background", DULM_CMD_GRID_SET_BACKGROUND,
           {handle("obj"), rgb("r", "g", "b")}),
    record("grid_clear_background", DULM_CMD_GRID_CLEAR_BACKGROUND, {handle("obj")}),
};
constexpr auto kScalarRows = record_rows<kScalarRecords>();

int need_more(Py_ssize_t got) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got,
                 got == 1 ? "" : "s");
    return -1;
}

int too_many() {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
    return -1;
}

// int(v), then 32 bits.
int to_int32(PyObject *v, int32_t *out) {
    PyRef n(PyNumber_Long(v));
    return n.o ? convert_int32(n.o, out) : -1;
}

// The two values of an entry that is not exactly a tuple or a list: by iteration.
int unpack_iterated(PyObject *entry, PyRef &first, PyRef &second) {
    PyRef it(PyObject_GetIter(entry));
    if (it.o == nullptr) return -1;
    PyRef *slots[] = {&first, &second};
    for (Py_ssize_t k = 0; k < 2; ++k) {
        slots[k]->o = PyIter_Next(it.o);
        if (slots[k]->o == nullptr) return PyErr_Occurred() ? -1 : need_more(k);
    }
    PyRef third(PyIter_Next(it.o));
    if (third.o != nullptr) return too_many();
    return PyErr_Occurred() ? -1 : 0;
}

int unpack_track(PyObject *entry, DulmGridTrack &out) {
    PyRef first(nullptr), second(nullptr);
    if (PyTuple_CheckExact(entry) || PyList_CheckExact(entry)) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(entry);
        if (n > 2) return too_many();
        if (n < 2) return need_more(n);
        first.o = Py_NewRef(PySequence_Fast_GET_ITEM(entry, 0));
        second.o = Py_NewRef(PySequence_Fast_GET_ITEM(entry, 1));
    } else if (unpack_iterated(entry, first, second) < 0) {
        return -1;
    }
    int32_t kind = 0, value = 0;
    if (to_int32(first.o, &kind) < 0 || to_int32(second.o, &value) < 0) return -1;
    out.kind = static_cast<uint32_t>(kind);
    out.value = value;
    return 0;
}

// The tracks of the list, converted into `tracks` (PyMem_Raw memory, null for none).
int convert_tracks(PyObject *list, DulmGridTrack **tracks) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    *tracks = nullptr;
    if (n == 0) return 0;
    *tracks = static_cast<DulmGridTrack *>(PyMem_RawCalloc(size_t(n), sizeof(DulmGridTrack)));
    if (*tracks == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // The list is this call's own, so its length stays; its items are held while they
    // convert all the same.
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(list); ++i) {
        PyRef item(Py_NewRef(PyList_GET_ITEM(list, i)));
        if (unpack_track(item.o, (*tracks)[i]) < 0) return -1;
    }
    return 0;
}

template <uint8_t Op>
int write_tracks(Call &c, PyObject **result) {
    RecorderObject *self = as_recorder(c.self);
    if (recorder_detail::take_handle(c.py[0], c.a[0]) < 0) return -1;
    PyRef list(PySequence_List(c.py[1]));
    if (list.o == nullptr) return -1;
    DulmGridTrack *tracks = nullptr;
    const int converted = convert_tracks(list.o, &tracks);
    const uint64_t n = uint64_t(PyList_GET_SIZE(list.o));
    uint8_t *p = converted < 0 ? nullptr : alloc_cmd(self, Op, 12 + 8 * n);
    if (p != nullptr) {
        recorder_detail::store<uint64_t>(p, c.a[0].u);
        recorder_detail::store<uint32_t>(p + 8, static_cast<uint32_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
            recorder_detail::store<int32_t>(p + 12 + 8 * i, static_cast<int32_t>(tracks[i].kind));
            recorder_detail::store<int32_t>(p + 16 + 8 * i, tracks[i].value);
        }
    }
    PyMem_RawFree(tracks);
    if (p == nullptr) return -1;
    *result = Py_NewRef(c.self);
    return 1;
}

constexpr Row track_row(const char *name, Prepare write) {
    return row(name, {arg::object("obj"), arg::object("tracks")}, recorder_detail::no_engine_call,
               Res::None)
        .held()
        .before(write);
}

constexpr Row kGridRows[] = {
    kTreeRows[0],
    kTreeRows[1],
    track_row("grid_set_columns", &write_tracks<DULM_CMD_GRID_SET_COLUMNS>),
    track_row("grid_set_rows", &write_tracks<DULM_CMD_GRID_SET_ROWS>),
    kScalarRows[0],
    kScalarRows[1],
    kScalarRows[2],
    kScalarRows[3],
};

}  // namespace

const RowSpan kGridRecordMethods = recorder_methods(kGridRows);

}  // namespace dulm::py
