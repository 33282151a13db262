// The hit map: for every screen cell, the topmost object there and the scrolling object that
// takes wheel and scroll input at that point. Rebuilt lazily when marked stale.
#include <string.h>

#include "compositor_internal.h"

namespace {

using dulm::CompositorState;
using dulm::VisibleRect;

// Whether source column c of a rectangle `span` columns wide claims its cell when the
// buffer is not inside a scrolling area: visible cells only, and a wide glyph only when
// both its halves are inside the rectangle.
inline bool cell_claims(const DulmCell *src, int c, int span) {
    const DulmCell &cell = src[c];
    if (dulm::cell_transparent(cell)) return false;
    if (dulm::cell_continuation(cell))
        return c > 0 && !dulm::cell_continuation(src[c - 1]) && src[c - 1].width == 2;
    if (cell.width == 2) return c + 1 < span && dulm::cell_continuation(src[c + 1]);
    return true;
}

void claim(DulmHitMap &m, int64_t index, int uid, int scroll_uid) {
    m.cells[index].uid = uid;
    m.cells[index].scroll_uid = scroll_uid;
    m.cells[index].index = (int32_t)index;
    m.owner[index] = uid;
}

void claim_buffer(DulmHitMap &m, const DulmBuffer *b, const VisibleRect &v) {
    int uid = b->object->uid;
    int span = v.right - v.left;
    bool has_cells = dulm::buffer_has_cells(b);
    for (int y = v.top; y < v.bottom; ++y) {
        int64_t row = (int64_t)y * m.width;
        if (v.scroll_uid > 0) {
            for (int x = v.left; x < v.right; ++x) claim(m, row + x, uid, v.scroll_uid);
            continue;
        }
        if (!has_cells) continue;
        const DulmCell *src =
            b->pixels + (y - v.origin_y) * (int64_t)b->width + (v.left - v.origin_x);
        for (int c = 0; c < span; ++c)
            if (cell_claims(src, c, span)) claim(m, row + v.left + c, uid, 0);
    }
}

template <typename T>
bool grow(T **array, int32_t *capacity, int64_t n) {
    T *bigger = static_cast<T *>(dulm_malloc((size_t)n * sizeof(T)));
    if (!bigger) return false;
    dulm_free(*array);
    *array = bigger;
    *capacity = (int32_t)n;
    return true;
}

// Drops both arrays, so that no reader finds cells that were never reset.
void drop_arrays(DulmHitMap &m) {
    dulm_free(m.cells);
    dulm_free(m.owner);
    m.cells = nullptr;
    m.owner = nullptr;
    m.cell_capacity = m.owner_capacity = 0;
    m.cell_count = 0;
}

int out_of_memory() {
    dulm_message("Memory allocation failed!\n");
    return DULM_ERR_OUT_OF_MEMORY;
}

}  // namespace

extern "C" {

DulmHitMap *dulm_get_hit_map(void) { return &dulm::compositor().hit_map; }

void dulm_compositor_mark_hit_map_dirty(void) { dulm::compositor().hit_map_stale.store(1); }

int dulm_hit_map_is_stale(DulmScene *scene) {
    if (!scene) return 0;
    CompositorState &s = dulm::compositor();
    const DulmHitMap &m = s.hit_map;
    int w, h;
    dulm::screen_size(&w, &h);
    return s.hit_map_stale.load() || s.hit_map_scene != scene || m.width != w ||
           m.height != h || !m.cells || !m.owner || s.hit_map_generation != scene->generation ||
           scene->changes_pending;
}

int dulm_hit_map_ensure(int width, int height) {
    DulmHitMap &m = dulm::compositor().hit_map;
    if (width != m.width || height != m.height) {
        drop_arrays(m);
        m.width = width;
        m.height = height;
    }
    if (width <= 0 || height <= 0) return 0;
    const int64_t n = dulm_cell_array_count(width, height);
    if (n < 0) {
        drop_arrays(m);
        return out_of_memory();
    }
    if ((!m.cells || m.cell_capacity < n) && !grow(&m.cells, &m.cell_capacity, n)) {
        drop_arrays(m);
        return out_of_memory();
    }
    if ((!m.owner || m.owner_capacity < n) && !grow(&m.owner, &m.owner_capacity, n)) {
        drop_arrays(m);
        return out_of_memory();
    }
    for (int64_t i = 0; i < n; ++i) m.cells[i] = DulmHitCell{0, 0, -1};
    memset(m.owner, 0, (size_t)n * sizeof(int32_t));
    m.cell_count = (int32_t)n;
    return 0;
}

DulmHitMap *dulm_hit_map_build(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    DulmHitMap &m = s.hit_map;
    if (!scene || !dulm_hit_map_is_stale(scene)) return &m;
    int w, h;
    dulm::screen_size(&w, &h);
    if (dulm_hit_map_ensure(w, h) != 0) return &m;
    if (!m.cells || !m.owner || w <= 0 || h <= 0) return &m;
    // Cleared first: a mark made while this build runs leaves the map stale for the next.
    s.hit_map_stale.store(0);
    int length = dulm_build_traversal(scene);
    if (length < 0) {
        s.hit_map_stale.store(1);
        return &m;
    }
    for (int i = 0; i < length; ++i) {
        const DulmBuffer *b = dulm::scene_buffer(scene, s.order[i]);
        if (!b || b->width <= 0 || b->height <= 0) continue;
        VisibleRect v;
        if (!dulm::visible_rect(scene, b, w, h, &v) || b->object->uid <= 0) continue;
        claim_buffer(m, b, v);
    }
    dulm::watch_freed_scenes();
    s.hit_map_scene = scene;
    s.hit_map_generation = scene->generation;
    return &m;
}

}  // extern "C"
