// Private to the engine: a run of frees fetches the records of the frees a few records ahead
// while the current one runs. A random order reaches buffers, tables, list slots and states
// scattered over memory, and each step of a free's lookups waits on the one before; the
// steps of the frees ahead are started early, one step a record: the slots of the by-uid
// table and of the lists' indexes, then the buffers and list slots they name, then the
// buffer's block and the per-frame entry, then what the block points at. Only tables, lists
// and blocks are read, each found again by its uid at every step, so a buffer or entry freed
// in between is never read.
#ifndef DULM_FREE_PREFETCH_H
#define DULM_FREE_PREFETCH_H

#include "core/list_marks.h"
#include "dulm.h"

namespace dulm {

// Where the frees of one run look: the scene, its per-frame list (or null) and the indexes of
// its roots and of that list as they stand.
struct FreeTargets {
    const DulmScene *scene = nullptr;
    const DulmSubcycleList *entries = nullptr;
    list_marks::IndexView roots_index, entries_index;
};

// The scene and list of that name; a null scene when there is none. Their indexes are
// filled in by free_indexes, as they stand at the moment: valid until a list changes.
FreeTargets free_targets(const char *scene_name);
void free_indexes(FreeTargets &t);

// The step of a free `ahead` records away (16, 8, 4 or 2). Lock held.
void prefetch_free(const FreeTargets &t, int uid, int ahead);

}  // namespace dulm

#endif
