// Buffer cell arrays: each within the bound on one array, and all of them together within
// a bound on their total, kept as a count of the cells they hold.
#include "text/cell_arrays.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "dulm.h"
#include "dulm_plugin.h"
#include "text/slab.h"

namespace dulm {

namespace {

constexpr int64_t kCellBytes = int64_t(sizeof(DulmCell));
constexpr int64_t kMaxTotalBytes = int64_t(1) << 31;  // 2 GiB

std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_bound{0};  // 0: the default
std::atomic<uint64_t> g_made{0};
// Counted per thread: a draw asks whether its own allocations failed, whatever other
// threads allocate meanwhile.
thread_local uint64_t t_failures = 0;

DulmCell *refused() {
    ++t_failures;
    return nullptr;
}

// Arrays of at most kSmallCells cells come from slabs, one per count: most widgets hold a
// few cells, to which a heap block's header would add a twentieth. Arrays are made and freed
// on any thread, so the slabs have a lock of their own, held around slab calls alone. The
// slabs are never destroyed: an array may be freed as the process ends.
constexpr int64_t kSmallCells = 16;

// The slabs' lock: held for a slab call alone (a few dozen instructions, a heap call when a
// chunk is made or dropped), so a flag taken by exchange costs a tenth of a mutex's turn; a
// thread that finds it held gives the processor up until it is free.
class SmallLock {
public:
    void lock() {
        while (held_.test_and_set(std::memory_order_acquire))
            while (held_.test(std::memory_order_relaxed)) sched_yield();
    }
    void unlock() { held_.clear(std::memory_order_release); }

private:
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

SmallLock g_small_lock;
Slab *g_small[kSmallCells + 1] = {};  // by count; made when first wanted

#ifndef DULM_SLABS_FROM_HEAP
// A slot of count cells, zeroed when `cleared`.
DulmCell *small_take(int64_t count, bool cleared) {
    alignas(Slab) static unsigned char room[kSmallCells + 1][sizeof(Slab)];
    std::lock_guard<SmallLock> hold(g_small_lock);
    Slab *&slab = g_small[count];
    if (!slab) slab = new (room[count]) Slab(size_t(count) * sizeof(DulmCell), alignof(DulmCell));
    return static_cast<DulmCell *>(cleared ? slab->take() : slab->take_unset());
}
#else
DulmCell *small_take(int64_t, bool) { return nullptr; }
#endif

// The count of the slab whose slot `cells` is, or 0 (a heap block). Lock held.
int64_t small_count_of(const DulmCell *cells) {
    for (int64_t k = 1; k <= kSmallCells; ++k)
        if (g_small[k] && g_small[k]->holds(cells)) return k;
    return 0;
}

int64_t small_cells_of(const DulmCell *cells) {
    std::lock_guard<SmallLock> hold(g_small_lock);
    return small_count_of(cells);
}

// Gives a slab's array back to its slab; false for a heap block.
bool small_give(DulmCell *cells) {
    std::lock_guard<SmallLock> hold(g_small_lock);
    const int64_t k = small_count_of(cells);
    if (k > 0) g_small[k]->give(cells);
    return k > 0;
}

bool small_count(int64_t count) {
#ifdef DULM_SLABS_FROM_HEAP
    (void)count;
    return false;
#else
    return count <= kSmallCells;
#endif
}

}  // namespace

int64_t default_cell_arrays_bound() {
    static const int64_t bound = [] {
        int64_t bytes = kMaxTotalBytes;
        if (const uint64_t phys = dulm_platform_physical_memory(); phys > 0)
            bytes = std::min<int64_t>(bytes, int64_t(std::min<uint64_t>(phys / 4, INT64_MAX)));
        return bytes / kCellBytes;
    }();
    return bound;
}

void set_cell_arrays_bound(int64_t cells) { g_bound.store(cells > 0 ? cells : 0); }

int64_t cell_arrays_bound() {
    const int64_t set = g_bound.load();
    return set > 0 ? set : default_cell_arrays_bound();
}

int64_t cell_arrays_held() { return g_held.load(); }

uint64_t cell_array_failures() { return t_failures; }

uint64_t cell_arrays_made() { return g_made.load(std::memory_order_relaxed); }

// `kept`: the array is freed only with dulm_cell_array_free or refitted, so a small one may
// come from a slab (dulm_cell_array_alloc's arrays stay heap blocks: outside code may give
// them to dulm_free, as a builder's returned cells are).
static DulmCell *cell_array_made(int64_t count, bool cleared, bool kept) {
    if (count <= 0) return nullptr;
    if (count > DULM_MAX_CELL_ARRAY) return refused();
    // Taken first and given back on failure, so two threads cannot both pass the bound.
    if (g_held.fetch_add(count) + count > cell_arrays_bound()) {
        g_held.fetch_sub(count);
        return refused();
    }
    // The count is bounded by DULM_MAX_CELL_ARRAY, so its byte size cannot overflow.
    auto *cells = kept && small_count(count) ? small_take(count, cleared)
                  : static_cast<DulmCell *>(cleared ? dulm_calloc(size_t(count), sizeof(DulmCell))
                                                    : dulm_malloc(size_t(count) * sizeof(DulmCell)));
    if (cells) {
        g_made.fetch_add(1, std::memory_order_relaxed);
        return cells;
    }
    g_held.fetch_sub(count);
    return refused();
}

DulmCell *cell_array_alloc_unset(int64_t count) { return cell_array_made(count, false, true); }

DulmCell *cell_array_alloc_kept(int64_t count) { return cell_array_made(count, true, true); }

DulmCell *cell_array_refit(DulmCell *cells, int64_t count, int64_t wanted) {
    if (!cells) return cell_array_alloc_kept(wanted);
    if (wanted <= 0 || wanted > DULM_MAX_CELL_ARRAY) return refused();
    const int64_t slot = small_cells_of(cells);
    const int64_t fits = slot > 0 ? slot : int64_t(malloc_usable_size(cells) / sizeof(DulmCell));
    if (wanted <= fits && wanted * 2 >= fits) {
        // Growing within the block takes cells from the bound like a new array would.
        const int64_t more = wanted - count;
        if (more > 0 && g_held.fetch_add(more) + more > cell_arrays_bound()) {
            g_held.fetch_sub(more);
            return refused();
        }
        if (wanted < count) g_held.fetch_sub(count - wanted);
        return cells;
    }
    DulmCell *fresh = cell_array_alloc_kept(wanted);
    if (fresh) dulm_cell_array_free(cells, count);
    return fresh;
}

}  // namespace dulm

extern "C" {

DulmCell *dulm_cell_array_alloc(int64_t count) { return dulm::cell_array_made(count, true, false); }

void dulm_cell_array_free(DulmCell *cells, int64_t count) {
    if (!cells) return;
    if (!dulm::small_give(cells)) dulm_free(cells);
    dulm::g_held.fetch_sub(count);
}

}  // extern "C"
