// Canvas: a persistent cell grid that the program paints. Drawing operations never touch the
// grid: they append clipped cell writes to a queue and set the dirty flag; the next draw
// applies the queue in order onto the grid, which keeps everything drawn before.
//
// Cells that come from the caller (sprites, cached sprites, inserted grids) are copied with
// their glyphs interned anew and the renderer's colour cache cleared, so no later frame
// reads the caller's memory. Every size product is checked in 64 bits, and a grid that
// cannot be replaced keeps the old one.
#include <algorithm>
#include <cstring>

#include "builder.h"
#include "canvas_shapes.h"

namespace {

// One queued write: the whole cell and where it goes.
struct DulmCanvasPendingCell {
    DulmCell cell;
    int32_t x;
    int32_t y;
};
static_assert(sizeof(DulmCanvasPendingCell) == 48);

// One cached sprite; a freed one keeps its slot with no cells and size 0 x 0.
struct DulmCanvasSprite {
    DulmCell *cells;
    int32_t width;
    int32_t height;
};

struct DulmCanvasState {
    DulmCanvasPendingCell *pending;  // the queue, in the order the writes were made
    int32_t pending_count;
    int32_t pending_capacity;
    DulmCell *cells;      // the grid, row-major; owned
    int64_t cells_bytes;  // its byte size
    int32_t dirty;
    int32_t grid_w;  // the canvas size last seen (draw, resize or a drawing operation)
    int32_t grid_h;
    DulmCanvasSprite *sprites;  // the sprite cache; an id is an index
    int32_t sprite_count;
    int32_t sprite_capacity;
    int32_t replaced;  // the grid is new since the last draw: all of it changed
};

using State = DulmCanvasState;
constexpr int64_t kFirstQueue = 64;
constexpr int64_t kFirstSprites = 4;

// The canvas must be drawn again; the next handle_input reports it.
void mark_dirty(State &s) {
    s.dirty = 1;
    dulm::changes::own_state(&s);
}

// count x size bytes, when representable.
bool array_bytes(int64_t count, size_t size, size_t *bytes) {
    return count >= 0 && !__builtin_mul_overflow(size_t(count), size, bytes);
}

// ---- the queue ----------------------------------------------------------------------

// Makes room for n more writes: the capacity starts at 64 and doubles. -5 keeps the queue.
int reserve(State &s, int64_t n) {
    const int64_t need = int64_t(s.pending_count) + n;
    if (need <= s.pending_capacity) return DULM_OK;
    if (need > INT32_MAX) return DULM_ERR_OUT_OF_MEMORY;
    int64_t cap = s.pending_capacity > kFirstQueue ? s.pending_capacity : kFirstQueue;
    while (cap < need) cap *= 2;
    if (cap > INT32_MAX) cap = INT32_MAX;
    size_t bytes = 0;
    if (!array_bytes(cap, sizeof(DulmCanvasPendingCell), &bytes)) return DULM_ERR_OUT_OF_MEMORY;
    auto *grown = static_cast<DulmCanvasPendingCell *>(dulm_realloc(s.pending, bytes));
    if (!grown) return DULM_ERR_OUT_OF_MEMORY;
    s.pending = grown;
    s.pending_capacity = int32_t(cap);
    return DULM_OK;
}

// Queues one write at a position inside the canvas.
bool push(State &s, int64_t x, int64_t y, const DulmCell &cell) {
    if (reserve(s, 1) != DULM_OK) return false;
    s.pending[s.pending_count++] = DulmCanvasPendingCell{cell, int32_t(x), int32_t(y)};
    return true;
}

void drop_queue(State &s) {
    dulm_free(s.pending);
    s.pending = nullptr;
    s.pending_count = s.pending_capacity = 0;
}

dulm::canvas::Clip clip_of(const State &s) { return {s.grid_w, s.grid_h}; }

// A shape's writes: one cell for every position the shape visits.
struct Painter {
    State &s;
    DulmCell cell;
    bool skip_failures;  // the circle goes on past a write that cannot be queued

    static bool visit(void *ctx, int64_t x, int64_t y) {
        auto *p = static_cast<Painter *>(ctx);
        return push(p->s, x, y, p->cell) || p->skip_failures;
    }
};

DulmCell brush(char sym, uint8_t fgr, uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg,
               uint8_t bgb) {
    DulmCell c;
    dulm_cell_init_char(&c, (unsigned char)sym, DulmRgb{fgr, fgg, fgb}, DulmRgb{bgr, bgg, bgb},
                        1, 1);
    return c;
}

// ---- cells from the caller -------------------------------------------------------------

// A copy of a caller's cell that keeps nothing of the caller's memory: its glyph (the first
// grapheme cluster of its text) is interned anew and gives the width and flags.
DulmCell own_copy(const void *src) {
    DulmCell c;
    std::memcpy(&c, src, sizeof c);
    c.q_cached = 0;
    c.q_fg = c.q_bg = DulmRgb{0, 0, 0};
    if (c.flags & DULM_CELL_FLAG_CONTINUATION) {
        dulm_cell_init_continuation(&c);
        return c;
    }
    const char *text = c.sym;
    const int len = text && c.sym_len > 0 ? int(strnlen(text, size_t(c.sym_len))) : 0;
    DulmGrapheme g{};
    if (len == 0 || dulm_grapheme_next(text, len, 0, &g) <= 0) {
        c.sym = dulm_symbol_empty();
        c.sym_len = 0;
        c.width = 0;
        c.flags = 0;
        return c;
    }
    dulm_cell_set_grapheme(&c, text, &g);
    return c;
}

// Queues the w x h block at (dst_x, dst_y), only its rows and columns that meet the canvas.
// `foreign`: the block is the caller's, each cell is copied with own_copy.
int queue_block(State &s, int64_t dst_x, int64_t dst_y, int64_t w, int64_t h,
                const DulmCell *cells, bool foreign) {
    const int64_t i0 = dst_y < 0 ? -dst_y : 0, j0 = dst_x < 0 ? -dst_x : 0;
    const int64_t i1 = std::min<int64_t>(h, int64_t(s.grid_h) - dst_y);
    const int64_t j1 = std::min<int64_t>(w, int64_t(s.grid_w) - dst_x);
    const auto *bytes = reinterpret_cast<const unsigned char *>(cells);
    for (int64_t i = i0; i < i1; ++i)
        for (int64_t j = j0; j < j1; ++j) {
            const int64_t k = i * w + j;
            const DulmCell c = foreign ? own_copy(bytes + k * int64_t(sizeof(DulmCell))) : cells[k];
            if (!push(s, dst_x + j, dst_y + i, c)) return DULM_ERR_OUT_OF_MEMORY;
        }
    return DULM_OK;
}

// Cells of a grid of `bytes` bytes: a partial last cell counts whole. The grid is one of the
// buffer cell arrays (dulm_cell_array_alloc), freed with free_grid.
int64_t grid_cells(int64_t bytes) {
    return (bytes + int64_t(sizeof(DulmCell)) - 1) / int64_t(sizeof(DulmCell));
}

void free_grid(State &s) {
    dulm_cell_array_free(s.cells, grid_cells(s.cells_bytes));
    s.cells = nullptr;
    s.cells_bytes = 0;
}

// A copy of a caller's block of `size` bytes as a grid: whole cells copied with own_copy,
// the bytes of a partial last cell zeroed. Null when it cannot be allocated.
DulmCell *grid_copy(const void *pixels, int32_t size) {
    DulmCell *grid = dulm_cell_array_alloc(grid_cells(size));
    if (!grid) return nullptr;
    const auto *src = static_cast<const unsigned char *>(pixels);
    const int64_t n = size / int64_t(sizeof(DulmCell));
    for (int64_t k = 0; k < n; ++k) grid[k] = own_copy(src + k * int64_t(sizeof(DulmCell)));
    return grid;
}

// ---- the operations' frame ------------------------------------------------------------

// Makes sure of the canvas size: while none is known, the buffer's is taken.
int ensure_size(State &s, const DulmObject *obj) {
    if (s.grid_w > 0 && s.grid_h > 0) return DULM_OK;
    DulmBufferSnapshot snap;
    const int status = dulm_object_snapshot(obj, &snap);
    if (status != DULM_OK) return status;
    s.grid_w = snap.width;
    s.grid_h = snap.height;
    return DULM_OK;
}

// Runs one drawing operation on a sized canvas; an operation that succeeds sets dirty.
template <class Op>
int drawing(DulmObject *obj, Op op) {
    State *s = dulm::state_of<State>(obj);
    if (!s) return DULM_ERR_INVALID_ARGUMENT;
    int status = ensure_size(*s, obj);
    if (status != DULM_OK) return status;
    status = op(*s);
    if (status == DULM_OK) mark_dirty(*s);
    return status;
}

int queue_text(State &s, int64_t x, int64_t y, const char *text, DulmRgb fg, DulmRgb bg) {
    const size_t len = strlen(text);
    if (len > size_t(INT32_MAX) / 2 || reserve(s, 2 * int64_t(len)) != DULM_OK)
        return DULM_ERR_OUT_OF_MEMORY;
    const dulm::canvas::Clip clip = clip_of(s);
    DulmCell base;
    dulm_cell_init_char(&base, ' ', fg, bg, 1, 1);
    int64_t col = x, row = y;
    for (size_t pos = 0; pos < len;) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b == '\n') {
            ++row, col = x, ++pos;
            continue;
        }
        // A printable ASCII byte is a cell of its own unless marks, selectors or a joiner
        // follow it (each of them starts with a byte of 0x80 or above).
        const bool ascii = b >= 32 && b <= 126;
        const bool lone = pos + 1 == len || static_cast<unsigned char>(text[pos + 1]) < 0x80;
        DulmGrapheme g{};
        const int n = ascii && lone ? 1 : dulm::grapheme_in_line(text, int(len), int(pos), &g);
        if (n <= 0) break;
        if (ascii && n == 1) {
            DulmCell c = base;
            dulm_cell_set_char(&c, b);
            if (clip.inside(col, row)) push(s, col, row, c);
            ++col, ++pos;
            continue;
        }
        if (g.width >= 1 && clip.inside(col, row) && (g.width == 1 || clip.inside(col + 1, row))) {
            DulmCell c = base;
            dulm_cell_set_grapheme(&c, text, &g);
            push(s, col, row, c);
            if (g.width == 2) {
                DulmCell cont = base;
                dulm_cell_init_continuation(&cont);
                push(s, col + 1, row, cont);
            }
        }
        col += g.width > 0 ? g.width : 0;
        pos += size_t(n);
    }
    return DULM_OK;
}

// ---- slots -------------------------------------------------------------------------------

void *canvas_create(void *, DulmObject *) {
    auto *s = static_cast<State *>(dulm_calloc(1, sizeof(State)));
    if (s) mark_dirty(*s);
    return s;
}

void canvas_destroy(void *state) {
    auto *s = static_cast<State *>(state);
    if (!s) return;
    dulm_free(s->pending);
    free_grid(*s);
    for (int32_t k = 0; k < s->sprite_count; ++k) dulm_free(s->sprites[k].cells);
    dulm_free(s->sprites);
    dulm_free(s);
}

int canvas_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    State *s = dulm::state_of<State>(obj);
    if (!s) return 0;
    const int d = s->dirty != 0;
    s->dirty = 0;
    return d;
}

// What ensure_grid did.
enum class Grid { kKept, kNew, kFailed };

// Puts a blank width x height grid in place of one of another size. kFailed (the old grid
// kept) when it cannot be made.
Grid ensure_grid(State &s, DulmBuffer *buf, int64_t width, int64_t height) {
    int64_t bytes = 0;
    if (!dulm::cell_bytes(width, height, &bytes)) return Grid::kFailed;
    if (s.cells && s.cells_bytes == bytes) return Grid::kKept;
    DulmCell *grid = dulm_cell_array_alloc(bytes / int64_t(sizeof(DulmCell)));
    if (!grid) return Grid::kFailed;
    dulm::fill_cells(grid, width, height, ' ');
    free_grid(s);
    s.cells = grid;
    s.cells_bytes = bytes;
    s.replaced = 1;
    mark_dirty(s);
    dulm::changes::content_flag(buf);
    return Grid::kNew;
}

void canvas_resize(DulmObject *obj, DulmBuffer *buf, int width, int height) {
    State *s = dulm::state_of<State>(obj);
    if (!s || !buf || width <= 0 || height <= 0) return;
    s->grid_w = width;
    s->grid_h = height;
    // Writes queued for the old grid go with it.
    if (ensure_grid(*s, buf, width, height) == Grid::kNew) s->pending_count = 0;
}

DulmCell *canvas_draw(DulmObject *obj, DulmBuffer *buf) {
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    State *s = dulm::state_of<State>(obj);
    if (!s) return dulm::temporary_cells(buf, '#');
    const int64_t w = buf->width, h = buf->height;
    if (ensure_grid(*s, buf, w, h) == Grid::kFailed) return nullptr;
    dulm::SpanList changed;
    for (int32_t k = 0; k < s->pending_count; ++k) {
        const DulmCanvasPendingCell &p = s->pending[k];
        if (p.x < 0 || p.x >= w || p.y < 0 || p.y >= h) continue;
        s->cells[int64_t(p.y) * w + p.x] = p.cell;
        changed.add(p.x, p.y);
    }
    // Only the written cells changed, unless the grid is new (noting nothing compares all).
    if (!s->replaced && changed.note(buf) && dulm::partial_paints_on()) dulm::count_partial_paint();
    s->replaced = 0;
    s->pending_count = 0;
    s->grid_w = int32_t(w);
    s->grid_h = int32_t(h);
    return s->cells;
}

constexpr DulmBuilderDesc kCanvasDesc = dulm::standard_descriptor(
    "CanvasBuilder", "1.1.0",
    {.create = canvas_create,
     .destroy = canvas_destroy,
     .handle_input = canvas_handle_input,
     .resize = canvas_resize,
     .draw = canvas_draw});

}  // namespace

extern "C" {

const DulmBuilderDesc *dulm_canvas_builder(void) { return &kCanvasDesc; }

int dulm_canvas_set_pixel(DulmObject *obj, int x, int y, char sym, uint8_t fgr, uint8_t fgg,
                          uint8_t fgb, uint8_t bgr, uint8_t bgg, uint8_t bgb) {
    return drawing(obj, [&](State &s) -> int {
        if (!clip_of(s).inside(x, y)) return DULM_ERR_OUT_OF_RANGE;
        return push(s, x, y, brush(sym, fgr, fgg, fgb, bgr, bgg, bgb)) ? DULM_OK
                                                                        : DULM_ERR_OUT_OF_MEMORY;
    });
}

int dulm_canvas_draw_line(DulmObject *obj, int x0, int y0, int x1, int y1, char sym,
                          uint8_t fgr, uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg,
                          uint8_t bgb) {
    return drawing(obj, [&](State &s) -> int {
        Painter p{s, brush(sym, fgr, fgg, fgb, bgr, bgg, bgb), false};
        return dulm::canvas::line_cells(clip_of(s), x0, y0, x1, y1, Painter::visit, &p)
                   ? DULM_OK
                   : DULM_ERR_OUT_OF_MEMORY;
    });
}

int dulm_canvas_draw_rect(DulmObject *obj, int x, int y, int w, int h, char sym, int filled,
                          uint8_t fgr, uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg,
                          uint8_t bgb) {
    return drawing(obj, [&](State &s) -> int {
        Painter p{s, brush(sym, fgr, fgg, fgb, bgr, bgg, bgb), false};
        return dulm::canvas::rect_cells(clip_of(s), x, y, w, h, filled != 0, Painter::visit, &p)
                   ? DULM_OK
                   : DULM_ERR_OUT_OF_MEMORY;
    });
}

int dulm_canvas_draw_circle(DulmObject *obj, int cx, int cy, int radius, char sym, int filled,
                            uint8_t fgr, uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg,
                            uint8_t bgb) {
    return drawing(obj, [&](State &s) -> int {
        Painter p{s, brush(sym, fgr, fgg, fgb, bgr, bgg, bgb), true};
        dulm::canvas::ellipse_cells(clip_of(s), cx, cy, radius, filled != 0, Painter::visit, &p);
        return DULM_OK;
    });
}

int dulm_canvas_draw_text(DulmObject *obj, int x, int y, const char *text, uint8_t fgr,
                          uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg, uint8_t bgb) {
    if (!text) return DULM_ERR_INVALID_ARGUMENT;
    return drawing(obj, [&](State &s) -> int {
        return queue_text(s, x, y, text, DulmRgb{fgr, fgg, fgb}, DulmRgb{bgr, bgg, bgb});
    });
}

int dulm_canvas_draw_sprite(DulmObject *obj, int dst_x, int dst_y, int sprite_w, int sprite_h,
                            const DulmCell *cells) {
    if (!cells) return DULM_ERR_INVALID_ARGUMENT;
    int64_t bytes = 0;
    if (sprite_w > 0 && sprite_h > 0 && !dulm::cell_bytes(sprite_w, sprite_h, &bytes))
        return DULM_ERR_OUT_OF_MEMORY;
    return drawing(obj, [&](State &s) -> int {
        return queue_block(s, dst_x, dst_y, sprite_w, sprite_h, cells, true);
    });
}

int dulm_canvas_insert_buffer(DulmObject *obj, const void *pixels, int size) {
    return drawing(obj, [&](State &s) -> int {
        DulmCell *grid = nullptr;
        if (pixels && size > 0 && !(grid = grid_copy(pixels, size))) return DULM_ERR_OUT_OF_MEMORY;
        free_grid(s);
        s.cells = grid;
        s.cells_bytes = grid ? size : 0;
        s.replaced = 1;
        drop_queue(s);
        return DULM_OK;
    });
}

int dulm_canvas_cache_sprite(DulmObject *obj, int sprite_w, int sprite_h, const DulmCell *cells) {
    State *s = dulm::state_of<State>(obj);
    if (!s || !cells || sprite_w <= 0 || sprite_h <= 0) return DULM_ERR_INVALID_ARGUMENT;
    int64_t bytes = 0;
    if (!dulm::cell_bytes(sprite_w, sprite_h, &bytes) || s->sprite_count == INT32_MAX)
        return DULM_ERR_OUT_OF_MEMORY;
    if (s->sprite_count == s->sprite_capacity) {
        const int64_t cap = s->sprite_capacity ? int64_t(s->sprite_capacity) * 2 : kFirstSprites;
        size_t table = 0;
        if (cap > INT32_MAX || !array_bytes(cap, sizeof(DulmCanvasSprite), &table))
            return DULM_ERR_OUT_OF_MEMORY;
        auto *grown = static_cast<DulmCanvasSprite *>(dulm_realloc(s->sprites, table));
        if (!grown) return DULM_ERR_OUT_OF_MEMORY;
        s->sprites = grown;
        s->sprite_capacity = int32_t(cap);
    }
    auto *copy = static_cast<DulmCell *>(dulm_malloc(size_t(bytes)));
    if (!copy) return DULM_ERR_OUT_OF_MEMORY;
    const auto *src = reinterpret_cast<const unsigned char *>(cells);
    const int64_t n = bytes / int64_t(sizeof(DulmCell));
    for (int64_t k = 0; k < n; ++k) copy[k] = own_copy(src + k * int64_t(sizeof(DulmCell)));
    s->sprites[s->sprite_count] = DulmCanvasSprite{copy, sprite_w, sprite_h};
    return s->sprite_count++;
}

void dulm_canvas_free_cached_sprite(DulmObject *obj, int sprite_id) {
    State *s = dulm::state_of<State>(obj);
    if (!s || sprite_id < 0 || sprite_id >= s->sprite_count) return;
    DulmCanvasSprite &sprite = s->sprites[sprite_id];
    dulm_free(sprite.cells);
    sprite = DulmCanvasSprite{nullptr, 0, 0};
}

int dulm_canvas_draw_cached_sprite(DulmObject *obj, int sprite_id, int dst_x, int dst_y) {
    return drawing(obj, [&](State &s) -> int {
        if (sprite_id < 0 || sprite_id >= s.sprite_count) return DULM_ERR_OUT_OF_RANGE;
        const DulmCanvasSprite &sprite = s.sprites[sprite_id];
        if (!sprite.cells) return DULM_ERR_NOT_FOUND;
        return queue_block(s, dst_x, dst_y, sprite.width, sprite.height, sprite.cells, false);
    });
}

}  // extern "C"
