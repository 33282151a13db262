// The native pixel buffer type NativeBuffer: one final buffer that Python never touches
// cell by cell, filled by the benchmark scene generators and drawn by the engine renderer.
// Its methods are rows bound into its dict; each runs its slot of the type's native table
// directly, while the composed fills call slots through the table, which honours a Python
// subclass's overrides.
#include <iterator>

#include "binding.h"
#include "function_tables.h"
#include "module_state.h"
#include "pixel_streaming.h"
#include "pixels/pixels.h"

namespace dulm::py {
namespace {

// Declared ahead because the object points at its table, while the table's layout needs the slot
// count and Body, which come further down.
struct NativeBufferTable;

// The Python header must stay the first member: as_native turns a PyObject pointer into this type
// by a plain cast. The table pointer is set in native_new before the constructor runs, so
// call_slot can follow it without a null check.
struct NativeBufferObject {
    PyObject_HEAD
    const NativeBufferTable *table;
    // Held by value. Its cell array belongs to this instance: construct allocates it and
    // native_dealloc frees it. The array stays null for a buffer with zero width or height.
    DulmFinalBuffer fb;
};

NativeBufferObject *as_native(PyObject *o) { return reinterpret_cast<NativeBufferObject *>(o); }

PyTypeObject native_buffer_type =
    blank_type("dulm.core._dulm_cy.NativeBuffer", sizeof(NativeBufferObject));

// ---------------------------------------------------------------------------------------
// Slot bodies: each takes the instance and its arguments as signed 32-bit values.

using Body = PyObject *(*)(PyObject *self, const int32_t *args);

// Takes the address of the embedded buffer while the GIL is still held, then renders without it,
// so other Python threads can run meanwhile. No Python object may be touched between the two
// macros.
PyObject *render_body(PyObject *self, const int32_t *) {
    DulmFinalBuffer *fb = &as_native(self)->fb;
    Py_BEGIN_ALLOW_THREADS
    dulm_render_streaming(fb, nullptr, nullptr);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// Calls render_body directly instead of going through the table, so a subclass's own `render` is
// not consulted here. The render comes first, then the cells are turned into bytes with the GIL
// held. render_body returns None in every case, which is why its result is dropped without a null
// check.
PyObject *render_to_bytes_body(PyObject *self, const int32_t *args) {
    PyObject *none = render_body(self, args);
    Py_DECREF(none);
    const DulmFinalBuffer &fb = as_native(self)->fb;
    return render_ansi_from_pixels(fb.cells, fb.width, fb.height);
}

PyObject *fill_noop_body(PyObject *, const int32_t *) { Py_RETURN_NONE; }

// A generator's status as the exception it stands for.
PyObject *fill_result(int rc) {
    // The two statuses tested here become the Python exceptions that a division would raise; any
    // other status counts as success and gives None. fill_dash_nav_body reuses the first case for
    // a zero `dwell`.
    if (rc == DULM_ERR_INVALID_ARGUMENT) {
        PyErr_SetString(PyExc_ZeroDivisionError, "integer division or modulo by zero");
        return nullptr;
    }
    if (rc == DULM_ERR_OUT_OF_RANGE) {
        PyErr_SetString(PyExc_OverflowError, "value too large to perform division");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// A generator run with the GIL released for its whole loop.
template <auto F>
PyObject *fill_body(PyObject *self, const int32_t *a) {
    // The compiler picks the branch from the number of integers that F accepts, so one template
    // serves generators with one, two or three. The arity in the table row must agree, because
    // that is how many values the caller places in `a`. The status is kept in `rc` and turned into
    // an exception after the GIL is back, since raising needs it.
    DulmFinalBuffer *fb = &as_native(self)->fb;
    int rc;
    Py_BEGIN_ALLOW_THREADS
    if constexpr (requires { F(fb, 0); })
        rc = F(fb, a[0]);
    else if constexpr (requires { F(fb, 0, 0); })
        rc = F(fb, a[0], a[1]);
    else
        rc = F(fb, a[0], a[1], a[2]);
    Py_END_ALLOW_THREADS
    return fill_result(rc);
}

// The two composed fills call back into the table, which names them in turn, so they are declared
// here and defined after call_slot and through_table.
PyObject *fill_transition_body(PyObject *self, const int32_t *args);
PyObject *fill_dash_nav_body(PyObject *self, const int32_t *args);

// ---------------------------------------------------------------------------------------
// The native table

enum Slot : uint8_t {
    // These values index both kTable and slot_names. A new slot needs a table row at the same
    // position, and kSlotCount must stay last because it sizes both arrays.
    kRender,
    kRenderToBytes,
    kFillNoop,
    kFillRandom,
    kFillGradient,
    kFillContentUpdate,
    kFillTree,
    kFillLayoutGrid,
    kFillScroll,
    kFillVirtualList,
    kFillTable,
    kFillDirtyRows,
    kFillDashboard,
    kFillFpsRegion,
    kFillInputCell,
    kFillTransition,
    kFillDashNav,
    kSlotCount
};

// `arity` says how many of the int32 arguments the body reads. slot_step converts that many from
// the Python call, and call_slot passes that many to an override. The argument arrays in both hold
// three, so a larger arity would need them widened.
struct SlotDef {
    const char *name;
    uint8_t arity;
    Body body;
};

struct NativeBufferTable {
    SlotDef slots[kSlotCount];
};

// The rows must follow the order of Slot, since lookup is by index and not by name. The names
// serve twice: as the Python method names and, interned, as the keys under which overrides are
// looked up.
constexpr NativeBufferTable kTable = {{
    {"render", 0, render_body},
    {"render_to_bytes", 0, render_to_bytes_body},
    {"fill_noop", 0, fill_noop_body},
    {"fill_random", 1, fill_body<dulm_bench_fill_random>},
    {"fill_gradient", 1, fill_body<dulm_bench_fill_gradient>},
    {"fill_content_update", 1, fill_body<dulm_bench_fill_content_update>},
    {"fill_tree", 2, fill_body<dulm_bench_fill_tree>},
    {"fill_layout_grid", 3, fill_body<dulm_bench_fill_layout_grid>},
    {"fill_scroll", 1, fill_body<dulm_bench_fill_scroll>},
    {"fill_virtual_list", 2, fill_body<dulm_bench_fill_virtual_list>},
    {"fill_table", 2, fill_body<dulm_bench_fill_table>},
    {"fill_dirty_rows", 2, fill_body<dulm_bench_fill_dirty_rows>},
    {"fill_dashboard", 2, fill_body<dulm_bench_fill_dashboard>},
    {"fill_fps_region", 2, fill_body<dulm_bench_fill_fps_region>},
    {"fill_input_cell", 1, fill_body<dulm_bench_fill_input_cell>},
    {"fill_transition", 1, fill_transition_body},
    {"fill_dash_nav", 3, fill_dash_nav_body},
}};

PyObject *slot_names[kSlotCount];  // interned when the type is readied

// An override's result: render_to_bytes must give bytes or None.
PyObject *checked_override(Slot s, PyObject *r) {
    // Takes over the reference to `r`: it is either handed back or released. Slots other than
    // render_to_bytes pass unchecked, as does a null from an override that raised. The check is
    // exact, so an instance of a bytes subclass is refused too.
    if (r == nullptr || s != kRenderToBytes || r == Py_None || PyBytes_CheckExact(r)) return r;
    PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", "bytes", Py_TYPE(r)->tp_name);
    Py_DECREF(r);
    return nullptr;
}

// Runs slot `s`; with `skip_override` clear a Python subclass's method of that name
// answers instead, called with the arguments as ints.
PyObject *call_slot(PyObject *self, Slot s, const int32_t *args, bool skip_override) {
    // The two modes keep overrides from recursing. A bound method row passes true, so an override
    // that calls `super().fill_random(seed)` reaches the native body instead of itself. The
    // composed fills pass false, so they pick up the override.
    const SlotDef &def = as_native(self)->table->slots[s];
    if (!skip_override) {
        PyObject *found;
        const int over = find_override(self, &native_buffer_type, slot_names[s], &found);
        if (over < 0) return nullptr;
        // The method found is called without `self`, so it is already bound to the instance. This
        // branch owns the reference to it and must release it on every path.
        if (over > 0) {
            PyObject *argv[3] = {};
            int k = 0;
            // If making an int fails, `k` stops short of the arity. The call is then skipped, the
            // `k` ints made so far are released, and the null result carries the error out.
            for (; k < def.arity; ++k)
                if ((argv[k] = PyLong_FromLong(args[k])) == nullptr) break;
            PyObject *r = k == def.arity ? PyObject_Vectorcall(found, argv, k, nullptr) : nullptr;
            for (int j = 0; j < k; ++j) Py_DECREF(argv[j]);
            Py_DECREF(found);
            return checked_override(s, r);
        }
    }
    return def.body(self, args);
}

// Calls a slot through the table and drops its result; -1 when it raised.
int through_table(PyObject *self, Slot s, const int32_t *args) {
    PyObject *r = call_slot(self, s, args, false);
    if (r == nullptr) return -1;
    Py_DECREF(r);
    return 0;
}

// The lowest bit of the frame chooses the fill, and the frame itself is passed on as its argument:
// frame 7 runs fill_gradient with `off` 7, and frame 8 runs fill_random with `seed` 8.
PyObject *fill_transition_body(PyObject *self, const int32_t *args) {
    const int32_t frame = args[0];
    if (through_table(self, (frame & 1) ? kFillGradient : kFillRandom, &frame) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *fill_dash_nav_body(PyObject *self, const int32_t *args) {
    const int32_t services = args[0], dwell = args[1], frame = args[2];
    // Must come before the remainder below, which is undefined in C++ for a zero divisor. For the
    // same reason -1 is tested before dividing, as the lowest int32 % -1 overflows. With `dwell`
    // 30, frame 60 runs fill_random with seed 60 and then the dashboard, while frame 61 draws the
    // dashboard alone.
    if (dwell == 0) return fill_result(DULM_ERR_INVALID_ARGUMENT);
    // A remainder by -1 is 0: every frame refills.
    if ((dwell == -1 || frame % dwell == 0) && through_table(self, kFillRandom, &frame) < 0)
        return nullptr;
    // Argument order follows fill_dashboard: services first, then frame. The dashboard is drawn
    // after any refill, so it lands on top of it.
    const int32_t dashboard[2] = {services, frame};
    if (through_table(self, kFillDashboard, dashboard) < 0) return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------------------
// Rows: each method runs its own slot directly.

template <Slot S>
int slot_step(Call &c, PyObject **result) {
    // Runs as the row's `before` step and does the whole job: it gives 1 with `*result` set, or -1
    // with a Python error set. The unused entries stay zero.
    int32_t args[3] = {};
    for (int k = 0; k < kTable.slots[S].arity; ++k) args[k] = c.i32(k);
    *result = call_slot(c.self, S, args, true);
    return *result ? 1 : -1;
}

// Stands in for the native call in rows whose `before` step already produces the result.
Native no_call(Call &) { return Native{}; }

// Builds one method row from its slot, taking the Python name from kTable so that the two cannot
// drift apart. `params` must list as many int32 parameters as the slot's arity, because slot_step
// reads that many. The default for `where` is evaluated at the call site, so each row records its
// own place in kMethods.
template <Slot S>
constexpr Row method(Params params, const char *doc = nullptr,
                     std::source_location where = std::source_location::current()) {
    Row r = row(kTable.slots[S].name, params, no_call, Res::None, where)
                .held()
                .before(slot_step<S>);
    if (params.count == 0) r = r.counting();
    return doc ? r.with_doc(doc) : r;
}

constexpr Param i(const char *name) { return arg::int32(name); }

// A fill's docstring: what it draws, and that it matches the native benchmark's fill.
#define FILL_DOC(what) what "; matches the native benchmark's fill of the same kind."

// The parameter order here is the order in which the body receives its values. It differs between
// similar fills: fill_dashboard takes services then frame, but fill_fps_region takes frame then
// services.
constexpr Row kMethods[] = {
    method<kRender>({}, "Call dulm_render_streaming directly on the native buffer."),
    method<kRenderToBytes>({}, "Render and return ANSI escape bytes."),
    method<kFillNoop>({}),
    method<kFillRandom>({i("seed")}),
    method<kFillGradient>({i("off")}),
    method<kFillContentUpdate>(
        {i("frame")},
        FILL_DOC("About 25% of the pixels are updated (75% skipped), with random backgrounds")),
    method<kFillTree>({i("items"), i("frame")}, FILL_DOC("`items` rows of coloured text")),
    method<kFillLayoutGrid>({i("rows"), i("cols"), i("frame")}, FILL_DOC("A dense coloured grid")),
    method<kFillScroll>({i("frame")},
                        FILL_DOC("Rows shift up by one and the bottom row is filled")),
    method<kFillVirtualList>({i("frame"), i("total")},
                             FILL_DOC("A virtual-list viewport with row labels")),
    method<kFillTable>({i("cols"), i("frame")}, FILL_DOC("A table with borders")),
    method<kFillDirtyRows>({i("n_dirty"), i("frame")}, FILL_DOC("Only `n_dirty` rows change")),
    method<kFillDashboard>({i("services"), i("frame")}, FILL_DOC("A structured dashboard")),
    method<kFillFpsRegion>({i("frame"), i("services")},
                           FILL_DOC("Only the top-left 12 x `services` area is updated")),
    method<kFillInputCell>({i("frame")}, FILL_DOC("A single cell is updated")),
    method<kFillTransition>({i("frame")},
                            FILL_DOC("Alternates between fill_random and fill_gradient")),
    method<kFillDashNav>({i("services"), i("dwell"), i("frame")},
                         FILL_DOC("Dashboard plus navigation, fully rebuilt every `dwell` frames")),
    row("__reduce__", {}, no_call, Res::None).held().counting().before(refuse_pickling),
    row("__setstate__", {arg::object("state")}, no_call, Res::None).held().before(refuse_pickling),
};

// ---------------------------------------------------------------------------------------
// fast_fill_symbols: the generator's symbols as bytes, drawn with the GIL released.

int fill_symbols(Call &c, PyObject **result) {
    // Widened before multiplying, because W x H can exceed 32 bits: 65536 x 65536 is 4294967296,
    // which would not fit an int32.
    const int64_t n = int64_t(c.i32(0)) * c.i32(1);
    if (n <= 0) {
        *result = PyBytes_FromStringAndSize("", 0);
        return *result ? 1 : -1;
    }
    // Created with its contents unset and filled in place. Writing into a bytes object is allowed
    // here because nothing else has seen it yet. The output pointer and the seed are both fetched
    // before the GIL is released.
    PyObject *b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
    if (b == nullptr) return -1;
    char *out = PyBytes_AS_STRING(b);
    const int32_t seed = c.i32(2);
    Py_BEGIN_ALLOW_THREADS
    dulm_bench_fill_symbols(out, static_cast<size_t>(n), seed);
    Py_END_ALLOW_THREADS
    *result = b;
    return 1;
}

constexpr Row kSymbols[] = {
    row("fast_fill_symbols", {i("W"), i("H"), i("seed")}, no_call, Res::None)
        .held()
        .before(fill_symbols),
};

// ---------------------------------------------------------------------------------------
// Construction, properties, deallocation

PyObject *constructor = nullptr;  // binds and converts w and h

// A blank screen of w x h spaces; any negative size, or a cell array beyond what can be
// addressed, is an allocation failure.
int construct(Call &c, PyObject **result) {
    const int32_t w = c.i32(0), h = c.i32(1);
    if (w < 0 || h < 0) return PyErr_NoMemory(), -1;
    // Computed in 64 bits, where the product of two non-negative int32 values cannot overflow. An
    // 80 x 24 buffer gives 1920 cells. The next check keeps the byte size within Py_ssize_t.
    const uint64_t count = uint64_t(w) * uint64_t(h);
    if (count > PY_SSIZE_T_MAX / sizeof(DulmCell)) return PyErr_NoMemory(), -1;
    DulmCell *cells = nullptr;
    if (count > 0) {
        // The allocation is zeroed, so whatever dulm_cell_set_char leaves alone in a cell starts
        // at zero.
        cells = static_cast<DulmCell *>(dulm_calloc(static_cast<size_t>(count), sizeof(DulmCell)));
        if (cells == nullptr) return PyErr_NoMemory(), -1;
        for (uint64_t k = 0; k < count; ++k) dulm_cell_set_char(&cells[k], ' ');
    }
    NativeBufferObject *self = as_native(c.self);
    // The old cells are released only after the new array is complete, so a failed allocation
    // leaves the buffer as it was.
    dulm_free(self->fb.cells);
    self->fb = DulmFinalBuffer{cells, w, h, 1, 0, nullptr};
    *result = Py_NewRef(Py_None);
    return 1;
}

constexpr Row kConstructor =
    row("__init__", {arg::int32("w"), arg::int32("h")}, no_call, Res::None)
        .held()
        .before(construct);

// All set-up happens in `__new__`, so a subclass whose `__init__` never calls the base one still
// has a valid buffer. tp_alloc zeroes the instance, which means that a failed constructor leaves a
// null cell pointer for native_dealloc and not a stray one.
PyObject *native_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *o = type->tp_alloc(type, 0);
    if (o == nullptr) return nullptr;
    as_native(o)->table = &kTable;
    if (call_constructor(constructor, o, args, kwds) < 0) {
        Py_DECREF(o);
        return nullptr;
    }
    return o;
}

void native_dealloc(PyObject *o) {
    // Deallocation can run while an exception is pending, as when native_new drops an instance
    // whose constructor failed. The exception is set aside and restored so that the caller still
    // sees it.
    PyObject *pending = PyErr_GetRaisedException();
    dulm_free(as_native(o)->fb.cells);
    as_native(o)->fb.cells = nullptr;
    PyErr_SetRaisedException(pending);
    Py_TYPE(o)->tp_free(o);
}

PyObject *get_width(PyObject *self, void *) { return PyLong_FromLong(as_native(self)->fb.width); }
PyObject *get_height(PyObject *self, void *) {
    return PyLong_FromLong(as_native(self)->fb.height);
}
PyObject *get_full_redraw(PyObject *self, void *) {
    return PyLong_FromLong(as_native(self)->fb.full_redraw);
}

int set_full_redraw(PyObject *self, PyObject *value, void *) {
    // Python calls a setter with a null value for `del buffer.full_redraw`, which is refused. The
    // conversion below goes through a local, so a value that does not convert leaves the old one
    // in place.
    if (value == nullptr) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
        return -1;
    }
    int32_t v;
    if (convert_int32(value, &v) < 0) return -1;
    as_native(self)->fb.full_redraw = v;
    return 0;
}

// Width and height have no setter and are therefore read-only, which matters because the cell
// array was sized from them. The all-null entry ends the list.
PyGetSetDef native_getsets[] = {
    {"width", get_width, nullptr, nullptr, nullptr},
    {"height", get_height, nullptr, nullptr, nullptr},
    {"full_redraw", get_full_redraw, set_full_redraw, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The address of the type pointer is passed, not its value: the pointer is still null during
// static initialisation and is filled in by init_native_buffer_type.
const RowSpan kNativeBufferMethods = rows_of(kMethods, &module_state.native_buffer);
const RowSpan kFastFillSymbols = rows_of(kSymbols);

int init_native_buffer_type(ModuleState &st) {
    PyTypeObject &t = native_buffer_type;
    // The base-type flag lets Python code subclass NativeBuffer; without it there would be no
    // overrides for call_slot to find.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "Owns a native final buffer; all fills and renders run at native speed with no "
               "Python per-pixel operations.";
    t.tp_new = native_new;
    t.tp_dealloc = native_dealloc;
    t.tp_getset = native_getsets;
    if (ready_and_bind_type(st, &t, "NativeBuffer") < 0) return -1;
    st.native_buffer = &t;
    // call_slot hands these names to find_override, so they must exist before any composed fill
    // runs.
    for (int s = 0; s < kSlotCount; ++s)
        if ((slot_names[s] = PyUnicode_InternFromString(kTable.slots[s].name)) == nullptr)
            return -1;
    // native_new passes this function to call_constructor, so no instance can be built before it
    // is set.
    constructor = make_function(kConstructor, st.dict, &t);
    return constructor ? 0 : -1;
}

}  // namespace dulm::py
