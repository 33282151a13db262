// The partial composites and their repairs: the picture on screen painted again only where
// the changed buffers' damage lies (one buffer, a listed few, or every buffer whose damage
// says it changed), through every layer and compared with the screen, or where the hit
// map's builds found layers moved; a full composite where the picture cannot follow.
#include "compose/moved_tops.h"
#include "compose/paint_rows.h"
#include "compose/scroll_rows.h"
#include "render/renderer_internal.h"

namespace {

using dulm::CompositorState;
using dulm::Layer;
using dulm::VisibleRect;
using namespace dulm::paint;

// The partial repaint proper: every layer is painted again over rows [d.top, d.bottom),
// clipped to columns [d.left, d.right) widened by one on each side (the columns whose wide
// glyph repair can depend on the changed cells). A changed buffer that covers its columns of
// that area (those inside its rectangle r) hides the layers under it, so those only need the
// columns beside it.
void repaint_area(int length, int index, const VisibleRect &d, const VisibleRect &r,
                  bool covers) {
    const int w = dulm::compositor().final.width;
    const auto [x0, x1] = widened(d, w);
    const int c0 = r.left > x0 ? r.left : x0, c1 = r.right < x1 ? r.right : x1;
    for (int y = d.top; y < d.bottom; ++y) {
        DulmCell *row = final_row(y);
        const DulmCell left_was = row[x0], right_was = row[x1 - 1];
        if (covers) {
            blank_span(row, x0, c0);
            blank_span(row, c1, x1);
            paint_row(row, y, x0, c0, 0, index, -1);
            paint_row(row, y, c1, x1, 0, index, -1);
            paint_row(row, y, x0, x1, index, length, index);
        } else {
            blank_span(row, x0, x1);
            paint_row(row, y, x0, x1, 0, length, -1);
        }
        // A wide glyph at an edge: the column beyond is painted too (see glyph_edges).
        const Span g = glyph_edges(left_was, row[x0], right_was, row[x1 - 1], w, x0, x1);
        for (const Span beyond : {Span{g.x0, x0}, Span{x1, g.x1}}) {
            if (beyond.x0 == beyond.x1) continue;
            blank_span(row, beyond.x0, beyond.x1);
            paint_row(row, y, beyond.x0, beyond.x1, 0, length, -1);
        }
        repair_span(row, w, g.x0, g.x1);
    }
}

// The changed buffer's columns of the area repaint_area paints.
VisibleRect covered_part(const VisibleRect &d, const VisibleRect &r, int w) {
    VisibleRect c = d;
    const Span span = widened(d, w);
    c.left = span.x0;
    c.right = span.x1;
    if (c.left < r.left) c.left = r.left;
    if (c.right > r.right) c.right = r.right;
    return c;
}

// 1 when every visible cell of the buffer covers what lies below it.
bool covers_rect(const DulmBuffer *b, const VisibleRect &v) {
    for (int y = v.top; y < v.bottom; ++y) {
        const DulmCell *row = b->pixels + (y - v.origin_y) * (int64_t)b->width - v.origin_x;
        for (int x = v.left; x < v.right; ++x)
            if (!dulm::cell_covers(row[x])) return false;
    }
    return true;
}

// Clips a damage rectangle (buffer coordinates) to the visible rectangle v, on screen.
bool clip_damage(const VisibleRect &v, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                 VisibleRect *out) {
    *out = v;
    const int64_t left = v.origin_x + x0, right = v.origin_x + x1;
    const int64_t top = v.origin_y + y0, bottom = v.origin_y + y1;
    if (left > out->left) out->left = static_cast<int32_t>(left);
    if (top > out->top) out->top = static_cast<int32_t>(top);
    if (right < out->right) out->right = static_cast<int32_t>(right);
    if (bottom < out->bottom) out->bottom = static_cast<int32_t>(bottom);
    return out->left < out->right && out->top < out->bottom;
}

// The screen areas of a buffer's damage within its visible rectangle, into out (room for
// DULM_DAMAGE_RECTS); the whole rectangle when nothing was noted. Their count, 0 when the
// damage shows nowhere.
int damage_on_screen(const DulmBuffer *b, const VisibleRect &v, VisibleRect *out) {
    const DulmDamage &d = dulm::extra(b).damage;
    if (!d.known) {
        out[0] = v;
        return 1;
    }
    if (d.count == 0) return 0;  // known to hold no changed cell
    // A record of one rectangle (or of more than it holds) is its bounding one.
    if (d.count <= 1 || d.count > DULM_DAMAGE_RECTS) {
        const DulmDamageRect r = dulm::damage_bounds(d);
        return clip_damage(v, r.x0, r.y0, r.x1, r.y1, out) ? 1 : 0;
    }
    int n = 0;
    for (int k = 0; k < d.count; ++k) {
        const DulmDamageRect &r = d.rects[k];
        if (clip_damage(v, r.x0, r.y0, r.x1, r.y1, &out[n])) ++n;
    }
    return n;
}

// Paints columns [x0, x1) of screen row y through every layer into the scratch row, with the
// final buffer's neighbouring cells beside them as the wide-glyph repair's context.
void paint_span_over(CompositorState &s, DulmCell *scratch, int y, int x0, int x1, int length) {
    const DulmCell *row = final_row(y);
    if (x0 > 0) scratch[x0 - 1] = row[x0 - 1];
    if (x1 < s.final.width) scratch[x1] = row[x1];
    blank_span(scratch, x0, x1);
    paint_row(scratch, y, x0, x1, 0, length, -1);
}

// Paints columns [x0, x1) of screen row y as paint_span_over does, repairs them and takes the
// cells that changed; the row is flagged when any did. This is what the full composite does
// to the row, restricted to columns outside which nothing changed.
void repaint_span_compared(CompositorState &s, int y, int x0, int x1, int length) {
    const int w = s.final.width;
    DulmCell *scratch = s.blank_row + s.blank_length;
    DulmCell *row = final_row(y);
    paint_span_over(s, scratch, y, x0, x1, length);
    // A wide glyph at an edge: the column beyond is painted too (see glyph_edges).
    if (const Span g = glyph_edges(row, scratch, w, x0, x1); g.x0 != x0 || g.x1 != x1) {
        x0 = g.x0, x1 = g.x1;
        paint_span_over(s, scratch, y, x0, x1, length);
    }
    repair_span(scratch, w, x0, x1);
    if (take_changed(row + x0, scratch + x0, x1 - x0))
        mark_columns(y, y + 1, x0, x1);
}

// The cells under columns [a, b) of screen row y below order entry i: those of the topmost
// layer under it that shows there, when it spans them all (null when it spans only some:
// then more than one layer may show through), or the blank cells when none does.
const DulmCell *cells_below(const CompositorState &s, int i, int y, int a, int b) {
    const dulm::Place *places = s.places;
    const auto spans = [&](const Layer &l) -> const DulmCell * {
        return l.rect.left <= a && l.rect.right >= b ? layer_cells(l, y, a) : nullptr;
    };
    const auto shows = [&](const Layer &l) {
        return l.buffer && y >= l.rect.top && y < l.rect.bottom && l.rect.left < b &&
               l.rect.right > a && dulm::buffer_has_cells(l.buffer);
    };
    if (y >= 0 && y < s.indexed_rows && i <= s.index_exact_end) {
        const dulm::RowEntry *e;
        const dulm::RowEntry *first = s.row_layers + s.row_first[y];
        for (const dulm::RowEntry *k = row_from(s, y, i, &e); k-- > first;) {
            const Layer l = layer_of(places[k->index]);
            if (shows(l)) return spans(l);
        }
        return s.blank_row + a;
    }
    for (int j = i - 1; j >= 0; --j) {
        const Layer l = layer_of(places[j]);
        if (shows(l)) return spans(l);
    }
    return s.blank_row + a;
}

// Row y, columns [x0, x1), of the damage of the buffer at order entry i (its layer l), as
// repaint_span_compared gives it. Where its cells cover plainly and no layer above crosses
// them, they are taken straight from its cells (the layers under it cannot show); the
// columns beside go through every layer, with the cells just taken as their context.
void repaint_row_compared(CompositorState &s, int i, const Layer &l, int y, int x0, int x1,
                          int length) {
    const VisibleRect &r = l.rect;
    const int a = std::max(r.left, x0), b = std::min(r.right, x1);
    const DulmCell *src = b - a >= kDirectSpan ? layer_cells(l, y, a) : nullptr;
    if (!src || layers_cross(i + 1, length, a, y, b, y + 1))
        return repaint_span_compared(s, y, x0, x1, length);
    DulmCell *row = final_row(y);
    // The columns beside change only by the wide-glyph repair, which the cells taken (no
    // wide glyph, no continuation) leave as it was unless the cells they replace were the
    // continuation on the left or the wide glyph on the right.
    const bool left = x0 < a && dulm::cell_continuation(row[a]), right = b < x1 && row[b - 1].width == 2;
    bool changed = false;
    const int taken = take_topmost_changed(
        row + a, src, [&] { return cells_below(s, i, y, a, b); }, b - a, &changed);
    if (changed) mark_columns(y, y + 1, a, b);
    // A cell that is not plain: the whole span through every layer (the cells taken are
    // what it gives them).
    if (taken < b - a) return repaint_span_compared(s, y, x0, x1, length);
    if (left) repaint_span_compared(s, y, x0, a, length);
    if (right) repaint_span_compared(s, y, b, x1, length);
}

// Paints the damage of a buffer at v again through every layer, compared with the screen.
void repaint_damage_compared(CompositorState &s, const DulmBuffer *b, const VisibleRect &v,
                             int length) {
    VisibleRect parts[DULM_DAMAGE_RECTS];
    const int n = damage_on_screen(b, v, parts);
    if (n > 1) dulm::change_path_counts().scattered_repaints++;
    // Its layer, when the layers are current and hold it where it shows.
    const int i = dulm::order_entry(s, b, length);
    const Layer kept = i >= 0 && i < s.layer_count ? layer_of(s.places[i]) : Layer{nullptr, {}};
    const Layer *l = kept.buffer == b && dulm::buffer_has_cells(b) && same_rect(kept.rect, v)
                         ? &kept
                         : nullptr;
    for (int k = 0; k < n; ++k) {
        const Span span = widened(parts[k], s.final.width);
        for (int y = parts[k].top; y < parts[k].bottom; ++y) {
            if (l) repaint_row_compared(s, i, *l, y, span.x0, span.x1, length);
            else repaint_span_compared(s, y, span.x0, span.x1, length);
        }
    }
}

// Adds the cells of a buffer's damage at v to *cells; false once they pass `limit`.
bool count_damage(const DulmBuffer *b, const VisibleRect &v, int64_t limit, int64_t *cells) {
    VisibleRect parts[DULM_DAMAGE_RECTS];
    const int n = damage_on_screen(b, v, parts);
    for (int k = 0; k < n; ++k)
        *cells += int64_t{parts[k].right - parts[k].left} * (parts[k].bottom - parts[k].top);
    return *cells <= limit;
}

// Each changed buffer's damage is painted through every layer on its own, so changes that lie
// on each other paint their cells once per change: past a screen's cells in all, a full
// composite (every cell once) costs less. False then.
template <class Each>
bool damage_within_screen(const dulm::CompositorState &s, Each each) {
    const int64_t limit = int64_t{s.final.width} * s.final.height;
    int64_t cells = 0;
    const bool within = each([&](const DulmBuffer *b, const VisibleRect &v) {
        return count_damage(b, v, limit, &cells);
    });
    if (!within) dulm::change_path_counts().stacked_fulls++;
    return within;
}

// Paints one damaged screen area d of the buffer at order `index`, whose visible rectangle
// is r, for the partial composite, and flags its rows for the renderer.
void repaint_part(const DulmBuffer *buffer, int length, int index, const VisibleRect &d,
                  const VisibleRect &r) {
    const int w = dulm::compositor().final.width;
    // Whether the changed buffer hides the layers under it matters only when there are any.
    const Span span = widened(d, w);
    bool below = layers_cross(0, index, span.x0, d.top, span.x1, d.bottom);
    repaint_area(length, index, d, r, below && covers_rect(buffer, covered_part(d, r, w)));
    // With the column beyond each side, which the wide-glyph repair may have painted.
    mark_columns(d.top, d.bottom, std::max(span.x0 - 1, 0), std::min(span.x1 + 1, w));
    dulm_renderer_mark_rows_dirty(d.top, d.bottom);
}

// Whether a changed buffer has cells now but had none, or the reverse, where the layers were
// last found (a frame trusts its marks and does not look at every buffer): only a full
// composite shows that.
bool cells_came_or_went(const CompositorState &s, const DulmBuffer *b, int length) {
    const int i = dulm::order_entry(s, b, length);
    if (i < 0 || !s.places[i].visible()) return false;
    return dulm::buffer_has_cells(b) != (layer_of(s.places[i]).buffer != nullptr);
}

// Whether a buffer shows, and where: its layer, or for a buffer outside the order (none
// has a place) its visible rectangle.
bool shown_at(const CompositorState &s, const DulmScene *scene, const DulmBuffer *b, int length,
              int w, int h, VisibleRect *v) {
    if (!b || !dulm::buffer_has_cells(b)) return false;
    const int i = dulm::order_entry(s, b, length);
    if (i < 0) return dulm::visible_rect(scene, b, w, h, v);
    const Layer l = layer_of(s.places[i]);
    *v = l.rect;
    return l.buffer != nullptr;
}

// Whether the final buffer holds this scene's picture at its size (its layers may have moved
// and its tree changed since), with the draw order and the hit map current; the order's
// length, or -1.
int picture_current(CompositorState &s, DulmScene *scene, int w, int h) {
    DulmFinalBuffer &f = s.final;
    if (!scene || !f.cells || f.width != w || f.height != h || s.blank_length != w ||
        s.final_scene != scene || scene->changes_pending)
        return -1;
    dulm_hit_map_build(scene);
    if (!s.hit_map.owner) return -1;
    return dulm::draw_order_length(scene);
}

// Paints again, through every layer as it lies now and compared with the screen, the areas
// where the hit map's builds found layers came, went or moved since the picture was painted
// (each a column wider on either side, for the wide-glyph repair); false when those are not
// known.
bool repaint_moved(CompositorState &s, int length) {
    const dulm::MovedAreas &moved = s.moved;
    if (!dulm::incremental_frames_on() || !moved.known || s.layer_count != length) return false;
    const int w = s.final.width, h = s.final.height;
    for (int32_t k = 0; k < moved.count; ++k) {
        const dulm::ScreenRect &r = moved.rects[k];
        const int x0 = std::max(r.left - 1, 0), x1 = std::min(r.right + 1, w);
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, h); ++y)
            if (x0 < x1) {
                repaint_span_compared(s, y, x0, x1, length);
                dulm::change_path_counts().moved_cells += uint64_t(x1 - x0);
            }
    }
    if (moved.count > 0) dulm::change_path_counts().moved_composites++;
    return true;
}

// Whether the hit map's builds know where every layer that moved since the picture lies: a
// move the marks did not tell the hit map of (by hand, outside a frame) is found now.
bool moves_found(CompositorState &s, DulmScene *scene, int length) {
    int clean = dulm::kHitMapClean;
    s.hit_map_stale.compare_exchange_strong(clean, dulm::kHitMapCheck);
    dulm_hit_map_build(scene);
    return s.layer_count == length;
}

// Raises the tops of the cells of order entry i's noted damage (its layer l) to its entry;
// false when they can no longer be raised.
bool raise_damage_tops(CompositorState &s, int i, const Layer &l) {
    VisibleRect parts[DULM_DAMAGE_RECTS];
    const int n = damage_on_screen(l.buffer, l.rect, parts);
    for (int k = 0; k < n; ++k) {
        const VisibleRect &p = parts[k];
        if (!dulm::raise_tops(s, dulm::ScreenRect{p.left, p.top, p.right, p.bottom}, i + 1))
            return false;
    }
    return true;
}

// repaint_span_compared for columns [x0, x1) of row y where each cell shows one layer's
// cell straight (s.tops_direct, as changed_columns found them): those cells, repaired and
// compared with the screen. False, nothing done, where any is not known so.
bool repaint_direct(CompositorState &s, int y, int x0, int x1) {
    const DulmCell *const *direct = s.tops_direct;
    for (int x = x0; x < x1; ++x)
        if (!direct[x]) return false;
    const int w = s.final.width;
    DulmCell *scratch = s.blank_row + s.blank_length;
    DulmCell *row = final_row(y);
    if (x0 > 0) scratch[x0 - 1] = row[x0 - 1];
    if (x1 < w) scratch[x1] = row[x1];
    for (int x = x0; x < x1; ++x) scratch[x] = *direct[x];
    // A wide glyph at an edge: the columns beyond go through every layer.
    if (const Span g = glyph_edges(row, scratch, w, x0, x1); g.x0 != x0 || g.x1 != x1)
        return false;
    repair_span(scratch, w, x0, x1);
    if (take_changed(row + x0, scratch + x0, x1 - x0)) mark_columns(y, y + 1, x0, x1);
    return true;
}

// Runs of cells the tops flag closer than this are painted as one.
constexpr int kTopsGap = 4;

// Paints again, through every layer as it lies now and compared with the screen, the cells
// whose picture the tops say may differ (`covers`: as moved_tops.h gives them, the order
// being the picture's), each run a column wider on either side for the wide-glyph repair.
void repaint_tops(CompositorState &s, int length, bool covers) {
    const int w = s.final.width;
    dulm::ensure_row_index(s, length);
    const int y1 = std::min(s.tops_bottom, s.final.height);
    const auto repaint = [&](int y, int x0, int x1) {
        dulm::change_path_counts().moved_cells += uint64_t(x1 - x0);
        if (!repaint_direct(s, y, x0, x1)) repaint_span_compared(s, y, x0, x1, length);
    };
    for (int y = std::max(s.tops_top, 0); y < y1; ++y) {
        int a, b;
        if (!dulm::changed_columns(s, y, length, covers, &a, &b)) continue;
        const int32_t *flags = s.moved_tops + int64_t{y} * s.tops_width;
        int x0 = -1, x1 = -1;  // the run being gathered
        for (int x = a; x < b;) {
            if (!flags[x]) {
                ++x;
                continue;
            }
            int e = x;
            while (e < b && flags[e]) ++e;
            const int l = std::max(x - 1, 0), r = std::min(e + 1, w);
            if (x0 >= 0 && l <= x1 + kTopsGap) {
                x1 = r;
            } else {
                if (x0 >= 0) repaint(y, x0, x1);
                x0 = l, x1 = r;
            }
            x = e;
        }
        if (x0 >= 0) repaint(y, x0, x1);
    }
}
}  // namespace

extern "C" {

DulmFinalBuffer *dulm_composite_buffer_partial(DulmScene *scene, DulmBuffer *buffer) {
    CompositorState &s = dulm::compositor();
    DulmFinalBuffer &f = s.final;
    int w, h;
    dulm::screen_size(&w, &h);
    if (!buffer || !buffer->object || !dulm::buffer_has_cells(buffer) ||
        dulm::scene_buffer(scene, buffer->object->uid) != buffer)
        return dulm_composite_scene(scene);
    int length = picture_current(s, scene, w, h);
    int index = length > 0 ? dulm::order_entry(s, buffer, length) : -1;
    if (index < 0) return dulm_composite_scene(scene);
    // Only the changed buffer's cells may differ from the picture on screen.
    if (!refresh_layers(scene, length)) return dulm_composite_scene(scene);
    dulm::forget_moved_areas(s, scene);
    if (!s.places[index].visible()) return &f;
    // Cells it has now but had not where the layers were last found: shown afresh.
    const Layer kept = layer_of(s.places[index]);
    if (kept.buffer != buffer) return dulm_composite_scene(scene);
    const VisibleRect r = kept.rect;
    // The buffer's rows count as changed for the renderer; only its damaged ones are painted.
    dulm::renderer_count_rows_changed(r.top, r.bottom);
    VisibleRect parts[DULM_DAMAGE_RECTS];
    const int n = damage_on_screen(buffer, r, parts);
    dulm::forget_buffer_damage(buffer);
    if (n > 1) dulm::change_path_counts().scattered_repaints++;
    for (int k = 0; k < n; ++k) repaint_part(buffer, length, index, parts[k], r);
    return &f;
}

DulmFinalBuffer *dulm_composite_scene_changes(DulmScene *scene, const int32_t *uids, int count) {
    CompositorState &s = dulm::compositor();
    int w, h;
    dulm::screen_size(&w, &h);
    const int32_t scrolled = dulm::scrolled_uid(dulm::kScrollComposite);
    int length = count >= 0 && (uids || count == 0) ? picture_current(s, scene, w, h) : -1;
    // A scroll whose other changes lie in the scrolled container's subtree (what the scroll
    // moved under the pointer drawn again) is a step too.
    if (length > 0 && count >= 1 && scrolled > 0 && s.final_generation == scene->generation &&
        composite_scroll_step(s, scene, scrolled, length, scrolled, uids, count)) {
        dulm::forget_scrolled(dulm::kScrollComposite);
        return &s.final;
    }
    if (length < 0) return dulm_composite_scene(scene);
    // Where layers moved, every buffer whose damage says it changed is painted, as a full
    // composite would.
    if (!refresh_layers(scene, length)) return dulm::composite_noted_changes(scene);
    for (int k = 0; k < count; ++k)
        if (cells_came_or_went(s, dulm::scene_buffer(scene, uids[k]), length))
            return dulm_composite_scene(scene);
    // Each changed buffer where it shows, to `fn` until it answers false.
    const auto each_shown = [&](auto fn) {
        for (int k = 0; k < count; ++k) {
            const DulmBuffer *b = dulm::scene_buffer(scene, uids[k]);
            VisibleRect v;
            if (shown_at(s, scene, b, length, w, h, &v) && !fn(b, v)) return false;
        }
        return true;
    };
    if (!damage_within_screen(s, each_shown)) return dulm_composite_scene(scene);
    each_shown([&](const DulmBuffer *b, const VisibleRect &v) {
        repaint_damage_compared(s, b, v, length);
        return true;
    });
    for (int k = 0; k < count; ++k) dulm::forget_buffer_damage(dulm::scene_buffer(scene, uids[k]));
    dulm::forget_moved_areas(s, scene);
    return &s.final;
}

}  // extern "C"

namespace dulm {

DulmFinalBuffer *composite_noted_changes(DulmScene *scene) {
    CompositorState &s = compositor();
    int w, h;
    screen_size(&w, &h);
    int length = picture_current(s, scene, w, h);
    if (length > 0 && noted_scroll_step(s, scene, length)) return &s.final;
    if (length < 0) return dulm_composite_scene(scene);
    // Layers moved, or the tree changed, since the picture was painted.
    const bool moved = !refresh_layers(scene, length);
    if (moved && !moves_found(s, scene, length)) return dulm_composite_scene(scene);
    // The order entries whose buffers say they changed: those the damaged list names, or
    // every entry when it does not name them all.
    const int32_t *uids = nullptr;
    int32_t listed = 0;
    const bool named = damaged_list(&uids, &listed);
    const auto entry = [&](int32_t k) {
        return named ? order_entry(s, scene_buffer(scene, uids[k]), length) : int(k);
    };
    const int32_t count = named ? listed : length;
    for (int32_t k = 0; k < count; ++k) {
        const int i = entry(k);
        const DulmBuffer *b = i >= 0 ? s.places[i].buffer : nullptr;
        if (b && dulm::extra(b).damage.changed && cells_came_or_went(s, b, length))
            return dulm_composite_scene(scene);
    }
    s.unlisted_change = false;  // every changed buffer says so in its damage
    // The layers say where every shown buffer lies, and that it has cells. Where layers
    // moved in the picture's tree, their tops and those of the damage give the cells to
    // paint again, when known; else the areas they moved in are painted, then the damage.
    const bool same_tree = scene->generation == s.final_generation;
    bool tops = moved && same_tree && incremental_frames_on() && s.moved.tops && tops_for(s, w, h);
    const bool shifted = tops && s.tops_top < s.tops_bottom;
    for (int32_t k = 0; tops && k < count; ++k) {
        const int i = entry(k);
        const Layer l = i >= 0 ? layer_of(s.places[i]) : Layer{nullptr, {}};
        if (l.buffer && dulm::extra(l.buffer).damage.changed) tops = raise_damage_tops(s, i, l);
    }
    if (tops) {
        repaint_tops(s, length, same_tree);
        if (shifted) change_path_counts().moved_composites++;
    } else {
        // Each layer whose buffer's damage says it changed, to `fn` until it answers false.
        const auto each_changed = [&](auto fn) {
            for (int32_t k = 0; k < count; ++k) {
                const int i = entry(k);
                const Layer l = i >= 0 ? layer_of(s.places[i]) : Layer{nullptr, {}};
                if (l.buffer && dulm::extra(l.buffer).damage.changed && !fn(l.buffer, l.rect))
                    return false;
            }
            return true;
        };
        if (!damage_within_screen(s, each_changed) || (moved && !repaint_moved(s, length)))
            return dulm_composite_scene(scene);
        each_changed([&](const DulmBuffer *b, const VisibleRect &v) {
            repaint_damage_compared(s, b, v, length);
            return true;
        });
    }
    if (moved) {
        forget_scrolled(kScrollComposite);  // painted where it moved
        s.final_layers_version = s.layers_version;
        s.final_generation = scene->generation;
        picture_shows_layers(s, scene);
    }
    forget_noted_damage(s, scene, length);
    change_path_counts().noted_composites++;
    forget_moved_areas(s, scene);
    return &s.final;
}

}  // namespace dulm
