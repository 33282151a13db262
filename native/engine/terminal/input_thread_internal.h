// Internals of the console input area, for the input thread and for tests that drive the
// translation and the rings without a thread.
#ifndef DULM_INPUT_THREAD_INTERNAL_H
#define DULM_INPUT_THREAD_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "../../platform/console.h"
#include "dulm.h"

namespace dulm {

constexpr int kInputRingSlots = 128;
constexpr uint32_t kInputWaitMs = 10;
constexpr int kInputReadBatch = 64;

// What the input thread alone keeps between records.
struct InputTranslator {
    uint32_t previous_buttons = 0;
    uint16_t pending_high = 0;  // a high surrogate waiting for its low half; 0 for none
};

// Pushes the events of one console record, holding the input lock while it does.
void input_translate_record(InputTranslator &t, const InputRecord &rec);

// The input lock, for callers of the push functions.
void input_lock_enter();
void input_lock_leave();

struct InputLockGuard {
    InputLockGuard() { input_lock_enter(); }
    ~InputLockGuard() { input_lock_leave(); }
    InputLockGuard(const InputLockGuard &) = delete;
    InputLockGuard &operator=(const InputLockGuard &) = delete;
};

// Pops at most one key and one mouse event into the current records; input lock held.
void input_pop_locked();
// Pops like dulm_get_input_snapshot and copies the current records into key and mouse in
// the same hold of the lock; out points at the copies, which no later pop changes.
void input_take_snapshot(DulmInputEvent *out, DulmKeyEvent *key, DulmMouseEvent *mouse);
// The quiet state the calling thread's last snapshot was taken in (no event, nothing
// consumed), or 0: two snapshots of one serial handed out the same records.
uint64_t input_snapshot_serial();
// Whether the input is still quiet in `serial` (not 0): a snapshot taken now would hand
// out the records it was taken with.
bool input_quiet_in(uint64_t serial);
// For a frame that takes the records without a snapshot of its own: when no event waits,
// clears the last event's as a snapshot's pop does and publishes the quiet state, then asks
// `accept` (null: yes), in the same hold of the input lock, whether the records are those
// it waits for. Their quiet serial; 0 when an event waits (nothing is taken) or they were
// not accepted. A later snapshot hands out the records as they stand.
uint64_t input_take_quiet(bool (*accept)(DulmInputEvent *records, uint64_t serial));

// Pauses the input thread's console reads (its rings are kept) and returns once the thread
// reads no more, or at once when it does not run; resume undoes one pause.
void input_pause_reads();
void input_resume_reads();

// Drops every queued event of both rings (the current records stay).
void input_clear_rings();
// Events queued in each ring.
int input_queued_keys();
int input_queued_mice();
// Keys the reader keeps waiting for room in the key ring.
size_t input_waiting_keys();
// Sets how many keys may wait (tests use small bounds); returns the bound before.
size_t input_set_key_queue_limit(size_t keys);

}  // namespace dulm

// The engine's own snapshot calls, beside the published ones.
extern "C" {

/* As the two above, but also copies the current key and mouse records into key and mouse
 * in the same hold of the input lock, and points out at those copies, which no later pop
 * changes. Null (nothing done) when any pointer is null. */
DulmInputEvent *dulm_get_input_snapshot_copy(DulmInputEvent *out, DulmKeyEvent *key,
                                             DulmMouseEvent *mouse);
DulmInputEvent *dulm_peek_input_snapshot_copy(DulmInputEvent *out, DulmKeyEvent *key,
                                              DulmMouseEvent *mouse);

}  // extern "C"

#endif
