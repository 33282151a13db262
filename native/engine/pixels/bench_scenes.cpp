// Benchmark scene generators: synthetic screens (noise, gradients, trees, grids, logs,
// lists, tables, dashboards, partial updates) written natively into a final buffer's cells,
// the same cells for the same arguments every time. Arguments are signed 32-bit and wrap;
// divisions and remainders round toward minus infinity.
#include <cstdio>
#include <cstring>

#include "dulm.h"

namespace {

// ---- arithmetic

int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// Multiplies as unsigned, where overflow wraps modulo 2^32; the same product in signed arithmetic
// would be undefined behaviour for large frames or seeds.
int32_t mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// The one check every division makes: 0, or the status of a divisor that cannot serve.
int check_division(int32_t a, int32_t b) {
    if (b == 0) return DULM_ERR_INVALID_ARGUMENT;
    // The quotient here would be 2^31, one more than int32_t can hold.
    if (b == -1 && a == INT32_MIN) return DULM_ERR_OUT_OF_RANGE;
    return 0;
}

// Floor quotient and remainder; the divisor is not 0 (checked, or at least 1).
int32_t fdiv(int32_t a, int32_t b) {
    // Worked in 64 bits, where even INT32_MIN by -1 has a quotient. C++ truncates toward zero, so
    // an inexact result from operands of opposite sign is one too high: -7 by 2 gives -3 and is
    // lowered to -4.
    int64_t q = int64_t(a) / b;
    if (int64_t(a) % b != 0 && ((a < 0) != (b < 0))) --q;
    return int32_t(q);
}
int32_t fmod(int32_t a, int32_t b) {
    // A nonzero remainder takes the divisor's sign, so a positive b yields 0 to b - 1, fit for a
    // character offset or a row number: -7 by 95 gives -7, then 88.
    int64_t r = int64_t(a) % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return int32_t(r);
}

uint8_t low(int32_t v) { return uint8_t(uint32_t(v) & 0xff); }
uint8_t complement(int32_t v) { return uint8_t(255 - low(v)); }
DulmRgb grey(int v) { return DulmRgb{uint8_t(v), uint8_t(v), uint8_t(v)}; }
// Red and green always sum to 255, so neighbouring values stay distinct until v passes a multiple
// of 256: 300 gives 44, 211, 128.
DulmRgb shade(int32_t v) { return DulmRgb{low(v), complement(v), 128}; }

// ---- the generator: a 31-bit linear congruential state, seeded per call

struct Generator {
    uint32_t state;
    // The mask drops the sign bit, so a negative seed is accepted and keeps its low 31 bits.
    explicit Generator(int32_t seed) : state(uint32_t(seed) & 0x7fffffffu) {}
    int32_t draw() {
        // Unsigned wrap is harmless because the mask keeps only the low 31 bits. The result is the
        // upper 15 of them, 0 to 32767: seed 1 leads to state 1103527590 and a draw of 16838,
        // which symbol() turns into 32 + 23, the character '7'.
        state = (1103515245u * state + 12345u) & 0x7fffffffu;
        return int32_t(state >> 16);
    }
    int symbol() { return 32 + draw() % 95; }
    int digit() { return '0' + draw() % 10; }
    int letter() { return 'A' + draw() % 26; }
    DulmRgb colour() {
        // Each channel takes one draw, red first; changing the order or number of draws changes
        // every later cell of the same seed.
        uint8_t r = low(draw());
        uint8_t g = low(draw());
        return DulmRgb{r, g, low(draw())};
    }
};

// ---- the cells

// A buffer's cells as the fills see them: no cells at all unless both sizes are positive.
struct Grid {
    DulmCell *cells = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    explicit Grid(DulmFinalBuffer *b) {
        // Returning early leaves w and h at 0, so loops bounded by them do nothing and at() is not
        // reached.
        if (!b || !b->cells || b->width <= 0 || b->height <= 0) return;
        cells = b->cells;
        w = b->width;
        h = b->height;
    }
    int64_t count() const { return int64_t(w) * h; }
    // The index is computed in 64 bits so y * w cannot overflow; x and y are not checked here,
    // callers keep them inside the grid.
    DulmCell &at(int32_t x, int32_t y) { return cells[int64_t(y) * w + x]; }
};

enum Flags { kFgOnly, kBoth };

void put(DulmCell &c, int ch, DulmRgb fg, DulmRgb bg, Flags f) {
    dulm_cell_set_char(&c, ch);
    dulm_cell_set_style(&c, fg, bg, 1, f == kBoth);
}

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

const DulmRgb kWhite = grey(255);
const DulmRgb kBlack = grey(0);

// Random rows: every column of each row in `rows` of the given count, with one draw for
// the text and three for the colour that varies.
template <class Row>
void random_rows(Grid &g, Generator &gen, int32_t n, Row row_of, bool text_symbol,
                 DulmRgb fixed, bool vary_bg, Flags flags) {
    // A count of zero or less paints nothing. row_of must return a row from 0 to h - 1, since its
    // result goes straight to at().
    for (int32_t k = 0; k < n; ++k) {
        const int32_t y = row_of(k);
        for (int32_t x = 0; x < g.w; ++x) {
            const int ch = text_symbol ? gen.symbol() : gen.letter();
            const DulmRgb c = gen.colour();
            put(g.at(x, y), ch, vary_bg ? fixed : c, vary_bg ? c : fixed, flags);
        }
    }
}

}  // namespace

extern "C" {

int dulm_bench_fill_random(DulmFinalBuffer *buffer, int32_t seed) {
    Grid g(buffer);
    Generator gen(seed);
    // The count is the 32-bit product, which never exceeds the real one.
    const int32_t n = g.cells ? mul(g.w, g.h) : 0;
    for (int32_t i = 0; i < n; ++i) {
        const int ch = gen.symbol();
        // The foreground is drawn in its own statement because the evaluation order of function
        // arguments is unspecified; two colour() calls inside put() could swap their draws between
        // compilers.
        const DulmRgb fg = gen.colour();
        put(g.cells[i], ch, fg, gen.colour(), kBoth);
    }
    return 0;
}

int dulm_bench_fill_gradient(DulmFinalBuffer *buffer, int32_t off) {
    Grid g(buffer);
    for (int32_t y = 0; y < g.h; ++y)
        for (int32_t x = 0; x < g.w; ++x) {
            // The sum wraps, and fmod keeps the character printable for negative offsets: at the
            // first cell with off -1, v is -1, giving character 126 and foreground 255, 0, 128.
            const int32_t v = add(add(off, x), y);
            put(g.at(x, y), 32 + fmod(v, 95), shade(v), DulmRgb{complement(v), low(v), 128},
                kBoth);
        }
    return 0;
}

int dulm_bench_fill_content_update(DulmFinalBuffer *buffer, int32_t frame) {
    Grid g(buffer);
    Generator gen(mul(frame, 7919));
    const int64_t n = g.count();
    for (int64_t i = 0; i < n; ++i) {
        // About one cell in four is repainted and the others keep their content. A skipped cell
        // uses one draw, a painted one five.
        if (gen.draw() % 4 != 0) continue;
        const int ch = gen.symbol();
        put(g.cells[i], ch, kWhite, gen.colour(), kBoth);
    }
    return 0;
}

int dulm_bench_fill_tree(DulmFinalBuffer *buffer, int32_t items, int32_t frame) {
    Grid g(buffer);
    Generator gen(frame);
    random_rows(g, gen, min32(items, g.h), [](int32_t k) { return k; }, false, kBlack, false,
                kFgOnly);
    return 0;
}

int dulm_bench_fill_layout_grid(DulmFinalBuffer *buffer, int32_t rows, int32_t cols,
                                int32_t frame) {
    const int32_t w = buffer ? buffer->width : 0, h = buffer ? buffer->height : 0;
    // Both divisors are checked before a cell is written, even for a null buffer, which counts as
    // size 0 by 0.
    if (int rc = check_division(h, rows)) return rc;
    if (int rc = check_division(w, cols)) return rc;
    // Blocks are at least one cell high and wide, so the divisions in the loop never meet zero,
    // even with negative or very large rows or cols.
    const int32_t ph = fdiv(h, rows) > 1 ? fdiv(h, rows) : 1;
    const int32_t pw = fdiv(w, cols) > 1 ? fdiv(w, cols) : 1;
    Grid g(buffer);
    for (int32_t y = 0; y < g.h; ++y)
        for (int32_t x = 0; x < g.w; ++x) {
            const int32_t bx = x / pw, by = y / ph;
            // Numbers the block row by row and spreads neighbours 37 shades apart. At 80 by 24
            // with 4 rows and 8 columns, cell (25, 13) is in block (2, 2), number 18; at frame 0,
            // c is 666 and its low byte 154.
            const int32_t c = add(mul(add(mul(by, cols), bx), 37), mul(frame, 13));
            put(g.at(x, y), 'A' + fmod(add(add(frame, bx), by), 26), shade(c), grey(30), kBoth);
        }
    return 0;
}

int dulm_bench_fill_scroll(DulmFinalBuffer *buffer, int32_t frame) {
    Grid g(buffer);
    if (!g.cells) return 0;
    // Moves every row up by one; source and destination overlap, hence memmove. A single row has
    // nothing to move and is simply redrawn below.
    if (g.h > 1)
        std::memmove(g.cells, g.cells + g.w, size_t(g.count() - g.w) * sizeof(DulmCell));
    Generator gen(mul(frame, 9973));
    const int32_t last = g.h - 1;
    random_rows(g, gen, 1, [last](int32_t) { return last; }, true, grey(200), true, kBoth);
    // The moved cells keep quantised colours of their old place; the renderer recomputes.
    for (int64_t i = 0; i < g.count(); ++i) g.cells[i].q_cached = 0;
    return 0;
}

int dulm_bench_fill_virtual_list(DulmFinalBuffer *buffer, int32_t frame, int32_t total) {
    Grid g(buffer);
    // The number of scroll positions, at least 1 so it can serve as a divisor. With total 100 and
    // height 20 it is 80, so frame 30 starts at 90 mod 80, row 10.
    const int32_t span = add(total, -(buffer ? buffer->height : 0));
    const int32_t r = span > 1 ? span : 1;
    const int32_t s = fmod(mul(frame, 3), r);
    for (int32_t y = 0; y < g.h; ++y) {
        const int32_t number = add(s, y);
        char label[32];
        // The longest int needs 11 characters, so the label is at most 17 long and len always
        // stays within the array.
        const int len = std::snprintf(label, sizeof label, " Row %d ", number);
        // Striping follows the row number rather than the screen line, so the stripes scroll with
        // the text.
        const DulmRgb bg = (number & 1) ? grey(40) : grey(50);
        for (int32_t x = 0; x < g.w; ++x)
            put(g.at(x, y), x < len ? label[x] : ' ', grey(200), bg, kBoth);
    }
    return 0;
}

int dulm_bench_fill_table(DulmFinalBuffer *buffer, int32_t cols, int32_t frame) {
    const int32_t w = buffer ? buffer->width : 0;
    if (int rc = check_division(w, cols)) return rc;
    const int32_t cw = fdiv(w, cols) > 1 ? fdiv(w, cols) : 1;
    Grid g(buffer);
    for (int32_t y = 0; y < g.h; ++y)
        for (int32_t x = 0; x < g.w; ++x) {
            const int32_t col = x / cw;
            // Each column starts with its separator: width 80 and 4 columns put bars at 0, 20, 40
            // and 60. A column width of 1 makes every cell an edge.
            const bool edge = x % cw == 0;
            if (y == 0 || edge) {
                const int ch = (y == 0 && edge) ? '+' : y == 0 ? '-' : '|';
                put(g.at(x, y), ch, grey(200), grey(20), kBoth);
                continue;
            }
            const int32_t e = add(add(mul(y, 7), frame), mul(col, 23));
            put(g.at(x, y), 'A' + fmod(add(add(y, frame), col), 26), shade(e), grey(30), kBoth);
        }
    return 0;
}

int dulm_bench_fill_dirty_rows(DulmFinalBuffer *buffer, int32_t n_dirty, int32_t frame) {
    Grid g(buffer);
    Generator gen(mul(frame, 6151));
    const int32_t h = g.h;
    random_rows(g, gen, min32(n_dirty, g.h),
                [frame, h](int32_t k) { return fmod(add(frame, mul(3, k)), h); }, true, kWhite,
                true, kBoth);
    return 0;
}

int dulm_bench_fill_dashboard(DulmFinalBuffer *buffer, int32_t services, int32_t frame) {
    Grid g(buffer);
    static const char kTitle[] = " DULM Service Dashboard ";
    const int32_t title_len = int32_t(sizeof kTitle - 1);
    for (int32_t x = 0; g.h > 0 && x < g.w; ++x)
        put(g.at(x, 0), x < title_len ? kTitle[x] : ' ', kWhite, DulmRgb{30, 80, 160}, kBoth);
    // The rows between the title and the status row; negative for heights below 2, which the floor
    // division and the minimum band height of 1 absorb.
    const int32_t body = add(buffer ? buffer->height : 0, -2);
    if (int rc = check_division(body, services)) return rc;
    const int32_t b = fdiv(body, services) > 1 ? fdiv(body, services) : 1;
    // Rows only grow from band to band, so the first row at the status row ends them all.
    int64_t y = 1;
    for (int32_t i = 0; i < services && y < int64_t(g.h) - 1; ++i) {
        const DulmRgb fg = shade(add(mul(frame, 3), mul(i, 37)));
        const DulmRgb bg = (i & 1) ? grey(30) : grey(40);
        // The bound is tested again here so that a band is cut off at the status row. With height
        // 24 and 5 services, bands of 4 fill rows 1 to 20, and rows 21 and 22 keep their content.
        for (int32_t j = 0; j < b && y < int64_t(g.h) - 1; ++j, ++y)
            for (int32_t x = 0; x < g.w; ++x) {
                const int ch = x < 10 ? 'A' + fmod(i, 26) : '0' + fmod(add(add(frame, i), x), 10);
                put(g.at(x, int32_t(y)), ch, fg, bg, kBoth);
            }
    }
    // Skipped for a single row, which would otherwise lose its title.
    for (int32_t x = 0; g.h > 1 && x < g.w; ++x)
        put(g.at(x, g.h - 1), ' ', grey(200), DulmRgb{20, 60, 120}, kBoth);
    return 0;
}

int dulm_bench_fill_fps_region(DulmFinalBuffer *buffer, int32_t frame, int32_t services) {
    Grid g(buffer);
    Generator gen(mul(frame, 8111));
    // Only the first 12 columns change, so the repainted region stays small however wide the
    // buffer is.
    const int32_t rows = min32(services, g.h), cols = min32(g.w, 12);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const int ch = gen.digit();
            put(g.at(x, y), ch, gen.colour(), kBlack, kFgOnly);
        }
    return 0;
}

int dulm_bench_fill_input_cell(DulmFinalBuffer *buffer, int32_t frame) {
    const int32_t w = buffer ? buffer->width : 0, h = buffer ? buffer->height : 0;
    // A null buffer has width 0 and so returns an error here.
    if (int rc = check_division(frame, w)) return rc;
    if (h == 0) return DULM_ERR_INVALID_ARGUMENT;  // a remainder by -1 is 0, no error
    const int32_t row = fdiv(frame, w);
    Grid g(buffer);
    if (!g.cells) return 0;
    // The position advances one cell per frame in reading order and wraps at the end: at 80 by 24,
    // frame 2000 is row 25, column 0, drawn at row 1. Frame -1 lands on the last cell.
    put(g.at(fmod(frame, w), fmod(row, h)), '_', kWhite, grey(60), kBoth);
    return 0;
}

void dulm_bench_fill_symbols(char *out, size_t count, int32_t seed) {
    if (!out) return;
    Generator gen(seed);
    // Exactly count characters are written, with no terminating null.
    for (size_t i = 0; i < count; ++i) out[i] = char(gen.symbol());
}

}  // extern "C"
