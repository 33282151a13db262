// The standard builders' descriptor getters and the fixed registration order.
#ifndef DULM_STANDARD_BUILDERS_H
#define DULM_STANDARD_BUILDERS_H

#include <span>

#include "../engine/dulm.h"

namespace dulm {

// The descriptors of the standard builders that exist, in their fixed registration order.
std::span<const DulmBuilderDesc *const> standard_builder_descriptors();

}  // namespace dulm

#endif
