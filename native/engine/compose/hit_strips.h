// The cells a hit-map build claims again where layers moved: a mark per screen cell, so that
// a layer that moves or changes size with every cell claiming costs the strips it gains or
// loses, not its rectangles; what a layer's cells claim, read without claiming; and the room
// a build keeps for its layers and notes.
#pragma once

#include "compose/compositor_internal.h"

namespace dulm {

// Whether source column c of a rectangle `span` columns wide claims its cell when the
// buffer is not inside a scrolling area: visible cells only, and a wide glyph only when
// both its halves are inside the rectangle.
inline bool cell_claims(const DulmCell *src, int c, int span) {
    const DulmCell &cell = src[c];
    if (cell_transparent(cell)) return false;
    if (cell_continuation(cell))
        return c > 0 && !cell_continuation(src[c - 1]) && src[c - 1].width == 2;
    if (cell.width == 2) return c + 1 < span && cell_continuation(src[c + 1]);
    return true;
}

// Whether the layer of place p, outside any scrolling area, claims every cell of screen
// area [x0, x1) x [y0, y1) (inside its visible rectangle); its whole rectangle by default.
bool place_solid(const Place &p, int x0, int y0, int x1, int y1);
inline bool place_solid(const Place &p) {
    return place_solid(p, p.rect.left, p.rect.top, p.rect.right, p.rect.bottom);
}

// Room for a mark on every cell of a w x h screen, none set; false without it.
bool begin_strips(CompositorState &s, int w, int h);
// Marks the cells of r, or those of a that b does not hold, on the screen.
void mark_strip(CompositorState &s, const ScreenRect &r);
void mark_difference(CompositorState &s, const ScreenRect &a, const ScreenRect &b);
// Claims the marked cells again through the layers as they lie now, and clears the marks;
// drop_strips clears them alone.
void reclaim_strips(CompositorState &s);
void drop_strips(CompositorState &s);

// Room for `length` kept layers, those kept staying as they are; room for one more note,
// up to kHitNotes; room for the notes' layers as they were. False without it.
bool hit_layer_room(CompositorState &s, int length);
bool hit_note_room(CompositorState &s);
bool hit_note_was_room(CompositorState &s);
// Gives the notes' room past kHitNotesKept back, the notes forgotten.
void shrink_hit_notes(CompositorState &s);

// Claims again the cells of screen row y whose mark is set, all within columns [x0, x1),
// through the layers that lie there now (hit_map.cpp).
void reclaim_marked_row(CompositorState &s, int y, int x0, int x1, const uint8_t *marks);

}  // namespace dulm
