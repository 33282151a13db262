// The renderer: turns a final buffer into escape sequences, writing only the cells
// that changed since the last render. Cells are compared by a (text hash, attribute
// word) key, and a row changed when any of its keys did; changed cells of one style
// join into runs, each reached by the shortest cursor move and opened by the SGR
// difference from the pen. Runs are made of whole glyphs (a wide glyph and its right half), and
// every glyph writes exactly as many columns as its cell is wide, so the console's
// cursor and the tracked cursor never part.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../../platform/console.h"
#include "render/cell_keys.h"
#include "render/colour_internal.h"
#include "render/glyph_advance.h"
#include "render/glyph_policy_internal.h"
#include "render/line_scroll.h"
#include "render/plain_glyphs.h"
#include "render/renderer_internal.h"
#include "render/renderer_state.h"
#include "render/written_spans.h"

namespace dulm {

namespace {

using namespace keys;
using render_state::g;
using render_state::kCounted;
using render_state::kMarked;
using render_state::kOutCapacity;
using render_state::kScratch;
using render_state::kShifted;
using render_state::State;

// ---- arrays ----

template <typename T>
T *alloc_array(uint64_t count, bool zero) {
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
    size_t n = static_cast<size_t>(count);
    return static_cast<T *>(zero ? dulm_calloc(n, sizeof(T)) : dulm_malloc(n * sizeof(T)));
}

void free_hashes() {
    dulm_free(g.row_marked);
    dulm_free(g.row_dirty);
    dulm_free(g.span_lo);
    dulm_free(g.span_hi);
    dulm_free(g.spans);
    dulm_free(g.moved_from);
    dulm_free(g.moved_lo);
    dulm_free(g.moved_hi);
    dulm_free(g.row_uncached);
    g.row_uncached = nullptr;
    g.moved_from = g.moved_lo = g.moved_hi = nullptr;
    g.moved_fb = nullptr;
    dulm_free(g.front_hash);
    dulm_free(g.new_hash);
    dulm_free(g.front_hash_ok);
    dulm_free(g.row_changed);
    dulm_free(g.shown_from);
    dulm_free(g.slots);
    g.row_marked = g.row_dirty = nullptr;
    g.span_lo = g.span_hi = nullptr;
    g.spans = nullptr;
    g.front_hash = g.new_hash = nullptr;
    g.front_hash_ok = g.row_changed = nullptr;
    g.shown_from = nullptr;
    g.slots = nullptr;
    g.hash_cap = g.slot_cap = 0;
}

// The line moves' arrays: a table of at least twice the rows. Without them no line moves.
void alloc_line_hashes(uint64_t h) {
    int slots = 16;
    while (static_cast<uint64_t>(slots) < 2 * h) slots *= 2;
    g.front_hash = alloc_array<uint64_t>(h, true);
    g.new_hash = alloc_array<uint64_t>(h, true);
    g.front_hash_ok = alloc_array<uint8_t>(h, true);
    g.row_changed = alloc_array<uint8_t>(h, true);
    g.shown_from = alloc_array<int32_t>(h, true);
    g.slots = alloc_array<int32_t>(static_cast<uint64_t>(slots), true);
    const bool all = g.front_hash && g.new_hash && g.front_hash_ok && g.row_changed &&
                     g.shown_from && g.slots;
    g.slot_cap = all ? slots : 0;
}

void free_keys() {
    dulm_free(g.front_keys);
    dulm_free(g.new_keys);
    g.front_keys = g.new_keys = nullptr;
    g.key_cap = 0;
}

void ensure_front(DulmFinalBuffer *fb) {
    if (g.front_w == fb->width && g.front_h == fb->height) return;
    g.front_w = fb->width;
    g.front_h = fb->height;
    fb->full_redraw = 1;
    g.stats.front_resized = 1;
}

bool ensure_output() {
    if (g.out && g.out_cap >= kOutCapacity) return true;
    dulm_free(g.out);
    g.out = static_cast<char *>(dulm_malloc(kOutCapacity));
    g.out_cap = g.out ? kOutCapacity : 0;
    g.out_pos = 0;
    return g.out != nullptr;
}

bool ensure_hashes(DulmFinalBuffer *fb) {
    if (g.hash_cap >= fb->height) return true;
    free_hashes();
    uint64_t h = static_cast<uint64_t>(fb->height);
    g.row_marked = alloc_array<uint8_t>(h, true);
    g.row_dirty = alloc_array<uint8_t>(h, true);
    g.span_lo = alloc_array<int32_t>(h, true);
    g.span_hi = alloc_array<int32_t>(h, true);
    g.spans = alloc_array<RowSpans>(h, true);
    g.moved_from = alloc_array<int32_t>(h, true);
    g.moved_lo = alloc_array<int32_t>(h, true);
    g.moved_hi = alloc_array<int32_t>(h, true);
    g.row_uncached = alloc_array<uint8_t>(h, true);  // the full redraw that follows sets them
    if (!g.row_marked || !g.row_dirty || !g.span_lo || !g.span_hi || !g.spans || !g.moved_from ||
        !g.moved_lo || !g.moved_hi || !g.row_uncached) {
        free_hashes();
        return false;
    }
    g.hash_cap = fb->height;
    alloc_line_hashes(h);
    fb->full_redraw = 1;
    g.stats.hashes_resized = 1;
    return true;
}

bool ensure_keys(DulmFinalBuffer *fb, uint64_t cells) {
    if (g.key_cap >= cells) return true;
    free_keys();
    g.front_keys = alloc_array<DulmCellKey>(cells, true);
    g.new_keys = alloc_array<DulmCellKey>(cells, false);
    if (!g.front_keys || !g.new_keys) {
        free_keys();
        return false;
    }
    g.key_cap = cells;
    fb->full_redraw = 1;
    return true;
}

// ---- output buffer ----

void flush() { dulm_renderer_flush(g.out, &g.out_pos); }

// Makes room for n bytes (n <= capacity) and returns the write position.
inline char *room(size_t n) {
    if (g.out_cap - g.out_pos < n) flush();
    return g.out + g.out_pos;
}

inline void put(const char *s, size_t n) {
    char *p = room(n);
    if (n == 1)
        *p = *s;
    else
        std::memcpy(p, s, n);
    g.out_pos += n;
}

void put_repeated(const char *s, size_t n, uint64_t count) {
    if (n == 1) {
        while (count > 0) {
            if (g.out_pos == g.out_cap) flush();
            size_t chunk = g.out_cap - g.out_pos;
            if (chunk > count) chunk = static_cast<size_t>(count);
            std::memset(g.out + g.out_pos, s[0], chunk);
            g.out_pos += chunk;
            count -= chunk;
        }
        return;
    }
    for (uint64_t i = 0; i < count; ++i) put(s, n);
}

// ESC [ <number> <final>, or ESC [ <final> when `number` is 0.
void put_csi(uint32_t number, char final_byte) {
    char *p = room(16);
    char *q = p;
    *q++ = '\x1b';
    *q++ = '[';
    if (number) q += dulm_format_uint(q, number);
    *q++ = final_byte;
    g.out_pos += static_cast<size_t>(q - p);
}

// ---- one render ----

struct Pass {
    DulmFinalBuffer *fb = nullptr;
    int w = 0;
    bool full = false;
    int cur_row = -1;  // 1-based; -1 untracked
    int cur_col = -1;
    int keyed_changed = 0;  // dirty rows that were keyed
    bool certain = true;    // the last glyph of unit_bytes advances as many columns everywhere
    int reach = 0;          // the row's cells up to here may be painted over: rewritten
    int carry = 0;          // the next row's first cells a glyph may have wrapped onto
    int keys_hi = 0;        // the row's new keys are valid below here
    int span_rows = 0;      // rows keyed only in their written columns
    int below = -1;         // the window has a row below the frame: 1 or 0; -1 not read yet
    char glyph[kScratch + 2];  // scratch, written before it is read: left uninitialised
};

void move_cursor(Pass &p, int r, int c) {
    if (p.cur_row == r && p.cur_col == c) return;
    if (p.cur_row == r && p.cur_col >= 1 && p.cur_col < c) {
        put_csi(c - p.cur_col == 1 ? 0 : static_cast<uint32_t>(c - p.cur_col), 'C');
    } else if (c == 1 && p.cur_row >= 1 && p.cur_row == r - 1) {
        put("\r\n", 2);
    } else {
        char *s = room(32);
        char *q = s;
        *q++ = '\x1b';
        *q++ = '[';
        if (r > 1) q += dulm_format_uint(q, static_cast<uint32_t>(r));
        if (c > 1) {
            *q++ = ';';
            q += dulm_format_uint(q, static_cast<uint32_t>(c));
        }
        *q++ = 'H';
        g.out_pos += static_cast<size_t>(q - s);
    }
    g.stats.cursor_moves++;
    p.cur_row = r;
    p.cur_col = c;
}

// Columns of the glyph starting at x: 2 for a wide glyph followed by its right half,
// else 1 (a stray right half, or a wide glyph without one, is a glyph of its own).
inline int unit_cols(const DulmCell *row, int x, int w) {
    const DulmCell &c = row[x];
    if (c.width == 2 && !(c.flags & DULM_CELL_FLAG_CONTINUATION) && x + 1 < w &&
        (row[x + 1].flags & DULM_CELL_FLAG_CONTINUATION))
        return 2;
    return 1;
}

inline bool unit_changed(const DulmCellKey *nk, const DulmCellKey *fk, int x, int n) {
    return !same_key(nk[x], fk[x]) || (n == 2 && !same_key(nk[x + 1], fk[x + 1]));
}


// The bytes of one glyph of `cols` columns, always exactly `cols` columns wide: a
// stray right half is a blank, a wide glyph without its right half a "?", a glyph that
// takes no column on its own gets a space to sit on, a shorter output is padded with
// spaces and an ASCII output longer than the cell cut.
// Notes in p.certain whether every terminal agrees on the columns the bytes take.
int unit_bytes(Pass &p, const DulmCell &c, int cols) {
    char *b = p.glyph;
    p.certain = true;
    if (c.flags & DULM_CELL_FLAG_CONTINUATION) {
        b[0] = ' ';
        return 1;
    }
    if (c.width == 2 && cols == 1) {
        b[0] = '?';
        return 1;
    }
    int n = output_glyph_fast(c, b, kScratch, g.policy);
    const bool non_ascii = n > 0 && has_non_ascii(b, n);
    if (non_ascii) p.certain = known_advance(b, n, cols, g.policy);
    int written = n == 0 ? 0 : (non_ascii ? cols : n);
    if (n > 0 && static_cast<unsigned char>(b[0]) >= 0x80 && starts_without_column(b, n)) {
        std::memmove(b + 1, b, static_cast<size_t>(n));
        b[0] = ' ';
        ++n;
        written = 1;
    }
    if (written > cols) n = written = cols;
    while (written < cols) {
        b[n++] = ' ';
        ++written;
    }
    return n;
}

inline bool same_glyph(const DulmCell &a, const DulmCell &b) {
    if (b.flags != a.flags || b.width != a.width) return false;
    int la = (a.sym && a.sym_len > 0) ? a.sym_len : 0;
    int lb = (b.sym && b.sym_len > 0) ? b.sym_len : 0;
    if (la != lb) return false;
    if (la == 0 || a.sym == b.sym) return true;
    if (la == 1) return a.sym[0] == b.sym[0];
    return std::memcmp(a.sym, b.sym, static_cast<size_t>(la)) == 0;
}

int digits(uint32_t v) {
    int d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

bool one_code_point(const char *s, int n) {
    if (n == 1) return true;
    uint32_t cp = 0;
    return n > 0 && dulm_utf8_decode(s, n, &cp) == n;
}

// Writes a group of `count` equal one-column glyphs, with REP when it is shorter.
void put_group(const char *s, int n, int count) {
    if (count == 1) {
        put(s, static_cast<size_t>(n));
        return;
    }
    if (count >= 2 && g.policy.use_rep && one_code_point(s, n)) {
        uint32_t reps = static_cast<uint32_t>(count - 1);
        if (uint64_t{reps} * static_cast<uint64_t>(n) > static_cast<uint64_t>(digits(reps) + 3)) {
            put(s, static_cast<size_t>(n));
            put_csi(reps, 'b');
            g.stats.rep_uses++;
            g.stats.rep_cells += reps;
            return;
        }
    }
    put_repeated(s, static_cast<size_t>(n), static_cast<uint64_t>(count));
}

// After a glyph whose advance terminals may count otherwise, the cursor is placed before
// the next cell explicitly, so no disagreement reaches it; at the run's end it is left
// untracked, so the next run is placed explicitly too.
void settle_cursor(Pass &p, int r, int x, int e) {
    p.cur_row = p.cur_col = -1;
    if (x < e) move_cursor(p, r, x + 1);
}

// A terminal advances at most two columns per code point: an uncertain glyph at x may paint
// over that many columns, which are then written again whether they changed or not.
void note_reach(Pass &p, int x, int n) {
    int points = 0;
    for (int i = 0; i < n; ++i) points += (static_cast<unsigned char>(p.glyph[i]) & 0xC0) != 0x80;
    const int reach = x + 2 * points;
    if (reach > p.reach) p.reach = reach;
}

// Writes the plain cells from x on (up to e) and returns where they end; the caller has
// made room for a byte per cell and a control sequence, so no flush falls among them.
int emit_plain(Pass &p, const DulmCell *row, int x, int e) {
    char *const at = g.out + g.out_pos;
    PlainWriter writer{at, g.policy.use_rep != 0};
    const int end = writer.cells(row, x, e);
    g.out_pos += static_cast<size_t>(writer.q - at);
    if (writer.rep_uses) g.stats.rep_uses += writer.rep_uses, g.stats.rep_cells += writer.rep_cells;
    p.cur_col += end - x;
    p.certain = true;
    return end;
}

// Writes the plain cells from x on (up to e) from their keys, without REP; returns where
// they end. As for emit_plain, the caller has made room.
int emit_plain_keys(Pass &p, const DulmCellKey *nk, int x, int e) {
    char *q = g.out + g.out_pos;
    const int start = x;
    for (; x < e; ++x) {
        const uint64_t a = nk[x].attr;
        if (!(a & kPlainBit)) break;
        *q++ = static_cast<char>(a >> kPlainByteShift);
    }
    g.out_pos += static_cast<size_t>(x - start);
    p.cur_col += x - start;
    p.certain = true;
    return x;
}

// True when the window has a row below the frame (read once a pass). Without one a move
// there stays on the last row, which an erase would wipe, and a glyph that wraps from the
// last row scrolls the whole screen. A window whose size cannot be read counts as taller.
bool row_below_exists(Pass &p) {
    if (p.below < 0) {
        int w = 0, h = 0;
        p.below = (!console().window_size(&w, &h) || h <= 0 || h > p.fb->height) ? 1 : 0;
    }
    return p.below == 1;
}

// Columns the glyph's bytes may take on a terminal that counts widths otherwise: two for
// every code point but ASCII.
int widest_drawing(const char *s, int n) {
    int cols = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) ++cols;
        else if ((b & 0xC0) != 0x80) cols += 2;
    }
    return cols;
}

// An uncertain glyph where its widest drawing cannot fit: in the frame's last row past the
// row's end, where the window has no row below (a terminal drawing it wider would wrap it and
// scroll the screen), and in any row of a frame one column wide, where every column is the
// last and a code point drawn two wide fits in no row. Its columns get a "?" and spaces.
void keep_within_window(Pass &p, int r, int x, int cols, int *n) {
    if (p.certain) return;
    if (p.w >= 2) {
        if (r != p.fb->height || x + widest_drawing(p.glyph, *n) <= p.w) return;
        if (row_below_exists(p)) return;
    }
    p.glyph[0] = '?';
    for (int i = 1; i < cols; ++i) p.glyph[i] = ' ';
    *n = cols;
    p.certain = true;
}

// Writes the glyphs of cells x to e - 1 of a row, whose new keys are nk.
void emit_glyphs(Pass &p, const DulmCell *row, const DulmCellKey *nk, int r, int x, int e) {
    while (x < e) {
        if ((nk[x].attr & kPlainBit) && g.out_cap - g.out_pos >= static_cast<size_t>(e - x) + 16) {
            x = g.policy.use_rep ? emit_plain(p, row, x, e) : emit_plain_keys(p, nk, x, e);
            continue;
        }
        int cols = unit_cols(row, x, p.w);
        int n = unit_bytes(p, row[x], cols);
        keep_within_window(p, r, x, cols, &n);
        // A terminal may draw the glyph in fewer columns than its cell, or wrap it from the
        // last column: its columns are erased first, so none keeps an earlier frame's text.
        if (!p.certain && (cols == 2 || x + cols == p.w)) put_csi(cols == 2 ? 2 : 0, 'X');
        int count = 1;
        if (p.certain && cols == 1 && !(row[x].flags & DULM_CELL_FLAG_CONTINUATION)) {
            while (x + count < e && same_glyph(row[x], row[x + count]) &&
                   unit_cols(row, x + count, p.w) == 1)
                ++count;
        }
        put_group(p.glyph, n, count);
        if (!p.certain) note_reach(p, x, n);
        p.cur_col += count * cols;
        x += count * cols;
        if (!p.certain) settle_cursor(p, r, x, e);
    }
}

// The start of the first unit at or after unit start x whose keys changed, or w. Keys are
// compared alone; the unit holding the first changed key starts there, or a column before
// when that key is the right half of a wide glyph (where units begin is decided by each cell
// and the one before it).
int first_changed_unit(const DulmCell *row, const DulmCellKey *nk, const DulmCellKey *fk, int x,
                       int w) {
    if (!same_key(nk[x], fk[x])) return x;
    do ++x;
    while (x < w && same_key(nk[x], fk[x]));
    if (x >= w) return w;
    const DulmCell &lead = row[x - 1];
    const bool right_half = lead.width == 2 && !(lead.flags & DULM_CELL_FLAG_CONTINUATION) &&
                            (row[x].flags & DULM_CELL_FLAG_CONTINUATION);
    return right_half ? x - 1 : x;
}

// A row keyed only in columns [lo, hi) has new keys nowhere else; cells beyond them were not
// written, so their front keys stand in where an uncertain glyph's reach needs them.
void extend_keys(Pass &p, int j) {
    if (p.reach <= p.keys_hi) return;
    const int end = p.reach < p.w ? p.reach : p.w;
    const size_t off = static_cast<size_t>(j) * p.w;
    for (int x = p.keys_hi; x < end; ++x) g.new_keys[off + x] = g.front_keys[off + x];
    if (end > p.keys_hi) p.keys_hi = end;
}

// Copies the front keys of row j's columns [x0, x1) into its new keys: cells not written
// since the last render, whose keys are those.
void keep_front_keys(Pass &p, int j, int x0, int x1) {
    const size_t off = static_cast<size_t>(j) * p.w;
    if (x1 > x0)
        std::memcpy(g.new_keys + off + x0, g.front_keys + off + x0,
                    static_cast<size_t>(x1 - x0) * sizeof(DulmCellKey));
}

// The end of the narrow cells of `style` from x (below lim) whose keys were made from the
// buffer, and, unless `all`, changed. A key's shape byte holds the low bits of
// flags << 2 | width, which are 2 for the lead of every wide glyph, so narrow cells are told
// apart without reading them. A kept front key equals its front key: never taken unless all.
inline int narrow_end(const DulmCellKey *nk, const DulmCellKey *fk, int x, int lim,
                      uint64_t style, bool all) {
    for (; x < lim; ++x) {
        const uint64_t a = nk[x].attr;
        const bool other = ((a & kStyleMask) != style) | (((a >> 56) & 7) == 2);
        if (other || (!all && nk[x].text == fk[x].text && a == fk[x].attr)) break;
    }
    return x;
}

// The end of a run: the units after its first of the same style that changed (below `end`)
// or that are rewritten anyway (within reach of an uncertain glyph, or every unit of a full
// redraw). Narrow cells, which most runs are made of, are taken by a short loop over their
// keys; every other unit by the full test.
// Goes on from unit start x after the run's first unit, of style `style`.
int run_end_from(const Pass &p, const DulmCell *row, const DulmCellKey *nk, const DulmCellKey *fk,
                 uint64_t style, int x, int end) {
    const int w = p.w;
    const int free_end = p.full ? w : p.reach;  // units below it are rewritten anyway
    while (x < w) {
        if (p.full)  // every row of a full redraw is keyed from the buffer
            x = narrow_end(nk, fk, x, w, style, true);
        else if (x >= free_end)
            x = narrow_end(nk, fk, x, end, style, false);
        if (x >= w) break;
        const bool rewritten = x < free_end;
        if (!rewritten && x >= end) break;  // no unit changed from here
        if ((nk[x].attr & kStyleMask) != style) break;
        const int m = unit_cols(row, x, w);
        if (!rewritten && !unit_changed(nk, fk, x, m)) break;
        x += m;
    }
    return x;
}

// Writes the plain cell x and the plain cells of `style` after it below lim that changed
// (every one, when All), taking their bytes from the keys; returns where they end. These
// are the narrow cells run_end_from takes first. The caller has made room for a byte per
// cell up to lim.
template <bool All>
int put_plain_run(Pass &p, const DulmCellKey *nk, const DulmCellKey *fk, int x, int lim,
                  uint64_t style) {
    char *q = g.out + g.out_pos;
    const uint64_t mask = kStyleMask | kPlainBit, want = style | kPlainBit;
    *q++ = static_cast<char>(nk[x].attr >> kPlainByteShift);
    int i = x + 1;
    for (; i < lim; ++i) {
        const uint64_t a = nk[i].attr;
        if ((a & mask) != want) break;
        if (!All && nk[i].text == fk[i].text && a == fk[i].attr) break;
        *q++ = static_cast<char>(a >> kPlainByteShift);
    }
    g.out_pos += static_cast<size_t>(i - x);
    p.cur_col += i - x;
    p.certain = true;
    return i;
}

// Emits the run that starts with the unit at x (a changed unit, or one rewritten anyway),
// with changes below `end`; returns its end. Without REP, a run that starts with a plain
// cell out of reach of uncertain glyphs takes its plain cells in one loop that finds and
// writes them.
int emit_run(Pass &p, const DulmCell *row, const DulmCellKey *nk, const DulmCellKey *fk, int j,
             int x, int end) {
    const int w = p.w, start = x;
    const uint64_t style = nk[x].attr & kStyleMask;
    move_cursor(p, j + 1, x + 1);
    // The console forms are those of the run's own (cached) colours. A run within reach of
    // an uncertain glyph may start beyond the columns quantised for a partly keyed row.
    if (quantise_cell(const_cast<DulmCell &>(row[x]))) g.stats.cells_quantised++;
    DulmSgrStyle sgr = run_style(row[x]);
    room(DULM_SGR_MAX_BYTES);
    size_t before = g.out_pos;
    sgr_emit(g.out, g.out_pos, sgr, g.pen, g.pen_valid);
    if (g.out_pos != before) g.stats.sgr_changes++;
    if ((nk[x].attr & kPlainBit) && !g.policy.use_rep && (p.full || x >= p.reach) &&
        g.out_cap - g.out_pos >= static_cast<size_t>(w - x) + 16)
        x = p.full ? put_plain_run<true>(p, nk, fk, x, w, style)
                   : put_plain_run<false>(p, nk, fk, x, end, style);
    const int e = run_end_from(p, row, nk, fk, style, x > start ? x : x + unit_cols(row, x, w), end);
    emit_glyphs(p, row, nk, j + 1, x, e);
    g.stats.runs++;
    g.stats.cells_changed += static_cast<uint64_t>(e - start);
    if (e >= w) p.cur_row = p.cur_col = -1;  // the console may hold a pending wrap
    return e;
}

// Emits the changed units of row j, and before them its first `carry` columns, which a glyph
// of the row above may have wrapped onto. A row that did not change (`unchanged`; its new
// keys may not have been taken) emits only those. `fk`: the keys of what the terminal shows
// on the row (its front keys, unless its line moved).
void emit_row(Pass &p, int j, int carry, bool unchanged, const DulmCellKey *fk) {
    const int w = p.w;
    const DulmCell *row = p.fb->cells + static_cast<size_t>(j) * w;
    const DulmCellKey *nk = g.new_keys + static_cast<size_t>(j) * w;
    // Unit changes lie before `end`: the row's end, or that of its written columns when it
    // was keyed only in those and a column on each side (whose keys are unchanged).
    int x = 0, end = w;
    if (unchanged) {
        end = 0;
        keep_front_keys(p, j, 0, carry);
        p.keys_hi = carry;
    } else {
        if (!p.full && g.span_hi[j] > 0) {
            x = g.span_lo[j];
            end = g.span_hi[j] < w ? g.span_hi[j] - 1 : w;
        }
        p.keys_hi = g.span_hi[j] > 0 ? g.span_hi[j] : w;
        if (carry > 0 && x > 0) keep_front_keys(p, j, 0, x), x = 0;
    }
    p.reach = carry;
    while (x < w) {
        // Cells within reach of a glyph terminals may draw wider are rewritten unchanged.
        if (!p.full && x >= p.reach &&
            (x >= end || (x = first_changed_unit(row, nk, fk, x, end)) >= end))
            break;
        x = emit_run(p, row, nk, fk, j, x, end);
        extend_keys(p, j);
    }
    // A wide code point that no longer fits wraps, leaving the last column: one more.
    p.carry = p.reach > w ? (p.reach - w + 1 < w ? p.reach - w + 1 : w) : 0;
}

inline const DulmCellKey *front_row(const Pass &p, int j) {
    return g.front_keys + static_cast<size_t>(j) * p.w;
}

// Row j, whose line the terminal moved (kShifted): compared with the front row it shows now
// (unless it was, kSame), and skipped when equal to it (unless a glyph of the row above may
// have wrapped onto it); a row that came into view is blank and is written whole, as a full
// redraw writes it.
void emit_moved_row(Pass &p, int j, int carry) {
    const int from = g.shown_from[j];
    if (from < 0) {
        p.full = true;
        emit_row(p, j, carry, false, front_row(p, j));
        p.full = false;
        return;
    }
    const DulmCellKey *fk = front_row(p, from);
    if (carry == 0 && ((g.row_dirty[j] & render_state::kSame) ||
                       std::memcmp(g.new_keys + static_cast<size_t>(j) * p.w, fk,
                                   static_cast<size_t>(p.w) * sizeof(DulmCellKey)) == 0))
        return;
    emit_row(p, j, carry, false, fk);
}

// The row below the frame, which frames never draw, after a glyph of the last row may have
// wrapped onto it: erased, when the window has that row.
void erase_below(Pass &p) {
    if (p.carry <= 0) return;
    p.carry = 0;
    if (!row_below_exists(p)) return;
    put("\x1b[0m", 4);
    g.pen_valid = 0;
    p.cur_row = p.cur_col = -1;
    move_cursor(p, p.fb->height + 1, 1);
    put("\x1b[2K", 4);
}

// Quantises the n cells of a dirty row that key_row keyed (from `cells`) and did not
// quantise; the count.
int quantise_unkeyed(DulmCell *cells, int n, const KeyedRow &k) {
    return PairQuantiser().fill(cells, k.quantised_from < 0 ? n : k.quantised_from) + k.quantised;
}

void count_quantised(int filled) {
    g.stats.cells_quantised += static_cast<uint64_t>(filled);
    if (filled) g.stats.rows_quantised++;
}

// Quantises the n cells of a dirty row that key_row keyed (from `cells`) and did not quantise.
void quantise_keyed(DulmCell *cells, int n, const KeyedRow &k) {
    count_quantised(quantise_unkeyed(cells, n, k));
}

// The cells of row j outside the keyed columns [from[k], to[k]) (n of them, in order) that
// lack cached colours, quantised when the row may hold such cells there; the count. Without
// the flag the row was last keyed dirty, so quantised whole, and only the keyed columns were
// written since.
int quantise_beside_keyed(DulmCell *row, int w, const int *from, const int *to, int n, int j) {
    if (!g.row_uncached[j]) return 0;
    int filled = 0, x = 0;
    for (int k = 0; k < n; x = to[k++]) filled += PairQuantiser().fill(row + x, from[k] - x);
    return filled + PairQuantiser().fill(row + x, w - x);
}

// Row j written in the columns of `spans` only, more than one span apart: keys those, each
// with a column on each side, and keeps the front keys between them, so the row reads as
// keyed in [span_lo, span_hi) (where it is left).
void key_written_spans(Pass &p, int j, const RowSpans &spans) {
    const size_t off = static_cast<size_t>(j) * p.w;
    DulmCell *row = p.fb->cells + off;
    KeyedRow keyed[RowSpans::kRowSpans];
    int from[RowSpans::kRowSpans], to[RowSpans::kRowSpans];
    bool differs = false;
    int kept = spans.lo[0] > 0 ? spans.lo[0] - 1 : 0;
    g.span_lo[j] = kept;
    for (int k = 0; k < spans.count; ++k) {
        const int a = std::max(spans.lo[k] - 1, kept), b = std::min(spans.hi[k] + 1, p.w);
        keep_front_keys(p, j, kept, a);
        keyed[k] = key_row(row + a, g.new_keys + off + a, g.front_keys + off + a, b - a,
                           g.row_marked[j] != 0);
        differs |= keyed[k].differs;
        from[k] = a, to[k] = kept = b;
    }
    g.span_hi[j] = kept;
    g.row_dirty[j] = g.row_marked[j] || differs;
    if (g.row_dirty[j]) {
        int filled = 0;
        for (int k = 0; k < spans.count; ++k)
            filled += quantise_unkeyed(row + from[k], to[k] - from[k], keyed[k]);
        count_quantised(filled + quantise_beside_keyed(row, p.w, from, to, spans.count, j));
    }
    p.span_rows++;
}

// A row written only in columns [lo, hi) since its last render: keys those and a column on
// each side (the rest keep their front keys), and is dirty when any of them changed. It is
// left with the keyed columns in span_lo / span_hi.
void key_written_columns(Pass &p, int j) {
    if (g.spans[j].count > 1) return key_written_spans(p, j, g.spans[j]);
    const size_t off = static_cast<size_t>(j) * p.w;
    const int lo = g.span_lo[j] > 0 ? g.span_lo[j] - 1 : 0;
    const int hi = g.span_hi[j] < p.w ? g.span_hi[j] + 1 : p.w;
    DulmCell *row = p.fb->cells + off + lo;
    const KeyedRow k = key_row(row, g.new_keys + off + lo, g.front_keys + off + lo, hi - lo,
                               g.row_marked[j] != 0);
    g.span_lo[j] = lo, g.span_hi[j] = hi;
    g.row_dirty[j] = g.row_marked[j] || k.differs;
    if (g.row_dirty[j])
        count_quantised(quantise_unkeyed(row, hi - lo, k) +
                        quantise_beside_keyed(row - lo, p.w, &lo, &hi, 1, j));
    p.span_rows++;
}

// Whether the buffer's row flags tell every row written since its last render.
bool marks_trusted(const Pass &p) {
    const DulmFinalBuffer *fb = p.fb;
    return !p.full && fb->rows_tracked && fb->row_dirty && g.last_buffer == fb &&
           g.last_cells == fb->cells;
}

// Keys row j, which may have changed, finds whether it is dirty and quantises it then.
// Row j with columns [lo, hi) copied from row `from` as the last render left it: those take
// the front keys of that row, the columns beside are keyed, and the row is dirty when any
// key differs from its own front keys. The copied cells were quantised when their row was
// rendered; any that lack cached colours are quantised still.
void key_moved_row(Pass &p, int j, int from, int lo, int hi, uint8_t marked) {
    const size_t off = static_cast<size_t>(j) * p.w;
    DulmCell *row = p.fb->cells + off;
    DulmCellKey *nk = g.new_keys + off;
    const DulmCellKey *fk = g.front_keys + off;
    std::memcpy(nk + lo, g.front_keys + static_cast<size_t>(from) * p.w + lo,
                static_cast<size_t>(hi - lo) * sizeof(DulmCellKey));
    const bool dirty = marked != 0;
    const KeyedRow left = key_row(row, nk, fk, lo, dirty);
    const KeyedRow right = key_row(row + hi, nk + hi, fk + hi, p.w - hi, dirty);
    g.row_dirty[j] = dirty || left.differs || right.differs ||
                     std::memcmp(nk + lo, fk + lo, static_cast<size_t>(hi - lo) * sizeof(DulmCellKey)) != 0;
    if (!g.row_dirty[j]) return;
    count_quantised(quantise_unkeyed(row, lo, left) + PairQuantiser().fill(row + lo, hi - lo) +
                    quantise_unkeyed(row + hi, p.w - hi, right));
}

// Keys row j, which was written (or is marked, or not trusted), as its marks allow; a dirty
// row ends quantised whole, and one that is not may keep cells without cached colours.
[[gnu::noinline]] void key_written_row(Pass &p, int j, bool trust_marks, uint8_t marked) {
    DulmFinalBuffer *fb = p.fb;
    if (trust_marks && fb->row_dirty[j] && g.span_fb == fb && g.span_lo[j] < g.span_hi[j]) {
        key_written_columns(p, j);
    } else if (trust_marks && g.moved_fb == fb && g.moved_from[j] > 0) {
        g.span_lo[j] = g.span_hi[j] = 0;
        key_moved_row(p, j, g.moved_from[j] - 1, g.moved_lo[j], g.moved_hi[j], marked);
    } else {
        g.span_lo[j] = g.span_hi[j] = 0;
        const size_t off = static_cast<size_t>(j) * p.w;
        DulmCell *row = fb->cells + off;
        const KeyedRow k = key_row(row, g.new_keys + off, g.front_keys + off, p.w, p.full || marked);
        g.row_dirty[j] = p.full || marked || k.differs;
        if (g.row_dirty[j]) quantise_keyed(row, p.w, k);
    }
    g.row_uncached[j] = !g.row_dirty[j];
}

// Keys row j when it may have changed, finds whether it is dirty and quantises it then.
inline void key_one_row(Pass &p, int j, bool trust_marks) {
    const uint8_t marked = g.row_marked[j];
    if (trust_marks && !p.fb->row_dirty[j] && marked != kMarked) {
        // Nothing wrote to it since it was rendered: skipped, or counted unkeyed.
        g.row_dirty[j] = marked == kCounted ? kCounted : 0;
        return;
    }
    key_written_row(p, j, trust_marks, marked);
}

// The first row of [j, h) with a bit of a_bits set in a or of b_bits in b, or h; eight rows
// at a time.
[[gnu::always_inline]] inline int next_row_with(const uint8_t *a, uint8_t a_bits, const uint8_t *b,
                                               uint8_t b_bits, int j, int h) {
    if (j < h && ((a[j] & a_bits) | (b[j] & b_bits))) return j;  // a run of written rows
    constexpr uint64_t kEach = 0x0101010101010101ull;
    const uint64_t am = kEach * a_bits, bm = kEach * b_bits;
    for (; j + 8 <= h; j += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + j, 8);
        std::memcpy(&y, b + j, 8);
        if (const uint64_t any = (x & am) | (y & bm)) return j + std::countr_zero(any) / 8;
    }
    while (j < h && !(a[j] & a_bits) && !(b[j] & b_bits)) ++j;
    return j;
}

// Rows [j, e) that nothing wrote to and that are not marked: they keep their keys, and those
// counted as changed stay counted. Returns how many are.
int pass_unwritten_rows(int j, int e) {
    std::memcpy(g.row_dirty + j, g.row_marked + j, static_cast<size_t>(e - j));
    int counted = 0;
    for (int i = j; i < e; ++i) counted += g.row_marked[i] != 0;
    return counted;
}

void commit(Pass &p) {
    DulmFinalBuffer *fb = p.fb;
    const size_t w = static_cast<size_t>(p.w);
    const int h = fb->height;
    if (p.keyed_changed == h && p.span_rows == 0) {  // every row: swap, not copy
        DulmCellKey *t = g.front_keys;
        g.front_keys = g.new_keys;
        g.new_keys = t;
        if (g.slot_cap > 0) std::memset(g.front_hash_ok, 0, static_cast<size_t>(h));
    } else {
        // Counted rows keep their keys.
        constexpr uint8_t kKeyed = kMarked | kShifted;
        auto next_keyed = [h](int j) {
            return next_row_with(g.row_dirty, kKeyed, g.row_dirty, kKeyed, j, h);
        };
        for (int j = next_keyed(0); j < h; j = next_keyed(j + 1)) {
            size_t off = static_cast<size_t>(j) * w;
            if (g.slot_cap > 0) g.front_hash_ok[j] = 0;
            if (g.span_hi[j] > 0) {  // keyed in some columns: the rest kept their keys
                const size_t lo = static_cast<size_t>(g.span_lo[j]);
                std::memcpy(g.front_keys + off + lo, g.new_keys + off + lo,
                            (static_cast<size_t>(g.span_hi[j]) - lo) * sizeof(DulmCellKey));
                continue;
            }
            std::memcpy(g.front_keys + off, g.new_keys + off, w * sizeof(DulmCellKey));
        }
    }
    std::memset(g.span_lo, 0, static_cast<size_t>(g.hash_cap) * sizeof(int32_t));
    std::memset(g.span_hi, 0, static_cast<size_t>(g.hash_cap) * sizeof(int32_t));
    std::memset(g.row_marked, 0, static_cast<size_t>(g.hash_cap));
    std::memset(g.moved_from, 0, static_cast<size_t>(g.hash_cap) * sizeof(int32_t));
    if (g.rows_hashed) line_scroll::keep_hashes(h);
    if (fb->row_dirty) std::memset(fb->row_dirty, 0, static_cast<size_t>(fb->height));
    g.last_buffer = fb;
    g.last_cells = fb->cells;
    fb->full_redraw = 0;
}

bool prepare(DulmFinalBuffer *fb, uint64_t cells) {
    ensure_front(fb);
    if (ensure_output() && ensure_hashes(fb) && ensure_keys(fb, cells)) return true;
    g.front_w = g.front_h = 0;  // the next render starts over with a full redraw
    return false;
}

// Moves the bands' lines on the terminal and the front keys with them (line_scroll.h); the
// cursor is then where the moves left it, untracked.
void move_lines(Pass &p) {
    char *at = room(line_scroll::kSequenceRoom);
    g.out_pos += line_scroll::write_moves(at);
    g.pen_valid = 0;
    g.stats.cursor_moves += g.band_count;
    p.cur_row = p.cur_col = -1;
    line_scroll::move_front(p.w);
}

DulmFinalBuffer *render(DulmFinalBuffer *fb, DulmRenderRowFn row_cb, void *user) {
    g.stats = DulmRendererStats{};
    g.band_count = 0;
    g.rows_hashed = false;
    if (!fb) return nullptr;
    g.bytes = 0;
    const bool invalidated = g.invalidate != 0;
    if (invalidated) {
        fb->full_redraw = 1;
        g.stats.invalidated = 1;
    }
    if (!fb->cells || fb->width <= 0 || fb->height <= 0) return nullptr;
    const uint64_t cells = static_cast<uint64_t>(fb->width) * static_cast<uint64_t>(fb->height);
    DulmRendererStats &st = g.stats;
    st.frame_width = fb->width;
    st.frame_height = fb->height;
    st.cells_total = cells;
    st.rows_total = fb->height;
    if (!prepare(fb, cells)) return nullptr;
    if (invalidated) g.invalidate = 0;  // cleared only now that the render goes ahead

    ensure_color_lut();
    Pass p;
    p.fb = fb;
    p.w = fb->width;
    p.full = fb->full_redraw != 0;
    st.full_redraw = p.full;
    st.front_width = g.front_w;
    st.front_height = g.front_h;
    st.hash_rows = g.hash_cap;
    if (!p.full) st.rows_hashed = fb->height;
    // Each row is keyed just before it is emitted, while its cells and keys are in the
    // nearest cache. A row callback may look at any row, and line moves compare rows with
    // others, so with either every row is keyed (and its figures counted) before the first
    // row is emitted.
    const bool trust_marks = marks_trusted(p);
    const bool look = !p.full && line_scroll::worth_looking(fb, trust_marks);
    const bool keyed_ahead = row_cb || look;
    if (keyed_ahead)
        for (int j = 0; j < fb->height; ++j) key_one_row(p, j, trust_marks);
    int bands = 0;
    if (look)
        bands = line_scroll::find_bands(p.w, fb->height);
    else
        g.last_shift = 0;  // what the next render tries first follows this one's moves

    if (g.tty < 0) g.tty = console().stdout_is_tty() ? 1 : 0;
    st.tty_mode = g.tty;
    if (g.tty) put("\x1b[?25l", 6);
    g.pen_valid = 0;
    if (bands > 0) move_lines(p);
    int changed = 0;
    const uint8_t *dirty = g.row_dirty;
    const bool skip_quiet = trust_marks && !keyed_ahead;
    for (int j = 0; j < fb->height; ++j) {
        if (skip_quiet && p.carry == 0) {  // rows nothing wrote to are passed by words
            const int e = next_row_with(fb->row_dirty, 0xFF, g.row_marked, kMarked, j, fb->height);
            changed += pass_unwritten_rows(j, e);
            if ((j = e) == fb->height) break;
        }
        if (!keyed_ahead) key_one_row(p, j, trust_marks);
        const int carry = p.carry;
        p.carry = 0;
        if (dirty[j] & (kMarked | kCounted)) changed++;
        if (dirty[j] & (kMarked | kShifted)) {
            p.keyed_changed++;
            if (dirty[j] & kShifted)
                emit_moved_row(p, j, carry);
            else
                emit_row(p, j, carry, false, front_row(p, j));
        } else if (carry > 0) {
            emit_row(p, j, carry, true, front_row(p, j));
        }
        if (row_cb) {  // the figures so far, as the callback may read them
            st.rows_changed = changed;
            st.rows_skipped = j + 1 - changed;
            row_cb(fb, j, user);
        }
    }
    st.rows_changed = changed;
    st.rows_skipped = fb->height - changed;
    erase_below(p);
    if (g.tty) put("\x1b[?25h", 6);
    put("\x1b[0m", 4);
    flush();
    std::fflush(stdout);
    st.bytes_written = g.bytes;
    commit(p);
    return fb;
}

}  // namespace

namespace render_state {
State g;
}  // namespace render_state

const DulmRenderPolicy &renderer_policy() { return g.policy; }

void renderer_reset_state() {
    dulm_free(g.out);
    free_hashes();
    free_keys();
    g = State{};
    g_true_colour.store(-1, std::memory_order_relaxed);
}

}  // namespace dulm

extern "C" {

DulmFinalBuffer *dulm_render_streaming(DulmFinalBuffer *buffer, DulmRenderRowFn row_cb,
                                       void *user) {
    try {
        return dulm::render(buffer, row_cb, user);
    } catch (...) {
        dulm::g.invalidate = 1;  // what reached the console is unknown
        dulm::g.out_pos = 0;
        return nullptr;
    }
}

uint64_t dulm_renderer_get_last_frame_bytes(void) { return dulm::g.bytes; }

void dulm_renderer_get_last_stats(DulmRendererStats *out) {
    if (out) *out = dulm::g.stats;
}

void dulm_renderer_invalidate_all(void) { dulm::g.invalidate = 1; }


void dulm_renderer_set_policy(const DulmRenderPolicy *policy) {
    if (!policy) return;
    dulm::g.policy = *policy;
    dulm::g.invalidate = 1;
}

void dulm_renderer_flush(char *out, size_t *pos) {
    if (!out || !pos || *pos == 0) return;
    bool ok = false;
    try {
        ok = dulm::console().write_output(out, *pos);
    } catch (...) {
        ok = false;
    }
    if (ok)
        dulm::g.bytes += *pos;
    else
        dulm::g.invalidate = 1;  // lost output: the next render repaints everything
    *pos = 0;
}

int dulm_format_uint(char *dst, uint32_t value) {
    if (!dst) return 0;
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i) dst[i] = tmp[n - 1 - i];
    return n;
}

}  // extern "C"
