// Private to the engine: each scene's set of marked buffers, so that a content pass visits
// what is marked instead of every buffer, and the frame's test for something to draw asks
// the set instead of scanning. Every buffer whose required_redraw is set stands in its
// scene's set; entries whose mark was met since are dropped when they are next looked at.
// A set that could not take an entry (no memory) is incomplete until a pass has walked
// every buffer, which makes it whole again. Callers hold the registry lock.
#ifndef DULM_MARKED_BUFFERS_H
#define DULM_MARKED_BUFFERS_H

#include <cstdint>

#include "dulm.h"

namespace dulm::marked {

// Where a buffer stands (BufferExtra::mark_state).
enum State : uint8_t {
    kNone = 0,    // in no set
    kWaiting = 1, // in its scene's set
    kQueued = 2,  // taken by the running pass, not yet built
    kBuilt = 3,   // built by the running pass and clean since
    kFresh = 4,   // marked while the pass runs, not yet placed
};

// Marks and tree changes come in through the change module (changes/notes.h).
uint64_t tree_epoch();

// Whether a buffer of the scene is marked: 1 or 0, or -1 when the set cannot tell (it is
// incomplete, or marked passes are off) and the caller scans the buffers.
int any_marked(DulmScene *scene);

// The scene's marked uids, in no order, when the set is complete and marked passes are on;
// null otherwise. Entries may be stale (buffer gone, or its mark met).
struct Set {
    DulmScene *scene;
    int32_t *uids;
    int32_t count;
    int32_t capacity;
    bool complete;
};
Set *complete_set(DulmScene *scene);

// Adds the buffer (of the set's scene) to the set, as kWaiting; an entry that cannot be
// added leaves the set incomplete. A set's address holds only while no builder code runs:
// `put_back` finds the scene's set again.
void put(Set &set, DulmBuffer *buffer);
void put_back(DulmScene *scene, DulmBuffer *buffer);

// The running pass (one at a time): marks of its scene's buffers not yet in the set go to
// its fresh list, for the pass to place.
void begin_pass(DulmScene *scene);
void end_pass();
bool pass_running();
// The uids marked fresh since the last call; the list is emptied.
int32_t take_fresh(int32_t **uids);

// The content pass over the marked buffers (marked_pass.cpp): builds, with resize 0, the
// buffers the walk over every buffer would build, in its order, and sets *result to 1 when
// one was drawn. False when it cannot (the set is incomplete, marked passes are off, a pass
// is running, a marked buffer is not reached from a root, no memory) or should not (most of
// a large scene is marked): nothing was built and the caller walks every buffer.
bool build_marked(DulmScene *scene, int *result);

// After a walk of every buffer of the scene: an incomplete set is made again from the
// buffers' marks, a complete one keeps only the buffers still marked.
void after_full_walk(DulmScene *scene);

// Off, every content pass walks every buffer and the frame scans every buffer for a mark
// (the test that compares the two ways turns it off). On from the start.
void set_marked_passes(bool on);
bool marked_passes_on();

// For tests: whether every marked buffer of the scene is in its complete set (a scene
// without a set has no marked buffer).
bool covers_every_mark(DulmScene *scene);

}  // namespace dulm::marked

#endif
