// Rendering a caller's Python pixel buffer: the buffer is read into a temporary array of
// engine cells with the GIL held, the engine renderer writes it to standard output with
// the GIL released, and the call returns the flat text of the same cells.
#include "pixel_streaming.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "function_tables.h"
#include "pixels/pixels.h"

namespace dulm::py {

namespace {

// ---- one pixel

// The text of `sym`: bytes as they are, a bytearray's bytes, a str as UTF-8 and any other
// value as its str(); b" " when missing. Sets *data and *len; `holder` keeps them alive.
int pixel_text(PyObject *px, PyObject **holder, const char **data, Py_ssize_t *len) {
    PyObject *sym = nullptr;
    if (PyObject_GetOptionalAttrString(px, "sym", &sym) < 0) return -1;
    if (sym == nullptr) {
        *data = " ";
        *len = 1;
        return 0;
    }
    *holder = sym;
    if (PyBytes_Check(sym)) {
        *data = PyBytes_AS_STRING(sym);
        *len = PyBytes_GET_SIZE(sym);
        return 0;
    }
    if (PyByteArray_Check(sym)) {
        *data = PyByteArray_AS_STRING(sym);
        *len = PyByteArray_GET_SIZE(sym);
        return 0;
    }
    if (!PyUnicode_Check(sym)) {
        PyObject *s = PyObject_Str(sym);
        if (s == nullptr) return -1;
        Py_SETREF(*holder, s);
    }
    *data = PyUnicode_AsUTF8AndSize(*holder, len);
    return *data ? 0 : -1;
}

// An unsigned char from a falsy value (0) or through int(); -1 with an error.
int uchar_of(PyObject *value, uint8_t *out) {
    const int truth = PyObject_IsTrue(value);
    if (truth <= 0) {
        *out = 0;
        return truth;
    }
    PyObject *n = PyNumber_Long(value);
    if (n == nullptr) return -1;
    Native v;
    const int rc = convert_numeric(Kind::UChar, n, v);
    Py_DECREF(n);
    if (rc == 0) *out = static_cast<uint8_t>(v.u);
    return rc;
}

// One colour component: `colour` is fetched again for each (None when missing); a missing
// component counts as 0.
int component(PyObject *px, const char *colour, const char *name, uint8_t *out) {
    PyObject *c = nullptr;
    if (PyObject_GetOptionalAttrString(px, colour, &c) < 0) return -1;
    if (c == nullptr) c = Py_NewRef(Py_None);
    PyObject *v = nullptr;
    const int found = PyObject_GetOptionalAttrString(c, name, &v);
    Py_DECREF(c);
    if (found <= 0) {
        *out = 0;
        return found;
    }
    const int rc = uchar_of(v, out);
    Py_DECREF(v);
    return rc;
}

// The truth of an attribute; false when missing.
int flag(PyObject *px, const char *name, uint8_t *out) {
    PyObject *v = nullptr;
    const int found = PyObject_GetOptionalAttrString(px, name, &v);
    if (found <= 0) {
        *out = 0;
        return found;
    }
    const int truth = PyObject_IsTrue(v);
    Py_DECREF(v);
    if (truth < 0) return -1;
    *out = static_cast<uint8_t>(truth);
    return 0;
}

int read_pixel(PyObject *px, DulmCell &cell) {
    PyObject *holder = nullptr;
    const char *data = nullptr;
    Py_ssize_t len = 0;
    if (pixel_text(px, &holder, &data, &len) < 0) {
        Py_XDECREF(holder);
        return -1;
    }
    // At most 7 bytes, cut before any control byte after the first code point; an empty
    // text is a space.
    dulm_cell_set_pixel_text(&cell, data, static_cast<int>(std::min<Py_ssize_t>(len, 7)));
    Py_XDECREF(holder);
    if (component(px, "fg", "r", &cell.fg.r) < 0 || component(px, "fg", "g", &cell.fg.g) < 0 ||
        component(px, "fg", "b", &cell.fg.b) < 0 || component(px, "bg", "r", &cell.bg.r) < 0 ||
        component(px, "bg", "g", &cell.bg.g) < 0 || component(px, "bg", "b", &cell.bg.b) < 0)
        return -1;
    if (flag(px, "custom_fg", &cell.custom_fg) < 0 || flag(px, "custom_bg", &cell.custom_bg) < 0)
        return -1;
    cell.bold = cell.underline = cell.italic = cell.dim = 0;
    // The pixel's q_cached is read and checked, but no quantised colours come with it, so
    // the cell leaves them to the renderer.
    PyObject *q = nullptr;
    const int found = PyObject_GetOptionalAttrString(px, "q_cached", &q);
    if (found < 0) return -1;
    uint8_t ignored = 0;
    const int rc = found ? uchar_of(q, &ignored) : 0;
    Py_XDECREF(q);
    cell.q_cached = 0;
    return rc;
}

// Item i of the buffer's `pixels`, which is fetched again for every pixel.
PyObject *pixel_at(PyObject *py_buf, int64_t i) {
    PyObject *pixels = PyObject_GetAttrString(py_buf, "pixels");
    if (pixels == nullptr) return nullptr;
    PyObject *index = PyLong_FromLongLong(i);
    PyObject *px = index ? PyObject_GetItem(pixels, index) : nullptr;
    Py_XDECREF(index);
    Py_DECREF(pixels);
    return px;
}

}  // namespace

int pixel_buffer_int(PyObject *py_buf, const char *name, const int32_t *fallback, int32_t *out) {
    PyObject *v = nullptr;
    if (fallback == nullptr) {
        v = PyObject_GetAttrString(py_buf, name);
        if (v == nullptr) return -1;
    } else {
        const int found = PyObject_GetOptionalAttrString(py_buf, name, &v);
        if (found < 0) return -1;
        if (found == 0) {
            *out = *fallback;
            return 0;
        }
    }
    if (!PyLong_CheckExact(v)) Py_SETREF(v, PyNumber_Long(v));
    if (v == nullptr) return -1;
    const int rc = convert_int32(v, out);
    Py_DECREF(v);
    return rc;
}

DulmCell *py_buf_to_pixels(PyObject *py_buf, int32_t *width, int32_t *height) {
    if (pixel_buffer_int(py_buf, "width", nullptr, width) < 0 ||
        pixel_buffer_int(py_buf, "height", nullptr, height) < 0)
        return nullptr;
    const int64_t count = static_cast<int64_t>(*width) * *height;
    // A negative size is no allocatable count, even when two negatives multiply to one.
    if (*width < 0 || *height < 0 ||
        static_cast<uint64_t>(count) > PY_SSIZE_T_MAX / sizeof(DulmCell)) {
        PyErr_NoMemory();
        return nullptr;
    }
    auto *cells = static_cast<DulmCell *>(
        dulm_calloc(count == 0 ? 1 : static_cast<size_t>(count), sizeof(DulmCell)));
    if (cells == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    for (int64_t i = 0; i < count; ++i) {
        PyObject *px = pixel_at(py_buf, i);
        const int rc = px ? read_pixel(px, cells[i]) : -1;
        Py_XDECREF(px);
        if (rc < 0) {
            dulm_free(cells);
            return nullptr;
        }
    }
    return cells;
}

namespace {

// A cell's one byte of flat text: the first byte of its text (a UTF-8 lead byte too), 0 for
// the empty text; "?" for a control byte (C0, DEL, and 0x80-0x9F, which some terminals take
// for C1 controls and which after a lead byte would make one), so that the text never
// carries an escape sequence.
char flat_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) return c;
    const bool control = b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F);
    return control ? '?' : c;
}

}  // namespace

PyObject *render_ansi_from_pixels(const DulmCell *cells, int32_t width, int32_t height) {
    const int64_t count = static_cast<int64_t>(width) * height;
    constexpr int64_t kPerCell = 56;  // two colour sequences of at most 19 bytes, one text byte
    char *out = nullptr;
    if (count >= 0 && count <= (INT64_MAX - 8) / kPerCell)
        out = static_cast<char *>(dulm_malloc(static_cast<size_t>(count * kPerCell + 8)));
    if (out == nullptr) return PyErr_NoMemory();
    size_t pos = 0;
    int last_fg[3] = {-1, -1, -1};
    int last_bg[3] = {-1, -1, -1};
    auto send = [&](const char *form, const DulmRgb &c, int (&last)[3]) {
        if (last[0] == c.r && last[1] == c.g && last[2] == c.b) return;
        pos += static_cast<size_t>(std::snprintf(out + pos, 20, form, c.r, c.g, c.b));
        last[0] = c.r;
        last[1] = c.g;
        last[2] = c.b;
    };
    for (int64_t i = 0; i < count; ++i) {
        const DulmCell &c = cells[i];
        if (c.custom_fg || c.custom_bg) {
            send("\x1b[38;2;%d;%d;%dm", c.fg, last_fg);
            send("\x1b[48;2;%d;%d;%dm", c.bg, last_bg);
        }
        out[pos++] = flat_byte(dulm_cell_text(&c)[0]);
    }
    static constexpr char kReset[] = "\x1b[0m";
    for (char ch : std::string_view(kReset)) out[pos++] = ch;
    PyObject *bytes = PyBytes_FromStringAndSize(out, static_cast<Py_ssize_t>(pos));
    dulm_free(out);
    return bytes;
}

namespace {

// ---- the rows: read with the GIL, render without it, then the text

void free_cells(Call &c) { dulm_free(c.scratch); }

int read_pixel_buffer(Call &c, PyObject **result) {
    PyObject *py_buf = c.a[0].o;
    int32_t width = 0, height = 0;
    DulmCell *cells = py_buf_to_pixels(py_buf, &width, &height);
    if (cells == nullptr) return -1;
    c.scratch = cells;
    c.release = free_cells;
    if (static_cast<int64_t>(width) * height == 0) {
        *result = PyBytes_FromStringAndSize("", 0);
        return *result ? 1 : -1;
    }
    const int32_t fallback = 1;
    int32_t full_redraw = 1;
    if (pixel_buffer_int(py_buf, "full_redraw", &fallback, &full_redraw) < 0) return -1;
    c.record<DulmFinalBuffer>() = DulmFinalBuffer{cells, width, height, full_redraw, 0, nullptr};
    return 0;
}

Native render(Call &c) {
    DulmFinalBuffer buffer = c.record_as<DulmFinalBuffer>();
    dulm_render_streaming(&buffer, nullptr, nullptr);
    return Native{};
}

PyObject *flat_text(Call &c, Native) {
    const DulmFinalBuffer &b = c.record_as<DulmFinalBuffer>();
    return render_ansi_from_pixels(b.cells, b.width, b.height);
}

constexpr Row kStreaming[] = {
    row("py_dulm_render_streaming", {arg::object("py_buf")}, render, custom(flat_text))
        .before(read_pixel_buffer)
        .with_doc("Convert a Python pixel buffer to native pixels, render it with the native "
                  "renderer and return the ANSI bytes."),
    row("dulm_render_streaming", {arg::object("py_buf")}, render, custom(flat_text))
        .before(read_pixel_buffer),
};

}  // namespace

const RowSpan kRenderStreaming = rows_of(kStreaming);

}  // namespace dulm::py
