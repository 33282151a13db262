// What the text-entry and list builders (Choice, Menu, Input, TextArea, ListView) share:
// owned lists of texts replaced only on success, the pointer's cell inside a buffer's
// content, and the plain cell painting of fills and ASCII frames.
#ifndef DULM_ENTRY_HELPERS_H
#define DULM_ENTRY_HELPERS_H

#include <cstdint>

#include "builder.h"

namespace dulm {

// An owned list of UTF-8 texts, held in one block: text i starts at byte starts[i] of
// `bytes` and ends with its NUL. A new list of texts is laid into the same block when it
// fits, so that setting a list again allocates nothing.
struct StringList {
    char *bytes;      // owned, `room` bytes, or null
    int64_t *starts;  // owned, `slots` offsets, or null
    int32_t count;
    int32_t slots;
    int64_t room;
};

// The leading fields of the Choice and Menu states, which share the selection getter.
struct SelectionHead {
    StringList list;
    int32_t selected;
};

// Frees every text and the array; leaves the list empty.
void free_strings(StringList &list);

// Room for `need` of something held in `have`: at least half as much again, so that a
// growing list is copied into a new block seldom.
int64_t grown(int64_t have, int64_t need);

// Copies `n` texts into the list (a null text becomes ""). On a failed allocation nothing
// changes and DULM_ERR_OUT_OF_MEMORY is returned. `texts` may be null only when n is 0, and
// may hold texts of the list itself.
int replace_strings(StringList &list, const char *const *texts, int32_t n);

// The text of item i, "" for a missing one.
inline const char *item_text(const StringList &list, int32_t i) {
    return (list.starts && i >= 0 && i < list.count) ? list.bytes + list.starts[i] : "";
}

// The pointer's cell relative to the buffer's scrolled origin, when the 1-based pointer lies
// in the object's visible rectangle. False otherwise (or when the metrics cannot be read).
bool pointer_in_content(const DulmObject *obj, const DulmMouseEvent &m, int &x, int &y);

// The viewport insets of TextArea and ListView: one cell on every side.
void unit_viewport_insets(DulmObject *obj, int *left, int *top, int *right, int *bottom);

// The pointer capture of a list whose items are picked by a click (Choice, Menu): true when
// the event activates the item under the pointer (`over`). Press, release and double click
// follow the capture rules; a drag while held is consumed.
bool pick_with_pointer(const DulmObject *obj, int32_t &held, const DulmMouseEvent &m, bool over,
                       DulmInputEvent *ev);

// ---- painting ------------------------------------------------------------------------

struct Look {
    DulmRgb fg, bg;
};

inline DulmCell &cell_at(DulmCell *cells, int w, int x, int y) {
    return cells[int64_t(y) * w + x];
}

// One ASCII character with both colours set.
inline void put_char(DulmCell *cells, int w, int x, int y, int ch, Look look) {
    dulm_cell_init_char(&cell_at(cells, w, x, y), ch, look.fg, look.bg, 1, 1);
}

// Every cell a space in the look.
void fill_cells(DulmCell *cells, int w, int h, Look look);
// Columns [x0, x1) of row y become spaces in the look (clipped to the row).
void fill_row(DulmCell *cells, int w, int y, int x0, int x1, Look look);

// The ASCII frame: rows 0 and h - 1 of "-" (top and bottom looks), then columns 0 and w - 1
// of "|" on every row (side look), then "+" corners in the top and bottom looks.
void draw_frame(DulmCell *cells, int w, int h, Look top, Look bottom, Look sides);

// Rows [y0, y1) take the cells of the rows d below them (above them for d < 0), row by row
// in the order that reads each row before it is written: the rows a view keeps when it
// scrolls by d.
void move_rows(DulmCell *cells, int w, int64_t y0, int64_t y1, int64_t d);

// A UTF-8 run into row y from column x, at most max_cells columns, both colours set; the
// columns used. Nothing when there is no room.
int put_text(DulmCell *cells, int w, int h, int x, int y, int64_t max_cells, const char *text,
             Look look);

}  // namespace dulm

#endif
