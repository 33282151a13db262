// The counters behind quiet frames.
#include "changes/quiet_frames.h"

#include <atomic>

#include "changes/notes.h"

namespace dulm {

namespace {

std::atomic<uint64_t> g_state{1};
std::atomic<uint64_t> g_redraw{1};
std::atomic<uint64_t> g_lists{1};
std::atomic<bool> g_on{true};

// The own changes noted since the last take. Setters write under the registry lock, as the
// pass that takes them reads; the atomics keep a caller outside it from tearing a slot.
std::atomic<const void *> g_own[kOwnChangesKept];
std::atomic<size_t> g_own_count{0};

}  // namespace

void note_state_change() { g_state.fetch_add(1, std::memory_order_relaxed); }
void note_own_change(const void *where) {
    const size_t i = g_own_count.fetch_add(1, std::memory_order_relaxed);
    if (i < kOwnChangesKept) g_own[i].store(where, std::memory_order_relaxed);
}

size_t take_own_changes(const void **out) {
    const size_t n = g_own_count.exchange(0, std::memory_order_relaxed);
    if (n > kOwnChangesKept) return n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const void *at = g_own[i].load(std::memory_order_relaxed);
        if (kept == 0 || out[kept - 1] != at) out[kept++] = at;
    }
    return kept;
}

size_t own_change_count() { return g_own_count.load(std::memory_order_relaxed); }
const void *own_change_at(size_t i) { return g_own[i].load(std::memory_order_relaxed); }

void note_redraw_request() { g_redraw.fetch_add(1, std::memory_order_relaxed); }

void note_list_change() { g_lists.fetch_add(1, std::memory_order_relaxed); }

uint64_t state_epoch() { return g_state.load(std::memory_order_relaxed); }
uint64_t redraw_epoch() { return g_redraw.load(std::memory_order_relaxed); }
uint64_t list_epoch() { return g_lists.load(std::memory_order_relaxed); }

void set_quiet_frames(bool on) { g_on.store(on); }
bool quiet_frames_on() { return g_on.load(); }

}  // namespace dulm
