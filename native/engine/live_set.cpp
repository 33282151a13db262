// Live sets: which scene, buffer and object addresses are live, so addresses arriving from
// outside can be checked before use; standalone object blocks and their release.
#include <cstdint>
#include <cstring>

#include "dulm.h"
#include "live_set.h"
#include "registry_internal.h"

namespace {

// Open addressing with linear probing and backward-shift deletion; capacity a power of
// two, at most half full. Storage comes from the engine allocator.
struct AddressSet {
    uintptr_t *slots = nullptr;
    size_t capacity = 0;
    size_t count = 0;
};

AddressSet g_sets[size_t(dulm::LiveKind::Count)];

size_t slot_of(uintptr_t key, size_t capacity) {
    uint64_t h = uint64_t(key) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 17) & (capacity - 1);
}

void place(uintptr_t *slots, size_t capacity, uintptr_t key) {
    size_t i = slot_of(key, capacity);
    while (slots[i] != 0) i = (i + 1) & (capacity - 1);
    slots[i] = key;
}

// Grows the table so one more key keeps it at most half full; false when it cannot.
bool reserve_one(AddressSet &s) {
    if ((s.count + 1) * 2 <= s.capacity) return true;
    size_t cap = s.capacity == 0 ? 16 : s.capacity * 2;
    if (cap > SIZE_MAX / sizeof(uintptr_t)) return false;
    auto *slots = static_cast<uintptr_t *>(dulm_calloc(cap, sizeof(uintptr_t)));
    if (!slots) return false;
    for (size_t i = 0; i < s.capacity; ++i)
        if (s.slots[i] != 0) place(slots, cap, s.slots[i]);
    dulm_free(s.slots);
    s.slots = slots;
    s.capacity = cap;
    return true;
}

long find(const AddressSet &s, uintptr_t key) {
    if (s.capacity == 0 || key == 0) return -1;
    size_t i = slot_of(key, s.capacity);
    while (s.slots[i] != 0) {
        if (s.slots[i] == key) return long(i);
        i = (i + 1) & (s.capacity - 1);
    }
    return -1;
}

void release(AddressSet &s) {
    dulm_free(s.slots);
    s = AddressSet{};
}

void erase_at(AddressSet &s, size_t hole) {
    size_t mask = s.capacity - 1;
    size_t i = hole;
    for (;;) {
        i = (i + 1) & mask;
        if (s.slots[i] == 0) break;
        size_t home = slot_of(s.slots[i], s.capacity);
        // Move the key back when its home does not lie cyclically in (hole, i].
        bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (!stays) {
            s.slots[hole] = s.slots[i];
            hole = i;
        }
    }
    s.slots[hole] = 0;
    s.count -= 1;
    if (s.count == 0) release(s);
}

AddressSet &set_of(dulm::LiveKind kind) { return g_sets[size_t(kind)]; }

}  // namespace

namespace dulm {

int live_add(LiveKind kind, const void *addr) {
    RegistryGuard guard;
    AddressSet &s = set_of(kind);
    uintptr_t key = reinterpret_cast<uintptr_t>(addr);
    if (key == 0 || find(s, key) >= 0) return 0;
    if (!reserve_one(s)) return DULM_ERR_OUT_OF_MEMORY;
    place(s.slots, s.capacity, key);
    s.count += 1;
    return 0;
}

void live_remove(LiveKind kind, const void *addr) {
    RegistryGuard guard;
    AddressSet &s = set_of(kind);
    long i = find(s, reinterpret_cast<uintptr_t>(addr));
    if (i >= 0) erase_at(s, size_t(i));
}

bool live_has(LiveKind kind, const void *addr) {
    RegistryGuard guard;
    return find(set_of(kind), reinterpret_cast<uintptr_t>(addr)) >= 0;
}

void live_forget_registry() {
    RegistryGuard guard;
    release(set_of(LiveKind::Scene));
    release(set_of(LiveKind::Buffer));
    release(set_of(LiveKind::Object));
}

}  // namespace dulm

extern "C" {

int dulm_object_is_live(const void *addr) { return dulm::live_has(dulm::LiveKind::Object, addr); }

int dulm_standalone_object_is_live(const void *addr) {
    return dulm::live_has(dulm::LiveKind::Standalone, addr);
}

int dulm_scene_is_live(const void *addr) { return dulm::live_has(dulm::LiveKind::Scene, addr); }

int dulm_buffer_is_live(const void *addr) { return dulm::live_has(dulm::LiveKind::Buffer, addr); }

DulmObject *dulm_standalone_object_new(const DulmObject *value) {
    if (!value) return nullptr;
    auto *block = static_cast<DulmObject *>(dulm_malloc(sizeof(DulmObject)));
    if (!block) return nullptr;
    std::memcpy(block, value, sizeof(DulmObject));
    if (dulm::live_add(dulm::LiveKind::Standalone, block) != 0) {
        dulm_free(block);
        return nullptr;
    }
    return block;
}

void dulm_free_object_ptr(void *addr) {
    dulm::RegistryGuard guard;
    if (!dulm::live_has(dulm::LiveKind::Standalone, addr)) return;
    dulm::live_remove(dulm::LiveKind::Standalone, addr);
    dulm_free(addr);
}

}  // extern "C"
