// The TextArea's gapped text (text_gap.h): the gap moves only across the bytes between its old
// and new place, and an edit moves only the rest of its line.
#include "text_gap.h"

#include <cstring>

namespace {

uint64_t g_moved = 0;

void move_bytes(char *to, const char *from, int32_t n) {
    // The two ranges overlap whenever the run is longer than the distance it moves, so memcpy
    // would not do here.
    std::memmove(to, from, size_t(n));
    g_moved += uint64_t(n);
}

}  // namespace

namespace dulm {

uint64_t gap_bytes_moved() { return g_moved; }

bool init_gap_text(GapText &g, int32_t capacity) {
    g.gap_at = 0;
    return init_buffer(g.buf, capacity);
}

int32_t find_line_feed(const GapText &g, int32_t from, int32_t to) {
    const char *d = g.buf.data;
    if (from < g.gap_at) {
        const int32_t end = to < g.gap_at ? to : g.gap_at;
        if (const void *lf = std::memchr(d + from, '\n', size_t(end - from)))
            return int32_t(static_cast<const char *>(lf) - d);
        from = end;
    }
    if (from >= to) return -1;
    // A byte past the gap sits gap_size further on than its logical offset. With capacity 17 and
    // len 10 the gap is 6 bytes, so at gap_at 4 logical byte 4 is data[10]; subtracting `base`
    // gives the logical offset back.
    const char *base = d + gap_size(g);
    const void *lf = std::memchr(base + from, '\n', size_t(to - from));
    return lf ? int32_t(static_cast<const char *>(lf) - base) : -1;
}

int32_t rfind_line_feed(const GapText &g, int32_t from, int32_t to) {
    const char *d = g.buf.data;
    if (to > g.gap_at) {
        const int32_t start = from > g.gap_at ? from : g.gap_at;
        const char *base = d + gap_size(g);
        if (start < to)
            if (const void *lf = memrchr(base + start, '\n', size_t(to - start)))
                return int32_t(static_cast<const char *>(lf) - base);
        // When `from` lies past the gap, `start` equals `from`, so this empties the range and the
        // front side is not searched.
        to = start;
    }
    if (from >= to) return -1;
    const void *lf = memrchr(d + from, '\n', size_t(to - from));
    return lf ? int32_t(static_cast<const char *>(lf) - d) : -1;
}

namespace {

int64_t count_in(const char *from, const char *end) {
    int64_t count = 0;
    for (; from < end; ++count) {
        from = static_cast<const char *>(std::memchr(from, '\n', size_t(end - from)));
        // Leaving here skips the loop's ++count, so only feeds found are counted.
        if (!from) break;
        ++from;
    }
    return count;
}

}  // namespace

int64_t count_line_feeds(const GapText &g, int32_t from, int32_t to) {
    const char *d = g.buf.data;
    int64_t count = 0;
    if (from < g.gap_at) {
        const int32_t end = to < g.gap_at ? to : g.gap_at;
        count += count_in(d + from, d + end);
        from = end;
    }
    if (from < to) count += count_in(d + gap_size(g) + from, d + gap_size(g) + to);
    return count;
}

void move_gap(GapText &g, int32_t at) {
    char *d = g.buf.data;
    const int32_t gs = gap_size(g), len = g.buf.len;
    if (at < g.gap_at) move_bytes(d + at + gs, d + at, g.gap_at - at);
    else if (at > g.gap_at) move_bytes(d + g.gap_at, d + g.gap_at + gs, at - g.gap_at);
    g.gap_at = at;
    // With no free bytes, d[at + gs - 1] is the real line feed before the gap, so nothing needs
    // writing; at 0 there is no earlier line to repeat.
    if (at >= len) d[len] = '\0';
    else if (gs > 0 && at > 0) d[at + gs - 1] = '\n';
}

const char *close_gap(GapText &g) {
    if (g.gap_at != g.buf.len) move_gap(g, g.buf.len);
    return g.buf.data;
}

int reserve_gap(GapText &g, int64_t n, Growth growth) {
    if (n <= gap_size(g)) return DULM_OK;
    const int32_t at = g.gap_at;
    // gap_size follows the capacity, so growing with bytes still behind an open gap would make
    // their computed place wrong.
    close_gap(g);
    const int status = reserve(g.buf, int64_t(g.buf.len) + n, growth);
    g.buf.data[g.buf.capacity - 1] = '\0';
    // Runs after a failed growth too, putting the gap back where it stood.
    move_gap(g, at);
    return status;
}

void gap_after_line(GapText &g, int32_t pos) {
    const int32_t lf = find_line_feed(g, pos, g.buf.len);
    move_gap(g, lf < 0 ? g.buf.len : lf + 1);
}

void insert_in_line(GapText &g, int32_t pos, const char *bytes, int32_t n) {
    gap_after_line(g, pos);
    char *d = g.buf.data;
    // In "ab\ncd", inserting 2 bytes at 1 first puts the gap at 3; "b\n" then moves to 3 and
    // gap_at becomes 5.
    move_bytes(d + pos + n, d + pos, g.gap_at - pos);
    std::memcpy(d + pos, bytes, size_t(n));
    const bool closed = g.gap_at == g.buf.len;
    g.gap_at += n;
    g.buf.len += n;
    if (closed) d[g.buf.len] = '\0';
}

void erase_in_line(GapText &g, int32_t from, int32_t to) {
    // The range may span lines: erasing [1, 4) from "ab\ncd\n" puts the gap at 6, moves "d\n" to 1
    // and leaves "ad\n".
    gap_after_line(g, to);
    char *d = g.buf.data;
    move_bytes(d + from, d + to, g.gap_at - to);
    const bool closed = g.gap_at == g.buf.len;
    g.gap_at -= to - from;
    g.buf.len -= to - from;
    if (closed) d[g.buf.len] = '\0';
}

}  // namespace dulm
