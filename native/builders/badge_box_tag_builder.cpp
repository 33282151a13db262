// Badge, Box and Tag: passive builders that show a short text on a filled background.
// Badge centres "[text]" on the middle row, Box draws an ASCII frame with a title in its top
// edge, Tag puts the text between two bracket bytes near the left of the middle row. They
// share destroy, handle_input, resize and the text setter.
#include <cstddef>

#include "builder.h"
#include "standard_builders.h"

// Keeps the state behind three one-row text widgets and paints it into cells. A create function
// allocates a zeroed state with default text and colours, and marks its cell store changed.
// Setters replace a field and then mark what must be redrawn. The draw slots hand the matching
// paint function to draw_cells, and each paint function fills the whole area before placing
// characters. Two of the widgets use one state type; the third has its own, laid out so that the
// shared slots can reach its text and cell store through the first.
struct DulmBadgeState {
    char *text;  // owned; null only when the default copy failed (drawn as "")
    DulmRgb fg;
    DulmRgb bg;
    dulm::CellStore cs;
};

using DulmBoxState = DulmBadgeState;  // the Box's text is its title; fg colours the frame

// Field order matters here. The two bracket bytes push fg and bg to other offsets than in
// DulmBadgeState, so code that reaches a Tag through the Badge layout may touch only text and cs.
struct DulmTagState {
    char *text;
    char left_bracket;
    char right_bracket;
    DulmRgb fg;
    DulmRgb bg;
    dulm::CellStore cs;
};

// The shared slot bodies and the text setter reach a Tag through the Badge layout.
static_assert(offsetof(DulmBadgeState, text) == offsetof(DulmTagState, text));
static_assert(offsetof(DulmBadgeState, cs) == offsetof(DulmTagState, cs));

namespace {

// Returns null only when the state itself can't be allocated. A failed text copy still gives a
// usable state, because the painters turn a null text into an empty one.
DulmBadgeState *make_panel(const char *text, DulmRgb fg, DulmRgb bg) {
    auto *s = static_cast<DulmBadgeState *>(dulm_calloc(1, sizeof(DulmBadgeState)));
    if (!s) return nullptr;
    s->text = dulm_strdup(text);
    s->fg = fg;
    s->bg = bg;
    dulm::mark_changed(s->cs);
    return s;
}

void *badge_create(void *, DulmObject *) {
    return make_panel("Badge", {255, 255, 255}, {72, 100, 190});
}

void *box_create(void *, DulmObject *) { return make_panel("", {180, 180, 180}, {25, 25, 30}); }

void *tag_create(void *, DulmObject *) {
    auto *s = static_cast<DulmTagState *>(dulm_calloc(1, sizeof(DulmTagState)));
    if (!s) return nullptr;
    s->text = dulm_strdup("new");
    s->left_bracket = '<';
    s->right_bracket = '>';
    s->fg = {255, 255, 255};
    s->bg = {38, 83, 114};
    dulm::mark_changed(s->cs);
    return s;
}

// Also frees a Tag's state, through the Badge layout. The text and cells go first because their
// pointers live inside the state.
void panel_destroy(void *state) {
    auto *s = static_cast<DulmBadgeState *>(state);
    if (!s) return;
    dulm_free(s->text);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

// Ignores the event itself: the result is the store's dirty flag, taken by this call, or 0 without
// a state.
int panel_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = dulm::state_of<DulmBadgeState>(obj);
    return s ? dulm::take_dirty(s->cs) : 0;
}

void panel_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    dulm::resize_cells<DulmBadgeState>(obj, buf);
}

void fill(DulmCell *cells, int w, int h, DulmRgb fg, DulmRgb bg) {
    // Widened before multiplying, since a product such as 50,000 x 50,000 overflows a 32-bit int.
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&cells[i], ' ', fg, bg, 1, 1);
}

// Does no bounds check, so callers must keep x and y inside the buffer. Cells are stored row by
// row: with w = 10, column 3 of row 2 is cell 23.
void put_char(DulmCell *cells, int w, int x, int y, int ch, DulmRgb fg, DulmRgb bg) {
    dulm_cell_init_char(&cells[int64_t(y) * w + x], ch, fg, bg, 1, 1);
}

const char *text_or_empty(const char *text) { return text ? text : ""; }

void paint_badge(const DulmBadgeState &s, DulmCell *cells, int w, int h) {
    fill(cells, w, h, s.fg, s.bg);
    const char *text = text_or_empty(s.text);
    const int y = h / 2;
    // The 2 counts the brackets. With w = 11 and "Badge", x is (11 - 5 - 2) / 2 = 2, so '[' lands
    // in column 2, the text in 3 to 7 and ']' in 8. A text too wide gives a negative x, which
    // becomes 0.
    int64_t x = (int64_t(w) - dulm_text_cell_count(text) - 2) / 2;
    if (x < 0) x = 0;
    if (x < w) put_char(cells, w, int(x), y, '[', s.fg, s.bg);
    // Leaves a cell for each bracket, so a long text is cut before it can push ']' out: with w =
    // 4, "Badge" gets two cells and ']' takes column 3.
    const int64_t room = int64_t(w) - x - 2;
    int used = 0;
    if (x + 1 < w && room > 0)
        used = dulm_cells_put_text(cells, w, h, int(x + 1), y, int(room), text, s.fg, s.bg, 1, 1);
    if (x + 1 + used < w) put_char(cells, w, int(x + 1 + used), y, ']', s.fg, s.bg);
}

void paint_box(const DulmBoxState &s, DulmCell *cells, int w, int h) {
    fill(cells, w, h, s.fg, s.bg);
    if (w >= 2 && h >= 2) {
        for (int x = 0; x < w; ++x) {
            put_char(cells, w, x, 0, '-', s.fg, s.bg);
            put_char(cells, w, x, h - 1, '-', s.fg, s.bg);
        }
        for (int y = 0; y < h; ++y) {
            put_char(cells, w, 0, y, '|', s.fg, s.bg);
            put_char(cells, w, w - 1, y, '|', s.fg, s.bg);
        }
        // The corners come last because both edge loops write them.
        put_char(cells, w, 0, 0, '+', s.fg, s.bg);
        put_char(cells, w, w - 1, 0, '+', s.fg, s.bg);
        put_char(cells, w, 0, h - 1, '+', s.fg, s.bg);
        put_char(cells, w, w - 1, h - 1, '+', s.fg, s.bg);
    }
    const char *title = text_or_empty(s.text);
    // Starting at column 2 with w - 4 cells keeps the corner and one dash clear on each side: with
    // w = 10 the title may use columns 2 to 7.
    if (title[0] != '\0' && w > 4) dulm_cells_put_text(cells, w, h, 2, 0, w - 4, title, s.fg, s.bg, 1, 1);
}

void paint_tag(const DulmTagState &s, DulmCell *cells, int w, int h) {
    fill(cells, w, h, s.fg, s.bg);
    const int y = h / 2;
    // Column 0 stays blank as a margin. The cast keeps a bracket byte above 127 positive where
    // char is signed: 200 would otherwise read as -56.
    if (w > 1) put_char(cells, w, 1, y, (unsigned char)s.left_bracket, s.fg, s.bg);
    int used = 0;
    // The w - 3 limit sets aside the margin and both brackets. With w = 10, "new" fills columns 2
    // to 4 and the right bracket goes in 5; with w = 3 the brackets stand side by side.
    if (w > 3)
        used = dulm_cells_put_text(cells, w, h, 2, y, w - 3, text_or_empty(s.text), s.fg, s.bg, 1, 1);
    if (used + 2 < w) put_char(cells, w, used + 2, y, (unsigned char)s.right_bracket, s.fg, s.bg);
}

DulmCell *badge_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmBadgeState>(obj, buf, paint_badge,
                                            dulm::whole_repaint<DulmBadgeState>(paint_badge));
}

DulmCell *box_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmBoxState>(obj, buf, paint_box,
                                          dulm::whole_repaint<DulmBoxState>(paint_box));
}

DulmCell *tag_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmTagState>(obj, buf, paint_tag,
                                          dulm::whole_repaint<DulmTagState>(paint_tag));
}

constexpr dulm::BuilderSlots panel_slots(DulmCreateFn create, DulmDrawFn draw) {
    return {.create = create,
            .destroy = panel_destroy,
            .handle_input = panel_handle_input,
            .resize = panel_resize,
            .draw = draw};
}

constexpr DulmBuilderDesc kBadgeDesc =
    dulm::standard_descriptor("BadgeBuilder", "1.0", panel_slots(badge_create, badge_draw));
// The text setter recognises a Box by this descriptor's address, so a copy of it would not count
// as a Box.
constexpr DulmBuilderDesc kBoxDesc =
    dulm::standard_descriptor("BoxBuilder", "1.0", panel_slots(box_create, box_draw));
constexpr DulmBuilderDesc kTagDesc =
    dulm::standard_descriptor("TagBuilder", "1.0", panel_slots(tag_create, tag_draw));

}  // namespace

namespace dulm {

const DulmCell *badge_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmBadgeState>(obj, buf);
}
const DulmCell *box_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmBoxState>(obj, buf);
}
const DulmCell *tag_settled_cells(const DulmObject *obj, const DulmBuffer *buf) {
    return settled_cells_of<DulmTagState>(obj, buf);
}

}  // namespace dulm

extern "C" {

const DulmBuilderDesc *dulm_badge_builder(void) { return &kBadgeDesc; }
const DulmBuilderDesc *dulm_box_builder(void) { return &kBoxDesc; }
const DulmBuilderDesc *dulm_tag_builder(void) { return &kTagDesc; }

int dulm_badge_box_tag_set_text(DulmObject *obj, const char *text) {
    auto *s = dulm::state_of<DulmBadgeState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = dulm::replace_text(&s->text, text);
    if (status != DULM_OK) return status;
    // The text shows in one row: the Box's top edge, the middle row of the others.
    const bool box = obj->builder && obj->builder->desc == &kBoxDesc;
    // Must pick the same row as the painters, which use h / 2: a painted height of 5 gives row 2,
    // marked as the half-open range 2 to 3. The whole row is marked because a Badge's brackets
    // move when its text changes length.
    const int32_t y = box ? 0 : s->cs.painted_height / 2;
    dulm::mark_rows(s->cs, y, y + 1);
    return dulm::redraw_done(obj, dulm::Redraw::kNextFrame);
}

// Writes the colours at their Badge offsets, so it does not fit a Tag, which has
// dulm_tag_set_colors.
int dulm_badge_box_set_colors(DulmObject *obj, int border_r, int border_g, int border_b,
                              int bg_r, int bg_g, int bg_b) {
    auto *s = dulm::state_of<DulmBadgeState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->fg = dulm::rgb(border_r, border_g, border_b);
    s->bg = dulm::rgb(bg_r, bg_g, bg_b);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_tag_set_brackets(DulmObject *obj, int left, int right) {
    auto *s = dulm::state_of<DulmTagState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->left_bracket = char(dulm::channel(left));
    s->right_bracket = char(dulm::channel(right));
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_tag_set_colors(DulmObject *obj, int fg_r, int fg_g, int fg_b, int bg_r, int bg_g,
                        int bg_b) {
    auto *s = dulm::state_of<DulmTagState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->fg = dulm::rgb(fg_r, fg_g, fg_b);
    s->bg = dulm::rgb(bg_r, bg_g, bg_b);
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

}  // extern "C"
