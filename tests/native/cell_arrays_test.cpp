// The bound on the cells of all buffer cell arrays together: past it a buffer gets no
// cells, as when its allocation fails, and gets them once others have given theirs back;
// every array made is given back when its buffer and builder state go.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/text/cell_arrays.h"
#include "support/engine_fixture.h"
#include "engine/dulm_plugin.h"

namespace {

class CellArrays : public MainSceneTest {
protected:
    void TearDown() override {
        dulm::set_cell_arrays_bound(0);
        MainSceneTest::TearDown();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            dulm_main_loop();
            EXPECT_LE(dulm::cell_arrays_held(), dulm::cell_arrays_bound());
        }
        fake_console_.take_output();
    }
    static bool has_cells(int uid) { return dulm_find_buffer_by_uid(uid)->pixels != nullptr; }
};

TEST_F(CellArrays, TheDefaultBoundIsTwoGibOfCellsOrAQuarterOfTheMemory) {
    const int64_t two_gib = (int64_t(1) << 31) / int64_t(sizeof(DulmCell));
    const int64_t quarter =
        int64_t(dulm_platform_physical_memory() / 4) / int64_t(sizeof(DulmCell));
    EXPECT_EQ(dulm::cell_arrays_bound(), quarter > 0 ? std::min(two_gib, quarter) : two_gib);
}

// Texts of 40 x 12 cells: each holds 960 cells (the builder's array and the engine's copy),
// so under a bound of 3000 the fourth gets none. It is not drawn again every frame: it
// stays without cells until it is marked again, and then, with room made, shows its text.
TEST_F(CellArrays, PastTheBoundABufferGetsNoCellsUntilMarkedWithRoomMade) {
    const int64_t before = dulm::cell_arrays_held();
    dulm::set_cell_arrays_bound(before + 3000);
    std::vector<int> texts;
    for (int i = 0; i < 4; ++i) {
        texts.push_back(dulm_create_object("dulm", "TextBuilder", "main", 0.5f, 0.5f,
                                           0.5f * float(i / 2), 0.5f * float(i % 2)));
        dulm_text_set_text(dulm_get_object_addr_by_uid(texts.back()), "cells");
    }
    frames(3);
    EXPECT_TRUE(has_cells(texts[0]) && has_cells(texts[1]) && has_cells(texts[2]));
    EXPECT_FALSE(has_cells(texts[3]));
    EXPECT_EQ(dulm::cell_arrays_held() - before, 3 * 960);
    EXPECT_EQ(dulm_find_buffer_by_uid(texts[3])->required_redraw, 0);  // not tried every frame
    dulm_main_loop();
    DulmLoopStats idle{};
    dulm_get_core_loop_stats(&idle);
    EXPECT_EQ(idle.composite_skipped, 1) << "an idle frame composites nothing";

    dulm_free_buffer("main", texts[0]);
    frames(2);
    EXPECT_FALSE(has_cells(texts[3])) << "drawn again only once marked";
    dulm_text_set_text(dulm_get_object_addr_by_uid(texts[3]), "T000");
    frames(2);
    ASSERT_TRUE(has_cells(texts[3]));
    const DulmBuffer *b = dulm_find_buffer_by_uid(texts[3]);
    std::string shown;
    for (int x = 0; x < 4; ++x) shown += dulm_cell_text(&b->pixels[x]);
    EXPECT_EQ(shown, "T000");
    EXPECT_EQ(dulm::cell_arrays_held() - before, 3 * 960);

    // A single array beyond what is left fails too, and one within it is made.
    EXPECT_EQ(dulm_cell_array_alloc(3000 - 3 * 960 + 1), nullptr);
    DulmCell *last = dulm_cell_array_alloc(3000 - 3 * 960);
    ASSERT_NE(last, nullptr);
    dulm_cell_array_free(last, 3000 - 3 * 960);
}

// Objects of every standard builder drawn, resized and freed: what is left held afterwards is
// what was held before.
// Arrays of every count around the small ones' bound, each written whole, refitted to fewer
// cells within its block and to more, freed with the count they hold then: none spills into
// another, and the cells held come back to what they were. An array of dulm_cell_array_alloc
// may go to dulm_free, as outside code may free a builder's returned cells.
TEST_F(CellArrays, SmallAndLargeArraysRefitAndFreeWhateverTheirCount) {
    const int64_t before = dulm::cell_arrays_held();
    struct Made {
        DulmCell *cells;
        int64_t count;
        uint8_t mark;
    };
    std::vector<Made> made;
    const auto fill = [](const Made &m) {
        for (int64_t i = 0; i < m.count; ++i) m.cells[i].width = m.mark;
    };
    for (int64_t count = 1; count <= 20; ++count)
        for (int copy = 0; copy < 3; ++copy) {
            DulmCell *cells = dulm::cell_array_alloc_kept(count);
            ASSERT_NE(cells, nullptr) << count;
            for (int64_t i = 0; i < count; ++i) ASSERT_EQ(cells[i].width, 0) << "zeroed";
            made.push_back({cells, count, uint8_t(made.size() % 250 + 1)});
            fill(made.back());
        }
    // Fewer cells within the block (no more than half as many), then more than it holds.
    for (size_t k = 0; k < made.size(); k += 2) {
        Made &m = made[k];
        const int64_t fewer = (m.count + 1) / 2;
        DulmCell *kept = dulm::cell_array_refit(m.cells, m.count, fewer);
        ASSERT_EQ(kept, m.cells) << m.count;
        m.count = fewer;
        DulmCell *grown = dulm::cell_array_refit(m.cells, m.count, m.count * 3 + 1);
        ASSERT_NE(grown, nullptr);
        m.cells = grown, m.count = m.count * 3 + 1;
        fill(m);
    }
    for (const Made &m : made)
        for (int64_t i = 0; i < m.count; ++i) ASSERT_EQ(m.cells[i].width, m.mark) << m.count;
    EXPECT_GT(dulm::cell_arrays_held(), before);
    for (const Made &m : made) dulm_cell_array_free(m.cells, m.count);
    EXPECT_EQ(dulm::cell_arrays_held(), before);
    for (int64_t count : {1, 8, 16, 40}) {
        DulmCell *outside = dulm_cell_array_alloc(count);
        ASSERT_NE(outside, nullptr);
        dulm_free(outside);
    }
}

TEST_F(CellArrays, EveryArrayIsGivenBack) {
    const int64_t before = dulm::cell_arrays_held();
    const char *builders[] = {"TextBuilder", "ClickableTextBuilder", "BoxBuilder",
                              "BadgeBuilder", "TagBuilder", "ButtonBuilder", "CheckboxBuilder",
                              "ChoiceBuilder", "MenuBuilder", "InputBuilder",
                              "TextAreaBuilder", "ListViewBuilder", "ProgressBarBuilder",
                              "StatusBuilder", "DividerBuilder", "CanvasBuilder",
                              "RowBuilder", "ColumnBuilder", "GridBuilder",
                              "SplitPaneBuilder", "ScrollContainerBuilder", "DialogBuilder"};
    std::vector<int> uids;
    for (const char *b : builders)
        uids.push_back(dulm_create_object("dulm", b, "main", 0.4f, 0.3f, 0.1f, 0.2f));
    const DulmCell block[3] = {};
    dulm_canvas_insert_buffer(dulm_get_object_addr_by_uid(uids[15]), block, 100);
    frames(2);
    EXPECT_GT(dulm::cell_arrays_held(), before);
    fake_console_.set_window(60, 20);
    frames(2);
    for (size_t i = 0; i < uids.size(); i += 2) dulm_free_buffer("main", uids[i]);
    frames(1);
    dulm_clear_scene("main");
    EXPECT_EQ(dulm::cell_arrays_held(), before);
}

}  // namespace
