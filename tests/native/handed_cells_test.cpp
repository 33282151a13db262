// Cells held once: a one-row Text gives the cells it draws to the engine while no setter
// changed it, so the buffer's cells are the only copy; once it changes it keeps its own again.
// Either way the buffer shows what the Text draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// A one-row Text's array is not cleared before its draw, which paints every cell: whatever an
// array of that count held before (here all zero bytes, or all 0xA5, under the slab's link),
// the buffer shows the same cells, through a first draw, a text set after it, a resize, wide
// glyphs, colours and a parent.
class UnclearedCells : public HandedCells {
protected:
    // The next array of n cells is the one given back here, filled with `byte`.
    static void seed(int64_t n, unsigned char byte) {
        DulmCell *c = dulm::cell_array_alloc_kept(n);
        ASSERT_NE(c, nullptr);
        std::memset(static_cast<void *>(c), byte, size_t(n) * sizeof(DulmCell));
        dulm_cell_array_free(c, n);
    }
    // Every field of the buffer's cells (the padding aside).
    static std::vector<std::string> cells_of(int uid) {
        const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        std::vector<std::string> out;
        for (int64_t i = 0; b && b->pixels && i < int64_t(b->width) * b->height; ++i) {
            const DulmCell &c = b->pixels[i];
            char f[160];
            std::snprintf(f, sizeof f, "%d %d %d %d.%d.%d %d.%d.%d %d %d %d %d %d %d %d.%d.%d %d.%d.%d %d",
                          c.sym_len, c.width, c.flags, c.fg.r, c.fg.g, c.fg.b, c.bg.r, c.bg.g, c.bg.b,
                          c.custom_bg, c.custom_fg, c.bold, c.underline, c.italic, c.dim, c.q_fg.r,
                          c.q_fg.g, c.q_fg.b, c.q_bg.r, c.q_bg.g, c.q_bg.b, c.q_cached);
            out.push_back(std::string(dulm_cell_text(&c)) + "|" + f);
        }
        return out;
    }
};

TEST_F(UnclearedCells, AOneRowTextShowsTheSameCellsWhateverItsArrayHeld) {
    struct Case {
        const char *first, *later;
        int w, resized;
        bool colours, parent;
        const char *shown;  // the row at the end
    };
    const Case cases[] = {
        {"ab", nullptr, 2, 0, false, false, "ab"},
        {"a", nullptr, 3, 0, true, false, "a  "},
        {"", nullptr, 4, 0, false, false, "    "},
        {"\xe7\x95\x8c" "x", nullptr, 3, 0, true, false, "\xe7\x95\x8c" "x"},
        {"ab", "cd", 2, 0, true, false, "cd"},
        {"ab", "\xe7\x95\x8c", 2, 0, false, true, "\xe7\x95\x8c"},
        {"abc", nullptr, 3, 5, true, false, "abc  "},
        {"ab", "xyz", 2, 6, false, true, "xyz   "},
    };
    int row_at = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        int uids[2] = {};
        const unsigned char bytes[2] = {0x00, 0xA5};
        const auto step = [&](int k, auto change, int n) {
            seed(n, bytes[k]);
            change(uids[k]);
            dulm_main_loop();
        };
        for (int k = 0; k < 2; ++k) {
            step(k, [&](int &uid) {
                uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
                if (c.parent) {
                    const int box = dulm_create_object("dulm", "BoxBuilder", "main", 0, 0, 0, 0);
                    dulm_set_buffer_layout_rect_by_uid(box, 20, row_at, 12, 1);
                    dulm_set_buffer_parent("main", uid, box);
                }
                dulm_set_buffer_layout_rect_by_uid(uid, c.parent ? 1 : 0, c.parent ? 0 : row_at, c.w, 1);
                DulmObject *obj = dulm_get_object_addr_by_uid(uid);
                if (c.colours) dulm_text_set_fg(obj, 200, 100, 50), dulm_text_set_bg(obj, 5, 6, 7);
                dulm_text_set_text(obj, c.first);
            }, c.w);
            ++row_at;
        }
        EXPECT_EQ(cells_of(uids[0]), cells_of(uids[1]));
        for (int k = 0; c.later && k < 2; ++k)
            step(k, [&](int &uid) { dulm_text_set_text(dulm_get_object_addr_by_uid(uid), c.later); }, c.w);
        EXPECT_EQ(cells_of(uids[0]), cells_of(uids[1]));
        for (int k = 0; c.resized && k < 2; ++k)
            step(k, [&](int &uid) {
                const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
                dulm_set_buffer_layout_rect_by_uid(uid, b->layout_rect.offset_left,
                                                  b->layout_rect.offset_top, c.resized, 1);
            }, c.resized);
        EXPECT_EQ(cells_of(uids[0]), cells_of(uids[1]));
        EXPECT_EQ(row(uids[1]), c.shown);
        EXPECT_EQ(cells_of(uids[1]).size(), size_t(c.resized ? c.resized : c.w));
    }
}

}  // namespace
