// Grid: divides its inner area into columns and rows given by track lists. A track is a
// fixed number of cells or a weight that shares what the fixed tracks and the gaps leave.
// Each child occupies the cells its slot names (grid_row, grid_col and the two spans) and
// gets an explicit rectangle over them. The grid draws a background, on by default.
#include <algorithm>

#include "container_layout.h"

namespace {

using dulm::layout::at_least_zero;
using dulm::layout::clamp32;

constexpr uint32_t kFixed = 0;
constexpr uint32_t kWeight = 1;
constexpr DulmRgb kGridBg{18, 22, 32};

// One axis' tracks and the scratch its sizing fills; the scratch only grows.
struct TrackAxis {
    DulmGridTrack *tracks;
    int32_t count;
    int32_t *sizes;
    int64_t *offsets;  // 64 bits, so that a span's extent is exact whatever the sizes
    int32_t capacity;
};

}  // namespace

struct DulmGridState {
    TrackAxis columns;
    TrackAxis rows;
    dulm::layout::Padding padding;
    int32_t gap_x;  // between neighbouring columns
    int32_t gap_y;  // between neighbouring rows
    int32_t has_bg;
    DulmRgb bg;
    // The last layout: it placed the children at this size and children_layout_epoch, with the
    // tracks, gaps and padding as they stand (their setters forget it).
    int32_t laid;
    int32_t laid_width, laid_height;
    uint64_t laid_epoch;
    dulm::CellStore cs;
};

namespace {

void free_axis(TrackAxis &a) {
    dulm_free(a.tracks);
    dulm_free(a.sizes);
    dulm_free(a.offsets);
    a = TrackAxis{};
}

bool reserve_axis(TrackAxis &a) {
    if (a.capacity >= a.count) return true;
    auto *sizes = static_cast<int32_t *>(dulm_calloc(size_t(a.count), sizeof(int32_t)));
    auto *offsets = static_cast<int64_t *>(dulm_calloc(size_t(a.count), sizeof(int64_t)));
    if (!sizes || !offsets) {
        dulm_free(sizes);
        dulm_free(offsets);
        return false;
    }
    dulm_free(a.sizes);
    dulm_free(a.offsets);
    a.sizes = sizes;
    a.offsets = offsets;
    a.capacity = a.count;
    return true;
}

// Sizes and offsets of one axis' tracks in `available` cells with `gap` between them.
void size_tracks(TrackAxis &a, int64_t available, int64_t gap) {
    const int32_t n = a.count;
    const int64_t g = at_least_zero(gap);
    const int64_t space = at_least_zero(n >= 2 ? available - (n - 1) * g : available);
    int64_t fixed = 0, weights = 0;
    for (int32_t i = 0; i < n; ++i) {
        const DulmGridTrack &t = a.tracks[i];
        if (t.kind == kFixed) fixed += at_least_zero(t.value);
        else weights += std::max<int64_t>(t.value, 1);
    }
    const int64_t free = at_least_zero(space - fixed);
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const DulmGridTrack &t = a.tracks[i];
        int64_t size = 0;
        if (t.kind == kFixed) size = at_least_zero(t.value);
        else if (weights > 0) size = std::max<int64_t>(t.value, 1) * free / weights;
        a.sizes[i] = clamp32(size);
        sum += a.sizes[i];
    }
    // What the rounding left: one cell per weighted track, first track first (less than
    // one round, since each weighted track lost less than one cell).
    int64_t left = weights > 0 ? space - sum : 0;
    for (int32_t i = 0; left > 0; i = (i + 1) % n) {
        if (a.tracks[i].kind != kWeight) continue;
        ++a.sizes[i];
        --left;
    }
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        a.offsets[i] = at;
        at += a.sizes[i] + g;
    }
}

// The first track and the number of tracks of a placement, kept inside the axis.
void clamp_span(int32_t first, int32_t span, int32_t count, int32_t *at, int32_t *len) {
    const int32_t f = std::clamp(first, 0, count - 1);
    *at = f;
    *len = std::max(1, std::min(std::max(span, 1), count - f));
}

// The extent of `len` tracks from `at`, gaps between them included.
int64_t span_extent(const TrackAxis &a, int32_t at, int32_t len) {
    const int32_t last = at + len - 1;
    return a.offsets[last] + a.sizes[last] - a.offsets[at];
}

void grid_layout(DulmObject *obj, DulmBuffer *buf) {
    auto *s = dulm::state_of<DulmGridState>(obj);
    if (!s || !buf || !s->columns.tracks || !s->rows.tracks) return;
    if (s->columns.count <= 0 || s->rows.count <= 0) return;
    dulm::layout::TreeLock lock;
    // What it would place is placed already.
    if (s->laid && s->laid_epoch == dulm::children_layout_epoch() &&
        s->laid_width == buf->width && s->laid_height == buf->height)
        return;
    s->laid = 0;
    if (!reserve_axis(s->columns) || !reserve_axis(s->rows)) {
        // Skipped for this pass: the dirty flag has the grid redrawn, and laid out, again.
        dulm::mark_changed(s->cs);
        return;
    }
    const dulm::layout::Padding &pad = s->padding;
    size_tracks(s->columns, dulm::layout::inner(buf->width, pad.left, pad.right), s->gap_x);
    size_tracks(s->rows, dulm::layout::inner(buf->height, pad.top, pad.bottom), s->gap_y);
    // Each child's record found once: its slot read and its rectangle set there.
    const dulm::ChildRecords kids(buf);
    for (int32_t k = 0; k < buf->children_count && buf->children; ++k) {
        DulmBuffer *child = kids.at(k);
        if (!child) continue;
        const DulmLayoutSlot &slot = child->layout_slot;
        int32_t col, cspan, row, rspan;
        clamp_span(slot.grid_col, slot.col_span, s->columns.count, &col, &cspan);
        clamp_span(slot.grid_row, slot.row_span, s->rows.count, &row, &rspan);
        dulm::layout::place_child(kids, child, buf->children[k],
                                  s->columns.offsets[col] + pad.left,
                                  s->rows.offsets[row] + pad.top,
                                  span_extent(s->columns, col, cspan),
                                  span_extent(s->rows, row, rspan));
    }
    s->laid = 1;
    s->laid_width = buf->width;
    s->laid_height = buf->height;
    s->laid_epoch = dulm::children_layout_epoch();  // its own placements counted
}

// A copy of the tracks with every kind above 1 (negative ones too) stored as a weight and
// every value below 1 stored as 1; null when it cannot be made.
DulmGridTrack *normalised_copy(const DulmGridTrack *tracks, int32_t count) {
    auto *copy = static_cast<DulmGridTrack *>(dulm_calloc(size_t(count), sizeof(DulmGridTrack)));
    if (!copy) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        copy[i].kind = tracks[i].kind > kWeight ? kWeight : tracks[i].kind;
        copy[i].value = tracks[i].value < 1 ? 1 : tracks[i].value;
    }
    return copy;
}

int set_tracks(DulmObject *obj, TrackAxis DulmGridState::*axis, const DulmGridTrack *tracks,
               int count) {
    auto *s = dulm::state_of<DulmGridState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!tracks || count < 1) return DULM_ERR_OUT_OF_MEMORY;
    DulmGridTrack *copy = normalised_copy(tracks, count);
    if (!copy) return DULM_ERR_OUT_OF_MEMORY;
    TrackAxis &a = s->*axis;
    dulm_free(a.tracks);
    a.tracks = copy;
    a.count = count;
    s->laid = 0;
    return dulm::layout::relayout_done(obj, s->cs);
}

// One track {weight, 1}; false when it cannot be made.
bool one_weighted_track(TrackAxis &a) {
    a.tracks = static_cast<DulmGridTrack *>(dulm_calloc(1, sizeof(DulmGridTrack)));
    if (!a.tracks) return false;
    a.tracks[0] = DulmGridTrack{kWeight, 1};
    a.count = 1;
    return true;
}

void grid_destroy(void *state) {
    auto *s = static_cast<DulmGridState *>(state);
    if (!s) return;
    free_axis(s->columns);
    free_axis(s->rows);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

void *grid_create(void *, DulmObject *) {
    auto *s = static_cast<DulmGridState *>(dulm_calloc(1, sizeof(DulmGridState)));
    if (!s) return nullptr;
    if (!one_weighted_track(s->columns) || !one_weighted_track(s->rows)) {
        grid_destroy(s);
        return nullptr;
    }
    s->has_bg = 1;
    s->bg = kGridBg;
    dulm::mark_changed(s->cs);
    return s;
}

int grid_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = dulm::state_of<DulmGridState>(obj);
    return s ? dulm::take_dirty(s->cs) : 0;
}

void grid_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    // Its paint writes every cell: the array kept for a new size need not be cleared.
    dulm::resize_cells<DulmGridState>(obj, buf, dulm::Clear::kNone);
}

DulmCell *grid_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmGridState>(
        obj, buf, [](const DulmGridState &s, DulmCell *cells, int w, int h) {
            dulm::layout::paint_blank(cells, w, h, s.has_bg != 0, s.bg);
        });
}

constexpr DulmBuilderDesc kGridDesc = dulm::standard_descriptor(
    "GridBuilder", "1.0",
    {.create = grid_create,
     .destroy = grid_destroy,
     .handle_input = grid_handle_input,
     .resize = grid_resize,
     .draw = grid_draw,
     .layout = grid_layout});

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_grid_builder(void) { return &kGridDesc; }

int dulm_grid_set_columns(DulmObject *obj, const DulmGridTrack *tracks, int count) {
    return set_tracks(obj, &DulmGridState::columns, tracks, count);
}

int dulm_grid_set_rows(DulmObject *obj, const DulmGridTrack *tracks, int count) {
    return set_tracks(obj, &DulmGridState::rows, tracks, count);
}

int dulm_grid_set_gaps(DulmObject *obj, int gap_x, int gap_y) {
    auto *s = dulm::state_of<DulmGridState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    const int32_t x = std::max(gap_x, 0), y = std::max(gap_y, 0);
    if (x == s->gap_x && y == s->gap_y) return DULM_OK;
    s->gap_x = x;
    s->gap_y = y;
    s->laid = 0;
    return dulm::layout::relayout_done(obj, s->cs);
}

int dulm_grid_set_padding(DulmObject *obj, int left, int top, int right, int bottom) {
    auto *s = dulm::state_of<DulmGridState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!dulm::layout::store_padding(s->padding, left, top, right, bottom)) return DULM_OK;
    s->laid = 0;
    return dulm::layout::relayout_done(obj, s->cs);
}

int dulm_grid_set_bg(DulmObject *obj, int r, int g, int b) {
    auto *s = dulm::state_of<DulmGridState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bg = dulm::rgb(r, g, b);
    s->has_bg = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_grid_clear_bg(DulmObject *obj) {
    auto *s = dulm::state_of<DulmGridState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->has_bg = 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

}  // extern "C"
