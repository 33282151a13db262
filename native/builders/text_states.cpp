// The Text builder's state records. Every Text carries one, so they come from a slab (one
// heap call per chunk of them, no heap header each), or from the heap one by one in
// sanitizer builds, where the heap's own checks see each. ClickableText's records, freed by
// the same destroy, come from the heap. A builder's create and destroy run under the registry
// lock, which guards the slab.
#include <new>

#include "../engine/text/slab.h"
#include "text_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define DULM_TEXT_STATES_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DULM_TEXT_STATES_FROM_HEAP 1
#endif
#endif

namespace dulm {

namespace {

#ifndef DULM_TEXT_STATES_FROM_HEAP
// Never destroyed: a state may be given back by work that runs as the process ends.
Slab &states() {
    alignas(Slab) static unsigned char room[sizeof(Slab)];
    static Slab *slab = new (room) Slab(sizeof(DulmTextState), alignof(DulmTextState));
    return *slab;
}
#endif

}  // namespace

DulmTextState *take_text_state() {
#ifdef DULM_TEXT_STATES_FROM_HEAP
    return static_cast<DulmTextState *>(dulm_calloc(1, sizeof(DulmTextState)));
#else
    return static_cast<DulmTextState *>(states().take());
#endif
}

void free_text_state(void *state) {
#ifndef DULM_TEXT_STATES_FROM_HEAP
    if (states().holds(state)) return states().give(state);
#endif
    dulm_free(state);
}

}  // namespace dulm
