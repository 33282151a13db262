// Scenes: creation, lookup, selection, clearing, freeing and compaction.
#include "dulm.h"
#include "registry_internal.h"

namespace dulm {

void destroy_subcycle_lists() {}
void destroy_scenes() {}

}  // namespace dulm
