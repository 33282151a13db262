// Private to the engine: redraw marks that need no draw. A standard builder whose paint reads
// only its state and size keeps the cells it last painted; while they still show its state
// and the buffer shows them, its draw would paint nothing and change nothing, so a mark on
// its buffer is met without running the builder. Callers hold the registry lock.
#ifndef DULM_SETTLED_MARKS_H
#define DULM_SETTLED_MARKS_H

#include "dulm.h"

namespace dulm {

// Whether the buffer shows, at its size, the cells its builder's draw would return without
// painting (the row such a draw compares agrees). Always false on the reference path
// (incremental frames off), which draws every mark.
bool shows_settled_cells(const DulmBuffer *buf);

// Meets a mark on a buffer that shows settled cells as its draw would: the mark met and the
// buffer recorded as built. False (nothing done) for any other buffer. A content pass with
// resize 0 calls it where it would build the buffer.
bool meet_settled_mark(DulmBuffer *buf);

// The same for a mark a per-frame call makes on a new size, after a first content pass that
// resolved every buffer at this size: a buffer that shows settled cells and holds no mark
// yet has it met now (its generation moves on as a mark's would) and is left unmarked.
// False (nothing done) otherwise: the caller marks it.
bool meet_resized_mark(DulmBuffer *buf);

// The same for a mark a per-frame call makes at the size the screen had: a buffer that holds
// no mark and shows settled cells has it met now, as the second pass would meet it, and is
// recorded as built. False (nothing done) otherwise: the caller marks it.
bool meet_called_mark(DulmBuffer *buf);
// Whether meet_called_mark met a mark since the last take: the second pass then runs as it
// would have run for that mark.
bool take_called_met();

}  // namespace dulm

#endif
