// Line moves (line_scroll.h): rows are told apart by a hash of their keys, a changed row
// found among the front rows by its hash starts a run of rows that moved by the same number
// of rows, and a run that puts right more rows than it leaves to write whole becomes a band
// the terminal moves: DECSTBM sets the region, DL or IL at its top moves its lines (both
// within the region only), and the region is reset.
#include "render/line_scroll.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/renderer_internal.h"

namespace dulm::line_scroll {

namespace {

using render_state::Band;
using render_state::g;
using render_state::kMarked;
using render_state::kMaxBands;
using render_state::kSame;
using render_state::kShifted;

// Rows that must have changed before bands are looked for, and changed rows a band must
// put right.
constexpr int kMinChanged = 3;
constexpr int kMinFixed = 2;
// Rough bytes: of the sequences that move one band, and of placing a run of cells (a cursor
// move and colours).
constexpr int kMoveBytes = 24;
constexpr int kRunBytes = 8;

// Terminal names whose terminals set a scroll region and delete and insert lines within it
// (DECSTBM, DL, IL): those of the VT102 and after. Anything else keeps the moves off.
bool terminal_moves_lines() {
    const char *t = std::getenv("TERM");
    if (!t || !*t) return false;
    static const char *const kFamilies[] = {
        "xterm", "screen", "tmux", "rxvt", "linux", "vt102", "vt220", "vt320", "vt420",
        "vt520", "alacritty", "foot", "kitty", "konsole", "gnome", "vte", "putty", "wezterm",
        "iterm", "contour", "mintty", "ms-terminal", "st-"};
    for (const char *f : kFamilies)
        if (std::strncmp(t, f, std::strlen(f)) == 0) return true;
    return std::strcmp(t, "st") == 0;
}

// A hash of a row's keys: the sum of a mix of each key with its column, so a key's place
// counts and a row written in some columns changes its hash by what those columns add and
// take away. It only picks the bands: the rows are compared in full after.
inline uint64_t key_term(const DulmCellKey &k, uint64_t place) {
    return (k.text ^ place) * 0xFF51AFD7ED558CCDull ^ (k.attr + place) * 0xC4CEB9FE1A85EC53ull;
}

// The terms of columns [x0, x1) of a row of keys.
uint64_t keys_sum(const DulmCellKey *k, int x0, int x1) {
    constexpr uint64_t kStep = 0x9E3779B97F4A7C15ull;
    uint64_t even = 0, odd = 0;  // two sums side by side
    uint64_t place = uint64_t(x0) * kStep;
    int x = x0;
    for (; x + 1 < x1; x += 2, place += 2 * kStep)
        even += key_term(k[x], place), odd += key_term(k[x + 1], place + kStep);
    if (x < x1) even += key_term(k[x], place);
    return even + odd;
}

uint64_t front_row_hash(int j, int w) {
    if (!g.front_hash_ok[j]) {
        g.front_hash[j] = keys_sum(g.front_keys + size_t(j) * w, 0, w);
        g.front_hash_ok[j] = 1;
    }
    return g.front_hash[j];
}

// Row j of the new picture: its new keys when it was keyed dirty (and, keyed only in some
// columns, the front keys beside them), else its front keys.
uint64_t new_row_hash(int j, int w) {
    if (g.row_dirty[j] != kMarked) return front_row_hash(j, w);
    const size_t off = size_t(j) * w;
    const DulmCellKey *nk = g.new_keys + off, *fk = g.front_keys + off;
    if (g.span_hi[j] <= 0) return keys_sum(nk, 0, w);
    // Keyed in its written spans and a column on each side; the rest holds the front keys.
    uint64_t h = front_row_hash(j, w);
    const RowSpans &spans = g.spans[j];
    const auto swap = [&](int lo, int hi) { h += keys_sum(nk, lo, hi) - keys_sum(fk, lo, hi); };
    if (spans.count <= 1) {
        swap(g.span_lo[j], g.span_hi[j]);
        return h;
    }
    int kept = g.span_lo[j];
    for (int k = 0; k < spans.count; ++k) {
        const int lo = std::max(spans.lo[k] - 1, kept), hi = std::min(spans.hi[k] + 1, w);
        swap(lo, hi);
        kept = hi;
    }
    return h;
}

// The table of front rows by hash: the first row of each hash.
void index_front(int h) {
    std::memset(g.slots, 0, size_t(g.slot_cap) * sizeof(int32_t));
    const uint32_t mask = uint32_t(g.slot_cap - 1);
    for (int r = 0; r < h; ++r) {
        uint32_t s = uint32_t(g.front_hash[r]) & mask;
        while (g.slots[s] != 0 && g.front_hash[g.slots[s] - 1] != g.front_hash[r]) s = (s + 1) & mask;
        if (g.slots[s] == 0) g.slots[s] = r + 1;
    }
}

int front_row_of(uint64_t hash) {
    const uint32_t mask = uint32_t(g.slot_cap - 1);
    for (uint32_t s = uint32_t(hash) & mask; g.slots[s] != 0; s = (s + 1) & mask)
        if (g.front_hash[g.slots[s] - 1] == hash) return g.slots[s] - 1;
    return -1;
}

inline bool changed(int j) { return g.row_changed[j] != 0; }

// Whether row j of the new picture holds the keys of front row `src`: its new keys where it
// was keyed (those keyed only in some columns hold the front keys beside them), its front
// keys elsewhere.
bool row_shows(int j, int src, int w) {
    const size_t row = size_t(w);
    const DulmCellKey *fk = g.front_keys + size_t(src) * row, *own = g.front_keys + size_t(j) * row;
    const auto same = [](const DulmCellKey *a, const DulmCellKey *b, int n) {
        return n <= 0 || std::memcmp(a, b, size_t(n) * sizeof(DulmCellKey)) == 0;
    };
    if (g.row_dirty[j] != kMarked) return j == src || same(own, fk, w);
    const DulmCellKey *nk = g.new_keys + size_t(j) * row;
    if (g.span_hi[j] <= 0) return same(nk, fk, w);
    const int lo = g.span_lo[j], hi = g.span_hi[j];
    return same(nk + lo, fk + lo, hi - lo) && same(own, fk, lo) && same(own + hi, fk + hi, w - hi);
}

// What writing the changed rows of [j, e) over what they showed would cost, roughly, in
// bytes: a byte a cell whose key differs and kRunBytes a run of them; counted only until it
// passes `enough`. A changed row was keyed (its hash is its front row's otherwise).
int rewrite_bytes(int j, int e, int w, int enough) {
    int bytes = 0;
    for (int r = j; r < e && bytes <= enough; ++r) {
        if (!changed(r)) continue;
        const size_t off = size_t(r) * w;
        const DulmCellKey *nk = g.new_keys + off, *fk = g.front_keys + off;
        const int lo = g.span_hi[r] > 0 ? g.span_lo[r] : 0, hi = g.span_hi[r] > 0 ? g.span_hi[r] : w;
        bool in_run = false;
        for (int x = lo; x < hi && bytes <= enough; ++x) {
            const bool differs = ((nk[x].text ^ fk[x].text) | (nk[x].attr ^ fk[x].attr)) != 0;
            bytes += differs ? (in_run ? 1 : 1 + kRunBytes) : 0;
            in_run = differs;
        }
    }
    return bytes;
}

// The band of the run [j, e) of rows that show the front rows `shift` below them, when it is
// worth moving: it puts right at least kMinFixed changed rows, and writing them as they are
// would cost more than the moves and the rows that come into view, written whole.
bool band_of_run(int j, int e, int shift, int w, Band *out) {
    int fixed = 0;
    for (int r = j; r < e; ++r) fixed += changed(r);
    if (fixed < kMinFixed) return false;
    const int lines = shift > 0 ? shift : -shift;
    const int moved = kMoveBytes + lines * (w + kRunBytes);
    if (rewrite_bytes(j, e, w, moved) <= moved) return false;
    *out = shift > 0 ? Band{j, e + shift, shift, false} : Band{j + shift, e, shift, false};
    return true;
}

// Takes the run [j, e) of rows that show the front rows `shift` below them as a band, when it
// is worth moving and lies below the bands taken (`*floor`). `compared`: its rows were found
// equal to those they show.
void take_run(int j, int e, int shift, int w, bool compared, int *floor) {
    Band b{};
    const int top = shift > 0 ? j : j + shift;
    if (top < *floor || !band_of_run(j, e, shift, w, &b)) return;
    b.compared = compared;
    g.bands[g.band_count++] = b;
    *floor = b.bottom;
}

// The bands whose rows moved as far as the last render's first band did, found by comparing
// rows (the moves of a list scrolled row by row, or page by page, mostly repeat). Rows are
// told changed by comparing them with their front rows; the rows of a band found are known
// equal to those they show. Their number, or -1 when too few rows changed for any band.
int bands_of_last_shift(int w, int h) {
    const int shift = g.last_shift;
    int changed_rows = 0;
    for (int j = 0; j < h; ++j)
        changed_rows += g.row_changed[j] = g.row_dirty[j] == kMarked && !row_shows(j, j, w);
    if (changed_rows < kMinChanged) return -1;
    int floor = 0;
    const auto shows_shifted = [&](int j) {
        return j + shift >= 0 && j + shift < h && row_shows(j, j + shift, w);
    };
    for (int j = 0; j < h && g.band_count < kMaxBands;) {
        if (!changed(j) || !shows_shifted(j)) {
            ++j;
            continue;
        }
        int e = j + 1;
        while (e < h && shows_shifted(e)) ++e;
        take_run(j, e, shift, w, true, &floor);
        j = e;
    }
    return g.band_count;
}

// The bands found through the rows' hashes: a changed row found among the front rows by its
// hash starts a run of rows whose hashes are those of the front rows as far from them.
void bands_of_hashes(int w, int h) {
    int changed_rows = 0;
    for (int j = 0; j < h; ++j) {
        front_row_hash(j, w);
        g.new_hash[j] = new_row_hash(j, w);
        changed_rows += g.row_changed[j] = g.new_hash[j] != g.front_hash[j];
    }
    g.rows_hashed = true;
    if (changed_rows < kMinChanged) return;
    index_front(h);
    int floor = 0;  // bands lie apart, top to bottom
    for (int j = 0; j < h && g.band_count < kMaxBands;) {
        const int r = changed(j) ? front_row_of(g.new_hash[j]) : -1;
        if (r < 0) {
            ++j;
            continue;
        }
        const int shift = r - j;
        int e = j + 1;
        while (e < h && e + shift >= 0 && e + shift < h && g.new_hash[e] == g.front_hash[e + shift])
            ++e;
        take_run(j, e, shift, w, false, &floor);
        j = e;
    }
}

}  // namespace

bool enabled() {
    if (g.line_scroll < 0) g.line_scroll = terminal_moves_lines() ? 1 : 0;
    return g.line_scroll == 1;
}

bool worth_looking(const DulmFinalBuffer *fb, bool trust_marks) {
    if (fb->height < 3 || g.slot_cap <= 0 || !enabled()) return false;
    if (!trust_marks) return true;
    int flagged = 0;
    for (int j = 0; j < fb->height && flagged < kMinChanged; ++j)
        flagged += fb->row_dirty[j] != 0 || g.row_marked[j] == kMarked;
    return flagged >= kMinChanged;
}

int find_bands(int w, int h) {
    g.band_count = 0;
    if (g.last_shift == 0 || bands_of_last_shift(w, h) == 0) bands_of_hashes(w, h);
    g.last_shift = g.band_count > 0 ? g.bands[0].shift : 0;
    return g.band_count;
}

size_t write_moves(char *out) {
    char *q = out;
    const auto csi = [&q](int a, int b, char final_byte) {
        *q++ = '\x1b', *q++ = '[';
        if (a > 0) q += dulm_format_uint(q, uint32_t(a));
        if (b > 0) *q++ = ';', q += dulm_format_uint(q, uint32_t(b));
        *q++ = final_byte;
    };
    std::memcpy(q, "\x1b[0m", 4);
    q += 4;
    for (int i = 0; i < g.band_count; ++i) {
        const Band &b = g.bands[i];
        const int lines = b.shift > 0 ? b.shift : -b.shift;
        csi(b.top + 1, b.bottom, 'r');
        csi(b.top > 0 ? b.top + 1 : 0, 0, 'H');
        csi(lines > 1 ? lines : 0, 0, b.shift > 0 ? 'M' : 'L');
    }
    csi(0, 0, 'r');
    return size_t(q - out);
}

void move_front(int w) {
    const size_t row = size_t(w);
    for (int i = 0; i < g.band_count; ++i) {
        const Band &b = g.bands[i];
        const int lines = b.shift > 0 ? b.shift : -b.shift;
        // The rows that come into view: at the bottom of a band moved up, at its top else.
        const int in0 = b.shift > 0 ? b.bottom - lines : b.top, in1 = in0 + lines;
        for (int j = b.top; j < b.bottom; ++j) {
            DulmCellKey *nk = g.new_keys + size_t(j) * row;
            const DulmCellKey *fk = g.front_keys + size_t(j) * row;
            if (g.row_dirty[j] != kMarked) {
                std::memcpy(nk, fk, row * sizeof(DulmCellKey));
            } else if (g.span_hi[j] > 0) {  // the columns not keyed show what they showed
                std::memcpy(nk, fk, size_t(g.span_lo[j]) * sizeof(DulmCellKey));
                std::memcpy(nk + g.span_hi[j], fk + g.span_hi[j],
                            (row - size_t(g.span_hi[j])) * sizeof(DulmCellKey));
            }
            g.span_lo[j] = g.span_hi[j] = 0;
            const bool shown = j >= in0 && j < in1;
            g.row_dirty[j] |= kShifted | (b.compared && !shown ? kSame : 0);
            g.shown_from[j] = shown ? -1 : j + b.shift;
        }
    }
}

void keep_hashes(int h) {
    std::memcpy(g.front_hash, g.new_hash, size_t(h) * sizeof(uint64_t));
    std::memset(g.front_hash_ok, 1, size_t(h));
}

}  // namespace dulm::line_scroll

namespace dulm {

void renderer_set_line_scroll(int mode) { render_state::g.line_scroll = mode < 0 ? -1 : mode > 0; }

LineScrollFigures renderer_line_scrolls() {
    LineScrollFigures f{render_state::g.band_count, 0};
    for (int i = 0; i < f.bands; ++i) {
        const int s = render_state::g.bands[i].shift;
        f.rows += s > 0 ? s : -s;
    }
    return f;
}

}  // namespace dulm
