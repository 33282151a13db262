// Private to the per-frame pass: where the entries that read the pointer only against their
// own place lie on screen, by screen row, so that a frame with a pointer event finds the
// entries under the pointer's old and new positions without asking each of them.
// Spots are kept by the entry's state, not by its position in the list, so entries that come,
// go or shift elsewhere in the list leave the others' spots as they are; only the entries
// that show on screen have one. Under the registry lock.
#ifndef DULM_POINTER_SPOTS_H
#define DULM_POINTER_SPOTS_H

#include <cstdint>

#include "dulm.h"

namespace dulm::pointer_spots {

// What the spots were taken for: they hold while none of it moved and every own change
// since was handed to `moved` (a place that moves wakes its entry as an own change; an entry
// that joins the list notes its state), and every scroll to `scrolled`.
struct Taken {
    const DulmScene *scene;
    const DulmSubcycleList *list;
    uint64_t states;
    int32_t width, height;
    bool operator==(const Taken &) const = default;
};

// Takes the visible rectangle of each entry at the given positions of the list (those that
// read the pointer only against their own place); false when memory runs out (no spots are
// kept then).
bool take(const Taken &at, const int *positions, int32_t count);
// Whether spots taken for `at` are kept.
bool kept_for(const Taken &at);
void forget();
// The entry whose state holds `where` may lie elsewhere now: its rectangle is taken again.
// False when that cannot be done (no spots are kept then).
bool moved(const void *where);
// The container `uid` scrolled: the spots of its descendants are taken again. Each of them
// whose spot held the 1-based cell (col, row) before or holds it now is handed to
// wake(state). False when that cannot be done (no spots are kept then).
template <class Wake>
bool scrolled(int uid, int32_t col, int32_t row, Wake wake);

// Calls add(position) for each entry whose rectangle holds the screen cell of the 1-based
// column and row (none off the screen).
template <class Add>
void at(int32_t col, int32_t row, Add add);

// ---- for the templates above ----
struct Spot {
    uintptr_t state;   // 0 for a slot given up
    int32_t position;  // where the entry stood when last seen (positions shift), or -1
    int32_t left, top, right, bottom;
    bool holds(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};
// The row's spots, for at(): their count and the first, or 0.
int32_t row_count(int32_t y);
const int32_t *row_spots(int32_t y);
const Spot &spot(int32_t k);
// The entry's position now, or -1 when it left the list.
int position_now(const Spot &s);
// The descendants of `uid` that read the pointer in place, each with its spot before and
// after it was taken again, handed to seen(before, after); false as scrolled().
bool retake_under(int uid, void (*seen)(void *, const Spot &, const Spot &), void *ctx);

template <class Add>
void at(int32_t col, int32_t row, Add add) {
    if (col < 1 || row < 1) return;
    const int32_t x = col - 1, y = row - 1;
    const int32_t n = row_count(y);
    const int32_t *ks = row_spots(y);
    for (int32_t i = 0; i < n; ++i) {
        const Spot &s = spot(ks[i]);
        if (!s.holds(x, y)) continue;
        if (const int i = position_now(s); i >= 0) add(i);
    }
}

template <class Wake>
bool scrolled(int uid, int32_t col, int32_t row, Wake wake) {
    struct Ctx {
        int32_t x, y;
        Wake &wake;
    } ctx{col - 1, row - 1, wake};
    const auto seen = [](void *c, const Spot &before, const Spot &after) {
        Ctx &k = *static_cast<Ctx *>(c);
        if (k.x < 0 || k.y < 0) return;
        if (before.holds(k.x, k.y) || after.holds(k.x, k.y))
            k.wake(reinterpret_cast<const void *>(after.state ? after.state : before.state));
    };
    return retake_under(uid, seen, &ctx);
}

}  // namespace dulm::pointer_spots

#endif
