// Whether a scene has a buffer marked for redraw, as the frame's shortcuts answer it: the
// scene's set of marked buffers, and an answer that every buffer is clean kept until
// something is marked, drawn, sized or dropped, or the tree changes.
#include "frame/clean_scan.h"

#include "changes/marked_buffers.h"
#include "changes/quiet_frames.h"
#include "door/changes.h"

namespace dulm {

namespace {

// The last scene found clean by the redraw scan, at which generation and redraw epoch.
// Read and written under the registry lock.
struct CleanScan {
    const DulmScene *scene = nullptr;
    uint64_t generation = 0;
    uint64_t epoch = 0;
};

CleanScan &clean_scan() {
    static CleanScan s;
    return s;
}

}  // namespace

// Whether the scan found the scene clean, and no buffer was marked, drawn, sized or dropped
// since, nor the tree changed. Every answer of scene_marked that no buffer is marked leaves
// it so.
bool clean_as_scanned(const DulmScene *scene) {
    const CleanScan &clean = clean_scan();
    return dulm::quiet_frames_on() && clean.scene == scene &&
           clean.generation == scene->generation && clean.epoch == dulm::redraw_epoch();
}

// Whether a buffer of the scene is marked for redraw, as the frame's shortcuts answer it.
[[gnu::hot]] bool scene_marked(DulmScene *scene) {
    // An answer that every buffer is clean stays true until a buffer is marked, drawn, sized
    // or dropped, or the tree changes: a frame where nothing happened asks nothing more.
    if (clean_as_scanned(scene)) return false;
    CleanScan &clean = clean_scan();
    const uint64_t epoch = dulm::redraw_epoch();
    // The scene's set of marked buffers holds every buffer with a mark.
    if (const int marked = dulm::marked::any_marked(scene); marked >= 0) {
        if (marked == 0) clean = CleanScan{scene, scene->generation, epoch};
        return marked != 0;
    }
    for (int i = 0; i < scene->buffer_count; ++i) {
        const DulmBuffer *b = scene->buffers[i];
        if (!b) continue;
        // A buffer without cells and without a mark (its size has none, or its cells could
        // not be had) waits for a mark: until then there is nothing new to composite.
        if (b->required_redraw) return true;
    }
    clean = CleanScan{scene, scene->generation, epoch};
    return false;
}


}  // namespace dulm
