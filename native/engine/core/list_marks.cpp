// The holes, gaps and indexes of ordered lists (list_marks.h): an open-addressing table
// (open_table.h) from the address of a list's pointer field to its record, at most half
// full and released when its last record goes, and the set of records with holes, so that
// closing them costs what those lists hold. A record, an index or a place in that set that
// cannot be allocated only costs speed: a removal then closes its gap at once, and a lookup
// scans.
#include "core/list_marks.h"

#include <climits>
#include <cstring>

#include "core/open_table.h"
#include "door/changes.h"

namespace dulm::list_marks {
size_t g_pending_count = 0;
}  // namespace dulm::list_marks

namespace {

using dulm::list_marks::g_pending_count;

// Lists up to this long close the gap of a removal at once: no holes, no index.
constexpr int32_t kShortList = 32;
// Closing one hole notes the new positions of at most this many entries in an index; more,
// and the index goes (the next hold that needs it makes it again).
constexpr int32_t kIndexFixLimit = 8;

enum class Kind : uint8_t { kUids, kEntries };

// One slot of a list's index: a uid and its position (uid 0: empty).
struct PosSlot {
    uint32_t uid;
    int32_t pos;
    bool operator==(const PosSlot &) const = default;
};
uint64_t pos_key(const PosSlot &s) { return s.uid; }

// Eight uids in sequence share one run of eight slots (one cache line) at a scattered place:
// a list's entries mostly ascend, so a compaction that notes their new positions in order
// touches each line once.
size_t pos_home(uint64_t uid, size_t capacity) {
    return (dulm::open_table::home(uid >> 3, capacity >> 3) << 3) | size_t(uid & 7);
}

struct Record {
    uintptr_t field;
    int32_t *count;
    int32_t *capacity;  // slots from the pointer on
    Kind kind;
    int32_t holes;
    int32_t front;       // no entry stands before it: removals from the front skip the holes there
    int32_t lo;          // no hole stands before it
    int32_t gap;         // slots of the block before the pointer
    long pending_at;     // position in the set of records with holes, or -1
    PosSlot *index;
    size_t index_capacity, index_count;
};

struct RecSlot {
    uintptr_t field;
    Record *rec;
    bool operator==(const RecSlot &) const = default;
};
uint64_t rec_key(const RecSlot &s) { return s.field; }

struct Table {
    RecSlot *slots = nullptr;
    size_t capacity = 0, count = 0;
    Record **pending = nullptr;  // the records with holes
    size_t pending_capacity = 0;
};
Table g;

int32_t key_of(int32_t uid) { return uid; }
int32_t key_of(const DulmSubcycle *e) { return e && e->object ? e->object->uid : 0; }
template <class T>
bool is_hole(T v) {
    return v == T{};
}
template <class T>
Kind kind_of();
template <>
Kind kind_of<int32_t>() {
    return Kind::kUids;
}
template <>
Kind kind_of<DulmSubcycle *>() {
    return Kind::kEntries;
}

template <class T>
T **field_of(const Record *r) {
    return reinterpret_cast<T **>(r->field);
}

// ---- the set of records with holes

bool reserve_pending() {
    if (g_pending_count < g.pending_capacity) return true;
    const size_t cap = g.pending_capacity == 0 ? 8 : g.pending_capacity * 2;
    void *grown = dulm_realloc(g.pending, cap * sizeof(Record *));
    if (!grown) return false;
    g.pending = static_cast<Record **>(grown);
    g.pending_capacity = cap;
    return true;
}

void drop_pending(Record *r) {
    if (r->pending_at < 0) return;
    Record *last = g.pending[--g_pending_count];
    g.pending[r->pending_at] = last;
    last->pending_at = r->pending_at;
    r->pending_at = -1;
}

// A record gets holes only after reserve_pending succeeded.
void set_holes(Record *r, int32_t holes) {
    r->holes = holes;
    if (holes == 0) {
        drop_pending(r);
        r->lo = INT32_MAX;
    } else if (r->pending_at < 0) {
        r->pending_at = long(g_pending_count);
        g.pending[g_pending_count++] = r;
    }
}

// ---- the records

Record *record_of(const void *field) {
    const long i = dulm::open_table::find<rec_key>(g.slots, g.capacity, uint64_t(uintptr_t(field)));
    return i < 0 ? nullptr : g.slots[i].rec;
}

bool reserve_record() {
    if ((g.count + 1) * 2 <= g.capacity) return true;
    const size_t cap = g.capacity == 0 ? 16 : g.capacity * 2;
    RecSlot *slots = dulm::open_table::rehash<rec_key>(g.slots, g.capacity, cap);
    if (!slots) return false;
    dulm_free(g.slots);
    g.slots = slots;
    g.capacity = cap;
    return true;
}

Record *ensure_record(const void *field, int32_t *count, int32_t *capacity, Kind kind) {
    if (Record *r = record_of(field)) return r;
    if (!reserve_record()) return nullptr;
    auto *r = static_cast<Record *>(dulm_calloc(1, sizeof(Record)));
    if (!r) return nullptr;
    r->field = uintptr_t(field);
    r->count = count;
    r->capacity = capacity;
    r->kind = kind;
    r->lo = INT32_MAX;
    r->pending_at = -1;
    dulm::open_table::place<rec_key>(g.slots, g.capacity, RecSlot{r->field, r});
    g.count += 1;
    return r;
}

// Moves the entries back to the start of their block.
template <class T>
int32_t reclaim_record(Record *r) {
    T **field = field_of<T>(r);
    const int32_t gap = r->gap;
    if (gap == 0 || !*field) return 0;
    std::memmove(*field - gap, *field, size_t(*r->count) * sizeof(T));
    *field -= gap;
    if (r->capacity) *r->capacity += gap;
    r->gap = 0;
    return gap;
}

int32_t reclaim_any(Record *r) {
    return r->kind == Kind::kUids ? reclaim_record<int32_t>(r) : reclaim_record<DulmSubcycle *>(r);
}

void drop_index(Record *r) {
    dulm_free(r->index);
    r->index = nullptr;
    r->index_capacity = r->index_count = 0;
}

void drop_record(void *field) {
    const long i = dulm::open_table::find<rec_key>(g.slots, g.capacity, uint64_t(uintptr_t(field)));
    if (i < 0) return;
    Record *r = g.slots[i].rec;
    drop_pending(r);
    reclaim_any(r);  // the field points at its block again, the entries at its start
    drop_index(r);
    dulm_free(r);
    dulm::open_table::erase_at<rec_key>(g.slots, g.capacity, size_t(i));
    if (--g.count == 0) {
        dulm_free(g.slots);
        g.slots = nullptr;
        g.capacity = 0;
    }
}

// ---- a record's index

int32_t index_get(const Record *r, int uid) {
    const long i = dulm::open_table::find<pos_key, pos_home>(r->index, r->index_capacity, uint64_t(uid));
    return i < 0 ? -1 : r->index[i].pos;
}

void index_erase(Record *r, int uid) {
    const long i = dulm::open_table::find<pos_key, pos_home>(r->index, r->index_capacity, uint64_t(uid));
    if (i < 0) return;
    dulm::open_table::erase_at<pos_key, pos_home>(r->index, r->index_capacity, size_t(i));
    r->index_count -= 1;
}

// Notes a position; an index that cannot grow is dropped (lookups then scan).
void index_put(Record *r, int uid, int32_t pos) {
    if (!r->index || uid <= 0) return;
    const long i = dulm::open_table::find<pos_key, pos_home>(r->index, r->index_capacity, uint64_t(uid));
    if (i >= 0) {
        r->index[i].pos = pos;
        return;
    }
    if ((r->index_count + 1) * 2 > r->index_capacity) {
        const size_t cap = r->index_capacity * 2;
        PosSlot *grown = dulm::open_table::rehash<pos_key, pos_home>(r->index, r->index_capacity, cap);
        dulm_free(r->index);
        r->index = grown;
        r->index_capacity = grown ? cap : 0;
        if (!grown) {
            r->index_count = 0;
            return;
        }
    }
    dulm::open_table::place<pos_key, pos_home>(r->index, r->index_capacity, PosSlot{uint32_t(uid), pos});
    r->index_count += 1;
}

template <class T>
void index_from(Record *r, const T *items, int32_t from, int32_t n) {
    if (!r->index) return;
    for (int32_t i = from; i < n; ++i) index_put(r, key_of(items[i]), i);
}

// The record of a long list with its index made; null when neither can be allocated.
template <class T>
Record *indexed(T **field, int32_t *count, int32_t *capacity) {
    Record *r = ensure_record(field, count, capacity, kind_of<T>());
    if (!r || r->index) return r;
    size_t cap = 16;
    while (cap < size_t(*count) * 2 + 2) cap *= 2;
    r->index = static_cast<PosSlot *>(dulm_calloc(cap, sizeof(PosSlot)));
    r->index_capacity = r->index ? cap : 0;
    r->index_count = 0;
    index_from(r, *field, 0, *count);
    return r;
}

// ---- closing holes

// An entry list's block is halved once its entries fill a quarter of it or less (the slots
// its front moved past count as free), so that growing by doubling and shrinking each cost a
// constant share of a change. A failed shrink keeps the larger block.
void trim_entries(DulmSubcycle ***field, int32_t *count, int32_t *capacity) {
    const int32_t n = *count;
    if (!*field || n == 0 || !capacity) return;
    Record *r = record_of(field);
    if (int64_t{n} * 4 > int64_t{*capacity} + (r ? r->gap : 0)) return;
    if (r) reclaim_record<DulmSubcycle *>(r);
    const int32_t cap = n < 2 ? 4 : n * 2;
    if (cap >= *capacity) return;
    void *smaller = dulm_realloc(*field, size_t(cap) * sizeof(DulmSubcycle *));
    if (!smaller) return;
    *field = static_cast<DulmSubcycle **>(smaller);
    *capacity = cap;
}

void closed(Record *r) {
    r->front = 0;
    set_holes(r, 0);
    if (r->kind != Kind::kEntries) return;
    dulm::changes::entries_closed();
    trim_entries(field_of<DulmSubcycle *>(r), r->count, r->capacity);
}

template <class T>
int32_t compact_record(Record *r) {
    T *items = *field_of<T>(r);
    const int32_t n = *r->count;
    if (r->holes == 0 || !items) return 0;
    if (r->front == r->holes) {
        // Every hole stands before the first entry: the pointer moves past them.
        *field_of<T>(r) = items + r->front;
        r->gap += r->front;
        if (r->capacity) *r->capacity -= r->front;
        *r->count = n - r->front;
        drop_index(r);
        closed(r);
        return n - *r->count;
    }
    int32_t w = 0;
    for (int32_t rd = 0; rd < n; ++rd) {
        const T v = items[rd];
        if (is_hole(v)) continue;
        if (w != rd) {
            items[w] = v;
            index_put(r, key_of(v), w);
        }
        ++w;
    }
    *r->count = w;
    // An index far larger than the entries left goes; the next lookup that needs one makes
    // it again at their size.
    if (r->index && (w <= kShortList || size_t(w) * 8 < r->index_capacity)) drop_index(r);
    closed(r);
    return n - w;
}

// Closes the list's only hole by moving the shorter side: the entries before it move one
// place on and the pointer with them, or the entries after it one place back.
template <class T>
void close_one(Record *r) {
    T **field = field_of<T>(r);
    T *items = *field;
    const int32_t n = *r->count;
    int32_t h = r->lo < 0 ? 0 : r->lo;
    while (h < n && !is_hole(items[h])) ++h;
    if (h >= n) return closed(r);
    const int32_t before = h, after = n - h - 1;
    if (before < after) {
        std::memmove(items + 1, items, size_t(before) * sizeof(T));
        *field = items + 1;
        r->gap += 1;
        if (r->capacity) *r->capacity -= 1;
    } else {
        std::memmove(items + h, items + h + 1, size_t(after) * sizeof(T));
    }
    *r->count = n - 1;
    // Either way the entries after the hole stand one place nearer the front.
    if (r->index && after > kIndexFixLimit) drop_index(r);
    index_from(r, *field, h, n - 1);
    closed(r);
}

void settle(Record *r) {
    if (r->holes == 0) return;
    if (r->holes > 1) {
        r->kind == Kind::kUids ? compact_record<int32_t>(r) : compact_record<DulmSubcycle *>(r);
        return;
    }
    r->kind == Kind::kUids ? close_one<int32_t>(r) : close_one<DulmSubcycle *>(r);
}

// ---- the lists

template <class T>
int32_t scan(const T *items, int32_t n, int uid) {
    for (int32_t lo = 0, hi = n - 1; lo <= hi; ++lo, --hi) {
        if (key_of(items[lo]) == uid) return lo;
        if (key_of(items[hi]) == uid) return hi;
    }
    return -1;
}

// Lists made in sequence mostly hold their uids in ascending order, spread about evenly
// however they were thinned: a list without holes is searched that way first, each probe
// placed where the uid would stand between the keys around it, so a few probes find it at
// any length. A probe that does not halve the range is followed by one at its middle, so a
// list whose uids are not spread evenly costs at most twice a bisection. A list out of uid
// order may hide its uid from this search (the caller then scans), never name a wrong one.
template <class T>
int32_t seek(const T *items, int32_t n, int uid) {
    // Exclusive bounds: the uid stands strictly between lo and hi, whose keys are known.
    int32_t lo = 0, hi = n - 1;
    int64_t klo = key_of(items[lo]), khi = key_of(items[hi]);
    if (klo == uid) return lo;
    if (khi == uid) return hi;
    bool halve = false;
    while (hi - lo > 1 && klo < uid && uid < khi) {
        const int32_t span = hi - lo;
        int32_t at = lo + span / 2;
        if (!halve) {
            at = lo + int32_t(int64_t{uid - klo} * span / (khi - klo));
            at = at <= lo ? lo + 1 : at >= hi ? hi - 1 : at;
        }
        const int64_t k = key_of(items[at]);
        if (k == uid) return at;
        if (k < uid) {
            lo = at;
            klo = k;
        } else {
            hi = at;
            khi = k;
        }
        halve = !halve && int64_t{hi - lo} * 2 > span;
    }
    return -1;
}

// The ends first (lists mostly lose their oldest or newest entries); then a list without
// holes is searched by its keys (seek), and one with holes asks its index (made at its
// first lookup while it has holes); a miss, or an index that cannot be made, scans.
template <class T>
int32_t find_in(T **field, int32_t *count, int32_t *capacity, int uid) {
    const T *items = *field;
    const int32_t n = *count;
    if (!items || n <= 0 || uid <= 0) return -1;
    if (key_of(items[n - 1]) == uid) return n - 1;
    Record *r = record_of(field);
    const int32_t front = r ? r->front : 0;
    if (front < n && key_of(items[front]) == uid) return front;
    if (!r || r->holes == 0) {
        const int32_t i = seek(items, n, uid);
        if (i >= 0) return i;
    } else if (n > kShortList) {
        r = indexed(field, count, capacity);
    }
    if (r && r->index) {
        const int32_t pos = index_get(r, uid);
        if (pos >= 0 && pos < n && key_of(items[pos]) == uid) return pos;
    }
    const int32_t i = scan(items, n, uid);
    if (i >= 0 && r) index_put(r, uid, i);
    return i;
}

template <class T>
void remove_in(T **field, int32_t *count, int32_t *capacity, int32_t i) {
    T *items = *field;
    int32_t n = *count;
    Record *r = record_of(field);
    if (r && r->index) index_erase(r, key_of(items[i]));
    if (i == n - 1) {
        // The end moves back over the holes before it.
        int32_t holes = r ? r->holes : 0;
        for (n -= 1; n > 0 && holes > 0 && is_hole(items[n - 1]); --n) holes -= 1;
        *count = n;
        if (!r) return;
        set_holes(r, holes);
        if (r->front > n) r->front = n;
        if (n == 0) drop_record(field);  // nothing left to index
        return;
    }
    const bool keep_places = n > kShortList;
    if (keep_places && !r) r = ensure_record(field, count, capacity, kind_of<T>());
    if (!keep_places || !r || !reserve_pending()) {
        std::memmove(items + i, items + i + 1, size_t(n - i - 1) * sizeof(T));
        *count = n - 1;
        if (r) {
            if (r->lo > i) r->lo = i;
            index_from(r, items, i, n - 1);
        }
        return;
    }
    items[i] = T{};
    set_holes(r, r->holes + 1);
    if (r->lo > i) r->lo = i;
    if (i == r->front)
        while (r->front < n && is_hole(items[r->front])) r->front += 1;
    if (int64_t{r->holes} * 2 > n) compact_record<T>(r);
}

template <class T>
void placed_in(T **field, int32_t from) {
    Record *r = record_of(field);
    if (!r) return;
    if (from < r->front) r->front = from;
    if (from < r->lo) r->lo = from;
    if (r->index && *field) index_from(r, *field, from, *r->count);
}

}  // namespace

namespace dulm::list_marks {

int32_t find(UidList l, int uid) { return find_in(l.items, l.count, l.capacity, uid); }
int32_t find(EntryList l, int uid) { return find_in(l.items, l.count, l.capacity, uid); }

void remove_at(UidList l, int32_t i) { remove_in(l.items, l.count, l.capacity, i); }
void remove_at(EntryList l, int32_t i) { remove_in(l.items, l.count, l.capacity, i); }

void placed(UidList l, int32_t from) { placed_in(l.items, from); }
void placed(EntryList l, int32_t from) { placed_in(l.items, from); }

int32_t holes(const void *field) {
    const Record *r = record_of(field);
    return r ? r->holes : 0;
}

IndexView index_view(const void *field) {
    const Record *r = record_of(field);
    if (!r || !r->index) return {};
    return {r->index, r->index_capacity};
}

void prefetch_in(const IndexView &v, int uid) {
    if (!v.slots || uid <= 0) return;
    __builtin_prefetch(&static_cast<const PosSlot *>(v.slots)[pos_home(uint64_t(uid), v.capacity)], 1, 3);
}

int32_t position_in(const IndexView &v, int uid) {
    if (!v.slots || uid <= 0) return -1;
    const auto *slots = static_cast<const PosSlot *>(v.slots);
    const long i = dulm::open_table::find<pos_key, pos_home>(slots, v.capacity, uint64_t(uid));
    return i < 0 ? -1 : slots[i].pos;
}

int32_t compact(UidList l) {
    Record *r = record_of(l.items);
    return r ? compact_record<int32_t>(r) : 0;
}

int32_t gap_of(const void *field) {
    const Record *r = g.count ? record_of(field) : nullptr;
    return r ? r->gap : 0;
}

int32_t reclaim(UidList l) {
    Record *r = record_of(l.items);
    return r ? reclaim_any(r) : 0;
}

void trim(EntryList l) { trim_entries(l.items, l.count, l.capacity); }

int32_t reclaim(EntryList l) {
    Record *r = record_of(l.items);
    return r ? reclaim_any(r) : 0;
}

void settle_all() {
    for (size_t k = 0; k < g_pending_count;) {
        Record *r = g.pending[k];
        settle(r);
        if (r->pending_at >= 0) ++k;  // settled ones left the set
    }
}

void forget(void *field) { drop_record(field); }

}  // namespace dulm::list_marks
