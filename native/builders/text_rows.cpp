// Line by line comparison of two texts in the cell-wrapping layout.
#include "text_rows.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "text_state.h"

namespace dulm {

namespace {

bool printable_ascii(char c) { return c >= 0x20 && c < 0x7f; }

void no_style(DulmCell &) {}

std::atomic<uint64_t> g_lines_walked{0};

}  // namespace

uint64_t text_lines_walked() { return g_lines_walked.load(std::memory_order_relaxed); }

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
constexpr bool kLittle = std::endian::native == std::endian::little;

uint64_t word_at(const char *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The high bit of each byte of v that is not printable ASCII. A borrow can flag a byte after
// a flagged one, never one before it, so the lowest flag is exact.
uint64_t unprintable_bytes(uint64_t v) {
    const uint64_t below_space = (v - 0x20 * kOnes) & ~v & kHighs;
    const uint64_t del = v ^ (0x7f * kOnes);
    return (v & kHighs) | below_space | ((del - kOnes) & ~del & kHighs);
}

}  // namespace

int64_t printable_run(const char *t, int64_t n) {
    int64_t i = 0;
    if constexpr (kLittle) {
        for (; i + 8 <= n; i += 8)
            if (const uint64_t bad = unprintable_bytes(word_at(t + i)))
                return i + std::countr_zero(bad) / 8;
    }
    while (i < n && printable_ascii(t[i])) ++i;
    return i;
}

int common_prefix(const char *a, const char *b, int n) {
    int i = 0;
    while (i + 64 <= n && std::memcmp(a + i, b + i, 64) == 0) i += 64;
    if constexpr (kLittle) {
        for (; i + 8 <= n; i += 8)
            if (const uint64_t d = word_at(a + i) ^ word_at(b + i)) return i + std::countr_zero(d) / 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The page-bounded compare below reads past the new text's end (never past its page), which
// a sanitizer reports; sanitizer builds take the length first.
int common_start(const char *kept, int kept_len, const char *text, size_t *len) {
#if defined(DULM_SANITIZER_BUILD)
    *len = std::strlen(text);
    return common_prefix(kept, text, int64_t(*len) < kept_len ? int(*len) : kept_len);
#else
    constexpr uintptr_t kPage = 4096;
    int i = 0;
    while (i < kept_len) {
        const int64_t room = int64_t(kPage - (reinterpret_cast<uintptr_t>(text + i) & (kPage - 1)));
        const int block = room < kept_len - i ? int(room) : kept_len - i;
        if (std::memcmp(kept + i, text + i, size_t(block)) != 0) {
            i += common_prefix(kept + i, text + i, block);
            break;
        }
        i += block;
    }
    *len = size_t(i) + std::strlen(text + i);
    return i;
#endif
}

TextLines::TextLines(const char *text, int w, int h)
    : text_(text ? text : ""), len_(layout_length(text)), w_(w), h_(h) {}

TextLines::TextLines(const char *text, int len, int w, int h, int pos, int row)
    : text_(text ? text : ""), len_(text ? len : 0), w_(w), h_(h), pos_(pos), row_(row) {}

bool TextLines::next(TextLine &line) {
    if (done_ || halted_ || pos_ >= len_ || row_ >= h_ || w_ <= 0) return false;
    if (!ascii_line(line) && !walked_line(line)) return false;
    // Walks run under the registry lock: a plain add, no locked instruction per line.
    g_lines_walked.store(g_lines_walked.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    return true;
}

// A line of printable ASCII, each byte one cell: its rows follow from its length. The scan
// stops one byte past the cells shown, which must not join the last one (false otherwise).
bool TextLines::ascii_line(TextLine &line) {
    const int64_t shown = int64_t(h_ - row_) * w_;
    const int64_t n = printable_run(text_ + pos_, std::min<int64_t>(shown + 1, len_ - pos_));
    const bool ends = pos_ + n >= len_, feed = !ends && text_[pos_ + n] == '\n';
    if (n > shown) {
        line = {pos_, int(shown), row_, h_ - row_};
        done_ = true;
        return true;
    }
    if (!ends && !feed) return false;
    const int rows = n == 0 ? 1 : int((n + w_ - 1) / w_);
    line = {pos_, int(n), row_, rows};
    pos_ += int(n) + 1;
    row_ += rows;
    if (ends) done_ = true;
    return true;
}

// Any other line, walked glyph by glyph as the layout places it.
bool TextLines::walked_line(TextLine &line) {
    const LayoutEnd e = layout_span(nullptr, w_, text_, len_, pos_, row_, h_, h_, true, no_style);
    if (e.halted) {
        halted_ = true;
        return false;
    }
    const bool feed = e.pos > pos_ && text_[e.pos - 1] == '\n';
    if (feed) {
        line = {pos_, e.pos - 1 - pos_, row_, e.row - row_};
    } else {
        const int end = e.row + 1 < h_ ? e.row + 1 : h_;
        line = {pos_, e.pos - pos_, row_, end - row_};
        done_ = true;
    }
    pos_ = e.pos;
    row_ = e.row;
    return true;
}

namespace {

bool all_printable(const char *t, int len) { return printable_run(t, len) == len; }

// Two lines of printable ASCII laid from the same row differ only in the cells from their
// first differing byte to their last (to the end of the longer when the lengths differ).
// Marks those cells when they lie in one row; false otherwise.
bool mark_changed_cells(CellStore &cs, const char *a, const TextLine &la, const char *b,
                        const TextLine &lb, int w) {
    const char *x = a + la.pos, *y = b + lb.pos;
    if (!all_printable(x, la.len) || !all_printable(y, lb.len)) return false;
    const int shorter = la.len < lb.len ? la.len : lb.len;
    const int first = common_prefix(x, y, shorter);
    int end = la.len > lb.len ? la.len : lb.len;
    if (la.len == lb.len)
        while (end > first && x[end - 1] == y[end - 1]) --end;
    if (end <= first || first / w != (end - 1) / w) return false;
    const int row = la.row + first / w;
    mark_rows(cs, row, row + 1, first % w, (end - 1) % w + 1);
    return true;
}

bool same_line(const char *a, const TextLine &la, const char *b, const TextLine &lb) {
    return la.row == lb.row && la.len == lb.len && la.rows == lb.rows &&
           std::memcmp(a + la.pos, b + lb.pos, size_t(la.len)) == 0;
}

}  // namespace

void ChangedRows::add(const TextLine &l) {
    const int y0 = l.row, y1 = l.row + l.rows < h_ ? l.row + l.rows : h_;
    if (y0 >= y1) return;
    if (y0 <= y1_ && y1 >= y0_) {
        y0_ = y0 < y0_ ? y0 : y0_, y1_ = y1 > y1_ ? y1 : y1_;
        return;
    }
    flush();
    y0_ = y0, y1_ = y1;
}

void ChangedRows::compare(const char *a, const TextLine &la, const char *b, const TextLine &lb,
                          int w) {
    if (!same_line(a, la, b, lb) && !mark_changed_cells(cs_, a, la, b, lb, w)) add(la), add(lb);
}

void ChangedRows::flush() {
    if (y0_ < y1_) mark_rows(cs_, y0_, y1_);
    y0_ = y1_ = -1;
}

void mark_text_rows(CellStore &cs, const char *before, const char *after, int w, int h) {
    mark_unseen(cs);
    if (!before) before = "";
    if (!after) after = "";
    TextLines a(before, w, h), b(after, w, h);
    {
        ChangedRows changed(cs, h);
        TextLine la{}, lb{};
        bool ha = a.next(la), hb = b.next(lb);
        while (ha || hb) {
            if (ha && hb && la.row == lb.row) {
                changed.compare(before, la, after, lb, w);
                ha = a.next(la), hb = b.next(lb);
            } else if (hb && (!ha || lb.row < la.row)) {
                changed.add(lb);
                hb = b.next(lb);
            } else {
                changed.add(la);
                ha = a.next(la);
            }
        }
    }
    if (a.halted() || b.halted()) mark_changed(cs);
}

bool line_at_row(const char *text, int w, int h, int y0, TextLine *line) {
    TextLines lines(text, w, h);
    *line = TextLine{0, 0, 0, 0};
    TextLine l{};
    while (lines.next(l) && l.row <= y0) *line = l;
    return !lines.halted();
}

}  // namespace dulm
