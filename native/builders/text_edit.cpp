// The edited text of Input and TextArea: growth in 64 bits, inserts and removals, and the
// grapheme walks bounded by line feeds.
#include "text_edit.h"

#include <cstring>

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
    for (int32_t q = p; q > 0; --q) {
        const auto before = static_cast<unsigned char>(text[q - 1]);
        if (before == '\n') return q;
        if (q < p && before < 0x80 && static_cast<unsigned char>(text[q]) < 0x80) return q;
    }
    return 0;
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
