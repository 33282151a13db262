// Helpers the standard builders share: the cell store and its spans, cell sizing, and the
// ends of widget setters.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "builder.h"

#include "../engine/frame/drawn_cells.h"
#include "../engine/text/cell_arrays.h"

namespace dulm {

namespace {
constexpr int64_t kCellSize = int64_t(sizeof(DulmCell));
static_assert(kCellSize == 40, "the cell is an outside contract");
}  // namespace

bool cell_bytes(int64_t width, int64_t height, int64_t *bytes) {
    const int64_t n = cells_of_size(width, height);
    if (n <= 0) return false;
    *bytes = n * kCellSize;
    return true;
}

namespace {

int32_t clamp32(int64_t v) { return v < 0 ? 0 : (v > INT32_MAX ? INT32_MAX : int32_t(v)); }

// Whether span b lies within span a.
bool covers(const RowSpan &a, const RowSpan &b) {
    return a.y0 <= b.y0 && b.y1 <= a.y1 && a.x0 <= b.x0 && b.x1 <= a.x1;
}

// The slot for span i (>= 1) of a store, the other slots made when it has none; null when
// they cannot be made.
RowSpan *more_slot(CellStore &cs, int i) {
    if (!cs.more_spans)
        cs.more_spans = static_cast<RowSpan *>(dulm_malloc((kRowSpans - 1) * sizeof(RowSpan)));
    return cs.more_spans ? &cs.more_spans[i - 1] : nullptr;
}

RowSpan &last_span(CellStore &cs) {
    return cs.span_count == 1 ? cs.first_span : cs.more_spans[cs.span_count - 2];
}

}  // namespace

void mark_rows(CellStore &cs, int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
    mark_unseen(cs);
    const RowSpan r{clamp32(y0), clamp32(y1), clamp32(x0), clamp32(x1)};
    if (cs.stale || r.y0 >= r.y1 || r.x0 >= r.x1) return;
    for (int i = 0; i < cs.span_count; ++i)
        if (covers(span_at(cs, i), r)) return;
    if (cs.span_count == 0) {
        cs.first_span = r;
        cs.span_count = 1;
        return;
    }
    // Past the last slot, or without room for the others, the last span takes it in.
    if (cs.span_count < kRowSpans)
        if (RowSpan *slot = more_slot(cs, cs.span_count)) {
            *slot = r;
            cs.span_count += 1;
            return;
        }
    RowSpan &last = last_span(cs);
    last = RowSpan{std::min(last.y0, r.y0), std::max(last.y1, r.y1), std::min(last.x0, r.x0),
                   std::max(last.x1, r.x1)};
}

void clear_spans(CellStore &cs) {
    cs.span_count = 0;
    dulm_free(cs.more_spans);
    cs.more_spans = nullptr;
}

void note_spans(const CellStore &cs, DulmBuffer *buf) {
    for (int i = 0; i < cs.span_count; ++i) {
        const RowSpan &r = span_at(cs, i);
        dulm_buffer_note_damage(buf, r.x0, r.y0, r.x1, r.y1);
    }
}

void note_unpainted(DulmBuffer *buf) { dulm_buffer_note_damage(buf, 0, 0, 1, 1); }

void SpanList::add(int32_t x, int32_t y) {
    if (count_ > 0) {
        RowSpan &last = spans_[count_ - 1];
        if ((y >= last.y0 - 1 && y <= last.y1) || count_ == kRowSpans) {
            last = RowSpan{std::min(last.y0, y), std::max(last.y1, y + 1), std::min(last.x0, x),
                           std::max(last.x1, x + 1)};
            return;
        }
    }
    spans_[count_++] = RowSpan{y, y + 1, x, x + 1};
}

bool SpanList::note(DulmBuffer *buf) const {
    for (int i = 0; i < count_; ++i)
        dulm_buffer_note_damage(buf, spans_[i].x0, spans_[i].y0, spans_[i].x1, spans_[i].y1);
    return count_ > 0;
}

bool partial_paints_on() { return incremental_frames_on(); }

namespace {
std::atomic<uint64_t> g_partial_paints{0};
}  // namespace

void count_partial_paint() { g_partial_paints.fetch_add(1, std::memory_order_relaxed); }
uint64_t partial_paint_count() { return g_partial_paints.load(std::memory_order_relaxed); }

void free_cells(CellStore &cs) {
    // Without its cells the store is painted whole next time: no span is needed.
    cs.stale = 1;
    clear_spans(cs);
    dulm_cell_array_free(cs.cells, held_cells(cs));
    cs.cells = nullptr;
}

namespace {

// Takes `cells`, made for the buffer's size, as the store's array: it shows nothing yet.
void hold_cells(CellStore &cs, DulmCell *cells, const DulmBuffer *buf) {
    cs.cells = cells;
    cs.painted_width = uint16_t(buf->width);  // a size cell_bytes took: within a side's bound
    cs.painted_height = uint16_t(buf->height);
    cs.stale = 1;
}

}  // namespace

bool ensure_cells(CellStore &cs, DulmBuffer *buf, Clear clear) {
    if (!buf) return false;
    // Held at the buffer's size: a size the array was made for is within the bounds.
    if (held_at_size(cs, buf)) return true;
    int64_t bytes = 0;
    bool representable = cell_bytes(buf->width, buf->height, &bytes);
    if (cs.cells && representable && held_cells(cs) * kCellSize == bytes) return true;
    // A block that fits the new size is kept (zeroed, as a new array comes, unless the
    // paint writes every cell).
    DulmCell *cells = representable && cs.cells
                          ? cell_array_refit(cs.cells, held_cells(cs), bytes / kCellSize)
                          : nullptr;
    if (cells) {
        if (clear == Clear::kCells) std::memset(static_cast<void *>(cells), 0, size_t(bytes));
        clear_spans(cs);
    } else {
        free_cells(cs);
        if (!representable) return false;
        cells = cell_array_alloc_kept(bytes / kCellSize);
        if (!cells) return false;
    }
    hold_cells(cs, cells, buf);
    mark_changed(cs);
    changes::content_flag(buf);
    return true;
}

bool fresh_cells(CellStore &cs, const DulmBuffer *buf) {
    int64_t bytes = 0;
    if (cs.cells || !buf || !cell_bytes(buf->width, buf->height, &bytes)) return cs.cells != nullptr;
    // Held stale at the buffer's size, so the draw paints every cell before one is read.
    DulmCell *cells = cell_array_alloc_unset(bytes / kCellSize);
    if (!cells) return false;
    hold_cells(cs, cells, buf);
    return true;
}

void hand_over(CellStore &cs) {
    hand_over_drawn();
    cs.cells = nullptr;
    cs.handed = 1;
}

DulmCell *temporary_cells(const DulmBuffer *buf, char ch) {
    return buf ? filled_cells(buf->width, buf->height, ch) : nullptr;
}

DulmCell *filled_cells(int64_t width, int64_t height, char ch) {
    int64_t bytes = 0;
    if (!cell_bytes(width, height, &bytes)) return nullptr;
    auto *cells = static_cast<DulmCell *>(dulm_calloc(size_t(bytes / kCellSize), sizeof(DulmCell)));
    if (cells) fill_cells(cells, width, height, ch);
    return cells;
}

void fill_cells(DulmCell *cells, int64_t width, int64_t height, char ch) {
    const DulmRgb white{255, 255, 255}, black{0, 0, 0};
    for (int64_t i = 0; i < width * height; ++i)
        dulm_cell_init_char(&cells[i], ch, white, black, 1, 1);
}

int replace_text(char **slot, const char *text) {
    char *copy = dulm_strdup(text ? text : "");
    if (!copy) return DULM_ERR_OUT_OF_MEMORY;
    dulm_free(*slot);
    *slot = copy;
    return DULM_OK;
}

int setter_done(const DulmObject *obj, CellStore &cs, Redraw redraw) {
    mark_changed(cs);
    if (redraw == Redraw::kNow) dulm_buffer_mark_redraw_by_uid(obj->uid);
    return DULM_OK;
}

int redraw_done(const DulmObject *obj, Redraw redraw) {
    if (redraw == Redraw::kNow) dulm_buffer_mark_redraw_by_uid(obj->uid);
    return DULM_OK;
}

int set_head_text(const DulmObject *obj, const char *text, Redraw redraw) {
    auto *s = state_of<TextHead>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    const int status = replace_text(&s->text, text);
    if (status != DULM_OK) return status;
    return setter_done(obj, s->cs, redraw);
}

int grapheme_in_line(const char *text, int len, int pos, DulmGrapheme *g) {
    const int n = dulm_grapheme_next(text, len, pos, g);
    if (n <= 1) return n;
    const void *lf = std::memchr(text + pos + 1, '\n', size_t(n - 1));
    if (!lf) return n;
    return dulm_grapheme_next(text, int(static_cast<const char *>(lf) - text), pos, g);
}

}  // namespace dulm
