// Internals of the console input area, for the input thread and for tests that drive the
// translation and the rings without a thread.
#ifndef DULM_INPUT_THREAD_INTERNAL_H
#define DULM_INPUT_THREAD_INTERNAL_H

#include <cstdint>

#include "../platform/console.h"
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

// Drops every queued event of both rings (the current records stay).
void input_clear_rings();
// Events queued in each ring.
int input_queued_keys();
int input_queued_mice();

}  // namespace dulm

#endif
