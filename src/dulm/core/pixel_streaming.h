// A caller's Python pixel buffer read into engine cells, and the flat ANSI text of cells.
#ifndef DULM_PY_PIXEL_STREAMING_H
#define DULM_PY_PIXEL_STREAMING_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "dulm.h"

namespace dulm::py {

// Reads `width`, `height` and every pixel of `pixels` into a new array of width × height
// cells (freed with dulm_free), and reports the two sizes. A buffer of no cells gives an
// allocation that holds none; `pixels` is then not read. Null with a Python error set.
DulmCell *py_buf_to_pixels(PyObject *py_buf, int32_t *width, int32_t *height);

// Reads an int attribute as a pixel buffer's sizes are read (an exact int as it is, any
// other value through int(), then signed 32-bit); *fallback when the attribute is missing,
// or AttributeError without a fallback. -1 with an error set.
int pixel_buffer_int(PyObject *py_buf, const char *name, const int32_t *fallback, int32_t *out);

// The flat text of the cells: colour sequences where a cell sets a colour that differs
// from the last one sent, one byte of text per cell (its first byte, 0 for the empty text,
// "?" for a control byte), then the attribute reset. Null with
// MemoryError when the work area cannot be allocated, or with the error of the bytes.
PyObject *render_ansi_from_pixels(const DulmCell *cells, int32_t width, int32_t height);

}  // namespace dulm::py

#endif
