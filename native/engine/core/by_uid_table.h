// Private to the engine: a scene's by-uid table. `buffers_by_uid` points at a block of
// `by_uid_capacity` slots, each a uid with its buffer's flat index in `buffers` beside it
// (uid 0 marks an empty slot): open addressing with linear probing, so a probe compares the
// uid in the slot and touches no buffer record. The capacity is a power of two and the
// table at most two thirds full. Callers hold the registry lock.
#ifndef DULM_BY_UID_TABLE_H
#define DULM_BY_UID_TABLE_H

#include <cstddef>

#include "dulm.h"

namespace dulm::by_uid {

DulmBuffer *find(const DulmScene *scene, int uid);
// Moves the table to a new block of `capacity` slots; false (the old one kept) on failure.
bool resize(DulmScene *scene, size_t capacity);
// Puts a buffer whose uid is not in the table into it, at its flat_index (where `buffers`
// holds it from now on); room must be there.
void insert(DulmScene *scene, DulmBuffer *buffer);
// Gives the buffer's slot its flat_index, after the buffer moved in `buffers`.
void moved(DulmScene *scene, const DulmBuffer *buffer);
// Takes the uid out; false when it was not there.
bool erase(DulmScene *scene, int uid);

}  // namespace dulm::by_uid

#endif
