// Private to the engine: the renderer's installed policy and its test reset.
#ifndef DULM_RENDERER_INTERNAL_H
#define DULM_RENDERER_INTERNAL_H

#include "dulm.h"

namespace dulm {

// The comparison key of one cell: its text hash and its attribute word.
struct DulmCellKey {
    uint64_t text;
    uint64_t attr;
};

// The policy the renderer and the glyph output policy follow.
const DulmRenderPolicy &renderer_policy();

// Counts rows y0 to y1 - 1 as changed in the next render, as dulm_renderer_mark_rows_dirty
// does, for rows whose cells the producer did not write: such a row (unless its buffer flag
// or a mark says otherwise) is counted without being keyed, since it shows what it showed.
void renderer_count_rows_changed(int y0, int y1);

// Flags rows y0 to y1 - 1 of the producer's final buffer as dulm_final_buffer_mark_rows does,
// noting that only columns x0 to x1 - 1 of them were written. While nothing else flags such a
// row before the next render (the producer flags whole rows through
// dulm_final_buffer_mark_rows), that render keys only those columns (and one on each side),
// and quantises the rest of a dirty row only where an earlier render may have left cells
// unquantised: output, cells and statistics stay those of keying the row whole.
// Kept for one final buffer (the first one marked).
void final_buffer_mark_columns(DulmFinalBuffer *fb, int y0, int y1, int x0, int x1);
// Flags row y written, its columns [x0, x1) copied from row `from` while that row held what
// the last render left there: the next render that trusts the buffer's flags takes their
// keys from that row's front keys rather than keying them. Any other mark of row y forgets it.
void final_buffer_mark_moved_row(DulmFinalBuffer *fb, int y, int from, int x0, int x1);

// Whether the renderer moves lines through the terminal's scroll region where a band of
// rows moved (line_scroll.h): 1 on, 0 off, -1 decided from the environment at the next
// render (on where TERM names a terminal known to have scroll regions). For tests; the
// state's reset sets -1.
void renderer_set_line_scroll(int mode);

// The line moves of the last render: the bands moved and the rows they moved by, summed.
struct LineScrollFigures {
    int bands;
    int rows;
};
LineScrollFigures renderer_line_scrolls();

// Frees every renderer array and returns the state to its load-time values (the
// load-time policy, the terminal and colour questions unasked). For tests.
void renderer_reset_state();

}  // namespace dulm

extern "C" {

/* Sets row_dirty for rows y0 to y1 - 1, clamped to the buffer; nothing without a
 * row_dirty array. */
void dulm_final_buffer_mark_rows(DulmFinalBuffer *buffer, int y0, int y1);

}  // extern "C"

#endif
