// Private to the engine and the standard containers: a layout's reads and writes of its
// children's records. A container finds each child's record once and reads its slot and sets
// its rectangle there, instead of by uid (a lookup and a hold of the lock for each). Under
// the registry lock, which a layout holds; a record found holds while no builder code runs.
#ifndef DULM_CHILD_RECORDS_H
#define DULM_CHILD_RECORDS_H

#include "dulm.h"

#include <cstdint>

namespace dulm {

// Moves on whenever what a container's layout reads of its children may have changed: a
// tree change (children added, freed, moved or reordered), a slot, grid placement or layout
// rectangle set. A layout that ran at this value and its own size and state has nothing
// to do again until it moves.
uint64_t children_layout_epoch();

class ChildRecords {
public:
    // The children of `parent`, a buffer the engine made (of whichever scene holds it).
    explicit ChildRecords(const DulmBuffer *parent);
    // The record of entry k of the parent's children list, or null when it names none. Asked
    // in list order, each is taken from the kept draw order where it is current (the entry
    // after the one before's subtree), else looked up by uid.
    DulmBuffer *at(int k) const;
    // Sets the layout rectangle of a child found by `at` (its uid `uid`), as
    // dulm_set_buffer_layout_rect_by_uid does.
    void place(DulmBuffer *child, int uid, int offset_left, int offset_top, int width,
               int height) const;

private:
    const DulmBuffer *parent_;
    DulmScene *scene_ = nullptr;
    // Where the draw order holds list entry next_k_ (-1: not known).
    mutable int next_k_ = -1, next_entry_ = -1;
};

}  // namespace dulm

#endif
