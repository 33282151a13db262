// The C side of bench/python_frames.py: the same frames as its Python loop, through the C
// API. Built as a library without the engine; python_frames.py loads it into its own
// process after the extension module, so that these calls reach the very engine the module
// runs, and times it block by block beside the Python loop.
#include "engine/dulm.h"

// Frames first .. first + frames - 1: the text of frame i goes to object i % count.
extern "C" __attribute__((visibility("default"))) void dulm_bench_c_api_frames(
    DulmObject *const *objects, int count, const char *const *texts, int text_count,
    int first, int frames) {
    if (!objects || !texts || count <= 0 || text_count <= 0) return;
    for (int i = first; i < first + frames; ++i) {
        dulm_text_set_text(objects[i % count], texts[i % text_count]);
        dulm_main_loop();
    }
}
