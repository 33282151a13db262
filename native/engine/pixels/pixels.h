// The engine's native pixel buffers, pixel patches, benchmark scene generators and pipeline
// tick: what the module's NativeBuffer type, pixel functions and pipeline tick call.
#ifndef DULM_PIXELS_H
#define DULM_PIXELS_H

#include "dulm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Native buffer handles: heap records that own their cells, kept in a live set so an
 * address that arrives from outside is looked up before use. */
/* A new record holding `cells` (taken over on success) and the sizes; null when the
 * record cannot be made (the cells stay the caller's). */
DulmFinalBuffer *dulm_native_buffer_new(DulmCell *cells, int32_t width, int32_t height,
                                        int32_t full_redraw);
int dulm_native_buffer_is_live(const void *addr);
/* Frees a live record and its cells: 0, or -1 for any other address (0 included). */
int dulm_native_buffer_free(void *addr);

/* Bytes of a pixel text that a cell keeps: at most 7, cut at the first control byte
 * after the first code point, so no escape sequence can ride along with a glyph. */
int dulm_pixel_text_len(const char *bytes, int len);
/* Sets the cell's text from a pixel text cut as above; an empty text gives " ". */
void dulm_cell_set_pixel_text(DulmCell *cell, const char *bytes, int len);

/* One 20-byte patch record: the cell index (u32 LE), 7 bytes of NUL-padded UTF-8 text,
 * a reserved byte, fg r g b, bg r g b, flags (bit 0 custom_fg, bit 1 custom_bg), a
 * reserved byte. */
enum { DULM_PATCH_RECORD_SIZE = 20 };
/* Applies `records` records of `data` in order to a width x height array; a record
 * whose index lies outside the array is skipped. Returns the records applied. */
int64_t dulm_patch_apply(DulmCell *cells, int32_t width, int32_t height, const void *data,
                         size_t records);

/* Benchmark scene generators: deterministic fills of a final buffer's cells. Each returns
 * 0, DULM_ERR_INVALID_ARGUMENT for a zero divisor, or DULM_ERR_OUT_OF_RANGE for the one
 * quotient that does not fit 32 bits; cells written before the check stay written. A
 * buffer without cells, or with a negative size, has no cell written. */
int dulm_bench_fill_random(DulmFinalBuffer *buffer, int32_t seed);
int dulm_bench_fill_gradient(DulmFinalBuffer *buffer, int32_t off);
int dulm_bench_fill_content_update(DulmFinalBuffer *buffer, int32_t frame);
int dulm_bench_fill_tree(DulmFinalBuffer *buffer, int32_t items, int32_t frame);
int dulm_bench_fill_layout_grid(DulmFinalBuffer *buffer, int32_t rows, int32_t cols,
                                int32_t frame);
int dulm_bench_fill_scroll(DulmFinalBuffer *buffer, int32_t frame);
int dulm_bench_fill_virtual_list(DulmFinalBuffer *buffer, int32_t frame, int32_t total);
int dulm_bench_fill_table(DulmFinalBuffer *buffer, int32_t cols, int32_t frame);
int dulm_bench_fill_dirty_rows(DulmFinalBuffer *buffer, int32_t n_dirty, int32_t frame);
int dulm_bench_fill_dashboard(DulmFinalBuffer *buffer, int32_t services, int32_t frame);
int dulm_bench_fill_fps_region(DulmFinalBuffer *buffer, int32_t frame, int32_t services);
int dulm_bench_fill_input_cell(DulmFinalBuffer *buffer, int32_t frame);
/* `count` printable ASCII symbols of the benchmark generator seeded with `seed`. */
void dulm_bench_fill_symbols(char *out, size_t count, int32_t seed);

/* One reduced engine iteration for the named scene: an input snapshot, the scene's
 * per-frame objects, geometry and drawing of the buffers marked for redraw, composite
 * and render. */
void dulm_pipeline_tick(const char *scene_name);

#ifdef __cplusplus
}
#endif

#endif
