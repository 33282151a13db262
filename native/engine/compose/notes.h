// Private to the change module and the compositor: the notes behind the door's calls
// (door/changes.h) that the compositor keeps, for the scroll step, the kept places and the hit
// map. A setter, a tree call, the stream or a frame pass makes the call of its change's row
// instead; the layout check of the tests holds who includes this header.
#ifndef DULM_COMPOSE_NOTES_H
#define DULM_COMPOSE_NOTES_H

#include "dulm_plugin.h"

namespace dulm {

// The scroll step's notes (scroll_rows.cpp): a buffer scrolled (or a scrollable one may
// have: nothing for one without children); something else moved; a buffer's stored position
// or size changed.
void note_scrolled(int uid);
void note_scrolled(const DulmBuffer *buffer);
void note_moved();
void note_moved(const DulmBuffer *buffer);  // one buffer: its place alone is computed again
void note_geometry_changed(const DulmBuffer *buffer);

// The kept places (draw_order.cpp): something may lie elsewhere, so the places are computed
// again before the next composite or hit-map build relies on them. Any thread.
void note_place_change();
// One buffer's place (note_buffer_moved), or a subtree's, is computed again; registry lock held.
void note_buffer_moved(const DulmBuffer *buffer);
void note_subtree_moved(int uid);
// A scrollable buffer's offset moved: its descendants' places shift with it.
void note_offset_moved(int uid);

// The hit map's notes (hit_map.cpp): cells of a buffer whose claims may have changed; a
// check (claims follow only from moved layers and noted cells); something moved or scrolled
// (a check, which compares where every layer lies; the earlier path rebuilds the map).
void hit_map_note_cells(const DulmBuffer *buffer, int x0, int y0, int x1, int y1);
void hit_map_mark_check();
void hit_map_mark_moved();

}  // namespace dulm

#endif
