// The renderer's row marks: rows the producer says changed (whole, or only some columns of
// them) and rows only counted as changed, which the next render keys or counts.
#include <cstring>

#include "render/renderer_state.h"

namespace dulm {

namespace {

using render_state::g;
using render_state::kCounted;
using render_state::kMarked;

// The rows [*first, *end) of a mark over [y0, *end), clamped to the rows the renderer keeps;
// false when there are none. Before any render there are no rows to mark: the next render
// is a full redraw instead.
bool mark_range(int y0, int *end, int *first) {
    *first = y0 > 0 ? y0 : 0;
    if (*first >= *end) return false;
    if (g.hash_cap <= 0) {
        g.invalidate = 1;
        return false;
    }
    if (*end > g.hash_cap) *end = g.hash_cap;
    return true;
}

// Rows [y0, y1) of fb were written otherwise than copied: no moved columns are known.
void forget_moved(const DulmFinalBuffer *fb, int y0, int y1) {
    if (fb != g.moved_fb || !g.moved_from) return;
    if (y1 > g.hash_cap) y1 = g.hash_cap;
    for (int y = y0 > 0 ? y0 : 0; y < y1; ++y) g.moved_from[y] = 0;
}

}  // namespace

void final_buffer_mark_moved_row(DulmFinalBuffer *fb, int y, int from, int x0, int x1) {
    dulm_final_buffer_mark_rows(fb, y, y + 1);
    if (!fb || !fb->row_dirty || !g.moved_from || y < 0 || y >= fb->height || y >= g.hash_cap ||
        from < 0 || from >= fb->height || x0 < 0 || x0 >= x1 || x1 > fb->width)
        return;
    if (g.moved_fb != fb) {
        std::memset(g.moved_from, 0, size_t(g.hash_cap) * sizeof(int32_t));
        g.moved_fb = fb;
    }
    g.moved_from[y] = from + 1;
    g.moved_lo[y] = x0;
    g.moved_hi[y] = x1;
}

void renderer_count_rows_changed(int y0, int y1) {
    int first = 0;
    if (!mark_range(y0, &y1, &first)) return;
    for (int y = first; y < y1; ++y)
        if (!g.row_marked[y]) g.row_marked[y] = kCounted;
}

void final_buffer_mark_columns(DulmFinalBuffer *fb, int y0, int y1, int x0, int x1) {
    if (!fb || !fb->row_dirty || fb->height <= 0 || fb->width <= 0) return;
    y0 = y0 > 0 ? y0 : 0;
    y1 = y1 < fb->height ? y1 : fb->height;
    x0 = x0 > 0 ? x0 : 0;
    x1 = x1 < fb->width ? x1 : fb->width;
    if (!g.span_fb) g.span_fb = fb;
    forget_moved(fb, y0, y1);
    for (int y = y0; y < y1; ++y) {
        uint8_t &flag = fb->row_dirty[y];
        // Kept for one final buffer, for rows the renderer has arrays for, and only while
        // nothing but these marks flagged the row; otherwise the whole row counts as written.
        if (g.span_fb != fb || y >= g.hash_cap || x0 >= x1 ||
            (flag != 0 && g.span_lo[y] >= g.span_hi[y])) {
            if (g.span_fb == fb && y < g.hash_cap) g.span_lo[y] = g.span_hi[y] = 0;
            flag = 1;
            continue;
        }
        if (flag == 0) {
            g.span_lo[y] = x0, g.span_hi[y] = x1;
            spans_set(g.spans[y], x0, x1);
            flag = 1;
            continue;
        }
        if (x0 < g.span_lo[y]) g.span_lo[y] = x0;
        if (x1 > g.span_hi[y]) g.span_hi[y] = x1;
        spans_add(g.spans[y], x0, x1);
    }
}

}  // namespace dulm

extern "C" {

void dulm_renderer_mark_rows_dirty(int y0, int y1) {
    int first = 0;
    if (!dulm::mark_range(y0, &y1, &first)) return;
    for (int y = first; y < y1; ++y) {
        dulm::g.row_marked[y] = dulm::kMarked;
    }
}

void dulm_final_buffer_mark_rows(DulmFinalBuffer *buffer, int y0, int y1) {
    if (!buffer || !buffer->row_dirty || buffer->height <= 0) return;
    int first = y0 > 0 ? y0 : 0;
    int end = y1 < buffer->height ? y1 : buffer->height;
    if (first >= end) return;
    std::memset(buffer->row_dirty + first, 1, static_cast<size_t>(end - first));
    dulm::forget_moved(buffer, first, end);
    // Whole rows written: no columns of them are known any more.
    if (buffer != dulm::g.span_fb) return;
    if (end > dulm::g.hash_cap) end = dulm::g.hash_cap;
    for (int y = first; y < end; ++y) dulm::g.span_lo[y] = dulm::g.span_hi[y] = 0;
}

}  // extern "C"
