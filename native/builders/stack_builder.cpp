// Row and Column: the two flex containers. They share one state, one layout and one set of
// widget functions (the stack's); `create` fixes the main axis: a Row lays its children out
// from left to right, a Column from top to bottom.
//
// The layout sizes the children along the main axis from their slots (basis or fraction,
// bounded by minimum and maximum), hands free cells out one at a time by grow weight or
// takes a deficit back by shrink weight, places them by the justification, sizes and aligns
// them across, and gives each child an explicit rectangle. The stack draws only an optional
// background.
#include <algorithm>

#include "container_layout.h"
#include "flex_distribution.h"

namespace {

using dulm::layout::at_least_zero;
using dulm::layout::capped;

constexpr int32_t kRowDirection = 1;
constexpr int32_t kColumnDirection = 2;
constexpr int32_t kAlignStretch = 3;

// The per-child scratch of one layout pass; it only grows.
struct StackScratch {
    int32_t *sizes;
    int32_t *mins;
    int32_t *maxs;
    float *grows;
    float *shrinks;
    float *accs;
    DulmLayoutSlot *slots;
    DulmObject *objects;
    // The distribution's own scratch beside the eight.
    int64_t *bases;
    int32_t *order;
    int32_t *saved;
    dulm::layout::FlexGroup *groups;
    int32_t capacity;
};

}  // namespace

struct DulmStackState {
    int32_t direction;  // 1 Row; any other value behaves as Column
    int32_t gap;
    dulm::layout::Padding padding;
    int32_t justify;  // 0 start, 1 centre, 2 end, 3 space between
    int32_t align;    // 0 start, 1 centre, 2 end, 3 stretch
    int32_t has_bg;
    DulmRgb bg;
    dulm::CellStore cs;
    StackScratch scratch;
};

namespace {

void free_scratch(StackScratch &s) {
    dulm_free(s.sizes);
    dulm_free(s.mins);
    dulm_free(s.maxs);
    dulm_free(s.grows);
    dulm_free(s.shrinks);
    dulm_free(s.accs);
    dulm_free(s.slots);
    dulm_free(s.objects);
    dulm_free(s.bases);
    dulm_free(s.order);
    dulm_free(s.saved);
    dulm_free(s.groups);
    s = StackScratch{};
}

// Room for n children: all arrays anew, the old ones freed only when every new one could
// be made.
bool reserve_scratch(StackScratch &s, int32_t n) {
    if (s.capacity >= n) return true;
    const size_t count = size_t(n);
    StackScratch fresh{};
    fresh.sizes = static_cast<int32_t *>(dulm_calloc(count, sizeof(int32_t)));
    fresh.mins = static_cast<int32_t *>(dulm_calloc(count, sizeof(int32_t)));
    fresh.maxs = static_cast<int32_t *>(dulm_calloc(count, sizeof(int32_t)));
    fresh.grows = static_cast<float *>(dulm_calloc(count, sizeof(float)));
    fresh.shrinks = static_cast<float *>(dulm_calloc(count, sizeof(float)));
    fresh.accs = static_cast<float *>(dulm_calloc(count, sizeof(float)));
    fresh.slots = static_cast<DulmLayoutSlot *>(dulm_calloc(count, sizeof(DulmLayoutSlot)));
    fresh.objects = static_cast<DulmObject *>(dulm_calloc(count, sizeof(DulmObject)));
    fresh.bases = static_cast<int64_t *>(dulm_calloc(count, sizeof(int64_t)));
    fresh.order = static_cast<int32_t *>(dulm_calloc(count, sizeof(int32_t)));
    fresh.saved = static_cast<int32_t *>(dulm_calloc(count, sizeof(int32_t)));
    fresh.groups = static_cast<dulm::layout::FlexGroup *>(
        dulm_calloc(count, sizeof(dulm::layout::FlexGroup)));
    fresh.capacity = n;
    if (!fresh.sizes || !fresh.mins || !fresh.maxs || !fresh.grows || !fresh.shrinks ||
        !fresh.accs || !fresh.slots || !fresh.objects || !fresh.bases || !fresh.order ||
        !fresh.saved || !fresh.groups) {
        free_scratch(fresh);
        return false;
    }
    free_scratch(s);
    s = fresh;
    return true;
}

DulmLayoutSlot default_slot() {
    return DulmLayoutSlot{0.0f, 1.0f, -1, 0, 0, -1, -1, -1, 0, 0, 1, 1};
}

// A weight that counts: NaN and negative weights count as 0.
float weight(float w) { return w > 0.0f ? w : 0.0f; }

// The main-axis view of one pass.
struct Axis {
    bool row;
    int64_t main;   // M: inner main extent
    int64_t cross;  // Q: inner cross extent
    int64_t gap;    // g
    int64_t gaps;   // g x (n - 1)
    int64_t avail;  // A
};

// Step 5: each child's slot, object copy, bounds, base size and weights; the sizes' sum.
int64_t measure(StackScratch &s, const int32_t *uids, int32_t n, const Axis &ax) {
    int64_t used = 0;
    for (int32_t i = 0; i < n; ++i) {
        DulmLayoutSlot &slot = s.slots[i];
        DulmObject &o = s.objects[i];
        slot = default_slot();
        o = DulmObject{};
        dulm_get_buffer_layout_slot_by_uid(uids[i], &slot);
        dulm_get_object_snapshot_by_uid(uids[i], &o);
        const int64_t min = at_least_zero(ax.row ? slot.min_w : slot.min_h);
        const int64_t max = ax.row ? slot.max_w : slot.max_h;
        const float fraction = ax.row ? o.width_mod : o.height_mod;
        int64_t base = 0;
        if (slot.basis >= 0)
            base = slot.basis;
        else if (fraction > 0.0f)
            base = at_least_zero(dulm::layout::scaled(ax.avail, fraction));
        int64_t size = std::max(base, min);
        if (max >= 0) size = std::min(size, max);
        s.sizes[i] = int32_t(capped(size));
        s.mins[i] = int32_t(min);
        s.maxs[i] = int32_t(max);
        s.grows[i] = weight(slot.grow);
        s.shrinks[i] = weight(slot.shrink);
        used += s.sizes[i];
    }
    return used;
}

// Steps 6 and 7: free cells handed out by grow weight, or a deficit taken back by shrink
// weight (flex_distribution.h).
void flex(StackScratch &s, int32_t n, int64_t used, int64_t avail) {
    const dulm::layout::FlexScratch fs{s.accs, s.bases, s.order, s.saved, s.groups};
    if (used < avail)
        dulm::layout::flex_distribute(s.sizes, s.maxs, s.grows, n, avail - used, +1, fs);
    else if (used > avail)
        dulm::layout::flex_distribute(s.sizes, s.mins, s.shrinks, n, used - avail, -1, fs);
}

// Steps 8 and 9: where the first child starts, the step between children and how many of
// the first gaps are one cell wider.
struct Justified {
    int64_t start;
    int64_t step;
    int64_t extra;
};

Justified justify(int32_t mode, int64_t leftover, int32_t n, int64_t gap) {
    switch (mode) {
    case 1: return {leftover / 2, gap, 0};
    case 2: return {leftover, gap, 0};
    case 3:
        if (n >= 2) return {0, gap + leftover / (n - 1), leftover % (n - 1)};
        return {0, gap, 0};
    default: return {0, gap, 0};
    }
}

// Step 10.2 to 10.4: the child's cross size and offset.
void cross_place(const DulmStackState &st, const DulmLayoutSlot &slot, const DulmObject &o,
                 const Axis &ax, int64_t *size, int64_t *offset) {
    const int32_t a = slot.align_self == -1 ? st.align : slot.align_self;
    const float fraction = ax.row ? o.height_mod : o.width_mod;
    int64_t cs = ax.cross;
    if (a != kAlignStretch && fraction > 0.0f) cs = dulm::layout::scaled(ax.cross, fraction);
    cs = std::max(cs, at_least_zero(ax.row ? slot.min_h : slot.min_w));
    const int64_t max = ax.row ? slot.max_h : slot.max_w;
    if (max >= 0) cs = std::min(cs, max);
    int64_t o_ = 0;
    if (a == 1) o_ = (ax.cross - cs) / 2;
    else if (a == 2) o_ = ax.cross - cs;
    *size = cs;
    *offset = at_least_zero(o_);
}

void place_all(const DulmStackState &st, const int32_t *uids, int32_t n, const Axis &ax) {
    const StackScratch &s = st.scratch;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += s.sizes[i];
    const int64_t leftover = at_least_zero(ax.main - sum - ax.gaps);
    Justified j = justify(st.justify, leftover, n, ax.gap);
    int64_t p = j.start;
    for (int32_t i = 0; i < n; ++i) {
        int64_t cs = 0, o = 0;
        cross_place(st, s.slots[i], s.objects[i], ax, &cs, &o);
        if (ax.row)
            dulm::layout::place_child(uids[i], st.padding.left + p, st.padding.top + o,
                                      s.sizes[i], cs);
        else
            dulm::layout::place_child(uids[i], st.padding.left + o, st.padding.top + p, cs,
                                      s.sizes[i]);
        p += s.sizes[i];
        if (i + 1 < n) {
            p += j.step;
            if (j.extra > 0) {
                ++p;
                --j.extra;
            }
        }
    }
}

void stack_layout(DulmObject *obj, DulmBuffer *buf) {
    auto *st = dulm::state_of<DulmStackState>(obj);
    if (!st || !buf) return;
    dulm::layout::TreeLock lock;
    const int32_t n = buf->children_count;
    if (n <= 0 || !buf->children) return;
    const dulm::layout::Padding &pad = st->padding;
    const int64_t inner_w = capped(dulm::layout::inner(buf->width, pad.left, pad.right));
    const int64_t inner_h = capped(dulm::layout::inner(buf->height, pad.top, pad.bottom));
    Axis ax{};
    ax.row = st->direction == kRowDirection;
    ax.main = ax.row ? inner_w : inner_h;
    ax.cross = ax.row ? inner_h : inner_w;
    ax.gap = at_least_zero(st->gap);
    ax.gaps = n >= 2 ? ax.gap * (n - 1) : 0;
    ax.avail = at_least_zero(ax.main - ax.gaps);
    if (!reserve_scratch(st->scratch, n)) {
        // Skipped for this pass: the dirty flag has the container redrawn, and laid out, again.
        dulm::mark_changed(st->cs);
        return;
    }
    const int64_t used = measure(st->scratch, buf->children, n, ax);
    flex(st->scratch, n, used, ax.avail);
    place_all(*st, buf->children, n, ax);
}

void *make_stack(int32_t direction) {
    auto *s = static_cast<DulmStackState *>(dulm_calloc(1, sizeof(DulmStackState)));
    if (!s) return nullptr;
    s->direction = direction;
    s->align = kAlignStretch;
    dulm::mark_changed(s->cs);
    return s;
}

void *row_create(void *, DulmObject *) { return make_stack(kRowDirection); }
void *column_create(void *, DulmObject *) { return make_stack(kColumnDirection); }

void stack_destroy(void *state) {
    auto *s = static_cast<DulmStackState *>(state);
    if (!s) return;
    free_scratch(s->scratch);
    dulm::free_cells(s->cs);
    dulm_free(s);
}

int stack_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = dulm::state_of<DulmStackState>(obj);
    return s ? dulm::take_dirty(s->cs) : 0;
}

void stack_resize(DulmObject *obj, DulmBuffer *buf, int, int) {
    // Its paint writes every cell: the array kept for a new size need not be cleared.
    dulm::resize_cells<DulmStackState>(obj, buf, dulm::Clear::kNone);
}

DulmCell *stack_draw(DulmObject *obj, DulmBuffer *buf) {
    return dulm::draw_cells<DulmStackState>(
        obj, buf, [](const DulmStackState &s, DulmCell *cells, int w, int h) {
            dulm::layout::paint_blank(cells, w, h, s.has_bg != 0, s.bg);
        });
}

constexpr dulm::BuilderSlots stack_slots(DulmCreateFn create) {
    return {.create = create,
            .destroy = stack_destroy,
            .handle_input = stack_handle_input,
            .resize = stack_resize,
            .draw = stack_draw,
            .layout = stack_layout};
}

constexpr DulmBuilderDesc kRowDesc =
    dulm::standard_descriptor("RowBuilder", "1.0", stack_slots(row_create));
constexpr DulmBuilderDesc kColumnDesc =
    dulm::standard_descriptor("ColumnBuilder", "1.0", stack_slots(column_create));

// 0..3, with negative values refused as well.
bool in_range(int32_t v) { return uint32_t(v) <= 3u; }

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_row_builder(void) { return &kRowDesc; }
const DulmBuilderDesc *dulm_column_builder(void) { return &kColumnDesc; }

int dulm_stack_set_gap(DulmObject *obj, int gap) {
    auto *s = dulm::state_of<DulmStackState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    const int32_t g = gap < 0 ? 0 : gap;
    if (g == s->gap) return DULM_OK;
    s->gap = g;
    return dulm::layout::relayout_done(obj, s->cs);
}

int dulm_stack_set_padding(DulmObject *obj, int left, int top, int right, int bottom) {
    auto *s = dulm::state_of<DulmStackState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!dulm::layout::store_padding(s->padding, left, top, right, bottom)) return DULM_OK;
    return dulm::layout::relayout_done(obj, s->cs);
}

int dulm_stack_set_justify(DulmObject *obj, int justify) {
    auto *s = dulm::state_of<DulmStackState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!in_range(justify)) return DULM_ERR_OUT_OF_RANGE;
    if (justify == s->justify) return DULM_OK;
    s->justify = justify;
    return dulm::layout::relayout_done(obj, s->cs);
}

int dulm_stack_set_align(DulmObject *obj, int align) {
    auto *s = dulm::state_of<DulmStackState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!in_range(align)) return DULM_ERR_OUT_OF_RANGE;
    if (align == s->align) return DULM_OK;
    s->align = align;
    return dulm::layout::relayout_done(obj, s->cs);
}

int dulm_stack_set_bg(DulmObject *obj, int r, int g, int b) {
    auto *s = dulm::state_of<DulmStackState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    s->bg = dulm::rgb(r, g, b);
    s->has_bg = 1;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

int dulm_stack_clear_bg(DulmObject *obj) {
    auto *s = dulm::state_of<DulmStackState>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    if (!s->has_bg) return DULM_OK;
    s->has_bg = 0;
    return dulm::setter_done(obj, s->cs, dulm::Redraw::kNextFrame);
}

}  // extern "C"
