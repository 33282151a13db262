// What a hit-map build keeps room for and claims again: the cells where layers moved,
// marked one by one (a layer whose every cell claims before and after its move changes the
// owners of the cells it gained or lost alone, a column or a row where it moved or grew by
// one), the areas the composites paint again, and the room for its layers and notes.
#include "compose/hit_strips.h"

#include <string.h>

#include <algorithm>

#include "compose/moved_tops.h"

namespace dulm {

bool place_solid(const Place &p, int x0, int y0, int x1, int y1) {
    const VisibleRect &v = p.rect;
    if (!p.buffer || v.scroll_uid != 0 || !buffer_has_cells(p.buffer)) return false;
    const DulmBuffer *b = p.buffer;
    const int span = v.right - v.left;
    for (int y = y0; y < y1; ++y) {
        const DulmCell *src =
            b->pixels + (y - v.origin_y) * (int64_t)b->width + (v.left - v.origin_x);
        for (int c = x0 - v.left; c < x1 - v.left; ++c) {
            // A narrow cell with a background of its own claims whatever its neighbours.
            const DulmCell &cell = src[c];
            if (cell.custom_bg && cell.width == 1 && !cell_continuation(cell)) continue;
            if (!cell_claims(src, c, span)) return false;
        }
    }
    return true;
}

bool begin_strips(CompositorState &s, int w, int h) {
    const int64_t n = int64_t{w} * h;
    if (w <= 0 || h <= 0 || n > INT32_MAX) return false;
    if (s.strip_marks_length < n) {
        auto *bigger = static_cast<uint8_t *>(dulm_calloc(size_t(n), 1));
        if (!bigger) return false;
        dulm_free(s.strip_marks);
        s.strip_marks = bigger;
        s.strip_marks_length = int32_t(n);
    }
    s.strip_top = h, s.strip_bottom = 0;
    s.strip_cells = 0;
    return true;
}

void mark_strip(CompositorState &s, const ScreenRect &r) {
    const int w = s.hit_map.width, h = s.hit_map.height;
    const int x0 = std::max(r.left, 0), x1 = std::min(r.right, w);
    const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, h);
    if (x0 >= x1 || y0 >= y1) return;
    s.strip_top = std::min(s.strip_top, y0);
    s.strip_bottom = std::max(s.strip_bottom, y1);
    for (int y = y0; y < y1; ++y) {
        uint8_t *row = s.strip_marks + int64_t{y} * w;
        int64_t fresh = 0;
        for (int x = x0; x < x1; ++x) fresh += row[x] == 0, row[x] = 1;
        s.strip_cells += fresh;
    }
}

void mark_difference(CompositorState &s, const ScreenRect &a, const ScreenRect &b) {
    const bool apart = b.left >= b.right || b.top >= b.bottom || b.left >= a.right ||
                       b.right <= a.left || b.top >= a.bottom || b.bottom <= a.top;
    if (apart) return mark_strip(s, a);
    // The rows of a above and below b, then beside b on the rows they share.
    const int top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
    if (a.top < top) mark_strip(s, ScreenRect{a.left, a.top, a.right, top});
    if (bottom < a.bottom) mark_strip(s, ScreenRect{a.left, bottom, a.right, a.bottom});
    if (a.left < b.left) mark_strip(s, ScreenRect{a.left, top, b.left, bottom});
    if (b.right < a.right) mark_strip(s, ScreenRect{b.right, top, a.right, bottom});
}

void reclaim_strips(CompositorState &s) {
    const int w = s.hit_map.width;
    for (int y = s.strip_top; y < s.strip_bottom; ++y) {
        uint8_t *row = s.strip_marks + int64_t{y} * w;
        int x0 = 0, x1 = w;
        while (x0 < w && !row[x0]) ++x0;
        if (x0 == w) continue;
        while (!row[x1 - 1]) --x1;
        reclaim_marked_row(s, y, x0, x1, row);
        memset(row + x0, 0, size_t(x1 - x0));
    }
    change_path_counts().strip_cells += uint64_t(s.strip_cells);
    s.strip_top = s.strip_bottom = 0;
    s.strip_cells = 0;
}

void drop_strips(CompositorState &s) {
    const int w = s.hit_map.width;
    if (s.strip_top < s.strip_bottom && s.strip_marks)
        memset(s.strip_marks + int64_t{s.strip_top} * w, 0,
               size_t(int64_t{s.strip_bottom - s.strip_top} * w));
    s.strip_top = s.strip_bottom = 0;
    s.strip_cells = 0;
}

// Room for `length` kept layers, those kept staying as they are; false without it.
bool hit_layer_room(CompositorState &s, int length) {
    if (s.hit_layer_capacity >= length) return true;
    auto *base = s.hit_layers ? s.hit_layers - s.hit_layer_front : nullptr;
    if (base && s.hit_layer_front > 0)
        memmove(base, s.hit_layers, size_t(s.hit_layer_capacity) * sizeof(HitLayer));
    auto *bigger = static_cast<HitLayer *>(
        dulm_realloc(base, (size_t)length * sizeof(HitLayer)));
    if (!bigger) {
        s.hit_layers = base;  // moved back to the front of its room
        s.hit_layer_capacity += s.hit_layer_front;
        s.hit_layer_front = 0;
        return false;
    }
    s.hit_layers = bigger;
    s.hit_layer_front = 0;
    s.hit_layer_capacity = length;
    return true;
}

// Room for one more note, up to kHitNotes; false without it.
bool hit_note_room(CompositorState &s) {
    if (s.hit_note_count < s.hit_note_capacity) return true;
    if (s.hit_note_capacity >= kHitNotes) return false;
    const int32_t cap = s.hit_note_capacity > 0 ? s.hit_note_capacity * 2 : 64;
    auto *bigger = static_cast<HitNote *>(
        dulm_realloc(s.hit_notes, size_t(cap) * sizeof(HitNote)));
    if (!bigger) return false;
    s.hit_notes = bigger;
    s.hit_note_capacity = cap;
    return true;
}

// Room for a layer per note, grown as the notes were; false without it.
bool hit_note_was_room(CompositorState &s) {
    if (s.hit_note_was_capacity >= s.hit_note_count) return true;
    const int32_t cap = s.hit_note_capacity;
    auto *bigger = static_cast<HitLayer *>(dulm_malloc(size_t(cap) * sizeof(HitLayer)));
    if (!bigger) return false;
    dulm_free(s.hit_note_was);
    s.hit_note_was = bigger;
    s.hit_note_was_capacity = cap;
    return true;
}

// Gives room past the kept room back (kept as it is where the heap refuses), the notes
// forgotten.
void shrink_hit_notes(CompositorState &s) {
    s.hit_note_count = s.hit_note_was_count = 0;
    if (s.hit_note_capacity > kHitNotesKept) {
        auto *kept = static_cast<HitNote *>(
            dulm_realloc(s.hit_notes, size_t(kHitNotesKept) * sizeof(HitNote)));
        if (kept) s.hit_notes = kept, s.hit_note_capacity = kHitNotesKept;
    }
    if (s.hit_note_was_capacity > kHitNotesKept) {
        auto *kept = static_cast<HitLayer *>(
            dulm_realloc(s.hit_note_was, size_t(kHitNotesKept) * sizeof(HitLayer)));
        if (kept) s.hit_note_was = kept, s.hit_note_was_capacity = kHitNotesKept;
    }
}

void add_moved_area(MovedAreas &m, const ScreenRect &r) {
    if (!m.known || r.left >= r.right || r.top >= r.bottom) return;
    const auto joined = [](const ScreenRect &a, const ScreenRect &b) {
        return ScreenRect{std::min(a.left, b.left), std::min(a.top, b.top),
                          std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
    };
    const auto area = [](const ScreenRect &a) {
        return int64_t{a.right - a.left} * (a.bottom - a.top);
    };
    if (m.count < kMovedAreas) {
        m.rects[m.count++] = r;
        return;
    }
    int best = 0;
    int64_t growth = INT64_MAX;
    for (int k = 0; k < m.count; ++k) {
        const int64_t g = area(joined(m.rects[k], r)) - area(m.rects[k]);
        if (g < growth) growth = g, best = k;
    }
    m.rects[best] = joined(m.rects[best], r);
}

void forget_moved_areas(CompositorState &s, const DulmScene *scene) {
    s.moved.count = 0;
    s.moved.known = scene && s.hit_map_scene == scene && s.hit_layer_count >= 0 &&
                    s.hit_layer_count == s.places_length && s.places_scene == scene &&
                    s.hit_places_version == s.places_version;
    clear_tops(s);
    s.moved.tops = s.moved.known;
}

}  // namespace dulm
