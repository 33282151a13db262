// The scroll step: one scrollable container alone changed (its offset, its own cells), so
// only its rectangle is painted again (see below).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compose/blend.h"
#include "compose/paint_rows.h"
#include "compose/scroll_rows.h"
#include "core/registry_internal.h"
#include "render/renderer_internal.h"
#include "scene/buffer_extra.h"

namespace dulm::paint {

namespace {

// One scrollable container alone changed (its offset, its own cells): only its rectangle is
// painted again. The layers below and above it lie where they did; its descendants are found
// by the rows they may show on, so those scrolled out of sight cost nothing. Their places are
// brought up to date first (a scrolled container's placing visits only what its viewport
// showed or shows), and the step paints the layers they give.

// The layer the place of the order's entry i paints.
inline Layer layer_at(int i) { return layer_of(dulm::compositor().places[i]); }

// Paints, for screen row y, the container's descendants that may show on it.
void paint_descendants(DulmCell *row, int y, int x0, int x1, const dulm::ScrollRows &rows,
                       int64_t content_row) {
    if (content_row < rows.row0 || content_row >= rows.row0 + rows.rows) return;
    const int64_t r = content_row - rows.row0;
    for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k) {
        const int32_t i = dulm::position_at(rows, k);
        if (i >= 0) paint_layer(row, layer_at(i), y, x0, x1, false);
    }
}

// What one step paints with: the container's order position and subtree, the layers above
// it, the viewport's rows and the container's vertical offset.
struct Step {
    DulmScene *scene;
    const dulm::ScrollRows &rows;
    int at, length;
    int vy0, vy1;
    int64_t scroll_y;
    int vx0, vx1;  // the viewport's columns, which clip the descendants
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
    if (y >= st.vy0 && y < st.vy1 && x0 < st.vx1 && x1 > st.vx0)
        paint_descendants(scratch, y, x0, x1, st.rows, int64_t{y} + st.scroll_y);
    paint_row(scratch, y, x0, x1, st.rows.end, st.length, -1);
    repair_span(scratch, w, x0, x1);
    return take_changed(row + x0, scratch + x0, x1 - x0);
}

// The topmost descendant shown on row y, or null; its entry in the rows' index in *entry.
const Layer *top_descendant(const Step &st, int y, int32_t *entry, Layer *out) {
    const int64_t r = int64_t{y} + st.scroll_y - st.rows.row0;
    if (y < st.vy0 || y >= st.vy1 || r < 0 || r >= st.rows.rows) return nullptr;
    for (int32_t k = st.rows.row_first[r + 1] - 1; k >= st.rows.row_first[r]; --k) {
        const int32_t i = dulm::position_at(st.rows, k);
        if (i < 0) continue;
        const Layer l = layer_at(i);
        if (l.buffer && y >= l.rect.top && y < l.rect.bottom) {
            *entry = k;
            *out = l;
            return out;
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
        const Layer l = layer_at(i);
        if (shows(l)) return spans(l);
    }
    const Layer container = layer_of(dulm::compositor().places[st.at]);
    return shows(container) ? spans(container) : nullptr;
}

// Columns [a, b) of the container on row y taken from the container's own cells while they
// cover plainly, or -1 where one does not.
int take_container(const Layer &container, DulmCell *row, int y, int a, int b, bool *changed) {
    if (a >= b) return 0;
    const int n = take_plain_changed(row + a, layer_cells(container, y, a), b - a, changed);
    return n == b - a ? 0 : -1;
}

// Row y of the step where its descendants shown there lie side by side, from left to right,
// and nothing above the container crosses the row: each descendant's cells taken over the
// container's, and the columns between them (the gaps of a row of widgets) from the
// container's cells, in one pass along the row. 1 or 0 for whether a cell changed; -1 when
// the row is not of that kind (any cells taken until then are what every layer painted gives
// them; *changed says whether any of those changed).
int step_row_side_by_side(const Step &st, int y, int x0, int x1, bool *changed) {
    if (y < st.vy0 || y >= st.vy1) return -1;
    const int64_t r = int64_t{y} + st.scroll_y - st.rows.row0;
    if (r < 0 || r >= st.rows.rows) return -1;
    const Layer container = layer_at(st.at);
    const int a0 = std::max(container.rect.left, x0), b0 = std::min(container.rect.right, x1);
    if (!container.buffer || !dulm::buffer_has_cells(container.buffer) || a0 >= b0 ||
        y < container.rect.top || y >= container.rect.bottom ||
        layers_cross(st.rows.end, st.length, a0, y, b0, y + 1))
        return -1;
    DulmCell *row = final_row(y);
    int x = a0;  // the columns before x are taken
    for (int32_t k = st.rows.row_first[r]; k < st.rows.row_first[r + 1]; ++k) {
        const int32_t i = dulm::position_at(st.rows, k);
        if (i < 0) continue;
        const Layer l = layer_at(i);
        if (!l.buffer || !dulm::buffer_has_cells(l.buffer) || y < l.rect.top || y >= l.rect.bottom)
            continue;  // paints nothing on the row
        const int a = std::max(l.rect.left, a0), b = std::min(l.rect.right, b0);
        if (a >= b) continue;
        if (a < x || take_container(container, row, y, x, a, changed) < 0) return -1;
        const int n = take_topmost_changed(
            row + a, layer_cells(l, y, a), [&] { return layer_cells(container, y, a); }, b - a,
            changed);
        if (n < b - a) return -1;
        x = b;
    }
    if (take_container(container, row, y, x, b0, changed) < 0) return -1;
    // The columns beside, whose wide-glyph repair reads the cells taken.
    if (x0 < a0) *changed |= step_span(st, y, x0, a0, nullptr, row + a0);
    if (b0 < x1) *changed |= step_span(st, y, b0, x1, row + b0 - 1, nullptr);
    return *changed ? 1 : 0;
}

// Row y, columns [x0, x1), of the step. Where nothing above the container crosses the cells
// of the topmost descendant on the row, those that cover plainly are taken straight from its
// cells (the layers under it cannot show), and those without colours of their own are
// blended onto the plain cells of the one layer under them. The columns beside go through
// the scratch row.
bool step_row(const Step &st, int y, int x0, int x1) {
    bool side_by_side = false;
    if (const int got = step_row_side_by_side(st, y, x0, x1, &side_by_side); got >= 0) return got;
    // Cells taken before the row showed itself of another kind are kept, and counted.
    if (side_by_side) return step_span(st, y, x0, x1, nullptr, nullptr) || true;
    int32_t entry = 0;
    Layer top{};
    const Layer *l = top_descendant(st, y, &entry, &top);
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

// ---- rows moved ------------------------------------------------------------------------
// A picture painted by a step shows its container's viewport at the offset it had then.
// When the next step finds the container scrolled vertically alone (same tree, nothing in
// its subtree moved or made, nothing outside it over the viewport, its own cells alike on
// the rows compared), the viewport's rows still shown take the picture's rows the offset's
// rows further on: each cell that looks different is taken, as painting would take it. Only
// the rows that come into view, the rows of buffers drawn since, and rows whose edges hold
// part of a wide glyph are painted through the layers.

// The container of the last step, and the offset and viewport the picture shows it at, for
// the tree and the layers' version the picture was painted at.
struct Shown {
    const DulmScene *scene = nullptr;
    const DulmCell *cells = nullptr;
    int uid = 0, w = 0, h = 0, sx = 0, sy = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint64_t version = 0, generation = 0;
};
Shown g_shown;

// Per screen row, whether the step paints it through the layers (1) or moves it (0).
uint8_t *g_paint = nullptr;
int g_paint_length = 0;

uint8_t *paint_flags(int h) {
    if (g_paint_length < h) {
        auto *bigger = static_cast<uint8_t *>(dulm_malloc(size_t(h)));
        if (!bigger) return nullptr;
        dulm_free(g_paint);
        g_paint = bigger;
        g_paint_length = h;
    }
    std::memset(g_paint, 0, size_t(h));
    return g_paint;
}

// The viewport [x0, x1) x [y0, y1) and the rows it moves by.
struct Moved {
    int x0, y0, x1, y1, dy;
    bool moves(int y) const { return y >= y0 && y < y1 && y + dy >= y0 && y + dy < y1; }
};

inline bool narrow(const DulmCell &c) { return c.width <= 1 && !dulm::cell_continuation(c); }

// Flags the screen rows [a, b) (clipped to the screen) to be painted.
void flag_rows(uint8_t *paint, int h, int64_t a, int64_t b) {
    for (int64_t y = std::max<int64_t>(a, 0); y < b && y < h; ++y) paint[y] = 1;
}

// Flags the rows a changed buffer's damage covers where it lies now; for the container
// itself, whose cells beside the viewport are painted in any case, the rows where its damage
// crosses the viewport and those that take them (they showed its cells as they were).
// Whether the container's damage crossed the viewport.
bool flag_damage(const Layer &l, bool container, const Moved &m, uint8_t *paint, int h) {
    const DulmDamage &d = dulm::extra(l.buffer).damage;
    if (!d.changed) return false;
    const int n = d.known ? std::min<int>(d.count, DULM_DAMAGE_RECTS) : 1;
    bool crossed = false;
    for (int k = 0; k < n; ++k) {
        int64_t a = l.rect.top, b = l.rect.bottom;
        if (d.known) {
            a = std::max<int64_t>(a, l.rect.origin_y + d.rects[k].y0);
            b = std::min<int64_t>(b, l.rect.origin_y + d.rects[k].y1);
        }
        if (container) {
            const int64_t x0 = d.known ? l.rect.origin_x + d.rects[k].x0 : INT64_MIN;
            const int64_t x1 = d.known ? l.rect.origin_x + d.rects[k].x1 : INT64_MAX;
            a = std::max<int64_t>(a, m.y0), b = std::min<int64_t>(b, m.y1);
            if (a >= b || x1 <= m.x0 || x0 >= m.x1) continue;
            crossed = true;
            flag_rows(paint, h, a - m.dy, b - m.dy);
        }
        flag_rows(paint, h, a, b);
    }
    return crossed;
}

// Whether the container's own cells are alike on every row of its viewport, as last found
// for its cell array, size and viewport; it holds while none of its damage crosses the
// viewport (the changed list names every buffer whose cells changed).
struct Alike {
    const DulmCell *pixels = nullptr;
    int uid = 0, width = 0, height = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool alike = false;
};
Alike g_alike;

bool container_rows_alike(const Layer &container, int uid, const Moved &m, bool touched) {
    Alike &a = g_alike;
    const DulmBuffer *b = container.buffer;
    if (touched || a.pixels != b->pixels || a.uid != uid || a.width != b->width ||
        a.height != b->height || a.x0 != m.x0 || a.y0 != m.y0 || a.x1 != m.x1 || a.y1 != m.y1) {
        a = Alike{b->pixels, uid, b->width, b->height, m.x0, m.y0, m.x1, m.y1, true};
        const size_t bytes = size_t(m.x1 - m.x0) * sizeof(DulmCell);
        const DulmCell *first = layer_cells(container, m.y0, m.x0);
        for (int y = m.y0 + 1; y < m.y1 && a.alike; ++y)
            a.alike = std::memcmp(layer_cells(container, y, m.x0), first, bytes) == 0;
    }
    return a.alike;
}

// Whether the viewport's rows may be moved, and the rows to paint in *paint.
bool rows_move(CompositorState &s, const Step &st, const Layer &container, int uid, int sx,
               const int32_t *changed, int32_t count, Moved &m, uint8_t **paint) {
    const Shown &g = g_shown;
    const int h = s.final.height;
    if (g.scene != st.scene || g.uid != uid || g.cells != s.final.cells || g.w != s.final.width ||
        g.h != h || g.version != s.final_layers_version ||
        g.generation != st.scene->generation || g.sx != sx || g.x0 != m.x0 || g.y0 != m.y0 ||
        g.x1 != m.x1 || g.y1 != m.y1 || s.unlisted_change)
        return false;
    m.dy = int(st.scroll_y) - g.sy;
    const dulm::StepNotes &notes = dulm::step_notes(dulm::kScrollComposite);
    const VisibleRect &c = container.rect;
    if (m.dy == 0 || std::abs(m.dy) >= m.y1 - m.y0 || notes.moved_count || notes.entered_count ||
        notes.lost_count || !dulm::buffer_has_cells(container.buffer) || c.left > m.x0 ||
        c.right < m.x1 || c.top > m.y0 || c.bottom < m.y1 ||
        layers_cross(0, st.at, m.x0, m.y0, m.x1, m.y1) ||
        layers_cross(st.rows.end, st.length, m.x0, m.y0, m.x1, m.y1))
        return false;
    uint8_t *flags = paint_flags(h);
    if (!flags) return false;
    bool touched = false;  // the container's damage crosses the viewport
    for (int32_t k = 0; k < count; ++k) {
        const int i = dulm::order_entry(s, dulm::scene_buffer(st.scene, changed[k]), st.length);
        const Layer l = i >= 0 ? layer_at(i) : Layer{};
        if (l.buffer) touched |= flag_damage(l, i == st.at, m, flags, h);
    }
    const int n = m.x1 - m.x0;
    const bool alike = container_rows_alike(container, uid, m, touched);
    for (int y = m.y0; y < m.y1; ++y) {
        if (!m.moves(y)) {
            flags[y] = 1;
            continue;
        }
        const DulmCell *from = final_row(y + m.dy) + m.x0;
        if (!narrow(from[0]) || !narrow(from[n - 1]) ||
            (!alike && std::memcmp(layer_cells(container, y, m.x0),
                                   layer_cells(container, y + m.dy, m.x0),
                                   size_t(n) * sizeof(DulmCell)) != 0))
            flags[y] = 1;
    }
    *paint = flags;
    return true;
}

// Copies n cells of another row over a row; whether any looks different. Rows the step
// moves mostly differ, so the cells are copied whole (cells that look alike have the same
// colours, and so the same quantised ones when cached), after a byte comparison that finds
// the first difference.
bool take_row(DulmCell *row, const DulmCell *src, int n) {
    const size_t bytes = size_t(n) * sizeof(DulmCell);
    if (std::memcmp(row, src, bytes) == 0) return false;
    bool changed = false;
    for (int x = 0; x < n && !changed; ++x) changed = !dulm::cell_same_look(row[x], src[x]);
    std::memcpy(row, src, bytes);
    return changed;
}

// Moves the viewport's rows not flagged, in the order that reads each row before it is
// written; per row in the paint flags whether a cell changed (2), and whether the row it
// came from held what the last render left there (4: nothing flagged it since).
void move_rows(const Moved &m, uint8_t *paint) {
    const int n = m.x1 - m.x0;
    const uint8_t *written = dulm::compositor().final.row_dirty;
    const auto move = [&](int y) {
        if (paint[y] || !m.moves(y)) return;
        if (written && !written[y + m.dy]) paint[y] |= 4;
        if (take_row(final_row(y) + m.x0, final_row(y + m.dy) + m.x0, n)) paint[y] |= 2;
    };
    if (m.dy > 0)
        for (int y = m.y0; y < m.y1; ++y) move(y);
    else
        for (int y = m.y1 - 1; y >= m.y0; --y) move(y);
}

// The columns beside the viewport of a moved row, painted through every layer; whether a
// cell changed.
bool beside_moved(const Step &st, const Moved &m, int y, int x0, int x1) {
    DulmCell *row = final_row(y);
    bool changed = false;
    if (x0 < m.x0) changed |= step_span(st, y, x0, m.x0, nullptr, row + m.x0);
    if (m.x1 < x1) changed |= step_span(st, y, m.x1, x1, row + m.x1 - 1, nullptr);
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
    if (at >= s.places_length || s.places[at].buffer != sb) return false;
    const Layer was = layer_of(s.places[at]);
    const int w = s.final.width;
    dulm::update_places(scene, length, w, s.final.height);
    if (s.places_length != length || s.layer_count != length) return false;
    const Layer now = layer_of(s.places[at]);
    // The container itself lies where it did, and shows its cells; where the hit map's builds
    // found layers moved since the picture was painted lies in its rectangle; and its
    // descendants moved since (otherwise the listed path repaints the damage as it would).
    if (!now.buffer || !dulm::same_layer(now, was) || !moved_within(s.moved, now.rect) ||
        s.layers_version == s.final_layers_version)
        return false;
    int32_t vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0;
    const bool viewport = dulm::viewport_area(sb, w, s.final.height, &vx0, &vy0, &vx1, &vy1);
    int sx = 0, sy = 0;
    dulm::scroll_offset_of(scene, sb, &sx, &sy);
    if (!viewport) vy0 = vy1 = 0;
    const auto [x0, x1] = widened(now.rect, w);
    const Step st{scene, rows, at, length, vy0, vy1, sy, vx0, vx1};
    Moved m{vx0, vy0, vx1, vy1, 0};
    uint8_t *paint = nullptr;
    const bool moving = viewport && rows_move(s, st, now, uid, sx, changed, count, m, &paint);
    if (moving) {
        move_rows(m, paint);
        dulm::change_path_counts().moved_step_rows++;
    }
    for (int y = now.rect.top; y < now.rect.bottom; ++y) {
        const bool moved = moving && m.moves(y) && !(paint[y] & 1);
        if (!(moved ? beside_moved(st, m, y, x0, x1) || (paint[y] & 2) : step_row(st, y, x0, x1)))
            continue;
        // The renderer takes the keys of the columns moved from those the row had.
        if (moved && (paint[y] & 4))
            dulm::final_buffer_mark_moved_row(&s.final, y, y + m.dy, m.x0, m.x1);
        else
            mark_rows(y, y + 1);
    }
    s.final_layers_version = s.layers_version;  // the picture shows every layer where it lies
    g_shown.scene = scene;
    g_shown.uid = uid;
    picture_shows_layers(s, scene);
    forget_noted_damage(s, scene, length);
    dulm::watch_freed_scenes();
    dulm::change_path_counts().scroll_steps++;
    return true;
}

void picture_shows_layers(const CompositorState &s, const DulmScene *scene) {
    Shown &g = g_shown;
    const DulmBuffer *b = g.scene == scene ? dulm::scene_buffer(scene, g.uid) : nullptr;
    if (!b || !buffer_scrollable(b) ||
        !dulm::viewport_area(b, s.final.width, s.final.height, &g.x0, &g.y0, &g.x1, &g.y1)) {
        g = Shown{};
        return;
    }
    dulm::scroll_offset_of(scene, b, &g.sx, &g.sy);
    g.cells = s.final.cells;
    g.w = s.final.width;
    g.h = s.final.height;
    g.version = s.final_layers_version;
    g.generation = scene->generation;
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
