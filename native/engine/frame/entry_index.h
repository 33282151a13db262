// The per-frame pass's entry index: what it keeps of the scene's per-frame list between
// passes, brought up to date from the logged list events (or counted anew): the positions of
// the entries that are not quiet and of the quiet ones by what they read (their places, keys
// unfocused, the pointer), in list order, and the entries by the address of their state, which finds the entry an own change
// belongs to. Read and written under the registry lock.
#ifndef DULM_FRAME_ENTRY_INDEX_H
#define DULM_FRAME_ENTRY_INDEX_H

#include <cstdint>

#include "core/grow_array.h"
#include "dulm_plugin.h"

namespace dulm::entry_index {

// The growing arrays kept from pass to pass.
template <class T>
using Kept = GrowArray<T>;

// An entry's state address and its position in the list. One is kept per entry of the
// list, so it is packed to 12 bytes (no padding after the position).
struct __attribute__((packed, aligned(4))) Place {
    uintptr_t state;
    int position;
};
static_assert(sizeof(Place) == 12, "an entry's place grew");

// The positions of the entries whose handle_input is not quiet; null when they cannot be
// kept. readers() then holds those of the quiet ones that read their places; key_readers()
// those of the quiet ones that read a key unfocused (no focused_keys), pointer_readers() those
// of the quiet readers of places that read the pointer elsewhere than in their own place (no
// pointer_in_place), and in_place() those of the quiet readers that read it only there.
const Kept<int> *loud_entries(const DulmSubcycleList *list);
const Kept<int> &readers();
const Kept<int> &key_readers();
const Kept<int> &pointer_readers();
const Kept<int> &in_place();

// The position of the entry whose state is `state`, or -1 (none of this list, or the entries
// cannot be placed).
int position_of_state(const DulmSubcycleList *list, const void *state);

// What position_of_change gives for a change of a state freed since: it calls nothing.
constexpr int kGone = -2;

// The position of the entry whose state holds `where`: the one whose state starts last at or
// before it (state blocks do not overlap, so an address inside a state of this list finds
// that state). kGone when a state freed since holds it; -1 when none is near (the change may
// belong to any entry), or when the entries cannot be placed.
int position_of_change(const DulmSubcycleList *list, const void *where);

// Appends to `calls` the positions of the entries whose states hold the n addresses (sorted
// here, in place), none for one of a state freed since; false when one has no entry near (as
// position_of_change). `calls` has room for them.
bool add_positions_of(const DulmSubcycleList *list, const void **at, size_t n, Kept<int> &calls);

}  // namespace dulm::entry_index

#endif
