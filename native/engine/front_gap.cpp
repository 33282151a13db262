// The gaps of ordered arrays whose front moved (front_gap.h): an open-addressing table
// (open_table.h) from the address of the array's pointer field to the slots skipped, at
// most half full, released when the last gap is forgotten. A table that cannot grow only
// means the next removal moves the entries behind it instead.
#include "front_gap.h"

#include "open_table.h"

namespace {

struct GapSlot {
    uintptr_t field;
    size_t gap;
    bool operator==(const GapSlot &) const = default;
};

uint64_t key_of(const GapSlot &s) { return s.field; }

struct GapTable {
    GapSlot *slots = nullptr;
    size_t capacity = 0;
    size_t count = 0;
};

GapTable g_table;

long find(uintptr_t field) {
    return dulm::open_table::find<key_of>(g_table.slots, g_table.capacity, field);
}

bool reserve_one() {
    if ((g_table.count + 1) * 2 <= g_table.capacity) return true;
    const size_t cap = g_table.capacity == 0 ? 16 : g_table.capacity * 2;
    GapSlot *slots = dulm::open_table::rehash<key_of>(g_table.slots, g_table.capacity, cap);
    if (!slots) return false;
    dulm_free(g_table.slots);
    g_table.slots = slots;
    g_table.capacity = cap;
    return true;
}

}  // namespace

namespace dulm::front_gap {

size_t gap_of(const void *field) {
    const long i = find(reinterpret_cast<uintptr_t>(field));
    return i < 0 ? 0 : g_table.slots[i].gap;
}

bool set_gap(const void *field, size_t gap) {
    const auto key = reinterpret_cast<uintptr_t>(field);
    const long i = find(key);
    if (i >= 0 && gap > 0) {
        g_table.slots[i].gap = gap;
        return true;
    }
    if (i >= 0) {
        dulm::open_table::erase_at<key_of>(g_table.slots, g_table.capacity, size_t(i));
        if (--g_table.count == 0) {
            dulm_free(g_table.slots);
            g_table = GapTable{};
        }
        return true;
    }
    if (gap == 0) return true;
    if (!reserve_one()) return false;
    dulm::open_table::place<key_of>(g_table.slots, g_table.capacity, GapSlot{key, gap});
    g_table.count += 1;
    return true;
}

}  // namespace dulm::front_gap
