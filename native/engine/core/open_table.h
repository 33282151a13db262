// Private to the engine: open addressing with linear probing and backward-shift deletion,
// over a caller's array of slots (capacity a power of two; an empty slot is Slot{}). The
// caller keeps the table at most two thirds full. Key(slot) gives a slot's key; keys are
// never 0.
// Home(key, capacity) gives where a key's probe starts (`home` unless the caller groups keys).
#ifndef DULM_OPEN_TABLE_H
#define DULM_OPEN_TABLE_H

#include <cstddef>
#include <cstdint>

#include "dulm.h"

namespace dulm::open_table {

inline size_t home(uint64_t key, size_t capacity) {
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 17) & (capacity - 1);
}

// Position of the slot holding `key`, or -1.
template <auto Key, auto Home = home, typename Slot>
long find(const Slot *slots, size_t capacity, uint64_t key) {
    if (capacity == 0 || key == 0) return -1;
    for (size_t i = Home(key, capacity); slots[i] != Slot{}; i = (i + 1) & (capacity - 1))
        if (Key(slots[i]) == key) return long(i);
    return -1;
}

// Puts a slot whose key is not in the table into it; room must be there.
template <auto Key, auto Home = home, typename Slot>
void place(Slot *slots, size_t capacity, Slot value) {
    size_t i = Home(Key(value), capacity);
    while (slots[i] != Slot{}) i = (i + 1) & (capacity - 1);
    slots[i] = value;
}

// A zeroed array of `capacity` slots holding every slot of the old one; null when it
// cannot be allocated (the old one is kept).
template <auto Key, auto Home = home, typename Slot>
Slot *rehash(const Slot *slots, size_t old_capacity, size_t capacity) {
    if (capacity == 0 || capacity > SIZE_MAX / sizeof(Slot)) return nullptr;
    auto *grown = static_cast<Slot *>(dulm_calloc(capacity, sizeof(Slot)));
    if (!grown) return nullptr;
    for (size_t i = 0; i < old_capacity; ++i)
        if (slots[i] != Slot{}) place<Key, Home>(grown, capacity, slots[i]);
    return grown;
}

// Empties the slot at `hole`, moving later slots of its run back so every key stays
// reachable from its home.
template <auto Key, auto Home = home, typename Slot>
void erase_at(Slot *slots, size_t capacity, size_t hole) {
    const size_t mask = capacity - 1;
    for (size_t i = (hole + 1) & mask; slots[i] != Slot{}; i = (i + 1) & mask) {
        const size_t h = Home(Key(slots[i]), capacity);
        // Move the slot back when its home does not lie cyclically in (hole, i].
        const bool stays = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
        if (!stays) {
            slots[hole] = slots[i];
            hole = i;
        }
    }
    slots[hole] = Slot{};
}

}  // namespace dulm::open_table

#endif
