// Cells held once: a one-row Text gives the cells it draws to the engine while no setter
// changed it, so the buffer's cells are the only copy; once it changes it keeps its own again.
// Either way the buffer shows what the Text draws.
#include <gtest/gtest.h>

#include <string>

#include "builders/text_state.h"
#include "engine/scene/buffer_extra.h"
#include "engine/text/cell_arrays.h"
#include "fresh_engine.h"
#include "support/engine_fixture.h"

namespace {

class HandedCells : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fresh_engine(fake_console_, 40, 10);
        dulm_init_scene("main");
        dulm_select_scene("main");
    }

    int text(int w, int h, const char *t) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, w, h);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), t);
        return uid;
    }
    static const DulmTextState &state(int uid) {
        return *static_cast<const DulmTextState *>(dulm_get_object_addr_by_uid(uid)->state);
    }
    static std::string row(int uid) {
        const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        std::string r;
        for (int x = 0; b && b->pixels && x < b->width; ++x) r += dulm_cell_text(&b->pixels[x]);
        return r;
    }
};

TEST_F(HandedCells, AOneRowTextHoldsNoCopyUntilItChanges) {
    const int64_t before = dulm::cell_arrays_held();
    const int one = text(10, 1, "hello");
    dulm_main_loop();
    EXPECT_EQ(state(one).cs.cells, nullptr);
    EXPECT_EQ(dulm::cell_arrays_held() - before, 10);  // the buffer's cells alone
    EXPECT_EQ(row(one), "hello     ");
    // Drawn again without a change: handed over again.
    dulm_buffer_mark_redraw_by_uid(one);
    dulm_set_buffer_layout_rect_by_uid(one, 2, 0, 12, 1);
    dulm_main_loop();
    EXPECT_EQ(state(one).cs.cells, nullptr);
    EXPECT_EQ(dulm::cell_arrays_held() - before, 12);
    EXPECT_EQ(row(one), "hello       ");
    // Changed: it paints afresh and keeps its cells for the changes to come.
    dulm_text_set_text(dulm_get_object_addr_by_uid(one), "world");
    dulm_main_loop();
    EXPECT_NE(state(one).cs.cells, nullptr);
    EXPECT_EQ(row(one), "world       ");
    dulm_text_set_text(dulm_get_object_addr_by_uid(one), "worm");
    dulm_main_loop();
    EXPECT_EQ(row(one), "worm        ");
    EXPECT_EQ(dulm::cell_arrays_held() - before, 24);
}

TEST_F(HandedCells, TallerTextsKeepTheirOwnCells) {
    const int two = text(6, 2, "ab\ncd");
    dulm_main_loop();
    EXPECT_NE(state(two).cs.cells, nullptr);
    const DulmBuffer *b = dulm_find_buffer_by_uid(two);
    ASSERT_NE(b->pixels, nullptr);
    EXPECT_NE(b->pixels, state(two).cs.cells);
}

// A resize that leaves a Text's size as it was keeps the cells its buffer shows, whether the
// Text handed them over or keeps its own: no array is made; one whose size changes shows its
// text anew at its new place.
TEST_F(HandedCells, AResizeKeepsTheCellsOfTextsWhoseSizeStays) {
    const int handed = text(10, 1, "hello");
    const int kept = text(10, 1, "first");
    dulm_set_buffer_layout_rect_by_uid(kept, 0, 2, 10, 1);
    dulm_main_loop();
    dulm_text_set_text(dulm_get_object_addr_by_uid(kept), "later");
    dulm_main_loop();
    ASSERT_EQ(state(handed).cs.cells, nullptr);
    ASSERT_NE(state(kept).cs.cells, nullptr);
    for (int w : {41, 40}) {
        const uint64_t made = dulm::cell_arrays_made();
        fake_console_.set_window(w, 10);
        dulm_main_loop();
        EXPECT_EQ(dulm::cell_arrays_made(), made);
        EXPECT_EQ(row(handed), "hello     ");
        EXPECT_EQ(row(kept), "later     ");
    }
    const int half = dulm_create_object("dulm", "TextBuilder", "main", 0.5f, 0.1f, 0.5f, 0.5f);
    dulm_text_set_text(dulm_get_object_addr_by_uid(half), "half");
    for (int w : {41, 40, 60}) {
        fake_console_.set_window(w, 10);
        dulm_main_loop();
        const DulmBuffer *b = dulm_find_buffer_by_uid(half);
        EXPECT_EQ(b->width, w / 2);
        EXPECT_EQ(b->margin_left, w / 2);
        EXPECT_EQ(row(half), "half" + std::string(size_t(w / 2 - 4), ' '));
        EXPECT_EQ(row(handed), "hello     ");
    }
}

// A widget whose size a resize changes keeps its own array where that fits the new size: the
// frame makes only the engine's copies of what it draws (one a content pass), and the cells
// show it whole.
TEST_F(HandedCells, AResizedWidgetKeepsAnArrayThatFits) {
    const int grid = dulm_create_object("dulm", "GridBuilder", "main", 1.0f, 0.5f, 0, 0);
    dulm_grid_set_bg(dulm_get_object_addr_by_uid(grid), 10, 20, 30);
    dulm_main_loop();
    for (int w : {39, 40, 39}) {
        const uint64_t made = dulm::cell_arrays_made();
        fake_console_.set_window(w, 10);
        dulm_main_loop();
        EXPECT_LE(dulm::cell_arrays_made() - made, 2u) << "the engine's copies alone";
        const DulmBuffer *b = dulm_find_buffer_by_uid(grid);
        ASSERT_EQ(b->width, w);
        ASSERT_EQ(dulm::extra(b).pixel_count, int64_t(w) * 5);
        for (int64_t i = 0; i < dulm::extra(b).pixel_count; ++i)
            ASSERT_TRUE(b->pixels[i].custom_bg && b->pixels[i].bg.b == 30) << "cell " << i;
    }
}

// Freed after handing over: only the engine's array goes (a sanitizer build sees any other).
TEST_F(HandedCells, AHandedTextFreesOnce) {
    const int64_t before = dulm::cell_arrays_held();
    const int one = text(8, 1, "gone");
    dulm_main_loop();
    dulm_free_buffer("main", one);
    dulm_main_loop();
    EXPECT_EQ(dulm::cell_arrays_held(), before);
}

}  // namespace
