// The holes and indexes of ordered lists (list_marks.h): an open-addressing table
// (open_table.h) from the address of a list's pointer field to its record, at most half
// full and released when its last record goes. A record or an index that cannot be
// allocated only costs speed: a removal then closes its gap at once, and a lookup scans.
#include "list_marks.h"

#include <cstring>

#include "open_table.h"
#include "quiet_frames.h"

namespace {

// Lists up to this long close the gap of a removal at once: no holes, no index.
constexpr int32_t kShortList = 32;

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
    Kind kind;
    int32_t holes;
    int32_t front;  // no entry stands before it: removals from the front skip the holes there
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
    int64_t pending = 0;  // records with holes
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

Record *ensure_record(const void *field, int32_t *count, Kind kind) {
    if (Record *r = record_of(field)) return r;
    if (!reserve_record()) return nullptr;
    auto *r = static_cast<Record *>(dulm_calloc(1, sizeof(Record)));
    if (!r) return nullptr;
    r->field = uintptr_t(field);
    r->count = count;
    r->kind = kind;
    dulm::open_table::place<rec_key>(g.slots, g.capacity, RecSlot{r->field, r});
    g.count += 1;
    return r;
}

void set_holes(Record *r, int32_t holes) {
    if ((r->holes > 0) != (holes > 0)) g.pending += holes > 0 ? 1 : -1;
    r->holes = holes;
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
Record *indexed(T **field, int32_t *count) {
    Record *r = ensure_record(field, count, kind_of<T>());
    if (!r || r->index) return r;
    size_t cap = 16;
    while (cap < size_t(*count) * 2 + 2) cap *= 2;
    r->index = static_cast<PosSlot *>(dulm_calloc(cap, sizeof(PosSlot)));
    r->index_capacity = r->index ? cap : 0;
    r->index_count = 0;
    index_from(r, *field, 0, *count);
    return r;
}

void drop_record(const void *field) {
    const long i = dulm::open_table::find<rec_key>(g.slots, g.capacity, uint64_t(uintptr_t(field)));
    if (i < 0) return;
    Record *r = g.slots[i].rec;
    set_holes(r, 0);
    dulm_free(r->index);
    dulm_free(r);
    dulm::open_table::erase_at<rec_key>(g.slots, g.capacity, size_t(i));
    if (--g.count == 0) {
        dulm_free(g.slots);
        g = Table{};
    }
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

// A long list asks its index (made at its first lookup); a short one, or a long one whose
// index cannot be made or missed, looks at the ends first (lists mostly lose their oldest or
// newest entries), then at everything.
template <class T>
int32_t find_in(T **field, int32_t *count, int uid) {
    const T *items = *field;
    const int32_t n = *count;
    if (!items || n <= 0 || uid <= 0) return -1;
    if (key_of(items[n - 1]) == uid) return n - 1;
    const Record *known = record_of(field);
    const int32_t front = known ? known->front : 0;
    if (front < n && key_of(items[front]) == uid) return front;
    Record *r = n > kShortList ? indexed(field, count) : nullptr;
    if (r && r->index) {
        const int32_t pos = index_get(r, uid);
        if (pos >= 0 && pos < n && key_of(items[pos]) == uid) return pos;
    }
    const int32_t i = scan(items, n, uid);
    if (i >= 0 && r) index_put(r, uid, i);
    return i;
}

template <class T>
int32_t compact_record(Record *r) {
    T *items = *reinterpret_cast<T **>(r->field);
    const int32_t n = *r->count;
    if (r->holes == 0 || !items) return 0;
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
    r->front = 0;
    set_holes(r, 0);
    // An index far larger than the entries left goes; the next lookup that needs one makes
    // it again at their size.
    if (r->index && (w <= kShortList || size_t(w) * 8 < r->index_capacity)) {
        dulm_free(r->index);
        r->index = nullptr;
        r->index_capacity = r->index_count = 0;
    }
    if (r->kind == Kind::kEntries) dulm::note_list_change();
    return n - w;
}

int32_t compact_any(Record *r) {
    return r->kind == Kind::kUids ? compact_record<int32_t>(r) : compact_record<DulmSubcycle *>(r);
}

template <class T>
void remove_in(T **field, int32_t *count, int32_t i) {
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
    if (n > kShortList && !r) r = ensure_record(field, count, kind_of<T>());
    if (n <= kShortList || !r) {
        std::memmove(items + i, items + i + 1, size_t(n - i - 1) * sizeof(T));
        *count = n - 1;
        if (r) index_from(r, items, i, n - 1);
        return;
    }
    items[i] = T{};
    set_holes(r, r->holes + 1);
    if (i == r->front)
        while (r->front < n && is_hole(items[r->front])) r->front += 1;
    if (int64_t{r->holes} * 2 > n) compact_record<T>(r);
}

template <class T>
void placed_in(T **field, int32_t from) {
    Record *r = record_of(field);
    if (!r) return;
    if (from < r->front) r->front = from;
    if (r->index && *field) index_from(r, *field, from, *r->count);
}

}  // namespace

namespace dulm::list_marks {

int32_t find(UidList l, int uid) { return find_in(l.items, l.count, uid); }
int32_t find(EntryList l, int uid) { return find_in(l.items, l.count, uid); }

void remove_at(UidList l, int32_t i) { remove_in(l.items, l.count, i); }
void remove_at(EntryList l, int32_t i) { remove_in(l.items, l.count, i); }

void placed(UidList l, int32_t from) { placed_in(l.items, from); }
void placed(EntryList l, int32_t from) { placed_in(l.items, from); }

int32_t holes(const void *field) {
    const Record *r = record_of(field);
    return r ? r->holes : 0;
}

int32_t compact(UidList l) {
    Record *r = record_of(l.items);
    return r ? compact_record<int32_t>(r) : 0;
}

int32_t compact(EntryList l) {
    Record *r = record_of(l.items);
    return r ? compact_record<DulmSubcycle *>(r) : 0;
}

void settle_all() {
    if (g.pending == 0) return;
    for (size_t i = 0; i < g.capacity && g.pending > 0; ++i)
        if (g.slots[i] != RecSlot{} && g.slots[i].rec->holes > 0) compact_any(g.slots[i].rec);
}

void forget(const void *field) { drop_record(field); }

}  // namespace dulm::list_marks
