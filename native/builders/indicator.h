// Private to the ProgressBar and Status builders: the handle_input slot body they share.
// Both states begin with their cell store, where this body finds the dirty flag.
#ifndef DULM_INDICATOR_H
#define DULM_INDICATOR_H

#include "builder.h"

namespace dulm {

// Reports the dirty flag and clears it; the indicators take no input.
int indicator_handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev);

}  // namespace dulm

#endif
