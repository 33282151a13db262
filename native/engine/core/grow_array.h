// Private to the engine: a growing array of plain records whose block is kept from use to use
// (64 items first, then doubling). Growth that cannot be had is reported (false), never
// thrown, and leaves the array as it was.
#ifndef DULM_GROW_ARRAY_H
#define DULM_GROW_ARRAY_H

#include <cstdint>
#include <cstring>

#include "dulm.h"

namespace dulm {

template <class T>
struct GrowArray {
    T *items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    bool reserve(int64_t need) {
        if (need <= capacity) return true;
        int64_t cap = capacity > 0 ? int64_t{capacity} * 2 : 64;
        return resize(cap < need ? need : cap);
    }
    // Room for n items and a little for items that follow: given anew when the block is
    // short of n or well over that room (after a count, so appends past it double again).
    bool fit(int64_t n) {
        const int64_t room = n > 0 ? n + n / 16 + 16 : 0;
        if (capacity >= n && capacity <= room + room / 4) return true;
        return resize(room);
    }
    // A block of cap items (none for 0), holding the first `count` (cap >= count).
    bool resize(int64_t cap) {
        if (cap > INT32_MAX || uint64_t(cap) > SIZE_MAX / sizeof(T)) return false;
        if (cap == 0) {
            dulm_free(items);
            items = nullptr;
            capacity = 0;
            return true;
        }
        void *grown = dulm_realloc(items, size_t(cap) * sizeof(T));
        if (!grown) return false;
        items = static_cast<T *>(grown);
        capacity = int32_t(cap);
        return true;
    }
    bool push(const T &v) {
        if (!reserve(int64_t{count} + 1)) return false;
        items[count++] = v;
        return true;
    }
    // Puts v at position `at`, moving the later items up by one.
    bool insert(int32_t at, const T &v) {
        if (!reserve(int64_t{count} + 1)) return false;
        std::memmove(items + at + 1, items + at, size_t(count - at) * sizeof(T));
        items[at] = v;
        ++count;
        return true;
    }
    T *begin() { return items; }
    T *end() { return items + count; }
    const T *begin() const { return items; }
    const T *end() const { return items + count; }
};

}  // namespace dulm

#endif
