// Private to the engine and the standard builders: a draw that hands its cell array over.
// A builder that keeps the array it draws holds a second copy of what its buffer shows; where
// repainting the whole buffer costs next to nothing (one row), it may give the array to the
// engine instead, which then keeps it as the buffer's own cells (or copies the changed cells
// into those and frees it), and paint a fresh array at its next draw. Under the registry lock.
#ifndef DULM_DRAWN_CELLS_H
#define DULM_DRAWN_CELLS_H

#include "dulm.h"

namespace dulm {

// Whether `buf` is the buffer the content pass is drawing now (only its draw may hand over).
bool may_hand_over(const DulmBuffer *buf);
// The array the current draw returns is the engine's from now on: the builder forgets it.
void hand_over_drawn();

}  // namespace dulm

#endif
