// Private to the change module: the notes behind the door's calls (door/changes.h) that the
// module keeps itself; those the compositor keeps are in compose/notes.h. A setter, a tree
// call, the stream or a frame pass makes the call of its change's row instead, so no change
// reaches a shortcut around the door; the layout check of the tests holds who includes this
// header.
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

// An engine buffer's damage note, which also names the buffer in the damaged list
// (damage.cpp); note_buffer_changed says it changed without saying where.
void note_buffer_damage(DulmBuffer *b, int x0, int y0, int x1, int y1);
void note_buffer_all_damage(DulmBuffer *b);
void note_buffer_changed(DulmBuffer *b);
// The buffer still shows the cells last composited: unless a change was noted since, its
// note says that no cell changed (rather than that any may have).
void note_buffer_settled(DulmBuffer *b);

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
