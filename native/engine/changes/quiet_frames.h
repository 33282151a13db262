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
// Forgets the notes made since the count stood at `from`, when it stands at `to` (at most
// kOwnChangesKept): a call that settles in itself noted them of its own state. False, with
// every note kept, when the count moved on.
bool forget_own_changes(size_t from, size_t to);
// The place of a buffer changed: its size or place on screen, its parent or its children.
// Its object's entry is woken as by an own change, unless its handle_input is blind to places
// (one that is not quiet is called on every frame anyway).
void wake_placed(const DulmBuffer *buffer);
// The same for the buffer and every buffer under it: what lies above them changed (the
// scrolling buffers that move and clip them, the modal they lie in). The walk visits each
// buffer of the scene at most once.
void wake_placed_subtree(const DulmScene *scene, const DulmBuffer *buffer);

// A per-frame entry's state block starting at `state` was freed. An own change noted inside it
// since the last take reaches no entry: gone_holds(where, live) is true when a gone block
// holds `where` and starts after `live` (the start of the live state nearest below it, or
// 0), that is when the change was the gone block's. Past kGoneKept blocks gone between two
// takes, none is known (every change is then looked for among the live ones only).
inline constexpr size_t kGoneKept = 64;
// A builder state is one block of at most this many bytes.
inline constexpr uintptr_t kStateReach = uintptr_t{1} << 16;
void note_state_gone(const void *state);
bool gone_holds(const void *where, uintptr_t live);
// Whether any block is known gone since the take before last (gone_holds can then be true).
bool any_gone();

// The entries that came to and left the per-frame lists, logged for the per-frame pass's kept
// positions. Each note moves the list epoch on by one, as note_list_change does, and is
// logged at the epoch it moved to; list_event gives that event while it is kept (the last
// kListEventsKept), false for an epoch that came from another change of the lists.
struct ListEvent {
    enum Kind : uint8_t { kAdded, kRemoved, kClosed } kind;
    const DulmSubcycleList *list;    // null for kClosed
    const void *state;
    DulmHandleInputFn handle_input;  // of an entry added
};
inline constexpr uint64_t kListEventsKept = 64;
void note_entry_added(const DulmSubcycleList *list, const void *state, DulmHandleInputFn fn);
void note_entry_removed(const DulmSubcycleList *list, const void *state);
// The holes that removals left in a list were closed: its entries stand where the removals
// put them (no position changes but theirs).
void note_entries_closed();
bool list_event(uint64_t epoch, ListEvent *out);

uint64_t state_epoch();
uint64_t redraw_epoch();
uint64_t list_epoch();


// Off, every frame calls every per-frame entry and scans every buffer, remembering nothing;
// the equality test runs frames both ways. On from the start.
void set_quiet_frames(bool on);
bool quiet_frames_on();

}  // namespace dulm

#endif
