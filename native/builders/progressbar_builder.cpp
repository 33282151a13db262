// ProgressBar: a passive one-row bar "[###---]" of fill and empty symbols for a value
// between 0 and 1, optionally followed by the percentage. It shares handle_input with Status.
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "builder.h"
#include "standard_builders.h"
#include "indicator.h"

// Keeps a value and its look in a state struct and paints them into a cached grid of cells. The
// engine reaches the code through the descriptor's slots, while the C functions at the end change
// the same state and finish through setter_done. Drawing hands paint_progressbar to the shared
// draw_cells helper, so the painter works from the state and the size alone. The cell store has to
// stay the first member, because the shared input handler reads it without knowing this type.
struct DulmProgressBarState {
    dulm::CellStore cs;
    float value;      // within 0 ... 1 after every setter
    char fill_char;   // a byte; 0 draws a space
    char empty_char;
    DulmRgb fill_color;
    DulmRgb fill_bg;  // no setter changes it
    DulmRgb empty_color;
    DulmRgb bg;       // no setter changes it
    int32_t show_percentage;
};

static_assert(offsetof(DulmProgressBarState, cs) == 0, "the shared handle_input reads it there");

namespace {

// Bracket and percentage colours are fixed; set_style changes just the fill and empty symbols and
// their colours.
constexpr DulmRgb kBracket{180, 180, 180};
constexpr DulmRgb kPercent{200, 200, 200};

void *progressbar_create(void *, DulmObject *) {
    // The value is not set below: a new bar is empty because the allocation is zeroed.
    auto *s = static_cast<DulmProgressBarState *>(dulm_calloc(1, sizeof(DulmProgressBarState)));
    if (!s) return nullptr;
    s->fill_char = '#';
    s->empty_char = '-';
    s->fill_color = {80, 200, 120};
    s->fill_bg = {30, 30, 30};
    s->empty_color = {80, 80, 80};
    s->bg = {30, 30, 30};
    s->show_percentage = 1;
    dulm::mark_changed(s->cs);
    return s;
}

void progressbar_destroy(void *state) {
    auto *s = static_cast<DulmProgressBarState *>(state);
    if (!s) return;
    // The cell store lives inside the state, so its cells must be released before the state
    // itself.
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void progressbar_resize(DulmObject *obj, DulmBuffer *buf, int width, int height) {
    if (width > 0 && height > 0) dulm::resize_cells<DulmProgressBarState>(obj, buf);
}

// The value within 0 ... 1; NaN counts as 0.
float unit(float v) {
    // Written as a negated test to catch NaN: with v <= 0 instead, NaN would pass on to the next
    // line and come out as 1.
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// Needs w and h of at least 1, since the opening bracket is written without a check;
// progressbar_draw ensures this for its buffer.
void paint_progressbar(const DulmProgressBarState &s, DulmCell *cells, int w, int h) {
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&cells[i], ' ', s.empty_color, s.bg, 1, 1);
    DulmCell *row = &cells[int64_t(h / 2) * w];
    // Seven columns are two brackets, four for the percentage and one left blank. With w = 20 the
    // bar gets 13 cells, and a value of 0.5 fills floor(6.5 + 0.5) = 7 of them.
    int c = s.show_percentage ? w - 7 : w - 2;
    // Too narrow for the full form: the bar runs to the right edge, and the closing bracket and
    // percentage are dropped. With the percentage on, this happens up to w = 7.
    if (c < 1) c = w;
    const double v = unit(s.value);
    const double rounded = std::floor(double(c) * v + 0.5);  // at most c + 0.5: fits an int
    const int filled = rounded < double(c) ? int(rounded) : c;
    dulm_cell_init_char(&row[0], '[', kBracket, s.bg, 1, 1);
    int x = 1;
    for (int k = 0; k < c && x < w; ++k, ++x) {
        if (k < filled)
            dulm_cell_init_char(&row[x], (unsigned char)s.fill_char, s.fill_color, s.fill_bg, 1, 1);
        else
            dulm_cell_init_char(&row[x], (unsigned char)s.empty_char, s.empty_color, s.bg, 1, 1);
    }
    if (x >= w) return;
    dulm_cell_init_char(&row[x++], ']', kBracket, s.bg, 1, 1);
    if (!s.show_percentage) return;
    char percent[8];
    // The value is at most 1, so the longest text is "100%", which fits the array. Padding to
    // three digits keeps the width at four columns: 0.5 gives " 50%".
    std::snprintf(percent, sizeof percent, "%3d%%", int(std::floor(v * 100.0 + 0.5)));
    for (const char *p = percent; *p && x < w; ++p, ++x)
        dulm_cell_init_char(&row[x], *p, kPercent, s.bg, 1, 1);
}

DulmCell *progressbar_draw(DulmObject *obj, DulmBuffer *buf) {
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    if (!dulm::state_of<DulmProgressBarState>(obj)) return dulm::temporary_cells(buf, ' ');
    return dulm::draw_cells<DulmProgressBarState>(obj, buf, paint_progressbar);
}

constexpr DulmBuilderDesc kProgressBarDesc = dulm::standard_descriptor(
    "ProgressBarBuilder", "1.0",
    {.create = progressbar_create,
     .destroy = progressbar_destroy,
     .handle_input = dulm::indicator_handle_input,
     .resize = progressbar_resize,
     .draw = progressbar_draw});

}  // namespace

namespace dulm {

// Ignores the event and consumes nothing. It treats the state as a bare CellStore, so a builder
// may use it only if its state begins with one.
int indicator_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *cs = state_of<CellStore>(obj);
    return cs ? take_dirty(*cs) : 0;
}

}  // namespace dulm

namespace dulm {

const DulmCell *progressbar_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmProgressBarState>(obj, buf);
}

}  // namespace dulm

extern "C" {

// The descriptor has static storage, so the pointer stays valid and must not be freed.
const DulmBuilderDesc *dulm_progressbar_builder(void) { return &kProgressBarDesc; }

int dulm_progressbar_set_value(DulmObject *obj, float value) {
    auto *s = dulm::state_of<DulmProgressBarState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->value = unit(value);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

// An object without a state reads as 0, the same as an empty bar.
float dulm_progressbar_get_value(DulmObject *obj) {
    auto *s = dulm::state_of<DulmProgressBarState>(obj);
    return s ? s->value : 0.0f;
}

int dulm_progressbar_set_style(DulmObject *obj, int fill, int empty, int fr, int fg, int fb,
                               int er, int eg, int eb) {
    auto *s = dulm::state_of<DulmProgressBarState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    // Plain char may be signed, so a byte of 200 can be held as -56; the painter's cast to
    // unsigned char restores 200.
    s->fill_char = char(dulm::channel(fill));
    s->empty_char = char(dulm::channel(empty));
    s->fill_color = dulm::rgb(fr, fg, fb);
    s->empty_color = dulm::rgb(er, eg, eb);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

// Switching the percentage on shortens the bar by five cells, for example from 18 to 13 at w = 20.
void dulm_progressbar_show_percentage(DulmObject *obj, int show) {
    auto *s = dulm::state_of<DulmProgressBarState>(obj);
    if (!s) return;
    s->show_percentage = dulm::flag(show);
    dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

}  // extern "C"
