// ClickableText: text drawn like Text that reacts like a button. It underlines its text,
// brightens on hover, takes a highlighted background when focused or held, and records an
// activation (Enter, Space, a click) that the program reads once.
#include "builder.h"
#include "input_helpers.h"
#include "text_state.h"

namespace {

// Derives the colours and weight of a text from its focused, hovered and held flags and paints it
// with them. pressable_handle_input takes the input, link_look turns the flags into a look for
// paint_link, and the program collects a recorded activation through
// dulm_clickable_text_take_pressed.
constexpr DulmRgb kLinkFg{110, 170, 235};
constexpr DulmRgb kFocusBg{32, 46, 72};
constexpr DulmRgb kHeldFg{255, 255, 255};
constexpr DulmRgb kHeldBg{52, 76, 150};

void *clickable_create(void *, DulmObject *) {
    auto *s = static_cast<DulmClickableTextState *>(dulm_calloc(1, sizeof(DulmClickableTextState)));
    if (!s) return nullptr;
    s->fg = kLinkFg;  // the zeroed room holds ""
    dulm::mark_changed(s->cs);
    return s;
}

void clickable_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    // An empty buffer leaves the stored cells as they are.
    if (buf && buf->width > 0 && buf->height > 0)
        dulm::resize_cells<DulmClickableTextState>(obj, buf);
}

// Moves a channel 24/85 of the way toward 255.
uint8_t brighten(uint8_t c) { return uint8_t((61 * int(c) + 6120) / 85); }

struct LinkLook {
    DulmRgb fg, bg;
    int bg_set;
    uint8_t bold;
};

LinkLook link_look(const DulmClickableTextState &s) {
    // The steps below run from weakest to strongest: hover changes the foreground, focus may add a
    // background, and held replaces both.
    LinkLook look{s.fg, s.bg, s.bg_set, uint8_t(s.focused ? 1 : 0)};
    // The default link colour (110, 170, 235) brightens to (150, 194, 240); 255 stays 255.
    if (s.hovered) look.fg = {brighten(s.fg.r), brighten(s.fg.g), brighten(s.fg.b)};
    // A background set by the program wins over the focus colour; bold still shows the focus then.
    if (s.focused && !s.bg_set) {
        look.bg = kFocusBg;
        look.bg_set = 1;
    }
    if (s.held) {
        look.fg = kHeldFg;
        look.bg = kHeldBg;
        look.bg_set = 1;
        look.bold = 1;
    }
    return look;
}

void paint_link(const DulmClickableTextState &s, DulmCell *cells, int w, int h) {
    const LinkLook look = link_look(s);
    const int64_t n = int64_t(w) * h;
    // Each cell gets its colours here, so the callback below adds only bold and underline.
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&cells[i], ' ', look.fg, look.bg, 1, look.bg_set);
    dulm::layout_text(cells, w, h, s.text.get(), [&look](DulmCell &c) {
        c.bold = look.bold;
        c.underline = 1;
    });
}

DulmCell *clickable_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmClickableTextState>(obj, buf, paint_link);
}

constexpr DulmBuilderDesc kClickableTextDesc = dulm::standard_descriptor(
    "ClickableTextBuilder", "1.0.0",
    {.create = clickable_create,
     .destroy = dulm::text_destroy,
     .handle_input = dulm::pressable_handle_input<DulmClickableTextState>,
     .resize = clickable_resize,
     .draw = clickable_draw});

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_clickable_text_builder(void) { return &kClickableTextDesc; }

void dulm_clickable_text_reset(DulmObject *obj) {
    auto *s = dulm::state_of<DulmClickableTextState>(obj);
    if (!s) return;
    // Drops an activation not yet read; text, colours and a current hold stay.
    s->pressed = 0;
    dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_clickable_text_take_pressed(DulmObject *obj) {
    auto *s = dulm::state_of<DulmClickableTextState>(obj);
    if (!s) return 0;
    int pressed = s->pressed != 0;
    // Clearing on read reports an activation once; several before one read count as one.
    s->pressed = 0;
    return pressed;
}

}  // extern "C"
