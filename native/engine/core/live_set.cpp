// Live sets: which scene, buffer and object addresses are live, so addresses arriving from
// outside can be checked before use; standalone object blocks and their release.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "dulm.h"
#include "core/live_set.h"
#include "core/open_table.h"
#include "core/registry_internal.h"

namespace {

// An open-addressing table (open_table.h); capacity a power of two, at most two thirds full
// (a third full at least once it grew), so short probes cost little room.
struct AddressSet {
    uintptr_t *slots = nullptr;
    size_t capacity = 0;
    size_t count = 0;
};

AddressSet g_sets[size_t(dulm::LiveKind::Count)];

uint64_t key_of(uintptr_t slot) { return slot; }

// Grows the table so one more key keeps it at most two thirds full; false when it cannot.
bool reserve_one(AddressSet &s) {
    if ((s.count + 1) * 3 <= s.capacity * 2) return true;
    size_t cap = s.capacity == 0 ? 16 : s.capacity * 2;
    uintptr_t *slots = dulm::open_table::rehash<key_of>(s.slots, s.capacity, cap);
    if (!slots) return false;
    dulm_free(s.slots);
    s.slots = slots;
    s.capacity = cap;
    return true;
}

long find(const AddressSet &s, uintptr_t key) {
    return dulm::open_table::find<key_of>(s.slots, s.capacity, key);
}

void release(AddressSet &s) {
    dulm_free(s.slots);
    s = AddressSet{};
}

void erase_at(AddressSet &s, size_t hole) {
    dulm::open_table::erase_at<key_of>(s.slots, s.capacity, hole);
    s.count -= 1;
    if (s.count == 0) release(s);
}

AddressSet &set_of(dulm::LiveKind kind) { return g_sets[size_t(kind)]; }

}  // namespace

namespace dulm {

uint64_t g_live_removals[size_t(LiveKind::Count)];

int live_add(LiveKind kind, const void *addr) {
    RegistryGuard guard;
    if (!addr || find(set_of(kind), reinterpret_cast<uintptr_t>(addr)) >= 0) return 0;
    return live_add_absent(kind, addr);
}

int live_add_absent(LiveKind kind, const void *addr) {
    AddressSet &s = set_of(kind);
    uintptr_t key = reinterpret_cast<uintptr_t>(addr);
    if (key == 0) return 0;
    if (!reserve_one(s)) return DULM_ERR_OUT_OF_MEMORY;
    dulm::open_table::place<key_of>(s.slots, s.capacity, key);
    s.count += 1;
    return 0;
}

void live_remove(LiveKind kind, const void *addr) {
    RegistryGuard guard;
    AddressSet &s = set_of(kind);
    long i = find(s, reinterpret_cast<uintptr_t>(addr));
    if (i >= 0) erase_at(s, size_t(i));
    g_live_removals[size_t(kind)] += 1;
}

bool live_has(LiveKind kind, const void *addr) {
    RegistryGuard guard;
    return find(set_of(kind), reinterpret_cast<uintptr_t>(addr)) >= 0;
}

void live_forget_registry() {
    RegistryGuard guard;
    release(set_of(LiveKind::Scene));
    release(set_of(LiveKind::Buffer));
    for (LiveKind k : {LiveKind::Scene, LiveKind::Buffer}) g_live_removals[size_t(k)] += 1;
}

}  // namespace dulm

extern "C" {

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
