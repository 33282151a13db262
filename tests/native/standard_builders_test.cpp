// The standard builders' descriptors and their registration in the fixed order.
#include <gtest/gtest.h>

#include <cstring>

#include "builders/builder.h"
#include "support/engine_fixture.h"

namespace {

// The further slots a descriptor fills.
enum Further { kNone = 0, kLayout = 1, kScroll = 2 };

// What is expected of one descriptor. The getter is kept, not its result, so that a test can call
// it twice and compare the pointers.
struct DescCase {
    const DulmBuilderDesc *(*getter)();
    const char *name;
    const char *version;
    // A set of Further bits, held as int because joining two enumerators with | yields an int.
    // Builders that fill only the basic slots leave it out.
    int further = kNone;
};

// The builders that exist, in their fixed registration order.
const DescCase kBuilt[] = {
    {dulm_canvas_builder, "CanvasBuilder", "1.1.0"},
    {dulm_text_builder, "TextBuilder", "1.0"},
    {dulm_clickable_text_builder, "ClickableTextBuilder", "1.0.0"},
    {dulm_box_builder, "BoxBuilder", "1.0"},
    {dulm_divider_builder, "DividerBuilder", "1.0"},
    {dulm_badge_builder, "BadgeBuilder", "1.0"},
    {dulm_button_builder, "ButtonBuilder", "1.1.0"},
    {dulm_tag_builder, "TagBuilder", "1.0"},
    {dulm_status_builder, "StatusBuilder", "1.0"},
    {dulm_menu_builder, "MenuBuilder", "1.0"},
    {dulm_scroll_container_builder, "ScrollContainerBuilder", "1.0", kScroll},
    {dulm_choice_builder, "ChoiceBuilder", "1.1.0"},
    {dulm_input_builder, "InputBuilder", "1.1.0"},
    {dulm_progressbar_builder, "ProgressBarBuilder", "1.0"},
    {dulm_row_builder, "RowBuilder", "1.0", kLayout},
    {dulm_column_builder, "ColumnBuilder", "1.0", kLayout},
    {dulm_splitpane_builder, "SplitPaneBuilder", "1.0", kLayout},
    {dulm_grid_builder, "GridBuilder", "1.0", kLayout},
    {dulm_checkbox_builder, "CheckboxBuilder", "1.0"},
    {dulm_listview_builder, "ListViewBuilder", "1.0", kScroll},
    {dulm_textarea_builder, "TextAreaBuilder", "1.0", kScroll},
    {dulm_dialog_builder, "DialogBuilder", "1.0", kLayout},
};

// Checks each descriptor against its row in the table, both ways: an optional slot that is filled
// without its flag fails just like a missing one.
TEST(StandardBuildersTest, DescriptorsCarryTheStandardValues) {
    for (const DescCase &c : kBuilt) {
        SCOPED_TRACE(c.name);
        const DulmBuilderDesc *d = c.getter();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(c.getter(), d);  // the same static descriptor every time
        EXPECT_EQ(d->abi_version, 1u);
        // A literal, not sizeof, so that a change in the descriptor's size fails here even when
        // both sides are compiled from the same header.
        EXPECT_EQ(d->struct_size, 120u);
        EXPECT_STREQ(d->namespace_name, "dulm");
        EXPECT_STREQ(d->builder_name, c.name);
        EXPECT_STREQ(d->version, c.version);
        EXPECT_STREQ(d->author, "quenlor");
        EXPECT_EQ(d->cells_ownership, 0u);
        // These five slots are required of every builder in the table.
        EXPECT_TRUE(d->create && d->destroy && d->handle_input && d->resize && d->draw);
        EXPECT_EQ(d->layout != nullptr, (c.further & kLayout) != 0);
        // The three scroll slots go together: a builder fills all of them or none.
        EXPECT_EQ(d->get_scroll_offset != nullptr, (c.further & kScroll) != 0);
        EXPECT_EQ(d->get_viewport_insets != nullptr, (c.further & kScroll) != 0);
        EXPECT_EQ(d->get_content_size != nullptr, (c.further & kScroll) != 0);
    }
}

// Compares function addresses, so a builder that gets its own copy of a shared body, or loses its
// own draw, is noticed.
TEST(StandardBuildersTest, SharedSlotBodiesAreOneFunction) {
    EXPECT_EQ(dulm_text_builder()->destroy, dulm_clickable_text_builder()->destroy);
    // Box, tag and badge differ in draw but share destroy, handle_input and resize, so a change to
    // one of these bodies reaches all three builders.
    for (const auto getter : {dulm_box_builder, dulm_tag_builder}) {
        EXPECT_EQ(getter()->destroy, dulm_badge_builder()->destroy);
        EXPECT_EQ(getter()->handle_input, dulm_badge_builder()->handle_input);
        EXPECT_EQ(getter()->resize, dulm_badge_builder()->resize);
        EXPECT_NE(getter()->draw, dulm_badge_builder()->draw);
    }
    EXPECT_EQ(dulm_progressbar_builder()->handle_input, dulm_status_builder()->handle_input);
    EXPECT_NE(dulm_progressbar_builder()->draw, dulm_status_builder()->draw);
    EXPECT_EQ(dulm_listview_builder()->get_viewport_insets,
              dulm_textarea_builder()->get_viewport_insets);
    const DulmBuilderDesc *row = dulm_row_builder(), *column = dulm_column_builder();
    // Of the six slots compared, create is the only one in which row and column differ. The shared
    // layout therefore has to serve both directions.
    EXPECT_NE(row->create, column->create);
    EXPECT_EQ(row->destroy, column->destroy);
    EXPECT_EQ(row->handle_input, column->handle_input);
    EXPECT_EQ(row->resize, column->resize);
    EXPECT_EQ(row->layout, column->layout);
    EXPECT_EQ(row->draw, column->draw);
    EXPECT_EQ(dulm_dialog_builder()->destroy, dulm_scroll_container_builder()->destroy);
}

// The table's order is the contract here: position, id and lookup by name must all agree with it.
TEST_F(EngineTest, StandardBuildersRegisterInTheirFixedOrder) {
    ASSERT_EQ(dulm_register_standart_builders(), 0);
    const int count = int(sizeof kBuilt / sizeof kBuilt[0]);
    // Fatal on a mismatch, because the loop below indexes the registry up to this count.
    ASSERT_EQ(dulm_registry.builder_count, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(kBuilt[i].name);
        const DulmBuilderEntry *e = dulm_registry.builders[i];
        // The registry refers to the static descriptor itself, not to a copy.
        EXPECT_EQ(e->desc, kBuilt[i].getter());
        // Ids start at 1, so the builder at index 0 has id 1. Inserting a builder in the middle
        // shifts the ids of those after it.
        EXPECT_EQ(e->id, i + 1);
        EXPECT_EQ(dulm_find_builder("dulm", kBuilt[i].name), e);
    }
    // A second registration is refused as a whole and adds no entries.
    EXPECT_EQ(dulm_register_standart_builders(), DULM_ERR_ALREADY_EXISTS);
    EXPECT_EQ(dulm_registry.builder_count, count);
    // A standard builder cannot be taken out again through the public call.
    EXPECT_EQ(dulm_builder_unregister("dulm", "TextBuilder"), DULM_ERR_INCOMPATIBLE);
}

}  // namespace

namespace {

// The size check has to hold before any memory is requested. 4 by 6 cells at 40 bytes each make
// 960.
TEST(BuilderConventionsTest, CellSizesAreBounded) {
    struct Case {
        // 64-bit sides let the extreme cases through unchanged. Even so, INT32_MAX squared times
        // 40 no longer fits in 64 bits, so the bound must be tested before the multiplication by
        // the cell size. The 65536 by 1 case has far fewer cells than the accepted 2048 by 2048,
        // so each side is limited too, not just the product.
        int64_t w, h;
        bool ok;
        int64_t bytes;
    } cases[] = {
        {4, 6, true, 960},
        {0, 6, false, 0},
        {4, -1, false, 0},
        {2048, 2048, true, int64_t(2048) * 2048 * 40},
        {8000, 8000, false, 0},  // beyond the cell-array bound
        {65536, 1, false, 0},
        {INT32_MAX, INT32_MAX, false, 0},
        {INT32_MAX, 2, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        int64_t bytes = 0;
        EXPECT_EQ(dulm::cell_bytes(c.w, c.h, &bytes), c.ok);
        EXPECT_EQ(bytes, c.bytes);  // untouched on failure
    }
}

// Takes one store through success, refusal and success again, without setting it up anew in
// between.
TEST(BuilderConventionsTest, EnsureCellsRefusesAnOversizedBufferAndRecovers) {
    DulmBuffer buf{};
    dulm::CellStore cs{};
    buf.width = 4;
    buf.height = 6;
    ASSERT_TRUE(dulm::ensure_cells(cs, &buf));
    // 64 million cells, beyond the bound, so this fails without depending on how much memory the
    // machine has.
    buf.width = buf.height = 8000;
    EXPECT_FALSE(dulm::ensure_cells(cs, &buf));
    EXPECT_EQ(cs.cells, nullptr);  // the old array is given up, as for a failed allocation
    EXPECT_EQ(dulm::held_cells(cs), 0);
    buf.width = 3;
    buf.height = 2;
    ASSERT_TRUE(dulm::ensure_cells(cs, &buf));
    // The count is in cells, not bytes: 3 times 2. It must follow the new size and not the earlier
    // 24.
    EXPECT_EQ(dulm::held_cells(cs), 6);
    // The store does not free its array by itself; whoever holds it has to.
    dulm::free_cells(cs);
}

// The array belongs to the caller, who releases it with dulm_free.
TEST(BuilderConventionsTest, TemporaryCellsAreWhiteOnBlack) {
    DulmBuffer buf{};
    buf.width = 3;
    buf.height = 2;
    DulmCell *cells = dulm::temporary_cells(&buf, '#');
    ASSERT_NE(cells, nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(dulm_cell_text(&cells[i]), "#");
        EXPECT_EQ(cells[i].fg.r, 255);
        EXPECT_EQ(cells[i].bg.r, 0);
        EXPECT_EQ(cells[i].custom_fg, 1);
        EXPECT_EQ(cells[i].custom_bg, 1);
    }
    dulm_free(cells);
    // Both a size beyond the bound and a width of 0 give null, so there is nothing to release
    // afterwards.
    buf.width = buf.height = INT32_MAX;
    EXPECT_EQ(dulm::temporary_cells(&buf, ' '), nullptr);
    buf.width = 0;
    EXPECT_EQ(dulm::temporary_cells(&buf, ' '), nullptr);
}

}  // namespace
