// Helpers of the text-entry and list builders: string lists, the pointer in a buffer's
// content, fills and frames.
#include "entry_helpers.h"
#include "input_helpers.h"

#include <cstring>
#include <initializer_list>

namespace dulm {

// Keeps lists of texts packed in a single block, maps the mouse to content cells and paints
// blanks, rows, frames and text into a cell grid. Replacing a list measures the texts first, then
// either overwrites the block in place or fills a larger one before letting the old one go. The
// painters work on a row-major grid of w columns, and several leave bounds to the caller.
void free_strings(StringList &list) {
    dulm_free(list.bytes);
    dulm_free(list.starts);
    list = StringList{};
}

namespace {

// Lays the texts into `bytes` and `starts` (room enough, checked by the caller).
void lay_strings(char *bytes, int64_t *starts, const char *const *texts, int32_t n) {
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char *t = texts[i] ? texts[i] : "";
        const size_t len = std::strlen(t);
        // The extra byte copies the NUL. "ab", "" and "c" give starts 0, 3 and 4 and fill 5 bytes.
        std::memcpy(bytes + at, t, len + 1);
        starts[i] = at;
        at += int64_t(len) + 1;
    }
}

}  // namespace

int64_t grown(int64_t have, int64_t need) {
    // Have 100 and need 120 gives 150; need 200 gives 200. From an empty list the result is
    // exactly what is needed.
    const int64_t more = have + have / 2;
    return need > more ? need : more;
}

int replace_strings(StringList &list, const char *const *texts, int32_t n) {
    if (n <= 0) {
        // Only the count drops; the block and its slots stay for the next list.
        list.count = 0;
        return DULM_OK;
    }
    int64_t total = 0;
    bool own = false;  // a text lies in the list's block: the texts go to a new block
    const char *const begin = list.bytes, *const end = list.bytes + list.room;
    for (int32_t i = 0; i < n; ++i) {
        const char *t = texts[i] ? texts[i] : "";
        // Laying texts in place could overwrite one of the list's own before it is read, so a
        // single such pointer rules out reuse.
        own |= begin && t >= begin && t < end;
        total += int64_t(std::strlen(t)) + 1;
    }
    if (!own && n <= list.slots && total <= list.room) {
        lay_strings(list.bytes, list.starts, texts, n);
        list.count = n;
        return DULM_OK;
    }
    const int64_t room = grown(list.room, total), slots = grown(list.slots, n);
    // Growth by half can pass the int32_t range of `slots`. The cap still leaves room for n, which
    // is itself an int32_t.
    const int64_t slot_cap = slots > INT32_MAX ? INT32_MAX : slots;
    auto *bytes = static_cast<char *>(dulm_malloc(size_t(room)));
    auto *starts = static_cast<int64_t *>(dulm_malloc(size_t(slot_cap) * sizeof(int64_t)));
    if (!bytes || !starts) {
        dulm_free(bytes);
        dulm_free(starts);
        return DULM_ERR_OUT_OF_MEMORY;
    }
    // The old block is freed only after this copy, because the texts may point into it.
    lay_strings(bytes, starts, texts, n);
    free_strings(list);
    list = StringList{bytes, starts, n, int32_t(slot_cap), room};
    return DULM_OK;
}

bool pointer_in_content(const DulmObject *obj, const DulmMouseEvent &m, int &x, int &y) {
    if (!obj || m.col < 1 || m.row < 1) return false;
    int ox = 0, oy = 0, left = 0, top = 0, right = 0, bottom = 0;
    if (dulm_object_screen_metrics(obj, &ox, &oy, &left, &top, &right, &bottom) !=
        DULM_OK)
        return false;
    const int px = m.col - 1, py = m.row - 1;
    if (px < left || px >= right || py < top || py >= bottom) return false;
    // The bounds test uses the visible rectangle, but the result counts from the origin, which
    // scrolling can move outside it: column 6 is cell 5, and with ox = -2 gives x = 7.
    x = px - ox;
    y = py - oy;
    return true;
}

bool pick_with_pointer(const DulmObject *obj, int32_t &held, const DulmMouseEvent &m, bool over,
                       DulmInputEvent *ev) {
    const PointerStep step = pointer_capture_step(obj, held, m, over);
    // A drag is consumed while held even when the capture step reports nothing.
    if (step != PointerStep::kNone || (m.event == DULM_MOUSE_DRAG && held))
        ev->consumed_mouse = 1;
    return step == PointerStep::kActivated;
}

void unit_viewport_insets(DulmObject *, int *left, int *top, int *right, int *bottom) {
    for (int *inset : {left, top, right, bottom})
        if (inset) *inset = 1;
}

void fill_cells(DulmCell *cells, int w, int h, Look look) {
    const int64_t n = int64_t(w) * h;
    if (n <= 0) return;
    // Every cell is the same: made once, copied.
    dulm_cell_init_char(&cells[0], ' ', look.fg, look.bg, 1, 1);
    for (int64_t i = 1; i < n; ++i) std::memcpy(&cells[i], &cells[0], sizeof(DulmCell));
}

void fill_row(DulmCell *cells, int w, int y, int x0, int x1, Look look) {
    // Only columns are clipped: -2 to 3 becomes 0 to 3. The row y must lie in the buffer.
    if (x0 < 0) x0 = 0;
    if (x1 > w) x1 = w;
    if (x0 >= x1) return;
    // Every cell of the run is the same: made once, copied.
    put_char(cells, w, x0, y, ' ', look);
    const DulmCell blank = cell_at(cells, w, x0, y);
    for (int x = x0 + 1; x < x1; ++x) cell_at(cells, w, x, y) = blank;
}

void move_rows(DulmCell *cells, int w, int64_t y0, int64_t y1, int64_t d) {
    // In pieces of a few kilobytes, copied by vector moves, where one long block would go
    // by string moves.
    constexpr int64_t kPiece = 2048 / int64_t(sizeof(DulmCell));
    for (int64_t i = 0; i < y1 - y0; ++i) {
        // With d = 2, row 0 takes row 2 before row 2 is itself overwritten, so the walk runs
        // downwards; a negative d needs the reverse. Source rows y0 + d to y1 + d must lie in the
        // buffer.
        const int64_t y = d > 0 ? y0 + i : y1 - 1 - i;
        DulmCell *to = cells + y * w;
        const DulmCell *from = cells + (y + d) * w;
        for (int64_t x = 0; x < w; x += kPiece) {
            const int64_t n = w - x < kPiece ? w - x : kPiece;
            std::memcpy(static_cast<void *>(to + x), from + x, size_t(n) * sizeof(DulmCell));
        }
    }
}

void draw_frame(DulmCell *cells, int w, int h, Look top, Look bottom, Look sides) {
    for (int x = 0; x < w; ++x) {
        put_char(cells, w, x, 0, '-', top);
        put_char(cells, w, x, h - 1, '-', bottom);
    }
    for (int y = 0; y < h; ++y) {
        put_char(cells, w, 0, y, '|', sides);
        put_char(cells, w, w - 1, y, '|', sides);
    }
    // The corners come last because the sides have just overwritten both ends of the top and
    // bottom rows.
    put_char(cells, w, 0, 0, '+', top);
    put_char(cells, w, w - 1, 0, '+', top);
    put_char(cells, w, 0, h - 1, '+', bottom);
    put_char(cells, w, w - 1, h - 1, '+', bottom);
}

int put_text(DulmCell *cells, int w, int h, int x, int y, int64_t max_cells, const char *text,
             Look look) {
    if (max_cells <= 0 || x < 0 || x >= w || y < 0 || y >= h) return 0;
    // Limiting to w first keeps a 64-bit max_cells from being cut off when narrowed to int.
    const int room = max_cells > w ? w : int(max_cells);
    return dulm_cells_put_text(cells, w, h, x, y, room, text ? text : "", look.fg, look.bg, 1, 1);
}

}  // namespace dulm
