// Divider: a passive straight line of one repeated symbol through the middle row
// (horizontal) or the middle column (vertical). Every cell leaves its background to what lies
// below, so the divider lies over it transparently.
#include "builder.h"
#include "standard_builders.h"

// Draws a one-symbol rule through the centre of its buffer. Creation and the setters only change
// the state and flag it as changed; the input handler reads no event and serves to hand that flag
// on. Drawing runs through the shared cell store, which calls the painter with the state and a
// grid of w x h cells. The painter reads nothing but the orientation, the symbol and the colour.
struct DulmDividerState {
    int32_t orientation;  // 1 vertical, 0 horizontal
    char symbol;          // never 0
    DulmRgb fg;
    dulm::CellStore cs;
};

namespace {

constexpr char kDefaultSymbol = '-';

void *divider_create(void *, DulmObject *) {
    auto *s = static_cast<DulmDividerState *>(dulm_calloc(1, sizeof(DulmDividerState)));
    if (!s) return nullptr;
    // The zeroed allocation already gives orientation 0, so a new divider is horizontal; only
    // fields with a non-zero default are set here.
    s->symbol = kDefaultSymbol;
    s->fg = {170, 170, 170};
    dulm::mark_changed(s->cs);
    return s;
}

void divider_destroy(void *state) {
    auto *s = static_cast<DulmDividerState *>(state);
    if (!s) return;
    // The cell store sits inside the state, so its cells must go before the state itself.
    dulm::free_cells(s->cs);
    dulm_free(s);
}

int divider_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = dulm::state_of<DulmDividerState>(obj);
    return s ? dulm::take_dirty(s->cs) : 0;
}

void divider_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmDividerState>(obj, buf);
}

void paint_divider(const DulmDividerState &s, DulmCell *cells, int w, int h) {
    const DulmRgb none{0, 0, 0};
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&cells[i], ' ', s.fg, none, 1, 0);
    // Through unsigned char, a symbol byte above 127 stays positive where plain char is signed.
    const unsigned char sym = (unsigned char)s.symbol;
    if (s.orientation == 1) {
        // An even width has no exact middle: w = 4 gives column 2, the right one of the two
        // central columns, as w = 5 does.
        for (int y = 0; y < h; ++y) dulm_cell_set_char(&cells[int64_t(y) * w + w / 2], sym);
    } else {
        for (int x = 0; x < w; ++x) dulm_cell_set_char(&cells[int64_t(h / 2) * w + x], sym);
    }
}

DulmCell *divider_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmDividerState>(obj, buf, paint_divider);
}

constexpr DulmBuilderDesc kDividerDesc = dulm::standard_descriptor(
    "DividerBuilder", "1.0",
    {.create = divider_create,
     .destroy = divider_destroy,
     .handle_input = divider_handle_input,
     .resize = divider_resize,
     .draw = divider_draw});

}  // namespace

namespace dulm {

const DulmCell *divider_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmDividerState>(obj, buf);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_divider_builder(void) { return &kDividerDesc; }

int dulm_divider_set_orientation(DulmObject *obj, int orientation) {
    auto *s = dulm::state_of<DulmDividerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    // Any value but 1 means horizontal, so the field never holds anything except 0 or 1.
    s->orientation = orientation == 1 ? 1 : 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_divider_set_symbol(DulmObject *obj, int sym) {
    auto *s = dulm::state_of<DulmDividerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    const uint8_t byte = dulm::channel(sym);
    // A byte of 0 falls back to '-', which keeps the symbol drawable.
    s->symbol = byte == 0 ? kDefaultSymbol : char(byte);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_divider_set_color(DulmObject *obj, int r, int g, int b) {
    auto *s = dulm::state_of<DulmDividerState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->fg = dulm::rgb(r, g, b);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

}  // extern "C"
