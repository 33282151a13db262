// The compositor: paints the current scene's buffers back to front into the screen-sized
// final buffer, blending cells without their own colours with what lies below, clipping
// buffers to the viewports of their scrolling ancestors and repairing cut wide glyphs.
//
// Painting goes row by row: each screen row is built from the blank row and the layers
// that cross it, repaired, and (on a full composite of a screen already shown) compared
// with what the final buffer holds, so that the renderer hears only of rows that changed.
// This file holds the compositor's state, the final buffer and the full composite; the rows
// are painted in paint_rows.cpp (cells blended by blend.h), the partial composites are in
// partial_composite.cpp and the scroll step in scroll_step.cpp.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "compose/paint_rows.h"
#include "core/live_set.h"
#include "core/registry_internal.h"
#include "compose/scroll_rows.h"

namespace dulm {

namespace {

void forget_scene(DulmScene *scene) {
    CompositorState &s = compositor();
    if (s.cache_scene == scene) {
        s.cache_scene = nullptr;
        s.cache_length = 0;
        s.cache_buffer_count = -1;
    }
    if (s.hit_map_scene == scene) {
        s.hit_map_scene = nullptr;
        s.hit_map_stale.store(kHitMapFull);
    }
    if (s.final_scene == scene) s.final_scene = nullptr;
    if (s.places_scene == scene) {
        s.places_scene = nullptr;
        s.places_length = -1;
    }
}

std::atomic<bool> g_hook_added{false};

}  // namespace

constinit CompositorState g_compositor;

// The caches keep scene addresses, and a freed scene's address may come back for a new
// scene: the scene area tells us before it frees one. Called where a scene address is
// about to be stored, never under an internal lock of ours.
void watch_freed_scenes() {
    if (!g_hook_added.exchange(true)) add_scene_freed_hook(forget_scene);
}

}  // namespace dulm

namespace {

using dulm::CompositorState;
using dulm::Layer;
using dulm::VisibleRect;

using namespace dulm::paint;


void free_final(CompositorState &s) {
    dulm_free(s.final.cells);
    dulm_free(s.final.row_dirty);
    s.final.cells = nullptr;
    s.final.row_dirty = nullptr;
    s.final.rows_tracked = 0;
    s.final.width = s.final.height = 0;
    s.final_cell_count = 0;
    s.final_scene = nullptr;
    s.final_layers_version = 0;
}

// Gives the final buffer w x h cells. Returns 1 when it was reallocated, 0 when it already
// had that size, -1 when the cells cannot be allocated (final left empty).
int size_final(CompositorState &s, int w, int h) {
    DulmFinalBuffer &f = s.final;
    if (f.cells && f.width == w && f.height == h) {
        f.full_redraw = 0;
        return 0;
    }
    free_final(s);
    const int64_t n = dulm_cell_array_count(w, h);
    if (n <= 0) return -1;
    f.cells = static_cast<DulmCell *>(dulm_malloc((size_t)n * sizeof(DulmCell)));
    if (!f.cells) return -1;
    f.width = w;
    f.height = h;
    f.full_redraw = 1;
    s.final_cell_count = n;
    // Without the row flags the renderer keys every row; that is slower, never wrong.
    f.row_dirty = static_cast<uint8_t *>(dulm_calloc((size_t)h, 1));
    f.rows_tracked = f.row_dirty ? 1 : 0;
    return 1;
}

void blank_all(CompositorState &s) {
    dulm_composite_fill_blank(0, 0, s.final.width, s.final.height, s.final.width,
                              s.final.height);
    mark_rows(0, s.final.height);
}

// The whole scene, row by row. A newly made final buffer is painted in place; otherwise
// each row is painted in the scratch row and only its changes are taken.
void paint_scene(CompositorState &s, DulmScene *scene, int length, bool fresh) {
    DulmFinalBuffer &f = s.final;
    collect_layers(scene, length, true);
    DulmCell *scratch = s.blank_row + s.blank_length;
    for (int y = 0; y < f.height; ++y) {
        DulmCell *row = fresh ? final_row(y) : scratch;
        blank_span(row, 0, f.width);
        paint_row(row, y, 0, f.width, 0, length, -1);
        repair_span(row, f.width, 0, f.width);
        if (!fresh && take_changed(final_row(y), scratch, f.width)) mark_rows(y, y + 1);
    }
    if (fresh) mark_rows(0, f.height);
}

}  // namespace

namespace dulm {

bool every_cell_covers(const DulmBuffer *b) {
    const int64_t n = int64_t(b->width) * b->height;
    for (int64_t i = 0; i < n; ++i)
        if (!cell_covers(b->pixels[i])) return false;
    return true;
}

}  // namespace dulm

extern "C" {

int dulm_blank_row_ensure(int width) {
    CompositorState &s = dulm::compositor();
    if (width <= 0) {
        dulm_free(s.blank_row);
        s.blank_row = nullptr;
        s.blank_length = 0;
        return 1;
    }
    if (s.blank_row && s.blank_length == width) return 1;
    dulm_free(s.blank_row);
    s.blank_length = 0;
    // The blank cells, then one row of scratch for the full composite.
    s.blank_row = static_cast<DulmCell *>(dulm_malloc((size_t)width * 2 * sizeof(DulmCell)));
    if (!s.blank_row) return 0;
    DulmCell blank;
    dulm_cell_init_char(&blank, ' ', kWhite, kBlack, 1, 1);
    blank.q_fg = kWhite;
    blank.q_bg = kBlack;
    blank.q_cached = 1;
    for (int i = 0; i < width; ++i) s.blank_row[i] = blank;
    s.blank_length = width;
    return 1;
}

void dulm_composite_fill_blank(int x0, int y0, int x1, int y1, int screen_width,
                               int screen_height) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    if (!f.cells || !s.blank_row) return;
    // Never beyond the final buffer or the blank row, whatever the caller says.
    if (screen_width > f.width) screen_width = f.width;
    if (screen_height > f.height) screen_height = f.height;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > screen_width) x1 = screen_width;
    if (y1 > screen_height) y1 = screen_height;
    if (x1 > s.blank_length) x1 = s.blank_length;
    for (int y = y0; y < y1; ++y) blank_span(final_row(y), x0, x1);
}

void dulm_repair_wide_cells(DulmCell *cells, int row_width, int first_row, int end_row) {
    if (!cells || row_width <= 0) return;
    for (int y = first_row < 0 ? 0 : first_row; y < end_row; ++y)
        repair_span(cells + (int64_t)y * row_width, row_width, 0, row_width);
}

// Only a buffer the engine made has the count of its cells beside it (buffer_extra.h), as
// the damage notes check; a record made elsewhere is taken at its word, width x height cells
// at `pixels`, and nothing past the record is read.
int dulm_buffer_cells_opaque(const DulmBuffer *buffer) {
    if (!buffer) return 0;
    dulm::RegistryGuard guard;
    if (dulm::live_has(dulm::LiveKind::Buffer, buffer)) return dulm::cells_opaque(buffer);
    if (!buffer->pixels || buffer->width <= 0 || buffer->height <= 0) return 0;
    return dulm::every_cell_covers(buffer) ? 1 : 0;
}

int dulm_composite_single_buffer(DulmScene *scene, int screen_width, int screen_height,
                                 int order_length) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    if (order_length != 1 || !f.cells || !s.blank_row || screen_width != f.width ||
        screen_height != f.height || s.order_capacity < 1)
        return 0;
    const DulmBuffer *b = dulm::scene_buffer(scene, s.order[0]);
    if (!dulm::cells_opaque(b)) return 0;
    collect_layers(scene, 1, true);  // one layer: its rows need no index
    if (s.layer_count != 1 || !s.places[0].visible()) {
        blank_all(s);
        return 1;
    }
    const VisibleRect v = s.places[0].rect;
    int w = f.width, h = f.height;
    dulm_composite_fill_blank(0, 0, w, v.top, w, h);
    dulm_composite_fill_blank(0, v.bottom, w, h, w, h);
    dulm_composite_fill_blank(0, v.top, v.left, v.bottom, w, h);
    dulm_composite_fill_blank(v.right, v.top, w, v.bottom, w, h);
    for (int y = v.top; y < v.bottom; ++y) paint_row(final_row(y), y, 0, w, 0, 1, 0);
    dulm_repair_wide_cells(f.cells, w, v.top, v.bottom);
    mark_rows(0, h);
    return 1;
}

DulmFinalBuffer *dulm_composite_scene(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    int w, h;
    dulm::screen_size(&w, &h);
    s.unlisted_change = false;  // this composite paints every buffer
    dulm::forget_scrolled(dulm::kScrollComposite);  // every layer is placed again
    dulm_hit_map_build(scene);
    if (w < 1 || h < 1) {
        free_final(s);
        dulm_hit_map_ensure(w, h);  // empty too, also when there is no scene to build for
        return &f;
    }
    int sized = size_final(s, w, h);
    if (sized < 0) return &f;
    if (!dulm_blank_row_ensure(w)) {
        free_final(s);
        return &f;
    }
    s.final_scene = nullptr;
    int length = dulm::draw_order_length(scene);
    if (length < 0) {
        // Not painted; a new array must still never reach the renderer uninitialised.
        if (sized == 1) blank_all(s);
        return &f;
    }
    if (!dulm_composite_single_buffer(scene, w, h, length))
        paint_scene(s, scene, length, sized == 1);
    s.final_layers_version = s.layers_version;
    picture_shows_layers(s, scene);
    forget_order_damage(s, scene, length);
    dulm::watch_freed_scenes();
    s.final_scene = scene;
    s.final_generation = scene ? scene->generation : 0;
    dulm::forget_moved_areas(s, scene);
    return &f;
}

}  // extern "C"
