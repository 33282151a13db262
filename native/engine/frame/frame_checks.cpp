// The checking mode's side of a frame (changes.h): after the frame, the test for a marked
// buffer is held against a scan of every mark, and the scene composited in full and its hit
// map rebuilt outright against what the frame left.
#include "frame/frame_checks.h"

#include <cstring>
#include <vector>

#include "door/changes.h"
#include "compose/compositor_internal.h"
#include "core/registry_internal.h"

namespace dulm {

namespace {

// Whether two cells are the same in every field a picture shows.
bool same_cell(const DulmCell &a, const DulmCell &b) {
    return a.sym == b.sym && a.sym_len == b.sym_len && a.width == b.width && a.flags == b.flags &&
           std::memcmp(&a.fg, &b.fg, sizeof a.fg) == 0 && std::memcmp(&a.bg, &b.bg, sizeof a.bg) == 0 &&
           a.custom_bg == b.custom_bg && a.custom_fg == b.custom_fg && a.bold == b.bold &&
           a.underline == b.underline && a.italic == b.italic && a.dim == b.dim;
}

template <typename T>
std::vector<T> copy_of(const T *items, int64_t n) {
    return items && n > 0 ? std::vector<T>(items, items + n) : std::vector<T>{};
}

// The checking mode's side of the test for something to draw (what decides whether the
// next frame composites or skips): the marked set, or the clean scan, must answer as a scan
// of every buffer's mark does.
void check_marks(DulmScene *s, bool (*marked)(DulmScene *)) {
    int marked_uid = 0;
    for (int i = 0; i < s->buffer_count && marked_uid == 0; ++i)
        if (const DulmBuffer *b = s->buffers[i]; b && b->required_redraw)
            marked_uid = b->object ? b->object->uid : -1;
    if (marked(s) != (marked_uid != 0))
        changes::checking_found("the test for a marked buffer differs from a scan", marked_uid);
}

// The same scene composited in full and its hit map rebuilt outright must give the cells and
// owners the frame left.
void check_picture(DulmScene *s) {
    dulm_hit_map_build(s);
    const DulmFinalBuffer &fb = compositor().final;
    const int64_t cells = int64_t(fb.width) * fb.height;
    const std::vector<DulmCell> shown = copy_of(fb.cells, cells);
    const DulmHitMap *hm = dulm_get_hit_map();
    const std::vector<int32_t> owners =
        copy_of(hm ? hm->owner : nullptr, hm ? int64_t(hm->width) * hm->height : 0);
    const bool incremental = incremental_frames_on();
    set_incremental_frames(false);
    // The full composite leaves the same picture on screen: the next frame's shortcuts start
    // from it as they would have from the frame's own.
    const uint64_t shown_generation = s->composited_generation;
    dulm_composite_scene(s);
    s->composited_generation = shown_generation;
    changes::place_all();
    dulm_hit_map_build(s);
    set_incremental_frames(incremental);
    const DulmFinalBuffer &full = compositor().final;
    bool same = int64_t(full.width) * full.height == cells && int64_t(shown.size()) == cells;
    for (int64_t i = 0; same && i < cells; ++i) same = same_cell(shown[size_t(i)], full.cells[i]);
    if (!same) changes::checking_found("the picture differs from a full composite", 0);
    hm = dulm_get_hit_map();
    const std::vector<int32_t> rebuilt =
        copy_of(hm ? hm->owner : nullptr, hm ? int64_t(hm->width) * hm->height : 0);
    if (rebuilt != owners) changes::checking_found("the hit map differs from a rebuilt one", 0);
}

}  // namespace

void check_frame(DulmScene *s, bool (*marked)(DulmScene *)) {
    if (!s) return;
    changes::frame_checked();
    check_marks(s, marked);
    // A frame whose composite or render failed (no memory) left the picture it had and
    // composites in full in the next frame, which is checked then.
    if (s->composited_generation == 0) return;
    try {
        check_picture(s);
    } catch (...) {
        // No memory for the copies (taken while the frame's own paths are on): not checked.
    }
}

}  // namespace dulm
