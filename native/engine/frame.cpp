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

// Placeholders until the frame loop lands.
extern "C" {
void dulm_main_loop(void) {}
void dulm_get_core_loop_stats(DulmLoopStats *out) {
    if (out) *out = DulmLoopStats{};
}
double dulm_loop_now(void) { return 0.0; }
int64_t dulm_time_now_us(void) { return 0; }
void dulm_get_terminal_size(int *width, int *height) {
    if (width) *width = 80;
    if (height) *height = 24;
}
int dulm_scene_needs_composite(DulmScene *) { return 0; }
}
