// The traits filed for builder descriptors: which handle_input operations are quiet (and of
// those, which read no place, keys only while focused, the pointer only against their own
// place, which leave nothing for a later call), and which descriptors have a settled-cells
// test.
#include "core/builder_traits.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>

#include "core/registry_internal.h"

namespace dulm {

namespace {

constexpr int kTraitsKept = 64;

struct FiledTraits {
    const DulmBuilderDesc *desc;
    DulmBuilderTraits traits;
    DulmHandleInputFn handle_input;  // the descriptor's when it was filed
};

bool same_traits(const DulmBuilderTraits &a, const DulmBuilderTraits &b) {
    return a.quiet_input == b.quiet_input && a.settled_cells == b.settled_cells &&
           a.place_blind == b.place_blind && a.focused_keys == b.focused_keys &&
           a.pointer_in_place == b.pointer_in_place && a.settles_in_call == b.settles_in_call;
}

// Filed under the registry lock; the counts are atomics so that a reader outside it never
// sees an entry before it is written.
FiledTraits g_filed[kTraitsKept];
std::atomic<int> g_filed_count{0};
// The quiet handle_input operations, and those of them blind to places (and the other
// sets), each sorted for a binary search.
struct Handlers {
    DulmHandleInputFn fns[kTraitsKept];
    std::atomic<int> count{0};

    bool search(DulmHandleInputFn fn) const {
        const int n = count.load(std::memory_order_acquire);
        return fn && std::binary_search(fns, fns + n, fn, std::less<>());
    }
};
Handlers g_sets[traits::kSets];
Handlers &g_quiet = g_sets[traits::kQuiet], &g_blind = g_sets[traits::kBlind],
         &g_focused_keys = g_sets[traits::kFocusedKeys], &g_in_place = g_sets[traits::kInPlace],
         &g_settles = g_sets[traits::kSettles];

// The filed descriptors that have a handle_input, ordered by it, so the descriptors that
// share one stand together: each gather reads them once.
FiledTraits g_by_handler[kTraitsKept];
int g_by_handler_count = 0;

void order_by_handler() {
    const int n = g_filed_count.load(std::memory_order_relaxed);
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (g_filed[i].desc->handle_input) g_by_handler[count++] = g_filed[i];
    std::sort(g_by_handler, g_by_handler + count, [](const FiledTraits &a, const FiledTraits &b) {
        return std::less<>()(a.desc->handle_input, b.desc->handle_input);
    });
    g_by_handler_count = count;
}

// Puts into `into`, sorted, the operations of the filed descriptors whose traits `pick`;
// with `all`, a handle_input filed by several descriptors is in only when each of them picks it.
template <class Pick>
void gather(Handlers &into, bool all, Pick pick) {
    const int n = g_by_handler_count;
    int count = 0;
    for (int i = 0; i < n;) {
        const DulmHandleInputFn fn = g_by_handler[i].desc->handle_input;
        bool any = false, every = true;
        for (; i < n && g_by_handler[i].desc->handle_input == fn; ++i) {
            const bool picked = pick(g_by_handler[i].traits);
            any = any || picked;
            every = every && picked;
        }
        if (all ? every : any) into.fns[count++] = fn;
    }
    into.count.store(count, std::memory_order_release);
}

void gather_handlers() {
    order_by_handler();
    gather(g_quiet, false, [](const DulmBuilderTraits &t) { return t.quiet_input != 0; });
    gather(g_blind, true, [](const DulmBuilderTraits &t) { return t.quiet_input && t.place_blind; });
    gather(g_focused_keys, true,
           [](const DulmBuilderTraits &t) { return t.quiet_input && t.focused_keys; });
    gather(g_in_place, true,
           [](const DulmBuilderTraits &t) { return t.quiet_input && t.pointer_in_place; });
    gather(g_settles, true,
           [](const DulmBuilderTraits &t) { return t.quiet_input && t.settles_in_call; });
    traits::g_filings.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

namespace traits {

std::atomic<uint64_t> g_filings{1};
constinit thread_local Asked t_asked[kSets]{};

bool searched(Set set, DulmHandleInputFn fn) {
    const uint64_t filing = g_filings.load(std::memory_order_acquire);
    const bool answer = g_sets[set].search(fn);
    t_asked[set] = Asked{fn, filing, answer};
    return answer;
}

}  // namespace traits

DulmSettledCellsFn settled_cells_test(const DulmBuilderDesc *desc) {
    if (!desc) return nullptr;
    const int n = g_filed_count.load(std::memory_order_acquire);
    // A pass asks for the descriptors of many buffers in a row, mostly one: the entry found
    // last is tried first (a descriptor is filed once, so it is the one the search finds).
    static std::atomic<int> last{-1};
    const int at = last.load(std::memory_order_relaxed);
    if (at >= 0 && at < n && g_filed[at].desc == desc) return g_filed[at].traits.settled_cells;
    for (int i = 0; i < n; ++i)
        if (g_filed[i].desc == desc) {
            last.store(i, std::memory_order_relaxed);
            return g_filed[i].traits.settled_cells;
        }
    return nullptr;
}

}  // namespace dulm

extern "C" int dulm_builder_set_traits_sized(const DulmBuilderDesc *desc,
                                             const DulmBuilderTraits *traits, size_t size) {
    using namespace dulm;
    if (!desc || !traits || size < DULM_BUILDER_TRAITS_FIRST_SIZE) return DULM_ERR_INVALID_ARGUMENT;
    // Only what the caller's record holds; later fields stay 0.
    DulmBuilderTraits read{};
    std::memcpy(&read, traits, std::min(size, sizeof read));
    RegistryGuard guard;
    const int n = g_filed_count.load(std::memory_order_relaxed);
    int i = 0;
    while (i < n && g_filed[i].desc != desc) ++i;
    if (i == n && n == kTraitsKept) return DULM_ERR_OUT_OF_MEMORY;
    // Filed again as it stands (each start files the standard builders anew): every answer
    // holds as it is.
    if (i < n && g_filed[i].handle_input == desc->handle_input && same_traits(g_filed[i].traits, read))
        return 0;
    g_filed[i] = FiledTraits{desc, read, desc->handle_input};
    if (i == n) g_filed_count.store(n + 1, std::memory_order_release);
    gather_handlers();
    return 0;
}

// What a plug-in built against the record without a size calls: that record's fields only.
extern "C" int(dulm_builder_set_traits)(const DulmBuilderDesc *desc,
                                        const DulmBuilderTraits *traits) {
    return dulm_builder_set_traits_sized(desc, traits, DULM_BUILDER_TRAITS_FIRST_SIZE);
}
