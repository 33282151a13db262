// Private to the engine: the traits builders file for their descriptors (dulm_plugin.h), as
// the frame's shortcuts read them. Read under the registry lock, as they are filed.
#ifndef DULM_BUILDER_TRAITS_H
#define DULM_BUILDER_TRAITS_H

#include <atomic>
#include <cstdint>

#include "dulm_plugin.h"

namespace dulm {

namespace traits {
// The sets of handle_input operations the filed traits name.
enum Set { kQuiet, kBlind, kFocusedKeys, kInPlace, kSettles, kSets };
// The last operation a thread asked a set about, the filing it asked in and the answer:
// passes ask about many entries of one builder in a row, so that answer is read inline.
struct Asked {
    DulmHandleInputFn fn;
    uint64_t filing;
    bool answer;
};
// Moves on once every set is gathered again: a thread's remembered answers hold while it
// stands.
extern std::atomic<uint64_t> g_filings;
extern constinit thread_local Asked t_asked[kSets];
// Whether the set holds `fn`, searched, and the answer remembered.
bool searched(Set set, DulmHandleInputFn fn);
inline bool has(Set set, DulmHandleInputFn fn) {
    const uint64_t filing = g_filings.load(std::memory_order_acquire);
    const Asked &a = t_asked[set];
    if (a.fn == fn && a.filing == filing) return a.answer;
    return searched(set, fn);
}
}  // namespace traits

// Whether a handle_input was filed as quiet (DulmBuilderTraits::quiet_input).
inline bool handler_is_quiet(DulmHandleInputFn fn) { return traits::has(traits::kQuiet, fn); }
// Whether a handle_input was filed as quiet and blind to places (DulmBuilderTraits::place_blind).
inline bool handler_is_place_blind(DulmHandleInputFn fn) {
    return traits::has(traits::kBlind, fn);
}

// Whether a handle_input was filed as quiet with focused_keys (DulmBuilderTraits), and as quiet
// with pointer_in_place; each by every descriptor that files it.
inline bool handler_reads_focused_keys(DulmHandleInputFn fn) {
    return traits::has(traits::kFocusedKeys, fn);
}
inline bool handler_reads_pointer_in_place(DulmHandleInputFn fn) {
    return traits::has(traits::kInPlace, fn);
}
// Whether a handle_input was filed as quiet with settles_in_call, by every descriptor that
// files it.
inline bool handler_settles_in_call(DulmHandleInputFn fn) {
    return traits::has(traits::kSettles, fn);
}

// The settled-cells test filed for a descriptor, or null.
DulmSettledCellsFn settled_cells_test(const DulmBuilderDesc *desc);

}  // namespace dulm

#endif
