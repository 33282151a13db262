// The content pass: brings a scene's buffers up to date. For each buffer that needs it,
// resolve the geometry and resize, lay out, draw, copy the returned cells into an array the
// engine owns, and record what changed so the frame can choose how much to composite.
// Builders run with the registry lock held: their state is only ever touched under it, so
// no setter on another thread can change or free it while it is drawn.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "text/cell_arrays.h"
#include "compose/compositor_internal.h"
#include "dulm.h"
#include "door/changes.h"
#include "changes/marked_buffers.h"
#include "changes/quiet_frames.h"
#include "core/builder_traits.h"
#include "core/live_set.h"
#include "core/registry_internal.h"
#include "scene/scene_internal.h"
#include "compose/scroll_rows.h"
#include "changes/settled_marks.h"
#include "frame/drawn_cells.h"
#include "frame/followed_offsets.h"

namespace {

constexpr int kMaxChangedUids = 64;

// The buffer whose draw runs now, and whether that draw handed its array over (drawn_cells.h).
const DulmBuffer *g_drawing = nullptr;
bool g_handed = false;
// Whether the last pass with resize 1 walked the scene (scene_internal.h).
bool g_resize_whole = false;
// Whether such a walk runs now: it resolves every buffer after its parent.
bool g_walking_resized = false;
// Whether a per-frame call's mark was met at once since the frame last asked.
bool g_called_met = false;

// Frees a drawn array the engine does not keep: one handed over, or one the builder gave to be
// freed after the copy.
void release_drawn(DulmCell *drawn, bool handed, const DulmBuilderDesc *d, const DulmObject *obj,
                   int64_t n) {
    if (handed) dulm_cell_array_free(drawn, n);
    else if (d->cells_ownership == 1 || !obj->state) dulm_free(drawn);
}

void note_all_claims(const DulmBuffer *buf) {
    dulm::changes::content_claims(buf, 0, 0, buf->width, buf->height);
}

const DulmBuilderDesc *descriptor_of(const DulmBuffer *b) {
    if (!b || !b->object || !b->object->builder) return nullptr;
    return b->object->builder->desc;
}

bool is_scrollable(const DulmBuilderDesc *d) {
    return d->get_scroll_offset && d->get_viewport_insets;
}

bool cell_visible(const DulmCell &c) {
    if (c.custom_bg || dulm_cell_is_continuation(&c)) return true;
    int len = dulm_cell_text_len(&c);
    return len > 1 || (len == 1 && dulm_cell_text(&c)[0] != ' ');
}

bool visibly_differs(const DulmCell *a, const DulmCell *b, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (cell_visible(a[i]) != cell_visible(b[i])) return true;
    return false;
}

// Notes the cells of `now` that look different from `old` (both w x h) as the buffer's
// damage: on each row, the span from the first to the last changed column.
void note_changed_cells(DulmBuffer *buf, const DulmCell *old, const DulmCell *now, int w,
                        int h) {
    for (int y = 0; y < h; ++y) {
        const DulmCell *a = old + int64_t(y) * w, *b = now + int64_t(y) * w;
        if (std::memcmp(a, b, size_t(w) * sizeof(DulmCell)) == 0) continue;
        int first = 0, last = w;
        while (first < w && dulm::cell_same_look(a[first], b[first])) ++first;
        if (first == w) continue;
        while (last > first && dulm::cell_same_look(a[last - 1], b[last - 1])) --last;
        dulm::changes::content_damage(buf, first, y, last, y + 1);
    }
}

// Cells of a width x height buffer: 0 for an empty size, -1 beyond the cell-array bound.
int64_t cell_count(const DulmBuffer *b) { return dulm::cells_of_size(b->width, b->height); }

// A zeroed array of n cells (within the bounds on one array and on all of them); null when
// it cannot be allocated.
DulmCell *allocate_cells(int64_t n) { return dulm_cell_array_alloc(n); }

void note_content_changed() { dulm_registry.content_changed = 1; }

// Records the buffer as changed: in the frame's list while it has room, and in the buffer's
// damage, which a composite reads when the list has overflowed.
void record_changed(DulmBuffer *buf) {
    DulmRegistry &r = dulm_registry;
    dulm::changes::content_changed(buf);
    if (r.changed_count < kMaxChangedUids) r.changed_uids[r.changed_count++] = buf->object->uid;
}

// Resolves the geometry and tells the builder; true when the size changed.
bool resolve_and_resize(DulmBuffer *buf, const DulmBuilderDesc *d) {
    const int32_t old_width = buf->width, old_height = buf->height;
    const int32_t old_left = buf->margin_left, old_top = buf->margin_top;
    dulm_resolve_geometry_in_pass(buf);
    const bool resized = buf->width != old_width || buf->height != old_height;
    dulm_registry.resize_happened = 1;
    // A new size or position was noted as a geometry change, its place with it.
    if (resized || buf->margin_left != old_left || buf->margin_top != old_top)
        dulm::changes::moved_placed(buf);
    else
        dulm::changes::moved(buf);
    if (!d->resize) return resized;
    dulm::call_outside(d->resize, buf->object, buf, buf->width, buf->height);
    dulm::changes::content_walked(buf);
    return resized;
}

// A new geometry (a resize pass, or a geometry mark) over a buffer that shows settled cells
// (settled_marks.h) at the size it resolves to: it only takes its new place, its cells stay
// and no builder code runs (a standard builder's resize at its own size keeps what it has,
// and its draw would give those cells back). Containers and scrolling buffers take the whole
// way: they place children.
bool keep_settled(DulmBuffer *buf, const DulmBuilderDesc *d, const DulmBuffer *parent) {
    // A buffer not drawn yet shows no cells to keep: its geometry need not be worked out twice.
    if (d->layout || is_scrollable(d) || !buf->pixels) return false;
    const int32_t left = buf->margin_left, top = buf->margin_top;
    if (!dulm::place_keeping_cells(buf, parent, dulm::shows_settled_cells)) return false;
    dulm_registry.resize_happened = 1;
    if (buf->margin_left != left || buf->margin_top != top) dulm::changes::moved();
    if (buf->required_redraw) dulm::meet_settled_mark(buf);
    return true;
}

// A size beyond the cell-array bound (`cells` below 0, the buffer's cell_count) is an
// allocation failure: the buffer is left without cells and not drawn, and the message is
// printed when it resolved to that size. Gives whether the buffer was refused, and in *shown
// whether it lost cells it showed. Lock held.
bool refuse_oversized(DulmBuffer *buf, int64_t cells, bool resolved_now, int *shown) {
    if (cells >= 0) return false;
    if (resolved_now) dulm_message("Memory allocation failed!\n");
    *shown = buf->pixels != nullptr;
    dulm_buffer_drop_cells(buf);
    // Redrawing cannot help until the size changes, which marks the buffer again.
    buf->required_redraw = 0;
    if (*shown) {
        note_content_changed();
        dulm::changes::moved();
        record_changed(buf);
    }
    return true;
}

// Drops the cells of a buffer that has none to show now; 1 when it showed some. Lock held.
int drop_shown_cells(DulmBuffer *buf) {
    if (!buf->pixels) return 0;
    dulm_buffer_drop_cells(buf);
    note_content_changed();
    record_changed(buf);
    return 1;
}

// What a build remembers from before `draw`.
struct BeforeDraw {
    int32_t generation;
    int64_t cells;  // width x height
    DulmDamage damage;
};

// A draw may say which cells it changed through the damage note; the note then holds only
// what it said. Lock held.
void open_draw_note(DulmBuffer *buf) {
    dulm::extra(buf).damage.known = 0;
    dulm::extra(buf).drawing = 1;
}

// What the draw said (known 0: nothing; the earlier path compares everything whatever it
// said), with the buffer's note as it was: the cells found to differ are noted once compared.
// Cells written outside a draw since the last one are not what the builder last drew, so
// what this draw said does not cover them: it is compared in full.
DulmDamage close_draw_note(DulmBuffer *buf, const BeforeDraw &before) {
    dulm::BufferExtra &e = dulm::extra(buf);
    const DulmDamage said = e.damage;
    e.damage = before.damage;
    e.drawing = 0;
    return dulm::incremental_frames_on() && !e.written_outside ? said : DulmDamage{};
}

void clear_redraw_if_unmoved(DulmBuffer *buf, const BeforeDraw &before) {
    if (buf->redraw_generation == before.generation) buf->required_redraw = 0;
}

// Takes over cells a builder drew into the buffer's own array. Lock held.
void take_in_place(DulmBuffer *buf, const BeforeDraw &before) {
    note_content_changed();
    dulm::changes::content_damage_all(buf);  // what the builder rewrote is not known
    note_all_claims(buf);
    clear_redraw_if_unmoved(buf, before);
    // Its array was not replaced, so the changed list does not name it: a composite of the
    // listed buffers alone would miss it.
    dulm::changes::content_changed(buf);
    dulm::compositor().unlisted_change = true;
}

// What one pass over changed rows found: whether a cell turned visible or transparent, and
// the rectangle of cells whose claim shape changed.
struct RowScan {
    bool visible = false;
    int cx0, cy0, cx1, cy1;
    RowScan(int w, int h) : cx0(w), cy0(h), cx1(0), cy1(0) {}
};

// Scans cells [first, last) of one row that differ in look. A cell is visible exactly when
// it is not transparent, which its claim shape tells.
void scan_span(RowScan &r, const DulmCell *a, const DulmCell *b, int first, int last, int y) {
    int c0 = last, c1 = first;
    for (int x = first; x < last; ++x) {
        // Two cells with backgrounds of their own differ in shape only by a continuation or
        // a wide glyph (the common case, told without working out either shape).
        if (a[x].custom_bg && b[x].custom_bg &&
            ((a[x].flags ^ b[x].flags) & DULM_CELL_FLAG_CONTINUATION) == 0 &&
            (a[x].width == 2) == (b[x].width == 2))
            continue;
        const int d = dulm::claim_shape(a[x]) ^ dulm::claim_shape(b[x]);
        if (!d) continue;
        if (d & 1) r.visible = true;
        c0 = std::min(c0, x), c1 = x + 1;
    }
    if (c0 >= c1) return;
    r.cx0 = std::min(r.cx0, c0), r.cx1 = std::max(r.cx1, c1);
    if (r.cy0 > y) r.cy0 = y;
    r.cy1 = y + 1;
}

// Whether two cells agree byte for byte, as five words.
inline bool same_bytes(const DulmCell &a, const DulmCell &b) {
    static_assert(sizeof(DulmCell) == 40);
    uint64_t x[5], y[5];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]) | (x[4] ^ y[4])) == 0;
}

// Cells compared as one block before they are compared one by one.
constexpr int kBlock = 16;

// The first cell of [x, w) whose bytes differ, or w. Blocks that agree are passed whole.
int first_differing(const DulmCell *a, const DulmCell *b, int x, int w) {
    while (w - x >= kBlock && std::memcmp(a + x, b + x, kBlock * sizeof(DulmCell)) == 0)
        x += kBlock;
    while (x < w && same_bytes(a[x], b[x])) ++x;
    return x;
}

// One past the last cell of [first, w) whose bytes differ, where the cell at `first` does.
int last_differing(const DulmCell *a, const DulmCell *b, int first, int w) {
    int last = w;
    while (last - first > kBlock &&
           std::memcmp(a + last - kBlock, b + last - kBlock, kBlock * sizeof(DulmCell)) == 0)
        last -= kBlock;
    while (same_bytes(a[last - 1], b[last - 1])) --last;
    return last;
}

// Brings rows [y0, y1) of the buffer's cells (w wide) to `now` in one pass: a row whose
// bytes agree is left alone; in any other the cells from the first to the last that differ
// are scanned and copied, so the array ends equal to `now` byte for byte, and the span of
// those that look different is noted as damage.
void copy_changed_rows(DulmBuffer *buf, const DulmCell *now, int w, int y0, int y1,
                       RowScan &r) {
    DulmCell *cells = buf->pixels;
    for (int y = y0; y < y1; ++y) {
        DulmCell *a = cells + int64_t(y) * w;
        const DulmCell *b = now + int64_t(y) * w;
        const int first = first_differing(a, b, 0, w);
        if (first == w) continue;
        const int last = last_differing(a, b, first, w);
        int look0 = first, look1 = last;
        while (look0 < last && dulm::cell_same_look(a[look0], b[look0])) ++look0;
        while (look1 > look0 && dulm::cell_same_look(a[look1 - 1], b[look1 - 1])) --look1;
        if (look0 < look1) {
            scan_span(r, a, b, look0, look1, y);
            dulm::changes::content_damage(buf, look0, y, look1, y + 1);
        }
        std::memcpy(a + first, b + first, size_t(last - first) * sizeof(DulmCell));
    }
}

// Whether drawn cells may be taken into the buffer's own array: same size, engine-owned,
// and not the array itself.
bool can_reuse(const DulmBuffer *buf, const DulmCell *drawn, bool geometry, int64_t n) {
    return dulm::incremental_frames_on() && !geometry && n > 0 && buf->pixels &&
           buf->pixels_owned && drawn != buf->pixels && dulm::extra(buf).pixel_count == n &&
           int64_t(buf->width) * buf->height == n;
}

struct RowRange {
    int y0, y1;
};

// The rows a draw said it changed, as ranges in row order that neither overlap nor touch
// (all rows when it said nothing); their count.
int said_rows(const DulmDamage &said, int h, RowRange *out) {
    if (!said.known) {
        out[0] = RowRange{0, h};
        return 1;
    }
    int n = 0;
    auto add = [&](int32_t y0, int32_t y1) {
        y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, y0, h);
        if (y0 < y1) out[n++] = RowRange{y0, y1};
    };
    if (said.count <= 1 || said.count > DULM_DAMAGE_RECTS) {  // one range: the bounding one
        const DulmDamageRect b = dulm::damage_bounds(said);
        add(b.y0, b.y1);
    }
    else
        for (int k = 0; k < said.count; ++k) add(said.rects[k].y0, said.rects[k].y1);
    for (int k = 1; k < n; ++k)  // a few ranges: an insertion sort
        for (int j = k; j > 0 && out[j].y0 < out[j - 1].y0; --j) std::swap(out[j], out[j - 1]);
    int kept = 0;
    for (int k = 0; k < n; ++k) {
        if (kept > 0 && out[k].y0 <= out[kept - 1].y1)
            out[kept - 1].y1 = std::max(out[kept - 1].y1, out[k].y1);
        else
            out[kept++] = out[k];
    }
    return kept;
}

// Takes drawn cells of the buffer's size into its own array, comparing and copying only the
// rows that differ (of those the draw said it changed). Lock held.
void install_in_place(DulmBuffer *buf, const DulmBuilderDesc *d, DulmCell *drawn,
                      const BeforeDraw &before, const DulmDamage &said, bool handed) {
    const int w = buf->width, h = buf->height;
    RowRange rows[DULM_DAMAGE_RECTS];
    const int ranges = said_rows(said, h, rows);
    RowScan r(w, h);
    for (int k = 0; k < ranges; ++k) copy_changed_rows(buf, drawn, w, rows[k].y0, rows[k].y1, r);
    dulm::changes::content_settled(buf);  // when no row differed
    dulm::change_path_counts().in_place_installs++;
    release_drawn(drawn, handed, d, buf->object, before.cells);
    if (r.visible) note_content_changed();
    dulm::changes::content_claims(buf, r.cx0, r.cy0, r.cx1, r.cy1);
    clear_redraw_if_unmoved(buf, before);
    record_changed(buf);
}

// The cells could not be had (the copy, or the builder's own array, could not be
// allocated): the buffer is left without cells, what it showed is freed and composited
// away, and unless a redraw was asked for meanwhile it is clean, so it is not drawn again
// until it is marked. Lock held.
void install_nothing(DulmBuffer *buf, const BeforeDraw &before) {
    const bool shown = buf->pixels != nullptr;
    dulm_buffer_drop_cells(buf);
    note_content_changed();
    dulm::changes::moved();
    if (shown) record_changed(buf);
    clear_redraw_if_unmoved(buf, before);
}

// A draw that gave no cells. At a size without cells the request is met and cells shown at
// an earlier size go. A draw that failed for want of a cell array is a failed copy. Any
// other stays marked and is drawn again by the next pass, without cells of another size
// kept under this one. `failures`: the failed cell arrays counted before the draw. Lock
// held.
int take_no_cells(DulmBuffer *buf, const BeforeDraw &before,
                  uint64_t failures) {
    if (before.cells == 0) {
        clear_redraw_if_unmoved(buf, before);
        return drop_shown_cells(buf);
    }
    if (dulm::cell_array_failures() != failures) {
        install_nothing(buf, before);
        return 1;
    }
    if (buf->pixels && dulm::extra(buf).pixel_count != before.cells) {
        drop_shown_cells(buf);
        dulm::changes::moved();
    }
    return 1;
}

// Drawn cells whose copy could not be allocated go into the buffer's own array when it has
// their count: no allocation is needed, and every cell counts as changed. Lock held.
void install_over_own(DulmBuffer *buf, const DulmBuilderDesc *d, DulmCell *drawn,
                      const BeforeDraw &before, bool handed) {
    std::memcpy(buf->pixels, drawn, size_t(before.cells) * sizeof(DulmCell));
    release_drawn(drawn, handed, d, buf->object, before.cells);
    note_content_changed();
    dulm::changes::content_damage_all(buf);
    note_all_claims(buf);
    clear_redraw_if_unmoved(buf, before);
    record_changed(buf);
}

// Copies the drawn cells into an engine-owned array and installs it. Lock held.
// A handed-over array is kept as the buffer's own cells where no copy of the same size is at
// hand to bring up to date.
void install_copy(DulmBuffer *buf, const DulmBuilderDesc *d, DulmCell *drawn, bool geometry,
                  const BeforeDraw &before, const DulmDamage &said, bool handed) {
    if (can_reuse(buf, drawn, geometry, before.cells))
        return install_in_place(buf, d, drawn, before, said, handed);
    DulmCell *old = buf->pixels;
    const int64_t old_count = old ? dulm::extra(buf).pixel_count : 0;
    const bool old_owned = buf->pixels_owned != 0;
    const int64_t n = before.cells;
    DulmCell *copy = nullptr;
    if (n > 0 && handed) {
        copy = drawn;
    } else if (n > 0) {
        // The buffer's own array holds only its recorded count; never read past it.
        int64_t readable = drawn == old ? std::min(n, old_count) : n;
        // A copy of every cell need not be cleared first.
        copy = readable == n ? dulm::cell_array_alloc_unset(n) : allocate_cells(n);
        if (copy) std::memcpy(copy, drawn, size_t(readable) * sizeof(DulmCell));
        if (!copy && old && old_owned && old_count == n && drawn != old)
            return install_over_own(buf, d, drawn, before, false);
    }
    const DulmObject *obj = buf->object;
    if (!handed && drawn != old && (d->cells_ownership == 1 || !obj->state)) dulm_free(drawn);
    if (n > 0 && !copy) return install_nothing(buf, before);
    bool changed;
    if (geometry) changed = true;
    else if (n == 0) changed = false;
    else if (!old) changed = true;
    else if (old_count != n) changed = true;
    else changed = visibly_differs(old, copy, n);
    if (changed) note_content_changed();
    if (geometry || !old || old_count != n || int64_t(buf->width) * buf->height != n)
        dulm::changes::content_damage_all(buf);
    else if (copy) {
        note_changed_cells(buf, old, copy, buf->width, buf->height);
        dulm::changes::content_settled(buf);  // when no cell differed
    }

    buf->pixels = copy;
    dulm::extra(buf).pixel_count = copy ? n : 0;
    buf->pixels_owned = copy ? 1 : 0;
    if (copy != old) note_all_claims(buf);
    clear_redraw_if_unmoved(buf, before);
    if (old && old_owned) dulm_cell_array_free(old, old_count);
    if (copy != old) record_changed(buf);
}

// A scrolling buffer drawn may show its children at another offset: the scroll is noted,
// unless the draw left it at a new size or the offset the per-frame pass last followed.
void note_drawn_scroll(const DulmBuffer *buf, const DulmBuilderDesc *d, bool geometry) {
    if (is_scrollable(d) && (geometry || !dulm::followed_offsets::still(buf, d)))
        dulm::changes::scroll_offset(buf);
}

// True when a buffer has nothing to rebuild (an unsized buffer waits for a redraw mark, as
// in dulm_buffer_build_content). Lock held.
bool is_clean(const DulmBuffer *b, int resize) { return resize == 0 && b->required_redraw == 0; }

// Marks a uid's buffer visited when it may be built: a buffer with an object, its flat
// index in the map's range and not yet visited. The map is indexed by flat_index, so it
// follows the live buffers, not the uids ever handed out. Lock held.
DulmBuffer *enter_buffer(DulmBuffer *b, uint8_t *visited, int visited_size) {
    if (!b || !b->object) return nullptr;
    const int32_t at = b->flat_index;
    if (at < 0 || at >= visited_size || visited[at]) return nullptr;
    visited[at] = 1;
    return b;
}

DulmBuffer *enter_uid(DulmScene *scene, int uid, uint8_t *visited, int visited_size) {
    return enter_buffer(dulm_scene_buffer(scene, uid), visited, visited_size);
}

// The record of child `uid`, taken from the kept draw order at `*entry` where that holds it
// (else looked up), with its own entry in *own and *entry moved past its subtree to where
// the next child lies (-1 when not known).
DulmBuffer *child_record(DulmScene *scene, int uid, int *entry, int *own) {
    int next = -1;
    *own = *entry;
    DulmBuffer *b = *entry >= 0 ? dulm::draw_order_buffer(scene, *entry, uid, &next) : nullptr;
    if (!b) {
        b = dulm_scene_buffer(scene, uid);
        *own = b ? dulm::draw_order_position(scene, b) : -1;
        if (*own < 0 || !dulm::draw_order_buffer(scene, *own, uid, &next)) *own = next = -1;
    }
    *entry = next;
    return b;
}

// The entry of the first child of the buffer at `entry`, or -1.
int first_child_entry(int entry) { return entry >= 0 ? entry + 1 : -1; }

int build_content(DulmBuffer *buf, int resize, const DulmBuffer *parent);

// Builds one buffer; `parent`: the record of its parent when the walk holds it. Lock held.
void build_one(DulmBuffer *b, int resize, int *result, const DulmBuffer *parent = nullptr) {
    if (is_clean(b, resize)) return;
    if (build_content(b, resize, parent) && result) *result = 1;
}

// Buffer records removed so far: while the count stands still, every record the walk found
// is live still (builder code that runs may free buffers).
uint64_t removals() { return dulm::live_removals(dulm::LiveKind::Buffer); }

// The depth-first walk's stack: a few frames inline, more on the heap for deep trees.
class WalkStack {
public:
    struct Frame {
        int uid;
        int next_child;
        const DulmBuffer *buffer;  // the record found for uid (null: none)
        int entry;                 // the draw-order entry of its next child (-1: not known)
    };
    ~WalkStack() {
        if (frames_ != inline_) dulm_free(frames_);
    }
    bool push(int uid, const DulmBuffer *buffer, int entry) {
        if (count_ == capacity_ && !grow()) return false;
        frames_[count_++] = Frame{uid, 0, buffer, entry};
        return true;
    }
    bool empty() const { return count_ == 0; }
    Frame &top() { return frames_[count_ - 1]; }
    void pop() { --count_; }
    // Every frame's record looked up again (records were freed since they were found).
    void find_again(const DulmScene *scene) {
        for (int i = 0; i < count_; ++i) frames_[i].buffer = dulm_scene_buffer(scene, frames_[i].uid);
    }

private:
    bool grow() {
        int64_t cap = int64_t(capacity_) * 2;
        if (cap > INT32_MAX) return false;
        auto *grown = static_cast<Frame *>(dulm_malloc(size_t(cap) * sizeof(Frame)));
        if (!grown) return false;
        std::memcpy(grown, frames_, size_t(count_) * sizeof(Frame));
        if (frames_ != inline_) dulm_free(frames_);
        frames_ = grown;
        capacity_ = int(cap);
        return true;
    }
    Frame inline_[32];
    Frame *frames_ = inline_;
    int count_ = 0;
    int capacity_ = 32;
};

}  // namespace

namespace dulm {

bool may_hand_over(const DulmBuffer *buf) { return buf && buf == g_drawing; }
bool resize_pass_whole() { return g_resize_whole; }
void hand_over_drawn() { g_handed = g_drawing != nullptr; }

bool meet_settled_mark(DulmBuffer *buf) {
    if (!shows_settled_cells(buf)) return false;
    buf->required_redraw = 0;
    changes::content_settled(buf);
    record_changed(buf);
    return true;
}

// Met as the second pass would meet it. On a new size the picture is composited in full, so
// the changed list that pass starts afresh is not read.
bool meet_resized_mark(DulmBuffer *buf) {
    if (!g_resize_whole || buf->required_redraw || !shows_settled_cells(buf)) return false;
    changes::content_met(buf);
    changes::content_settled(buf);
    record_changed(buf);
    return true;
}

// Met as a second pass with resize 0 would meet it (meet_settled_mark): a buffer that holds
// no mark and shows settled cells would be met there with nothing drawn.
bool meet_called_mark(DulmBuffer *buf) {
    if (buf->required_redraw || !shows_settled_cells(buf)) return false;
    changes::content_met(buf);
    changes::content_settled(buf);
    record_changed(buf);
    g_called_met = true;
    return true;
}

bool take_called_met() {
    const bool met = g_called_met;
    g_called_met = false;
    return met;
}

}  // namespace dulm

extern "C" {

int dulm_buffer_build_content(DulmBuffer *buf, int resize) {
    dulm::RegistryGuard guard;
    return build_content(buf, resize, nullptr);
}

}  // extern "C"

namespace {

// Lock held: the walk's hold, or dulm_buffer_build_content's.
int build_content(DulmBuffer *buf, int resize, const DulmBuffer *parent) {
    const DulmBuilderDesc *d = descriptor_of(buf);
    if (!d || !d->draw) return 0;
    // A buffer without cells is re-resolved only when asked for, so a buffer whose geometry
    // resolves to nothing does not count as changed every frame.
    const bool empty = buf->width == 0 || buf->height == 0;
    const bool geometry = resize != 0 || (empty && buf->required_redraw != 0);
    if (!geometry && buf->required_redraw == 0) return 0;
    if (!geometry && dulm::meet_settled_mark(buf)) return 1;
    if (geometry && keep_settled(buf, d, parent)) return 1;
    // Builder code runs from here on: its state and the buffer may change. A quiet builder
    // changes only its own state (a move of its or its children's geometry notes itself; a
    // scroll offset moves no stored geometry); any other may change what others read. One
    // that settles in each call notes what its draw changes of that state itself.
    const DulmObject *obj = buf->object;
    if (!obj || !obj->state || !dulm::handler_is_quiet(d->handle_input))
        dulm::changes::any_state();
    else if (!dulm::handler_settles_in_call(d->handle_input))
        dulm::changes::own_state(obj->state);
    dulm::changes::content_requested();
    const bool resized = geometry && resolve_and_resize(buf, d);
    // The children follow a new geometry of their parent, or the places its layout gave them;
    // a walk of the scene with resize 1 resolves every buffer after its parent anyway, and
    // there the rectangles a layout sets mark the children as they always do.
    const bool follow = !(resize != 0 && g_walking_resized);
    const uint64_t placed = dulm::placements_set();
    if (d->layout) {
        const dulm::LayoutPlacements placing(follow ? buf : nullptr);
        dulm::call_outside(d->layout, buf->object, buf);
        dulm::changes::moved(buf);  // the children it placed note their own moves
    }
    if (is_scrollable(d)) dulm::refresh_children_geometry(buf);
    else if (follow && buf->children_count > 0 &&
             (geometry || dulm::placements_set() != placed))
        dulm::follow_children(buf);  // a buffer without children has none to follow
    int shown = 0;
    const int64_t cells = cell_count(buf);
    if (refuse_oversized(buf, cells, resized, &shown)) return shown;
    // A redraw mark made while the builder draws (by the builder itself) moves the
    // generation on, so the request stays for the next pass.
    const BeforeDraw before{buf->redraw_generation, cells, dulm::extra(buf).damage};
    DulmCell *pixels_before = buf->pixels;
    const uint64_t failures = dulm::cell_array_failures();
    open_draw_note(buf);
    const DulmBuffer *outer = g_drawing;
    g_drawing = buf;
    g_handed = false;
    DulmCell *drawn = dulm::call_outside(d->draw, buf->object, buf);
    const bool handed = g_handed && drawn && drawn != buf->pixels && before.cells > 0;
    g_drawing = outer;
    g_handed = false;
    const DulmDamage said = close_draw_note(buf, before);
    if (!drawn) return take_no_cells(buf, before, failures);
    dulm::extra(buf).written_outside = 0;  // what it drew replaces them
    if (drawn == buf->pixels && drawn == pixels_before && dulm::extra(buf).pixel_count == before.cells)
        take_in_place(buf, before);
    else
        install_copy(buf, d, drawn, geometry, before, said, handed);
    note_drawn_scroll(buf, d, geometry);
    return 1;
}

// Builds the subtree of `uid` in the walk's order (dulm_buffer_build_subtree). Lock held.
void build_subtree(DulmScene *scene, int uid, int resize, uint8_t *visited, int visited_size,
                   int *result) {
    DulmBuffer *root = enter_uid(scene, uid, visited, visited_size);
    if (!root) return;
    // A clean buffer runs no builder code, so it stays as it is: without children there is
    // nothing to walk.
    const bool clean = is_clean(root, resize);
    uint64_t seen = removals();
    build_one(root, resize, result);
    // A root that is live still and has no children leaves nothing to walk.
    if ((clean || removals() == seen) && root->children_count <= 0) return;
    WalkStack stack;
    // A builder may change the tree while it runs: the records found are looked up again
    // once one was freed, and the children lists are read again at every step.
    seen = removals();
    const DulmBuffer *record = dulm_scene_buffer(scene, uid);
    const int root_entry = record ? dulm::draw_order_position(scene, record) : -1;
    if (!stack.push(uid, record, first_child_entry(root_entry))) return;
    while (!stack.empty()) {
        if (removals() != seen) {
            seen = removals();
            stack.find_again(scene);
        }
        WalkStack::Frame &f = stack.top();
        const DulmBuffer *b = f.buffer;
        if (!b || f.next_child >= b->children_count) {
            stack.pop();
            continue;
        }
        int child_uid = b->children[f.next_child++];
        int own = -1;
        DulmBuffer *child = enter_buffer(child_record(scene, child_uid, &f.entry, &own), visited,
                                         visited_size);
        if (!child) continue;
        const int below = first_child_entry(own);  // its own children follow its entry
        build_one(child, resize, result, b);
        if (removals() != seen) {
            seen = removals();
            stack.find_again(scene);
            child = dulm_scene_buffer(scene, child_uid);
        }
        if (child && child->children_count <= 0) continue;  // nothing to descend into
        // Without room to descend, the child's own children wait for the creation-order sweep.
        stack.push(child_uid, child, below);
    }
}

}  // namespace

extern "C" {

void dulm_buffer_build_subtree(DulmScene *scene, int uid, int resize, uint8_t *visited,
                               int visited_size, int *result) {
    if (!scene || !visited) return;
    dulm::RegistryGuard guard;
    build_subtree(scene, uid, resize, visited, visited_size, result);
}

int dulm_scene_build_content(DulmScene *scene, int resize) {
    if (!scene) return 0;
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    r.content_changed = 0;
    r.changed_count = 0;
    r.resize_happened = 0;
    // Without a resize only marked buffers are built: the set of them says which, and in
    // the order of the walk below.
    int result = 0;
    if (resize == 0 && dulm::marked::build_marked(scene, &result)) return result;
    const int visited_size = std::max(scene->buffer_count, 1);
    auto *visited = static_cast<uint8_t *>(dulm_calloc(size_t(visited_size), 1));
    if (resize != 0) g_resize_whole = visited != nullptr;
    if (!visited) return 1;
    // The lists are read again at each step: a builder may change the tree while it runs.
    const bool outer_walk = g_walking_resized;
    g_walking_resized = resize != 0;
    for (int i = 0; i < scene->root_count; ++i)
        build_subtree(scene, scene->roots[i], resize, visited, visited_size, &result);
    // Buffers no root reaches (a parent uid that names no buffer), in creation order.
    for (int i = 0; i < scene->buffer_count; ++i) {
        const DulmBuffer *b = scene->buffers[i];
        const int32_t at = b ? b->flat_index : -1;
        if (at >= 0 && at < visited_size && visited[at]) continue;  // built from its root
        if (b && b->object)
            build_subtree(scene, b->object->uid, resize, visited, visited_size, &result);
    }
    g_walking_resized = outer_walk;
    dulm_free(visited);
    dulm::marked::after_full_walk(scene);
    return result;
}

}  // extern "C"
