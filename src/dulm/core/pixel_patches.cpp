// Patches of 20-byte records and persistent native buffer handles. A patch is applied
// with the GIL released, to a copy of a caller's Python pixel buffer or in place to a
// handle's cells; every call renders and returns the flat text of the cells. Handles are
// looked up in the engine's live set, and a handle's cells are used only while the
// registry lock keeps it from being freed.
#include "function_tables.h"
#include "pixel_streaming.h"
#include "pixels/pixels.h"

namespace dulm::py {
namespace {

Native no_call(Call &) { return Native{}; }

// The `data` argument: bytes, or None refused as len() refuses it.
int patch_data(PyObject *data, const char **bytes, size_t *len) {
    if (data == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return -1;
    }
    *bytes = PyBytes_AS_STRING(data);
    *len = static_cast<size_t>(PyBytes_GET_SIZE(data));
    return 0;
}

int32_t full_redraw_of(PyObject *py_buf, int *rc) {
    const int32_t fallback = 1;
    int32_t v = 1;
    *rc = pixel_buffer_int(py_buf, "full_redraw", &fallback, &v);
    return v;
}

void render(DulmFinalBuffer *fb) {
    Py_BEGIN_ALLOW_THREADS
    dulm_render_streaming(fb, nullptr, nullptr);
    Py_END_ALLOW_THREADS
}

int answer(PyObject **result, PyObject *value) {
    *result = value;
    return value ? 1 : -1;
}

// ---- a patch on a copy of a Python pixel buffer

int commit_patch(Call &c, PyObject **result) {
    const char *data;
    size_t len;
    if (patch_data(c.py[1], &data, &len) < 0) return -1;
    if (len == 0) return answer(result, PyBytes_FromStringAndSize("", 0));
    if (len % DULM_PATCH_RECORD_SIZE != 0) {
        PyErr_SetString(PyExc_ValueError, "patch length must be a multiple of 20");
        return -1;
    }
    int32_t w = 0, h = 0;
    DulmCell *cells = py_buf_to_pixels(c.py[0], &w, &h);
    if (cells == nullptr) return -1;
    struct Free {
        DulmCell *cells;
        ~Free() { dulm_free(cells); }
    } owner{cells};
    if (int64_t(w) * h == 0) return answer(result, PyBytes_FromStringAndSize("", 0));
    Py_BEGIN_ALLOW_THREADS
    dulm_patch_apply(cells, w, h, data, len / DULM_PATCH_RECORD_SIZE);
    Py_END_ALLOW_THREADS
    int rc;
    DulmFinalBuffer fb{cells, w, h, full_redraw_of(c.py[0], &rc), 0, nullptr};
    if (rc < 0) return -1;
    render(&fb);
    return answer(result, render_ansi_from_pixels(cells, w, h));
}

// ---- persistent handles

int create_handle(Call &c, PyObject **result) {
    int32_t w = 0, h = 0;
    DulmCell *cells = py_buf_to_pixels(c.py[0], &w, &h);
    if (cells == nullptr) return -1;
    if (int64_t(w) * h == 0) {
        dulm_free(cells);
        return answer(result, PyLong_FromLong(0));
    }
    int rc;
    const int32_t full_redraw = full_redraw_of(c.py[0], &rc);
    if (rc < 0) {
        dulm_free(cells);
        return -1;
    }
    DulmFinalBuffer *fb;
    Py_BEGIN_ALLOW_THREADS
    fb = dulm_native_buffer_new(cells, w, h, full_redraw);
    Py_END_ALLOW_THREADS
    if (fb == nullptr) dulm_free(cells);
    return answer(result, PyLong_FromVoidPtr(fb));
}

Native free_handle(Call &c) { return to_native(dulm_native_buffer_free(c.ptr<void>(0))); }

bool is_live(DulmFinalBuffer *fb) {
    int live;
    Py_BEGIN_ALLOW_THREADS
    live = dulm_native_buffer_is_live(fb);
    Py_END_ALLOW_THREADS
    return live != 0;
}

int invalid_handle() {
    PyErr_SetString(PyExc_ValueError, "invalid handle");
    return -1;
}

// Patches and renders the handle with the GIL released, then makes its text with the GIL
// taken back, all under the registry lock so that no free can come between.
int apply_patch(Call &c, PyObject **result) {
    auto *fb = c.ptr<DulmFinalBuffer>(0);
    if (!is_live(fb)) return invalid_handle();
    const char *data;
    size_t len;
    if (patch_data(c.py[1], &data, &len) < 0) return -1;
    bool live;
    PyThreadState *ts = PyEval_SaveThread();
    dulm_registry_enter();
    live = dulm_native_buffer_is_live(fb) != 0;
    if (live) {
        dulm_patch_apply(fb->cells, fb->width, fb->height, data, len / DULM_PATCH_RECORD_SIZE);
        dulm_render_streaming(fb, nullptr, nullptr);
    }
    PyEval_RestoreThread(ts);
    const int rc = live ? answer(result, render_ansi_from_pixels(fb->cells, fb->width,
                                                                 fb->height))
                        : invalid_handle();
    dulm_registry_leave();
    return rc;
}

constexpr Row kRows[] = {
    row("py_dulm_commit_patch_and_render",
        {arg::object("py_buf"), arg::bytes("data").accepting_none()}, no_call, Res::None)
        .held()
        .before(commit_patch)
        .with_doc("Apply 20-byte patch records to a copy of `py_buf`, render, return ANSI bytes."),
    row("py_dulm_create_native_buffer", {arg::object("py_buf")}, no_call, Res::None)
        .held()
        .before(create_handle)
        .with_doc("Create a persistent native DulmFinalBuffer. Returns handle (0 on failure)."),
    row("py_dulm_free_native_buffer", {arg::address("handle")}, free_handle, Res::Int),
    row("py_dulm_apply_patch_and_render",
        {arg::address("handle"), arg::bytes("data").accepting_none()}, no_call, Res::None)
        .held()
        .before(apply_patch)
        .with_doc("Apply patch in-place to persistent native buffer, render, return ANSI bytes."),
};

}  // namespace

const RowSpan kPixelPatches = rows_of(kRows);

}  // namespace dulm::py
