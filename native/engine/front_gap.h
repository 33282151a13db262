// Private to the engine: ordered arrays (the z-ordered uid lists, the per-frame entries)
// that lose an entry near their front without moving everything behind it. The array
// pointer then moves one slot into its block, and the slots skipped at the front (the gap)
// are remembered in a small table keyed by the address of the pointer field; arrays that
// never lost their front have no gap and are plain blocks. Every realloc and free of such
// an array goes through `block_of` and `release`. Callers hold the registry lock.
#ifndef DULM_FRONT_GAP_H
#define DULM_FRONT_GAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dulm.h"

namespace dulm::front_gap {

// Slots skipped at the front of the block the field points into.
size_t gap_of(const void *field);
// Remembers a new gap for the field (0 forgets it); false when the table cannot grow.
bool set_gap(const void *field, size_t gap);

template <class T>
T *block_of(T *const *field) {
    return *field ? *field - gap_of(field) : nullptr;
}

// Frees the array's block and forgets its gap; the field becomes null.
template <class T>
void release(T **field) {
    dulm_free(block_of(field));
    set_gap(field, 0);
    *field = nullptr;
}

// Moves the entries back to the start of the block; the slots gained.
template <class T>
size_t compact(T **field, int32_t count) {
    const size_t gap = gap_of(field);
    if (gap == 0) return 0;
    T *block = *field - gap;
    std::memmove(block, *field, size_t(count) * sizeof(T));
    *field = block;
    set_gap(field, 0);
    return gap;
}

// Removes entry i of `count`, moving the shorter side by one place. Returns true when the
// front moved (the pointer went one slot further into its block); false when the entries
// behind i moved down.
template <class T>
bool remove_at(T **field, int32_t count, int32_t i) {
    T *items = *field;
    const int32_t before = i, after = count - i - 1;
    if (before < after && set_gap(field, gap_of(field) + 1)) {
        std::memmove(items + 1, items, size_t(before) * sizeof(T));
        *field = items + 1;
        return true;
    }
    std::memmove(items + i, items + i + 1, size_t(after) * sizeof(T));
    return false;
}

// Position of `value` among the `count` entries, searched from both ends at once, so
// entries near either end are found at once; -1 when absent. Meant for arrays that hold
// each value at most once.
template <class T, class Match>
int32_t find_from_ends(const T *items, int32_t count, Match match) {
    for (int32_t lo = 0, hi = count - 1; lo <= hi; ++lo, --hi) {
        if (match(items[lo])) return lo;
        if (match(items[hi])) return hi;
    }
    return -1;
}

// Position of the entry whose key is `key` (keys are unique), or -1. The ends are looked
// at first; lists that are made in sequence mostly hold their keys in ascending order, so a
// binary search finds the entry then, and a list out of that order is searched from both
// ends.
template <class T, class KeyOf>
int32_t find_key(const T *items, int32_t count, int key, KeyOf key_of) {
    if (count == 0) return -1;
    if (key_of(items[0]) == key) return 0;
    if (key_of(items[count - 1]) == key) return count - 1;
    int32_t lo = 0, hi = count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (key_of(items[mid]) < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo < count && key_of(items[lo]) == key) return lo;
    return find_from_ends(items, count, [&](const T &item) { return key_of(item) == key; });
}

}  // namespace dulm::front_gap

#endif
