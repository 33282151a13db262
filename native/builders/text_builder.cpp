// Text: a UTF-8 string wrapped cell by cell into the buffer, in one foreground colour, an
// optional background and four style flags. Also the widget functions Text shares with
// ClickableText (text, colours, background) and their shared destroy.
#include "builder.h"
#include "text_state.h"

namespace {

constexpr DulmRgb kTextFg{230, 230, 230};

void *text_create(void *, DulmObject *) {
    auto *s = static_cast<DulmTextState *>(dulm_calloc(1, sizeof(DulmTextState)));
    if (!s) return nullptr;
    s->text = dulm_strdup("");  // a failed copy stays null and draws as ""
    s->fg = kTextFg;
    dulm::mark_changed(s->cs);
    return s;
}

int text_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    return s ? dulm::take_dirty(s->cs) : 0;
}

void text_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmTextState>(obj, buf);
}

void paint_text(const DulmTextState &s, DulmCell *cells, int w, int h) {
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i) {
        DulmCell &c = cells[i];
        dulm_cell_init_char(&c, ' ', s.fg, s.bg, 1, s.bg_set);
        c.bold = uint8_t(s.bold);
        c.italic = uint8_t(s.italic);
        c.underline = uint8_t(s.underline);
        c.dim = uint8_t(s.dim);
    }
    // Glyphs keep the colours and style of the cell they land in.
    dulm::layout_text(cells, w, h, s.text, [](DulmCell &) {});
}

DulmCell *text_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmTextState>(obj, buf, paint_text);
}

constexpr DulmBuilderDesc kTextDesc = dulm::standard_descriptor(
    "TextBuilder", "1.0",
    {.create = text_create,
     .destroy = dulm::text_destroy,
     .handle_input = text_handle_input,
     .resize = text_resize,
     .draw = text_draw});

}  // namespace

namespace dulm {

void text_destroy(void *state) {
    auto *s = static_cast<DulmTextState *>(state);
    if (!s) return;
    dulm_free(s->text);
    free_cells(s->cs);
    dulm_free(s);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_text_builder(void) { return &kTextDesc; }

int dulm_text_set_text(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = dulm::replace_text(&s->text, text);
    if (status != DULM_OK) return status;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_set_fg(DulmObject *obj, int r, int g, int b) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->fg = dulm::rgb(r, g, b);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_set_bg(DulmObject *obj, int r, int g, int b) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bg = dulm::rgb(r, g, b);
    s->bg_set = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_clear_bg(DulmObject *obj) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bg_set = 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

int dulm_text_set_style(DulmObject *obj, int bold, int italic, int underlined, int dim) {
    auto *s = dulm::state_of<DulmTextState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bold = dulm::flag(bold);
    s->italic = dulm::flag(italic);
    s->underline = dulm::flag(underlined);
    s->dim = dulm::flag(dim);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

}  // extern "C"
