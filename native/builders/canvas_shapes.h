// The cells of the canvas's shapes, clipped to a grid before any iteration: lines
// (Bresenham, all octants), rectangles and the ellipses twice as wide as high (filled rows,
// or the midpoint outline). Coordinates and radii are 32-bit values from outside, so every
// sum and product is taken in 64 or 128 bits, and the work follows the grid's size, never
// the shape's: the cells are computed where they meet the grid instead of walked to.
#ifndef DULM_CANVAS_SHAPES_H
#define DULM_CANVAS_SHAPES_H

#include <cstdint>

namespace dulm::canvas {

// The grid the cells are clipped to: columns 0 to width - 1, rows 0 to height - 1.
struct Clip {
    int64_t width;
    int64_t height;
    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Receives one cell inside the clip; false stops the shape.
using Visit = bool (*)(void *ctx, int64_t x, int64_t y);

// The line from (x0, y0) to (x1, y1), both ends included, in the order Bresenham's walk
// meets the cells. False when a visit stopped it.
bool line_cells(const Clip &clip, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Visit visit,
                void *ctx);

// The w x h rectangle at (x, y), row by row, left to right; outline: only the cells of its
// first and last row and column. Nothing for w or h of 0 or less. False when stopped.
bool rect_cells(const Clip &clip, int64_t x, int64_t y, int64_t w, int64_t h, bool filled,
                Visit visit, void *ctx);

// The ellipse of horizontal radius 2r and vertical radius r around (cx, cy): filled rows, or
// the points of the midpoint algorithm at their four mirrored places (a cell may come more
// than once). Nothing for a negative radius; the centre alone for 0. False when stopped.
bool ellipse_cells(const Clip &clip, int64_t cx, int64_t cy, int64_t r, bool filled,
                   Visit visit, void *ctx);

// The largest u with u * u <= t.
uint64_t isqrt(unsigned __int128 t);

}  // namespace dulm::canvas

#endif
