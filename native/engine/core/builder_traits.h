// Private to the engine: the traits builders file for their descriptors (dulm_plugin.h), as
// the frame's shortcuts read them. Read under the registry lock, as they are filed.
#ifndef DULM_BUILDER_TRAITS_H
#define DULM_BUILDER_TRAITS_H

#include "dulm_plugin.h"

namespace dulm {

// Whether a handle_input was filed as quiet (DulmBuilderTraits::quiet_input).
bool handler_is_quiet(DulmHandleInputFn fn);
// Whether a handle_input was filed as quiet and blind to places (DulmBuilderTraits::place_blind).
bool handler_is_place_blind(DulmHandleInputFn fn);

// Whether a handle_input was filed as quiet with focused_keys (DulmBuilderTraits), and as quiet
// with pointer_in_place; each by every descriptor that files it.
bool handler_reads_focused_keys(DulmHandleInputFn fn);
bool handler_reads_pointer_in_place(DulmHandleInputFn fn);
// Whether a handle_input was filed as quiet with settles_in_call, by every descriptor that
// files it.
bool handler_settles_in_call(DulmHandleInputFn fn);

// The settled-cells test filed for a descriptor, or null.
DulmSettledCellsFn settled_cells_test(const DulmBuilderDesc *desc);

}  // namespace dulm

#endif
