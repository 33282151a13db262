// Private to the frame loop and input routing: the per-frame pass and shared tests.
#ifndef DULM_INPUT_ROUTING_INTERNAL_H
#define DULM_INPUT_ROUTING_INTERNAL_H

#include "dulm.h"

namespace dulm {

// What the per-frame pass knows of the frame.
struct FrameInput {
    DulmInputEvent *routing = nullptr;  // the frame's routing copy
    bool size_changed = false;
    bool has_key = false;    // a key record with has_event set
    bool has_mouse = false;  // a mouse record with has_event set
    bool modal_active = false;
    // The input's quiet serial the records were taken in, or 0 (input_snapshot_serial).
    uint64_t quiet_serial = 0;
};

// A handler's view of one routed object or per-frame entry, read under the lock.
struct HandlerTarget {
    DulmObject *object = nullptr;
    DulmHandleInputFn handle_input = nullptr;
    bool focused = false;
};

// Calls handle_input of every entry of the scene's per-frame list, as the frame does after
// mouse dispatch; 1 when any call reported a change (every call does after a resize).
int input_run_subcycles(DulmScene *scene, DulmSubcycleList *list, const FrameInput &in);
// After the content pass that follows the per-frame pass: the quiet entries whose places it
// moved (own changes noted from `from`, the count when the pass ended) and whose answer the
// resting pointer can change are called again, pointer only. Returns whether any reported a
// change (its buffer is marked). Lock held.
int input_follow_moved_places(DulmScene *scene, DulmSubcycleList *list, const FrameInput &in,
                              size_t from);
// Whether the last pass called nothing, every entry at rest. Under the registry lock.
bool per_frame_pass_rested();
// Whether the last pass found its entries at rest, with nothing noted since the pass before:
// outside the checking mode it then called nothing; in it, it called what the rest skips.
bool per_frame_pass_at_rest();
// Whether the next pass would find its entries at rest, with no input and nothing noted
// before it: the rest the last pass left stands for this scene, list and modal. Lock held.
bool per_frame_pass_would_rest(const DulmScene *scene, const DulmSubcycleList *list,
                               bool modal_active);
// Whether the records of a frame without input (`in`, of a quiet serial) are those the
// rest waits for; the rest then knows them by that serial, as the pass would. Lock held.
bool per_frame_pass_takes_records(const FrameInput &in);
// A frame at rest skipped the pass, which would have called nothing at rest. Lock held.
void per_frame_pass_skipped_at_rest();
// The handle_input calls the per-frame passes made so far (for tests).
uint64_t per_frame_call_count();
// How often the pointer's spots were taken anew from every entry that reads the pointer in
// place, so far (for tests: entries that come, go or move update their own spots only).
uint64_t pointer_spots_take_count();

// 1 when the buffer's builder scrolls (both scroll operations). Null gives 0.
bool buffer_is_scrollable(const DulmBuffer *buffer);

// Marks the scene's buffer with this uid for redraw, under the lock; a scrollable one also
// makes the hit map stale. Nothing for a uid without a buffer.
void mark_uid_for_redraw(DulmScene *scene, int uid);
// The same for the buffer of a per-frame entry's object (a buffer's own record) whose mark
// the next build would meet with nothing to draw (built at its size in this frame, nothing
// noted of it since): its generation moves on and a scrollable one's offset is noted as the
// mark would, but no mark is left to meet. A buffer without cells (of width or height 0)
// is marked as the call's mark would be: the next build resolves it again, since a mark on
// such a buffer asks for that. True when a mark was left.
bool count_met_redraw(DulmScene *scene, DulmObject *object);
// A per-frame call's report on a new size: the mark of a buffer the first content pass built
// at this size and that shows the cells it drew then is met at once (meet_resized_mark), so
// the second pass has nothing to walk for it. At the size the screen had, the mark of a
// buffer that holds none and shows settled cells is met at once likewise (meet_called_mark),
// as the second pass would meet it. Any other buffer is marked as above. Both are called
// inside the per-frame pass's hold of the lock.
void mark_called_for_redraw(DulmScene *scene, int uid, bool new_size);

}  // namespace dulm

#endif
