// Dialog: the modal dialog container. It paints a backdrop over its whole buffer and a
// centred panel with a border and a title, lays every child over the panel's inner area,
// and records a close request on Esc (without needing the focus) or on a press on the
// backdrop. Activation raises it to z-index 1000000 and makes it the scene's modal, which
// saves the focus; deactivation ends the modal and gives the focus back.
#include <algorithm>

#include "input_helpers.h"
#include "titled_state.h"

struct DulmDialogState {
    char *title;  // owned, "Dialog"
    dulm::CellStore cs;
    int32_t body_w;
    int32_t body_h;
    int32_t padding_left;
    int32_t padding_top;
    int32_t padding_right;
    int32_t padding_bottom;
    int32_t close_on_esc;
    int32_t close_on_backdrop;
    int32_t close_requested;  // set by input, taken by dulm_dialog_take_close_requested
    DulmRgb backdrop;  // bg outside the panel
    DulmRgb border;    // the border glyphs and every blank cell
    DulmRgb body;      // bg of the panel, its border and the title
    DulmRgb title_fg;
};
static_assert(dulm::has_titled_head<DulmDialogState>());

namespace {

constexpr int kModalZ = 1000000;

struct Panel {
    int32_t x, y, w, h;
};

// The panel inside a W x H buffer: the body size, keeping a cell free on each side when there
// is room, never below 8 x 6 unless the buffer is smaller, centred.
Panel panel_of(const DulmDialogState &s, int32_t W, int32_t H) {
    int32_t bw = s.body_w > 0 ? s.body_w : 56;
    int32_t bh = s.body_h > 0 ? s.body_h : 16;
    bw = int64_t{W} - 2 >= 8 ? std::min(bw, W - 2) : std::min(bw, W);
    bh = int64_t{H} - 2 >= 6 ? std::min(bh, H - 2) : std::min(bh, H);
    if (bw < 8) bw = W <= 0 ? 1 : W;
    if (bh < 6) bh = H <= 0 ? 1 : H;
    Panel p;
    p.w = std::min(bw, W);
    p.h = std::min(bh, H);
    p.x = std::max(int32_t((int64_t{W} - p.w) / 2), 0);
    p.y = std::max(int32_t((int64_t{H} - p.h) / 2), 0);
    return p;
}

void *dialog_create(void *, DulmObject *) {
    auto *s = static_cast<DulmDialogState *>(dulm_calloc(1, sizeof(DulmDialogState)));
    if (!s) return nullptr;
    s->title = dulm_strdup("Dialog");
    if (!s->title) {
        dulm_free(s);
        return nullptr;
    }
    s->body_w = 56;
    s->body_h = 16;
    s->padding_left = s->padding_top = s->padding_right = s->padding_bottom = 1;
    s->close_on_esc = 1;
    s->backdrop = {8, 12, 18};
    s->border = {220, 228, 244};
    s->body = {24, 30, 44};
    s->title_fg = {240, 244, 252};
    dulm::mark_changed(s->cs);
    return s;
}

void dialog_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmDialogState>(obj, buf);
}

void dialog_layout(DulmObject *obj, DulmBuffer *buf) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s || !buf) return;
    const Panel p = panel_of(*s, buf->width, buf->height);
    const int64_t x = int64_t{p.x} + s->padding_left + 1;
    const int64_t y = int64_t{p.y} + s->padding_top + 1;
    const int64_t w = int64_t{p.w} - s->padding_left - s->padding_right - 2;
    const int64_t h = int64_t{p.h} - s->padding_top - s->padding_bottom - 2;
    const auto fit = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    for (int32_t i = 0; i < buf->children_count; ++i)
        dulm_set_buffer_layout_rect_by_uid(buf->children[i], fit(x), fit(y),
                                           fit(std::max<int64_t>(w, 1)),
                                           fit(std::max<int64_t>(h, 1)));
}

void paint_dialog(const DulmDialogState &s, DulmCell *cells, int w, int h) {
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&cells[i], ' ', s.border, s.backdrop, 1, 1);
    const Panel p = panel_of(s, w, h);
    const int right = p.x + p.w - 1, bottom = p.y + p.h - 1;
    const auto put = [&](int x, int y, int ch) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            dulm_cell_init_char(&cells[int64_t(y) * w + x], ch, s.border, s.body, 1, 1);
    };
    for (int y = p.y; y <= bottom && y < h; ++y)
        for (int x = p.x; x <= right && x < w; ++x) put(x, y, ' ');
    if (p.w >= 2 && p.h >= 2) {
        for (int x = p.x; x <= right; ++x) {
            put(x, p.y, '-');
            put(x, bottom, '-');
        }
        for (int y = p.y; y <= bottom; ++y) {
            put(p.x, y, '|');
            put(right, y, '|');
        }
        put(p.x, p.y, '+');
        put(right, p.y, '+');
        put(p.x, bottom, '+');
        put(right, bottom, '+');
    }
    if (s.title && s.title[0] != '\0' && p.w > 4)
        dulm_cells_put_text(cells, w, h, p.x + 2, p.y, p.w - 4, s.title, s.title_fg, s.body, 1, 1);
}

DulmCell *dialog_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmDialogState>(obj, buf, paint_dialog);
}

// A left press outside the panel, on the dialog's visible area: consumed, and a close
// request when the backdrop closes the dialog. A press inside is left to the children.
void backdrop_press(DulmObject *obj, DulmDialogState &s, DulmInputEvent *ev) {
    const DulmMouseEvent &m = *ev->mouse;
    if (m.event != DULM_MOUSE_PRESS || m.btn != 0) return;
    DulmBufferSnapshot snap{};
    int ox = 0, oy = 0, l = 0, t = 0, r = 0, b = 0;
    if (dulm_object_snapshot(obj, &snap) != DULM_OK ||
        dulm_object_screen_metrics(obj, &ox, &oy, &l, &t, &r, &b) != DULM_OK)
        return;
    const int64_t cx = int64_t{m.col} - 1, cy = int64_t{m.row} - 1;
    if (cx < l || cx >= r || cy < t || cy >= b) return;
    const Panel p = panel_of(s, snap.width, snap.height);
    const int64_t px = int64_t{ox} + p.x, py = int64_t{oy} + p.y;
    if (cx >= px && cx < px + p.w && cy >= py && cy < py + p.h) return;
    if (s.close_on_backdrop) s.close_requested = 1;
    ev->consumed_mouse = 1;
}

int dialog_handle_input(DulmObject *obj, uint8_t active, uint8_t, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s) return 0;
    if (!active || !ev) return dulm::take_dirty(s->cs);
    if (dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour)) backdrop_press(obj, *s, ev);
    // Esc needs no focus.
    if (dulm::key_to_act_on(active, 1, ev, dulm::Consumed::kHonour) && s->close_on_esc &&
        ev->keyboard->code == dulm::kKeyEsc) {
        s->close_requested = 1;
        ev->consumed_keyboard = 1;
    }
    return dulm::take_dirty(s->cs);
}

constexpr DulmBuilderDesc kDialogDesc =
    dulm::standard_descriptor("DialogBuilder", "1.0",
                              {.create = dialog_create,
                               .destroy = dulm::titled_destroy,
                               .handle_input = dialog_handle_input,
                               .resize = dialog_resize,
                               .draw = dialog_draw,
                               .layout = dialog_layout});

int geometry_changed(DulmObject *obj, DulmDialogState &s) {
    dulm_buffer_mark_children_geometry_dirty_by_uid(obj->uid);
    dulm::mark_changed(s.cs);
    return DULM_OK;
}

}  // namespace

namespace dulm {

void titled_destroy(void *state) {
    auto *s = static_cast<DulmTitledHead *>(state);
    if (!s) return;
    dulm_free(s->title);
    free_cells(s->cs);
    dulm_free(s);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_dialog_builder(void) { return &kDialogDesc; }

// The Checkbox's label and the Dialog's title: both states keep the text first and the
// cell store (with the dirty flag) at the titled head's offset.
int dulm_dialog_activate(const char *scene_name, DulmObject *obj) {
    if (!scene_name || !obj) return DULM_ERR_INVALID_ARGUMENT;
    const int rc = dulm_set_buffer_z_index(scene_name, obj->uid, kModalZ);
    if (rc != 0) return rc;
    return dulm_scene_activate_modal(scene_name, obj->uid);
}

// Ends the modal; the z-index stays.
int dulm_dialog_deactivate(const char *scene_name, DulmObject *obj) {
    if (!scene_name || !obj) return DULM_ERR_INVALID_ARGUMENT;
    return dulm_scene_deactivate_modal(scene_name, obj->uid);
}

int dulm_dialog_set_body_size(DulmObject *obj, int width, int height) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->body_w = std::max(width, 8);
    s->body_h = std::max(height, 6);
    return geometry_changed(obj, *s);
}

int dulm_dialog_set_padding(DulmObject *obj, int left, int top, int right, int bottom) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->padding_left = std::max(left, 0);
    s->padding_top = std::max(top, 0);
    s->padding_right = std::max(right, 0);
    s->padding_bottom = std::max(bottom, 0);
    return geometry_changed(obj, *s);
}

int dulm_dialog_set_close_on_esc(DulmObject *obj, int enabled) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->close_on_esc = dulm::flag(enabled);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_dialog_set_close_on_backdrop(DulmObject *obj, int enabled) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->close_on_backdrop = dulm::flag(enabled);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_dialog_set_colors(DulmObject *obj, int backdrop_r, int backdrop_g, int backdrop_b,
                           int border_r, int border_g, int border_b, int body_r, int body_g,
                           int body_b) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->backdrop = dulm::rgb(backdrop_r, backdrop_g, backdrop_b);
    s->border = dulm::rgb(border_r, border_g, border_b);
    s->body = dulm::rgb(body_r, body_g, body_b);
    s->title_fg = s->border;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_dialog_take_close_requested(DulmObject *obj) {
    auto *s = dulm::state_of<DulmDialogState>(obj);
    if (!s) return 0;
    const int requested = s->close_requested != 0;
    s->close_requested = 0;
    return requested;
}

}  // extern "C"
