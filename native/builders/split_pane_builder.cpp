// SplitPane: divides its area between its first two children, side by side (orientation 1,
// a vertical divider) or one above the other (orientation 2, a horizontal divider). The
// divider sits at a ratio of the available length or at a fixed number of cells, held
// between two minimum pane sizes, and moves with the arrow keys (when focused) or by
// dragging it with the left button. Further children get an empty rectangle.
#include <algorithm>
#include <cmath>

#include "builder.h"
#include "input_helpers.h"

struct DulmSplitPaneState {
    int32_t orientation;   // 1: divider columns, 2: divider rows
    int32_t split_mode;    // 0: from `ratio`, 1: from `split_pixels`
    float ratio;           // share of the available length for the first child, 0..1
    int32_t split_pixels;  // first child's size in cells, at least 0
    int32_t divider_size;  // wanted thickness, at least 1
    int32_t min_first;
    int32_t min_second;
    int32_t dragging;  // a divider drag holds the pointer capture
    int32_t hovered;   // the pointer lies on the divider band
    int32_t focused;
    // The divider computed by the last layout, draw or input call.
    int32_t first_size;
    int32_t second_size;
    int32_t divider_pos;
    int32_t divider_thickness;
    int32_t has_bg;
    DulmRgb divider_fg;  // the divider glyph and every blank cell
    DulmRgb divider_bg;
    DulmRgb bg;
    dulm::CellStore cs;
    // What the last paint showed: the number of children (the band shows from two) and the
    // band's place, so that a change of either repaints.
    int32_t painted_children;
    int32_t painted_pos;
    int32_t painted_thickness;
};

namespace {

constexpr int kVertical = 1;
constexpr int kHorizontal = 2;

// NaN is 0; the rest is kept in 0..1.
float clamp_ratio(float r) {
    if (std::isnan(r) || r < 0.0f) return 0.0f;
    return r > 1.0f ? 1.0f : r;
}

// A non-negative float truncated toward zero, saturated to the 32-bit range first.
int32_t truncate_cells(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    return int32_t(v);
}

struct Divider {
    int32_t main = 0;   // the pane's length along the main axis
    int32_t avail = 0;  // main less the divider
    int32_t t = 0;      // the divider's thickness
};

int32_t main_axis(const DulmSplitPaneState &s, int32_t width, int32_t height) {
    return s.orientation == kHorizontal ? height : width;
}

// Holds a wanted first size between the two minimums; the second wins when both cannot hold.
int32_t clamp_first(const DulmSplitPaneState &s, int32_t avail, int64_t d) {
    const int64_t hi = std::max<int64_t>(int64_t{avail} - std::max(s.min_second, 0), 0);
    const int64_t lo = std::min<int64_t>(std::max(s.min_first, 0), hi);
    return int32_t(std::min(std::max(d, lo), hi));
}

// Computes the divider for a pane of that size with n children and stores the sizes.
Divider compute(DulmSplitPaneState &s, int32_t width, int32_t height, int32_t n) {
    Divider dv;
    dv.main = std::max(main_axis(s, width, height), 0);
    if (n <= 0) {
        s.first_size = s.second_size = s.divider_pos = s.divider_thickness = 0;
        return dv;
    }
    if (n == 1) {
        s.first_size = s.divider_pos = dv.main;
        s.second_size = s.divider_thickness = 0;
        dv.avail = dv.main;
        return dv;
    }
    dv.t = std::min(std::max(s.divider_size, 1), std::max(dv.main - 1, 0));
    dv.avail = std::max(dv.main - dv.t, 0);
    int64_t d = s.split_pixels;
    if (s.split_mode == 0) {
        s.ratio = clamp_ratio(s.ratio);
        d = truncate_cells(s.ratio * float(dv.avail) + 0.5f);
    }
    d = clamp_first(s, dv.avail, d);
    s.first_size = s.divider_pos = int32_t(d);
    s.second_size = dv.avail - int32_t(d);
    s.divider_thickness = dv.t;
    return dv;
}

// A divider move to the wanted first size `d` (before clamping): stored as cells or as a
// ratio by the pane's mode. The pane is redrawn (its draw repaints the band where it was and
// is), and its layout gives the children their new rectangles (a child whose size stays
// only moves).
void move_divider(DulmSplitPaneState &s, const Divider &dv, int64_t wanted) {
    const int32_t d = clamp_first(s, dv.avail, wanted);
    if (s.split_mode == 1) s.split_pixels = d;
    else s.ratio = clamp_ratio(dv.avail > 0 ? float(d) / float(dv.avail) : 0.0f);
    dulm::mark_unseen(s.cs);
}

// ---- slots ---------------------------------------------------------------------------

void *split_create(void *, DulmObject *) {
    auto *s = static_cast<DulmSplitPaneState *>(dulm_calloc(1, sizeof(DulmSplitPaneState)));
    if (!s) return nullptr;
    s->orientation = kVertical;
    s->ratio = 0.35f;
    s->divider_size = 1;
    s->min_first = s->min_second = 8;
    s->has_bg = 1;
    s->divider_fg = {210, 220, 235};
    s->divider_bg = {54, 62, 82};
    s->bg = {20, 24, 34};
    dulm::mark_changed(s->cs);
    return s;
}

void split_destroy(void *state) {
    auto *s = static_cast<DulmSplitPaneState *>(state);
    if (!s) return;
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void split_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmSplitPaneState>(obj, buf);
}

void split_layout(DulmObject *obj, DulmBuffer *buf) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s || !buf) return;
    compute(*s, buf->width, buf->height, buf->children_count);
    const int32_t cross = std::max(s->orientation == kHorizontal ? buf->width : buf->height, 0);
    const int32_t second_at = s->divider_pos + s->divider_thickness;
    for (int32_t i = 0; i < buf->children_count; ++i) {
        const int uid = buf->children[i];
        if (i == 0 && s->orientation == kHorizontal)
            dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, cross, s->first_size);
        else if (i == 0)
            dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, s->first_size, cross);
        else if (i == 1 && s->orientation == kHorizontal)
            dulm_set_buffer_layout_rect_by_uid(uid, 0, second_at, cross, s->second_size);
        else if (i == 1)
            dulm_set_buffer_layout_rect_by_uid(uid, second_at, 0, s->second_size, cross);
        else
            dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, 0, 0);
    }
}

struct Colours {
    DulmRgb fg, bg;
};

Colours band_colours(const DulmSplitPaneState &s) {
    if (s.dragging) return {{255, 255, 255}, {86, 102, 148}};
    if (s.hovered || s.focused) return {{240, 245, 255}, {72, 86, 120}};
    return {s.divider_fg, s.divider_bg};
}

void paint_split(const DulmSplitPaneState &s, DulmCell *cells, int w, int h) {
    const int64_t n = int64_t(w) * h;
    const DulmRgb none{0, 0, 0};
    for (int64_t i = 0; i < n; ++i)
        dulm_cell_init_char(&cells[i], ' ', s.divider_fg, s.has_bg ? s.bg : none, 1, s.has_bg);
    if (s.painted_children < 2 || s.divider_thickness <= 0) return;
    const Colours c = band_colours(s);
    const int middle = s.divider_pos + s.divider_thickness / 2;
    const int end = s.divider_pos + s.divider_thickness;
    if (s.orientation == kHorizontal) {
        for (int y = std::max(s.divider_pos, 0); y < end && y < h; ++y)
            for (int x = 0; x < w; ++x)
                dulm_cell_init_char(&cells[int64_t(y) * w + x], y == middle ? '-' : ' ', c.fg,
                                    c.bg, 1, 1);
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = std::max(s.divider_pos, 0); x < end && x < w; ++x)
                dulm_cell_init_char(&cells[int64_t(y) * w + x], x == middle ? '|' : ' ', c.fg,
                                    c.bg, 1, 1);
    }
}

// The cell at (x, y) as paint_split paints it.
void split_cell(const DulmSplitPaneState &s, DulmCell &cell, int x, int y) {
    const int at = s.orientation == kHorizontal ? y : x;
    const bool band = s.painted_children >= 2 && s.divider_thickness > 0 &&
                      at >= s.divider_pos && at < s.divider_pos + s.divider_thickness;
    if (!band) {
        const DulmRgb none{0, 0, 0};
        dulm_cell_init_char(&cell, ' ', s.divider_fg, s.has_bg ? s.bg : none, 1, s.has_bg);
        return;
    }
    const Colours c = band_colours(s);
    const char mark = s.orientation == kHorizontal ? '-' : '|';
    dulm_cell_init_char(&cell, at == s.divider_pos + s.divider_thickness / 2 ? mark : ' ', c.fg,
                        c.bg, 1, 1);
}

// Repaints the cells of a span (the band's old or new place).
bool paint_split_span(DulmSplitPaneState &s, DulmCell *cells, int w, int, const dulm::RowSpan &r) {
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) split_cell(s, cells[int64_t(y) * w + x], x, y);
    return true;
}

// The band's cells at `pos`, marked for a repaint without a redraw asked for: the draw that
// found the band moved runs now.
void mark_band(DulmSplitPaneState &s, int32_t pos) {
    const uint8_t dirty = s.cs.dirty;
    const int64_t end = int64_t{pos} + s.divider_thickness;
    if (s.orientation == kHorizontal) dulm::mark_rows(s.cs, pos, end);
    else dulm::mark_rows(s.cs, 0, INT32_MAX, pos, end);
    s.cs.dirty = dirty;
}

DulmCell *split_draw(DulmObject *obj, DulmBuffer *buf) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s || !buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    compute(*s, buf->width, buf->height, buf->children_count);
    if (s->painted_thickness != s->divider_thickness ||
        s->painted_children != buf->children_count) {
        s->painted_children = buf->children_count;
        s->painted_thickness = s->divider_thickness;
        s->cs.stale = 1;
    } else if (s->painted_pos != s->divider_pos) {  // only the band moved
        mark_band(*s, s->painted_pos);
        mark_band(*s, s->divider_pos);
    }
    s->painted_pos = s->divider_pos;
    return dulm::draw_cells<DulmSplitPaneState>(obj, buf, paint_split, paint_split_span);
}

// The pane's buffer size and number of children; false when the buffer cannot be read.
bool read_pane(const DulmObject *obj, int32_t *width, int32_t *height, int32_t *children) {
    dulm_registry_enter();
    const DulmBuffer *b = dulm_object_buffer(obj);
    if (b) {
        *width = b->width;
        *height = b->height;
        *children = b->children_count;
    }
    dulm_registry_leave();
    return b != nullptr;
}

// Where the pointer is, relative to the pane's scrolled origin.
struct Pointer {
    bool read = false;    // the screen metrics were read
    bool inside = false;  // the pointer cell lies in the visible rectangle and the pane
    int32_t x = 0, y = 0;
};

Pointer locate(const DulmObject *obj, const DulmMouseEvent &m, int32_t width, int32_t height) {
    Pointer p;
    int ox = 0, oy = 0, l = 0, t = 0, r = 0, b = 0;
    if (dulm_object_screen_metrics(obj, &ox, &oy, &l, &t, &r, &b) != DULM_OK) return p;
    p.read = true;
    const int64_t cx = int64_t{m.col} - 1, cy = int64_t{m.row} - 1;
    const int64_t x = cx - ox, y = cy - oy;
    p.x = int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    p.y = int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    p.inside = cx >= l && cx < r && cy >= t && cy < b && x >= 0 && x < width && y >= 0 &&
               y < height;
    return p;
}

bool on_band(const DulmSplitPaneState &s, const Pointer &p, int32_t children) {
    if (!p.inside || children < 2 || s.divider_thickness < 1) return false;
    const int64_t at = s.orientation == kHorizontal ? p.y : p.x;
    return at >= s.divider_pos && at < int64_t{s.divider_pos} + s.divider_thickness;
}

void split_key(DulmSplitPaneState &s, const Divider &dv, DulmInputEvent *ev) {
    const int32_t code = ev->keyboard->code;
    const int32_t back = s.orientation == kHorizontal ? dulm::kKeyUp : dulm::kKeyLeft;
    const int32_t forth = s.orientation == kHorizontal ? dulm::kKeyDown : dulm::kKeyRight;
    if (code != back && code != forth) return;
    const int step = code == back ? -1 : 1;
    const int64_t centre = int64_t{s.divider_pos} + dv.t / 2 + step;
    move_divider(s, dv, centre - dv.t / 2);
    ev->consumed_keyboard = 1;
}

void split_mouse(DulmObject *obj, DulmSplitPaneState &s, const Divider &dv, const Pointer &p,
                 DulmInputEvent *ev) {
    const DulmMouseEvent &m = *ev->mouse;
    const auto follow = [&] {
        // A drag step whose pointer could not be placed changes nothing.
        if (p.read)
            move_divider(s, dv, int64_t{s.orientation == kHorizontal ? p.y : p.x} - dv.t / 2);
    };
    // A press and a release change the band's colours; a drag step only its place, which
    // the draw repaints where the band was and is.
    if (m.event == DULM_MOUSE_PRESS && m.btn == 0 && s.hovered) {
        s.dragging = 1;
        dulm_mouse_capture_begin(obj->uid);
        dulm::mark_changed(s.cs);
    } else if (m.event == DULM_MOUSE_DRAG && s.dragging) {
        follow();
        dulm::mark_unseen(s.cs);
    } else if (m.event == DULM_MOUSE_RELEASE && m.btn == 0 && s.dragging) {
        follow();
        s.dragging = 0;
        dulm_mouse_capture_end(obj->uid);
        dulm::mark_changed(s.cs);
    } else {
        return;
    }
    ev->consumed_mouse = 1;
}

int split_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return 0;
    dulm::refresh_focus(s->focused, focused, s->cs);
    int32_t width = 0, height = 0, children = 0;
    if (!read_pane(obj, &width, &height, &children)) return 0;
    const Divider dv = compute(*s, width, height, children);
    if (!ev) return dulm::take_dirty(s->cs);
    if (dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour))
        split_key(*s, dv, ev);
    if (ev->mouse) {
        const Pointer p = locate(obj, *ev->mouse, width, height);
        const bool hover = on_band(*s, p, children);
        if (s->dragging && hover != (s->hovered != 0)) {
            s->hovered = hover;  // the band shows the drag's colours either way
            dulm::mark_unseen(s->cs);
        } else {
            dulm::refresh_hover(s->hovered, hover, s->cs);
        }
        if (dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour))
            split_mouse(obj, *s, compute(*s, width, height, children), p, ev);
    }
    return dulm::take_dirty(s->cs);
}

constexpr DulmBuilderDesc kSplitPaneDesc =
    dulm::standard_descriptor("SplitPaneBuilder", "1.0",
                              {.create = split_create,
                               .destroy = split_destroy,
                               .handle_input = split_handle_input,
                               .resize = split_resize,
                               .draw = split_draw,
                               .layout = split_layout});

// A stored input changed: the pane is redrawn and its children laid out anew.
int relayout(DulmObject *obj, DulmSplitPaneState &s) {
    dulm::mark_changed(s.cs);
    dulm_buffer_mark_children_geometry_dirty_by_uid(obj->uid);
    return DULM_OK;
}

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_splitpane_builder(void) { return &kSplitPaneDesc; }

int dulm_splitpane_set_orientation(DulmObject *obj, int orientation) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (orientation != kVertical && orientation != kHorizontal) return DULM_ERR_OUT_OF_RANGE;
    if (orientation == s->orientation) return DULM_OK;
    s->orientation = orientation;
    return relayout(obj, *s);
}

int dulm_splitpane_set_split_ratio(DulmObject *obj, float ratio) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    ratio = clamp_ratio(ratio);
    if (s->split_mode == 0 && s->ratio == ratio) return DULM_OK;
    s->ratio = ratio;
    s->split_mode = 0;
    return relayout(obj, *s);
}

int dulm_splitpane_set_split_pixels(DulmObject *obj, int pixels) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    pixels = std::max(pixels, 0);
    if (s->split_mode == 1 && s->split_pixels == pixels) return DULM_OK;
    s->split_mode = 1;
    s->split_pixels = pixels;
    return relayout(obj, *s);
}

int dulm_splitpane_set_divider_size(DulmObject *obj, int divider_size) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    divider_size = std::max(divider_size, 1);
    if (divider_size == s->divider_size) return DULM_OK;
    s->divider_size = divider_size;
    return relayout(obj, *s);
}

int dulm_splitpane_set_min_sizes(DulmObject *obj, int min_first, int min_second) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    min_first = std::max(min_first, 0);
    min_second = std::max(min_second, 0);
    if (min_first == s->min_first && min_second == s->min_second) return DULM_OK;
    s->min_first = min_first;
    s->min_second = min_second;
    return relayout(obj, *s);
}

int dulm_splitpane_set_colors(DulmObject *obj, int divider_fg_r, int divider_fg_g,
                              int divider_fg_b, int divider_bg_r, int divider_bg_g,
                              int divider_bg_b, int bg_r, int bg_g, int bg_b) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->divider_fg = dulm::rgb(divider_fg_r, divider_fg_g, divider_fg_b);
    s->divider_bg = dulm::rgb(divider_bg_r, divider_bg_g, divider_bg_b);
    s->bg = dulm::rgb(bg_r, bg_g, bg_b);
    s->has_bg = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_splitpane_clear_bg(DulmObject *obj) {
    auto *s = dulm::state_of<DulmSplitPaneState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->has_bg = 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

}  // extern "C"
