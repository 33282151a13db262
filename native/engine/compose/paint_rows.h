// Painting screen rows through the layers, shared by the full and partial composites and the
// scroll step: the final buffer's rows and their flags, the row index, a row painted through
// a range of layers, the wide-glyph repair, and what a composite forgets once it painted.
// Private to the compositor.
#ifndef DULM_COMPOSE_PAINT_ROWS_H
#define DULM_COMPOSE_PAINT_ROWS_H

#include <string.h>

#include <algorithm>

#include "compose/blend.h"
#include "compose/compositor_internal.h"

namespace dulm::paint {

// Flags rows [y0, y1) of the final buffer for the renderer.
void mark_rows(int y0, int y1);
// Flags rows of which only columns [x0, x1) were written, so the renderer keys only those;
// the earlier path flags them whole.
void mark_columns(int y0, int y1, int x0, int x1);
DulmCell *final_row(int y);
// Copies blank cells into columns [x0, x1) of a row.
void blank_span(DulmCell *row, int x0, int x1);

// Brings the layers of the order's first `length` buffers up to date, with their row index;
// `all` looks at every layer whatever the marks say.
void collect_layers(DulmScene *scene, int length, bool all);
// Brings the layers of the picture the final buffer holds up to date; false when any buffer
// now lies elsewhere (moved, scrolled, resized, lost its cells) or the tree changed since the
// picture was painted.
bool refresh_layers(DulmScene *scene, int length);

// The index's entries on row y from the first at or after order entry `first`.
inline const dulm::RowEntry *row_from(const CompositorState &s, int y, int first,
                                      const dulm::RowEntry **end) {
    const dulm::RowEntry *b = s.row_layers + s.row_first[y], *e = s.row_layers + s.row_first[y + 1];
    *end = e;
    if (first <= 0) return b;
    return std::lower_bound(b, e, first,
                            [](const dulm::RowEntry &r, int i) { return r.index < i; });
}

// Paints columns [x0, x1) of screen row y of one layer onto `row`; as a block when `copy`.
inline void paint_layer(DulmCell *row, const Layer &l, int y, int x0, int x1, bool copy) {
    const VisibleRect &v = l.rect;
    if (!l.buffer || y < v.top || y >= v.bottom || !dulm::buffer_has_cells(l.buffer)) return;
    const int a = v.left > x0 ? v.left : x0;
    const int b = v.right < x1 ? v.right : x1;
    if (a >= b) return;
    const DulmCell *src =
        l.buffer->pixels + (y - v.origin_y) * (int64_t)l.buffer->width + (a - v.origin_x);
    if (copy)
        memcpy(row + a, src, (size_t)(b - a) * sizeof(DulmCell));
    else
        blend_span(row + a, src, b - a);
}

// Paints columns [x0, x1) of screen row y of layers [first, end) onto `row` (indexed by
// screen column). The layer at `copy_index` is known to cover and is copied as a block.
void paint_row(DulmCell *row, int y, int x0, int x1, int first, int end, int copy_index);
// Repairs the wide glyphs of columns [x0, x1) of one row; cells outside are read only.
void repair_span(DulmCell *row, int width, int x0, int x1);
// Whether any of layers [first, end) crosses [x0, x1) x [y0, y1).
bool layers_cross(int first, int end, int x0, int y0, int x1, int y1);

// Columns [d.left, d.right) widened by one on each side, within the screen: the columns
// whose wide-glyph repair can depend on cells inside.
struct Span {
    int x0, x1;
};
inline Span widened(const VisibleRect &d, int w) {
    return {d.left > 0 ? d.left - 1 : 0, d.right < w ? d.right + 1 : w};
}

// The columns a repaint of [x0, x1) of a row must paint, given the cells painted at its
// edges (`now`, `painted`) and those the screen held there (`was`, `row`): one more on a side
// where a wide glyph meets that edge in either. The cell beyond is then a continuation whose
// wide glyph may have come or gone, or ends one whose continuation may have: its repair
// needs what its layers give there, which the screen's repaired cell does not tell.
inline Span glyph_edges(const DulmCell &left_was, const DulmCell &left_now,
                        const DulmCell &right_was, const DulmCell &right_now, int w, int x0,
                        int x1) {
    const bool left =
        x0 > 0 && (dulm::cell_continuation(left_now) || dulm::cell_continuation(left_was));
    const bool right = x1 < w && (right_now.width == 2 || right_was.width == 2);
    return {left ? x0 - 1 : x0, right ? x1 + 1 : x1};
}
inline Span glyph_edges(const DulmCell *row, const DulmCell *painted, int w, int x0, int x1) {
    return glyph_edges(row[x0], painted[x0], row[x1 - 1], painted[x1 - 1], w, x0, x1);
}

// The cells of layer l on screen row y from column a.
inline const DulmCell *layer_cells(const Layer &l, int y, int a) {
    return l.buffer->pixels + (y - l.rect.origin_y) * int64_t{l.buffer->width} + (a - l.rect.origin_x);
}

// Below this many cells a row is painted through the scratch row whatever covers it: any
// span of cells is taken straight where it can be, since the columns beside a noted change
// go through the scratch row only where the wide-glyph repair can change them.
constexpr int kDirectSpan = 1;

// The compositor has painted these cells: what is noted from now on is new. For every buffer
// of the order; forget_noted_damage visits only the buffers whose damage was noted when the
// damaged list names them all.
void forget_order_damage(CompositorState &s, DulmScene *scene, int length);
void forget_noted_damage(CompositorState &s, DulmScene *scene, int length);

// The scroll step (scroll_step.cpp): the composite of one scrolled container's rectangle,
// when it applies (see there); noted_scroll_step for a frame whose changed list overflowed.
bool composite_scroll_step(CompositorState &s, DulmScene *scene, int uid, int length,
                           int32_t scrolled, const int32_t *changed, int32_t count);
bool noted_scroll_step(CompositorState &s, DulmScene *scene, int length);
// A composite painted every layer of `scene` where it lies: the picture shows the last
// step's container at its offset of now (a next step may move its rows).
void picture_shows_layers(const CompositorState &s, const DulmScene *scene);

}  // namespace dulm::paint

#endif
