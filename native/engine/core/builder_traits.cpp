// The traits filed for builder descriptors: which handle_input operations are quiet, and
// which descriptors have a settled-cells test.
#include "core/builder_traits.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "core/registry_internal.h"

namespace dulm {

namespace {

constexpr int kTraitsKept = 64;

struct FiledTraits {
    const DulmBuilderDesc *desc;
    DulmBuilderTraits traits;
};

// Filed under the registry lock; the counts are atomics so that a reader outside it never
// sees an entry before it is written.
FiledTraits g_filed[kTraitsKept];
std::atomic<int> g_filed_count{0};
// The quiet handle_input operations, sorted for a binary search.
DulmHandleInputFn g_quiet[kTraitsKept];
std::atomic<int> g_quiet_count{0};

// Sorts the quiet operations of every filed descriptor into g_quiet.
void gather_quiet() {
    const int n = g_filed_count.load(std::memory_order_relaxed);
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (g_filed[i].traits.quiet_input && g_filed[i].desc->handle_input)
            g_quiet[count++] = g_filed[i].desc->handle_input;
    std::sort(g_quiet, g_quiet + count, std::less<>());
    count = int(std::unique(g_quiet, g_quiet + count) - g_quiet);
    g_quiet_count.store(count, std::memory_order_release);
}

}  // namespace

bool handler_is_quiet(DulmHandleInputFn fn) {
    const int n = g_quiet_count.load(std::memory_order_acquire);
    return fn && std::binary_search(g_quiet, g_quiet + n, fn, std::less<>());
}

DulmSettledCellsFn settled_cells_test(const DulmBuilderDesc *desc) {
    if (!desc) return nullptr;
    const int n = g_filed_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (g_filed[i].desc == desc) return g_filed[i].traits.settled_cells;
    return nullptr;
}

}  // namespace dulm

extern "C" int dulm_builder_set_traits(const DulmBuilderDesc *desc,
                                       const DulmBuilderTraits *traits) {
    using namespace dulm;
    if (!desc || !traits) return DULM_ERR_INVALID_ARGUMENT;
    RegistryGuard guard;
    const int n = g_filed_count.load(std::memory_order_relaxed);
    int i = 0;
    while (i < n && g_filed[i].desc != desc) ++i;
    if (i == n && n == kTraitsKept) return DULM_ERR_OUT_OF_MEMORY;
    g_filed[i] = FiledTraits{desc, *traits};
    if (i == n) g_filed_count.store(n + 1, std::memory_order_release);
    gather_quiet();
    return 0;
}
