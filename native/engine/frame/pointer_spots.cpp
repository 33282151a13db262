// The spots of the entries that read the pointer only against their own place: each entry's
// rectangle as its buffer's geometry stores it, in the unscrolled rows of its frame (the
// nearest scrolling ancestor, or the screen), kept by its state. A frame's view (the shift
// its own and its ancestors' scroll offsets give and the clip of their viewports) turns a
// screen cell into a row of the frame, so the visible rectangle an entry's own hit test
// computes holds the cell exactly when its spot does.
#include "frame/pointer_spots.h"

#include <algorithm>
#include <compare>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "changes/quiet_frames.h"
#include "core/builder_traits.h"
#include "frame/entry_index.h"
#include "frame/input_routing_internal.h"
#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"

namespace dulm::pointer_spots {

namespace {

struct Spot {
    uintptr_t state;   // 0 for a slot given up
    int32_t position;  // where the entry stood when last seen (positions shift), or -1
    int32_t frame;     // its frame's index
    int64_t left, top, right, bottom;  // unscrolled
    bool holds(int64_t x, int64_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};

struct View {
    int64_t dx = 0, dy = 0, left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const View &) const = default;
    bool shows(int64_t x, int64_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// A spot this many rows tall, or one that would stretch its frame's rows this far, is kept
// apart and tried on every row: the rows kept stay bounded by what can show.
constexpr int64_t kTallRows = 4096;
constexpr int64_t kFrameRows = int64_t{1} << 18;

struct Frame {
    int uid = 0;  // the scrolling buffer whose content holds the spots; 0 for the screen
    View seen;    // its view when the entries were last followed
    int64_t row0 = 0;
    std::vector<std::vector<int32_t>> rows;  // per unscrolled row from row0, the spots on it
    std::vector<int32_t> tall;
};

// A state and its spot. Trivially copyable, so that a spot put into or taken out of the
// sorted list moves the ones after it as one block of bytes.
struct Keyed {
    uintptr_t first;
    int32_t second;
    auto operator<=>(const Keyed &) const = default;
};
static_assert(std::is_trivially_copyable_v<Keyed>);

struct Spots {
    bool valid = false;
    Taken taken{};
    std::vector<Spot> spots;
    std::vector<int32_t> free_slots;  // spots given up, for the next to come
    std::vector<Keyed> by_state;      // sorted by state
    std::vector<Frame> frames;        // frames[0]: the screen
    std::unordered_map<int, int32_t> frame_of_uid;
};

Spots &spots() {
    static Spots s;
    return s;
}

View view_of(const DulmScene *scene, int uid) {
    const AncestorView v = ancestor_view(scene, uid);
    return View{v.dx, v.dy, v.left, v.top, v.right, v.bottom};
}

// The frame of the scrolling buffer `uid` (0: the screen), made when new. May throw.
int32_t frame_index(Spots &s, int uid) {
    if (uid == 0) return 0;
    const auto [it, made] = s.frame_of_uid.emplace(uid, int32_t(s.frames.size()));
    if (made) {
        try {
            s.frames.push_back(Frame{uid, view_of(s.taken.scene, uid), 0, {}, {}});
        } catch (...) {
            s.frame_of_uid.erase(it);
            throw;
        }
    }
    return it->second;
}

// The frame of the children of `parent_uid`: that of their nearest scrolling ancestor (the
// parent itself when it scrolls), or the screen's; the children of one parent share it.
struct Frames {
    Spots &s;
    int parent = 0;
    int32_t index = 0;
    bool known = false;

    // May throw.
    int32_t of(int parent_uid) {
        if (!known || parent_uid != parent) [[unlikely]]
            find(parent_uid);
        return index;
    }
    [[gnu::noinline]] void find(int parent_uid) {
        known = false;
        int uid = 0;
        const DulmScene *scene = s.taken.scene;
        for (int p = parent_uid, steps = 0; p > 0 && steps < scene->buffer_count; ++steps) {
            const DulmBuffer *a = dulm_scene_buffer(scene, p);
            if (!a) break;
            if (buffer_is_scrollable(a)) {
                uid = p;
                break;
            }
            p = a->parent_uid;
        }
        index = frame_index(s, uid);
        parent = parent_uid;
        known = true;
    }
};

// The spot of a buffer (state 0 when it can never hold the pointer). May throw. Inline: a
// take asks it of every entry, most of which lie off the screen.
[[gnu::always_inline]] inline Spot spot_of(Spots &s, Frames &frames, const DulmBuffer *b,
                                           uintptr_t state) {
    if (b->width <= 0 || b->height <= 0) return Spot{};
    const int32_t f = frames.of(b->parent_uid);
    const int64_t top = b->margin_top, bottom = top + b->height;
    // On the screen's own frame nothing scrolls: a spot off the screen can only come on it
    // by a move, which takes it again.
    if (f == 0 && (bottom <= 0 || top >= s.taken.height)) return Spot{};
    return Spot{state, -1, f, b->margin_left, top, int64_t{b->margin_left} + b->width, bottom};
}

bool is_tall(const Frame &fr, const Spot &p) {
    if (p.bottom - p.top > kTallRows) return true;
    if (fr.rows.empty()) return false;
    const int64_t lo = std::min(fr.row0, p.top);
    const int64_t hi = std::max(fr.row0 + int64_t(fr.rows.size()), p.bottom);
    return hi - lo > kFrameRows;
}

// The rows of a frame that a spot enters: on the screen only those that show.
void row_span(const Spots &s, const Spot &p, int64_t *from, int64_t *to) {
    *from = p.top;
    *to = p.bottom;
    if (p.frame == 0) *from = std::max<int64_t>(*from, 0), *to = std::min<int64_t>(*to, s.taken.height);
}

// May throw.
void enter_rows(Spots &s, int32_t k) {
    const Spot &p = s.spots[size_t(k)];
    Frame &fr = s.frames[size_t(p.frame)];
    if (is_tall(fr, p)) return fr.tall.push_back(k);
    int64_t from, to;
    row_span(s, p, &from, &to);
    if (from >= to) return;
    if (fr.rows.empty()) fr.row0 = from;
    if (from < fr.row0) {
        fr.rows.insert(fr.rows.begin(), size_t(fr.row0 - from), {});
        fr.row0 = from;
    }
    if (to - fr.row0 > int64_t(fr.rows.size())) fr.rows.resize(size_t(to - fr.row0));
    for (int64_t y = from; y < to; ++y) fr.rows[size_t(y - fr.row0)].push_back(k);
}

void drop_from(std::vector<int32_t> &v, int32_t k) { v.erase(std::remove(v.begin(), v.end(), k), v.end()); }

void leave_rows(Spots &s, int32_t k) {
    const Spot &p = s.spots[size_t(k)];
    Frame &fr = s.frames[size_t(p.frame)];
    if (std::find(fr.tall.begin(), fr.tall.end(), k) != fr.tall.end()) return drop_from(fr.tall, k);
    int64_t from, to;
    row_span(s, p, &from, &to);
    for (int64_t y = std::max(from, fr.row0); y < to && y - fr.row0 < int64_t(fr.rows.size()); ++y)
        drop_from(fr.rows[size_t(y - fr.row0)], k);
}

std::vector<Keyed>::iterator find_state(Spots &s, uintptr_t state) {
    return std::lower_bound(s.by_state.begin(), s.by_state.end(), Keyed{state, INT32_MIN});
}

// The spot of `state` becomes `now` (given up when state 0). May throw on memory.
void put_spot(Spots &s, uintptr_t state, const Spot &now) {
    auto it = find_state(s, state);
    const bool kept = it != s.by_state.end() && it->first == state;
    if (!kept && !now.state) return;
    if (!kept) {
        int32_t k;
        if (!s.free_slots.empty()) {
            k = s.free_slots.back();
            s.spots[size_t(k)] = now;
            s.free_slots.pop_back();
        } else {
            k = int32_t(s.spots.size());
            s.spots.push_back(now);
        }
        s.by_state.insert(it, Keyed{state, k});
        return enter_rows(s, k);
    }
    const int32_t k = it->second;
    Spot &was = s.spots[size_t(k)];
    const int32_t was_position = was.position;
    // A spot that stays where it was (its state changed, not its place) keeps its rows.
    if (now.state && now.frame == was.frame && now.left == was.left && now.top == was.top &&
        now.right == was.right && now.bottom == was.bottom) {
        if (now.position >= 0) was.position = now.position;
        return;
    }
    leave_rows(s, k);
    s.spots[size_t(k)] = now;
    if (now.position < 0) s.spots[size_t(k)].position = was_position;
    if (now.state) return enter_rows(s, k);
    s.spots[size_t(k)].state = 0;
    s.by_state.erase(it);
    s.free_slots.push_back(k);
}

// The spot an object's buffer has now: none unless its handler `fn` reads the pointer in
// place. May throw.
Spot spot_now(Spots &s, Frames &frames, const DulmObject *o, DulmHandleInputFn fn) {
    if (!o || !o->state || !handler_reads_pointer_in_place(fn)) return Spot{};
    return spot_of(s, frames, buffer_of_object(const_cast<DulmObject *>(o)), uintptr_t(o->state));
}

void clear(Spots &s) {
    s.spots.clear();
    s.free_slots.clear();
    s.by_state.clear();
    s.frames.assign(1, Frame{});
    s.frame_of_uid.clear();
}

}  // namespace

bool take(const Taken &at, const int *positions, int32_t count) {
    Spots &s = spots();
    s.valid = false;
    s.taken = at;
    try {
        clear(s);
        Frames frames{s};
        for (int32_t i = 0; i < count; ++i) {
            const DulmSubcycle *e = at.list->entries ? at.list->entries[positions[i]] : nullptr;
            if (!e || !e->object || !e->object->state) continue;
            const uintptr_t state = uintptr_t(e->object->state);
            Spot p = spot_of(s, frames, buffer_of_object(e->object), state);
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

// The entry's position now, or -1 when it left the list.
int position_now(const Spot &p) {
    const Spots &s = spots();
    if (entry_at(s.taken.list, p.position, p.state)) return p.position;
    return entry_index::position_of_state(s.taken.list, reinterpret_cast<const void *>(p.state));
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

// Drops the spot of a state that holds `where` when its entry left the list.
void drop_left(Spots &s, uintptr_t where) {
    auto it = std::upper_bound(s.by_state.begin(), s.by_state.end(), Keyed{where, INT32_MAX});
    if (it == s.by_state.begin() || where - (it - 1)->first >= kStateReach) return;
    const uintptr_t state = (it - 1)->first;
    if (position_now(s.spots[size_t((it - 1)->second)]) >= 0) return;
    put_spot(s, state, Spot{});
}

// Calls found(spot) for each spot of the frame whose rectangle holds the screen cell (x, y)
// in the view `v`.
template <class Found>
void each_in(const Spots &s, const Frame &fr, const View &v, int64_t x, int64_t y, Found found) {
    if (!v.shows(x, y)) return;
    const int64_t ux = x - v.dx, uy = y - v.dy;
    const auto test = [&](int32_t k) {
        const Spot &p = s.spots[size_t(k)];
        if (p.state && p.holds(ux, uy)) found(p);
    };
    if (uy >= fr.row0 && uy - fr.row0 < int64_t(fr.rows.size()))
        for (int32_t k : fr.rows[size_t(uy - fr.row0)]) test(k);
    for (int32_t k : fr.tall) test(k);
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
        Frames frames{s};
        Spot now = spot_now(s, frames, e->object, e->handle_input);
        now.position = pos;
        put_spot(s, uintptr_t(e->object->state), now);
    } catch (...) {
        s.valid = false;
        return false;
    }
    return true;
}

void each_at(int32_t col, int32_t row, void (*add)(void *, int), void *ctx) {
    const Spots &s = spots();
    if (col < 1 || row < 1) return;
    const int64_t x = col - 1, y = row - 1;
    const DulmScene *scene = s.taken.scene;
    for (const Frame &fr : s.frames) {
        if (fr.rows.empty() && fr.tall.empty()) continue;
        each_in(s, fr, view_of(scene, fr.uid), x, y, [&](const Spot &p) {
            if (const int i = position_now(p); i >= 0) add(ctx, i);
        });
    }
}

void each_moved_view(int32_t col, int32_t row, void (*wake)(void *, const void *), void *ctx) {
    Spots &s = spots();
    if (!s.valid) return;
    const int64_t x = col - 1, y = row - 1;
    const auto woken = [&](const Spot &p) { wake(ctx, reinterpret_cast<const void *>(p.state)); };
    for (size_t f = 1; f < s.frames.size(); ++f) {
        Frame &fr = s.frames[f];
        const View now = view_of(s.taken.scene, fr.uid);
        if (now == fr.seen) continue;
        if (col >= 1 && row >= 1 && (!fr.rows.empty() || !fr.tall.empty())) {
            each_in(s, fr, fr.seen, x, y, woken);
            each_in(s, fr, now, x, y, woken);
        }
        fr.seen = now;
    }
}

}  // namespace dulm::pointer_spots
