// Status: a passive one-row indicator "[LEVEL] text", centred, in the level's colour over a
// transparent background. It shares handle_input with ProgressBar.
#include <cstddef>

#include "builder.h"
#include "standard_builders.h"
#include "indicator.h"

namespace {
enum Level : int32_t { kIdle = 0, kOk = 1, kWarn = 2, kError = 3 };
// The slots are not in level order: level 0 (idle) has slot 3 and level 1 (ok) has slot 0. A level
// therefore can't index the palette directly; level_look does the mapping.
enum PaletteSlot { kOkSlot, kWarnSlot, kErrorSlot, kIdleSlot };
}  // namespace

struct DulmStatusState {
    dulm::CellStore cs;
    char *text;      // owned; null only when the default copy failed (drawn as "")
    int32_t level;   // 0 idle, 1 ok, 2 warn, 3 error
    DulmRgb palette[4];  // ok, warn, error, idle
};

static_assert(offsetof(DulmStatusState, cs) == 0, "the shared handle_input reads it there");

namespace {

void *status_create(void *, DulmObject *) {
    // The zeroed allocation gives the cell store and the other fields their starting values, so
    // only what differs from zero is set below.
    auto *s = static_cast<DulmStatusState *>(dulm_calloc(1, sizeof(DulmStatusState)));
    if (!s) return nullptr;
    s->text = dulm_strdup("idle");  // a failed copy stays null and draws as ""
    s->level = kIdle;
    s->palette[kOkSlot] = {74, 196, 126};
    s->palette[kWarnSlot] = {255, 193, 7};
    s->palette[kErrorSlot] = {230, 86, 72};
    s->palette[kIdleSlot] = {160, 167, 176};
    dulm::mark_changed(s->cs);
    return s;
}

void status_destroy(void *state) {
    auto *s = static_cast<DulmStatusState *>(state);
    if (!s) return;
    // The text and the cells are owned by the state, so both go before the state that holds their
    // pointers.
    dulm_free(s->text);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void status_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmStatusState>(obj, buf);
}

struct LevelLook {
    DulmRgb colour;
    const char *label;
};

// Pairs the palette colour with the label drawn between the brackets. Idle has no case of its own
// and falls to the default.
LevelLook level_look(const DulmStatusState &s) {
    switch (s.level) {
    case kOk: return {s.palette[kOkSlot], "OK"};
    case kWarn: return {s.palette[kWarnSlot], "WARN"};
    case kError: return {s.palette[kErrorSlot], "ERROR"};
    default: return {s.palette[kIdleSlot], "IDLE"};
    }
}

void paint_status(const DulmStatusState &s, DulmCell *cells, int w, int h) {
    const LevelLook look = level_look(s);
    const DulmRgb none{0, 0, 0};
    const int64_t n = int64_t(w) * h;
    // Every cell is blanked first in the level's colour with its background flag off. The brackets
    // rely on this, since put_char sets a character and passes no colour.
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&cells[i], ' ', look.colour, none, 1, 0);
    const int y = h / 2;
    const char *text = s.text ? s.text : "";
    // The 3 counts the two brackets and the space. With w = 20, label "OK" and text "ready", x =
    // (20 - 2 - 5 - 3) / 2 = 5, so the bracket opens at column 5 and the text starts at column 10.
    int64_t x = (int64_t(w) - dulm_text_cell_count(look.label) - dulm_text_cell_count(text) - 3) / 2;
    // A line wider than the row starts at column 0 and loses its right end. With w = 10, "ERROR"
    // and "failed", (10 - 5 - 6 - 3) / 2 = -2 becomes 0, and two columns are left for the text.
    if (x < 0) x = 0;
    auto put_char = [&](int ch) {
        if (x < w) dulm_cell_set_char(&cells[int64_t(y) * w + x], ch);
        // The column moves on even when nothing was written, so once x reaches w the later pieces
        // are skipped too.
        ++x;
    };
    auto put_text = [&](const char *t) {
        if (x < w)
            x += dulm_cells_put_text(cells, w, h, int(x), y, int(w - x), t, look.colour, none, 1, 0);
    };
    put_char('[');
    put_text(look.label);
    put_char(']');
    put_char(' ');
    put_text(text);
}

DulmCell *status_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmStatusState>(obj, buf, paint_status);
}

constexpr DulmBuilderDesc kStatusDesc = dulm::standard_descriptor(
    "StatusBuilder", "1.0",
    {.create = status_create,
     .destroy = status_destroy,
     .handle_input = dulm::indicator_handle_input,
     .resize = status_resize,
     .draw = status_draw});

}  // namespace

namespace dulm {

const DulmCell *status_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmStatusState>(obj, buf);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_status_builder(void) { return &kStatusDesc; }

int dulm_status_set_text(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmStatusState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    const int status = dulm::replace_text(&s->text, text);
    if (status != DULM_OK) return status;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_status_set_level(DulmObject *obj, int level) {
    auto *s = dulm::state_of<DulmStatusState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    // Checked before the store, so a level such as -1 or 4 leaves the old one in place and asks
    // for no redraw.
    if (level < kIdle || level > kError) return DULM_ERR_OUT_OF_RANGE;
    s->level = level;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

// The colours come in slot order (ok, warn, error, idle), not level order, and each call replaces
// all four.
int dulm_status_set_palette(DulmObject *obj, int ok_r, int ok_g, int ok_b, int warn_r,
                            int warn_g, int warn_b, int err_r, int err_g, int err_b, int idle_r,
                            int idle_g, int idle_b) {
    auto *s = dulm::state_of<DulmStatusState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->palette[kOkSlot] = dulm::rgb(ok_r, ok_g, ok_b);
    s->palette[kWarnSlot] = dulm::rgb(warn_r, warn_g, warn_b);
    s->palette[kErrorSlot] = dulm::rgb(err_r, err_g, err_b);
    s->palette[kIdleSlot] = dulm::rgb(idle_r, idle_g, idle_b);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

}  // extern "C"
