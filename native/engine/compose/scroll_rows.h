// A scroll step: what one scrolled container's offset change needs, so that the composite and
// the hit map redo only its viewport. Its children keep their unscrolled positions (the
// geometry does not read the offset); an index of the container's descendants by those rows
// finds the few that cross the viewport at any offset, without visiting the others.
#ifndef DULM_SCROLL_ROWS_H
#define DULM_SCROLL_ROWS_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dulm_plugin.h"

namespace dulm {

// note_scrolled (compose/notes.h): a composite or hit-map build may redo only that buffer's
// viewport when it is the one buffer outside its subtree that can have moved since that
// consumer last placed every layer. note_moved(): something else may have moved (a layout,
// a failed draw): no scroll step until each consumer has placed every layer again.
// note_moved(buffer) names the one that moved (a geometry): the step still covers it when it
// lies in the container's subtree.

enum ScrollConsumer { kScrollComposite = 0, kScrollHitMap = 1 };
// The one scrolled uid noted since the consumer last forgot (0 none, -1 anything else moved).
int32_t scrolled_uid(ScrollConsumer who);
void forget_scrolled(ScrollConsumer who);

// What else may have changed since the consumer last forgot, that a step still covers when
// it lies in the scrolled container's subtree: buffers that moved (each its own place) and
// buffers whose subtrees entered the draw order. A step takes those that entered only when
// they were made since (`born`: the first uid made after the consumer last forgot), as no
// picture or claim of that consumer holds them. Beyond the room, the scrolled uid is -1.
constexpr int kStepNotes = 8;
// `lost`: childless buffers freed from the subtree of the scrollable buffer `lost_in` names
// at the same entry (note_order_cut); a step of that container covers what they showed,
// since its viewport clips them, and the moves noted of them.
struct StepNotes {
    int32_t moved[kStepNotes], entered[kStepNotes], lost[kStepNotes], lost_in[kStepNotes];
    int32_t moved_count, entered_count, lost_count;
    int32_t born;
};
const StepNotes &step_notes(ScrollConsumer who);

// A subtree entered the kept draw order (the patch); the order's per-entry records were kept.
void note_order_entered(int uid);
// The kept order lost entries (a buffer freed) or was dropped: no step until each consumer
// has placed every layer again, and the row index is made again.
void note_order_lost();
// The order's patches moved or put in entries from position `from` on.
void note_order_shifted(int from);
// The order's entries now start at `now`, no longer at `was` (a cut moved the front): an
// index made for the order at `was` follows it.
void note_order_moved(const int32_t *was, const int32_t *now);
// A childless buffer at order position `first` of the kept order is about to be cut out of
// it. When it lies in the subtree the row index holds, the index drops it (the positions
// after it move back by one, as the cut moves them), the consumers' steps may still cover
// the frame, and true is returned; note_order_cut_done() follows the cut. False when the
// index cannot follow: the caller notes the order lost instead.
bool note_order_cut(const DulmScene *scene, const DulmBuffer *buffer, int first);
void note_order_cut_done();
// As note_order_cut, for a childless buffer whose entry stays in the order as a hole: the
// index drops it, and no position moves.
bool note_order_holed(const DulmScene *scene, const DulmBuffer *buffer, int first);

// Counts geometry changes (note_geometry_changed: a buffer's stored position or size
// changed), so an index of positions knows when it is out of date.
uint64_t geometry_epoch();

// The descendants of the scrollable buffer at order position `at`: their order positions
// [first, end) (contiguous, as the draw order lists a subtree) and, for each unscrolled screen
// row r in [row0, row0 + rows), the positions of those that may show on it, ascending, at
// entries[row_first[r - row0]] up to entries[row_first[r - row0 + 1]].
// The index keeps positions as they stood when it was made: a freed buffer's entries become
// -1 and its position joins `cuts` (ascending, `cut_count` of them), so a free touches only
// its own rows; read an entry's position now through position_at.
struct ScrollRows {
    int32_t first, end;
    int64_t row0;
    int32_t rows;
    const int32_t *row_first;
    const int32_t *entries;
    const int32_t *cuts = nullptr;
    int32_t cut_count = 0;
};

// The order position of the index's entry k now, or -1 for the entry of a freed buffer.
inline int32_t position_at(const ScrollRows &rows, int32_t k) {
    const int32_t kept = rows.entries[k];
    if (kept < 0) return -1;
    int32_t below = 0;
    for (int32_t lo = 0, hi = rows.cut_count; lo < hi;) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (rows.cuts[mid] < kept) below = mid + 1, lo = mid + 1;
        else hi = mid;
    }
    return kept - below;
}

// Whether every buffer the consumer's step notes name lies in the subtree `rows` indexes
// (order positions [first, end) of the compositor's order of `length` entries), each that
// entered made since the consumer last forgot.
bool notes_inside(ScrollConsumer who, const DulmScene *scene, int length, const ScrollRows &rows);

// The index for the buffer of uid `uid` in the scene's current draw order of `length`
// entries; false when it cannot be had (the subtree is not contiguous, a size bound, memory).
bool scroll_rows(const DulmScene *scene, const int32_t *order, int length, int uid,
                 ScrollRows *out);

// The screen area the children of a scrollable buffer without scrolling ancestors show in:
// its content area within the screen [0, w) x [0, h); false when empty.
bool viewport_area(const DulmBuffer *b, int w, int h, int32_t *x0, int32_t *y0, int32_t *x1,
                   int32_t *y1);

// Whether a buffer has an ancestor that scrolls.
bool has_scrolling_ancestor(const DulmScene *scene, const DulmBuffer *b);

// The buffer of uid `uid` when a scroll step can repaint it alone: it scrolls, nothing above
// it does, and its subtree's row index is in `rows`; null otherwise.
const DulmBuffer *step_container(const DulmScene *scene, const int32_t *order, int length,
                                 int uid, ScrollRows *rows);

// Visits the order positions the index holds on the screen rows [y0, y1) of a viewport at
// vertical offset `scroll_y` (a position may come more than once).
template <typename Visit>
void each_on_rows(const ScrollRows &rows, int y0, int y1, int64_t scroll_y, Visit visit) {
    const int64_t first = y0 + scroll_y - rows.row0, end = y1 + scroll_y - rows.row0;
    for (int64_t r = first > 0 ? first : 0; r < end && r < rows.rows; ++r)
        for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k)
            if (const int32_t i = position_at(rows, k); i >= 0) visit(i);
}

// The order positions the index holds on the screen rows [y0, y1) of a viewport at either
// vertical offset, `was_y` or `now_y`, each once and ascending, in *out (held until the next
// call); false without memory. A buffer that shows on none of those rows showed nothing in
// the viewport at the one offset and shows nothing at the other.
bool entries_on_rows(const ScrollRows &rows, int y0, int y1, int64_t was_y, int64_t now_y,
                     const int32_t **out, int32_t *count);

// What one step computes once per order position: an entry per position, valid for the step
// that stamped it.
template <typename T>
class StepCache {
public:
    // Starts a step over `length` positions; false without memory. Room grows by a quarter
    // more than asked, so an order that grows an entry a step is not met anew each step.
    bool begin(int length) {
        if (length > capacity_) {
            const int room = int(std::min<int64_t>(int64_t{length} + length / 4, INT32_MAX));
            T *items = static_cast<T *>(dulm_malloc(size_t(room) * sizeof(T)));
            auto *stamps = static_cast<uint32_t *>(dulm_calloc(size_t(room), sizeof(uint32_t)));
            if (!items || !stamps) {
                dulm_free(items);
                dulm_free(stamps);
                return false;
            }
            dulm_free(items_);
            dulm_free(stamps_);
            items_ = items, stamps_ = stamps, capacity_ = room, stamp_ = 0;
        }
        if (++stamp_ == 0) {
            std::memset(stamps_, 0, size_t(capacity_) * sizeof(uint32_t));
            stamp_ = 1;
        }
        return true;
    }
    // Whether this step made the entry of position i.
    bool has(int i) const { return stamps_[i] == stamp_; }
    // The entry of position i, made by `make` the first time the step asks for it.
    template <typename Make>
    const T &at(int i, Make make) {
        if (stamps_[i] != stamp_) {
            items_[i] = make(i);
            stamps_[i] = stamp_;
        }
        return items_[i];
    }

private:
    T *items_ = nullptr;
    uint32_t *stamps_ = nullptr;
    int capacity_ = 0;
    uint32_t stamp_ = 0;
};

}  // namespace dulm

#endif
