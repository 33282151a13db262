// Introspection of the glyph-intern list, for tests.
#ifndef DULM_GLYPH_INTERN_INTERNAL_H
#define DULM_GLYPH_INTERN_INTERNAL_H

#include <stdint.h>

namespace dulm {

struct SymbolListState {
    int32_t count;
    int32_t capacity;
};

// Entries and capacity of the current list, read under the intern lock.
SymbolListState symbol_list_state();

}  // namespace dulm

#endif
