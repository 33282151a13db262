// ScrollContainer: the scrolling viewport. It has no layout: its children keep their own
// fractions, which the engine resolves against the container's content size (240 x 120 by
// default) and then shifts by the scroll offset and clips to the viewport inside the frame.
// The three scroll operations of the descriptor are what make the engine treat it as
// scrollable. It scrolls by keys (when focused), by dragging and by both wheels; the offset
// is free between draws and clamped at the start of every draw, which notes a clamp that
// moved it. Every call of its handle_input takes what it was handed and its dirty flag.
#include <algorithm>
#include <cstring>

#include "input_helpers.h"
#include "titled_state.h"

struct DulmScrollContainerState {
    char *title;  // owned; null when the default copy failed ("ScrollContainer" is drawn)
    dulm::CellStore cs;
    int32_t content_w;
    int32_t content_h;
    int32_t offset_x;  // the content cell shown at the viewport's top-left corner
    int32_t offset_y;
    int32_t dragging;  // a left-button drag holds the pointer capture
    int32_t drag_x;    // last pointer column and row of the drag, 1-based
    int32_t drag_y;
    int32_t frame;       // the frame and title are drawn; the viewport insets are 1
    DulmRgb border_fg;   // top row, both side columns, top corners and the title
    DulmRgb text_fg;     // the body cells
    DulmRgb bottom_fg;   // bottom row and bottom corners
    DulmRgb border_bg;   // every frame cell and the title
    DulmRgb body_bg;
};
static_assert(dulm::has_titled_head<DulmScrollContainerState>());

namespace {

constexpr const char *kName = "ScrollContainerBuilder";
constexpr const char *kDefaultTitle = "ScrollContainer";

// The builder test: the object's descriptor is this builder's (by name, as a plug-in copy
// of the descriptor counts too).
bool is_scroll_container(const DulmObject *obj) {
    if (!obj || !obj->builder || !obj->builder->desc) return false;
    const char *name = obj->builder->desc->builder_name;
    return name && std::strcmp(name, kName) == 0;
}

DulmScrollContainerState *tested_state(const DulmObject *obj) {
    return is_scroll_container(obj) ? static_cast<DulmScrollContainerState *>(obj->state) : nullptr;
}

// Offsets move by saturating steps, so no key, drag or wheel overflows near the limits.
int32_t shifted(int32_t v, int64_t by) {
    return int32_t(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
}

// The largest offsets the viewport of a W x H buffer allows (the smallest are 0).
void offset_limits(const DulmScrollContainerState &s, int32_t W, int32_t H, int32_t *max_x,
                   int32_t *max_y) {
    const int32_t vw = std::max(s.frame && W >= 2 ? W - 2 : W, 1);
    const int32_t vh = std::max(s.frame && H >= 2 ? H - 2 : H, 1);
    *max_x = std::max(s.content_w - vw, 0);
    *max_y = std::max(s.content_h - vh, 0);
}

// The offset clamped into the range the viewport of a W x H buffer allows.
void clamped_offset(const DulmScrollContainerState &s, int32_t W, int32_t H, int32_t *x,
                    int32_t *y) {
    int32_t max_x = 0, max_y = 0;
    offset_limits(s, W, H, &max_x, &max_y);
    *x = std::clamp(s.offset_x, 0, max_x);
    *y = std::clamp(s.offset_y, 0, max_y);
}

// The same, stored back.
void clamp_offset(DulmScrollContainerState &s, int32_t W, int32_t H) {
    clamped_offset(s, W, H, &s.offset_x, &s.offset_y);
}

// Whether a step from an offset the draw shows as it is leads only past an end, where the
// draw would clamp it back: such a step moves nothing, and is not taken. (Taken, it would
// leave the draw a change of the offset to note, and the frame after a call of the
// container for nothing.) The buffer the container has now gives the range.
bool steps_past_an_end(const DulmObject *obj, const DulmScrollContainerState &s, int64_t dx,
                       int64_t dy) {
    const DulmBuffer *b = dulm_object_buffer(obj);
    if (!b || b->width <= 0 || b->height <= 0) return false;
    int32_t x = 0, y = 0;
    clamped_offset(s, b->width, b->height, &x, &y);
    if (x != s.offset_x || y != s.offset_y) return false;
    // At an end of a range (or the range a single offset), a step out of it clamps back.
    int32_t max_x = 0, max_y = 0;
    offset_limits(s, b->width, b->height, &max_x, &max_y);
    const auto stays = [](int32_t v, int64_t by, int32_t max) {
        return by == 0 || (by < 0 && v == 0) || (by > 0 && v == max);
    };
    return stays(x, dx, max_x) && stays(y, dy, max_y);
}

// The offset shows in no cell of the container (the engine moves the children): a scroll
// redraws it without repainting anything.
void scroll_by(const DulmObject *obj, DulmScrollContainerState &s, int64_t dx, int64_t dy) {
    if (steps_past_an_end(obj, s, dx, dy)) return;
    s.offset_x = shifted(s.offset_x, dx);
    s.offset_y = shifted(s.offset_y, dy);
    dulm::mark_unseen(s.cs);
}

void *scroll_create(void *, DulmObject *) {
    auto *s = static_cast<DulmScrollContainerState *>(
        dulm_calloc(1, sizeof(DulmScrollContainerState)));
    if (!s) return nullptr;
    s->title = dulm_strdup(kDefaultTitle);
    s->content_w = 240;
    s->content_h = 120;
    s->frame = 1;
    s->border_fg = {210, 220, 245};
    s->text_fg = {225, 230, 240};
    s->bottom_fg = {150, 160, 180};
    s->border_bg = {28, 34, 48};
    s->body_bg = {18, 22, 32};
    dulm::mark_changed(s->cs);
    return s;
}

void scroll_resize(DulmObject *obj, DulmBuffer *buf, int width, int height) {
    if (width > 0 && height > 0) dulm::resize_cells<DulmScrollContainerState>(obj, buf);
}

// n copies of `c`, byte for byte (what dulm_cell_init_char would write into each).
void fill_with(DulmCell *cells, int64_t n, const DulmCell &c) {
    if (n <= 0) return;
    std::memcpy(cells, &c, sizeof c);
    for (int64_t done = 1; done < n;) {
        const int64_t more = std::min(done, n - done);
        std::memcpy(cells + done, cells, size_t(more) * sizeof c);
        done += more;
    }
}

// Rows [y0, y1) of a w x h container: the body and, with the frame, its edges and the
// title. Nothing painted depends on the offset or the content size.
void paint_rows(const DulmScrollContainerState &s, DulmCell *cells, int w, int h, int y0,
                int y1) {
    if (y0 >= y1) return;
    DulmCell body;
    dulm_cell_init_char(&body, ' ', s.text_fg, s.body_bg, 1, 1);
    fill_with(cells + int64_t(y0) * w, int64_t(y1 - y0) * w, body);
    if (!s.frame) return;
    const auto put = [&](int x, int y, int ch, DulmRgb fg) {
        dulm_cell_init_char(&cells[int64_t(y) * w + x], ch, fg, s.border_bg, 1, 1);
    };
    for (int y = y0; y < y1; ++y) {
        const bool top = y == 0, bottom = y == h - 1;  // one row is both: the bottom wins
        if (top || bottom)
            for (int x = 0; x < w; ++x) put(x, y, '-', bottom ? s.bottom_fg : s.border_fg);
        put(0, y, '|', s.border_fg);
        put(w - 1, y, '|', s.border_fg);
        if (top) put(0, y, '+', s.border_fg), put(w - 1, y, '+', s.border_fg);
        if (bottom) put(0, y, '+', s.bottom_fg), put(w - 1, y, '+', s.bottom_fg);
    }
    const char *title = s.title ? s.title : kDefaultTitle;
    if (y0 == 0 && w > 3)
        dulm_cells_put_text(cells, w, h, 2, 0, w - 3, title, s.border_fg, s.border_bg, 1, 1);
}

void paint_scroll(const DulmScrollContainerState &s, DulmCell *cells, int w, int h) {
    paint_rows(s, cells, w, h, 0, h);
}

// A change marked on some rows (the title's) repaints those rows whole.
bool paint_span(DulmScrollContainerState &s, DulmCell *cells, int w, int h,
                const dulm::RowSpan &r) {
    paint_rows(s, cells, w, h, r.y0, r.y1);
    return true;
}

DulmCell *scroll_draw(DulmObject *obj, DulmBuffer *buf) {
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    auto *s = dulm::state_of<DulmScrollContainerState>(obj);
    if (!s) return dulm::temporary_cells(buf, ' ');
    if (!dulm::ensure_cells(s->cs, buf)) return nullptr;
    const int32_t was_x = s->offset_x, was_y = s->offset_y;
    clamp_offset(*s, buf->width, buf->height);
    // The offset a later scroll steps from moved: noted as a setter's change is.
    if (s->offset_x != was_x || s->offset_y != was_y) dulm::changes::own_state(s);
    // A scroll changes none of the container's cells: its draw paints nothing and says so.
    return dulm::draw_cells<DulmScrollContainerState>(obj, buf, paint_scroll, paint_span);
}

void scroll_key(const DulmObject *obj, DulmScrollContainerState &s, DulmInputEvent *ev) {
    switch (ev->keyboard->code) {
    case dulm::kKeyLeft:
    case dulm::kKeyH: scroll_by(obj, s, -2, 0); break;
    case dulm::kKeyRight:
    case dulm::kKeyL: scroll_by(obj, s, 2, 0); break;
    case dulm::kKeyUp:
    case dulm::kKeyK: scroll_by(obj, s, 0, -1); break;
    case dulm::kKeyDown:
    case dulm::kKeyJ: scroll_by(obj, s, 0, 1); break;
    case dulm::kKeyHome:
        s.offset_x = s.offset_y = 0;
        dulm::mark_unseen(s.cs);
        break;
    case dulm::kKeyEnd:  // the next draw clamps to the maximum
        s.offset_x = s.content_w;
        s.offset_y = s.content_h;
        dulm::mark_unseen(s.cs);
        break;
    default: return;
    }
    ev->consumed_keyboard = 1;
}

void scroll_mouse(DulmObject *obj, DulmScrollContainerState &s, DulmInputEvent *ev) {
    const DulmMouseEvent &m = *ev->mouse;
    switch (m.event) {
    case DULM_MOUSE_PRESS:
        if (m.btn != 0) return;
        s.dragging = 1;
        s.drag_x = m.col;
        s.drag_y = m.row;
        dulm_mouse_capture_begin(obj->uid);
        break;
    case DULM_MOUSE_RELEASE:
        if (m.btn != 0 || !s.dragging) return;
        s.dragging = 0;
        dulm_mouse_capture_end(obj->uid);
        break;
    case DULM_MOUSE_DRAG: {
        if (!s.dragging) return;
        // The content follows the pointer.
        const int64_t dx = int64_t{m.col} - s.drag_x, dy = int64_t{m.row} - s.drag_y;
        if (dx != 0 || dy != 0) scroll_by(obj, s, -dx, -dy);
        s.drag_x = m.col;
        s.drag_y = m.row;
        break;
    }
    case DULM_MOUSE_WHEEL_FORWARD: scroll_by(obj, s, 0, -2); break;
    case DULM_MOUSE_WHEEL_BACK: scroll_by(obj, s, 0, 2); break;
    case DULM_MOUSE_HWHEEL_LEFT: scroll_by(obj, s, -3, 0); break;
    case DULM_MOUSE_HWHEEL_RIGHT: scroll_by(obj, s, 3, 0); break;
    default: return;
    }
    ev->consumed_mouse = 1;
}

int scroll_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmScrollContainerState>(obj);
    if (!s) return 0;
    if (active && ev) {
        if (dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour))
            scroll_key(obj, *s, ev);
        if (dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour)) scroll_mouse(obj, *s, ev);
    }
    return dulm::take_dirty(s->cs);
}

void put(int *out, int v) {
    if (out) *out = v;
}

// The descriptor's scroll operations. The offset the engine places the children by is the
// one the next draw shows: a wheel or key past an end, which that draw clamps back, moves
// nothing, so the hit tests of this frame see the children where they are drawn.
void scroll_offset_slot(DulmObject *obj, int *x, int *y) {
    const DulmScrollContainerState *s = tested_state(obj);
    const DulmBuffer *b = s ? dulm_object_buffer(obj) : nullptr;  // the buffer the call hands it
    if (!b) {
        dulm_scroll_container_get_viewport_offset(obj, x, y);
        return;
    }
    int32_t cx = 0, cy = 0;
    clamped_offset(*s, b->width, b->height, &cx, &cy);
    put(x, cx);
    put(y, cy);
}
void viewport_insets_slot(DulmObject *obj, int *left, int *top, int *right, int *bottom) {
    dulm_scroll_container_get_viewport_insets(obj, left, top, right, bottom);
}
void content_size_slot(DulmObject *obj, int *width, int *height) {
    dulm_scroll_container_get_content_size(obj, width, height);
}

constexpr DulmBuilderDesc kScrollContainerDesc =
    dulm::standard_descriptor(kName, "1.0",
                              {.create = scroll_create,
                               .destroy = dulm::titled_destroy,
                               .handle_input = scroll_handle_input,
                               .resize = scroll_resize,
                               .draw = scroll_draw,
                               .get_scroll_offset = scroll_offset_slot,
                               .get_viewport_insets = viewport_insets_slot,
                               .get_content_size = content_size_slot});

// A change of what the viewport shows: redrawn now, and the hit map is stale.
int viewport_changed(DulmObject *obj, DulmScrollContainerState &s) {
    dulm::setter_done(obj, s.cs, dulm::Redraw::kNow);
    dulm_compositor_mark_hit_map_dirty();
    return DULM_OK;
}

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_scroll_container_builder(void) { return &kScrollContainerDesc; }

int dulm_scroll_container_is_viewport(DulmObject *obj) { return is_scroll_container(obj) ? 1 : 0; }

int dulm_scroll_container_get_viewport_offset(DulmObject *obj, int *x, int *y) {
    const DulmScrollContainerState *s = tested_state(obj);
    if (!s) return -1;
    put(x, s->offset_x);
    put(y, s->offset_y);
    return 0;
}

int dulm_scroll_container_get_viewport_insets(DulmObject *obj, int *left, int *top, int *right,
                                              int *bottom) {
    if (!is_scroll_container(obj)) return -1;
    const auto *s = static_cast<const DulmScrollContainerState *>(obj->state);
    const int inset = !s || s->frame ? 1 : 0;
    put(left, inset);
    put(top, inset);
    put(right, inset);
    put(bottom, inset);
    return 0;
}

int dulm_scroll_container_get_content_size(DulmObject *obj, int *width, int *height) {
    const DulmScrollContainerState *s = tested_state(obj);
    if (!s) return -1;
    put(width, s->content_w);
    put(height, s->content_h);
    return 0;
}

int dulm_scroll_container_get_offset_x(DulmObject *obj) {
    const DulmScrollContainerState *s = tested_state(obj);
    return s ? s->offset_x : -1;
}

int dulm_scroll_container_get_offset_y(DulmObject *obj) {
    const DulmScrollContainerState *s = tested_state(obj);
    return s ? s->offset_y : -1;
}

int dulm_scroll_container_get_content_width(DulmObject *obj) {
    const DulmScrollContainerState *s = tested_state(obj);
    return s ? s->content_w : -1;
}

int dulm_scroll_container_get_content_height(DulmObject *obj) {
    const DulmScrollContainerState *s = tested_state(obj);
    return s ? s->content_h : -1;
}

int dulm_scroll_container_set_content_size(DulmObject *obj, int content_w, int content_h) {
    auto *s = dulm::state_of<DulmScrollContainerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    content_w = std::max(content_w, 1);
    content_h = std::max(content_h, 1);
    if (content_w == s->content_w && content_h == s->content_h) return DULM_OK;
    s->content_w = content_w;
    s->content_h = content_h;
    // It moves the children, not the container's cells: its next draw lays out anew the
    // children whose cells the new size moves, and only those.
    dulm::mark_unseen(s->cs);
    return dulm::redraw_done(obj, dulm::Redraw::kNow);
}

// Stored as given; the next draw clamps.
int dulm_scroll_container_set_offset(DulmObject *obj, int offset_x, int offset_y) {
    auto *s = dulm::state_of<DulmScrollContainerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->offset_x = offset_x;
    s->offset_y = offset_y;
    // Redrawn without a repaint; the hit map is stale, and only this viewport's claims can
    // have changed.
    dulm::mark_unseen(s->cs);
    dulm::redraw_done(obj, dulm::Redraw::kNow);
    dulm::changes::scroll_offset(obj->uid);
    return DULM_OK;
}

int dulm_scroll_container_set_frame(DulmObject *obj, int frame) {
    auto *s = dulm::state_of<DulmScrollContainerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    const int32_t on = dulm::flag(frame);
    if (on == s->frame) return DULM_OK;
    s->frame = on;
    dulm_buffer_mark_children_geometry_dirty_by_uid(obj->uid);
    return viewport_changed(obj, *s);
}

int dulm_scroll_container_set_title(DulmObject *obj, const char *title) {
    auto *s = dulm::state_of<DulmScrollContainerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    const int status = dulm::replace_text(&s->title, title);
    if (status != DULM_OK) return status;
    // The title shows in the top edge of the frame, and nowhere without one.
    if (s->frame) dulm::mark_rows(s->cs, 0, 1);
    else dulm::mark_unseen(s->cs);
    return dulm::redraw_done(obj, dulm::Redraw::kNextFrame);
}

// The text colour also draws the bottom row and the bottom corners.
int dulm_scroll_container_set_colors(DulmObject *obj, int border_r, int border_g, int border_b,
                                     int text_r, int text_g, int text_b, int border_bg_r,
                                     int border_bg_g, int border_bg_b, int body_bg_r,
                                     int body_bg_g, int body_bg_b) {
    auto *s = dulm::state_of<DulmScrollContainerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->border_fg = dulm::rgb(border_r, border_g, border_b);
    s->text_fg = s->bottom_fg = dulm::rgb(text_r, text_g, text_b);
    s->border_bg = dulm::rgb(border_bg_r, border_bg_g, border_bg_b);
    s->body_bg = dulm::rgb(body_bg_r, body_bg_g, body_bg_b);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

}  // extern "C"
