// The canvas's shapes against the plain algorithms walked cell by cell and clipped
// afterwards: lines, rectangles and ellipses at small sizes clipped at every edge, the
// closed-form outline against the midpoint walk, and extreme coordinates and radii, which
// must visit only cells of the grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "builders/canvas_shapes.h"

namespace {

using dulm::canvas::Clip;
using Cell = std::pair<int64_t, int64_t>;
using Cells = std::vector<Cell>;

// The visitor handed to the shape functions: ctx is the list to fill, and returning true asks for
// the next cell. Returning false would end the shape, as the last test shows.
bool collect(void *ctx, int64_t x, int64_t y) {
    static_cast<Cells *>(ctx)->emplace_back(x, y);
    return true;
}

// Keeps the order and any repeats of the walk, so comparing the result as a list also checks the
// order of the visits and that no cell comes twice.
Cells clipped(const Clip &clip, const Cells &all) {
    Cells out;
    for (const Cell &c : all)
        if (clip.inside(c.first, c.second)) out.push_back(c);
    return out;
}

// For outlines, where the walk gives mirrored cells more than once and in its own order, so only
// the set of cells can be compared.
std::set<Cell> as_set(const Cells &c) { return {c.begin(), c.end()}; }

// ---- the plain algorithms, unclipped ----

Cells walk_line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // Bresenham's line with one error term for all directions: dx is kept positive and dy
    // negative, and sx and sy carry the direction.
    const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    Cells out;
    for (;;) {
        out.emplace_back(x0, y0);
        // Tested after the cell is stored, so the end cell is included and a line from a point to
        // itself gives one cell.
        if (x0 == x1 && y0 == y1) return out;
        // Both tests need the error from before this step, so it is doubled once here. From 0,0 to
        // 5,2 err starts at 5 - 2 = 3; e2 = 6 moves x only, then e2 = 2 moves both, giving 0,0
        // then 1,0 then 2,1.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

Cells walk_rect(int64_t x, int64_t y, int64_t w, int64_t h, bool filled) {
    Cells out;
    // A width or height of zero or less never enters the loops and gives no cells.
    for (int64_t row = y; row < y + h; ++row)
        for (int64_t col = x; col < x + w; ++col)
            if (filled || row == y || row == y + h - 1 || col == x || col == x + w - 1)
                out.emplace_back(col, row);
    return out;
}

Cells walk_filled(int64_t cx, int64_t cy, int64_t r) {
    Cells out;
    for (int64_t dy = -r; dy <= r; ++dy) {
        // The disc is twice as wide as it is high, so the half-width is the root of 4 * (r * r -
        // dy * dy), rounded down. For r = 2 and dy = 1 that is the root of 12, 3 cells to each
        // side.
        const int64_t u = int64_t(dulm::canvas::isqrt(4 * (r * r - dy * dy)));
        for (int64_t x = cx - u; x <= cx + u; ++x) out.emplace_back(x, cy + dy);
    }
    return out;
}

// The midpoint walk of an ellipse with half-width 2r and half-height r. For r = 1 it gives columns
// -1 to 1 on the rows above and below the centre, and the two cells at distance 2 on the centre
// row.
Cells walk_outline(int64_t cx, int64_t cy, int64_t r) {
    Cells out;
    if (r < 0) return out;
    const int64_t rx = 2 * r, ry = r;
    // Throughout the walk px is 2 * ry * ry * x and py is 2 * rx * rx * y; each step of x or y
    // must update its partner, or the loop conditions and d go wrong.
    int64_t x = 0, y = ry, px = 0, py = 2 * rx * rx * ry;
    // One quarter is walked and mirrored into the others. On an axis the mirrored cells coincide
    // and are stored twice.
    auto four = [&] {
        for (const Cell &c : {Cell{cx + x, cy + y}, Cell{cx - x, cy + y}, Cell{cx + x, cy - y},
                              Cell{cx - x, cy - y}})
            out.push_back(c);
    };
    // The division is exact, because rx is even.
    int64_t d = ry * ry - rx * rx * ry + rx * rx / 4;
    // The flat part: x moves at every step and y only when d says the midpoint lies on or outside
    // the curve. It ends where the slope reaches one cell per cell. With r = 0 it is skipped, and
    // the loop below gives the centre.
    while (px < py) {
        four();
        ++x, px += 2 * ry * ry;
        if (d < 0) {
            d += px + ry * ry;
        } else {
            --y, py -= 2 * rx * rx;
            d += px - py + ry * ry;
        }
    }
    // The decision value starts anew for the steep part, at the midpoint x + 1/2, y - 1. Squaring
    // 2x + 1 and dividing by 4 keeps it in integers.
    d = ry * ry * (2 * x + 1) * (2 * x + 1) / 4 + rx * rx * (y - 1) * (y - 1) - rx * rx * ry * ry;
    // Here y moves at every step, and row 0 is included so that the left and right ends are drawn.
    while (y >= 0) {
        four();
        --y, py -= 2 * rx * rx;
        if (d > 0) {
            d += rx * rx - py;
        } else {
            ++x, px += 2 * ry * ry;
            d += px - py + rx * rx;
        }
    }
    return out;
}

Cells line(const Clip &c, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    Cells got;
    // collect never stops a shape, so each function must report that it ran to its end.
    EXPECT_TRUE(dulm::canvas::line_cells(c, x0, y0, x1, y1, collect, &got));
    return got;
}
Cells rect(const Clip &c, int64_t x, int64_t y, int64_t w, int64_t h, bool filled) {
    Cells got;
    EXPECT_TRUE(dulm::canvas::rect_cells(c, x, y, w, h, filled, collect, &got));
    return got;
}
Cells ellipse(const Clip &c, int64_t cx, int64_t cy, int64_t r, bool filled) {
    Cells got;
    EXPECT_TRUE(dulm::canvas::ellipse_cells(c, cx, cy, r, filled, collect, &got));
    return got;
}

TEST(CanvasShapesTest, SmallShapesAsTheWalksGiveThem) {
    const Cells line_05 = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
    EXPECT_EQ(line({10, 10}, 0, 0, 5, 2), line_05);
    EXPECT_EQ(line({10, 10}, 2, 3, 2, 3), (Cells{{2, 3}}));
    const Cells outline = rect({10, 10}, 1, 1, 4, 3, false);
    // A 4 x 3 block has 12 cells, less the 2 inside: 10. The two counts below name those inner
    // cells.
    EXPECT_EQ(outline.size(), 10u);
    EXPECT_EQ(std::count(outline.begin(), outline.end(), Cell{2, 2}), 0);
    EXPECT_EQ(std::count(outline.begin(), outline.end(), Cell{3, 2}), 0);
    EXPECT_EQ(rect({10, 10}, 0, 0, 3, 3, false).size(), 8u);
    EXPECT_TRUE(rect({10, 10}, 1, 1, 0, 5, true).empty());
    EXPECT_TRUE(rect({10, 10}, 1, 1, 5, -1, false).empty());
    // A filled circle of radius 2 at (10, 5): half-widths 0, 3, 4, 3, 0 on rows 3 to 7.
    const Cells disc = ellipse({30, 12}, 10, 5, 2, true);
    const int half[] = {0, 3, 4, 3, 0};
    // The total matters together with the row counts below: they add up to the same 25, which
    // leaves no room for a cell outside the expected spans.
    ASSERT_EQ(disc.size(), 1u + 7 + 9 + 7 + 1);
    for (int row = 3; row <= 7; ++row) {
        const int64_t n = std::count_if(disc.begin(), disc.end(), [&](const Cell &c) {
            return c.second == row && std::llabs(c.first - 10) <= half[row - 3];
        });
        EXPECT_EQ(n, 2 * half[row - 3] + 1) << row;
    }
    EXPECT_EQ(ellipse({30, 12}, 4, 4, 0, true), (Cells{{4, 4}}));
    // Compared as a list, so an outline of radius 0 must visit its one cell once, although the
    // plain walk stores it four times.
    EXPECT_EQ(ellipse({30, 12}, 4, 4, 0, false), (Cells{{4, 4}}));
    EXPECT_TRUE(ellipse({30, 12}, 4, 4, -1, true).empty());
    EXPECT_TRUE(ellipse({30, 12}, 4, 4, -3, false).empty());
}

// Every shape placed so that it crosses each edge and corner of a 7 x 5 grid, and inside it.
TEST(CanvasShapesTest, ClippedAtEveryEdgeCellByCell) {
    const Clip clip{7, 5};
    for (int64_t ax = -4; ax <= 10; ax += 2)
        for (int64_t ay = -4; ay <= 8; ay += 3)
            for (int64_t bx : {-3, 0, 3, 6, 9})
                for (int64_t by : {-2, 0, 4, 7}) {
                    SCOPED_TRACE(testing::Message() << ax << "," << ay << " " << bx << "," << by);
                    EXPECT_EQ(line(clip, ax, ay, bx, by), clipped(clip, walk_line(ax, ay, bx, by)));
                    // The offsets keep both sizes at 1 or more: widths run from 1 to 13 and
                    // heights from 1 to 10, wide enough to cross the whole grid.
                    const int64_t w = bx + 4, h = by + 3;
                    for (bool filled : {false, true})
                        EXPECT_EQ(rect(clip, ax, ay, w, h, filled),
                                  clipped(clip, walk_rect(ax, ay, w, h, filled)));
                }
    for (int64_t cx = -6; cx <= 12; cx += 3)
        for (int64_t cy = -4; cy <= 8; cy += 2)
            for (int64_t r = 0; r <= 6; ++r) {
                SCOPED_TRACE(testing::Message() << cx << "," << cy << " r " << r);
                EXPECT_EQ(ellipse(clip, cx, cy, r, true), clipped(clip, walk_filled(cx, cy, r)));
                EXPECT_EQ(as_set(ellipse(clip, cx, cy, r, false)),
                          as_set(clipped(clip, walk_outline(cx, cy, r))));
            }
}

// The outline's closed forms give the cells of the midpoint walk for every radius, wherever
// the grid lies on the ellipse (centre inside, on the flat top, on the steep side).
TEST(CanvasShapesTest, OutlineMatchesTheMidpointWalk) {
    const Clip clip{40, 12};
    for (int64_t r = 1; r <= 300; ++r) {
        // In turn: the centre inside the grid, the top of the ellipse on row 3, its left end at
        // column 5, and a centre beyond the top left corner. At r = 300 the last leaves the grid
        // wholly inside the ellipse, so no cells are expected.
        const int64_t centres[][2] = {{20, 6}, {20, r + 3}, {2 * r + 5, 6}, {-r, -r / 2}};
        // The centre is only added to the walk's cells, so one walk around the origin serves every
        // centre once it is moved.
        const Cells all = walk_outline(0, 0, r);
        for (const auto &c : centres) {
            Cells moved;
            for (const Cell &p : all) moved.emplace_back(p.first + c[0], p.second + c[1]);
            ASSERT_EQ(as_set(ellipse(clip, c[0], c[1], r, false)), as_set(clipped(clip, moved)))
                << "r " << r << " at " << c[0] << "," << c[1];
        }
    }
    // Few radii, because the walk's length grows with r. The products in walk_outline grow with
    // its fourth power: at 20000 they stay under 2.6e18, within int64_t, but doubling the radius
    // would overflow them.
    for (int64_t r : {1000, 4321, 20000}) {
        const Cells all = walk_outline(0, 0, r);
        for (const auto &c : {std::pair<int64_t, int64_t>{20, r + 2}, {2 * r - 3, 6},
                              {-int64_t(1.6 * r), int64_t(0.7 * r)}}) {
            Cells moved;
            for (const Cell &p : all) moved.emplace_back(p.first + c.first, p.second + c.second);
            ASSERT_EQ(as_set(ellipse(clip, c.first, c.second, r, false)),
                      as_set(clipped(clip, moved)))
                << "r " << r;
        }
    }
}

// Extreme values visit only cells of the grid, each shape at most a few times per cell.
TEST(CanvasShapesTest, ExtremeCoordinatesStayOnTheGrid) {
    const Clip clip{9, 6};
    // Held in 64 bits so that negating the lowest 32-bit value below gives 2147483648 instead of
    // overflowing.
    const int64_t lo = INT32_MIN, hi = INT32_MAX;
    const int64_t values[] = {lo, lo + 1, -1, 0, 3, hi - 1, hi};
    auto check = [&](const Cells &got) {
        for (const Cell &c : got) ASSERT_TRUE(clip.inside(c.first, c.second));
        // Four visits for each of the 54 cells at most, which bounds the work as well as the
        // positions: a walk along the unclipped shape would be billions of steps.
        EXPECT_LE(got.size(), size_t(4 * 9 * 6));
    };
    for (int64_t a : values)
        for (int64_t b : values) {
            check(line(clip, a, b, -b, a));
            check(line(clip, a, 2, b, 3));
            check(rect(clip, a, b, hi, hi, true));
            // Positive a or b turns into a negative size here, and the lowest value into one just
            // past the 32-bit range.
            check(rect(clip, a, b, -a, -b, false));
            check(ellipse(clip, a, b, hi, true));
            check(ellipse(clip, a, b, hi, false));
            check(ellipse(clip, 4, 3, b, false));
        }
    // A huge outline whose bottom passes through the grid still shows there.
    const int64_t r = hi;
    // The centre lies r rows above row 3, so the lowest row of the outline is 3 - r + r = 3.
    const Cells rim = ellipse(clip, 4, 3 - r, r, false);
    // Needed beside check, which an empty list would pass.
    EXPECT_FALSE(rim.empty());
    check(rim);
    // A line from far outside shows the cells the walk would give.
    EXPECT_EQ(line(clip, -1000000, 2, 1000000, 2).size(), 9u);
}

TEST(CanvasShapesTest, AStoppedVisitEndsTheShape) {
    int calls = 0;
    // Returns true for calls 1 and 2 and false for the third. It captures nothing and counts
    // through ctx, like collect.
    auto stop_at_three = [](void *ctx, int64_t, int64_t) { return ++*static_cast<int *>(ctx) < 3; };
    EXPECT_FALSE(dulm::canvas::rect_cells({9, 9}, 0, 0, 5, 5, true, stop_at_three, &calls));
    // The block has 25 cells, so exactly 3 calls show that nothing is visited after the refusal.
    EXPECT_EQ(calls, 3);
    // The counter must start again, or the line's first visit would already be refused.
    calls = 0;
    EXPECT_FALSE(dulm::canvas::line_cells({9, 9}, 0, 0, 8, 8, stop_at_three, &calls));
    EXPECT_EQ(calls, 3);
}

}  // namespace
