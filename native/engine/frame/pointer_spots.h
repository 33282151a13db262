// Private to the per-frame pass: where the entries that read the pointer only against their
// own place lie, so that a frame with a pointer event finds the entries under the pointer's
// old and new positions without asking each of them.
// Spots are kept by the entry's state, not by its position in the list, so entries that come,
// go or shift elsewhere in the list leave the others' spots as they are. Each spot is kept in
// the unscrolled rows of its frame, the nearest scrolling ancestor of its buffer (or the
// screen), as the geometry stores places: a scroll moves no spot, and the frame's view (its
// offset and its clip) places them all when the pointer is looked up. Under the registry lock.
#ifndef DULM_POINTER_SPOTS_H
#define DULM_POINTER_SPOTS_H

#include <cstdint>

#include "dulm.h"

namespace dulm::pointer_spots {

// What the spots were taken for: they hold while none of it moved and every own change
// since was handed to `moved` (a place that moves wakes its entry as an own change; an entry
// that joins the list notes its state).
struct Taken {
    const DulmScene *scene;
    const DulmSubcycleList *list;
    uint64_t states;
    int32_t width, height;
    bool operator==(const Taken &) const = default;
};

// Takes the place of each entry at the given positions of the list (those that read the
// pointer only against their own place); false when memory runs out (no spots are kept then).
bool take(const Taken &at, const int *positions, int32_t count);
// Whether spots taken for `at` are kept.
bool kept_for(const Taken &at);
void forget();
// The entry whose state holds `where` may lie elsewhere now: its place is taken again.
// False when that cannot be done (no spots are kept then).
bool moved(const void *where);

// Calls add(position) for each entry whose visible rectangle holds the screen cell of the
// 1-based column and row (none off the screen).
template <class Add>
void at(int32_t col, int32_t row, Add add);

// Some containers scrolled: each entry whose visible rectangle held the 1-based cell (col,
// row) in the views of its frame the entries last saw, or holds it in the view of now, is
// handed to wake(state); the views of now are the ones seen from then on. Costs the frames,
// not the entries in them.
template <class Wake>
void follow_views(int32_t col, int32_t row, Wake wake);

// ---- for the templates above ----
void each_at(int32_t col, int32_t row, void (*add)(void *, int), void *ctx);
void each_moved_view(int32_t col, int32_t row, void (*wake)(void *, const void *), void *ctx);

template <class Add>
void at(int32_t col, int32_t row, Add add) {
    each_at(col, row, [](void *c, int position) { (*static_cast<Add *>(c))(position); }, &add);
}

template <class Wake>
void follow_views(int32_t col, int32_t row, Wake wake) {
    each_moved_view(
        col, row, [](void *c, const void *state) { (*static_cast<Wake *>(c))(state); }, &wake);
}

}  // namespace dulm::pointer_spots

#endif
