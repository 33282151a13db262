// The frame loop, its per-frame cache and its statistics.
#include "dulm.h"

extern "C" {

void dulm_loop_reset_frame_cache(void) {
    DulmRegistry &r = dulm_registry;
    r.cached_scene_name = nullptr;
    r.cached_scene = nullptr;
    r.cached_subcycles = nullptr;
    r.changed_count = 0;
    r.resize_happened = 0;
    r.content_changed = 0;
}

}  // extern "C"
