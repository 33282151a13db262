// The one-byte glyph texts, for the engine's own cell writers, and introspection of the
// glyph-intern list, for tests.
#ifndef DULM_GLYPH_INTERN_INTERNAL_H
#define DULM_GLYPH_INTERN_INTERNAL_H

#include <stdint.h>

namespace dulm {

// The one-byte texts are fixed at compile time, one object for every file, so a glyph's
// lookup takes no lock, once or call.
struct AsciiTexts {
    char text[0x80][2];
};
constexpr AsciiTexts make_ascii_texts() {
    AsciiTexts t{};
    for (int b = 1; b < 0x80; ++b) t.text[b][0] = (char)b;
    return t;
}
inline constexpr AsciiTexts kAsciiTexts = make_ascii_texts();

// The interned text of an ASCII byte below 0x80 (NUL reads as a space).
inline const char *ascii_text(unsigned char ch) { return kAsciiTexts.text[ch == 0 ? ' ' : ch]; }

struct SymbolListState {
    int32_t count;
    int32_t capacity;
};

// Entries and capacity of the current list, read under the intern lock.
SymbolListState symbol_list_state();

}  // namespace dulm

#endif
