// Private to the engine: ordered lists (a scene's roots, a buffer's children, a scene's
// per-frame entries) that lose entries in any order at a cost that does not grow with their
// length. A long list marks a removed entry as a hole (uid 0, or a null entry) instead of
// moving what follows; the holes are compacted away when they outnumber the entries, and
// every list at the start of each frame (`settle_all`), so builders and readers there see
// the lists whole. Readers between frames skip the holes, as they skip a uid without a
// buffer. A long list also keeps an index from its entries' uids to their positions. Both
// live in a table keyed by the address of the list's pointer field: every owner of such a
// list calls `release` (or `forget`) before the field goes. Callers hold the registry lock.
#ifndef DULM_LIST_MARKS_H
#define DULM_LIST_MARKS_H

#include <cstdint>

#include "dulm.h"

namespace dulm::list_marks {

// A list: its pointer field and its count of slots in use (holes included).
struct UidList {
    int32_t **items;
    int32_t *count;
};
struct EntryList {
    DulmSubcycle ***items;
    int32_t *count;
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

// Moves the entries over the list's holes; the slots gained.
int32_t compact(UidList l);
int32_t compact(EntryList l);

// Compacts every list that has holes.
void settle_all();

// Forgets what is kept for the list (its block stays the caller's).
void forget(const void *field);

// Frees the list's block and forgets it; the field becomes null.
template <class T>
void release(T **field) {
    forget(field);
    dulm_free(*field);
    *field = nullptr;
}

}  // namespace dulm::list_marks

#endif
