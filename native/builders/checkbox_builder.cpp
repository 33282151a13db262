// Checkbox: a mark "[x] " or "[ ] " and a label on the middle row. Enter, Space, a completed
// click or a double click toggles it unless it is disabled, raising a changed flag that the
// program reads once. Focus and hover change its background.
#include <cstddef>

#include "builder.h"
#include "input_helpers.h"
#include "standard_builders.h"

struct DulmCheckboxState {
    char *label;  // owned
    dulm::CellStore cs;
    int32_t checked;
    int32_t changed;  // set by every toggle; cleared by the reader
    int32_t disabled;
    int32_t focused;
    int32_t hovered;
    int32_t held;  // from a left press inside until its release; holds the pointer capture
    int32_t custom_colors;
    DulmRgb fg_color;
    DulmRgb bg_color;
};

// The label setter reaches the state through the head it shares with the Dialog.
static_assert(offsetof(DulmCheckboxState, label) == offsetof(dulm::TextHead, text));
static_assert(offsetof(DulmCheckboxState, cs) == offsetof(dulm::TextHead, cs));

namespace {

constexpr DulmRgb kFg{222, 228, 236};
constexpr DulmRgb kFgDisabled{120, 126, 138};
constexpr DulmRgb kBg{22, 26, 36};
constexpr DulmRgb kBgHovered{32, 38, 52};
constexpr DulmRgb kBgFocused{46, 64, 108};

void *checkbox_create(void *, DulmObject *) {
    auto *s = static_cast<DulmCheckboxState *>(dulm_calloc(1, sizeof(DulmCheckboxState)));
    if (!s) return nullptr;
    s->label = dulm_strdup("Checkbox");
    if (!s->label) {
        dulm_free(s);
        return nullptr;
    }
    s->fg_color = kFg;
    s->bg_color = kBg;
    dulm::mark_changed(s->cs);
    return s;
}

void checkbox_destroy(void *state) {
    auto *s = static_cast<DulmCheckboxState *>(state);
    if (!s) return;
    dulm_free(s->label);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void checkbox_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmCheckboxState>(obj, buf);
}

void checkbox_look(const DulmCheckboxState &s, DulmRgb &fg, DulmRgb &bg) {
    fg = s.disabled ? kFgDisabled : kFg;
    bg = kBg;
    if (s.disabled) return;
    if (s.hovered) bg = kBgHovered;
    if (s.focused) bg = kBgFocused;
    if (s.custom_colors) {
        fg = s.fg_color;
        bg = s.bg_color;
    }
}

void paint_checkbox(const DulmCheckboxState &s, DulmCell *cells, int w, int h) {
    DulmRgb fg, bg;
    checkbox_look(s, fg, bg);
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&cells[i], ' ', fg, bg, 1, 1);
    const int y = h / 2;
    DulmCell *row = &cells[int64_t(y) * w];
    const char *mark = s.checked ? "[x] " : "[ ] ";
    int x = 1;
    for (const char *c = mark; *c && x < w; ++c, ++x) dulm_cell_set_char(&row[x], *c);
    if (x < w) dulm_cells_put_text(cells, w, h, x, y, w - x, s.label ? s.label : "", fg, bg, 1, 1);
}

DulmCell *checkbox_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmCheckboxState>(
        obj, buf, paint_checkbox, dulm::whole_repaint<DulmCheckboxState>(paint_checkbox));
}

// The mark shows in the middle row alone.
void mark_checked_row(DulmCheckboxState &s) {
    const int32_t y = s.cs.painted_height / 2;
    dulm::mark_rows(s.cs, y, y + 1);
}

void toggle(DulmCheckboxState &s) {
    s.checked = !s.checked;
    s.changed = 1;
    mark_checked_row(s);
}

// A disabled Checkbox acts on nothing, except that the release of a press it took before it
// was disabled still ends the hold and the capture.
void release_while_disabled(const DulmObject *obj, DulmCheckboxState &s, uint8_t active,
                            DulmInputEvent *ev) {
    const DulmMouseEvent *m = dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour);
    if (!s.held || !m || m->btn != 0 || m->event != DULM_MOUSE_RELEASE) return;
    s.held = 0;
    dulm_mouse_capture_end(obj->uid);
    ev->consumed_mouse = 1;
}

int checkbox_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmCheckboxState>(obj);
    if (!s) return 0;
    const bool inside = dulm::refresh_pointer(obj, focused, ev, s->focused, s->hovered, s->cs);
    if (s->disabled) {
        release_while_disabled(obj, *s, active, ev);
    } else {
        const int n = dulm::activation_input(obj, active, focused, ev, inside, s->held, s->cs,
                                             dulm::Consumed::kHonour, true);
        for (int k = 0; k < n; ++k) toggle(*s);
    }
    return dulm::take_dirty(s->cs);
}

constexpr DulmBuilderDesc kCheckboxDesc = dulm::standard_descriptor(
    "CheckboxBuilder", "1.0",
    {.create = checkbox_create,
     .destroy = checkbox_destroy,
     .handle_input = checkbox_handle_input,
     .resize = checkbox_resize,
     .draw = checkbox_draw});

}  // namespace

namespace dulm {

const DulmCell *checkbox_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmCheckboxState>(obj, buf);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_checkbox_builder(void) { return &kCheckboxDesc; }

int dulm_checkbox_dialog_set_text(DulmObject *obj, const char *text) {
    return dulm::set_head_text(obj, text, dulm::Redraw::kNextFrame);
}

int dulm_checkbox_set_checked(DulmObject *obj, int checked) {
    auto *s = dulm::state_of<DulmCheckboxState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (s->checked != dulm::flag(checked)) {
        s->checked = dulm::flag(checked);
        mark_checked_row(*s);
    }
    return DULM_OK;
}

int dulm_checkbox_toggle(DulmObject *obj) {
    auto *s = dulm::state_of<DulmCheckboxState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!s->disabled) toggle(*s);
    return DULM_OK;
}

int dulm_checkbox_set_disabled(DulmObject *obj, int disabled) {
    auto *s = dulm::state_of<DulmCheckboxState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (s->disabled == dulm::flag(disabled)) return DULM_OK;
    s->disabled = dulm::flag(disabled);
    // A hold whose release never came while disabled does not outlive it: a later release
    // without a new press must not toggle.
    if (!s->disabled && s->held) {
        s->held = 0;
        dulm_mouse_capture_end(obj->uid);
    }
    dulm::mark_changed(s->cs);
    return DULM_OK;
}

int dulm_checkbox_set_colors(DulmObject *obj, int fg_r, int fg_g, int fg_b, int bg_r, int bg_g,
                             int bg_b) {
    auto *s = dulm::state_of<DulmCheckboxState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->fg_color = dulm::rgb(fg_r, fg_g, fg_b);
    s->bg_color = dulm::rgb(bg_r, bg_g, bg_b);
    s->custom_colors = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_checkbox_get_checked(DulmObject *obj) {
    auto *s = dulm::state_of<DulmCheckboxState>(obj);
    return s ? s->checked : 0;
}

int dulm_checkbox_take_changed(DulmObject *obj) {
    auto *s = dulm::state_of<DulmCheckboxState>(obj);
    if (!s) return 0;
    const int changed = s->changed != 0;
    s->changed = 0;
    return changed;
}

}  // extern "C"
