// The rules every standard builder shares: descriptor values, the cell store with its dirty
// flag, ensure-cells and the draw skeleton, and the ends of widget setters. A builder's input
// (key codes, focus, hover, the pointer capture) is in input_helpers.h.
//
// The standard descriptors. All: abi_version 1, struct_size 120, namespace "dulm", author
// "quenlor", cells_ownership 0, and create, destroy, handle_input, resize and draw filled.
//
//  pos  builder_name              version  getter                          further slots
//   1   "CanvasBuilder"           "1.1.0"  dulm_canvas_builder             -
//   2   "TextBuilder"             "1.0"    dulm_text_builder               -  (destroy with ClickableText)
//   3   "ClickableTextBuilder"    "1.0.0"  dulm_clickable_text_builder     -  (destroy with Text)
//   4   "BoxBuilder"              "1.0"    dulm_box_builder                -  (destroy, handle_input, resize with Badge, Tag)
//   5   "DividerBuilder"          "1.0"    dulm_divider_builder            -
//   6   "BadgeBuilder"            "1.0"    dulm_badge_builder              -  (destroy, handle_input, resize with Box, Tag)
//   7   "ButtonBuilder"           "1.1.0"  dulm_button_builder             -
//   8   "TagBuilder"              "1.0"    dulm_tag_builder                -  (destroy, handle_input, resize with Badge, Box)
//   9   "StatusBuilder"           "1.0"    dulm_status_builder             -  (handle_input with ProgressBar)
//  10   "MenuBuilder"             "1.0"    dulm_menu_builder               -
//  11   "ScrollContainerBuilder"  "1.0"    dulm_scroll_container_builder   scroll offset, viewport insets, content size (destroy with Dialog)
//  12   "ChoiceBuilder"           "1.1.0"  dulm_choice_builder             -
//  13   "InputBuilder"            "1.1.0"  dulm_input_builder              -
//  14   "ProgressBarBuilder"      "1.0"    dulm_progressbar_builder        -  (handle_input with Status)
//  15   "RowBuilder"              "1.0"    dulm_row_builder                layout (all but create with Column)
//  16   "ColumnBuilder"           "1.0"    dulm_column_builder             layout (all but create with Row)
//  17   "SplitPaneBuilder"        "1.0"    dulm_splitpane_builder          layout
//  18   "GridBuilder"             "1.0"    dulm_grid_builder               layout
//  19   "CheckboxBuilder"         "1.0"    dulm_checkbox_builder           -
//  20   "ListViewBuilder"         "1.0"    dulm_listview_builder           scroll offset, viewport insets, content size (insets with TextArea)
//  21   "TextAreaBuilder"         "1.0"    dulm_textarea_builder           scroll offset, viewport insets, content size (insets with ListView)
//  22   "DialogBuilder"           "1.0"    dulm_dialog_builder             layout (destroy with ScrollContainer)
//
// pos is the place in the fixed registration list (standard_builders.cpp), which also fixes
// the builder ids. A shared slot body is one function filed in several descriptors; the states
// that share it keep the fields it touches at the same offsets (each builder checks this).
#ifndef DULM_BUILDER_H
#define DULM_BUILDER_H

#include <climits>
#include <cstdint>

#include "../engine/dulm_plugin.h"

namespace dulm {

inline constexpr const char *kBuilderNamespace = "dulm";
inline constexpr const char *kBuilderAuthor = "quenlor";

// The operations a standard descriptor fills.
struct BuilderSlots {
    DulmCreateFn create = nullptr;
    DulmDestroyFn destroy = nullptr;
    DulmHandleInputFn handle_input = nullptr;
    DulmResizeFn resize = nullptr;
    DulmDrawFn draw = nullptr;
    DulmLayoutFn layout = nullptr;
    DulmGetScrollOffsetFn get_scroll_offset = nullptr;
    DulmGetViewportInsetsFn get_viewport_insets = nullptr;
    DulmGetContentSizeFn get_content_size = nullptr;
};

constexpr DulmBuilderDesc standard_descriptor(const char *name, const char *version,
                                              const BuilderSlots &s) {
    return DulmBuilderDesc{1,
                           sizeof(DulmBuilderDesc),
                           kBuilderNamespace,
                           name,
                           version,
                           kBuilderAuthor,
                           s.create,
                           s.destroy,
                           s.handle_input,
                           s.resize,
                           s.layout,
                           s.get_scroll_offset,
                           s.get_viewport_insets,
                           s.get_content_size,
                           s.draw,
                           0};
}

// ---- the cell store ------------------------------------------------------------------

// Rows [y0, y1), columns [x0, x1) of a widget that a change touched.
struct RowSpan {
    int32_t y0, y1, x0, x1;
};

// Spans a store keeps between paints; more are merged into the last one.
inline constexpr int kRowSpans = 8;

// The tail every builder state carries: the dirty flag and the cells `draw` fills and returns.
// `stale` and the painted size let `draw` skip repainting cells that already show the state;
// the spans let it repaint (and tell the engine) only the rows a change touched. Small fields
// in small types: every widget carries a store.
struct CellStore {
    DulmCell *cells;  // painted_width x painted_height cells, row-major, owned; null until sized
    // Spans 1 to kRowSpans - 1 (owned), held only while a change has more than one: most
    // changes touch one span.
    RowSpan *more_spans;
    RowSpan first_span;  // span 0
    // The size last painted, which is also the size of `cells` while they are held: an array
    // made for another size takes that size with `stale` set (its cells show nothing yet).
    uint16_t painted_width;
    uint16_t painted_height;
    uint8_t dirty;       // 1: the object must be redrawn; handle_input reports and clears it
    uint8_t stale;       // 1: the state changed since `cells` was last painted
    uint8_t span_count;  // when not stale: the spans changed since the last paint
    uint8_t handed;      // 1: an array of it went to the engine (hand_over)
};

static_assert(DULM_MAX_CELL_SIDE <= UINT16_MAX, "a painted side fits the store's size fields");
static_assert(kRowSpans <= UINT8_MAX);
static_assert(sizeof(CellStore) == 40, "no padding: every widget carries one");

// Cells the store's array holds (0 without one).
inline int64_t held_cells(const CellStore &cs) {
    return cs.cells ? int64_t(cs.painted_width) * cs.painted_height : 0;
}

// Span i (below span_count) of a store.
inline const RowSpan &span_at(const CellStore &cs, int i) {
    return i == 0 ? cs.first_span : cs.more_spans[i - 1];
}

// Forgets the spans (the cells were painted, or are gone).
void clear_spans(CellStore &cs);

// A change that shows: the object is redrawn and its cells repainted.
inline void mark_changed(CellStore &cs) {
    cs.dirty = 1;
    cs.stale = 1;
    changes::own_state(&cs);
}

// A change that shows only in rows [y0, y1), columns [x0, x1) (clipped when painted): the
// object is redrawn and, unless the whole store is stale, only those cells repainted.
void mark_rows(CellStore &cs, int64_t y0, int64_t y1, int64_t x0 = 0, int64_t x1 = INT32_MAX);

// A change that shows nowhere, but is reported (the object is redrawn, its cells stay).
inline void mark_unseen(CellStore &cs) {
    cs.dirty = 1;
    changes::own_state(&cs);
}

// Tells the engine the spans, one note each, as the cells this draw changed.
void note_spans(const CellStore &cs, DulmBuffer *buf);
// A draw that painted nothing says so: it notes only its first cell, so the content pass
// compares one row with what the buffer shows instead of every row (a note is the rows to
// compare; the damage is what the comparison finds).
void note_unpainted(DulmBuffer *buf);

// The cells a draw wrote, one at a time, gathered into a few spans: a cell on or next to the
// rows of the last span joins it, any other starts one (past kRowSpans, joins the last).
class SpanList {
public:
    void add(int32_t x, int32_t y);
    // One note per span; false when there is none.
    bool note(DulmBuffer *buf) const;

private:
    RowSpan spans_[kRowSpans];
    int count_ = 0;
};

// handle_input's last step: returns the dirty flag and clears it.
inline int take_dirty(CellStore &cs) {
    int d = cs.dirty != 0;
    cs.dirty = 0;
    return d;
}

// Frees the cells.
void free_cells(CellStore &cs);

// Whether an array kept for a new size is cleared: not for a builder whose paint of a stale
// store writes every cell (the new size always leaves it stale), as a clear would then be
// written over before anything reads it.
enum class Clear { kCells, kNone };

// Whether the store holds an array at the buffer's size, which ensure_cells keeps as it is.
inline bool held_at_size(const CellStore &cs, const DulmBuffer *buf) {
    return cs.cells && cs.painted_width == buf->width && cs.painted_height == buf->height;
}

// Sizes `cells` to the buffer's width x height. Keeps an array of the right byte size;
// otherwise replaces it, sets dirty and the buffer's required_redraw. False when the buffer
// has no cells to hold or the array cannot be allocated (the store is then left without one).
bool ensure_cells(CellStore &cs, DulmBuffer *buf, Clear clear = Clear::kCells);

// A store whose array was handed over (hand_over) takes a fresh one of the buffer's size
// without asking for a redraw (the draw that needs it runs now); the whole of it is painted,
// so its cells come uncleared. False when it cannot be had.
bool fresh_cells(CellStore &cs, const DulmBuffer *buf);
// Gives the array the running draw returns to the engine, which keeps it as the buffer's
// cells (frame/drawn_cells.h): the store forgets it, so no second copy is held; a change
// marked since shows as `stale` or a span.
void hand_over(CellStore &cs);

// Byte size of width x height cells; false for an empty size or one beyond the cell-array
// bound (dulm_cell_array_count).
bool cell_bytes(int64_t width, int64_t height, int64_t *bytes);

// A fresh array of width x height cells of `ch`, white on black with both set flags, for a
// draw without state (the engine frees it after copying); null when it cannot be made.
DulmCell *temporary_cells(const DulmBuffer *buf, char ch);
// A fresh array of width x height cells of `ch`, white on black with both set flags; null
// when the size cannot be represented or allocated.
DulmCell *filled_cells(int64_t width, int64_t height, char ch);
// Sets width x height cells to `ch`, white on black with both set flags.
void fill_cells(DulmCell *cells, int64_t width, int64_t height, char ch);

// The state of a live object, or null for a missing object or state.
template <class State>
State *state_of(const DulmObject *obj) {
    return obj ? static_cast<State *>(obj->state) : nullptr;
}

// Whether the engine compares only the rows a draw notes (off: it compares them all, and
// the builders paint every row, as a reference for a test).
bool partial_paints_on();
// Counts a draw that repainted only its spans; how many there were (for tests).
void count_partial_paint();
uint64_t partial_paint_count();

// The draw skeleton. `paint(state, cells, width, height)` writes every cell; it runs only when
// the state changed, the size changed or the array was replaced since the last paint.
template <class State, class Paint>
DulmCell *draw_cells(DulmObject *obj, DulmBuffer *buf, Paint paint) {
    return draw_cells<State>(obj, buf, paint,
                             [](State &, DulmCell *, int, int, const RowSpan &) { return false; });
}

// The cells the draw skeleton would return without painting one of them, or null: the store
// holds cells of the buffer's size painted from the state as it stands, and no span waits.
// For a builder whose paint reads only its state and size, a draw then changes nothing.
inline const DulmCell *settled_cells(const CellStore &cs, const DulmBuffer *buf) {
    if (!buf || !cs.cells || cs.stale || cs.span_count != 0) return nullptr;
    if (cs.painted_width != buf->width || cs.painted_height != buf->height) return nullptr;
    return cs.cells;
}

// settled_cells for an object of a builder whose state is `State`.
template <class State>
const DulmCell *settled_cells_of(const DulmObject *obj, const DulmBuffer *buf) {
    const State *s = state_of<State>(obj);
    return s ? settled_cells(s->cs, buf) : nullptr;
}

// A view that follows a selection or a cursor settles before the draw chooses the rows to
// repaint: when `settle(state, width, height)` moved it (true), every cell is repainted, as
// rows marked against the old view no longer say what changed.
template <class State, class Settle>
void settle_view(DulmObject *obj, DulmBuffer *buf, Settle settle) {
    State *s = state_of<State>(obj);
    if (s && buf && buf->width > 0 && buf->height > 0 &&
        settle(*s, int(buf->width), int(buf->height)))
        s->cs.stale = 1;
}

// A span within w x h (empty when it lies outside).
inline RowSpan clip_span(RowSpan r, int w, int h) {
    r.y1 = r.y1 > h ? h : r.y1, r.x1 = r.x1 > w ? w : r.x1;
    r.y0 = r.y0 > r.y1 ? r.y1 : r.y0, r.x0 = r.x0 > r.x1 ? r.x1 : r.x0;
    return r;
}

// The skeleton for builders that can repaint some rows: when only spans changed since the
// last paint, `paint_rows(state, cells, width, height, span)` repaints each (clipped to the
// size, perhaps empty) and the draw notes them; a `paint_rows` that returns false (the change
// turned out to move more, as a view that follows the selection) has every cell painted and
// nothing noted.
template <class State, class Paint, class PaintRows>
DulmCell *draw_cells(DulmObject *obj, DulmBuffer *buf, Paint paint, PaintRows paint_rows) {
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    State *s = state_of<State>(obj);
    if (!s) return nullptr;
    CellStore &cs = s->cs;
    if (!held_at_size(cs, buf) && !ensure_cells(cs, buf)) return nullptr;
    const int w = int(buf->width), h = int(buf->height);
    const bool sized = cs.painted_width == w && cs.painted_height == h;
    bool partial = !cs.stale && sized && cs.span_count > 0;
    for (int i = 0; partial && i < cs.span_count; ++i) {
        const RowSpan r = clip_span(span_at(cs, i), w, h);
        partial = paint_rows(*s, cs.cells, w, h, r);
    }
    if (partial) {
        note_spans(cs, buf);
        if (partial_paints_on()) count_partial_paint();
    }
    if (cs.stale || !sized || (cs.span_count > 0 && (!partial || !partial_paints_on())))
        paint(*s, cs.cells, w, h);
    else if (!partial)
        note_unpainted(buf);
    cs.stale = 0;
    if (cs.span_count != 0 || cs.more_spans) clear_spans(cs);
    cs.painted_width = uint16_t(w);  // ensure_cells held them: within DULM_MAX_CELL_SIDE
    cs.painted_height = uint16_t(h);
    return cs.cells;
}

// The row painter of a small widget whose changes keep to the rows they mark: it paints
// every cell again (cheap at its size) and the draw notes only the marked rows.
template <class State, class Paint>
auto whole_repaint(Paint paint) {
    return [paint](State &s, DulmCell *cells, int w, int h, const RowSpan &) {
        paint(s, cells, w, h);
        return true;
    };
}

// The resize slot body of the builders that size from the buffer alone.
template <class State>
void resize_cells(DulmObject *obj, DulmBuffer *buf, Clear clear = Clear::kCells) {
    State *s = state_of<State>(obj);
    if (s && buf) ensure_cells(s->cs, buf, clear);
}

// ---- widget functions ----------------------------------------------------------------

inline uint8_t channel(int v) { return uint8_t(unsigned(v) & 0xFFu); }
inline DulmRgb rgb(int r, int g, int b) { return DulmRgb{channel(r), channel(g), channel(b)}; }
inline int32_t flag(int v) { return v != 0 ? 1 : 0; }

// The grapheme cluster at `pos` (not a line feed), cut before a line feed inside it: a
// joiner at the end of a line never carries its cluster onto the next line.
int grapheme_in_line(const char *text, int len, int pos, DulmGrapheme *g);

// Replaces *slot with a copy of `text` ("" for none). DULM_ERR_OUT_OF_MEMORY keeps the old.
int replace_text(char **slot, const char *text);

// A setter's end: marks the state changed and, when asked, the object's buffer for redraw.
enum class Redraw { kNow, kNextFrame };
int setter_done(const DulmObject *obj, CellStore &cs, Redraw redraw);
// The end of a setter that marked its changes itself: the buffer is marked when asked.
int redraw_done(const DulmObject *obj, Redraw redraw);

// The head of the states whose text one widget function sets for two builders (the Button's
// label and the TextArea's title; the Checkbox's label and the Dialog's title): each such
// state begins with its text and then its cell store, as checked beside the state.
struct TextHead {
    char *text;
    CellStore cs;
};

// Sets the text of a state that begins with a TextHead ("" for none); the old text stays on
// DULM_ERR_OUT_OF_MEMORY.
int set_head_text(const DulmObject *obj, const char *text, Redraw redraw);

}  // namespace dulm

#endif
