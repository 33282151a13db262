// The spots of the entries that read the pointer only against their own place: each entry's
// visible rectangle as its own hit test computes it, indexed by the screen rows it crosses.
#include "frame/pointer_spots.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "changes/quiet_frames.h"
#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"

namespace dulm::pointer_spots {

namespace {

struct Spots {
    bool valid = false;
    Taken taken{};
    std::vector<Spot> spots;
    std::vector<std::pair<uintptr_t, int32_t>> by_state;  // sorted: a state and its spot
    std::vector<std::vector<int32_t>> rows;                // per screen row, the spots on it
};

Spots &spots() {
    static Spots s;
    return s;
}

// The visible rectangle of the entry at `position` (all 0 when none shows).
Spot spot_of(const Taken &at, int32_t position) {
    Spot s{position, 0, 0, 0, 0};
    const DulmSubcycle *e = at.list->entries ? at.list->entries[position] : nullptr;
    if (!e || !e->object) return s;
    const ScreenMetrics m = screen_metrics(at.scene, buffer_of_object(e->object));
    if (m.left >= m.right || m.top >= m.bottom) return s;
    s.left = int32_t(m.left);
    s.top = int32_t(std::max<int64_t>(m.top, 0));
    s.right = int32_t(m.right);
    s.bottom = int32_t(std::min<int64_t>(m.bottom, at.height));
    return s;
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

}  // namespace

bool take(const Taken &at, const int *positions, int32_t count) {
    Spots &s = spots();
    s.valid = false;
    try {
        s.spots.clear();
        s.by_state.clear();
        s.rows.assign(size_t(std::max(at.height, 0)), {});
        for (auto &row : s.rows) row.clear();
        for (int32_t i = 0; i < count; ++i) {
            const DulmSubcycle *e = at.list->entries ? at.list->entries[positions[i]] : nullptr;
            if (!e || !e->object || !e->object->state) continue;
            const int32_t k = int32_t(s.spots.size());
            s.spots.push_back(spot_of(at, positions[i]));
            s.by_state.emplace_back(uintptr_t(e->object->state), k);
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

bool moved(const void *where) {
    Spots &s = spots();
    if (!s.valid) return true;
    const uintptr_t a = uintptr_t(where);
    auto it = std::upper_bound(s.by_state.begin(), s.by_state.end(),
                               std::pair<uintptr_t, int32_t>{a, INT32_MAX});
    if (it == s.by_state.begin()) return true;
    --it;
    if (a - it->first >= kStateReach) return true;
    const int32_t k = it->second;
    try {
        leave_rows(s, k);
        s.spots[size_t(k)] = spot_of(s.taken, s.spots[size_t(k)].position);
        enter_rows(s, k);
    } catch (...) {
        s.valid = false;
        return false;
    }
    return true;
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
