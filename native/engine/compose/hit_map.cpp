// The hit map: for every screen cell, the topmost object there and the scrolling object that
// takes wheel and scroll input at that point. Rebuilt lazily when marked stale.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "compose/compositor_internal.h"
#include "door/changes.h"
#include "compose/hit_layers.h"
#include "compose/hit_strips.h"
#include "compose/moved_tops.h"
#include "compose/notes.h"
#include "compose/scroll_rows.h"
#include "core/open_table.h"
#include "core/registry_internal.h"

namespace {

using dulm::CompositorState;
using dulm::VisibleRect;
using dulm::cell_claims;
using dulm::hit::HitNow;
using dulm::hit::keep_layer;
using dulm::hit::kept_of;
using dulm::hit::kept_view;
using dulm::hit::layer_of;
using dulm::hit::placed_layer;
using dulm::hit::refresh_layers;
using dulm::hit::view_at;
using dulm::hit::view_key;

void claim(DulmHitMap &m, int64_t index, int uid, int scroll_uid) {
    m.cells[index].uid = uid;
    m.cells[index].scroll_uid = scroll_uid;
    m.cells[index].index = (int32_t)index;
    m.owner[index] = uid;
}

// Claims n cells from `first` on for one uid, the cells and the owners in separate runs.
void claim_run(DulmHitMap &m, int64_t first, int n, int uid, int scroll_uid) {
    DulmHitCell *__restrict cells = m.cells + first;
    int32_t *__restrict owner = m.owner + first;
    for (int i = 0; i < n; ++i) cells[i] = DulmHitCell{uid, scroll_uid, int32_t(first + i)};
    for (int i = 0; i < n; ++i) owner[i] = uid;
}

// Claims the cells of a buffer's visible rectangle v that lie in columns [x0, x1) and rows
// [y0, y1) (inside v); a wide glyph is judged against the whole rectangle. Whether every
// cell claimed, outside any scrolling area.
bool claim_part(DulmHitMap &m, const DulmBuffer *b, const VisibleRect &v, int x0, int y0, int x1,
                int y1) {
    const int uid = b->object->uid;
    if (v.scroll_uid > 0) {
        for (int y = y0; y < y1; ++y)
            claim_run(m, (int64_t)y * m.width + x0, x1 - x0, uid, v.scroll_uid);
        return false;
    }
    if (!dulm::buffer_has_cells(b)) return false;
    const int span = v.right - v.left;
    bool all = v.scroll_uid == 0;
    for (int y = y0; y < y1; ++y) {
        const int64_t row = (int64_t)y * m.width + v.left;
        const DulmCell *src =
            b->pixels + (y - v.origin_y) * (int64_t)b->width + (v.left - v.origin_x);
        for (int c = x0 - v.left; c < x1 - v.left; ++c) {
            if (cell_claims(src, c, span)) claim(m, row + c, uid, 0);
            else all = false;
        }
    }
    return all;
}

void reset_part(DulmHitMap &m, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        const int64_t row = (int64_t)y * m.width;
        for (int x = x0; x < x1; ++x) m.cells[row + x] = DulmHitCell{0, 0, -1};
        memset(m.owner + row + x0, 0, (size_t)(x1 - x0) * sizeof(int32_t));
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

// Gives the map width x height cells without resetting them: 0, or an error after a message.
// *fresh is set when the arrays were replaced, so none of the earlier claims hold.
int size_arrays(int width, int height, bool *fresh) {
    DulmHitMap &m = dulm::compositor().hit_map;
    if (width != m.width || height != m.height) {
        drop_arrays(m);
        m.width = width;
        m.height = height;
        *fresh = true;
    }
    if (width <= 0 || height <= 0) return 0;
    const int64_t n = dulm_cell_array_count(width, height);
    if (n < 0) {
        drop_arrays(m);
        return out_of_memory();
    }
    if (!m.cells || m.cell_capacity < n || !m.owner || m.owner_capacity < n) *fresh = true;
    if ((!m.cells || m.cell_capacity < n) && !grow(&m.cells, &m.cell_capacity, n)) {
        drop_arrays(m);
        return out_of_memory();
    }
    if ((!m.owner || m.owner_capacity < n) && !grow(&m.owner, &m.owner_capacity, n)) {
        drop_arrays(m);
        return out_of_memory();
    }
    m.cell_count = (int32_t)n;
    return 0;
}

std::atomic<bool> g_incremental{true};

// ---- claiming -------------------------------------------------------------------------

// Claims the cells of columns [x0, x1) of row y of a layer that no layer above claimed
// (taken[x] 0), as claim_part does; how many it claimed.
int claim_free(DulmHitMap &m, const DulmBuffer *b, const VisibleRect &v, int x0, int y, int x1,
               uint8_t *taken) {
    const int uid = b->object->uid;
    const int64_t row = (int64_t)y * m.width;
    int claimed = 0;
    if (v.scroll_uid > 0) {
        for (int x = x0; x < x1; ++x)
            if (!taken[x]) claim(m, row + x, uid, v.scroll_uid), taken[x] = 1, ++claimed;
        return claimed;
    }
    if (!dulm::buffer_has_cells(b)) return 0;
    const int span = v.right - v.left;
    const DulmCell *src = b->pixels + (y - v.origin_y) * (int64_t)b->width + (v.left - v.origin_x);
    for (int x = x0; x < x1; ++x)
        if (!taken[x] && cell_claims(src, x - v.left, span))
            claim(m, row + x, uid, 0), taken[x] = 1, ++claimed;
    return claimed;
}

// Claims the `open` cells of columns [x0, x1) of screen row y not taken yet through the
// layers the row index holds, topmost first: a cell is the first claimer's, so once every
// cell is claimed the layers below are not looked at.
void claim_open(CompositorState &s, int x0, int y, int x1, uint8_t *taken, int open) {
    DulmHitMap &m = s.hit_map;
    for (int32_t k = s.row_first[y + 1] - 1, b0 = s.row_first[y]; k >= b0 && open > 0; --k) {
        const dulm::RowEntry &r = s.row_layers[k];
        if (r.left >= x1 || r.right <= x0) continue;
        const dulm::Layer l = placed_layer(s, r.index);
        const VisibleRect &v = l.rect;
        if (!l.buffer || v.top > y || v.bottom <= y) continue;
        const int a = v.left > x0 ? v.left : x0, b = v.right < x1 ? v.right : x1;
        if (a < b) open -= claim_free(m, l.buffer, v, a, y, b, taken);
    }
}

// Claims columns [x0, x1) of screen row y afresh through the layers the row index holds.
void reclaim_row(CompositorState &s, int x0, int y, int x1, uint8_t *taken) {
    memset(taken + x0, 0, (size_t)(x1 - x0));
    claim_open(s, x0, y, x1, taken, x1 - x0);
}

// Claims the layers of entries [first, end) as their places give them, within the screen
// area [x0, x1) x [y0, y1), back to front. Their kept rectangles, which equal the places',
// pass over those outside without reading the places.
void claim_placed(CompositorState &s, int first, int end, int x0, int y0, int x1, int y1) {
    for (int i = first; i < end; ++i) {
        const dulm::HitLayer &k = s.hit_layers[i];
        if (!k.claims() || k.right <= x0 || k.left >= x1 || k.bottom <= y0 || k.top >= y1)
            continue;
        const dulm::Layer l = placed_layer(s, i);
        if (!l.buffer) continue;
        const VisibleRect &v = l.rect;
        const int a = v.left > x0 ? v.left : x0, b = v.right < x1 ? v.right : x1;
        const int t = v.top > y0 ? v.top : y0, u = v.bottom < y1 ? v.bottom : y1;
        if (a >= b || t >= u) continue;
        const bool all = claim_part(s.hit_map, l.buffer, v, a, t, b, u);
        // Claimed whole: whether it claims every cell is known again.
        if (a == v.left && b == v.right && t == v.top && u == v.bottom) {
            if (all) s.hit_layers[i].print_low |= dulm::kHitSolid;
            else s.hit_layers[i].print_low &= ~dulm::kHitSolid;
        }
    }
}

// Room for one flag per screen column, or null.
uint8_t *column_flags(CompositorState &s, int width) {
    if (s.claim_flags_length < width) {
        auto *bigger = static_cast<uint8_t *>(dulm_malloc((size_t)width));
        if (!bigger) return nullptr;
        dulm_free(s.claim_flags);
        s.claim_flags = bigger;
        s.claim_flags_length = width;
    }
    return s.claim_flags;
}

// Claims [x0, x1) x [y0, y1) of the screen afresh through every layer, back to front: row by
// row through the row index when it is made for these layers (claims of one row read only
// that row), else layer by layer.
void reclaim(CompositorState &s, int x0, int y0, int x1, int y1) {
    DulmHitMap &m = s.hit_map;
    reset_part(m, x0, y0, x1, y1);
    const bool rows = s.hit_places_version == s.places_version &&
                      s.hit_layer_count == s.places_length &&
                      (x0 > 0 || y0 > 0 || x1 < m.width || y1 < m.height);
    if (rows) dulm::ensure_row_index(s, s.hit_layer_count);
    uint8_t *taken = rows && y0 >= 0 && y1 <= s.indexed_rows ? column_flags(s, m.width) : nullptr;
    if (taken) {
        for (int y = y0; y < y1; ++y) reclaim_row(s, x0, y, x1, taken);
        return;
    }
    claim_placed(s, 0, s.hit_layer_count, x0, y0, x1, y1);
}

// The screen cells of a note within its buffer's rectangle, a column wider on each side
// (a wide glyph's claim depends on its neighbour); false when none show or claims there do
// not follow the cells (inside a scrolling area every cell is claimed).
bool note_on_screen(const dulm::Layer &l, const dulm::HitNote &n, VisibleRect *out) {
    const VisibleRect &v = l.rect;
    if (!l.buffer || l.buffer->object->uid != n.uid || v.scroll_uid > 0) return false;
    int64_t left = v.origin_x + n.x0 - 1, right = v.origin_x + n.x1 + 1;
    int64_t top = v.origin_y + n.y0, bottom = v.origin_y + n.y1;
    *out = v;
    if (left > v.left) out->left = (int32_t)left;
    if (right < v.right) out->right = (int32_t)right;
    if (top > v.top) out->top = (int32_t)top;
    if (bottom < v.bottom) out->bottom = (int32_t)bottom;
    return out->left < out->right && out->top < out->bottom;
}

// Notes which noted buffers' layers the map holds claiming every cell of their rectangles,
// before this build compares the layers. Without room for that, none is known solid: their
// noted cells are claimed again.
void solid_before(CompositorState &s, const DulmScene *scene) {
    s.hit_note_was_count = 0;
    if (!dulm::hit_note_was_room(s)) return;
    for (int k = 0; k < s.hit_note_count; ++k) {
        const dulm::HitNote &n = s.hit_notes[k];
        const int i = s.hit_layer_count > 0
                          ? dulm::order_entry(s, dulm::scene_buffer(scene, n.uid), s.hit_layer_count)
                          : -1;
        const bool solid = i >= 0 && s.hit_layers[i].order_uid == n.uid && s.hit_layers[i].solid();
        s.hit_note_was[k] = solid ? s.hit_layers[i] : dulm::HitLayer{};
    }
    s.hit_note_was_count = s.hit_note_count;
}

// Re-claims the noted cells of the layers that show them. A layer that claimed every cell
// and still does, its noted cells included, claims what it claimed (where it moved or grew,
// the strips did the rest): its notes change no owner.
void reclaim_notes(CompositorState &s, const DulmScene *scene) {
    for (int k = 0; k < s.hit_note_count; ++k) {
        const dulm::HitNote &n = s.hit_notes[k];
        const int i = dulm::order_entry(s, dulm::scene_buffer(scene, n.uid), s.hit_layer_count);
        VisibleRect r;
        if (i < 0 || !note_on_screen(placed_layer(s, i), n, &r)) continue;
        dulm::HitLayer &kept = s.hit_layers[i];
        if (kept.solid()) {
            const dulm::HitLayer was =
                k < s.hit_note_was_count ? s.hit_note_was[k] : dulm::HitLayer{};
            // Kept again by this build, it was told from all its cells as they are now.
            const bool told = was.solid() && !(kept == was);
            if (!told && !dulm::place_solid(s.places[i], r.left, r.top, r.right, r.bottom))
                kept.print_low &= ~dulm::kHitSolid;
            else if (was.solid()) {
                dulm::change_path_counts().solid_notes++;
                continue;
            }
        }
        reclaim(s, r.left, r.top, r.right, r.bottom);
    }
}

// Claims afresh the cells this build marked where layers moved, and adds the areas found
// to those the next composite paints again (when they are known: else it paints all).
void reclaim_moved(CompositorState &s, const dulm::MovedAreas &found) {
    const bool marked = s.strip_cells > 0;
    dulm::reclaim_strips(s);
    if (found.known)
        for (int32_t k = 0; k < found.count; ++k) dulm::add_moved_area(s.moved, found.rects[k]);
    if (marked) dulm::change_path_counts().moved_builds++;
}

// Forgets the notes; their room past the kept room goes back once a build needed no more.
void forget_notes(CompositorState &s) {
    if (s.hit_note_capacity > dulm::kHitNotesKept && s.hit_note_count <= dulm::kHitNotesKept)
        dulm::shrink_hit_notes(s);
    s.hit_note_count = 0;
    s.hit_note_was_count = 0;
    s.hit_notes_overflow = false;
}

// Whether this build may re-claim only the noted cells: a check of the scene the map holds,
// on the same arrays, with every noted change recorded. A new generation alone changes no
// claim: whether the layers still lie where they did is compared next.
bool only_notes(CompositorState &s, DulmScene *scene, int level, bool fresh) {
    return g_incremental.load() && level <= dulm::kHitMapCheck && !fresh &&
           !s.hit_notes_overflow && s.hit_map_scene == scene;
}


// ---- a scroll step ----------------------------------------------------------------------
// One scrollable container alone may have moved (its offset): only its viewport is claimed
// again, from the places (a scrolled container's placing visits only what its viewport
// showed or shows), and the layers of those shown before or now are kept, so that the next
// build that compares every layer finds them where the step left them.

dulm::StepCache<HitNow> g_step_layers;

// Whether the layer now is the kept one but perhaps for its offset and cells (a scrollable
// layer's cells are kept with its view, not in its fingerprint).
bool same_but_offset(const CompositorState &s, const HitNow &now, const dulm::HitLayer &was) {
    if (!(kept_of(now) == was)) return false;
    if (!was.claims()) return true;
    dulm::HitView v;
    return now.view_known && kept_view(s, was, &v) && v.inset_left == now.view.inset_left &&
           v.inset_top == now.view.inset_top && v.inset_right == now.view.inset_right &&
           v.inset_bottom == now.view.inset_bottom;
}

// Claims a layer as it lies now within [x0, x1) x [y0, y1).
void claim_within(DulmHitMap &m, const dulm::Place &p, int x0, int y0, int x1, int y1) {
    const VisibleRect &v = p.rect;
    const int a = v.left > x0 ? v.left : x0, b = v.right < x1 ? v.right : x1;
    const int t = v.top > y0 ? v.top : y0, u = v.bottom < y1 ? v.bottom : y1;
    if (p.buffer && a < b && t < u) claim_part(m, p.buffer, v, a, t, b, u);
}

// Whether a descendant shown on screen row y spans columns [x0, x1) of it.
template <typename Make>
bool row_spanned(const dulm::ScrollRows &rows, int y, int64_t scroll_y, int x0, int x1,
                 Make make) {
    const int64_t r = int64_t{y} + scroll_y - rows.row0;
    if (r < 0 || r >= rows.rows) return false;
    for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k) {
        const int32_t i = dulm::position_at(rows, k);
        if (i < 0) continue;
        const dulm::Place &l = g_step_layers.at(i, make).place;
        if (l.buffer && y >= l.rect.top && y < l.rect.bottom && l.rect.left <= x0 &&
            l.rect.right >= x1)
            return true;
    }
    return false;
}

// Whether the viewport [x0, x1) x [y0, y1) of a container placed at `container` holds, after
// a vertical scroll by dy rows, the claims it held dy rows further on: the container lies
// over the whole viewport (inside a scrolling area every cell of a layer claims, so nothing
// below it shows there), its descendants all move by the offset, and no layer above its
// subtree crosses the viewport.
bool rows_move(const CompositorState &s, const dulm::Place &container, int end, int length,
               int x0, int y0, int x1, int y1, int32_t dy) {
    const VisibleRect &v = container.rect;
    if (dy == 0 || (dy > 0 ? dy : -dy) >= y1 - y0 || !container.buffer || v.scroll_uid <= 0 ||
        v.left > x0 || v.right < x1 || v.top > y0 || v.bottom < y1)
        return false;
    for (int i = end; i < length; ++i) {
        const dulm::HitLayer &k = s.hit_layers[i];
        if (k.claims() && k.right > x0 && k.left < x1 && k.bottom > y0 && k.top < y1) return false;
    }
    return true;
}

// Moves the claims of columns [x0, x1) up by dy rows within rows [y0, y1) (down when dy is
// negative); the rows it leaves are claimed next.
void move_rows(DulmHitMap &m, int x0, int y0, int x1, int y1, int32_t dy) {
    const int n = x1 - x0;
    const auto move = [&](int y) {
        const int64_t to = int64_t{y} * m.width + x0, from = to + int64_t{dy} * m.width;
        const DulmHitCell *__restrict src = m.cells + from;
        DulmHitCell *__restrict dst = m.cells + to;
        for (int i = 0; i < n; ++i) dst[i] = DulmHitCell{src[i].uid, src[i].scroll_uid, int32_t(to + i)};
        memcpy(m.owner + to, m.owner + from, size_t(n) * sizeof(int32_t));
    };
    if (dy > 0)
        for (int y = y0; y < y1 - dy; ++y) move(y);
    else
        for (int y = y1 - 1; y >= y0 - dy; --y) move(y);
}

// Claims rows [ya, yb) of the viewport [x0, x1) as the layers lie now: rows a descendant
// spans whole are claimed by it cell by cell (inside a scrolling area every cell of a layer
// claims), so what lies under it there is not claimed first; the other rows are reset and
// claimed through the container and what lies below, in runs; then the descendants shown
// and the layers above the subtree.
template <typename Make>
void claim_viewport_rows(CompositorState &s, const dulm::ScrollRows &rows, const HitNow &now,
                         int at, int length, int x0, int ya, int x1, int yb, Make make) {
    int open = -1;  // the first row of the run not spanned, or -1
    for (int y = ya; y <= yb; ++y) {
        const bool spanned = y < yb && row_spanned(rows, y, now.view.scroll_y, x0, x1, make);
        if (open < 0 && y < yb && !spanned) open = y;
        if (open >= 0 && (y == yb || spanned)) {
            reset_part(s.hit_map, x0, open, x1, y);
            claim_placed(s, 0, at, x0, open, x1, y);
            claim_within(s.hit_map, now.place, x0, open, x1, y);
            open = -1;
        }
    }
    for (int y = ya; y < yb; ++y) {
        const int64_t r = int64_t{y} + now.view.scroll_y - rows.row0;
        if (r < 0 || r >= rows.rows) continue;
        for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k) {
            const int32_t i = dulm::position_at(rows, k);
            if (i >= 0) claim_within(s.hit_map, g_step_layers.at(i, make).place, x0, y, x1, y + 1);
        }
    }
    claim_placed(s, rows.end, length, x0, ya, x1, yb);
}

// Whether the noted cells are those of the container `rows` indexes or of its descendants.
bool notes_in_subtree(const CompositorState &s, const DulmScene *scene, int length,
                      const dulm::ScrollRows &rows) {
    for (int k = 0; k < s.hit_note_count; ++k) {
        const int i = dulm::order_entry(s, dulm::scene_buffer(scene, s.hit_notes[k].uid), length);
        if (i < rows.first - 1 || i >= rows.end) return false;
    }
    return true;
}

// Besides the offset, the step covers what changed in the container's subtree (buffers made
// there, moved, or with cells whose claims changed): its viewport, which clips them, is
// claimed again through the layers as they lie now.
bool scroll_step(CompositorState &s, DulmScene *scene, int level, bool fresh, int length, int w,
                 int h, int32_t uid) {
    if (!g_incremental.load() || level != dulm::kHitMapCheck || fresh || uid <= 0 ||
        s.hit_map_scene != scene || scene->changes_pending || s.hit_notes_overflow ||
        s.hit_layer_count != length)
        return false;
    const bool same_tree = s.hit_map_generation == scene->generation;
    if (!same_tree && (!dulm::hit_layers_follow_order(s) || s.cache_scene != scene)) return false;
    dulm::ScrollRows rows;
    const DulmBuffer *sb = dulm::step_container(scene, s.order, length, uid, &rows);
    if (!sb || !notes_in_subtree(s, scene, length, rows) ||
        !dulm::notes_inside(dulm::kScrollHitMap, scene, length, rows))
        return false;
    const int at = rows.first - 1;
    // The places are brought up to date first: a scrolled container's placing visits only
    // what its viewport showed or shows.
    dulm::update_places(scene, length, w, h);
    if (s.places_length != length || s.places[at].buffer != sb) return false;
    const HitNow now = layer_of(s.places[at], uid);
    dulm::HitView was{};
    if (!same_but_offset(s, now, s.hit_layers[at]) || !kept_view(s, s.hit_layers[at], &was))
        return false;
    // The offset as it was and nothing else noted: nothing under the viewport moved, and the
    // container's own cells claim alike whatever they show.
    const dulm::StepNotes &extra = dulm::step_notes(dulm::kScrollHitMap);
    const bool alone = same_tree && extra.moved_count == 0 && extra.entered_count == 0;
    bool others = false;
    for (int k = 0; k < s.hit_note_count; ++k) others |= s.hit_notes[k].uid != uid;
    const bool scrolled = now.view.scroll_x != was.scroll_x || now.view.scroll_y != was.scroll_y;
    if (!scrolled && alone && !others) {
        keep_layer(s, at, now);
        dulm::change_path_counts().note_builds++;  // as a build of no noted cells
        return true;
    }
    if (!g_step_layers.begin(length)) return false;
    s.hit_map_generation = scene->generation;
    const int32_t was_y = was.scroll_y;  // where the kept layers were claimed
    keep_layer(s, at, now);
    int32_t x0, y0, x1, y1;
    if (!now.place.buffer || !dulm::viewport_area(sb, w, h, &x0, &y0, &x1, &y1)) return true;
    dulm::add_moved_area(s.moved, dulm::ScreenRect{x0, y0, x1, y1});
    s.moved.tops = false;  // the step finds its descendants by rows, not entry by entry
    const auto make = [&](int i) { return layer_of(s.places[i], s.order[i]); };
    // Outside the subtree nothing changed since the last build (the step is refused
    // otherwise): those layers are claimed from their places, and the container as it lies.
    // With nothing in the subtree moved or made and the offset moved down or up alone, the
    // rows still shown keep their claims, moved by the scroll: only the rows that come into
    // view are claimed.
    const int32_t dy = now.view.scroll_y - was_y;
    int ya = y0, yb = y1;
    if (alone && now.view.scroll_x == was.scroll_x &&
        rows_move(s, now.place, rows.end, length, x0, y0, x1, y1, dy)) {
        move_rows(s.hit_map, x0, y0, x1, y1, dy);
        if (dy > 0) ya = y1 - dy;
        else yb = y0 - dy;
        dulm::change_path_counts().hit_rows_moved++;
    }
    claim_viewport_rows(s, rows, now, at, length, x0, ya, x1, yb, make);
    // Kept as they lie now: those shown at the old offset or the new one, which the index
    // finds on the viewport's rows.
    const int32_t *shown = nullptr;
    int32_t count = 0;
    if (!dulm::entries_on_rows(rows, y0, y1, was_y, now.view.scroll_y, &shown, &count)) {
        const auto keep = [&](int i) { keep_layer(s, i, g_step_layers.at(i, make)); };
        dulm::each_on_rows(rows, y0, y1, was_y, keep);
        dulm::each_on_rows(rows, y0, y1, now.view.scroll_y, keep);
    }
    for (int32_t k = 0; k < count; ++k) keep_layer(s, shown[k], g_step_layers.at(shown[k], make));
    dulm::change_path_counts().scroll_hit_steps++;
    return true;
}
}  // namespace

namespace dulm {

void hit_map_note_cells(const DulmBuffer *buffer, int x0, int y0, int x1, int y1) {
    if (!buffer || !buffer->object || x0 >= x1 || y0 >= y1) return;
    CompositorState &s = compositor();
    // Once they overflowed, the notes are read by nothing until they are forgotten; nor are
    // they while the next build claims every cell, as a new scene's first build does: the
    // map holds no scene (only a build names one), or no layers are known and none are
    // followed through the order's patches (only a build records them).
    if (s.hit_notes_overflow || !s.hit_map_scene ||
        (s.hit_layer_count < 0 && !s.hit_order_followed))
        return hit_map_mark_check();
    const int32_t uid = buffer->object->uid;
    HitNote *same = nullptr;
    for (int k = s.hit_note_count - 1; k >= 0 && k >= s.hit_note_count - kHitNoteJoins && !same; --k)
        if (s.hit_notes[k].uid == uid) same = &s.hit_notes[k];
    if (same) {
        if (x0 < same->x0) same->x0 = x0;
        if (y0 < same->y0) same->y0 = y0;
        if (x1 > same->x1) same->x1 = x1;
        if (y1 > same->y1) same->y1 = y1;
    } else if (hit_note_room(s)) {
        s.hit_notes[s.hit_note_count++] = HitNote{uid, x0, y0, x1, y1};
    } else {
        // Every cell is claimed again: the notes are of no use, nor their room.
        shrink_hit_notes(s);
        s.hit_notes_overflow = true;
    }
    hit_map_mark_check();
}

void hit_map_mark_check() {
    int clean = kHitMapClean;
    compositor().hit_map_stale.compare_exchange_strong(clean, kHitMapCheck);
}

void hit_map_mark_moved() {
    note_moved();
    if (g_incremental.load())
        hit_map_mark_check();
    else
        changes::place_all();
}

void reclaim_marked_row(CompositorState &s, int y, int x0, int x1, const uint8_t *marks) {
    DulmHitMap &m = s.hit_map;
    ensure_row_index(s, s.hit_layer_count);
    uint8_t *taken = y < s.indexed_rows ? column_flags(s, m.width) : nullptr;
    if (!taken) return reclaim(s, x0, y, x1, y + 1);
    const int64_t row = int64_t{y} * m.width;
    int open = 0;
    for (int x = x0; x < x1; ++x) {
        taken[x] = marks[x] ? 0 : 1;
        if (!marks[x]) continue;
        m.cells[row + x] = DulmHitCell{0, 0, -1};
        m.owner[row + x] = 0;
        ++open;
    }
    claim_open(s, x0, y, x1, taken, open);
}

void forget_hit_view(CompositorState &s, int32_t uid) {
    const long at = view_at(s, uid);
    if (at < 0) return;
    open_table::erase_at<view_key>(s.hit_views, size_t(s.hit_view_capacity), size_t(at));
    --s.hit_view_count;
}

void set_incremental_frames(bool on) { g_incremental.store(on); }

ChangePathCounts &change_path_counts() {
    static ChangePathCounts counts;
    return counts;
}
bool incremental_frames_on() { return g_incremental.load(); }

}  // namespace dulm

extern "C" {

DulmHitMap *dulm_get_hit_map(void) { return &dulm::compositor().hit_map; }

void dulm_compositor_mark_hit_map_dirty(void) { dulm::changes::place_all(); }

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
    CompositorState &s = dulm::compositor();
    DulmHitMap &m = s.hit_map;
    bool fresh = false;
    const int status = size_arrays(width, height, &fresh);
    s.hit_layer_count = -1;  // every cell is reset: the next build claims them all
    if (status != 0 || !m.cells || !m.owner || width <= 0 || height <= 0) return status;
    reset_part(m, 0, 0, width, height);
    return 0;
}

DulmHitMap *dulm_hit_map_build(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    DulmHitMap &m = s.hit_map;
    if (!scene || !dulm_hit_map_is_stale(scene)) return &m;
    int w, h;
    dulm::screen_size(&w, &h);
    bool fresh = s.hit_layer_count < 0;
    if (size_arrays(w, h, &fresh) != 0) return &m;
    if (!m.cells || !m.owner || w <= 0 || h <= 0) return &m;
    // Cleared first: a mark made while this build runs leaves the map stale for the next.
    const int level = s.hit_map_stale.exchange(dulm::kHitMapClean);
    const int32_t scrolled = dulm::scrolled_uid(dulm::kScrollHitMap);
    int length = dulm::draw_order_length(scene);
    if (length < 0) {
        dulm::forget_scrolled(dulm::kScrollHitMap);
        s.hit_map_stale.store(dulm::kHitMapFull);
        s.hit_layer_count = -1;
        s.moved.known = s.moved.tops = false;
        return &m;
    }
    const bool stepped = scroll_step(s, scene, level, fresh, length, w, h, scrolled);
    dulm::forget_scrolled(dulm::kScrollHitMap);
    if (stepped) {
        forget_notes(s);
        return &m;
    }
    // The layers compared are another scene's: where this one's moved is not known.
    if (s.hit_map_scene != scene) s.moved.known = s.moved.tops = false;
    const bool notes = only_notes(s, scene, level, fresh);
    if (notes) solid_before(s, scene);
    dulm::MovedAreas found{};
    // Where layers moved is of use only against the layers this scene's last build kept.
    found.known = !fresh && s.hit_map_scene == scene;
    found.tops = found.known && s.moved.tops;
    bool strips = found.known && notes && dulm::begin_strips(s, w, h);
    if (!refresh_layers(s, scene, length, w, h, found, strips) || fresh)
        found.known = found.tops = false, strips = false;
    if (!found.known) s.moved.known = false;
    if (!found.tops) s.moved.tops = false;
    if (strips) {
        const bool moved = s.strip_cells > 0 || found.count > 0;
        reclaim_moved(s, found);
        reclaim_notes(s, scene);
        if (!moved) dulm::change_path_counts().note_builds++;
    } else if (s.hit_layer_count >= 0) {
        dulm::drop_strips(s);
        reclaim(s, 0, 0, w, h);
        if (found.known)
            for (int32_t k = 0; k < found.count; ++k) dulm::add_moved_area(s.moved, found.rects[k]);
    } else {
        dulm::drop_strips(s);
        // No room to remember the layers: claimed straight from the order.
        reset_part(m, 0, 0, w, h);
        for (int i = 0; i < s.places_length; ++i) {
            const dulm::Layer l = placed_layer(s, i);
            if (l.buffer)
                claim_part(m, l.buffer, l.rect, l.rect.left, l.rect.top, l.rect.right,
                           l.rect.bottom);
        }
    }
    forget_notes(s);
    dulm::watch_freed_scenes();
    s.hit_map_scene = scene;
    s.hit_map_generation = scene->generation;
    return &m;
}

}  // extern "C"
