// The Text builder's state records. Every Text carries one, so they come from a slab (one
// heap call per chunk of them, no heap header each), or from the heap one by one in
// sanitizer builds, where the heap's own checks see each. ClickableText's records, freed by
// the same destroy, come from the heap. A builder's create and destroy run under the registry
// lock, which guards the slab.
#include "../engine/text/slab.h"
#include "text_state.h"

namespace dulm {

DulmTextState *take_text_state() {
#ifdef DULM_SLABS_FROM_HEAP
    return static_cast<DulmTextState *>(dulm_calloc(1, sizeof(DulmTextState)));
#else
    return static_cast<DulmTextState *>(kept_slab<DulmTextState>().take());
#endif
}

void free_text_state(void *state) {
#ifndef DULM_SLABS_FROM_HEAP
    Slab &slab = kept_slab<DulmTextState>();
    if (slab.holds(state)) return slab.give(state);
#endif
    dulm_free(state);
}

}  // namespace dulm
