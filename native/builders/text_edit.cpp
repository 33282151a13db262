// The edited text of Input and TextArea: growth in 64 bits, inserts and removals, and the
// grapheme walks bounded by line feeds.
#include "text_edit.h"

#include <cstring>


namespace {

using dulm::unicode::JoinClass;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes a lead byte announces, as the decoder reads it: 2 to 4, else 0.
int announced(unsigned char b) {
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

// A line starts at q whatever follows: the text's start, or after a line feed or a NUL
// (where every walk starts a new grapheme).
bool line_starts_at(const unsigned char *u, int32_t q) {
    return q == 0 || u[q - 1] == '\n' || u[q - 1] == '\0';
}

// The start of the code point holding byte x - 1, as a decode of the first p bytes from any
// earlier code point start reads it (0 < x <= p): a lead byte always starts one, and a
// continuation byte belongs to the lead before it when that lead's whole sequence is there.
int32_t code_point_before(const unsigned char *u, int32_t p, int32_t x) {
    if (!is_continuation(u[x - 1])) return x - 1;
    for (int32_t k = 2; k <= 4 && x - k >= 0; ++k) {
        const int32_t y = x - k;
        if (is_continuation(u[y])) continue;
        const int n = announced(u[y]);
        if (n < k || y + n > p) return x - 1;
        for (int i = 1; i < n; ++i)
            if (!is_continuation(u[y + i])) return x - 1;
        return y;
    }
    return x - 1;
}

// How the code point at y (ending at or before p) stands to what comes before it.
JoinClass class_at(const unsigned char *u, int32_t p, int32_t y) {
    uint32_t cp = 0;
    dulm_utf8_decode_at(reinterpret_cast<const char *>(u), p, y, &cp, nullptr);
    return dulm::unicode::join_class(cp);
}

// Whether a joiner is pending when the code point at y is read: the last code point before
// it that is no extender is a joiner, and not the first of its line (a cluster's first
// code point leaves nothing pending). Looks back across the extenders only.
bool joiner_pending(const unsigned char *u, int32_t p, int32_t y) {
    for (int32_t z = y; !line_starts_at(u, z);) {
        const int32_t w = code_point_before(u, p, z);
        const JoinClass c = class_at(u, p, w);
        if (c == JoinClass::kJoiner) return !line_starts_at(u, w);
        if (c != JoinClass::kExtender) return false;
        z = w;
    }
    return false;
}

}  // namespace

namespace dulm {

bool init_buffer(EditBuffer &b, int32_t capacity) {
    b.data = static_cast<char *>(dulm_calloc(size_t(capacity), 1));
    b.len = 0;
    b.capacity = b.data ? capacity : 0;
    return b.data != nullptr;
}

int reserve(EditBuffer &b, int64_t need, Growth growth) {
    if (b.data && need < b.capacity) return DULM_OK;
    if (need < 0 || need >= INT32_MAX) return DULM_ERR_OUT_OF_MEMORY;
    int64_t cap = b.capacity > 0 ? b.capacity : growth.empty;
    if (cap < growth.floor) cap = growth.floor;
    while (cap <= need) cap *= 2;
    if (cap > INT32_MAX) cap = INT32_MAX;
    auto *data = static_cast<char *>(dulm_realloc(b.data, size_t(cap)));
    if (!data) return DULM_ERR_OUT_OF_MEMORY;
    if (!b.data) data[0] = '\0';
    b.data = data;
    b.capacity = int32_t(cap);
    return DULM_OK;
}

int assign(EditBuffer &b, const char *text, int64_t extra, Growth growth) {
    if (!text) text = "";
    const size_t n = std::strlen(text);
    if (n >= size_t(INT32_MAX)) return DULM_ERR_OUT_OF_MEMORY;
    int status = reserve(b, int64_t(b.len) + int64_t(n) + extra, growth);
    if (status != DULM_OK) return status;
    std::memcpy(b.data, text, n + 1);
    b.len = int32_t(n);
    return DULM_OK;
}

void insert_bytes(EditBuffer &b, int32_t pos, const char *bytes, int32_t n) {
    std::memmove(b.data + pos + n, b.data + pos, size_t(b.len - pos) + 1);
    std::memcpy(b.data + pos, bytes, size_t(n));
    b.len += n;
}

void erase_bytes(EditBuffer &b, int32_t from, int32_t to) {
    std::memmove(b.data + from, b.data + to, size_t(b.len - to) + 1);
    b.len -= to - from;
}

Glyph glyph_at(const char *text, int32_t len, int32_t pos) {
    if (!text || pos < 0 || pos >= len) return {0, 0};
    DulmGrapheme g{};
    int32_t n = dulm_grapheme_next(text, len, pos, &g);
    if (n <= 0) return {0, 0};
    // Cut the cluster at a line feed: the line feed alone, or what comes before it.
    int32_t limit = text[pos] == '\n' ? pos + 1 : 0;
    for (int32_t k = pos + 1; !limit && k < pos + n; ++k)
        if (text[k] == '\n') limit = k;
    if (limit && limit < pos + n) n = dulm_grapheme_next(text, limit, pos, &g);
    return {n, g.width};
}

int32_t next_boundary(const char *text, int32_t len, int32_t p) {
    if (p < 0) p = 0;
    if (p >= len) return p;
    Glyph g = glyph_at(text, len, p);
    int32_t next = p + (g.bytes > 0 ? g.bytes : 1);
    return next > len ? len : next;
}

int32_t prev_boundary(const char *text, int32_t len, int32_t p) {
    if (p <= 0) return 0;
    const int32_t end = p < len ? p : len;
    if (end <= 0) return 0;
    if (text[end - 1] == '\n') return end - 1;
    // Walk from the nearest boundary that no later byte can move.
    int32_t at = safe_start(text, end);
    int32_t last = at;
    while (at < end) {
        last = at;
        Glyph g = glyph_at(text, len, at);
        at += g.bytes > 0 ? g.bytes : 1;
    }
    return last;
}

int32_t offset_at_column(const char *text, int32_t from, int32_t to, int64_t column) {
    int64_t edge = 0;
    int32_t at = from;
    while (at < to) {
        Glyph g = glyph_at(text, to, at);
        if (g.bytes <= 0) g = {1, 1};
        if (g.width > 0) {
            edge += g.width;
            if (edge > column) return at;
        }
        at += g.bytes;
    }
    return to;
}

int32_t safe_start(const char *text, int32_t p) {
    if (p <= 0) return 0;
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    if (line_starts_at(u, p)) return p;
    int32_t x = p;
    // A sequence that the bytes from p on may complete is no code point yet.
    for (int32_t k = 1; k <= 3 && p - k >= 0; ++k) {
        const unsigned char b = u[p - k];
        if (is_continuation(b)) continue;
        if (announced(b) > k) x = p - k;
        break;
    }
    while (x > 0 && !line_starts_at(u, x)) {
        const int32_t y = code_point_before(u, p, x);
        if (class_at(u, p, y) == JoinClass::kStarter && !joiner_pending(u, p, y)) return y;
        x = y;
    }
    return x;
}

Mark walk_to(const char *text, int32_t len, Mark from, int32_t to) {
    Mark m = from;
    while (m.at < to) {
        const Glyph g = step_at(text, len, m.at);
        if (g.bytes <= 0 || m.at + g.bytes > to) break;
        m.at += g.bytes;
        m.col += g.width;
    }
    return m;
}

Mark locate(const char *text, int32_t len, int32_t line_start, Mark known, int32_t p) {
    if (p <= line_start) return {line_start, 0};
    if (known.at >= line_start && known.at <= p) return walk_to(text, len, known, p);
    const int32_t q = safe_start(text, p);
    if (known.at >= line_start && known.at - q < q - line_start) {
        // Back from the known boundary: q's column is the known one less what lies between.
        const Mark between = walk_to(text, len, {q, 0}, known.at);
        return walk_to(text, len, {q, known.col - between.col}, p);
    }
    return walk_to(text, len, {line_start, 0}, p);
}

Mark mark_before_column(const char *text, int32_t len, int32_t line_start, Mark from,
                        int64_t column) {
    Mark m = from;
    for (int32_t stride = 64; m.col > column && m.at > line_start; stride *= 2) {
        const int32_t back = m.at - line_start > stride ? m.at - stride : line_start;
        const int32_t q = back > line_start ? safe_start(text, back) : line_start;
        const Mark between = walk_to(text, len, {q, 0}, m.at);
        m = {q, m.col - between.col};
        if (stride > (1 << 29)) stride = 1 << 29;
    }
    return m.col > column ? Mark{line_start, 0} : m;
}

Mark end_of_grapheme(const char *text, int32_t len, Mark from, int32_t last) {
    Mark m = from;
    while (m.at <= last) {
        const Glyph g = step_at(text, len, m.at);
        const int32_t bytes = g.bytes > 0 ? g.bytes : 1;
        m.at += bytes;
        m.col += g.width;
    }
    return m;
}

}  // namespace dulm
