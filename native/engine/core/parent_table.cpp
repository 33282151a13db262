// The parent records of buffers (parent_table.h), on the engine's open addressing
// (open_table.h): one table for the registry, at most two thirds full, shrunk when the
// buffers holding children become few.
#include "core/parent_table.h"

#include <cstddef>

#include "core/open_table.h"

namespace {

// One slot: the buffer's address beside its record. Empty: Slot{}.
struct Slot {
    uintptr_t buffer;
    dulm::ParentRecord record;
    bool operator==(const Slot &) const = default;
};

uint64_t key_of(const Slot &s) { return s.buffer; }

struct Table {
    Slot *slots = nullptr;
    size_t capacity = 0;
    size_t count = 0;
};

Table g_table;

constexpr size_t kMinSlots = 8;

bool resize(size_t capacity) {
    Slot *slots = dulm::open_table::rehash<key_of>(g_table.slots, g_table.capacity, capacity);
    if (!slots) return false;
    dulm_free(g_table.slots);
    g_table.slots = slots;
    g_table.capacity = capacity;
    return true;
}

long position(const DulmBuffer *buffer) {
    return dulm::open_table::find<key_of>(g_table.slots, g_table.capacity,
                                          reinterpret_cast<uintptr_t>(buffer));
}

}  // namespace

namespace dulm::parent_table {

ParentRecord *find(const DulmBuffer *buffer) {
    const long i = position(buffer);
    return i < 0 ? nullptr : &g_table.slots[i].record;
}

ParentRecord *ensure(const DulmBuffer *buffer) {
    if (!buffer) return nullptr;
    if (ParentRecord *r = find(buffer)) return r;
    if ((g_table.count + 1) * 3 > g_table.capacity * 2) {
        const size_t cap = g_table.capacity == 0 ? kMinSlots : g_table.capacity * 2;
        if (cap > SIZE_MAX / 2 || !resize(cap)) return nullptr;
    }
    dulm::open_table::place<key_of>(g_table.slots, g_table.capacity,
                                    Slot{reinterpret_cast<uintptr_t>(buffer), ParentRecord{}});
    g_table.count += 1;
    return find(buffer);
}

void erase(const DulmBuffer *buffer) {
    const long i = position(buffer);
    if (i < 0) return;
    dulm::open_table::erase_at<key_of>(g_table.slots, g_table.capacity, size_t(i));
    g_table.count -= 1;
    if (g_table.count == 0) return forget_all();
    // A table far larger than its records shrinks (a failed shrink keeps the larger one).
    if (g_table.capacity > kMinSlots && g_table.count * 8 <= g_table.capacity)
        resize(g_table.capacity / 2);
}

void forget_all() {
    dulm_free(g_table.slots);
    g_table = Table{};
}

}  // namespace dulm::parent_table
