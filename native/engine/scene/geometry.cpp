// Layout slots and rectangles, geometry resolution against the parent's content area, and
// where a buffer is visible on screen after its scrolling ancestors.
#include <algorithm>
#include <climits>
#include <cmath>

#include "scene/buffer_extra.h"
#include "dulm.h"
#include "door/changes.h"
#include "core/parent_table.h"
#include "core/registry_internal.h"
#include "scene/scene_internal.h"

namespace {

// A single-precision product truncated toward zero: NaN gives 0, values beyond the
// 32-bit range saturate.
int64_t scaled(int64_t extent, float fraction) {
    float p = float(extent) * fraction;
    if (std::isnan(p)) return 0;
    if (p >= 2147483648.0f) return INT32_MAX;
    if (p <= -2147483648.0f) return INT32_MIN;
    return int64_t(int32_t(p));
}

bool scrollable(const DulmBuilderEntry *entry) {
    const DulmBuilderDesc *d = entry ? entry->desc : nullptr;
    return d && d->get_scroll_offset && d->get_viewport_insets;
}

// The buffer of a by-uid operation: -3 for a uid below 1, -4 when not found.
int find_for_update(int uid, DulmScene **scene, DulmBuffer **buffer) {
    if (uid < 1) return DULM_ERR_INVALID_ARGUMENT;
    *scene = nullptr;
    *buffer = dulm::buffer_in_scenes(uid, scene);  // the buffer and its scene, in one look-up
    return *buffer ? 0 : DULM_ERR_NOT_FOUND;
}

// Slots and layout rectangles set since the registry was made (see children_layout_epoch).
uint64_t g_placements = 0;

// A geometry mark on the buffer and its subtree, and a redraw mark on a live parent.
void mark_slot_change(DulmScene *scene, DulmBuffer *b) {
    ++g_placements;
    dulm::mark_geometry_dirty(scene, b);
    if (DulmBuffer *p = dulm_scene_buffer(scene, b->parent_uid)) dulm_buffer_mark_redraw(p);
}

// A geometry mark on the buffer and its subtree, and a layout mark on a container parent.
void mark_rect_change(DulmScene *scene, DulmBuffer *b) {
    ++g_placements;
    dulm::mark_geometry_dirty(scene, b);
    dulm::mark_container_layout(scene, b);
}

// The buffer's placement counted in its parent's list (see ParentRecord).
void count_in_parent(DulmScene *scene, const DulmBuffer *b, int step) {
    if (DulmBuffer *p = b->parent_uid > 0 ? dulm_scene_buffer(scene, b->parent_uid) : nullptr)
        dulm::count_child_placement(p, b, step);
}

// The container whose layout runs now on this thread, whose children's rectangles are
// followed once it is done (LayoutPlacements).
thread_local const DulmBuffer *g_laying_out = nullptr;

bool placed_by_layout(const DulmBuffer *b) {
    return g_laying_out && g_laying_out->object && b->parent_uid == g_laying_out->object->uid;
}

// The layout rectangle of `b` (a buffer of `scene`) set; nothing when it holds it already.
void set_rect(DulmScene *scene, DulmBuffer *b, int offset_left, int offset_top,
              int width, int height) {
    DulmLayoutRect want{1, offset_left, offset_top, std::max(width, 0), std::max(height, 0)};
    DulmLayoutRect &r = b->layout_rect;
    if (r.active && r.offset_left == want.offset_left && r.offset_top == want.offset_top &&
        r.width == want.width && r.height == want.height)
        return;
    // Placed in cells from now on: it no longer counts as placed by fractions.
    if (!r.active) count_in_parent(scene, b, -1);
    r = want;
    if (placed_by_layout(b)) {
        ++g_placements;  // follow_children gives it its place when the layout is done
        return;
    }
    mark_rect_change(scene, b);
}

bool same_slot(const DulmLayoutSlot &a, const DulmLayoutSlot &b) {
    return a.grow == b.grow && a.shrink == b.shrink && a.basis == b.basis &&
           a.min_w == b.min_w && a.min_h == b.min_h && a.max_w == b.max_w &&
           a.max_h == b.max_h && a.align_self == b.align_self && a.grid_row == b.grid_row &&
           a.grid_col == b.grid_col && a.row_span == b.row_span && a.col_span == b.col_span;
}

struct Area {
    int64_t x, y, w, h;
};

// The area a scrollable object gives its children inside its box `a`: past the viewport's
// top-left insets, as large as its content where it names a size.
Area content_inside(Area a, DulmObject *obj) {
    const DulmBuilderDesc *d = obj->builder->desc;
    int cw = 0, ch = 0, left = 1, top = 1;
    if (d->get_content_size) dulm::call_outside(d->get_content_size, obj, &cw, &ch);
    dulm::call_outside(d->get_viewport_insets, obj, &left, &top, nullptr, nullptr);
    a.x += left;
    a.y += top;
    if (cw > 0) a.w = cw;
    if (ch > 0) a.h = ch;
    return a;
}

// The content area a buffer gives its children, read from the buffer itself. A buffer
// without rows or columns gives its own place, as empty as it is: its children overflow
// from there, never from the window's origin.
Area area_for_children(const DulmBuffer *parent) {
    Area a{parent->margin_left, parent->margin_top, parent->width > 0 ? parent->width : 0,
           parent->height > 0 ? parent->height : 0};
    const DulmObject *obj = parent->object;
    if (!obj || !scrollable(obj->builder)) return a;
    DulmObject copy = *obj;  // the operations are handed a copy of the parent's object
    return content_inside(a, &copy);
}

// The content area the buffer is laid out in: its parent's, or the terminal. The parent's
// record is read in place: `known` when the caller holds it, else looked up.
Area content_area(const DulmBuffer *buffer, const DulmBuffer *known = nullptr) {
    const int p = buffer->parent_uid;
    const bool held = known && known->object && known->object->uid == p;
    const DulmBuffer *parent = held ? known : p > 0 ? dulm_find_buffer_by_uid(p) : nullptr;
    if (!parent) return Area{0, 0, dulm_registry.term_width, dulm_registry.term_height};
    return area_for_children(parent);
}

struct Geometry {
    int32_t left, top, width, height;
};

// The geometry of a buffer laid out in the content area `a`.
Geometry geometry_in(const DulmBuffer *buffer, const Area &a) {
    const DulmLayoutRect &r = buffer->layout_rect;
    int64_t left, top, w, h;
    if (r.active) {
        left = a.x + r.offset_left;
        top = a.y + r.offset_top;
        w = r.width;
        h = r.height;
    } else {
        const DulmObject *o = buffer->object;
        w = scaled(a.w, o->width_mod);
        h = scaled(a.h, o->height_mod);
        left = a.x + scaled(a.w, o->margin_left_mod);
        top = a.y + scaled(a.h, o->margin_top_mod);
    }
    return {dulm::saturate32(left), dulm::saturate32(top),
            dulm::saturate32(w < 0 ? 0 : w), dulm::saturate32(h < 0 ? 0 : h)};
}

Geometry compute_geometry(const DulmBuffer *buffer, const DulmBuffer *parent = nullptr) {
    // A root placed in cells sits at its rectangle: the screen's origin is 0, 0.
    const DulmLayoutRect &r = buffer->layout_rect;
    if (r.active && buffer->parent_uid <= 0)
        return {r.offset_left, r.offset_top, std::max(r.width, 0), std::max(r.height, 0)};
    return geometry_in(buffer, content_area(buffer, parent));
}

// Stores the geometry; true when the size changed. Lock held: every caller holds it already.
bool store_geometry(DulmBuffer *buffer, Geometry g) {
    bool resized = buffer->width != g.width || buffer->height != g.height;
    if (resized || buffer->margin_left != g.left || buffer->margin_top != g.top) {
        dulm::changes::geometry(buffer);
    }
    buffer->margin_left = g.left;
    buffer->margin_top = g.top;
    buffer->width = g.width;
    buffer->height = g.height;
    return resized;
}

struct Clip {
    int64_t left, top, right, bottom;
};

// Moves the origin by each scrollable ancestor's offset (from `p` up) and clips to its
// viewport. The walk stops at a root, and after as many steps as the scene has buffers.
void apply_ancestors(const DulmScene *scene, int p, int64_t &ox, int64_t &oy, Clip &c) {
    const Clip screen = c;
    c = Clip{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    bool clipped = false;
    for (int steps = 0; p > 0 && steps < scene->buffer_count; ++steps) {
        const DulmBuffer *a = dulm_scene_buffer(scene, p);
        if (!a || !a->object) break;
        if (scrollable(a->object->builder)) {
            const DulmBuilderDesc *d = a->object->builder->desc;
            int sx = 0, sy = 0, l = 1, t = 1, r = 1, bt = 1;
            dulm::scroll_offset_of(scene, a, &sx, &sy);
            dulm::call_outside(d->get_viewport_insets, a->object, &l, &t, &r, &bt);
            ox -= sx;
            oy -= sy;
            // The viewports of nested scrolling buffers met so far lie in this one's content,
            // which its offset moves too.
            if (clipped) c.left -= sx, c.right -= sx, c.top -= sy, c.bottom -= sy;
            clipped = true;
            c.left = std::max(c.left, int64_t{a->margin_left} + l);
            c.top = std::max(c.top, int64_t{a->margin_top} + t);
            c.right = std::min(c.right, int64_t{a->margin_left} + a->width - r);
            c.bottom = std::min(c.bottom, int64_t{a->margin_top} + a->height - bt);
        }
        p = a->parent_uid;
    }
    c.left = std::max(c.left, screen.left);
    c.top = std::max(c.top, screen.top);
    c.right = std::min(c.right, screen.right);
    c.bottom = std::min(c.bottom, screen.bottom);
}

void put(int *out, int64_t v) {
    if (out) *out = dulm::saturate32(v);
}

// Writes each of a place's metrics into its target, where one is given.
void put_metrics(const dulm::ScreenMetrics &m, int *origin_left, int *origin_top,
                 int *visible_left, int *visible_top, int *visible_right, int *visible_bottom) {
    put(origin_left, m.origin_left);
    put(origin_top, m.origin_top);
    put(visible_left, m.left);
    put(visible_top, m.top);
    put(visible_right, m.right);
    put(visible_bottom, m.bottom);
}

}  // namespace

namespace dulm {

void mark_container_layout(DulmScene *scene, const DulmBuffer *child) {
    DulmBuffer *p = child ? dulm_scene_buffer(scene, child->parent_uid) : nullptr;
    const DulmBuilderEntry *e = p && p->object ? p->object->builder : nullptr;
    if (e && e->desc && e->desc->layout) dulm_buffer_mark_redraw(p);
}

void refresh_children_geometry(DulmBuffer *parent) {
    if (!parent || !parent->object || parent->children_count == 0) return;
    // The children's geometry reads only the content area; a scroll leaves it as it was.
    const int uid = parent->object->uid;
    DulmScene *scene = dulm_find_scene_of_uid(uid);
    // A child added or moved in resolves its own geometry (its parenting marks it).
    const Area a = area_for_children(parent);
    const int64_t key[4] = {a.x, a.y, a.w, a.h};
    // Without a record (none could be made) nothing is known: every child is checked.
    ParentRecord *x = parent_table::ensure(parent);
    const bool known = x && x->children_area_known != 0;
    if (known && std::equal(key, key + 4, x->children_area)) return;
    // A content area that only changed its size moves no child placed in cells.
    const bool same_origin =
        known && key[0] == x->children_area[0] && key[1] == x->children_area[1];
    const bool fits = std::all_of(key, key + 4, [](int64_t v) { return v == int32_t(v); });
    if (x) {
        for (int k = 0; k < 4; ++k) x->children_area[k] = int32_t(key[k]);
        x->children_area_known = fits ? 1 : 0;
    }
    if (same_origin && x->children_in_fractions == 0) return;
    for (int i = 0; i < parent->children_count; ++i) {
        const int child_uid = parent->children[i];
        const DulmBuffer *c = dulm_scene_buffer(scene, child_uid);
        if (!c || !c->object || c->parent_uid != uid) continue;
        const Geometry g = compute_geometry(c);
        if (g.left != c->margin_left || g.top != c->margin_top || g.width != c->width ||
            g.height != c->height)
            dulm_buffer_mark_geometry_dirty(scene, child_uid);
    }
}

LayoutPlacements::LayoutPlacements(const DulmBuffer *container) : was_(g_laying_out) {
    g_laying_out = incremental_frames_on() ? container : nullptr;
}
LayoutPlacements::~LayoutPlacements() { g_laying_out = was_; }

namespace {

struct Shift {
    int64_t dx, dy;
};

// One buffer of a moved subtree takes its place moved by the shift: its geometry against its
// parent's content area moves with that area, whatever placed it.
void shift_place(DulmBuffer *b, void *context) {
    const Shift &s = *static_cast<const Shift *>(context);
    b->margin_left = saturate32(b->margin_left + s.dx);
    b->margin_top = saturate32(b->margin_top + s.dy);
    changes::geometry(b);
}

bool has_draw(const DulmBuffer *b) {
    const DulmBuilderEntry *e = b->object ? b->object->builder : nullptr;
    return e && e->desc && e->desc->draw;
}

}  // namespace

void follow_children(DulmBuffer *parent) {
    if (!incremental_frames_on() || !parent || !parent->object || parent->children_count <= 0)
        return;
    const int uid = parent->object->uid;
    DulmScene *scene = dulm_find_scene_of_uid(uid);
    const Area area = area_for_children(parent);  // the same for every child
    for (int i = 0; i < parent->children_count; ++i) {
        const int child_uid = parent->children[i];
        DulmBuffer *c = dulm_scene_buffer(scene, child_uid);
        if (!c || !c->object || c->parent_uid != uid) continue;
        const Geometry g = geometry_in(c, area);
        if (g.left == c->margin_left && g.top == c->margin_top && g.width == c->width &&
            g.height == c->height)
            continue;
        if (g.width == c->width && g.height == c->height) {
            Shift shift{int64_t{g.left} - c->margin_left, int64_t{g.top} - c->margin_top};
            if (c->children_count > 0) each_in_subtree(scene, child_uid, shift_place, &shift);
            else shift_place(c, &shift);
        } else if (has_draw(c)) {
            // Built again at its new size; its own children follow it then.
            dulm_buffer_mark_redraw(c);
            c->width = c->height = 0;
        } else {
            dulm_buffer_mark_geometry_dirty(scene, child_uid);  // never built: resolved apart
        }
    }
}

bool place_keeping_cells(DulmBuffer *buffer, const DulmBuffer *parent,
                         bool (*keeps)(const DulmBuffer *)) {
    if (!buffer || !buffer->object) return false;
    const Geometry g = compute_geometry(buffer, parent);
    // The cells are asked about at the size the buffer resolves to; a geometry mark set the
    // stored size to 0, so the cells, not that size, tell whether the size is new.
    const int32_t w = buffer->width, h = buffer->height;
    buffer->width = g.width, buffer->height = g.height;
    const bool kept = keeps(buffer);
    buffer->width = w, buffer->height = h;
    if (!kept) return false;
    store_geometry(buffer, g);
    return true;
}

uint64_t placements_set() { return g_placements; }

void set_layout_rect(DulmScene *scene, DulmBuffer *b, int, int offset_left, int offset_top,
                     int width, int height) {
    set_rect(scene, b, offset_left, offset_top, width, height);
}

}  // namespace dulm

extern "C" {

int dulm_get_buffer_layout_slot_by_uid(int uid, DulmLayoutSlot *slot) {
    if (uid <= 0 || !slot) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
    if (!b) return DULM_ERR_NOT_FOUND;
    *slot = b->layout_slot;
    return 0;
}

int dulm_set_buffer_layout_slot_by_uid(int uid, const DulmLayoutSlot *slot) {
    if (uid < 1 || !slot) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b;
    if (int status = find_for_update(uid, &scene, &b)) return status;
    if (same_slot(b->layout_slot, *slot)) return 0;
    b->layout_slot = *slot;
    mark_slot_change(scene, b);
    return 0;
}

int dulm_set_buffer_grid_placement_by_uid(int uid, int row, int col, int row_span,
                                          int col_span) {
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b;
    if (int status = find_for_update(uid, &scene, &b)) return status;
    row = std::max(row, 0);
    col = std::max(col, 0);
    row_span = std::max(row_span, 1);
    col_span = std::max(col_span, 1);
    DulmLayoutSlot &s = b->layout_slot;
    if (s.grid_row == row && s.grid_col == col && s.row_span == row_span && s.col_span == col_span)
        return 0;
    s.grid_row = row;
    s.grid_col = col;
    s.row_span = row_span;
    s.col_span = col_span;
    mark_slot_change(scene, b);
    return 0;
}

int dulm_set_buffer_layout_rect_by_uid(int uid, int offset_left, int offset_top, int width,
                                       int height) {
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b;
    if (int status = find_for_update(uid, &scene, &b)) return status;
    set_rect(scene, b, offset_left, offset_top, width, height);
    return 0;
}

int dulm_clear_buffer_layout_rect_by_uid(int uid) {
    dulm::RegistryGuard guard;
    DulmScene *scene;
    DulmBuffer *b;
    if (int status = find_for_update(uid, &scene, &b)) return status;
    if (!b->layout_rect.active) return 0;
    b->layout_rect = DulmLayoutRect{};
    count_in_parent(scene, b, 1);
    mark_rect_change(scene, b);
    return 0;
}

void dulm_resolve_geometry_in_pass(DulmBuffer *buffer) {
    if (!buffer || !buffer->object) return;
    store_geometry(buffer, compute_geometry(buffer));
}

void dulm_resolve_geometry(DulmBuffer *buffer) {
    if (!buffer || !buffer->object) return;
    Geometry g = compute_geometry(buffer);
    dulm::RegistryGuard guard;
    if (!store_geometry(buffer, g)) return;
    // The cells were drawn at the old size: drop them until the next content pass.
    dulm_buffer_drop_cells(buffer);
    dulm_buffer_mark_redraw(buffer);
}

int dulm_buffer_get_screen_metrics_by_uid(int uid, int *origin_left, int *origin_top,
                                          int *visible_left, int *visible_top,
                                          int *visible_right, int *visible_bottom) {
    if (uid < 1) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmScene *scene = dulm_find_scene_of_uid(uid);
    const DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b) return DULM_ERR_NOT_FOUND;
    dulm::ScreenMetrics m = dulm::screen_metrics(scene, b);
    put_metrics(m, origin_left, origin_top, visible_left, visible_top, visible_right,
                visible_bottom);
    return 0;
}

int dulm_object_screen_metrics(const DulmObject *obj, int *origin_left, int *origin_top,
                               int *visible_left, int *visible_top, int *visible_right,
                               int *visible_bottom) {
    if (!obj) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmScene *scene = nullptr;
    const DulmBuffer *b = dulm::called_buffer(obj, &scene);
    if (!b || !scene)
        return dulm_buffer_get_screen_metrics_by_uid(obj->uid, origin_left, origin_top,
                                                     visible_left, visible_top, visible_right,
                                                     visible_bottom);
    dulm::ScreenMetrics m = dulm::screen_metrics(scene, b);
    put_metrics(m, origin_left, origin_top, visible_left, visible_top, visible_right,
                visible_bottom);
    return 0;
}

const DulmBuffer *dulm_object_buffer(const DulmObject *obj) {
    if (!obj) return nullptr;
    dulm::RegistryGuard guard;
    const DulmScene *scene = nullptr;
    if (const DulmBuffer *b = dulm::called_buffer(obj, &scene)) return b;
    return obj->uid > 0 ? dulm_find_buffer_by_uid(obj->uid) : nullptr;
}

}  // extern "C"

namespace dulm {

constinit thread_local CalledObject::Call CalledObject::now{};

const DulmBuffer *called_buffer(const DulmObject *obj, const DulmScene **scene) {
    if (!obj || obj != CalledObject::now.object) return nullptr;
    *scene = CalledObject::now.scene;
    return buffer_of_object(const_cast<DulmObject *>(obj));
}

AncestorView ancestor_view(const DulmScene *scene, int parent_uid) {
    const DulmRegistry &r = dulm_registry;
    int64_t dx = 0, dy = 0;
    Clip c{0, 0, std::max<int64_t>(r.term_width, 0),
           r.term_height > 1 ? int64_t{r.term_height} - 1 : r.term_height};
    apply_ancestors(scene, parent_uid, dx, dy, c);
    return AncestorView{dx, dy, c.left, c.top, c.right, c.bottom};
}

void scroll_offset_of(const DulmScene *scene, const DulmBuffer *b, int *x, int *y) {
    CalledObject called(scene, b->object);
    call_outside(b->object->builder->desc->get_scroll_offset, b->object, x, y);
}

ScreenMetrics screen_metrics(const DulmScene *scene, const DulmBuffer *b) {
    return screen_metrics_in(ancestor_view(scene, b->parent_uid), b);
}

}  // namespace dulm

extern "C" {

int dulm_buffer_get_screen_rect_by_uid(int uid, int *left, int *top, int *right, int *bottom) {
    return dulm_buffer_get_screen_metrics_by_uid(uid, nullptr, nullptr, left, top, right, bottom);
}

}  // extern "C"
