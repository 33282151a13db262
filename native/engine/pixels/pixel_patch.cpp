// Pixel texts and 20-byte patch records: how a caller's pixel becomes a cell's glyph, and
// how a patch changes cells in place. Both are pure functions of their bytes.
#include <cstring>

#include "dulm.h"
#include "pixels/pixels.h"

namespace {

constexpr int kMaxPixelText = 7;

bool is_control_byte(unsigned char b) { return b < 0x20 || b == 0x7f; }

// One record's fields, read from its 20 bytes.
struct PatchRecord {
    uint32_t index;
    const char *sym;  // 7 bytes, NUL-padded
    DulmRgb fg;
    DulmRgb bg;
    uint8_t flags;
};

PatchRecord read_record(const unsigned char *p) {
    PatchRecord r;
    r.index = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    r.sym = reinterpret_cast<const char *>(p + 4);
    r.fg = DulmRgb{p[12], p[13], p[14]};
    r.bg = DulmRgb{p[15], p[16], p[17]};
    r.flags = p[18];
    return r;
}

// Bytes of the text field before its first NUL, at least 1: a field that starts with
// NUL keeps that byte, which the cell shows as "?".
int field_len(const char *sym) {
    const void *nul = std::memchr(sym, 0, kMaxPixelText);
    const int n = nul ? int(static_cast<const char *>(nul) - sym) : kMaxPixelText;
    return n < 1 ? 1 : n;
}

}  // namespace

extern "C" {

int dulm_pixel_text_len(const char *bytes, int len) {
    if (!bytes || len <= 0) return 0;
    const int n = len < kMaxPixelText ? len : kMaxPixelText;
    uint32_t cp = 0;
    int first = dulm_utf8_decode(bytes, n, &cp);
    if (first <= 0) first = 1;  // an invalid start: the cell shows "?" whatever follows
    for (int i = first; i < n; ++i)
        if (is_control_byte(static_cast<unsigned char>(bytes[i]))) return i;
    return n;
}

void dulm_cell_set_pixel_text(DulmCell *cell, const char *bytes, int len) {
    if (!cell) return;
    const int n = dulm_pixel_text_len(bytes, len);
    if (n == 0) {
        dulm_cell_set_char(cell, ' ');
        return;
    }
    dulm_cell_set_utf8(cell, bytes, n);
}

int64_t dulm_patch_apply(DulmCell *cells, int32_t width, int32_t height, const void *data,
                         size_t records) {
    if (!cells || !data || width <= 0 || height <= 0) return 0;
    const uint64_t count = uint64_t(width) * uint64_t(height);
    const auto *bytes = static_cast<const unsigned char *>(data);
    int64_t applied = 0;
    for (size_t k = 0; k < records; ++k) {
        const PatchRecord r = read_record(bytes + k * DULM_PATCH_RECORD_SIZE);
        if (r.index >= count) continue;
        DulmCell &c = cells[r.index];
        const int n = field_len(r.sym);
        dulm_cell_set_utf8(&c, r.sym, dulm_pixel_text_len(r.sym, n));
        c.fg = r.fg;
        c.bg = r.bg;
        c.custom_fg = r.flags & 1;
        c.custom_bg = (r.flags >> 1) & 1;
        ++applied;
    }
    return applied;
}

}  // extern "C"
