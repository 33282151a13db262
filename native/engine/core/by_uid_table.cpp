// The by-uid table of a scene (by_uid_table.h), on the engine's open addressing
// (open_table.h).
#include "core/by_uid_table.h"

#include <cstddef>

#include "core/open_table.h"

namespace {

// One slot: the uid beside its buffer's flat index in the scene's `buffers`, so a probe
// reads no buffer record. Empty: Slot{}.
struct Slot {
    uint32_t uid;
    int32_t index;
    bool operator==(const Slot &) const = default;
};
static_assert(sizeof(Slot) == 8, "eight slots share one cache line");

uint64_t uid_of(const Slot &s) { return s.uid; }

// Eight uids in sequence share one run of eight slots (one cache line) at a scattered
// place, so objects made or freed one after the other touch one line instead of eight.
size_t home(uint64_t uid, size_t capacity) {
    if (capacity < 8) return dulm::open_table::home(uid, capacity);
    return (dulm::open_table::home(uid >> 3, capacity >> 3) << 3) | size_t(uid & 7);
}

// A scene record the engine made heads its block.
dulm::ByUidTable &table_of(const DulmScene *s) {
    return reinterpret_cast<dulm::SceneBlock *>(const_cast<DulmScene *>(s))->by_uid;
}
static_assert(offsetof(dulm::SceneBlock, scene) == 0);

Slot *slots_of(const DulmScene *s) { return static_cast<Slot *>(table_of(s).slots); }
size_t slot_count(const DulmScene *s) { return size_t(table_of(s).capacity); }

long position(const DulmScene *s, int uid) {
    if (!s || uid <= 0 || slot_count(s) == 0) return -1;
    return dulm::open_table::find<uid_of, home>(slots_of(s), slot_count(s),
                                                 uint64_t(uint32_t(uid)));
}

}  // namespace

namespace dulm::by_uid {

DulmBuffer *find(const DulmScene *scene, int uid) {
    const long i = position(scene, uid);
    return i < 0 ? nullptr : scene->buffers[slots_of(scene)[i].index];
}

int32_t capacity(const DulmScene *scene) { return table_of(scene).capacity; }

bool resize(DulmScene *scene, size_t capacity) {
    Slot *slots = dulm::open_table::rehash<uid_of, home>(slots_of(scene), slot_count(scene), capacity);
    if (!slots) return false;
    ByUidTable &t = table_of(scene);
    dulm_free(t.slots);
    t.slots = slots;
    t.capacity = int32_t(capacity);
    return true;
}

void insert(DulmScene *scene, DulmBuffer *buffer) {
    dulm::open_table::place<uid_of, home>(slots_of(scene), slot_count(scene),
                                          Slot{uint32_t(buffer->object->uid), buffer->flat_index});
}

void moved(DulmScene *scene, const DulmBuffer *buffer) {
    const long at = position(scene, buffer->object->uid);
    if (at >= 0) slots_of(scene)[at].index = buffer->flat_index;
}

bool erase(DulmScene *scene, int uid) {
    const long found = position(scene, uid);
    if (found < 0) return false;
    dulm::open_table::erase_at<uid_of, home>(slots_of(scene), slot_count(scene), size_t(found));
    return true;
}

void clear(DulmScene *scene) {
    ByUidTable &t = table_of(scene);
    dulm_free(t.slots);
    t = ByUidTable{};
}

}  // namespace dulm::by_uid
