// Private to the engine: a scene's by-uid table. It is the engine's own record, kept in the
// block that holds the scene's published record (SceneBlock), so the published
// `buffers_by_uid` stays null and `by_uid_capacity` 0: no uid is read through the scene record,
// and dulm_scene_buffer and dulm_find_buffer_by_uid are the lookups. A direct array by uid
// would cost a slot for every uid ever made, where this table follows the live buffers.
//
// The table is a block of slots, each a uid with its buffer's flat index in `buffers` beside
// it (uid 0 marks an empty slot): open addressing with linear probing, so a probe compares the
// uid in the slot and touches no buffer record. The capacity is a power of two and the table
// at most two thirds full. Callers hold the registry lock.
#ifndef DULM_BY_UID_TABLE_H
#define DULM_BY_UID_TABLE_H

#include <cstddef>
#include <cstdint>

#include "dulm.h"

namespace dulm {

struct ByUidTable {
    void *slots;
    int32_t capacity;
};

// What the engine allocates for a scene: the published record first, then its own records.
struct SceneBlock {
    DulmScene scene;
    ByUidTable by_uid;
};

}  // namespace dulm

namespace dulm::by_uid {

DulmBuffer *find(const DulmScene *scene, int uid);
// The table's slots.
int32_t capacity(const DulmScene *scene);
// Moves the table to a new block of `capacity` slots; false (the old one kept) on failure.
bool resize(DulmScene *scene, size_t capacity);
// Puts a buffer whose uid is not in the table into it, at its flat_index (where `buffers`
// holds it from now on); room must be there.
void insert(DulmScene *scene, DulmBuffer *buffer);
// Gives the buffer's slot its flat_index, after the buffer moved in `buffers`.
void moved(DulmScene *scene, const DulmBuffer *buffer);
// Takes the uid out; false when it was not there.
bool erase(DulmScene *scene, int uid);
// Frees the table's block: the scene has no buffer.
void clear(DulmScene *scene);

}  // namespace dulm::by_uid

#endif
