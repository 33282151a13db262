// The bound on the cells of all buffer cell arrays together, for tests: the bound in force
// and the cells held now.
#ifndef DULM_CELL_ARRAYS_H
#define DULM_CELL_ARRAYS_H

#include <cstdint>

#include "dulm_plugin.h"

namespace dulm {

// dulm_cell_array_count inline, for the passes that ask it of every buffer: the cells of a
// width x height array, 0 for an empty size, -1 beyond the bound on an array's side or size.
inline int64_t cells_of_size(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    if (width > DULM_MAX_CELL_SIDE || height > DULM_MAX_CELL_SIDE) return -1;
    const int64_t n = width * height;  // at most 65535^2: no overflow
    return n > DULM_MAX_CELL_ARRAY ? -1 : n;
}

// The bound in cells: 2 GiB of cell memory, or a quarter of the physical memory when less.
int64_t default_cell_arrays_bound();
// Replaces the bound (tests); 0 puts the default back.
void set_cell_arrays_bound(int64_t cells);
int64_t cell_arrays_bound();
// Cells of the arrays made with dulm_cell_array_alloc and not yet freed.
int64_t cell_arrays_held();
// How many dulm_cell_array_alloc calls of this thread failed so far (over the bound or out
// of memory).
uint64_t cell_array_failures();
// How many arrays dulm_cell_array_alloc made so far, on any thread (tests).
uint64_t cell_arrays_made();

// An array of `wanted` cells in place of `cells` (made for `count`; null: none): the same
// block while it holds them and no more than twice as many, else a new one and the old one
// freed (a new one made as cell_array_alloc_kept makes it). What the cells hold afterwards
// is not said. Null, with `cells` as it was, when the bounds or the memory refuse (as
// dulm_cell_array_alloc refuses).
DulmCell *cell_array_refit(DulmCell *cells, int64_t count, int64_t wanted);

// As dulm_cell_array_alloc, for arrays freed only with dulm_cell_array_free or refitted (the
// engine's copies and the standard builders' stores): an array of at most 16 cells comes from
// a slab, without a heap block's header. cell_array_alloc_unset is for a caller that writes
// every cell before any is read (the cells may not be cleared first).
DulmCell *cell_array_alloc_kept(int64_t count);
DulmCell *cell_array_alloc_unset(int64_t count);

}  // namespace dulm

#endif
