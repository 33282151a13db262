// The compositor: paints the current scene's buffers back to front into the screen-sized
// final buffer, blending cells without their own colours with what lies below, clipping
// buffers to the viewports of their scrolling ancestors and repairing cut wide glyphs.
#include <stddef.h>
#include <string.h>

#include <utility>

#include "compositor_internal.h"
#include "registry_internal.h"

namespace dulm {

namespace {

void forget_scene(DulmScene *scene);

CompositorState &make_state() {
    static CompositorState state;
    add_scene_freed_hook(forget_scene);
    return state;
}

void forget_scene(DulmScene *scene) {
    CompositorState &s = compositor();
    if (s.cache_scene == scene) {
        s.cache_scene = nullptr;
        s.cache_length = 0;
        s.cache_buffer_count = -1;
    }
    if (s.hit_map_scene == scene) {
        s.hit_map_scene = nullptr;
        s.hit_map_stale.store(1);
    }
    if (s.final_scene == scene) s.final_scene = nullptr;
}

}  // namespace

CompositorState &compositor() {
    static CompositorState &state = make_state();
    return state;
}

void screen_size(int *width, int *height) {
    int w = dulm_registry.term_width;
    int h = dulm_registry.term_height;
    if (w < 1 || h < 1) {
        *width = *height = 0;
        return;
    }
    *width = w;
    *height = h > 1 ? h - 1 : 1;
}

bool buffer_scrollable(const DulmBuffer *buffer) {
    if (!buffer || !buffer->object || !buffer->object->builder) return false;
    const DulmBuilderDesc *desc = buffer->object->builder->desc;
    return desc && desc->get_scroll_offset && desc->get_viewport_insets;
}

bool visible_rect(const DulmScene *scene, const DulmBuffer *buffer, int width, int height,
                  VisibleRect *out) {
    int64_t x = buffer->margin_left, y = buffer->margin_top;
    int64_t left = 0, top = 0, right = width, bottom = height;
    int32_t scroll_uid = buffer_scrollable(buffer) ? buffer->object->uid : 0;
    // Each ancestor once at most: the tree has no cycles, and the walk never exceeds it.
    int steps = scene ? scene->buffer_count : 0;
    for (int uid = buffer->parent_uid; uid > 0 && steps-- > 0;) {
        const DulmBuffer *a = scene_buffer(scene, uid);
        if (!a) break;
        if (buffer_scrollable(a)) {
            const DulmBuilderDesc *desc = a->object->builder->desc;
            int sx = 0, sy = 0, il = 1, it = 1, ir = 1, ib = 1;
            desc->get_scroll_offset(a->object, &sx, &sy);
            desc->get_viewport_insets(a->object, &il, &it, &ir, &ib);
            x -= sx;
            y -= sy;
            if (left < (int64_t)a->margin_left + il) left = (int64_t)a->margin_left + il;
            if (top < (int64_t)a->margin_top + it) top = (int64_t)a->margin_top + it;
            int64_t r = (int64_t)a->margin_left + a->width - ir;
            int64_t b = (int64_t)a->margin_top + a->height - ib;
            if (right > r) right = r;
            if (bottom > b) bottom = b;
            if (scroll_uid == 0) scroll_uid = a->object->uid;
        }
        uid = a->parent_uid;
    }
    if (left < x) left = x;
    if (top < y) top = y;
    if (right > x + buffer->width) right = x + buffer->width;
    if (bottom > y + buffer->height) bottom = y + buffer->height;
    out->origin_x = x;
    out->origin_y = y;
    out->scroll_uid = scroll_uid;
    if (left >= right || top >= bottom) {
        out->left = out->top = out->right = out->bottom = 0;
        return false;
    }
    // Clipped to [0, width) x [0, height), so every bound fits 32 bits.
    out->left = (int32_t)left;
    out->top = (int32_t)top;
    out->right = (int32_t)right;
    out->bottom = (int32_t)bottom;
    return true;
}

void forget_all_scenes() {
    CompositorState &s = compositor();
    s.cache_scene = nullptr;
    s.cache_length = 0;
    s.cache_buffer_count = -1;
    s.hit_map_scene = nullptr;
    s.hit_map_stale.store(1);
    s.final_scene = nullptr;
}

}  // namespace dulm

namespace {

using dulm::CompositorState;
using dulm::VisibleRect;

constexpr DulmRgb kWhite = {255, 255, 255};
constexpr DulmRgb kBlack = {0, 0, 0};

// A clip rectangle on screen, right and bottom exclusive.
struct Clip {
    int left, top, right, bottom;
};

void free_final(CompositorState &s) {
    dulm_free(s.final.cells);
    dulm_free(s.final.row_dirty);
    dulm_free(s.back);
    s.back = nullptr;
    s.final.cells = nullptr;
    s.final.row_dirty = nullptr;
    s.final.rows_tracked = 0;
    s.final.width = s.final.height = 0;
    s.final_cell_count = 0;
    s.final_scene = nullptr;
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
    int64_t n = (int64_t)w * h;
    if ((uint64_t)n > SIZE_MAX / sizeof(DulmCell)) return -1;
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

void mark_rows(int y0, int y1) { dulm_final_buffer_mark_rows(&dulm::compositor().final, y0, y1); }

// Paints one cell over the destination, taking what it lacks from below.
inline void blend_cell(DulmCell *dst, const DulmCell &src) {
    if (dulm::cell_transparent(src)) return;
    DulmCell c = src;
    bool took = false;
    if (!c.custom_bg) {
        c.bg = dst->custom_bg ? dst->bg : kBlack;
        c.custom_bg = 1;
        took = true;
    }
    if (!c.custom_fg) {
        c.fg = dst->fg;
        c.custom_fg = dst->custom_fg;
        took = true;
    }
    if (!dulm::cell_continuation(c) && dulm::cell_text_len(c) == 0) dulm_cell_set_char(&c, ' ');
    if (took) c.q_cached = 0;
    c.custom_fg = 1;
    *dst = c;
}

// Paints the part of a buffer's visible rectangle that lies inside the clip.
void paint_buffer(const DulmBuffer *b, const VisibleRect &v, const Clip &clip, bool opaque) {
    DulmFinalBuffer &f = dulm::compositor().final;
    int x0 = v.left > clip.left ? v.left : clip.left;
    int x1 = v.right < clip.right ? v.right : clip.right;
    int y0 = v.top > clip.top ? v.top : clip.top;
    int y1 = v.bottom < clip.bottom ? v.bottom : clip.bottom;
    if (x0 >= x1 || y0 >= y1) return;
    int64_t sx = x0 - v.origin_x;
    for (int y = y0; y < y1; ++y) {
        const DulmCell *src = b->pixels + (y - v.origin_y) * (int64_t)b->width + sx;
        DulmCell *dst = f.cells + (int64_t)y * f.width + x0;
        if (opaque) {
            memcpy(dst, src, (size_t)(x1 - x0) * sizeof(DulmCell));
            continue;
        }
        // Runs of cells that cover what lies below are copied as blocks.
        for (int x = 0, n = x1 - x0; x < n;) {
            int end = x;
            while (end < n && dulm::cell_covers(src[end])) ++end;
            if (end > x) {
                memcpy(dst + x, src + x, (size_t)(end - x) * sizeof(DulmCell));
                x = end;
            } else {
                blend_cell(dst + x, src[x]);
                ++x;
            }
        }
    }
}

// Paints every buffer of the draw order from `first` to `end` inside the clip. The buffer
// at `opaque_index` (if any) is known to cover its rectangle and is copied by rows.
void paint_order(DulmScene *scene, int first, int end, const Clip &clip, int opaque_index) {
    CompositorState &s = dulm::compositor();
    for (int i = first; i < end; ++i) {
        const DulmBuffer *b = dulm::scene_buffer(scene, s.order[i]);
        if (!dulm::buffer_has_cells(b)) continue;
        VisibleRect v;
        if (!dulm::visible_rect(scene, b, s.final.width, s.final.height, &v)) continue;
        if (v.right <= clip.left || v.left >= clip.right || v.bottom <= clip.top ||
            v.top >= clip.bottom)
            continue;
        paint_buffer(b, v, clip, i == opaque_index);
    }
}

// 1 when every visible cell of the buffer hides what lies below it completely.
bool opaque_in_rect(const DulmBuffer *b, const VisibleRect &v) {
    for (int y = v.top; y < v.bottom; ++y) {
        const DulmCell *row = b->pixels + (y - v.origin_y) * (int64_t)b->width - v.origin_x;
        for (int x = v.left; x < v.right; ++x)
            if (!dulm::cell_covers(row[x])) return false;
    }
    return true;
}

// Repairs the wide glyphs of columns [x0, x1) of one row; cells outside are read only.
void repair_span(DulmCell *row, int width, int x0, int x1) {
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < width; ++x) {
        DulmCell &c = row[x];
        if (dulm::cell_continuation(c)) {
            const DulmCell *lead = x > 0 ? &row[x - 1] : nullptr;
            if (!lead || dulm::cell_continuation(*lead) || lead->width != 2)
                dulm_cell_set_char(&c, ' ');
        } else if (c.width == 2) {
            if (x + 1 < width && dulm::cell_continuation(row[x + 1]))
                ++x;
            else
                dulm_cell_set_char(&c, '?');
        }
    }
}

void blank_all(CompositorState &s) {
    dulm_composite_fill_blank(0, 0, s.final.width, s.final.height, s.final.width,
                              s.final.height);
    mark_rows(0, s.final.height);
}

// Whether two cells look the same: everything but the renderer's quantised colours.
inline bool same_look(const DulmCell &a, const DulmCell &b) {
    return memcmp(&a, &b, offsetof(DulmCell, q_fg)) == 0;
}

// Copies the cells of the back buffer that look different into the final buffer and marks
// their rows. Cells that look the same keep their quantised colours.
void take_changed_cells(CompositorState &s) {
    DulmFinalBuffer &f = s.final;
    for (int y = 0; y < f.height; ++y) {
        DulmCell *dst = f.cells + (int64_t)y * f.width;
        const DulmCell *src = s.back + (int64_t)y * f.width;
        bool changed = false;
        for (int x = 0; x < f.width; ++x)
            if (!same_look(dst[x], src[x])) {
                dst[x] = src[x];
                changed = true;
            }
        if (changed) mark_rows(y, y + 1);
    }
}

// Paints the whole scene: blank, every buffer of the order, wide glyph repair. A final
// buffer that already showed a picture is painted through the back buffer.
void paint_scene(CompositorState &s, DulmScene *scene, int length, bool fresh) {
    DulmFinalBuffer &f = s.final;
    if (!fresh && !s.back)
        s.back = static_cast<DulmCell *>(dulm_malloc((size_t)s.final_cell_count * sizeof(DulmCell)));
    bool via_back = !fresh && s.back;
    if (via_back) std::swap(f.cells, s.back);
    dulm_composite_fill_blank(0, 0, f.width, f.height, f.width, f.height);
    paint_order(scene, 0, length, Clip{0, 0, f.width, f.height}, -1);
    dulm_repair_wide_cells(f.cells, f.width, 0, f.height);
    if (!via_back) {
        mark_rows(0, f.height);
        return;
    }
    std::swap(f.cells, s.back);
    take_changed_cells(s);
}

int order_index(const CompositorState &s, int length, int uid) {
    for (int i = 0; i < length; ++i)
        if (s.order[i] == uid) return i;
    return -1;
}

// The partial repaint proper: every buffer of the order is painted again, clipped to the
// changed buffer's rectangle widened by one column on each side (the columns whose wide
// glyph repair can depend on the changed cells). An opaque changed buffer hides what lies
// below it, so the buffers under it only need the two side columns.
void repaint_area(DulmScene *scene, int length, int index, const VisibleRect &r, bool opaque) {
    CompositorState &s = dulm::compositor();
    int w = s.final.width;
    Clip area = {r.left > 0 ? r.left - 1 : 0, r.top, r.right < w ? r.right + 1 : w, r.bottom};
    if (opaque) {
        Clip sides[2] = {{area.left, r.top, r.left, r.bottom}, {r.right, r.top, area.right, r.bottom}};
        for (const Clip &c : sides) {
            if (c.left >= c.right) continue;
            dulm_composite_fill_blank(c.left, c.top, c.right, c.bottom, w, s.final.height);
            paint_order(scene, 0, index, c, -1);
        }
        paint_order(scene, index, length, area, index);
    } else {
        dulm_composite_fill_blank(area.left, area.top, area.right, area.bottom, w,
                                  s.final.height);
        paint_order(scene, 0, length, area, -1);
    }
    for (int y = area.top; y < area.bottom; ++y)
        repair_span(s.final.cells + (int64_t)y * w, w, area.left, area.right);
}

}  // namespace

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
    s.blank_row = static_cast<DulmCell *>(dulm_malloc((size_t)width * sizeof(DulmCell)));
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
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y)
        memcpy(f.cells + (int64_t)y * f.width + x0, s.blank_row + x0,
               (size_t)(x1 - x0) * sizeof(DulmCell));
}

void dulm_repair_wide_cells(DulmCell *cells, int row_width, int first_row, int end_row) {
    if (!cells || row_width <= 0) return;
    for (int y = first_row < 0 ? 0 : first_row; y < end_row; ++y)
        repair_span(cells + (int64_t)y * row_width, row_width, 0, row_width);
}

int dulm_buffer_cells_opaque(const DulmBuffer *buffer) {
    if (!dulm::buffer_has_cells(buffer)) return 0;
    int64_t n = (int64_t)buffer->width * buffer->height;
    for (int64_t i = 0; i < n; ++i)
        if (!dulm::cell_covers(buffer->pixels[i])) return 0;
    return 1;
}

int dulm_composite_single_buffer(DulmScene *scene, int screen_width, int screen_height,
                                 int order_length) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    if (order_length != 1 || !f.cells || !s.blank_row || screen_width != f.width ||
        screen_height != f.height || s.order_capacity < 1)
        return 0;
    const DulmBuffer *b = dulm::scene_buffer(scene, s.order[0]);
    if (!dulm_buffer_cells_opaque(b)) return 0;
    VisibleRect v;
    if (!dulm::visible_rect(scene, b, f.width, f.height, &v)) {
        blank_all(s);
        return 1;
    }
    int w = f.width, h = f.height;
    dulm_composite_fill_blank(0, 0, w, v.top, w, h);
    dulm_composite_fill_blank(0, v.bottom, w, h, w, h);
    dulm_composite_fill_blank(0, v.top, v.left, v.bottom, w, h);
    dulm_composite_fill_blank(v.right, v.top, w, v.bottom, w, h);
    paint_buffer(b, v, Clip{0, 0, w, h}, true);
    dulm_repair_wide_cells(f.cells, w, v.top, v.bottom);
    mark_rows(0, h);
    return 1;
}

DulmFinalBuffer *dulm_composite_scene(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    int w, h;
    dulm::screen_size(&w, &h);
    dulm_hit_map_build(scene);
    if (w < 1 || h < 1) {
        free_final(s);
        return &f;
    }
    int sized = size_final(s, w, h);
    if (sized < 0) return &f;
    if (!dulm_blank_row_ensure(w)) {
        free_final(s);
        return &f;
    }
    s.final_scene = nullptr;
    int length = dulm_build_traversal(scene);
    if (length < 0) {
        // Not painted; a new array must still never reach the renderer uninitialised.
        if (sized == 1) blank_all(s);
        return &f;
    }
    if (!dulm_composite_single_buffer(scene, w, h, length)) paint_scene(s, scene, length, sized == 1);
    s.final_scene = scene;
    s.final_generation = scene ? scene->generation : 0;
    return &f;
}

DulmFinalBuffer *dulm_composite_buffer_partial(DulmScene *scene, DulmBuffer *buffer) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    int w, h;
    dulm::screen_size(&w, &h);
    if (!scene || !buffer || !buffer->object || !dulm::buffer_has_cells(buffer) || !f.cells || f.width != w || f.height != h ||
        s.final_scene != scene || s.final_generation != scene->generation ||
        scene->changes_pending || dulm::scene_buffer(scene, buffer->object->uid) != buffer)
        return dulm_composite_scene(scene);
    dulm_hit_map_build(scene);
    if (!s.hit_map.owner) return dulm_composite_scene(scene);
    int length = dulm_build_traversal(scene);
    int index = length > 0 ? order_index(s, length, buffer->object->uid) : -1;
    if (index < 0) return dulm_composite_scene(scene);
    VisibleRect r;
    if (!dulm::visible_rect(scene, buffer, w, h, &r)) return &f;
    repaint_area(scene, length, index, r, opaque_in_rect(buffer, r));
    mark_rows(r.top, r.bottom);
    dulm_renderer_mark_rows_dirty(r.top, r.bottom);
    return &f;
}

}  // extern "C"
