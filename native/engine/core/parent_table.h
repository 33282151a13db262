// Private to the engine: what a buffer keeps as a parent, beside the buffers that have one.
// Most buffers (a Text, a label) never hold a child, so this lives apart from the buffer's
// block, in one table keyed by the buffer's address: a buffer gets its record when a child
// first enters its list (or its content area is first checked) and loses it when it is freed.
// A buffer without one reads as a fresh buffer: area not known, no child placed by fractions.
// Callers hold the registry lock.
#ifndef DULM_PARENT_TABLE_H
#define DULM_PARENT_TABLE_H

#include <cstdint>

#include "dulm.h"

namespace dulm {

struct ParentRecord {
    /* For a scrollable buffer: the content area its children were last checked against
     * (x, y, width, height), so a draw that moved nothing of it does not look at every
     * child. Kept only when it fits 32 bits (else not known). */
    int32_t children_area[4];
    int32_t children_area_known;
    /* The entries of its children list placed by fractions of its content area (no layout
     * rectangle): while none are, a change of the content's size moves no child. Negative
     * once the count was lost (every child is then checked). */
    int32_t children_in_fractions;
    bool operator==(const ParentRecord &) const = default;
};

namespace parent_table {

// The buffer's record, or null when it has none. Valid until the next `ensure` or `erase`.
ParentRecord *find(const DulmBuffer *buffer);
// The buffer's record, made (as a fresh buffer reads) when it has none; null when the table
// cannot grow. Valid until the next `ensure` or `erase`.
ParentRecord *ensure(const DulmBuffer *buffer);
// Forgets the buffer's record, if any (the buffer is being freed).
void erase(const DulmBuffer *buffer);
// Forgets every record (the registry is being destroyed).
void forget_all();

}  // namespace parent_table
}  // namespace dulm

#endif
