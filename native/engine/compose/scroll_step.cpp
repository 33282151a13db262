// The scroll step: one scrollable container alone changed (its offset, its own cells), so
// only its rectangle is painted again (see below).
#include "compose/paint_rows.h"
#include "compose/scroll_rows.h"
#include "core/registry_internal.h"

namespace dulm::paint {

namespace {

// One scrollable container alone changed (its offset, its own cells): only its rectangle is
// painted again. The layers below and above it lie where they did; its descendants are found
// by the rows they may show on, so those scrolled out of sight cost nothing. The layers kept
// for the descendants are brought up to date, so that the next composite takes the path it
// would have taken after a full one.

// Where the order's buffer at `i` lies now, found by walking its ancestors once (the places
// of the scrolled container's descendants are not current during the step), and the layer
// that place paints (a null buffer when it shows nothing).
struct StepEntry {
    dulm::Place place;
    Layer layer;
};

StepEntry step_entry(DulmScene *scene, int i) {
    CompositorState &s = dulm::compositor();
    const DulmBuffer *b = dulm::scene_buffer(scene, s.order[i]);
    if (!b) return StepEntry{dulm::Place{}, Layer{nullptr, {}}};
    const dulm::Place p = dulm::walked_place(scene, b, s.final.width, s.final.height);
    return StepEntry{p, layer_of(p)};
}

Layer layer_at(DulmScene *scene, int i) { return step_entry(scene, i).layer; }

dulm::StepCache<StepEntry> g_step_entries;

// The step's entry at order position i, walked once a step.
const StepEntry &step_at(DulmScene *scene, int i) {
    return g_step_entries.at(i, [&](int k) { return step_entry(scene, k); });
}


// Paints, for screen row y, the container's descendants that may show on it.
void paint_descendants(DulmScene *scene, DulmCell *row, int y, int x0, int x1,
                       const dulm::ScrollRows &rows, int64_t content_row) {
    if (content_row < rows.row0 || content_row >= rows.row0 + rows.rows) return;
    const int64_t r = content_row - rows.row0;
    for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k) {
        const int32_t i = dulm::position_at(rows, k);
        if (i >= 0) paint_layer(row, step_at(scene, i).layer, y, x0, x1, false);
    }
}

// Stores where the descendants lie now (their places, which give their layers); true when
// any moved. Only those shown at the offset the stored places were placed at (`was_y`) or
// now (`scroll_y`) can have moved, and the index finds both on the viewport's rows `y0` to
// `y1`.
bool keep_descendant_layers(CompositorState &s, DulmScene *scene, const dulm::ScrollRows &rows,
                            int y0, int y1, int64_t scroll_y, int64_t was_y) {
    bool moved = false, kept = false;
    const auto keep = [&](int i) {
        const StepEntry &now = step_at(scene, i);
        if (!dulm::same_layer(now.layer, layer_of(s.places[i]))) moved = true;
        const DulmBuffer *b = now.place.buffer;
        s.places[i] = now.place;
        s.rects_low = std::min(s.rects_low, i);
        s.rects_high = std::max(s.rects_high, i + 1);
        s.hit_low = std::min(s.hit_low, i);
        // A scrollable descendant's view goes with its place.
        if (b && s.places[i].rect.scroll_uid == s.order[i])
            dulm::set_frame_view(s, s.order[i], dulm::scroll_view(b));
        kept = true;
    };
    dulm::each_on_rows(rows, y0, y1, scroll_y, keep);
    dulm::each_on_rows(rows, y0, y1, was_y, keep);
    // The row index lists them where they were, and the hit map claimed from where they
    // were: every consumer but this step places the layers again first (the scroll moved
    // the place epoch), and the places written here count as moved for it, which makes the
    // index again and has the hit map compare.
    if (kept) ++s.rects_version, ++s.places_version;
    return moved;
}

// What one step paints with: the container's order position and subtree, the layers above
// it, the viewport's rows and the container's vertical offset.
struct Step {
    DulmScene *scene;
    const dulm::ScrollRows &rows;
    int at, length;
    int vy0, vy1;
    int64_t scroll_y;
};

// Paints columns [x0, x1) of row y through every layer into the scratch row, the cells
// beside it (`left`, `right`: -1 for the final row's) as the wide-glyph repair's context, and
// takes the cells that changed; true when any did.
bool step_span(const Step &st, int y, int x0, int x1, const DulmCell *left, const DulmCell *right) {
    CompositorState &s = dulm::compositor();
    const int w = s.final.width;
    DulmCell *scratch = s.blank_row + s.blank_length;
    DulmCell *row = final_row(y);
    if (x0 > 0) scratch[x0 - 1] = left ? *left : row[x0 - 1];
    if (x1 < w) scratch[x1] = right ? *right : row[x1];
    blank_span(scratch, x0, x1);
    paint_row(scratch, y, x0, x1, 0, st.at + 1, -1);
    if (y >= st.vy0 && y < st.vy1)
        paint_descendants(st.scene, scratch, y, x0, x1, st.rows, int64_t{y} + st.scroll_y);
    paint_row(scratch, y, x0, x1, st.rows.end, st.length, -1);
    repair_span(scratch, w, x0, x1);
    return take_changed(row + x0, scratch + x0, x1 - x0);
}

// The topmost descendant shown on row y, or null; its entry in the rows' index in *entry.
const Layer *top_descendant(const Step &st, int y, int32_t *entry) {
    const int64_t r = int64_t{y} + st.scroll_y - st.rows.row0;
    if (y < st.vy0 || y >= st.vy1 || r < 0 || r >= st.rows.rows) return nullptr;
    for (int32_t k = st.rows.row_first[r + 1] - 1; k >= st.rows.row_first[r]; --k) {
        const int32_t i = dulm::position_at(st.rows, k);
        if (i < 0) continue;
        const Layer &l = step_at(st.scene, i).layer;
        if (l.buffer && y >= l.rect.top && y < l.rect.bottom) {
            *entry = k;
            return &l;
        }
    }
    return nullptr;
}

// The cells under columns [a, b) of row y below the descendant at `entry` of the rows' index:
// those of the topmost descendant under it that shows there, or else of the container, when
// that layer spans them all; null when it spans only some.
const DulmCell *step_cells_below(const Step &st, int y, int32_t entry, int a, int b) {
    const auto shows = [&](const Layer &l) {
        return l.buffer && y >= l.rect.top && y < l.rect.bottom && l.rect.left < b &&
               l.rect.right > a;
    };
    const auto spans = [&](const Layer &l) -> const DulmCell * {
        return l.rect.left <= a && l.rect.right >= b ? layer_cells(l, y, a) : nullptr;
    };
    const int64_t r = int64_t{y} + st.scroll_y - st.rows.row0;
    for (int32_t k = entry - 1; k >= st.rows.row_first[r]; --k) {
        const int32_t i = dulm::position_at(st.rows, k);
        if (i < 0) continue;
        const Layer &l = step_at(st.scene, i).layer;
        if (shows(l)) return spans(l);
    }
    const Layer container = layer_of(dulm::compositor().places[st.at]);
    return shows(container) ? spans(container) : nullptr;
}

// Row y, columns [x0, x1), of the step. Where nothing above the container crosses the cells
// of the topmost descendant on the row, those that cover plainly are taken straight from its
// cells (the layers under it cannot show), and those without colours of their own are
// blended onto the plain cells of the one layer under them. The columns beside go through
// the scratch row.
bool step_row(const Step &st, int y, int x0, int x1) {
    int32_t entry = 0;
    const Layer *l = top_descendant(st, y, &entry);
    const int a = l ? std::max(l->rect.left, x0) : 0, b = l ? std::min(l->rect.right, x1) : 0;
    if (!l || b - a < kDirectSpan || layers_cross(st.rows.end, st.length, a, y, b, y + 1))
        return step_span(st, y, x0, x1, nullptr, nullptr);
    const DulmCell *src = layer_cells(*l, y, a);
    DulmCell *row = final_row(y);
    bool changed = false;
    // A cell of neither kind: the whole row through every layer (the cells taken are what it
    // gives them).
    if (take_topmost_changed(
            row + a, src, [&] { return step_cells_below(st, y, entry, a, b); }, b - a,
            &changed) < b - a)
        return step_span(st, y, x0, x1, nullptr, nullptr) || changed;
    if (x0 < a) changed |= step_span(st, y, x0, a, nullptr, row + a);
    if (b < x1) changed |= step_span(st, y, b, x1, row + b - 1, nullptr);
    return changed;
}

// Whether every area the hit map's builds found moved, when they know them, lies in `r`.
bool moved_within(const dulm::MovedAreas &m, const VisibleRect &r) {
    for (int32_t k = 0; m.known && k < m.count; ++k) {
        const dulm::ScreenRect &a = m.rects[k];
        if (a.left < r.left || a.top < r.top || a.right > r.right || a.bottom > r.bottom)
            return false;
    }
    return true;
}

// Whether each of the `count` changed buffers is the container `rows` indexes or lies in its
// subtree.
bool changed_in_subtree(const CompositorState &s, const DulmScene *scene, int length,
                        const dulm::ScrollRows &rows, const int32_t *uids, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const int i = dulm::order_entry(s, dulm::scene_buffer(scene, uids[k]), length);
        if (i < rows.first - 1 || i >= rows.end) return false;
    }
    return true;
}

}  // namespace

// The step, when it applies: a composite of the scrolled container, taken only when its
// descendants moved (otherwise the listed path repaints its damage as it would), and when
// whatever else changed since the picture was painted lies in its subtree: the `count`
// changed buffers, those that moved and those made there (its rectangle, which clips them,
// is painted again). The layers outside it were kept with their entries through the order's
// patches. It does what the full composite would, which repaints every row and finds changes
// only in the container's rectangle: those rows are flagged whole and every damage is
// forgotten.
bool composite_scroll_step(CompositorState &s, DulmScene *scene, int uid, int length,
                           int32_t scrolled, const int32_t *changed, int32_t count) {
    // A buffer resized in the frame noted its move, which the notes below hold.
    if (!dulm::incremental_frames_on() || scrolled != uid || s.layer_count != length ||
        s.places_scene != scene ||
        s.places_order_stamp != s.order_stamp || s.cache_scene != scene)
        return false;
    dulm::ScrollRows rows;
    const DulmBuffer *sb = dulm::step_container(scene, s.order, length, uid, &rows);
    if (!sb || !changed_in_subtree(s, scene, length, rows, changed, count) ||
        !dulm::notes_inside(dulm::kScrollComposite, scene, length, rows))
        return false;
    const int at = rows.first - 1;
    const Layer now = layer_at(scene, at);
    // The container itself lies where it did, and shows its cells; where the hit map's builds
    // found layers moved since the picture was painted lies in its rectangle.
    if (!now.buffer || !dulm::same_layer(now, layer_of(s.places[at])) ||
        !moved_within(s.moved, now.rect) || !g_step_entries.begin(length))
        return false;
    const int w = s.final.width;
    int32_t vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0;
    const bool viewport = dulm::viewport_area(sb, w, s.final.height, &vx0, &vy0, &vx1, &vy1);
    int sx = 0, sy = 0;
    dulm::scroll_offset_of(scene, sb, &sx, &sy);
    if (!viewport) vy0 = vy1 = 0;
    // The stored layers of its descendants are where its offset at its last placing put them.
    dulm::ScrollView was{};
    if (at >= s.places_length || s.places[at].buffer != sb ||
        !dulm::frame_view(s, sb->object->uid, &was))
        return false;
    const int64_t was_y = was.scroll_y;
    const bool moved = keep_descendant_layers(s, scene, rows, vy0, vy1, sy, was_y);
    dulm::refresh_place(scene, at);
    if (!moved) return false;
    const auto [x0, x1] = widened(now.rect, w);
    const Step st{scene, rows, at, length, vy0, vy1, sy};
    for (int y = now.rect.top; y < now.rect.bottom; ++y)
        if (step_row(st, y, x0, x1)) mark_rows(y, y + 1);
    forget_noted_damage(s, scene, length);
    dulm::watch_freed_scenes();
    dulm::change_path_counts().scroll_steps++;
    return true;
}

// A frame whose changes since the picture was painted all lie in one scrolled container's
// subtree (its offset; buffers made, moved or drawn there, each named in the damaged list)
// takes the step, however many buffers changed and whether or not the tree did.
bool noted_scroll_step(CompositorState &s, DulmScene *scene, int length) {
    const int32_t scrolled = dulm::scrolled_uid(dulm::kScrollComposite);
    const int32_t *uids = nullptr;
    int32_t listed = 0;
    if (scrolled <= 0 || !dulm::damaged_list(&uids, &listed) ||
        !composite_scroll_step(s, scene, scrolled, length, scrolled, uids, listed))
        return false;
    dulm::forget_scrolled(dulm::kScrollComposite);
    s.unlisted_change = false;  // every changed buffer was in the rectangle painted
    return true;
}

}  // namespace dulm::paint
