// Buffer cell arrays: each within the bound on one array, and all of them together within
// a bound on their total, kept as a count of the cells they hold.
#include "text/cell_arrays.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>

#include "dulm.h"
#include "dulm_plugin.h"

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

static DulmCell *cell_array_made(int64_t count, bool cleared) {
    if (count <= 0) return nullptr;
    if (count > DULM_MAX_CELL_ARRAY) return refused();
    // Taken first and given back on failure, so two threads cannot both pass the bound.
    if (g_held.fetch_add(count) + count > cell_arrays_bound()) {
        g_held.fetch_sub(count);
        return refused();
    }
    // The count is bounded by DULM_MAX_CELL_ARRAY, so its byte size cannot overflow.
    auto *cells = static_cast<DulmCell *>(
        cleared ? dulm_calloc(size_t(count), sizeof(DulmCell))
                : dulm_malloc(size_t(count) * sizeof(DulmCell)));
    if (cells) {
        g_made.fetch_add(1, std::memory_order_relaxed);
        return cells;
    }
    g_held.fetch_sub(count);
    return refused();
}

DulmCell *cell_array_alloc_unset(int64_t count) { return cell_array_made(count, false); }

DulmCell *cell_array_refit(DulmCell *cells, int64_t count, int64_t wanted) {
    if (!cells) return dulm_cell_array_alloc(wanted);
    if (wanted <= 0 || wanted > DULM_MAX_CELL_ARRAY) return refused();
    const int64_t fits = int64_t(malloc_usable_size(cells) / sizeof(DulmCell));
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
    DulmCell *fresh = dulm_cell_array_alloc(wanted);
    if (fresh) dulm_cell_array_free(cells, count);
    return fresh;
}

}  // namespace dulm

extern "C" {

DulmCell *dulm_cell_array_alloc(int64_t count) { return dulm::cell_array_made(count, true); }

void dulm_cell_array_free(DulmCell *cells, int64_t count) {
    if (!cells) return;
    dulm_free(cells);
    dulm::g_held.fetch_sub(count);
}

}  // extern "C"
