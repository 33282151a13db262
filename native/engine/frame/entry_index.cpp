// The per-frame pass's entry index (entry_index.h).
#include "frame/entry_index.h"

#include <algorithm>
#include <cstring>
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
//
// The places are kept lazily, so that an entry leaving or joining a long list costs what is
// near it: a place holds the position its entry had when it was put (a kept position); an
// entry that leaves leaves its place as a tombstone and its kept position among `cuts`
// (ascending), so the position now is the kept one less the cuts before it. An entry that
// joins goes to `fresh`, a short list sorted as `places` is. Once cuts and fresh places pass
// a fraction of the list, the places are made exact again in one pass.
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
    Kept<Place> places;  // by state; a tombstone's position is kDead
    Kept<Place> fresh;   // places put since the places were last made exact, by state
    Kept<int> cuts;      // kept positions of the entries gone since, ascending
    // The last state an own change was found in, while the places stand as they were: the
    // addresses from `from` up to `to` are its entry's, at `position`. The entry that took
    // the key, or the one under the pointer, is found again the next frame without a search.
    uint64_t found_at = 0;  // indexed_at when it was found; 0 for none
    uintptr_t found_from = 0, found_to = 0;
    int found_position = -1;
};

// A tombstone's position: its entry left.
constexpr int kDead = -1;

Index &index() {
    static Index s;
    return s;
}

bool place_order(const Place &a, const Place &b) {
    return a.state != b.state ? a.state < b.state : a.position < b.position;
}

// Sorts the places. States made one after another lie in a few ascending runs (a run
// breaks where the heap hands out a block freed earlier), so the runs are merged pairwise
// through a scratch block: a pass for each halving of their count. More runs than are
// followed are sorted whole. False when there is no memory for the scratch.
bool sort_places(Kept<Place> &places) {
    // Taken for every sort of places and sized by them, not by how they are ordered (which
    // follows where the states happen to lie), so a run makes the same allocations every
    // time; freed once the sort is done, so no idle scratch stays between counts.
    const int32_t n = places.count;
    if (n == 0) return true;
    auto *scratch = static_cast<Place *>(dulm_malloc(size_t(n) * sizeof(Place)));
    if (!scratch) return false;
    constexpr int kRunsFollowed = 64;
    int32_t starts[kRunsFollowed + 1];  // where each ascending run starts; then n
    int runs = 1;
    starts[0] = 0;
    for (int32_t i = 1; i < n && runs <= kRunsFollowed; ++i)
        if (place_order(places.items[i], places.items[i - 1]) && runs++ < kRunsFollowed)
            starts[runs - 1] = i;
    if (runs > kRunsFollowed) {
        std::sort(places.begin(), places.end(), place_order);
        dulm_free(scratch);
        return true;
    }
    starts[runs] = n;
    Place *from = places.items, *to = scratch;
    while (runs > 1) {
        int merged = 0;
        for (int r = 0; r < runs; r += 2) {
            const int32_t b = starts[r], m = starts[std::min(r + 1, runs)],
                          e = starts[std::min(r + 2, runs)];
            std::merge(from + b, from + m, from + m, from + e, to + b, place_order);
            starts[merged++] = b;
        }
        starts[merged] = n;
        runs = merged;
        std::swap(from, to);
    }
    if (from != places.items) std::memcpy(places.items, from, size_t(n) * sizeof(Place));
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
    s.found_at = 0;
    s.loud.count = s.readers.count = s.places.count = 0;
    s.key_readers.count = s.pointer_readers.count = s.in_place.count = 0;
    s.fresh.count = s.cuts.count = 0;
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

// The position now of an entry kept at `kept`: less the cuts before it.
int position_now(const Index &s, int kept) {
    return kept - int(std::lower_bound(s.cuts.begin(), s.cuts.end(), kept) - s.cuts.begin());
}

const Place *first_after(const Kept<Place> &places, uintptr_t a) {
    return std::upper_bound(places.begin(), places.end(), a,
                            [](uintptr_t v, const Place &p) { return v < p.state; });
}

// The last live place before `end`, passing tombstones; null when none.
const Place *live_before(const Kept<Place> &places, const Place *end) {
    for (const Place *p = end; p != places.begin();)
        if ((--p)->position != kDead) return p;
    return nullptr;
}

// The live place whose state starts last at or before `a`, from the places (searched from
// `next`, the first of them past `a`) and the fresh ones; null when none.
const Place *nearest_at_or_before(const Index &s, const Place *next, uintptr_t a) {
    const Place *kept = live_before(s.places, next);
    const Place *it = first_after(s.fresh, a);
    const Place *fresh = it == s.fresh.begin() ? nullptr : it - 1;
    if (!kept) return fresh;
    return fresh && fresh->state > kept->state ? fresh : kept;
}

// The place of `state` (live), in the places or the fresh ones; null when none.
Place *place_of(Index &s, uintptr_t state) {
    for (Kept<Place> *k : {&s.places, &s.fresh}) {
        Place *at = std::lower_bound(k->begin(), k->end(), state,
                                     [](const Place &p, uintptr_t v) { return p.state < v; });
        for (; at != k->end() && at->state == state; ++at)
            if (at->position != kDead) return at;
    }
    return nullptr;
}

// Makes the places exact: the tombstones gone, the fresh places merged in, every position
// the one now; no cuts left. Moves within blocks it holds, so it cannot fail.
void settle_places(Index &s) {
    int32_t out = 0;
    for (const Place &p : s.places)
        if (p.position != kDead) s.places.items[out++] = Place{p.state, position_now(s, p.position)};
    s.places.count = out;
    for (Place &p : s.fresh) p.position = position_now(s, p.position);
    // Merged from the back: the places' block has room for both (reserved as fresh grew).
    int32_t a = out - 1, b = s.fresh.count - 1;
    s.places.count = out + s.fresh.count;
    for (int32_t at = s.places.count - 1; b >= 0; --at) {
        if (a >= 0 && place_order(s.fresh.items[b], s.places.items[a])) s.places.items[at] = s.places.items[a--];
        else s.places.items[at] = s.fresh.items[b--];
    }
    s.fresh.count = s.cuts.count = 0;
}

// Whether the lazy places have grown past the fraction of the list they may hold.
bool settle_due(const Index &s) {
    const int32_t most = std::max<int32_t>(64, s.count / 64);
    return s.cuts.count + s.fresh.count > most;
}

// One logged event of the kept list: an entry appended at the end, or one that left. False
// when it cannot be followed (its place is not found, memory runs out).
bool follow_event(const dulm::ListEvent &e) {
    Index &s = index();
    s.found_at = 0;  // positions move
    if (e.kind == dulm::ListEvent::kClosed) return true;  // positions were counted closed
    const uintptr_t state = uintptr_t(e.state);
    if (e.kind == dulm::ListEvent::kAdded) {
        if (!join_lists(s, watch_of(e.handle_input), s.count)) return false;
        if (state) {
            // Room for the merge that settles the places, taken as the fresh ones grow.
            if (!s.places.reserve(int64_t{s.places.count} + s.fresh.count + 1)) return false;
            Place *at = std::lower_bound(s.fresh.begin(), s.fresh.end(), state,
                                         [](const Place &p, uintptr_t v) { return p.state < v; });
            const int kept = s.count + s.cuts.count;  // past every place kept
            if (!s.fresh.insert(int32_t(at - s.fresh.begin()), Place{state, kept})) return false;
        }
        s.count += 1;
        if (settle_due(s)) settle_places(s);
        return true;
    }
    Place *at = state ? place_of(s, state) : nullptr;
    if (!at) return false;
    const int kept = at->position, gone = position_now(s, kept);
    int *cut = std::lower_bound(s.cuts.begin(), s.cuts.end(), kept);
    if (!s.cuts.insert(int32_t(cut - s.cuts.begin()), kept)) return false;
    if (at >= s.fresh.begin() && at < s.fresh.end()) {
        std::memmove(at, at + 1, size_t(s.fresh.end() - at - 1) * sizeof(Place));
        s.fresh.count -= 1;
    } else {
        at->position = kDead;
    }
    for (Kept<int> *k : {&s.loud, &s.readers, &s.key_readers, &s.pointer_readers, &s.in_place})
        drop_position(*k, gone);
    s.count -= 1;
    if (settle_due(s)) settle_places(s);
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

// What is kept of the list, brought up to date; null when it cannot be kept.
const Index *kept_index(const DulmSubcycleList *list) { return indexed(list) ? &index() : nullptr; }

// The position of the entry whose state is `state`, or -1 (none of this list, or the entries
// cannot be placed).
int position_of_state(const DulmSubcycleList *list, const void *state) {
    const Index *s = kept_index(list);
    if (!s || !state) return -1;
    const Place *p = place_of(index(), uintptr_t(state));
    return p ? position_now(*s, p->position) : -1;
}

// The position of the entry whose state holds `where`: the one whose state starts last at or
// before it (state blocks do not overlap, so an address inside a state of this list finds
// that state). kGone when a state freed since holds it; -1 when none is near (the change may
// belong to any entry), or when the entries cannot be placed.
int position_of_change(const DulmSubcycleList *list, const void *where) {
    const Index *s = kept_index(list);
    if (!s) return -1;
    const uintptr_t a = uintptr_t(where);
    const Place *near = nearest_at_or_before(*s, first_after(s->places, a), a);
    if (dulm::gone_holds(where, near ? near->state : 0)) return kGone;
    return near && a - near->state < kStateReach ? position_now(*s, near->position) : -1;
}

// Appends to `calls` the positions of the entries whose states hold the n addresses (sorted
// here, in place), none for one of a state freed since; false when one has no entry near (as
// position_of_change). Sorted, the
// addresses are found by stepping forward through the entries' states instead of searching
// all of them for each, and the changes within one state cost one step.
bool add_positions_of(const DulmSubcycleList *list, const void **at, size_t n, Kept<int> &calls) {
    if (n == 0) return true;
    const Index *s = kept_index(list);
    if (!s) return false;
    const Kept<Place> *places = &s->places;
    if (places->count == 0 && s->fresh.count == 0) {  // no state is near: only changes of freed states are let go
        for (size_t k = 0; k < n; ++k)
            if (!dulm::gone_holds(at[k], 0)) return false;
        return true;
    }
    if (n > 16) std::sort(at, at + n, std::less<>());
    else  // the few of most frames, by insertion
        for (size_t i = 1; i < n; ++i)
            for (size_t j = i; j > 0 && std::less<>()(at[j], at[j - 1]); --j) std::swap(at[j - 1], at[j]);
    Index &memo = index();
    const bool exact = s->fresh.count == 0 && s->cuts.count == 0;
    const bool gone = dulm::any_gone();
    const Place *next = places->begin(), *end = places->end();  // first state after the last
    bool searched = false;  // `next` follows the addresses
    for (size_t k = 0; k < n; ++k) {
        const uintptr_t a = uintptr_t(at[k]);
        if (exact && memo.found_at == s->indexed_at && a >= memo.found_from &&
            a < memo.found_to && !(gone && dulm::gone_holds(at[k], memo.found_from))) {
            if (calls.count == 0 || calls.items[calls.count - 1] != memo.found_position)
                calls.items[calls.count++] = memo.found_position;
            continue;
        }
        if (!searched || (next != end && a >= next->state)) {
            searched = true;
            // Gallop to the first state after a, then halve.
            size_t step = 1;
            const Place *lo = next;
            while (lo + step < end && lo[step].state <= a) step *= 2;
            const Place *hi = lo + step < end ? lo + step + 1 : end;
            next = std::upper_bound(lo + step / 2, hi, a,
                                    [](uintptr_t v, const Place &p) { return v < p.state; });
        }
        const Place *near = s->fresh.count == 0 && s->cuts.count == 0
                                ? (next == places->begin() ? nullptr : next - 1)
                                : nearest_at_or_before(*s, next, a);
        if (gone && dulm::gone_holds(at[k], near ? near->state : 0)) continue;
        if (!near || a - near->state >= kStateReach) return false;
        const int position = position_now(*s, near->position);
        if (exact) {
            memo.found_at = s->indexed_at;
            memo.found_from = near->state;
            memo.found_to = std::min(near->state + kStateReach, next == end ? UINTPTR_MAX : next->state);
            memo.found_position = position;
        }
        if (calls.count == 0 || calls.items[calls.count - 1] != position)
            calls.items[calls.count++] = position;
    }
    return true;
}

const Kept<int> &readers() { return index().readers; }
const Kept<int> &key_readers() { return index().key_readers; }
const Kept<int> &pointer_readers() { return index().pointer_readers; }
const Kept<int> &in_place() { return index().in_place; }

}  // namespace dulm::entry_index
