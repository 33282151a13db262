// A Text's kept lines and the change of text laid out only where it differs.
#include "text_line_index.h"

#include <cstring>

#include "text_state.h"

namespace dulm {

void free_line_index(TextLineIndex &ix) {
    dulm_free(ix.lines);
    dulm_free(ix.fresh);
    ix = TextLineIndex{};
}

TextLineIndex *kept_line_index(TextLineIndex *&ix) {
    if (!ix) ix = static_cast<TextLineIndex *>(dulm_calloc(1, sizeof(TextLineIndex)));
    return ix;
}

void release_line_index(TextLineIndex *&ix) {
    if (!ix) return;
    free_line_index(*ix);
    dulm_free(ix);
    ix = nullptr;
}

namespace {

// Room for n lines in `lines` (of `capacity`); false when it cannot be made.
bool reserve(TextLine *&lines, int32_t &capacity, int64_t n) {
    if (n <= capacity) return true;
    // Most texts are a line or two: the block starts small and doubles.
    int64_t cap = capacity < 2 ? 2 : int64_t(capacity) * 2;
    if (cap < n) cap = n;
    if (cap > INT32_MAX / int64_t(sizeof(TextLine))) return false;
    void *grown = dulm_realloc(lines, size_t(cap) * sizeof(TextLine));
    if (!grown) return false;
    lines = static_cast<TextLine *>(grown);
    capacity = int32_t(cap);
    return true;
}

// Lays the whole text out into the index; false (the index dropped) when the layout halts
// or the index cannot grow.
bool build(TextLineIndex &ix, const char *text, int w, int h) {
    drop_line_index(ix);
    TextLines lines(text, w, h);
    TextLine l{};
    while (lines.next(l)) {
        if (!reserve(ix.lines, ix.capacity, int64_t(ix.count) + 1)) return drop_line_index(ix), false;
        ix.lines[ix.count++] = l;
    }
    if (lines.halted()) return drop_line_index(ix), false;
    ix.width = w, ix.height = h, ix.length = layout_length(text);
    return true;
}

// The length of the common end of a (la bytes) and b (lb bytes), `limit` bytes at most.
int common_suffix(const char *a, int la, const char *b, int lb, int limit) {
    int i = 0;
    while (i + 64 <= limit && std::memcmp(a + la - i - 64, b + lb - i - 64, 64) == 0) i += 64;
    while (i < limit && a[la - 1 - i] == b[lb - 1 - i]) ++i;
    return i;
}

// The first kept line whose cells may depend on byte p of `text`: a line ended by a line
// feed depends on its bytes and the feed alone; the last line, when no feed ends it (the
// text ends there, or the rows do: the glyph that did not fit may decode otherwise), on every
// byte from its start.
int32_t first_reaching(const TextLineIndex &ix, const char *text, int p) {
    int32_t lo = 0, hi = ix.count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (int64_t(ix.lines[mid].pos) + ix.lines[mid].len >= p)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo == ix.count && lo > 0) {
        const TextLine &last = ix.lines[lo - 1];
        const int64_t end = int64_t(last.pos) + last.len;
        if (end >= ix.length || text[end] != '\n') --lo;
    }
    return lo;
}

// Where line k starts: its own start, or past the last kept line (ended by a feed).
void start_of(const TextLineIndex &ix, int32_t k, int *pos, int *row) {
    if (k < ix.count) {
        *pos = ix.lines[k].pos, *row = ix.lines[k].row;
    } else if (ix.count == 0) {
        *pos = 0, *row = 0;
    } else {
        const TextLine &last = ix.lines[ix.count - 1];
        *pos = last.pos + last.len + 1, *row = last.row + last.rows;
    }
}

// Kept lines [0, k), then the fresh lines, then the kept lines from `tail` moved by `shift`
// bytes; false when the index cannot grow.
bool splice(TextLineIndex &ix, int32_t k, int32_t tail, int64_t shift) {
    const int32_t kept = ix.count - tail;
    const int64_t n = int64_t(k) + ix.fresh_count + kept;
    if (!reserve(ix.lines, ix.capacity, n)) return false;
    ix.count = int32_t(n);
    if (n == 0) return true;  // no lines (and perhaps no arrays)
    TextLine *to = ix.lines + k + ix.fresh_count;
    if (kept) std::memmove(to, ix.lines + tail, size_t(kept) * sizeof(TextLine));
    for (int32_t i = 0; i < kept; ++i) to[i].pos = int(to[i].pos - shift);
    if (ix.fresh_count) std::memcpy(ix.lines + k, ix.fresh, size_t(ix.fresh_count) * sizeof(TextLine));
    return true;
}

// The change laid out from kept line k on: the new text's lines merged by row with the kept
// ones until a new line in the common tail (of `tail` bytes) starts where a kept line does,
// on the same row; from there both show the same. False when the index cannot follow (the
// new layout halts, or the fresh lines cannot be kept): everything is then marked.
bool relay(CellStore &cs, TextLineIndex &ix, const char *before, const char *after, int after_len,
           int tail, int32_t k) {
    const int w = ix.width, h = ix.height;
    const int64_t shift = int64_t(ix.length) - after_len;  // old position - new, in the tail
    int pos = 0, row = 0;
    start_of(ix, k, &pos, &row);
    TextLines fresh(after, after_len, w, h, pos, row);
    ix.fresh_count = 0;
    bool kept_fresh = true;
    int32_t j = k;
    {
        ChangedRows changed(cs, h);
        TextLine ln{};
        bool more = fresh.next(ln);
        while (more || j < ix.count) {
            const TextLine *lo = j < ix.count ? &ix.lines[j] : nullptr;
            if (more && lo && lo->row == ln.row) {
                if (ln.pos >= after_len - tail && lo->pos == ln.pos + shift) break;
                changed.compare(before, *lo, after, ln, w);
                ++j;
            } else if (!more || (lo && lo->row < ln.row)) {
                changed.add(*lo);
                ++j;
                continue;
            } else {
                changed.add(ln);
            }
            if (reserve(ix.fresh, ix.fresh_capacity, int64_t(ix.fresh_count) + 1))
                ix.fresh[ix.fresh_count++] = ln;
            else
                kept_fresh = false;
            more = fresh.next(ln);
        }
    }
    if (fresh.halted() || !kept_fresh || !splice(ix, k, j, shift)) return false;
    ix.length = after_len;
    return true;
}

}  // namespace

void mark_text_change(CellStore &cs, TextLineIndex &ix, const char *before, const char *after,
                      int w, int h) {
    if (!before) before = "";
    if (!after) after = "";
    if (!line_index_holds(ix, w, h) && !build(ix, before, w, h)) {
        mark_text_rows(cs, before, after, w, h);
        build(ix, after, w, h);
        return;
    }
    const int la = ix.length, lb = layout_length(after);
    mark_known_text_change(cs, ix, before, after, lb, common_prefix(before, after, la < lb ? la : lb));
}

void mark_known_text_change(CellStore &cs, TextLineIndex &ix, const char *before,
                            const char *after, int after_len, int prefix) {
    mark_unseen(cs);
    const int la = ix.length, lb = after_len, p = prefix;
    const int shorter = la < lb ? la : lb;
    if (p == la && la == lb) return;
    const int tail = common_suffix(before, la, after, lb, shorter - p);
    if (!relay(cs, ix, before, after, lb, tail, first_reaching(ix, before, p))) {
        mark_changed(cs);
        drop_line_index(ix);
    }
}

TextLine indexed_line_at_row(const TextLineIndex &ix, int y0) {
    int32_t lo = 0, hi = ix.count;  // the first line below row y0
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (ix.lines[mid].row <= y0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo > 0 ? ix.lines[lo - 1] : TextLine{0, 0, 0, 0};
}

}  // namespace dulm
