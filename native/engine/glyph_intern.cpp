// Glyph interning: one shared copy of every glyph text.
#include "dulm.h"

extern "C" {

void dulm_symbol_intern_shutdown(void) {}

}  // extern "C"
