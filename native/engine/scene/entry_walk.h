// Private to the engine: a walk over a scene's per-frame list while the handlers it calls add
// and remove entries. The list itself stays whole throughout (a removal closes its place as
// anywhere else), so the walk reads the list in place until it first changes, and from then
// on a copy taken just before the change: every entry that stood after the walk's position
// is still reached once, and entries added meanwhile are reached at the end. An entry removed
// during a walk is kept, emptied, until the walk ends, so the copy never points at freed
// memory. A list emptied or freed ends its walks. Under the registry lock; walks nest.
#ifndef DULM_ENTRY_WALK_H
#define DULM_ENTRY_WALK_H

#include <cstdint>

#include "dulm.h"

namespace dulm::entry_walk {

class Walk {
public:
    explicit Walk(DulmSubcycleList *list);
    ~Walk();
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // Entries to walk (read again after each call: additions extend it). Inline, as the
    // pass asks both at every entry.
    int32_t count() const {
        if (ended_) return 0;
        if (copied_) return copy_count_;
        return list_->entries ? list_->entry_count : 0;
    }
    // Entry i, or null past the end; a removed entry is empty (no object, no handler).
    const DulmSubcycle *at(int32_t i) const {
        if (i < 0 || i >= count()) return nullptr;
        return copied_ ? copy_[i] : list_->entries[i];
    }

private:
    friend struct Hooks;
    DulmSubcycleList *list_;
    Walk *outer_;
    bool ended_ = false;
    bool copied_ = false;
    DulmSubcycle **copy_ = nullptr;
    int32_t copy_count_ = 0, copy_capacity_ = 0;
    DulmSubcycle **kept_ = nullptr;  // removed entries, freed when the walk ends
    int32_t kept_count_ = 0, kept_capacity_ = 0;
};

// Told by the list's owner, under the lock. `removing` before an entry leaves the list;
// then `removed`, which is true when a walk keeps the entry (the caller must not free it).
void removing(DulmSubcycleList *list);
bool removed(DulmSubcycleList *list, DulmSubcycle *entry);
void added(DulmSubcycleList *list, DulmSubcycle *entry);
// The list was emptied or is about to be freed.
void emptied(DulmSubcycleList *list);

}  // namespace dulm::entry_walk

namespace dulm::entry_pool {

// Per-frame entries come from blocks of many (an entry alone would pay the allocator's
// header on every widget); a given-back entry is taken again first, and the blocks go once
// no entry is out. A zeroed entry, or null when no block can be had; taken inside engine
// work (a RegistryGuard of the caller's).
DulmSubcycle *take();
void give(DulmSubcycle *entry);

}  // namespace dulm::entry_pool

#endif
