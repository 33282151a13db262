// Geometry: fractions, layout rectangles, scrollable parents, outside values that are not
// numbers or too large, slot and rectangle setters, and screen metrics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/scene/buffer_extra.h"
#include "support/counting_builder.h"
#include "engine/scene/scene_internal.h"

namespace {

// Checks how the engine turns fractions of the terminal or parent, or a rectangle in cells, into a
// buffer's place and size, and how that place is clipped to the screen. A typical test writes a
// parent's geometry straight into its fields, has the engine resolve a child and compares the four
// resulting integers. Because the child is computed from the parent's stored numbers, a parent
// must be placed before its child is resolved. Other tests watch redraw generations and cleared
// widths to see which buffers a setter marks. Terminal size is shared through dulm_registry, and
// the root expectations rest on 80 by 25.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Field order matters, because expected values are brace-initialized as left, top, width, height.
// The defaulted comparison lets one EXPECT_EQ check the four together.
struct Geo {
    int left, top, width, height;
    bool operator==(const Geo &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Geo. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Geo &g, std::ostream *os) {
    *os << "(" << g.left << ", " << g.top << ") " << g.width << "x" << g.height;
}

class GeometryTest : public SceneModelTest {
protected:
    // Runs the resolver outside the content pass and copies the outcome out of the buffer's
    // fields. For a buffer that was set by hand with place, this overwrites those numbers.
    Geo resolve(int uid) {
        DulmBuffer *b = buffer(uid);
        dulm_resolve_geometry(b);
        return {b->margin_left, b->margin_top, b->width, b->height};
    }
    // Writes the fields directly, so no setter runs: nothing is marked for redraw and no child is
    // refreshed. That lets a test pin a parent at chosen numbers, which hold until the parent
    // itself is resolved.
    void place(int uid, int left, int top, int w, int h) {
        DulmBuffer *b = buffer(uid);
        b->margin_left = left;
        b->margin_top = top;
        b->width = w;
        b->height = h;
    }
    // The first pair is the origin before clipping and may lie off screen. The other four bound
    // the visible part, with right and bottom exclusive: a left of 12 and a width of 20 give a
    // right of 32.
    struct Metrics {
        int ol, ot, vl, vt, vr, vb;
    };
    // The result starts zeroed and a failing call is reported without ending the test, so after an
    // error the caller compares against zeros rather than garbage.
    Metrics metrics(int uid) {
        Metrics m{};
        EXPECT_EQ(dulm_buffer_get_screen_metrics_by_uid(uid, &m.ol, &m.ot, &m.vl, &m.vt, &m.vr, &m.vb),
                  0);
        return m;
    }
};

}  // namespace

TEST_F(GeometryTest, RootFractionsOfTheTerminal) {
    struct Case {
        const char *what;
        // The top fraction comes before the left one, as in make, while the expected Geo starts
        // with left. For "half, a quarter in", 0.25 of 25 rows is 6.25, so top is 6, and 0.25 of
        // 80 columns gives left 20.
        float w, h, mt, ml;
        Geo want;
    };
    const int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    const Case cases[] = {
        {"whole terminal", 1, 1, 0, 0, {0, 0, 80, 25}},
        {"half, a quarter in", 0.5f, 0.5f, 0.25f, 0.25f, {20, 6, 40, 12}},
        {"truncated toward zero", 0.33f, 0.33f, -0.33f, -0.01f, {0, -8, 26, 8}},
        {"negative size is 0", -0.5f, -1, 0, 0, {0, 0, 0, 0}},
        {"not a number is 0", kNaN, kNaN, kNaN, kNaN, {0, 0, 0, 0}},
        {"infinities saturate", kInf, kInf, -kInf, kInf, {kMax, kMin, kMax, kMax}},
        {"huge products saturate", 1e30f, 1e8f, -1e30f, 2.7e7f, {kMax, kMin, kMax, kMax}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The inputs hit the conversion edges: -0.01 of 80 is -0.8 and truncates to 0, not -1,
        // while 2.7e7 times 80 is 2.16e9, just past INT32_MAX, and has to saturate.
        int uid = make("main", c.w, c.h, c.mt, c.ml);
        EXPECT_EQ(resolve(uid), c.want);
    }
}

TEST_F(GeometryTest, ChildrenResolveInTheirParentsContentArea) {
    int parent = make();
    int child = make("main", 0.5f, 0.5f, 0.5f, 0.25f);
    ASSERT_EQ(dulm_set_buffer_parent("main", child, parent), 0);
    place(parent, 5, 4, 40, 10);
    // Left is 5 + 0.25 * 40 = 15 and top is 4 + 0.5 * 10 = 9; the size is half of 40 by 10. The
    // parent's own fractions play no part, only its stored place.
    EXPECT_EQ(resolve(child), (Geo{15, 9, 20, 5}));

    // An active rectangle replaces the fractions for both place and size: 5 + 2 and 4 + 1 give (7,
    // 5). Negative offsets are kept, so the next one puts the child left of and above its parent.
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(child, 2, 1, 10, 3), 0);
    EXPECT_EQ(resolve(child), (Geo{7, 5, 10, 3}));
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(child, -3, -2, 10, 3), 0);
    EXPECT_EQ(resolve(child), (Geo{2, 2, 10, 3}));

    // A parent without columns gives its own place, with no columns: the fractions take
    // nothing of its width, and the child stands at the parent's place, not the window's.
    place(parent, 5, 4, 0, 10);
    // The fractions count again only once the rectangle is cleared; with it active the child would
    // keep its fixed 10 columns.
    ASSERT_EQ(dulm_clear_buffer_layout_rect_by_uid(child), 0);
    EXPECT_EQ(resolve(child), (Geo{5, 9, 0, 5}));
}

TEST_F(GeometryTest, ScrollableParentsMoveTheOriginAndMayGiveAContentSize) {
    int scroller = make_scroll();
    int child = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, scroller), 0);
    place(scroller, 5, 4, 30, 10);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(child, 2, 1, 10, 3), 0);
    // The scroller's initial insets of one cell shift the content origin: 5 + 1 + 2 = 8 and 4 + 1
    // + 1 = 6.
    EXPECT_EQ(resolve(child), (Geo{8, 6, 10, 3}));

    CountingState *s = counting::state_of(scroller);
    // These writes go to the scroller's live state and mark nothing; the next resolve of the child
    // reads them afresh, so left becomes 5 + 3 = 8.
    s->inset_left = 3;
    s->inset_top = 0;
    s->scroll_y = 50;  // scrolling is not part of the resolved position
    ASSERT_EQ(dulm_clear_buffer_layout_rect_by_uid(child), 0);
    EXPECT_EQ(resolve(child), (Geo{8, 4, 30, 10}));
    // The child fills its parent's area, so its width follows the content width of 100, while the
    // height falls back to the scroller's 10 rows.
    s->content_w = 100;
    s->content_h = -4;  // only positive sizes replace the area
    EXPECT_EQ(resolve(child), (Geo{8, 4, 100, 10}));
}

TEST_F(GeometryTest, AContentAreaBeyond32BitsIsCheckedAgainEveryTime) {
    // A container's last content area is kept in 32 bits. One past that range is not kept:
    // a later area that reads alike in 32 bits (2^32 - 2 and -2) still moves its children.
    int scroller = make_scroll();
    int child = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, scroller), 0);
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(child, 0, 0, 4, 1), 0);
    CountingState *s = counting::state_of(scroller);
    s->inset_top = 0;
    struct Case {
        int margin_left, inset_left;
        int want_left;  // where the child lands (saturated)
    };
    // The order of the cases is the point: INT32_MAX twice sums to 2^32 - 2, and -3 + 1 is -2,
    // which has the same low 32 bits. A comparison of truncated values would see no change in the
    // second round and leave the child where it was.
    for (const Case &c : {Case{INT32_MAX, INT32_MAX, INT32_MAX}, Case{-3, 1, -2}}) {
        SCOPED_TRACE(c.margin_left);
        place(scroller, c.margin_left, 0, 30, 10);
        s->inset_left = c.inset_left;
        dulm::refresh_children_geometry(buffer(scroller));
        // The child's geometry is marked to be resolved again (its size cleared).
        EXPECT_EQ(buffer(child)->width, 0);
        EXPECT_EQ(resolve(child), (Geo{c.want_left, 0, 4, 1}));
    }
}

// A root placed in cells stands at its rectangle, wherever that lies against the terminal;
// under a parent the same rectangle counts from the parent's content area, and back among
// the roots again from the screen's origin (a new parent clears the rectangle: it is set
// again each time).
TEST_F(GeometryTest, ARootStandsAtItsRectangle) {
    struct Case {
        const char *what;
        int left, top, width, height;
        Geo want;
    };
    const int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    const Case cases[] = {
        {"inside the terminal", 3, 2, 10, 1, {3, 2, 10, 1}},
        {"above and left of it", -5, -2, 4, 3, {-5, -2, 4, 3}},
        {"past its far corner", 78, 24, 30, 10, {78, 24, 30, 10}},
        {"a negative size is 0", 1, 1, -4, -1, {1, 1, 0, 0}},
        {"the 32-bit ends", kMax, kMin, kMax, 0, {kMax, kMin, kMax, 0}},
    };
    const int parent = make();
    place(parent, 5, 4, 40, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fractions differ from every rectangle in the table: were they used, the root would
        // come out as 40x12 at (20, 6).
        const int uid = make("main", 0.5f, 0.5f, 0.25f, 0.25f);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, c.left, c.top, c.width, c.height), 0);
        EXPECT_EQ(resolve(uid), c.want);
        ASSERT_EQ(dulm_set_buffer_parent("main", uid, parent), 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, c.left, c.top, c.width, c.height), 0);
        const Geo under = resolve(uid);
        // The sum is taken in 64 bits, since 5 + INT32_MAX would overflow an int. It saturates to
        // INT32_MAX, while 4 + INT32_MIN still fits and stays exact.
        EXPECT_EQ(under.left, dulm::saturate32(int64_t{5} + c.left));
        EXPECT_EQ(under.top, dulm::saturate32(int64_t{4} + c.top));
        EXPECT_EQ(under.width, c.want.width);
        ASSERT_EQ(dulm_set_buffer_parent("main", uid, -1), 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, c.left, c.top, c.width, c.height), 0);
        EXPECT_EQ(resolve(uid), c.want);
    }
}

TEST_F(GeometryTest, HugeRectangleOffsetsSaturate) {
    int parent = make();
    int child = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, parent), 0);
    place(parent, INT32_MAX - 1, INT32_MIN + 1, 10, 10);
    // Both sums leave the 32-bit range, one at each end, so they must stop at the limits instead
    // of wrapping to the opposite side. The negative width becomes 0 independently of that.
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(child, INT32_MAX, INT32_MIN, -4, INT32_MAX), 0);
    EXPECT_EQ(resolve(child), (Geo{INT32_MAX, INT32_MIN, 0, INT32_MAX}));
}

TEST_F(GeometryTest, ResizingOutsideTheContentPassDropsTheCells) {
    int uid = make();
    DulmBuffer *b = buffer(uid);
    resolve(uid);
    give_cells(uid);
    // Cleared by hand so that the value 1 further down can only come from the resize.
    b->required_redraw = 0;
    int32_t gen = b->redraw_generation;
    resolve(uid);  // same size: cells stay
    EXPECT_NE(b->pixels, nullptr);
    EXPECT_EQ(b->redraw_generation, gen);

    // A narrower terminal changes the root's resolved width from 80 to 60. Cells laid out for the
    // old width no longer fit, so the pointer, the ownership flag and the cell count must be reset
    // together.
    dulm_registry.term_width = 60;
    resolve(uid);
    EXPECT_EQ(b->width, 60);
    EXPECT_EQ(b->pixels, nullptr);
    EXPECT_EQ(b->pixels_owned, 0);
    EXPECT_EQ(dulm::extra(b).pixel_count, 0);
    EXPECT_EQ(b->redraw_generation, gen + 1);
    EXPECT_EQ(b->required_redraw, 1);

    // The content pass rebuilds the cells itself and keeps them meanwhile.
    give_cells(uid);
    dulm_registry.term_width = 70;
    dulm_resolve_geometry_in_pass(b);
    EXPECT_EQ(b->width, 70);
    EXPECT_NE(b->pixels, nullptr);
    // Both entry points have to accept a null buffer and simply return.
    dulm_resolve_geometry(nullptr);
    dulm_resolve_geometry_in_pass(nullptr);
}

TEST_F(GeometryTest, RectangleSettersMarkOnlyOnChange) {
    int parent = make();
    int child = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, parent), 0);
    // Gives the child a nonzero width, so that the 0 seen after the setter proves its geometry was
    // marked unresolved.
    place(child, 0, 0, 5, 5);
    int32_t gen = buffer(child)->redraw_generation;
    int32_t parent_gen = buffer(parent)->redraw_generation;
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(child, 1, 2, -3, 4), 0);
    // A reference into the live buffer, not a copy: the checks after the clear below read the new
    // values through it.
    const DulmLayoutRect &r = buffer(child)->layout_rect;
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.offset_left, 1);
    EXPECT_EQ(r.offset_top, 2);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 4);
    EXPECT_EQ(buffer(child)->width, 0);
    EXPECT_EQ(buffer(child)->redraw_generation, gen + 1);
    // Clamping comes before the comparison: -7 becomes 0, equal to the stored width, so the
    // generation must not move.
    ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(child, 1, 2, -7, 4), 0);  // same after clamping
    EXPECT_EQ(buffer(child)->redraw_generation, gen + 1);
    EXPECT_EQ(buffer(parent)->redraw_generation, parent_gen);  // the parent is not marked

    ASSERT_EQ(dulm_clear_buffer_layout_rect_by_uid(child), 0);
    EXPECT_EQ(r.active, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_EQ(buffer(child)->redraw_generation, gen + 2);
    ASSERT_EQ(dulm_clear_buffer_layout_rect_by_uid(child), 0);
    EXPECT_EQ(buffer(child)->redraw_generation, gen + 2);
}

TEST_F(GeometryTest, SlotAndGridSetters) {
    int parent = make();
    int child = make();
    int grandchild = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, parent), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", grandchild, child), 0);
    place(grandchild, 0, 0, 3, 3);
    int32_t parent_gen = buffer(parent)->redraw_generation;

    DulmLayoutSlot slot;
    // Writing back the slot just read is the no-change case. It also gives a complete slot to
    // edit, so the later set differs only in the fields changed here.
    ASSERT_EQ(dulm_get_buffer_layout_slot_by_uid(child, &slot), 0);
    ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(child, &slot), 0);  // unchanged: no marks
    EXPECT_EQ(buffer(parent)->redraw_generation, parent_gen);
    EXPECT_EQ(buffer(grandchild)->width, 3);

    slot.grow = 2.5f;
    slot.min_w = -9;  // not clamped
    ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(child, &slot), 0);
    DulmLayoutSlot back;
    ASSERT_EQ(dulm_get_buffer_layout_slot_by_uid(child, &back), 0);
    EXPECT_EQ(back.grow, 2.5f);
    EXPECT_EQ(back.min_w, -9);
    EXPECT_EQ(buffer(parent)->redraw_generation, parent_gen + 1);
    EXPECT_EQ(buffer(grandchild)->width, 0);  // the subtree is unresolved

    // Negative cells clamp to 0 and spans below 1 clamp to 1. That equals the placement the child
    // already has, so the parent's generation stays put, and the grow value set earlier survives.
    ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(child, -3, -1, 0, -5), 0);
    ASSERT_EQ(dulm_get_buffer_layout_slot_by_uid(child, &back), 0);
    EXPECT_EQ(back.grid_row, 0);
    EXPECT_EQ(back.grid_col, 0);
    EXPECT_EQ(back.row_span, 1);
    EXPECT_EQ(back.col_span, 1);
    EXPECT_EQ(back.grow, 2.5f);
    EXPECT_EQ(buffer(parent)->redraw_generation, parent_gen + 1);  // nothing changed
    ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(child, 2, 1, 3, 1), 0);
    ASSERT_EQ(dulm_get_buffer_layout_slot_by_uid(child, &back), 0);
    EXPECT_EQ(back.grid_row, 2);
    EXPECT_EQ(back.row_span, 3);
    EXPECT_EQ(buffer(parent)->redraw_generation, parent_gen + 2);
}

TEST_F(GeometryTest, ByUidErrors) {
    int uid = make();
    DulmLayoutSlot slot{};
    int x;
    // Zero and negative uids are rejected as arguments, distinct from a positive uid that belongs
    // to no buffer, which is reported as not found.
    for (int bad : {0, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(dulm_get_buffer_layout_slot_by_uid(bad, &slot), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_set_buffer_layout_slot_by_uid(bad, &slot), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_set_buffer_grid_placement_by_uid(bad, 0, 0, 1, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(bad, 0, 0, 1, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_clear_buffer_layout_rect_by_uid(bad), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_buffer_get_screen_metrics_by_uid(bad, &x, &x, &x, &x, &x, &x),
                  DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_buffer_get_screen_rect_by_uid(bad, &x, &x, &x, &x), DULM_ERR_INVALID_ARGUMENT);
    }
    int missing = uid + 1;
    EXPECT_EQ(dulm_get_buffer_layout_slot_by_uid(missing, &slot), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_set_buffer_layout_slot_by_uid(missing, &slot), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_set_buffer_grid_placement_by_uid(missing, 0, 0, 1, 1), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(missing, 0, 0, 1, 1), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_clear_buffer_layout_rect_by_uid(missing), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_buffer_get_screen_metrics_by_uid(missing, &x, &x, &x, &x, &x, &x),
              DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_get_buffer_layout_slot_by_uid(uid, nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_set_buffer_layout_slot_by_uid(uid, nullptr), DULM_ERR_INVALID_ARGUMENT);
}

TEST_F(GeometryTest, ScreenMetricsOfARootClipToTheScreen) {
    int uid = make();
    // The buffer would reach column 90 and row 30; the visible part is cut to 80 and 24, while the
    // origin is unchanged.
    place(uid, 70, 20, 20, 10);
    Metrics m = metrics(uid);
    EXPECT_EQ(m.ol, 70);
    EXPECT_EQ(m.ot, 20);
    EXPECT_EQ(m.vl, 70);
    EXPECT_EQ(m.vt, 20);
    EXPECT_EQ(m.vr, 80);
    EXPECT_EQ(m.vb, 24);  // the last row is not part of the screen
    int l, t, r, b;
    ASSERT_EQ(dulm_buffer_get_screen_rect_by_uid(uid, &l, &t, &r, &b), 0);
    EXPECT_EQ(l, 70);
    EXPECT_EQ(r, 80);
    EXPECT_EQ(b, 24);
    // Each output pointer is optional, so a caller may pass null for values it does not need.
    EXPECT_EQ(dulm_buffer_get_screen_metrics_by_uid(uid, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr),
              0);
    // Leaving out the last row must not empty a terminal of one row, so the bottom stays 1. A
    // negative width counts as 0 columns.
    dulm_registry.term_height = 1;
    dulm_registry.term_width = -5;
    m = metrics(uid);
    EXPECT_EQ(m.vr, 0);
    EXPECT_EQ(m.vb, 1);
}

TEST_F(GeometryTest, ScrolledAncestorsMoveAndClipTheirDescendants) {
    int scroller = make_scroll();
    int plain = make();
    int child = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", plain, scroller), 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", child, plain), 0);
    place(scroller, 10, 5, 30, 12);  // viewport: x 11..38, y 6..15
    place(plain, 11, 6, 28, 40);     // not scrollable: neither moves nor clips
    place(child, 12, 8, 20, 30);
    counting::state_of(scroller)->scroll_y = 5;
    // Scrolling by 5 moves the top from 8 to 3, and the viewport cuts the visible top to 6. The
    // bottom would be 3 + 30 = 33 but stops at 16, one past the viewport's last row.
    Metrics m = metrics(child);
    EXPECT_EQ(m.ol, 12);
    EXPECT_EQ(m.ot, 3);
    EXPECT_EQ(m.vl, 12);
    EXPECT_EQ(m.vt, 6);
    EXPECT_EQ(m.vr, 32);
    EXPECT_EQ(m.vb, 16);

    counting::state_of(scroller)->scroll_x = 40;  // scrolled out entirely: empty rectangle
    m = metrics(child);
    // The left edge is 12 - 40 = -28 and the right edge -8, wholly left of the viewport. Callers
    // must treat right <= left as empty, so the exact bounds are not pinned.
    EXPECT_EQ(m.ol, -28);
    EXPECT_LE(m.vr, m.vl);
}
