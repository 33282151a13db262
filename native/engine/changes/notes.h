// Private to the change module and the passes that keep what the notes feed: the notes
// behind the door's calls (changes.h). A setter, a tree call, the stream or a frame pass
// makes the call of its change's row instead, so no change reaches a shortcut around the
// door; the layout check of the tests holds who includes this header.
#ifndef DULM_CHANGES_NOTES_H
#define DULM_CHANGES_NOTES_H

#include "dulm_plugin.h"

namespace dulm {

// Counters of the quiet frames (quiet_frames.cpp): a builder state changed (any entry may
// act); an object's own state at `where` changed; a buffer may need drawing; a per-frame
// list changed.
void note_state_change();
void note_own_change(const void *where);
void note_redraw_request();
void note_list_change();

// The scroll step's notes (scroll_rows.cpp): a buffer scrolled (or a scrollable one may
// have: nothing for one without children); something else moved; a buffer's stored position
// or size changed.
void note_scrolled(int uid);
void note_scrolled(const DulmBuffer *buffer);
void note_moved();
void note_moved(const DulmBuffer *buffer);  // one buffer: its place alone is computed again
void note_geometry_changed(const DulmBuffer *buffer);

// An engine buffer's damage note, which also names the buffer in the damaged list
// (damage.cpp); note_buffer_changed says it changed without saying where.
void note_buffer_damage(DulmBuffer *b, int x0, int y0, int x1, int y1);
void note_buffer_all_damage(DulmBuffer *b);
void note_buffer_changed(DulmBuffer *b);
// The buffer still shows the cells last composited: unless a change was noted since, its
// note says that no cell changed (rather than that any may have).
void note_buffer_settled(DulmBuffer *b);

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

namespace dulm::marked {

// The marked sets (marked_buffers.cpp): a buffer's required_redraw was set (records the
// engine did not make, and buffers of no scene, are left alone); the same for a buffer the
// caller found in `scene`; the tree of some scene changed.
void note_mark(DulmBuffer *buffer);
void note_mark_in(DulmScene *scene, DulmBuffer *buffer);
void note_tree_change();

}  // namespace dulm::marked

#endif
