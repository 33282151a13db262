// Private to the engine: ordered lists (a scene's roots, a buffer's children, a scene's
// per-frame entries) that lose entries in any order at a cost that does not grow with their
// length, and that are whole whenever the registry lock is free.
//
// Inside one stretch of engine work (registry_internal.h) a long list marks a removed entry as
// a hole (uid 0, or a null entry) instead of moving what follows, and keeps an index from its
// entries' uids to their positions while it has holes. When that work ends, or lets another
// thread have the lock (`settle_all`), every list with holes is closed: a single hole by
// moving the shorter side (a removal near the front moves the pointer one slot into its
// block, the skipped slots being the list's gap), many by one pass. What is kept for a list lives in a
// table keyed by the address of its pointer field: every owner of such a list frees and
// reallocates it through `block_of` and calls `release` (or `forget`) before the field goes.
// Callers hold the registry lock.
#ifndef DULM_LIST_MARKS_H
#define DULM_LIST_MARKS_H

#include <cstddef>
#include <cstdint>

#include "dulm.h"

namespace dulm::list_marks {

// A list: its pointer field, its count of slots in use (holes included) and its capacity
// (slots from the pointer on): a front that moves into the block takes slots from it, and
// taking them back gives them again.
struct UidList {
    int32_t **items;
    int32_t *count;
    int32_t *capacity;
};
struct EntryList {
    DulmSubcycle ***items;
    int32_t *count;
    int32_t *capacity;
};

// Position of the entry for `uid` (>0), or -1.
int32_t find(UidList l, int uid);
int32_t find(EntryList l, int uid);

// Takes entry i out, keeping the order of the others; the count drops when the slots at the
// end are free.
void remove_at(UidList l, int32_t i);
void remove_at(EntryList l, int32_t i);

// The entries from position `from` to the end were written (placed or moved up).
void placed(UidList l, int32_t from);
void placed(EntryList l, int32_t from);

// Holes in the list.
int32_t holes(const void *field);

// A list's index as it stands, for hints to lookups to come (empty without an index): valid
// until the list next changes.
struct IndexView {
    const void *slots = nullptr;
    size_t capacity = 0;
};
IndexView index_view(const void *field);
// Fetches the slot where `uid` would stand.
void prefetch_in(const IndexView &v, int uid);
// The position the index gives `uid`, or -1: a hint, which the entry there confirms.
int32_t position_in(const IndexView &v, int uid);

// Moves the entries over the list's holes; the slots gained.
int32_t compact(UidList l);

// Slots of the list's block before its pointer.
int32_t gap_of(const void *field);

template <class T>
T *block_of(T *const *field) {
    return *field ? *field - gap_of(field) : nullptr;
}

// Moves the entries back to the start of their block; the slots gained (the list's capacity
// grows by them).
int32_t reclaim(UidList l);
int32_t reclaim(EntryList l);

// Halves an entry list's block once its entries fill a quarter of it or less.
void trim(EntryList l);

// The lists with holes; whether some list has them (asked at the end of every stretch of
// engine work, so read inline).
extern size_t g_pending_count;
inline bool unsettled() { return g_pending_count > 0; }

// Closes the holes of every list that has them. Costs what the lists with holes hold.
void settle_all();

// Forgets what is kept for the list; its entries and the field then stand at the start of
// its block (the block stays the caller's).
void forget(void *field);

// Frees the list's block and forgets it; the field becomes null.
template <class T>
void release(T **field) {
    forget(field);
    dulm_free(*field);
    *field = nullptr;
}

}  // namespace dulm::list_marks

#endif
