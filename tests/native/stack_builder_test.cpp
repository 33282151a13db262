// Row and Column: the flex layout (sizes, growing, shrinking, justification, cross axis),
// the widget functions and the background.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "container_harness.h"

namespace {

// What one child of a table case asks for. The two mods are fractions: along the main axis of the
// space left after the gaps, so 0.5 in 21 cells with one gap of 1 gives 10, and across it of the
// inner size, so 0.35 of 10 rows gives 3.
struct ChildSpec {
    DulmLayoutSlot slot = default_slot();
    float width_mod = 0.0f;
    float height_mod = 0.0f;
};

// A basis of -1 sets no base size of its own, so such a child starts from its fraction, here 0,
// and gets its cells by growing. Cases that need the weights alone to decide pass a basis of 0.
ChildSpec grow(float g, int basis = -1) {
    ChildSpec c;
    c.slot.grow = g;
    c.slot.basis = basis;
    return c;
}
// Grow is 0, but the default shrink weight stays, so these children still give way when the space
// is short: two of basis 8 in 10 cells do not keep 16.
ChildSpec basis(int b) { return grow(0.0f, b); }

// One row of the layout table: the container's settings, its children and the rectangles they must
// get. The test indexes want by child without a bounds check, so each case needs at least one
// rectangle per child, in the same order. Justify counts start, centre, end, space between as 0 to
// 3; align 3 is stretch.
struct StackCase {
    const char *what;
    const char *builder;
    int width, height;
    int gap, justify, align;
    int pad[4];  // left, top, right, bottom
    std::vector<ChildSpec> children;
    std::vector<Placed> want;
};

// The spec comes in by value, so the edit changes a copy, which is then returned. Only lambdas
// without a capture convert to this function pointer, which is enough to set slot fields inside
// the table's initialiser.
ChildSpec with(ChildSpec c, void (*edit)(ChildSpec &)) {
    edit(c);
    return c;
}

// Built on the first call and shared afterwards, so callers get a constant reference. Two cases
// traced: in "space between: the first gaps take the remainder", 12 cells less 4 children and 3
// gaps leave 5, which widens the gaps to 3, 3 and 2 and puts the children at 0, 4, 8 and 11. In
// the column case, 20 rows less a gap and two bases of 2 leave 15, split 8 and 7, so the heights
// are 10 and 9.
const std::vector<StackCase> &stack_cases() {
    static const std::vector<StackCase> cases = {
        {"three growers share 20 cells with gap 1", "RowBuilder", 20, 3, 1, 0, 3, {},
         {grow(1), grow(1), grow(1)},
         {{0, 0, 6, 3}, {7, 0, 6, 3}, {14, 0, 6, 3}}},
        {"padding moves and narrows the inner area", "RowBuilder", 20, 5, 1, 0, 3, {2, 1, 3, 1},
         {grow(1), grow(1), grow(1)},
         {{2, 1, 5, 3}, {8, 1, 4, 3}, {13, 1, 4, 3}}},
        {"weights 1 and 2 in 10 cells", "RowBuilder", 10, 1, 0, 0, 3, {},
         {grow(1, 0), grow(2, 0)}, {{0, 0, 3, 1}, {3, 0, 7, 1}}},
        {"the first of equal accumulators wins", "RowBuilder", 10, 1, 0, 0, 3, {},
         {grow(1, 0), grow(1, 0), grow(1, 0)}, {{0, 0, 4, 1}, {4, 0, 3, 1}, {7, 0, 3, 1}}},
        {"a grower stops at its maximum; the rest stays free", "RowBuilder", 10, 1, 0, 0, 3, {},
         {with(grow(1, 0), [](ChildSpec &c) { c.slot.max_w = 2; }), grow(1, 0)},
         {{0, 0, 2, 1}, {2, 0, 4, 1}}},
        {"a maximum of 0 never grows", "RowBuilder", 10, 1, 0, 0, 3, {},
         {with(grow(1, 0), [](ChildSpec &c) { c.slot.max_w = 0; }), grow(1, 0)},
         {{0, 0, 0, 1}, {0, 0, 2, 1}}},
        {"the maximum wins over the minimum", "RowBuilder", 20, 1, 0, 0, 3, {},
         {with(basis(5),
               [](ChildSpec &c) {
                   // The limits contradict each other on purpose: the basis of 5 is raised to 8 by
                   // the minimum and then cut to 6, so the maximum has to be applied last.
                   c.slot.min_w = 8;
                   c.slot.max_w = 6;
               })},
         {{0, 0, 6, 1}}},
        {"a deficit shrinks down to the minimum", "RowBuilder", 10, 1, 0, 0, 3, {},
         {with(basis(8), [](ChildSpec &c) { c.slot.min_w = 6; }), basis(8)},
         {{0, 0, 6, 1}, {6, 0, 4, 1}}},
        {"no shrink weight: the children reach past the area", "RowBuilder", 10, 1, 0, 0, 3, {},
         {with(basis(8), [](ChildSpec &c) { c.slot.shrink = 0.0f; }),
          with(basis(8), [](ChildSpec &c) { c.slot.shrink = 0.0f; })},
         {{0, 0, 8, 1}, {8, 0, 8, 1}}},
        {"the main fraction of the available space", "RowBuilder", 21, 1, 1, 0, 3, {},
         {{default_slot(), 0.5f, 0.0f}, {default_slot(), 0.25f, 0.0f}},
         {{0, 0, 10, 1}, {11, 0, 5, 1}}},
        {"justify start", "RowBuilder", 20, 1, 2, 0, 3, {}, {basis(4), basis(4)},
         {{0, 0, 4, 1}, {6, 0, 4, 1}}},
        {"justify centre", "RowBuilder", 20, 1, 2, 1, 3, {}, {basis(4), basis(4)},
         {{5, 0, 4, 1}, {11, 0, 4, 1}}},
        {"justify end", "RowBuilder", 20, 1, 2, 2, 3, {}, {basis(4), basis(4)},
         {{10, 0, 4, 1}, {16, 0, 4, 1}}},
        {"justify space between", "RowBuilder", 20, 1, 2, 3, 3, {}, {basis(4), basis(4)},
         {{0, 0, 4, 1}, {16, 0, 4, 1}}},
        {"space between: the first gaps take the remainder", "RowBuilder", 12, 1, 1, 3, 3, {},
         {basis(1), basis(1), basis(1), basis(1)},
         {{0, 0, 1, 1}, {4, 0, 1, 1}, {8, 0, 1, 1}, {11, 0, 1, 1}}},
        {"centre with leftover 5 starts at 2", "RowBuilder", 10, 1, 0, 1, 3, {}, {basis(5)},
         {{2, 0, 5, 1}}},
        {"space between with one child starts at 0", "RowBuilder", 10, 1, 0, 3, 3, {},
         {basis(5)}, {{0, 0, 5, 1}}},
        {"stretch ignores the cross fraction", "RowBuilder", 10, 10, 0, 0, 3, {},
         {{basis(2).slot, 0.0f, 0.35f}}, {{0, 0, 2, 10}}},
        {"centred by align_self with a cross fraction", "RowBuilder", 10, 10, 0, 0, 3, {},
         {{with(basis(2), [](ChildSpec &c) { c.slot.align_self = 1; }).slot, 0.0f, 0.35f}},
         {{0, 3, 2, 3}}},
        {"end with a cross maximum", "RowBuilder", 10, 10, 0, 0, 3, {},
         {with(basis(2),
               [](ChildSpec &c) {
                   // The child sits at the end of the cross axis after its height is capped: 10
                   // rows less 4 gives y = 6. Aligning before capping would give another y.
                   c.slot.align_self = 2;
                   c.slot.max_h = 4;
               })},
         {{0, 6, 2, 4}}},
        {"an align_self outside the set behaves as start", "RowBuilder", 10, 10, 0, 0, 3, {},
         {{with(basis(2), [](ChildSpec &c) { c.slot.align_self = -2; }).slot, 0.0f, 0.5f}},
         {{0, 0, 2, 5}}},
        {"the container's align, with a cross minimum", "RowBuilder", 10, 10, 0, 0, 1, {},
         {{with(basis(2), [](ChildSpec &c) { c.slot.min_h = 6; }).slot, 0.0f, 0.2f}},
         {{0, 2, 2, 6}}},
        {"a column lays out from top to bottom", "ColumnBuilder", 4, 20, 1, 2, 0, {1, 0, 0, 0},
         {{grow(1, 2).slot, 0.5f, 0.0f}, grow(1, 2)},
         {{1, 0, 1, 10}, {1, 11, 3, 9}}},
        {"huge bases shrink to the space in bounded time", "RowBuilder", 20, 1, 0, 0, 3, {},
         {basis(INT32_MAX), basis(INT32_MAX)}, {{0, 0, 10, 1}, {10, 0, 10, 1}}},
        {"a huge minimum saturates without freezing", "RowBuilder", 20, 1, 0, 0, 3, {},
         {with(basis(0), [](ChildSpec &c) { c.slot.min_w = INT32_MAX; }), grow(1)},
         {{0, 0, 1 << 20, 1}, {1 << 20, 0, 0, 1}}},
    };
    return cases;
}

class StackTest : public ContainerTest {};

// Runs the whole table inside one test, so the scene must be renewed by hand for each case, and
// the trace names the case that failed.
TEST_F(StackTest, LayoutTable) {
    for (const StackCase &c : stack_cases()) {
        SCOPED_TRACE(c.what);
        // The framework has already called SetUp for the first case, so the old scene is torn down
        // before a new one is made. The last case is left to the framework's own TearDown.
        TearDown();
        SetUp();
        make_container(c.builder, c.width, c.height);
        // The settings go in before the children exist; a refused setting ends the test at once,
        // since the rectangles would then mean nothing.
        ASSERT_EQ(dulm_stack_set_gap(container, c.gap), 0);
        ASSERT_EQ(dulm_stack_set_justify(container, c.justify), 0);
        ASSERT_EQ(dulm_stack_set_align(container, c.align), 0);
        ASSERT_EQ(dulm_stack_set_padding(container, c.pad[0], c.pad[1], c.pad[2], c.pad[3]), 0);
        std::vector<int> uids;
        // Children are created in table order, so uids[i], the i-th child and want[i] belong
        // together.
        for (const ChildSpec &k : c.children) uids.push_back(child(k.slot, k.width_mod, k.height_mod));
        const auto start = std::chrono::steady_clock::now();
        // A single pass must settle the layout, as the rectangles are read straight after it.
        lay_out();
        // Not a timing assertion: a runaway loop would take minutes, not seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        for (size_t i = 0; i < uids.size(); ++i) {
            // Checked apart from the position, so a rectangle that was never activated is reported
            // as such.
            EXPECT_EQ(rect(uids[i]).active, 1) << i;
            EXPECT_EQ(placed(rect(uids[i])), c.want[i]) << "child " << i;
        }
    }
}

TEST_F(StackTest, AChildThatVanishedKeepsTheDefaultSlot) {
    make_container("RowBuilder", 10, 2);
    const int a = child(grow(1).slot);
    const int b = child(grow(1).slot);
    DulmBuffer *row = buffer(container_uid);
    // The test writes a third entry straight into the array, past the count of 2, so the room for
    // it must already be there.
    ASSERT_GE(row->children_capacity, 3);
    // A uid without a buffer in the children list: it counts as a child of base 0 that
    // cannot grow (grow 0.0), and its rectangle call fails without stopping the layout.
    row->children[2] = row->children[1];
    // The unknown uid stands between the two real ones, so the second real child only gets its
    // place if the layout carries on past the failure.
    row->children[1] = 9999;
    row->children_count = 3;
    lay_out();
    // The list is put back before anything else reads it, so the teardown meets real uids only.
    row->children[1] = row->children[2];
    row->children_count = 2;
    // The two growers share all 10 cells, 5 each: the unknown entry took none.
    EXPECT_EQ(placed(rect(a)), (Placed{0, 0, 5, 2}));
    EXPECT_EQ(placed(rect(b)), (Placed{5, 0, 5, 2}));
}

TEST_F(StackTest, ARowWithoutChildrenPlacesNothing) {
    make_container("RowBuilder", 10, 2);
    lay_out();  // nothing to do, nothing to crash on
    DulmBuffer none{};
    // The layout slot is called directly, once without an object and once without a buffer; it has
    // to return in both cases without touching the missing one.
    container->builder->desc->layout(nullptr, &none);
    container->builder->desc->layout(container, nullptr);
}

// Follows one container through a chain of setter calls. Each expectation depends on the values
// the earlier calls stored, so the order of the lines matters.
TEST_F(StackTest, SettersStoreAndLayOutAnewOnlyOnAChange) {
    make_container("RowBuilder", 10, 2);
    const int kid = child();
    auto relayout = [&](int status) { return relaid(kid, status); };
    buffer(kid)->width = 7;
    EXPECT_TRUE(relayout(dulm_stack_set_gap(container, 2)));
    EXPECT_FALSE(relayout(dulm_stack_set_gap(container, 2)));
    EXPECT_TRUE(relayout(dulm_stack_set_gap(container, -5)));  // stored as 0
    EXPECT_FALSE(relayout(dulm_stack_set_gap(container, 0)));
    // Negative sides are stored as 0, which is why the next call with 0, 2, 0, 4 counts as no
    // change.
    EXPECT_TRUE(relayout(dulm_stack_set_padding(container, -1, 2, -3, 4)));
    EXPECT_FALSE(relayout(dulm_stack_set_padding(container, 0, 2, 0, 4)));
    EXPECT_FALSE(relayout(dulm_stack_set_align(container, 3)));  // a new stack stretches
    EXPECT_TRUE(relayout(dulm_stack_set_align(container, 0)));
    EXPECT_FALSE(relayout(dulm_stack_set_justify(container, 0)));
    EXPECT_TRUE(relayout(dulm_stack_set_justify(container, 2)));
    // The accepted values are 0 to 3, so 4 and -1 lie just outside on either side. A refused value
    // must leave the stored one alone, which the two calls after the loop show by finding nothing
    // to change.
    for (int bad : {4, -1, INT32_MIN}) {
        EXPECT_EQ(dulm_stack_set_justify(container, bad), DULM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(dulm_stack_set_align(container, bad), DULM_ERR_OUT_OF_RANGE);
    }
    EXPECT_FALSE(relayout(dulm_stack_set_justify(container, 2)));  // the old value stayed
    EXPECT_FALSE(relayout(dulm_stack_set_align(container, 0)));
    EXPECT_FALSE(relayout(dulm_stack_set_bg(container, 1, 2, 3)));  // no new layout
    // The stored values, seen through the layout: padding left 0, top 2; justify end.
    DulmLayoutSlot s = default_slot();
    // A fixed width of 4 leaves 6 of the 10 cells free, so justify end shows as x = 6.
    s.basis = 4;
    ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(kid, &s), 0);
    // The old height of 2 is less than the top and bottom padding of 2 and 4 together. With 8
    // rows, 2 remain inside, at y = 2.
    resize(10, 8);
    lay_out();
    EXPECT_EQ(placed(rect(kid)), (Placed{6, 2, 4, 2}));
}

// Covers a null object and a zeroed one that has no state; both get the same error from each
// function.
TEST_F(StackTest, MissingObjectOrState) {
    DulmObject stateless{};
    for (DulmObject *o : {static_cast<DulmObject *>(nullptr), &stateless}) {
        EXPECT_EQ(dulm_stack_set_gap(o, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_stack_set_padding(o, 1, 1, 1, 1), DULM_ERR_INVALID_ARGUMENT);
        // 9 is out of range as well, so this also fixes the order of the checks: the object comes
        // before the value.
        EXPECT_EQ(dulm_stack_set_justify(o, 9), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_stack_set_align(o, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_stack_set_bg(o, 1, 1, 1), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_stack_clear_bg(o), DULM_ERR_INVALID_ARGUMENT);
    }
}

TEST(StackDrawTest, BackgroundIsOptional) {
    for (const DulmBuilderDesc *d : {dulm_row_builder(), dulm_column_builder()}) {
        LoneWidget w(d, 3, 2);
        // Drawing does not use up the dirty mark: input still reports 1 after it, and that report
        // is what clears the mark.
        ASSERT_NE(w.draw(), nullptr);
        EXPECT_EQ(w.input(), 1);  // a new stack is dirty
        EXPECT_EQ(w.input(), 0);
        // 3 by 2 gives 6 cells. Without a background each holds a space and sets neither colour.
        for (int k = 0; k < 6; ++k) {
            const DulmCell &c = w.draw()[k];
            EXPECT_STREQ(dulm_cell_text(&c), " ");
            EXPECT_EQ(c.custom_bg, 0);
            EXPECT_EQ(c.custom_fg, 0);
        }
        ASSERT_EQ(dulm_stack_clear_bg(&w.obj), 0);
        EXPECT_EQ(w.input(), 0);  // nothing to clear: not dirty
        // Components keep their low byte instead of being clamped: 300 becomes 300 - 256 = 44 and
        // -1 becomes 255.
        ASSERT_EQ(dulm_stack_set_bg(&w.obj, 300, -1, 0), 0);
        EXPECT_EQ(w.input(), 1);
        // The last cell of the last row, so the fill must reach the far corner.
        const DulmCell &c = w.at(2, 1);
        EXPECT_EQ(c.custom_bg, 1);
        EXPECT_TRUE(same_rgb(c.bg, DulmRgb{44, 255, 0}));
        // The same colour as the one stored above, after its reduction to bytes.
        ASSERT_EQ(dulm_stack_set_bg(&w.obj, 44, 255, 0), 0);
        EXPECT_EQ(w.input(), 1);  // set always marks
        ASSERT_EQ(dulm_stack_clear_bg(&w.obj), 0);
        EXPECT_EQ(w.at(0, 0).custom_bg, 0);
        // With a width of 0 there are no cells, so draw returns null, not an empty array.
        w.resize(0, 2);
        EXPECT_EQ(w.draw(), nullptr);
    }
}

}  // namespace
