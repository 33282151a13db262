// Button: a label centred in a filled area with an optional ASCII frame. Its colours follow
// focus, hover and a held press unless custom colours were set; Enter, Space, a click or a
// double click records an activation that the program reads once.
#include <cstddef>

#include "builder.h"
#include "input_helpers.h"
#include "standard_builders.h"

// Setters and the input handler write this state and the paint only reads it, so a changed field
// shows only after its writer marks the store. It starts with the label and the cell store so that
// set_head_text can treat it as a TextHead; new fields go after those two.
struct DulmButtonState {
    char *label;  // owned; null only when the default copy failed (drawn as "")
    dulm::CellStore cs;
    int32_t pressed;  // an activation no reader has taken yet
    int32_t focused;
    int32_t hovered;
    int32_t held;  // from a left press inside until its release; holds the pointer capture
    // Once dulm_button_set_colors sets this, label_color and bg_color replace the focus, hover and
    // held colours; nothing here clears it.
    int32_t custom_colors;
    int32_t transparent;  // 1: no cell sets its background
    int32_t border_visible;
    int32_t border_color_set;
    DulmRgb label_color;
    DulmRgb bg_color;
    DulmRgb border_color;
};

// The label setter reaches the state through the head it shares with the TextArea.
static_assert(offsetof(DulmButtonState, label) == offsetof(dulm::TextHead, text));
static_assert(offsetof(DulmButtonState, cs) == offsetof(dulm::TextHead, cs));

namespace {

constexpr DulmRgb kLabel{220, 220, 220};
constexpr DulmRgb kLabelFocused{255, 255, 255};
constexpr DulmRgb kBg{60, 60, 70};
constexpr DulmRgb kBgFocused{70, 95, 180};
constexpr DulmRgb kBgHovered{72, 72, 86};
constexpr DulmRgb kBgHoveredFocused{84, 110, 205};
constexpr DulmRgb kBgHeld{52, 76, 150};

void *button_create(void *, DulmObject *) {
    // Zeroed memory gives the store null cells and no spans, which ensure_cells and free_cells
    // read as "nothing held".
    auto *s = static_cast<DulmButtonState *>(dulm_calloc(1, sizeof(DulmButtonState)));
    if (!s) return nullptr;
    s->label = dulm_strdup("Button");  // a failed copy stays null and draws as ""
    s->border_visible = 1;
    s->label_color = kLabel;
    s->bg_color = kBg;
    s->border_color = kLabel;
    dulm::mark_changed(s->cs);
    return s;
}

void button_destroy(void *state) {
    auto *s = static_cast<DulmButtonState *>(state);
    if (!s) return;
    dulm_free(s->label);
    // The store lies inside the state, so its cells and spans must go before the state itself.
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void button_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmButtonState>(obj, buf);
}

struct ButtonLook {
    DulmRgb label, bg, border;
    int bg_set;
};

// Later assignments win: held over hovered over focused, and custom colours over all three. A
// focused, hovered and held button goes from 70,95,180 to 84,110,205 and ends at 52,76,150.
ButtonLook button_look(const DulmButtonState &s) {
    ButtonLook look{s.focused ? kLabelFocused : kLabel, s.focused ? kBgFocused : kBg, {}, 0};
    if (s.hovered) look.bg = s.focused ? kBgHoveredFocused : kBgHovered;
    if (s.held) look.bg = kBgHeld;
    if (s.custom_colors) {
        look.label = s.label_color;
        look.bg = s.bg_color;
    }
    // Taken after the custom colours are applied, so a border without its own colour follows the
    // final label colour.
    look.border = s.border_color_set ? s.border_color : look.label;
    look.bg_set = s.transparent ? 0 : 1;
    return look;
}

// Needs w and h of at least 2, which paint_button checks, so that opposite edges do not fall on
// the same cells.
void paint_frame(DulmCell *cells, int w, int h, const ButtonLook &look) {
    auto put = [&](int x, int y, int ch) {
        dulm_cell_init_char(&cells[int64_t(y) * w + x], ch, look.border, look.bg, 1, look.bg_set);
    };
    for (int x = 0; x < w; ++x) {
        put(x, 0, '-');
        put(x, h - 1, '-');
    }
    for (int y = 0; y < h; ++y) {
        put(0, y, '|');
        put(w - 1, y, '|');
    }
    // Both loops above write the corners, so the '+' cells must come last.
    put(0, 0, '+');
    put(w - 1, 0, '+');
    put(0, h - 1, '+');
    put(w - 1, h - 1, '+');
}

// Must write every cell: the store may hold cleared cells or an older look, and button_draw gives
// no row painter, so each change repaints the whole area.
void paint_button(const DulmButtonState &s, DulmCell *cells, int w, int h) {
    const ButtonLook look = button_look(s);
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i)
        dulm_cell_init_char(&cells[i], ' ', look.label, look.bg, 1, look.bg_set);
    int left = 0, right = w;
    if (s.border_visible && w >= 2 && h >= 2) {
        paint_frame(cells, w, h, look);
        left = 1;
        right = w - 1;
    }
    const char *label = s.label ? s.label : "";
    const int64_t t = dulm_text_cell_count(label);
    // With a frame, w 20 and "Button" (6 cells), left is 1 and right is 19, so x is 1 + (18 - 6) /
    // 2 = 7. A label wider than the room gives a smaller x, which is raised to left so that its
    // start stays visible and its end is cut.
    int64_t x = left + (right - left - t) / 2;
    if (x < left) x = left;
    // A framed button of width 2 has left and right both 1, so no label is drawn.
    if (x < right)
        dulm_cells_put_text(cells, w, h, int(x), h / 2, int(right - x), label, look.label,
                            look.bg, 1, look.bg_set);
}

DulmCell *button_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmButtonState>(obj, buf, paint_button);
}

constexpr DulmBuilderDesc kButtonDesc = dulm::standard_descriptor(
    "ButtonBuilder", "1.1.0",
    {.create = button_create,
     .destroy = button_destroy,
     .handle_input = dulm::pressable_handle_input<DulmButtonState>,
     .resize = button_resize,
     .draw = button_draw});

}  // namespace

namespace dulm {

// Returning cells without a draw is sound because paint_button reads only the state and the size.
// A new input to the paint must mark the store when it changes.
const DulmCell *button_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmButtonState>(obj, buf);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_button_builder(void) { return &kButtonDesc; }

int dulm_button_textarea_set_text(DulmObject *obj, const char *text) {
    return dulm::set_head_text(obj, text, dulm::Redraw::kNow);
}

// Each channel keeps its low 8 bits, so 300 becomes 44 rather than 255.
int dulm_button_set_colors(DulmObject *obj, int label_r, int label_g, int label_b, int bg_r,
                           int bg_g, int bg_b) {
    auto *s = dulm::state_of<DulmButtonState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->label_color = dulm::rgb(label_r, label_g, label_b);
    s->bg_color = dulm::rgb(bg_r, bg_g, bg_b);
    s->custom_colors = 1;
    // Custom colours end transparency; to have both, set the transparent background after the
    // colours.
    s->transparent = 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

// The colour is stored even when visible is 0, and from then on the border no longer follows the
// label colour.
int dulm_button_set_border(DulmObject *obj, int visible, int r, int g, int b) {
    auto *s = dulm::state_of<DulmButtonState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->border_visible = dulm::flag(visible);
    s->border_color = dulm::rgb(r, g, b);
    s->border_color_set = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_button_set_transparent_background(DulmObject *obj, int transparent) {
    auto *s = dulm::state_of<DulmButtonState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->transparent = dulm::flag(transparent);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

// Drops an unread activation only; focus, hover and a held press stay as they are.
void dulm_button_reset(DulmObject *obj) {
    auto *s = dulm::state_of<DulmButtonState>(obj);
    if (!s) return;
    s->pressed = 0;
    dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

// Reading clears the activation, so a second call returns 0 until another one is recorded. The
// store is not marked, as the paint does not read pressed.
int dulm_button_take_pressed(DulmObject *obj) {
    auto *s = dulm::state_of<DulmButtonState>(obj);
    if (!s) return 0;
    const int pressed = s->pressed != 0;
    s->pressed = 0;
    return pressed;
}

}  // extern "C"
