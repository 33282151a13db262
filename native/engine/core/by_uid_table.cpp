// The by-uid table of a scene (by_uid_table.h), on the engine's open addressing
// (open_table.h).
#include "core/by_uid_table.h"

#include <cstddef>

#include "core/open_table.h"

namespace {

using dulm::ByUidSlot;
using dulm::by_uid::home;
using dulm::by_uid::uid_of;

// The cast holds only for a scene that heads a SceneBlock; the assertion below pins that offset at
// 0.
dulm::ByUidTable &own_table(DulmScene *s) {
    return reinterpret_cast<dulm::SceneBlock *>(s)->by_uid;
}
static_assert(offsetof(dulm::SceneBlock, scene) == 0);

ByUidSlot *slots_of(const DulmScene *s) { return dulm::by_uid::table_of(s).slots; }
size_t slot_count(const DulmScene *s) { return size_t(dulm::by_uid::table_of(s).capacity); }

}  // namespace

namespace dulm::by_uid {

uint64_t g_erasures = 0;

int32_t capacity(const DulmScene *scene) { return dulm::by_uid::table_of(scene).capacity; }

bool resize(DulmScene *scene, size_t capacity) {
    ByUidSlot *slots = dulm::open_table::rehash<uid_of, home>(slots_of(scene), slot_count(scene), capacity);
    // Nothing has been changed yet, so the scene keeps its old slots and capacity.
    if (!slots) return false;
    ByUidTable &t = own_table(scene);
    dulm_free(t.slots);
    t.slots = slots;
    t.capacity = int32_t(capacity);
    return true;
}

void insert(DulmScene *scene, DulmBuffer *buffer) {
    // Copies flat_index as it is now, so it must be set before the call; a later change reaches
    // the slot through moved.
    dulm::open_table::place<uid_of, home>(slots_of(scene), slot_count(scene),
                                          ByUidSlot{uint32_t(buffer->object->uid), buffer->flat_index});
}

void moved(DulmScene *scene, const DulmBuffer *buffer) {
    const long at = position(scene, buffer->object->uid);
    // Only the index is rewritten: a slot's place depends on the uid, so no rehash is needed.
    if (at >= 0) slots_of(scene)[at].index = buffer->flat_index;
}

bool erase(DulmScene *scene, int uid) {
    const long found = position(scene, uid);
    if (found < 0) return false;
    // Counted only when a uid really leaves. Neither resize nor moved counts, as each uid still
    // finds the same buffer.
    g_erasures += 1;
    dulm::open_table::erase_at<uid_of, home>(slots_of(scene), slot_count(scene), size_t(found));
    return true;
}

void clear(DulmScene *scene) {
    // One step covers the whole table, since holders of a found buffer compare the count for
    // change, not for size.
    g_erasures += 1;
    ByUidTable &t = own_table(scene);
    dulm_free(t.slots);
    t = ByUidTable{};
}

}  // namespace dulm::by_uid
