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

#include "core/open_table.h"
#include "dulm.h"

namespace dulm {

// One slot: the uid beside its buffer's flat index in the scene's `buffers`, so a probe
// reads no buffer record. Empty: ByUidSlot{}.
struct ByUidSlot {
    uint32_t uid;
    int32_t index;
    bool operator==(const ByUidSlot &) const = default;
};
static_assert(sizeof(ByUidSlot) == 8, "eight slots share one cache line");

struct ByUidTable {
    ByUidSlot *slots;
    int32_t capacity;
};

// What the engine allocates for a scene: the published record first, then its own records.
struct SceneBlock {
    DulmScene scene;
    ByUidTable by_uid;
    // The window size the scene was last laid out at (0 x 0 before its first frame): a scene
    // shown again after a resize it did not see lays out again.
    int32_t laid_out_width;
    int32_t laid_out_height;
};

inline SceneBlock &block_of(DulmScene *s) { return *reinterpret_cast<SceneBlock *>(s); }

}  // namespace dulm

namespace dulm::by_uid {

inline uint64_t uid_of(const ByUidSlot &s) { return s.uid; }

// Eight uids in sequence share one run of eight slots (one cache line) at a scattered
// place, so objects made or freed one after the other touch one line instead of eight.
inline size_t home(uint64_t uid, size_t capacity) {
    if (capacity < 8) return open_table::home(uid, capacity);
    return (open_table::home(uid >> 3, capacity >> 3) << 3) | size_t(uid & 7);
}

// A scene record the engine made heads its block.
inline const ByUidTable &table_of(const DulmScene *s) {
    return reinterpret_cast<const SceneBlock *>(s)->by_uid;
}

// The slot holding the uid, or -1. Inline: every area looks buffers up by uid, often
// several times a call.
inline long position(const DulmScene *scene, int uid) {
    if (!scene || uid <= 0) return -1;
    const ByUidTable &t = table_of(scene);
    return open_table::find<uid_of, home>(t.slots, size_t(t.capacity), uint64_t(uint32_t(uid)));
}

inline DulmBuffer *find(const DulmScene *scene, int uid) {
    const long i = position(scene, uid);
    return i < 0 ? nullptr : scene->buffers[table_of(scene).slots[i].index];
}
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

// Counts the uids taken out of any scene's table (erase and clear): a buffer found by uid
// while the count stands is still the one its uid finds.
extern uint64_t g_erasures;
inline uint64_t erasures() { return g_erasures; }

}  // namespace dulm::by_uid

#endif
