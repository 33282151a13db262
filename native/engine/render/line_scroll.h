// Line moves: where a band of whole rows of the new picture shows rows the terminal already
// shows, moved up or down by some rows (a list scrolled), the terminal moves those lines
// itself inside a scroll region, and the renderer's record of what the terminal shows moves
// with them, so only the rows that came into view and rows that still differ are written.
// Which bands move follows from the pictures alone (front and new keys), never from how the
// frame made them, so every path to the same picture writes the same bytes. Private to the
// renderer.
#ifndef DULM_RENDER_LINE_SCROLL_H
#define DULM_RENDER_LINE_SCROLL_H

#include <cstddef>

#include "render/renderer_state.h"

namespace dulm::line_scroll {

// Whether the terminal is known to move lines within a scroll region (decided from the
// environment the first time it is asked, unless set).
bool enabled();

// Whether a render that is not a full redraw may find bands: line moves are on, the frame
// has room for a region, and at least a few rows may have changed (every row, unless
// `trust_marks`; else the rows the buffer's flags or the marks name).
bool worth_looking(const DulmFinalBuffer *fb, bool trust_marks);

// Finds the bands to move in a render whose rows are all keyed (row_dirty says which
// changed), into g.bands; their number. Hashes every row (g.rows_hashed).
int find_bands(int w, int h);

// Writes the sequences that move the bands into out (room for kSequenceRoom bytes); their
// length. The attributes are reset first, so the lines that come into view are blank in the
// default colours.
constexpr size_t kSequenceRoom = 8 + render_state::kMaxBands * 40;
size_t write_moves(char *out);

// Follows the terminal's moves in the front state: the bands' rows get whole new keys, are
// flagged kShifted, and name in g.shown_from the front row the terminal now shows on them,
// or -1 for the rows that came into view (blank: they are written whole). The front keys
// themselves stay until the commit.
void move_front(int w);

// After the commit of a render that hashed every row: the new hashes are the front's.
void keep_hashes(int h);

}  // namespace dulm::line_scroll

#endif
