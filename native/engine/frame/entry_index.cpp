// The per-frame pass's entry index (entry_index.h).
#include "frame/entry_index.h"

#include <algorithm>
#include <functional>

#include "core/builder_traits.h"
#include "core/list_marks.h"
#include "core/registry_internal.h"
#include "changes/quiet_frames.h"
#include "scene/scene_internal.h"

namespace dulm::entry_index {

namespace {

// What is kept of the list `indexed`, as it stood at the list epoch `indexed_at`: the
// positions of the entries that are not quiet (loud) and of the quiet ones that read their
// places (readers), in list order, and the entries by the address of their state. Entries
// that came and went since are followed through the logged list events while `followable`
// (the list had no holes when counted, `count` entries).
struct Index {
    const DulmSubcycleList *indexed = nullptr;
    uint64_t indexed_at = 0;
    bool followable = false;
    int32_t count = 0;
    Kept<int> loud;
    Kept<int> readers;
    // Of the quiet entries: those that read a key unfocused (key_readers), those that read
    // the pointer elsewhere than against their own place (pointer_readers), and those that
    // read it only there (in_place).
    Kept<int> key_readers;
    Kept<int> pointer_readers;
    Kept<int> in_place;
    Kept<Place> places;
};

Index &index() {
    static Index s;
    return s;
}

bool place_order(const Place &a, const Place &b) {
    return a.state != b.state ? a.state < b.state : a.position < b.position;
}

// Sorts the places. States made one after another mostly lie in ascending order, so the
// places come mostly sorted, but for the newest: those past the first out of order are
// sorted apart in a scratch block and merged in from the back. False when there is no
// memory for the scratch.
bool sort_places(Kept<Place> &places) {
    // Taken for every sort of places and sized by them, not by how many are out of order
    // (which follows where the states happen to lie), so a run makes the same allocations
    // every time; freed once the sort is done, so no idle scratch stays between counts.
    if (places.count == 0) return true;
    auto *scratch = static_cast<Place *>(dulm_malloc(size_t(places.count) * sizeof(Place)));
    if (!scratch) return false;
    const Place *first = std::is_sorted_until(places.begin(), places.end(), place_order);
    const int32_t head = int32_t(first - places.begin()), rest = places.count - head;
    std::memcpy(scratch, first, size_t(rest) * sizeof(Place));
    std::sort(scratch, scratch + rest, place_order);
    int32_t a = head - 1, b = rest - 1;
    for (int32_t out = places.count - 1; b >= 0; --out) {
        if (a >= 0 && place_order(scratch[b], places.items[a])) places.items[out] = places.items[a--];
        else places.items[out] = scratch[b--];
    }
    dulm_free(scratch);
    return true;
}

// Which of the kept lists an entry's handler joins: loud (not quiet); or, of the quiet ones,
// readers (not blind to places), key readers, pointer readers and in-place readers.
enum Watch : unsigned {
    kNone = 0,
    kLoud = 1,
    kReader = 2,
    kKeyReader = 4,
    kPointerReader = 8,
    kInPlace = 16,
};
unsigned watch_of(DulmHandleInputFn fn) {
    if (!fn) return kNone;
    if (!dulm::handler_is_quiet(fn)) return kLoud;
    unsigned w = dulm::handler_reads_focused_keys(fn) ? kNone : kKeyReader;
    if (dulm::handler_is_place_blind(fn)) return w;
    w |= kReader;
    return w | (dulm::handler_reads_pointer_in_place(fn) ? kInPlace : kPointerReader);
}

// Appends position i to each kept list its watch joins; false when one cannot grow.
bool join_lists(Index &s, unsigned w, int i) {
    return (!(w & kLoud) || s.loud.push(i)) && (!(w & kReader) || s.readers.push(i)) &&
           (!(w & kKeyReader) || s.key_readers.push(i)) &&
           (!(w & kPointerReader) || s.pointer_readers.push(i)) &&
           (!(w & kInPlace) || s.in_place.push(i));
}

// Counts the list anew: every entry's watch and place. False when memory runs out.
bool index_anew(const DulmSubcycleList *list) {
    Index &s = index();
    s.indexed = nullptr;
    s.loud.count = s.readers.count = s.places.count = 0;
    s.key_readers.count = s.pointer_readers.count = s.in_place.count = 0;
    // Room for a place per entry at most, close to their count.
    if (!s.places.fit(list->entry_count)) return false;
    DulmHandleInputFn last = nullptr;  // the handler of the entry before, and its watch
    unsigned w = kNone;
    for (int i = 0; i < list->entry_count; ++i) {
        const DulmSubcycle *e = list->entries ? list->entries[i] : nullptr;
        if (!e) continue;
        if (e->handle_input != last) last = e->handle_input, w = watch_of(last);
        if (!join_lists(s, w, i)) return false;
        if (e->object && e->object->state &&
            !s.places.push(Place{uintptr_t(e->object->state), i}))
            return false;
    }
    if (!sort_places(s.places)) return false;
    s.followable = dulm::list_marks::holes(&list->entries) == 0;
    s.count = list->entry_count;
    return true;
}

// Takes position `at` out of a list of positions in order: the later ones move down by one.
void drop_position(Kept<int> &positions, int at) {
    int32_t out = 0;
    for (int i : positions)
        if (i != at) positions.items[out++] = i > at ? i - 1 : i;
    positions.count = out;
}

// One logged event of the kept list: an entry appended at the end, or one that left. False
// when it cannot be followed (its place is not found, memory runs out).
bool follow_event(const dulm::ListEvent &e) {
    Index &s = index();
    if (e.kind == dulm::ListEvent::kClosed) return true;  // positions were counted closed
    const uintptr_t state = uintptr_t(e.state);
    Place *at = std::lower_bound(s.places.begin(), s.places.end(), state,
                                 [](const Place &p, uintptr_t v) { return p.state < v; });
    if (e.kind == dulm::ListEvent::kAdded) {
        if (!join_lists(s, watch_of(e.handle_input), s.count)) return false;
        if (state && !s.places.insert(int32_t(at - s.places.begin()), Place{state, s.count}))
            return false;
        s.count += 1;
        return true;
    }
    if (!state || at == s.places.end() || at->state != state) return false;
    const int gone = at->position;
    std::memmove(at, at + 1, size_t(s.places.end() - at - 1) * sizeof(Place));
    s.places.count -= 1;
    for (Place &p : s.places) p.position -= p.position > gone;
    for (Kept<int> *k : {&s.loud, &s.readers, &s.key_readers, &s.pointer_readers, &s.in_place})
        drop_position(*k, gone);
    s.count -= 1;
    return true;
}

// Brings what is kept up to the list's epoch from the logged events, when all of them were
// logged and few; false when it must be counted anew.
bool follow_events(const DulmSubcycleList *list, uint64_t now) {
    Index &s = index();
    constexpr uint64_t kMostFollowed = 16;
    if (!s.followable || now - s.indexed_at > kMostFollowed) return false;
    for (uint64_t epoch = s.indexed_at + 1; epoch <= now; ++epoch) {
        dulm::ListEvent e;
        if (!dulm::list_event(epoch, &e)) return false;
        if ((e.list == list || e.kind == dulm::ListEvent::kClosed) && !follow_event(e))
            return false;
    }
    return s.count == list->entry_count && dulm::list_marks::holes(&list->entries) == 0;
}

// What is kept of the list, brought up to date; false when it cannot be kept (no memory).
bool indexed(const DulmSubcycleList *list) {
    Index &s = index();
    const uint64_t now = dulm::list_epoch();
    if (s.indexed == list && s.indexed_at == now) return true;
    if (!(s.indexed == list && follow_events(list, now)) && !index_anew(list)) return false;
    s.indexed = list;
    s.indexed_at = now;
    return true;
}

}  // namespace

// The positions of the entries whose handle_input is not quiet (and in readers() those of
// the quiet ones that read their places); null when they cannot be kept.
const Kept<int> *loud_entries(const DulmSubcycleList *list) {
    return indexed(list) ? &index().loud : nullptr;
}

// The entries of the list by the address of their state; null when they cannot be kept.
const Kept<Place> *state_places(const DulmSubcycleList *list) {
    return indexed(list) ? &index().places : nullptr;
}

// The position of the entry whose state is `state`, or -1 (none of this list, or the entries
// cannot be placed).
int position_of_state(const DulmSubcycleList *list, const void *state) {
    const Kept<Place> *places = state_places(list);
    if (!places || !state) return -1;
    const uintptr_t a = uintptr_t(state);
    const Place *it = std::lower_bound(places->begin(), places->end(), a,
                                       [](const Place &p, uintptr_t v) { return p.state < v; });
    return it != places->end() && it->state == a ? it->position : -1;
}

// The position of the entry whose state holds `where`: the one whose state starts last at or
// before it (state blocks do not overlap, so an address inside a state of this list finds
// that state). kGone when a state freed since holds it; -1 when none is near (the change may
// belong to any entry), or when the entries cannot be placed.
int position_of_change(const DulmSubcycleList *list, const void *where) {
    const Kept<Place> *places = state_places(list);
    if (!places) return -1;
    const uintptr_t a = uintptr_t(where);
    const Place *it = std::upper_bound(places->begin(), places->end(), a,
                                       [](uintptr_t v, const Place &p) { return v < p.state; });
    const Place *near = it == places->begin() ? nullptr : it - 1;
    if (dulm::gone_holds(where, near ? near->state : 0)) return kGone;
    return near && a - near->state < kStateReach ? near->position : -1;
}

// Appends to `calls` the positions of the entries whose states hold the n addresses (sorted
// here, in place), none for one of a state freed since; false when one has no entry near (as
// position_of_change). Sorted, the
// addresses are found by stepping forward through the entries' states instead of searching
// all of them for each, and the changes within one state cost one step.
bool add_positions_of(const DulmSubcycleList *list, const void **at, size_t n, Kept<int> &calls) {
    if (n == 0) return true;
    const Kept<Place> *places = state_places(list);
    if (!places) return false;
    if (places->count == 0) {  // no state is near: only changes of freed states are let go
        for (size_t k = 0; k < n; ++k)
            if (!dulm::gone_holds(at[k], 0)) return false;
        return true;
    }
    std::sort(at, at + n, std::less<>());
    const Place *next = places->begin(), *end = places->end();  // first state after the last
    for (size_t k = 0; k < n; ++k) {
        const uintptr_t a = uintptr_t(at[k]);
        if (k == 0 || (next != end && a >= next->state)) {
            // Gallop to the first state after a, then halve.
            size_t step = 1;
            const Place *lo = next;
            while (lo + step < end && lo[step].state <= a) step *= 2;
            const Place *hi = lo + step < end ? lo + step + 1 : end;
            next = std::upper_bound(lo + step / 2, hi, a,
                                    [](uintptr_t v, const Place &p) { return v < p.state; });
        }
        const Place *near = next == places->begin() ? nullptr : next - 1;
        if (dulm::gone_holds(at[k], near ? near->state : 0)) continue;
        if (!near || a - near->state >= kStateReach) return false;
        const Place &p = *near;
        if (calls.count == 0 || calls.items[calls.count - 1] != p.position)
            calls.items[calls.count++] = p.position;
    }
    return true;
}

const Kept<int> &readers() { return index().readers; }
const Kept<int> &key_readers() { return index().key_readers; }
const Kept<int> &pointer_readers() { return index().pointer_readers; }
const Kept<int> &in_place() { return index().in_place; }

}  // namespace dulm::entry_index
