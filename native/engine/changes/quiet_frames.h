// What lets a frame where nothing happened skip work that cannot change anything: the
// per-frame calls of builders whose idle call only reports changes noted since their last
// call, and the scan of every buffer for a redraw mark. Both rest on counters that the code
// which changes builder states, per-frame lists and buffers advances.
#ifndef DULM_QUIET_FRAMES_H
#define DULM_QUIET_FRAMES_H

#include <cstdint>

#include "dulm.h"

namespace dulm {

// A builder state changed (its next handle_input may report it), or builder code ran that
// may have changed one: any per-frame entry may now act.
void note_state_change();
// A builder's own state changed at `where`, an address inside its state block, and nothing
// else: only that object's next handle_input may report it.
void note_own_change(const void *where);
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
// A buffer may now need drawing: a redraw mark, new or dropped cells, a new size.
void note_redraw_request();
// Sets a buffer's required_redraw under the lock, without moving its redraw generation (so
// a draw under way still clears it), and notes the request.
void flag_for_redraw(DulmBuffer *buffer);
// An entry joined or left a per-frame list, or a list came or went.
void note_list_change();

uint64_t state_epoch();
uint64_t redraw_epoch();
uint64_t list_epoch();

// Whether a handle_input keeps the promise of the standard builders: called with active 0
// and no mouse event, it reads only its own state, the focused flag, the event records and
// the scene's geometry; every change of its state that it would report is noted with
// note_state_change; and once called, a second call with the same arguments and nothing
// noted in between returns 0 and changes nothing.
bool handler_is_quiet(DulmHandleInputFn fn);

// Off, every frame calls every per-frame entry and scans every buffer, remembering nothing;
// the equality test runs frames both ways. On from the start.
void set_quiet_frames(bool on);
bool quiet_frames_on();

}  // namespace dulm

#endif
