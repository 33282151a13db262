// The spots of the entries that read the pointer only against their own place: each shown
// entry's visible rectangle as its own hit test computes it, kept by its state and indexed
// by the screen rows it crosses.
#include "frame/pointer_spots.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "changes/quiet_frames.h"
#include "changes/subtree_walk.h"
#include "core/builder_traits.h"
#include "frame/entry_index.h"
#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"

namespace dulm::pointer_spots {

namespace {

using Keyed = std::pair<uintptr_t, int32_t>;  // a state and its spot

struct Spots {
    bool valid = false;
    Taken taken{};
    std::vector<Spot> spots;
    std::vector<int32_t> free_slots;          // spots given up, for the next to come
    std::vector<Keyed> by_state;              // sorted by state
    std::vector<std::vector<int32_t>> rows;   // per screen row, the spots on it
};

Spots &spots() {
    static Spots s;
    return s;
}

// The ancestor view of the last parent asked for: the children of one parent share it.
struct Views {
    const DulmScene *scene;
    int parent = 0;
    bool taken = false;
    AncestorView view{};

    const AncestorView &of(int parent_uid) {
        if (parent_uid != parent || !taken) [[unlikely]]
            take_view(parent_uid);
        return view;
    }
    [[gnu::noinline]] void take_view(int parent_uid) {
        parent = parent_uid;
        taken = true;
        view = ancestor_view(scene, parent_uid);
    }
};

// The visible rectangle of a buffer as the frame's screen shows it (state 0 when none shows).
// Most entries of a long list lie off the screen: the rows are tried first.
[[gnu::always_inline]] inline Spot spot_of(const Taken &at, Views &views, const DulmBuffer *b,
                                           uintptr_t state) {
    const AncestorView &v = views.of(b->parent_uid);
    const int64_t oy = b->margin_top + v.dy;
    const int64_t top = std::max({v.top, oy, int64_t{0}});
    const int64_t bottom = std::min({v.bottom, oy + b->height, int64_t{at.height}});
    if (top >= bottom) return Spot{};
    const int64_t ox = b->margin_left + v.dx;
    const int64_t left = std::max(v.left, ox), right = std::min(v.right, ox + b->width);
    if (left >= right) return Spot{};
    return Spot{state, -1, int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
}

void enter_rows(Spots &s, int32_t k) {
    const Spot &p = s.spots[size_t(k)];
    for (int32_t y = p.top; y < p.bottom; ++y) s.rows[size_t(y)].push_back(k);
}

void leave_rows(Spots &s, int32_t k) {
    const Spot &p = s.spots[size_t(k)];
    for (int32_t y = p.top; y < p.bottom; ++y) {
        std::vector<int32_t> &row = s.rows[size_t(y)];
        row.erase(std::remove(row.begin(), row.end(), k), row.end());
    }
}

std::vector<Keyed>::iterator find_state(Spots &s, uintptr_t state) {
    return std::lower_bound(s.by_state.begin(), s.by_state.end(), Keyed{state, INT32_MIN});
}

// The spot of `state` becomes `now` (given up when nothing of it shows); what it was, in
// *was. May throw on memory.
void put_spot(Spots &s, uintptr_t state, const Spot &now, Spot *was) {
    auto it = find_state(s, state);
    const bool kept = it != s.by_state.end() && it->first == state;
    *was = kept ? s.spots[size_t(it->second)] : Spot{};
    if (!kept && !now.state) return;
    if (!kept) {
        int32_t k;
        if (!s.free_slots.empty()) {
            k = s.free_slots.back();
            s.free_slots.pop_back();
            s.spots[size_t(k)] = now;
        } else {
            k = int32_t(s.spots.size());
            s.spots.push_back(now);
        }
        s.by_state.insert(it, Keyed{state, k});
        return enter_rows(s, k);
    }
    const int32_t k = it->second;
    leave_rows(s, k);
    s.spots[size_t(k)] = now;
    if (now.position < 0) s.spots[size_t(k)].position = was->position;
    if (now.state) return enter_rows(s, k);
    s.spots[size_t(k)].state = 0;
    s.by_state.erase(it);
    s.free_slots.push_back(k);
}

// The spot an object's buffer has now: none unless its handler `fn` reads the pointer in
// place.
Spot spot_now(const Taken &at, Views &views, const DulmObject *o, DulmHandleInputFn fn) {
    if (!o || !o->state || !handler_reads_pointer_in_place(fn)) return Spot{};
    return spot_of(at, views, buffer_of_object(const_cast<DulmObject *>(o)), uintptr_t(o->state));
}

}  // namespace

bool take(const Taken &at, const int *positions, int32_t count) {
    Spots &s = spots();
    s.valid = false;
    try {
        s.spots.clear();
        s.free_slots.clear();
        s.by_state.clear();
        s.rows.assign(size_t(std::max(at.height, 0)), {});
        Views views{at.scene};
        for (int32_t i = 0; i < count; ++i) {
            const DulmSubcycle *e = at.list->entries ? at.list->entries[positions[i]] : nullptr;
            if (!e || !e->object || !e->object->state) continue;
            const uintptr_t state = uintptr_t(e->object->state);
            Spot p = spot_of(at, views, buffer_of_object(e->object), state);
            if (!p.state) continue;
            p.position = positions[i];
            const int32_t k = int32_t(s.spots.size());
            s.spots.push_back(p);
            s.by_state.emplace_back(state, k);
            enter_rows(s, k);
        }
        std::sort(s.by_state.begin(), s.by_state.end());
    } catch (...) {
        return false;
    }
    s.taken = at;
    s.valid = true;
    return true;
}

bool kept_for(const Taken &at) {
    const Spots &s = spots();
    return s.valid && s.taken == at;
}

void forget() { spots().valid = false; }

namespace {

// The entry of the list at `position` when its state is `state`, or null.
const DulmSubcycle *entry_at(const DulmSubcycleList *list, int position, uintptr_t state) {
    if (position < 0 || position >= list->entry_count || !list->entries) return nullptr;
    const DulmSubcycle *e = list->entries[position];
    return e && e->object && uintptr_t(e->object->state) == state ? e : nullptr;
}

// The entry whose state holds `where`, and its position in *at: found from the spot of the
// state that starts at `where` where the entry still stands where it was seen, else from
// the entry index (the spot of the state before `where` need not be its owner's: entries
// without a spot lie between). Null when none does; *at is then -1 also when the entries
// cannot be placed.
const DulmSubcycle *entry_holding(Spots &s, const void *where, int *at) {
    const uintptr_t a = uintptr_t(where);
    auto it = find_state(s, a);
    if (it != s.by_state.end() && it->first == a) {
        const Spot &p = s.spots[size_t(it->second)];
        if (const DulmSubcycle *e = entry_at(s.taken.list, p.position, p.state)) {
            *at = p.position;
            return e;
        }
    }
    *at = entry_index::position_of_change(s.taken.list, where);
    const DulmSubcycleList *list = s.taken.list;
    if (*at < 0 || *at >= list->entry_count || !list->entries) return nullptr;
    const DulmSubcycle *e = list->entries[*at];
    return e && e->object && e->object->state ? e : nullptr;
}

}  // namespace

int position_now(const Spot &p) {
    const Spots &s = spots();
    if (entry_at(s.taken.list, p.position, p.state)) return p.position;
    return entry_index::position_of_state(s.taken.list, reinterpret_cast<const void *>(p.state));
}

namespace {

// Drops the spot of a state that holds `where` when its entry left the list.
void drop_left(Spots &s, uintptr_t where) {
    auto it = std::upper_bound(s.by_state.begin(), s.by_state.end(), Keyed{where, INT32_MAX});
    if (it == s.by_state.begin() || where - (it - 1)->first >= kStateReach) return;
    const uintptr_t state = (it - 1)->first;
    if (position_now(s.spots[size_t((it - 1)->second)]) >= 0) return;
    Spot was;
    put_spot(s, state, Spot{}, &was);
}

}  // namespace

bool moved(const void *where) {
    Spots &s = spots();
    if (!s.valid) return true;
    int pos = -1;
    const DulmSubcycle *e = entry_holding(s, where, &pos);
    try {
        if (!e && pos == -1 && !entry_index::loud_entries(s.taken.list)) {  // not placed
            s.valid = false;
            return false;
        }
        if (!e) {  // no live entry holds it: a spot there is of one that left the list
            drop_left(s, uintptr_t(where));
            return true;
        }
        Views views{s.taken.scene};
        Spot now = spot_now(s.taken, views, e->object, e->handle_input), was;
        now.position = pos;
        put_spot(s, uintptr_t(e->object->state), now, &was);
    } catch (...) {
        s.valid = false;
        return false;
    }
    return true;
}

bool retake_under(int uid, void (*seen)(void *, const Spot &, const Spot &), void *ctx) {
    Spots &s = spots();
    if (!s.valid) return false;
    const DulmBuffer *root = dulm_scene_buffer(s.taken.scene, uid);
    if (!root) return true;  // freed: its descendants went with it, or woke as they moved
    Views views{s.taken.scene};
    bool grown = true;
    const bool whole = changes::walk_descendants(s.taken.scene, root, [&](const DulmBuffer *c) {
        const DulmObject *o = c->object;
        if (!grown || !o || !o->state || !o->builder || !o->builder->desc) return;
        const Spot now = spot_now(s.taken, views, o, o->builder->desc->handle_input);
        Spot was;
        try {
            put_spot(s, uintptr_t(c->object->state), now, &was);
        } catch (...) {
            grown = false;
            return;
        }
        if (was.state || now.state) seen(ctx, was, now);
    });
    if (!whole || !grown) s.valid = false;
    return s.valid;
}

int32_t row_count(int32_t y) {
    const Spots &s = spots();
    return y >= 0 && size_t(y) < s.rows.size() ? int32_t(s.rows[size_t(y)].size()) : 0;
}

const int32_t *row_spots(int32_t y) {
    const Spots &s = spots();
    return y >= 0 && size_t(y) < s.rows.size() ? s.rows[size_t(y)].data() : nullptr;
}

const Spot &spot(int32_t k) { return spots().spots[size_t(k)]; }

}  // namespace dulm::pointer_spots
