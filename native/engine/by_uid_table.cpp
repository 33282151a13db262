// The by-uid table of a scene (by_uid_table.h).
#include "by_uid_table.h"

#include "open_table.h"

namespace {

// One slot: the uid beside its buffer, so a probe reads no buffer record.
struct Slot {
    DulmBuffer *buffer;
    uint64_t uid;  // 0: empty
};

// Four uids in sequence share one run of four slots (one cache line) at a scattered place,
// so objects made or freed one after the other touch one line instead of four.
size_t home(uint64_t uid, size_t capacity) {
    if (capacity < 8) return dulm::open_table::home(uid, capacity);
    return (dulm::open_table::home(uid >> 2, capacity >> 2) << 2) | size_t(uid & 3);
}

struct Table {
    Slot *slots;
    size_t mask;
};

Table view(const DulmScene *s) {
    return {reinterpret_cast<Slot *>(s->buffers_by_uid), size_t(s->by_uid_capacity) - 1};
}

void place(Table t, uint64_t uid, DulmBuffer *b) {
    size_t i = home(uid, t.mask + 1);
    while (t.slots[i].uid != 0) i = (i + 1) & t.mask;
    t.slots[i] = {b, uid};
}

long position(const DulmScene *s, int uid) {
    if (!s || s->by_uid_capacity <= 0 || uid <= 0) return -1;
    const Table t = view(s);
    const auto key = uint64_t(uint32_t(uid));
    for (size_t i = home(key, t.mask + 1); t.slots[i].uid != 0;
         i = (i + 1) & t.mask)
        if (t.slots[i].uid == key) return long(i);
    return -1;
}

}  // namespace

namespace dulm::by_uid {

DulmBuffer *find(const DulmScene *scene, int uid) {
    const long i = position(scene, uid);
    return i < 0 ? nullptr : view(scene).slots[i].buffer;
}

bool resize(DulmScene *scene, size_t capacity) {
    if (capacity == 0 || capacity > SIZE_MAX / sizeof(Slot)) return false;
    auto *slots = static_cast<Slot *>(dulm_calloc(capacity, sizeof(Slot)));
    if (!slots) return false;
    const Table fresh{slots, capacity - 1};
    if (scene->by_uid_capacity > 0) {
        const Table old = view(scene);
        for (size_t i = 0; i <= old.mask; ++i)
            if (old.slots[i].uid != 0) place(fresh, old.slots[i].uid, old.slots[i].buffer);
    }
    dulm_free(scene->buffers_by_uid);
    scene->buffers_by_uid = reinterpret_cast<DulmBuffer **>(slots);
    scene->by_uid_capacity = int32_t(capacity);
    return true;
}

void insert(DulmScene *scene, DulmBuffer *buffer) {
    place(view(scene), uint64_t(uint32_t(buffer->object->uid)), buffer);
}

// Backward-shift deletion: later slots of the run move back so every uid stays reachable
// from its home.
bool erase(DulmScene *scene, int uid) {
    const long found = position(scene, uid);
    if (found < 0) return false;
    const Table t = view(scene);
    size_t hole = size_t(found);
    for (size_t i = (hole + 1) & t.mask; t.slots[i].uid != 0; i = (i + 1) & t.mask) {
        const size_t h = home(t.slots[i].uid, t.mask + 1);
        const bool stays = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
        if (stays) continue;
        t.slots[hole] = t.slots[i];
        hole = i;
    }
    t.slots[hole] = Slot{};
    return true;
}

}  // namespace dulm::by_uid
