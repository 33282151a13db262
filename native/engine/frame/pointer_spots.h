// Private to the per-frame pass: where the entries that read the pointer only against their
// own place lie on screen, by screen row, so that a frame with a pointer event finds the
// entries under the pointer's old and new positions without asking each of them.
// Under the registry lock.
#ifndef DULM_POINTER_SPOTS_H
#define DULM_POINTER_SPOTS_H

#include <cstdint>

#include "dulm.h"

namespace dulm::pointer_spots {

// What the spots were taken for: they hold while none of it moved and every own change
// since was handed to `moved` (a place that moves wakes its entry as an own change).
struct Taken {
    const DulmScene *scene;
    const DulmSubcycleList *list;
    uint64_t lists, states;
    int32_t width, height;
    bool operator==(const Taken &) const = default;
};

// Takes the visible rectangle of each entry at the given positions (ascending) of the list;
// false when memory runs out (no spots are kept then).
bool take(const Taken &at, const int *positions, int32_t count);
// Whether spots taken for `at` are kept.
bool kept_for(const Taken &at);
void forget();
// The entry whose state holds `where` may lie elsewhere now: its rectangle is taken again.
// False when that cannot be done (no spots are kept then).
bool moved(const void *where);
// Calls add(position) for each entry whose rectangle holds the screen cell of the 1-based
// column and row (none off the screen).
template <class Add>
void at(int32_t col, int32_t row, Add add);

// The row's entries, for at(): their count and the first, or 0.
int32_t row_count(int32_t y);
const int32_t *row_spots(int32_t y);
// A spot's position and rectangle.
struct Spot {
    int32_t position;
    int32_t left, top, right, bottom;
};
const Spot &spot(int32_t k);

template <class Add>
void at(int32_t col, int32_t row, Add add) {
    if (col < 1 || row < 1) return;
    const int32_t x = col - 1, y = row - 1;
    const int32_t n = row_count(y);
    const int32_t *ks = row_spots(y);
    for (int32_t i = 0; i < n; ++i) {
        const Spot &s = spot(ks[i]);
        if (x >= s.left && x < s.right) add(s.position);
    }
}

}  // namespace dulm::pointer_spots

#endif
