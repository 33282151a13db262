// What lets a frame where nothing happened skip work that cannot change anything: the
// per-frame calls of builders whose idle call only reports changes noted since their last
// call, and the scan of every buffer for a redraw mark. Both rest on counters that the code
// which changes builder states, per-frame lists and buffers advances.
#ifndef DULM_QUIET_FRAMES_H
#define DULM_QUIET_FRAMES_H

#include <cstdint>

#include "dulm_plugin.h"

namespace dulm {

// The addresses noted by note_own_change since the last take, at most kOwnChangesKept, and
// their count, a repeat of the address just before left out (a setter notes its object's
// state once per row it marks). When more were noted the count noted is given, above
// kOwnChangesKept: then any entry may have changed. Under the registry lock.
inline constexpr size_t kOwnChangesKept = 4096;
size_t take_own_changes(const void **out);
// What is noted since the last take, without taking it: the count, and the address noted
// i-th (i < kOwnChangesKept).
size_t own_change_count();
const void *own_change_at(size_t i);
uint64_t state_epoch();
uint64_t redraw_epoch();
uint64_t list_epoch();


// Off, every frame calls every per-frame entry and scans every buffer, remembering nothing;
// the equality test runs frames both ways. On from the start.
void set_quiet_frames(bool on);
bool quiet_frames_on();

}  // namespace dulm

#endif
