// The comparison keys of cells: a (text hash, attribute word) key per cell, made a row at a
// time with its styles, and the runs of equal style the render pass reads from them. Private
// to the renderer; inline, as each is asked of every cell a render keys.
#ifndef DULM_RENDER_CELL_KEYS_H
#define DULM_RENDER_CELL_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/colour_internal.h"
#include "render/plain_glyphs.h"
#include "render/renderer_internal.h"

namespace dulm::keys {

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
// The attribute word: the shape byte (flags << 2 | width) in bits 56 to 63, the style key
// in bits 0 to 43, and, for a plain glyph (plain_glyphs.h), its byte in bits 44 to 51 and
// bit 52 set. The byte and the bit follow from the text and shape, so keys compare as
// they would without them.
constexpr uint64_t kStyleMask = (uint64_t{1} << 44) - 1;
constexpr int kPlainByteShift = 44;
constexpr uint64_t kPlainBit = uint64_t{1} << 52;

// The bytes a cell's style key is made of: both colours, the set flags and the attributes,
// which lie together in the cell.
struct StyleBytes {
    uint64_t head;
    uint32_t tail;
    bool operator==(const StyleBytes &) const = default;
};
static_assert(offsetof(DulmCell, dim) + 1 - offsetof(DulmCell, fg) == 12);

inline StyleBytes style_bytes(const DulmCell &c) {
    StyleBytes b;
    const char *p = reinterpret_cast<const char *>(&c) + offsetof(DulmCell, fg);
    std::memcpy(&b.head, p, 8);
    std::memcpy(&b.tail, p + 8, 4);
    return b;
}

// The style keys of a row's cells: a cell styled as the one before it, or as the last cell
// of another style (rows of widgets mostly alternate two: a widget's and the gap's between),
// takes that key; colours repeated from earlier cells are converted once.
class RowStyles {
public:
    uint64_t key(const DulmCell &c) {
        const StyleBytes b = style_bytes(c);
        if (b == last_ && valid_ > 0) return key_;
        // The two swap, so the newer one is tried first.
        std::swap(last_, other_), std::swap(key_, other_key_), std::swap(valid_, other_valid_);
        if (!(b == last_) || valid_ == 0) last_ = b, valid_ = 1, key_ = style_key_with(c, fg_, bg_);
        return key_;
    }
    // The key of the last style asked for, when cell c is styled so.
    bool last_styles(const DulmCell &c, uint64_t *key) const {
        if (valid_ == 0 || !(style_bytes(c) == last_)) return false;
        *key = key_;
        return true;
    }

private:
    StyleBytes last_{}, other_{};
    int valid_ = 0, other_valid_ = 0;
    uint64_t key_ = 0, other_key_ = 0;
    CodeMemo fg_, bg_;
};

// The text hash of every one-byte text.
struct ByteHashes {
    uint64_t of[256];
};

constexpr ByteHashes make_byte_hashes() {
    ByteHashes t{};
    for (int b = 0; b < 256; ++b) t.of[b] = (kFnvBasis ^ static_cast<uint64_t>(b)) * kFnvPrime;
    return t;
}

constexpr ByteHashes kByteHashes = make_byte_hashes();

inline uint64_t text_hash(const DulmCell &c) {
    if ((c.flags & DULM_CELL_FLAG_CONTINUATION) || !c.sym || c.sym_len <= 0) return kFnvBasis;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(c.sym);
    if (c.sym_len == 1) return kByteHashes.of[s[0]];
    uint64_t th = kFnvBasis;
    for (int32_t i = 0; i < c.sym_len; ++i) th = (th ^ s[i]) * kFnvPrime;
    return th;
}

inline DulmCellKey cell_key(const DulmCell &c, RowStyles &styles) {
    const uint64_t th = text_hash(c);
    uint64_t shape = static_cast<uint64_t>(((c.flags << 2) | c.width) & 0xFF);
    const uint64_t plain =
        plain_glyph(c)
            ? kPlainBit | uint64_t{static_cast<unsigned char>(c.sym[0])} << kPlainByteShift
            : 0;
    return DulmCellKey{th, (shape << 56) | plain | styles.key(c)};
}

// The key of a cell that does not repeat the one before it; kept out of line, so the loop
// over repeated cells keeps its values in registers.
[[gnu::noinline]] inline DulmCellKey first_key(const DulmCell &c, RowStyles &styles) {
    return cell_key(c, styles);
}

// The key of a cell that does not repeat the one before it. A plain glyph styled as the last
// cell keyed (the letters of a label) is keyed here from its byte, as cell_key keys it.
inline DulmCellKey stretch_key(const DulmCell &c, RowStyles &styles) {
    uint64_t style = 0;
    if (!plain_glyph(c) || !styles.last_styles(c, &style)) return first_key(c, styles);
    const uint64_t b = static_cast<unsigned char>(c.sym[0]);
    const uint64_t shape = static_cast<uint64_t>(((c.flags << 2) | c.width) & 0xFF);
    return DulmCellKey{kByteHashes.of[b], (shape << 56) | kPlainBit | b << kPlainByteShift | style};
}

#if defined(__SSE2__)
// The key bytes of the first cell of a stretch (its first 26, as two overlapping halves:
// bytes 0 to 15 and 10 to 25), and whether a cell repeats them.
class StretchHead {
public:
    explicit StretchHead(const DulmCell &c) : lo_(lo(c)), hi_(hi(c)) {}
    bool repeated_by(const DulmCell &c) const {
        const __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(lo(c), lo_), _mm_cmpeq_epi8(hi(c), hi_));
        return _mm_movemask_epi8(eq) == 0xFFFF;
    }

private:
    static __m128i lo(const DulmCell &c) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(&c));
    }
    static __m128i hi(const DulmCell &c) {
        return _mm_loadu_si128(
            reinterpret_cast<const __m128i *>(reinterpret_cast<const char *>(&c) + 10));
    }
    __m128i lo_, hi_;
};

// Stores a stretch's key for each of its cells and gathers how the keys differ from the
// front keys.
class KeyWriter {
public:
    static_assert(sizeof(DulmCellKey) == 16);
    void set(const DulmCellKey &k) {
        k_ = _mm_set_epi64x(static_cast<long long>(k.attr), static_cast<long long>(k.text));
    }
    void put(DulmCellKey *nk, const DulmCellKey *fk) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(nk), k_);
        diff_ = _mm_or_si128(diff_, _mm_xor_si128(k_, _mm_loadu_si128(
                                                           reinterpret_cast<const __m128i *>(fk))));
    }
    bool differs() const {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(diff_, _mm_setzero_si128())) != 0xFFFF;
    }

private:
    __m128i k_ = _mm_setzero_si128(), diff_ = _mm_setzero_si128();
};
#else
// The bytes a cell's key is made of: text pointer and length, width, flags and the style
// bytes. Cells alike in them have one key (the same pointer and length give the same text).
struct KeyBytes {
    uint64_t a, b, c;
    uint16_t d;
};
static_assert(offsetof(DulmCell, sym) == 0 && offsetof(DulmCell, dim) == 25);

inline KeyBytes key_bytes(const DulmCell &c) {
    KeyBytes k;
    const char *p = reinterpret_cast<const char *>(&c);
    std::memcpy(&k.a, p, 8);
    std::memcpy(&k.b, p + 8, 8);
    std::memcpy(&k.c, p + 16, 8);
    std::memcpy(&k.d, p + 24, 2);
    return k;
}

class StretchHead {
public:
    explicit StretchHead(const DulmCell &c) : k_(key_bytes(c)) {}
    bool repeated_by(const DulmCell &c) const {
        const KeyBytes m = key_bytes(c);
        return ((m.a ^ k_.a) | (m.b ^ k_.b) | (m.c ^ k_.c) | uint64_t(m.d ^ k_.d)) == 0;
    }

private:
    KeyBytes k_;
};

class KeyWriter {
public:
    void set(const DulmCellKey &k) { k_ = k; }
    void put(DulmCellKey *nk, const DulmCellKey *fk) {
        *nk = k_;
        diff_ |= (k_.text ^ fk->text) | (k_.attr ^ fk->attr);
    }
    bool differs() const { return diff_ != 0; }

private:
    DulmCellKey k_{};
    uint64_t diff_ = 0;
};
#endif

// The cached colours (q_fg, q_bg, q_cached: 7 bytes) quantise_cell gives a cell, which
// follow from its eight bytes from fg to custom_fg (both colours and whether each is set):
// the last ones are kept, as the stretches of a row mostly repeat them.
class StretchColours {
public:
    static constexpr size_t kColours = offsetof(DulmCell, fg);
    static_assert(offsetof(DulmCell, custom_fg) + 1 - kColours == 8);
    static_assert(offsetof(DulmCell, q_cached) - offsetof(DulmCell, q_fg) == 6);

    // The last two colour pairs are kept, as a row of widgets mostly alternates two.
    const char *of(const DulmCell &c) {
        uint64_t in;
        std::memcpy(&in, reinterpret_cast<const char *>(&c) + kColours, 8);
        if (in == last_[newer_] && valid_[newer_]) return q_[newer_];
        newer_ ^= 1;
        if (in == last_[newer_] && valid_[newer_]) return q_[newer_];
        DulmCell t = c;
        t.q_cached = 0;
        quantise_cell(t);
        std::memcpy(q_[newer_], &t.q_fg, 7);
        last_[newer_] = in, valid_[newer_] = true;
        return q_[newer_];
    }

private:
    uint64_t last_[2] = {};
    bool valid_[2] = {};
    int newer_ = 0;
    char q_[2][7] = {};
};

// A row keyed by key_row: whether a key differs from its front key, and the cells from
// column `quantised_from` on (-1: none) that were quantised as they were keyed.
struct KeyedRow {
    bool differs;
    int quantised_from;
    int quantised;
};

// Keys a row into nk, comparing the keys with the front keys fk. Each cell that repeats the
// key bytes of the first of its stretch takes that cell's key. Once the row is known to be
// dirty (from the start when `dirty`, else from the end of the first stretch that differs)
// the cells that lack cached colours are quantised as they are keyed: the cells of a
// stretch have the same colours.
inline KeyedRow key_row(DulmCell *row, DulmCellKey *nk, const DulmCellKey *fk, int w, bool dirty) {
    RowStyles styles;
    StretchColours colours;
    KeyWriter keys;
    int x = 0, from = dirty ? 0 : -1, quantised = 0;
    while (x < w) {
        const StretchHead head(row[x]);
        keys.set(stretch_key(row[x], styles));
        if (from < 0) {
            do keys.put(nk + x, fk + x), ++x;
            while (x < w && head.repeated_by(row[x]));
            if (keys.differs()) from = x;
            continue;
        }
        char q[7];
        std::memcpy(q, colours.of(row[x]), 7);
        do {
            keys.put(nk + x, fk + x);
            if (!row[x].q_cached) std::memcpy(&row[x].q_fg, q, 7), ++quantised;
            ++x;
        } while (x < w && head.repeated_by(row[x]));
    }
    return KeyedRow{keys.differs(), from, quantised};
}

inline bool same_key(const DulmCellKey &a, const DulmCellKey &b) {
    return a.text == b.text && a.attr == b.attr;
}

}  // namespace dulm::keys

#endif
