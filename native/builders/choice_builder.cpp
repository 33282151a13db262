// Choice: a single-choice list, one option per row with a marker before the selected one,
// confirmed by Enter, a completed click or a double click. Once confirmed it keeps its
// answer and ignores input until it is reset or given new options.
#include <cstddef>

#include "builder.h"
#include "entry_helpers.h"
#include "input_helpers.h"

// Keeps an option list, a selected index and a confirmed flag, and turns pointer and key input
// into changes of them. choice_handle_input passes events to choice_mouse and choice_key, which
// act through select and confirm; these mark just the option rows they touch, and choice_draw can
// then repaint those rows through paint_choice_rows instead of the whole grid. Setters that alter
// more than the selection mark the whole content as changed. An option's index is also its content
// row, so painting, marking and hit testing share one number without any scroll offset.
struct DulmChoiceState {
    // list and selected are also read through SelectionHead, so their offsets must match it; new
    // fields belong after selected.
    dulm::StringList list;  // the options
    int32_t selected;
    int32_t confirmed;
    // Carries a press from one pointer event to the next; pick_with_pointer works on it.
    int32_t held;
    // While this is 0 the four colours below are ignored and the built-in looks apply.
    int32_t custom_colors;
    DulmRgb normal_fg, normal_bg, selected_fg, selected_bg;
    dulm::CellStore cs;
};

// The Menu reads its selection through the same getter.
static_assert(offsetof(DulmChoiceState, list) == offsetof(dulm::SelectionHead, list));
static_assert(offsetof(DulmChoiceState, selected) == offsetof(dulm::SelectionHead, selected));

namespace {

using dulm::Look;

void *choice_create(void *, DulmObject *) {
    // Zeroed memory already is a valid empty Choice: no options, index 0, not confirmed, built-in
    // colours.
    auto *s = static_cast<DulmChoiceState *>(dulm_calloc(1, sizeof(DulmChoiceState)));
    if (!s) return nullptr;
    dulm::mark_changed(s->cs);
    return s;
}

void choice_destroy(void *state) {
    auto *s = static_cast<DulmChoiceState *>(state);
    if (!s) return;
    dulm::free_strings(s->list);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void choice_resize(DulmObject *obj, DulmBuffer *buf, int width, int height) {
    if (width > 0 && height > 0) dulm::resize_cells<DulmChoiceState>(obj, buf);
}

Look normal_look(const DulmChoiceState &s) {
    if (s.custom_colors) return {s.normal_fg, s.normal_bg};
    return {{200, 200, 200}, {30, 30, 30}};
}

// Custom colours are tested first, so under them a confirmed option looks the same as a merely
// selected one; the green background exists only in the built-in look.
Look selected_look(const DulmChoiceState &s) {
    if (s.custom_colors) return {s.selected_fg, s.selected_bg};
    if (s.confirmed) return {{255, 255, 255}, {40, 180, 80}};
    return {{255, 255, 255}, {60, 120, 220}};
}

// Option i in row i, selected or not.
void paint_option(const DulmChoiceState &s, DulmCell *cells, int w, int h, int32_t i) {
    const bool sel = i == s.selected;
    const Look look = sel ? selected_look(s) : normal_look(s);
    // The fill covers the full width, so the highlight reaches past the end of the text and a
    // shorter text leaves nothing of an older one behind.
    dulm::fill_row(cells, w, i, 0, w, look);
    const char *marker = sel ? " > " : "   ";
    for (int x = 0; x < 3 && x < w; ++x) dulm::put_char(cells, w, x, i, marker[x], look);
    dulm::put_text(cells, w, h, 3, i, int64_t(w) - 3, dulm::item_text(s.list, i), look);
}

void paint_choice(const DulmChoiceState &s, DulmCell *cells, int w, int h) {
    // Rows below the last option keep this background; options from row h on are not painted.
    dulm::fill_cells(cells, w, h, normal_look(s));
    for (int32_t i = 0; i < s.list.count && i < h; ++i) paint_option(s, cells, w, h, i);
}

// Repaints the option rows of a span; false when it holds another row.
bool paint_choice_rows(DulmChoiceState &s, DulmCell *cells, int w, int h,
                       const dulm::RowSpan &span) {
    // A row past the list has no option to paint it from. With 3 options, a span from 1 to 3
    // repaints rows 1 and 2, while one ending at 4 is refused.
    if (span.y1 > s.list.count) return false;
    for (int y = span.y0; y < span.y1; ++y) paint_option(s, cells, w, h, y);
    return true;
}

DulmCell *choice_draw(DulmObject *obj, DulmBuffer *buf) {
    if (buf && !dulm::state_of<DulmChoiceState>(obj)) return dulm::temporary_cells(buf, ' ');
    return dulm::draw_cells<DulmChoiceState>(obj, buf, paint_choice, paint_choice_rows);
}

// The row of option i (none for an option outside the list).
void mark_option(DulmChoiceState &s, int32_t i) {
    if (i >= 0 && i < s.list.count) dulm::mark_rows(s.cs, i, i + 1);
}

// Moves the selection to i: the two rows change.
void move_to(DulmChoiceState &s, int32_t i) {
    dulm::mark_unseen(s.cs);
    // The old row must be marked before selected is overwritten, or its index is lost and its
    // highlight would stay on screen.
    mark_option(s, s.selected);
    s.selected = i;
    mark_option(s, i);
}

void select(DulmChoiceState &s, int32_t i) {
    // Pointer events that stay on the selected row end here, so they cause no repaint.
    if (s.selected != i) move_to(s, i);
}

// A confirmed selection changes its colours (unless the program chose them).
void confirm(DulmChoiceState &s) {
    s.confirmed = 1;
    dulm::mark_unseen(s.cs);
    mark_option(s, s.selected);
}

// The option under the pointer, or -1.
int32_t option_under(const DulmObject *obj, const DulmChoiceState &s, const DulmMouseEvent &m) {
    int x = 0, y = 0;
    if (!dulm::pointer_in_content(obj, m, x, y)) return -1;
    // A row below the last option counts as no option: with 3 options, y = 3 gives -1.
    return (y >= 0 && y < s.list.count) ? y : -1;
}

bool is_wheel(int32_t kind) {
    return kind == DULM_MOUSE_WHEEL_FORWARD || kind == DULM_MOUSE_WHEEL_BACK ||
           kind == DULM_MOUSE_HWHEEL_LEFT || kind == DULM_MOUSE_HWHEEL_RIGHT;
}

void choice_mouse(DulmObject *obj, DulmChoiceState &s, const DulmMouseEvent &m,
                  DulmInputEvent *ev) {
    const int32_t option = option_under(obj, s, m);
    // Turning the wheel over an option neither selects nor confirms it.
    if (is_wheel(m.event) && option >= 0) return;
    // Every other event over an option selects it, a plain move included, so the selection follows
    // the pointer. It comes before the pick so that confirm applies to the option under the
    // pointer.
    if (option >= 0) select(s, option);
    if (dulm::pick_with_pointer(obj, s.held, m, option >= 0, ev)) confirm(s);
}

void choice_key(DulmChoiceState &s, const DulmKeyEvent &key, DulmInputEvent *ev) {
    const int32_t code = key.code;
    if (code == dulm::kKeyUp || code == dulm::kKeyK) {
        // The selection stops at the ends instead of wrapping, yet the key is still consumed
        // there.
        if (s.selected > 0) select(s, s.selected - 1);
    } else if (code == dulm::kKeyDown || code == dulm::kKeyJ) {
        if (s.selected < s.list.count - 1) select(s, s.selected + 1);
    } else if (dulm::is_enter_key(code)) {
        confirm(s);
    } else {
        // Keys without a meaning here stay unconsumed.
        return;
    }
    ev->consumed_keyboard = 1;
}

int choice_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    auto *s = dulm::state_of<DulmChoiceState>(obj);
    if (!s) return 0;
    const DulmMouseEvent *m = dulm::mouse_to_act_on(active, ev, dulm::Consumed::kHonour);
    if (m && s->list.count > 0 && !s->confirmed) choice_mouse(obj, *s, *m, ev);
    const DulmKeyEvent *key = dulm::key_to_act_on(active, focused, ev, dulm::Consumed::kHonour);
    // confirmed is tested again because the pointer may just have set it: a key arriving in the
    // same event then no longer moves the answer.
    if (key && s->list.count > 0 && !s->confirmed) choice_key(*s, *key, ev);
    return dulm::take_dirty(s->cs);
}

constexpr DulmBuilderDesc kChoiceDesc = dulm::standard_descriptor(
    "ChoiceBuilder", "1.1.0",
    {.create = choice_create,
     .destroy = choice_destroy,
     .handle_input = choice_handle_input,
     .resize = choice_resize,
     .draw = choice_draw});

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_choice_builder(void) { return &kChoiceDesc; }

int dulm_choice_set_options(DulmObject *obj, const char **options, int count) {
    auto *s = dulm::state_of<DulmChoiceState>(obj);
    if (!s || !options || count <= 0) return DULM_ERR_INVALID_ARGUMENT;
    int status = dulm::replace_strings(s->list, options, count);
    // When the replacement fails, the selection and the confirmed state stay as they were.
    if (status != DULM_OK) return status;
    s->selected = 0;
    s->confirmed = 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_choice_set_selected(DulmObject *obj, int index) {
    auto *s = dulm::state_of<DulmChoiceState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    // An empty list has no valid index, so 0 is kept ready for the options to come.
    if (s->list.count <= 0) {
        s->selected = 0;
        return DULM_OK;
    }
    // The index is clamped, not rejected: with 3 options, -5 becomes 0 and 9 becomes 2.
    if (index < 0) index = 0;
    if (index > s->list.count - 1) index = s->list.count - 1;
    if (index == s->selected) return DULM_OK;
    // confirmed is neither tested nor cleared, so on a confirmed Choice this changes what
    // dulm_choice_get_result returns.
    move_to(*s, index);
    return dulm::redraw_done(obj, dulm::Redraw::kNow);
}

int dulm_choice_set_colors(DulmObject *obj, uint8_t fg_r, uint8_t fg_g, uint8_t fg_b,
                           uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t selected_fg_r,
                           uint8_t selected_fg_g, uint8_t selected_fg_b, uint8_t selected_bg_r,
                           uint8_t selected_bg_g, uint8_t selected_bg_b) {
    auto *s = dulm::state_of<DulmChoiceState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->normal_fg = {fg_r, fg_g, fg_b};
    s->normal_bg = {bg_r, bg_g, bg_b};
    s->selected_fg = {selected_fg_r, selected_fg_g, selected_fg_b};
    s->selected_bg = {selected_bg_r, selected_bg_g, selected_bg_b};
    // Nothing here sets this back to 0; a reset keeps the custom colours too.
    s->custom_colors = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

void dulm_choice_reset(DulmObject *obj) {
    auto *s = dulm::state_of<DulmChoiceState>(obj);
    if (!s) return;
    s->selected = 0;
    s->confirmed = 0;
    // A press begun before the reset must not carry over into the new round.
    s->held = 0;
    dulm::mark_changed(s->cs);
}

int dulm_choice_menu_get_selected(DulmObject *obj) {
    auto *s = dulm::state_of<dulm::SelectionHead>(obj);
    // This is the current index, confirmed or not; -1 means there is no state.
    return s ? s->selected : -1;
}

int dulm_choice_is_confirmed(DulmObject *obj) {
    auto *s = dulm::state_of<DulmChoiceState>(obj);
    return s ? s->confirmed : 0;
}

int dulm_choice_get_result(DulmObject *obj) {
    auto *s = dulm::state_of<DulmChoiceState>(obj);
    // -1 keeps "no answer yet" apart from option 0.
    return (s && s->confirmed == 1) ? s->selected : -1;
}

}  // extern "C"
