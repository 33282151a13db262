// Where the picture may differ from the one painted, cell by cell, once layers moved: each
// screen cell keeps the highest order entry (plus one) of a layer that came, went, moved or
// changed cells there since. A cell whose topmost covering layer lies above all of those
// shows what it showed (that layer and the ones above it are as they were, and it hides the
// rest), so a moved or resized container is painted again only where its picture changes:
// its children that kept their cells and their screen places are not.
#pragma once

#include "compose/compositor_internal.h"

namespace dulm {

// A top above every order entry: any layer may show otherwise there.
constexpr int32_t kEveryLayer = INT32_MAX;

// Raises the tops of screen area r (within the screen the hit map holds) to `top`, and of
// the cells of b that a does not hold; false, nothing raised, without room or once the
// cells raised since the picture pass a bound (a few screens): the tops are then not known.
bool raise_tops(CompositorState &s, const ScreenRect &r, int32_t top);
bool raise_tops_both(CompositorState &s, const ScreenRect &a, const ScreenRect &b, int32_t top);

// Whether the tops are kept for a width x height screen.
inline bool tops_for(const CompositorState &s, int width, int height) {
    return s.moved_tops && s.tops_width == width && s.tops_height == height;
}

// Reads row y's tops, leaving one (not 0) only at the cells whose picture may differ, in
// the columns [*x0, *x1) that held any; false when the row holds none. With `covers` (the
// order is the picture's: no tree change since), a cell is left out when the topmost layer
// covering it, through the row index of the first `length` places, lies above its top;
// otherwise every cell with a top stays. Over [*x0 - 1, *x1 + 1) (within the screen),
// s.tops_direct holds for each cell decided at a layer that covers it, with no layer above
// it there, that layer's cell: the picture's cell before the wide-glyph repair; else null.
bool changed_columns(CompositorState &s, int y, int length, bool covers, int *x0, int *x1);

// Drops every top: a picture shows each layer where it lies.
void clear_tops(CompositorState &s);

}  // namespace dulm
