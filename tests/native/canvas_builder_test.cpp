// Canvas: queued writes applied by the next draw onto a grid that persists, the status
// codes of every drawing function, sprites and the sprite cache, inserted grids, and what
// happens when the queue or a copy cannot be allocated.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "builder_harness.h"

namespace {

constexpr DulmRgb kRed{255, 0, 0}, kBlack{0, 0, 0};

// A canvas of the given size, sized by a resize as the engine does before drawing.
struct Canvas : LoneWidget {
    Canvas(int w, int h) : LoneWidget(dulm_canvas_builder(), w, h) { resize(w, h); }
    DulmObject *h() { return &obj; }
    int pixel(int x, int y, char sym) { return dulm_canvas_set_pixel(&obj, x, y, sym, 255, 0, 0, 0, 0, 0); }
    // The grid after the next draw, one string per row ("." for a blank).
    std::vector<std::string> rows() {
        DulmCell *cells = draw();
        std::vector<std::string> out;
        for (int y = 0; cells && y < buf.height; ++y) {
            std::string r;
            for (int x = 0; x < buf.width; ++x) {
                const DulmCell &c = cells[y * buf.width + x];
                const std::string t = dulm_cell_is_continuation(&c) ? "" : dulm_cell_text(&c);
                r += t == " " ? "." : t;
            }
            out.push_back(r);
        }
        return out;
    }
};

using Rows = std::vector<std::string>;

TEST(CanvasBuilderTest, DrawingQueuesUntilTheNextDrawAndTheGridPersists) {
    Canvas c(6, 3);
    EXPECT_EQ(c.rows(), (Rows{"......", "......", "......"}));
    EXPECT_EQ(c.input(), 1);  // the first grid sets dirty
    EXPECT_EQ(c.input(), 0);
    EXPECT_EQ(c.pixel(0, 0, 'a'), DULM_OK);
    EXPECT_EQ(c.pixel(0, 0, 'b'), DULM_OK);  // the later write wins
    EXPECT_EQ(c.input(), 1);
    EXPECT_EQ(c.pixel(6, 0, 'x'), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(c.pixel(-1, 0, 'x'), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(c.pixel(0, 3, 'x'), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(c.input(), 0);  // refusals set nothing
    EXPECT_EQ(c.rows(), (Rows{"b.....", "......", "......"}));
    EXPECT_EQ(dulm_canvas_draw_line(c.h(), 0, 0, 5, 2, '*', 1, 2, 3, 4, 5, 6), DULM_OK);
    EXPECT_EQ(c.rows(), (Rows{"**....", "..**..", "....**"}));
    const DulmCell &cell = c.at(2, 1);
    EXPECT_TRUE(same_rgb(cell.fg, DulmRgb{1, 2, 3}) && same_rgb(cell.bg, DulmRgb{4, 5, 6}));
    EXPECT_EQ(cell.custom_fg + cell.custom_bg, 2);
    EXPECT_EQ(c.rows(), (Rows{"**....", "..**..", "....**"}));  // drawn before stays
    // A resize to another cell count starts blank and drops the writes still queued.
    EXPECT_EQ(c.pixel(1, 1, 'q'), DULM_OK);
    c.resize(4, 2);
    EXPECT_EQ(c.rows(), (Rows{"....", "...."}));
    // The same cell count keeps the grid.
    EXPECT_EQ(c.pixel(3, 0, 'k'), DULM_OK);
    EXPECT_EQ(c.rows(), (Rows{"...k", "...."}));
    c.resize(2, 4);
    EXPECT_EQ(c.rows(), (Rows{".." , ".k", "..", ".."}));
}

TEST(CanvasBuilderTest, ShapesAndTextOnTheGrid) {
    Canvas c(8, 4);
    EXPECT_EQ(dulm_canvas_draw_rect(c.h(), 1, 1, 4, 3, '#', 0, 255, 0, 0, 0, 0, 0), DULM_OK);
    EXPECT_EQ(c.rows(), (Rows{"........", ".####...", ".#..#...", ".####..."}));
    EXPECT_EQ(dulm_canvas_draw_rect(c.h(), 6, -1, 5, 9, 'f', 7, 255, 0, 0, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_circle(c.h(), 2, 0, 0, 'o', 1, 255, 0, 0, 0, 0, 0), DULM_OK);
    EXPECT_EQ(c.rows(), (Rows{"..o...ff", ".####.ff", ".#..#.ff", ".####.ff"}));

    Canvas t(6, 3);
    EXPECT_EQ(dulm_canvas_draw_text(t.h(), 2, 1, "ab\ncd", 255, 255, 255, 0, 0, 0), DULM_OK);
    // A wide glyph at the last column is skipped and still advances two columns.
    EXPECT_EQ(dulm_canvas_draw_text(t.h(), 3, 0, "\u65e5\u65e5z", 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_text(t.h(), -1, 2, "\u00e9\u0301x", 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(t.rows(), (Rows{"...\u65e5.", "..ab..", "x.cd.."}));
    EXPECT_EQ(t.at(3, 0).width, 2);
    EXPECT_TRUE(dulm_cell_is_continuation(&t.at(4, 0)));
    EXPECT_EQ(dulm_canvas_draw_text(t.h(), 0, 0, nullptr, 1, 1, 1, 0, 0, 0),
              DULM_ERR_INVALID_ARGUMENT);
    // A symbol of 0 draws a space.
    EXPECT_EQ(t.pixel(0, 0, 'x'), DULM_OK);
    EXPECT_EQ(t.pixel(0, 0, 0), DULM_OK);
    EXPECT_EQ(t.rows()[0], "...\u65e5.");
}

TEST(CanvasBuilderTest, TextKeepsAClusterThatStartsWithAnAsciiByteWhole) {
    Canvas t(7, 2);
    // A decomposed accent, a keycap (digit, selector, keycap mark), a joiner before a line
    // feed, which still ends the line, and a letter before a precomposed one.
    const char *text = "e\u0301" "1\ufe0f\u20e3" "a\u200d\n" "b\u00e9";
    EXPECT_EQ(dulm_canvas_draw_text(t.h(), 0, 0, text, 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(t.rows(), (Rows{"e\u0301" "1\ufe0f\u20e3" "a\u200d...", "b\u00e9....."}));
    EXPECT_EQ(t.at(0, 0).width, 1);
    EXPECT_EQ(t.at(1, 0).width, 2);
    EXPECT_TRUE(dulm_cell_is_continuation(&t.at(2, 0)));
    EXPECT_EQ(t.at(3, 0).width, 1);
    EXPECT_EQ(t.at(0, 1).sym_len, 1);
}

TEST(CanvasBuilderTest, ExtremeArgumentsWriteOnlyCellsOfTheGrid) {
    Canvas c(5, 4);
    const int lo = INT_MIN, hi = INT_MAX;
    EXPECT_EQ(dulm_canvas_draw_line(c.h(), lo, lo, hi, hi, 'l', 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_rect(c.h(), lo, lo, hi, hi, 'r', 0, 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_circle(c.h(), 2, 2, hi, 'c', 0, 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_circle(c.h(), hi, lo, hi, 'c', 1, 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_text(c.h(), hi, hi, "far\naway", 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_sprite(c.h(), lo, hi, 1, 1, &c.at(0, 0)), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_sprite(c.h(), 0, 0, hi, hi, &c.at(0, 0)), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(c.rows(), (Rows{"l....", ".l...", "..l..", "...l."}));
}

TEST(CanvasBuilderTest, SpritesAreCopiedWithTheirGlyphsInterned) {
    Canvas c(4, 3);
    // The caller's cells carry glyph texts of their own memory, freed after the call.
    std::vector<DulmCell> block(4);
    std::vector<std::string> texts = {"\u00e9", "z", "", "\u65e5"};
    std::vector<char *> owned;
    for (size_t k = 0; k < block.size(); ++k) {
        char *t = strdup(texts[k].c_str());
        owned.push_back(t);
        dulm_cell_init_char(&block[k], ' ', kRed, kBlack, 1, 1);
        block[k].sym = t;
        block[k].sym_len = int(texts[k].size());
        block[k].q_cached = 1;
        block[k].width = 7;  // taken from the glyph instead
    }
    EXPECT_EQ(dulm_canvas_draw_sprite(c.h(), 1, 1, 2, 2, block.data()), DULM_OK);
    const int id = dulm_canvas_cache_sprite(c.h(), 2, 2, block.data());
    EXPECT_EQ(id, 0);
    for (char *t : owned) free(t);
    block.assign(4, DulmCell{});  // and the block itself is gone too
    EXPECT_EQ(c.rows(), (Rows{"....", ".\u00e9z.", ".\u65e5."}));  // the empty glyph shows nothing
    const DulmCell &e = c.at(1, 1);
    EXPECT_EQ(e.sym, dulm_symbol_intern("\u00e9", 2));
    EXPECT_EQ(e.width, 1);
    EXPECT_EQ(e.q_cached, 0);
    EXPECT_EQ(c.at(1, 2).sym_len, 0);
    EXPECT_EQ(c.at(2, 2).width, 2);
    // The cached copy draws in later frames, clipped at the edges.
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(c.h(), id, -1, -1), DULM_OK);
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(c.h(), id, 3, 0), DULM_OK);
    EXPECT_EQ(c.rows(), (Rows{"\u65e5..\u00e9", ".\u00e9z", ".\u65e5."}));
    EXPECT_EQ(c.at(3, 0).sym, dulm_symbol_intern("\u00e9", 2));
    EXPECT_EQ(dulm_canvas_draw_sprite(c.h(), 0, 0, 2, 2, nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_draw_sprite(c.h(), 0, 0, 0, 2, &e), DULM_OK);
}

TEST(CanvasBuilderTest, TheSpriteCacheGivesIdsOnce) {
    Canvas c(4, 2);
    DulmCell cell;
    dulm_cell_init_char(&cell, 's', kRed, kBlack, 1, 1);
    for (int expected : {0, 1, 2}) EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, 1, &cell), expected);
    dulm_canvas_free_cached_sprite(c.h(), 1);
    dulm_canvas_free_cached_sprite(c.h(), 1);   // already freed: nothing
    dulm_canvas_free_cached_sprite(c.h(), 9);   // never given: nothing
    dulm_canvas_free_cached_sprite(nullptr, 0);
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(c.h(), 1, 0, 0), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(c.h(), 3, 0, 0), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(c.h(), -1, 0, 0), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, 1, &cell), 3);
    for (int k = 4; k < 9; ++k) EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, 1, &cell), k);
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(c.h(), 8, 3, 1), DULM_OK);
    EXPECT_EQ(c.rows(), (Rows{"....", "...s"}));
    // cache_sprite's refusals.
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 0, 1, &cell), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, -1, &cell), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, 1, nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), INT_MAX, INT_MAX, &cell), DULM_ERR_OUT_OF_MEMORY);
}

TEST(CanvasBuilderTest, InsertedGridsShowWhenTheirSizeMatches) {
    Canvas src(3, 2);
    EXPECT_EQ(dulm_canvas_draw_text(src.h(), 0, 0, "abc\ndef", 1, 2, 3, 0, 0, 0), DULM_OK);
    std::vector<DulmCell> grid(src.draw(), src.draw() + 6);

    Canvas c(3, 2);
    EXPECT_EQ(c.pixel(0, 0, 'x'), DULM_OK);  // lost by the insert
    EXPECT_EQ(dulm_canvas_insert_buffer(c.h(), grid.data(), 6 * 40), DULM_OK);
    EXPECT_EQ(c.pixel(1, 1, '+'), DULM_OK);  // drawn on top of the inserted grid
    EXPECT_EQ(c.input(), 1);
    EXPECT_EQ(c.rows(), (Rows{"abc", "d+f"}));
    EXPECT_EQ(c.at(0, 0).fg.b, 3);

    // Another size: the next draw starts blank, with only what was drawn after the call.
    EXPECT_EQ(dulm_canvas_insert_buffer(c.h(), grid.data(), 5 * 40 + 7), DULM_OK);
    EXPECT_EQ(c.pixel(2, 0, '!'), DULM_OK);
    EXPECT_EQ(c.rows(), (Rows{"..!", "..."}));
    for (const void *none : {static_cast<const void *>(nullptr), static_cast<const void *>(grid.data())}) {
        EXPECT_EQ(dulm_canvas_insert_buffer(c.h(), none, none ? -40 : 240), DULM_OK);
        EXPECT_EQ(c.rows(), (Rows{"...", "..."}));
    }

    // A copy that cannot be made keeps the grid and the queue.
    EXPECT_EQ(dulm_canvas_insert_buffer(c.h(), grid.data(), 240), DULM_OK);
    EXPECT_EQ(c.rows()[0], "abc");
    EXPECT_EQ(c.pixel(0, 1, '#'), DULM_OK);
    c.input();
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_canvas_insert_buffer(c.h(), grid.data(), 240),
              DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(c.input(), 0);
    EXPECT_EQ(c.rows(), (Rows{"abc", "#ef"}));
}

TEST(CanvasBuilderTest, AllocationFailures) {
    Canvas c(70, 2);
    // The queue holds 64 writes at first; the 65th needs it to grow.
    EXPECT_EQ(dulm_canvas_draw_line(c.h(), 0, 0, 63, 0, '-', 1, 1, 1, 0, 0, 0), DULM_OK);
    c.input();
    dulm_alloc_fail_at(1);
    EXPECT_EQ(c.pixel(64, 0, 'p'), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_canvas_draw_line(c.h(), 64, 0, 69, 0, 'x', 1, 1, 1, 0, 0, 0),
              DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_canvas_draw_rect(c.h(), 64, 0, 6, 1, 'x', 1, 1, 1, 1, 0, 0, 0),
              DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_canvas_draw_text(c.h(), 0, 1, "t", 1, 1, 1, 0, 0, 0), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(c.input(), 0);  // none of them set dirty
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_canvas_draw_circle(c.h(), 66, 0, 1, 'c', 1, 1, 1, 1, 0, 0, 0), DULM_OK);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(c.input(), 1);  // the circle skips what it cannot queue
    EXPECT_EQ(c.rows()[0], std::string(64, '-') + ".cccc.");  // its first write was skipped
    DulmCell cell;
    dulm_cell_init_char(&cell, 's', kRed, kBlack, 1, 1);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, 1, &cell), DULM_ERR_OUT_OF_MEMORY);  // table
    dulm_alloc_fail_at(2);
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, 1, &cell), DULM_ERR_OUT_OF_MEMORY);  // copy
    dulm_alloc_fail_at(0);
    EXPECT_EQ(dulm_canvas_cache_sprite(c.h(), 1, 1, &cell), 0);  // no id was given away

    // A grid that cannot be replaced at a new size keeps the old one and draws nothing.
    dulm_alloc_fail_at(1);
    c.resize(3, 3);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(c.draw(), nullptr);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(c.rows(), (Rows{"...", "...", "..."}));
}

TEST(CanvasBuilderTest, MissingStatesAndBuffers) {
    DulmCell cell{};
    EXPECT_EQ(dulm_canvas_set_pixel(nullptr, 0, 0, 'a', 0, 0, 0, 0, 0, 0), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_draw_line(nullptr, 0, 0, 1, 1, 'a', 0, 0, 0, 0, 0, 0),
              DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_draw_rect(nullptr, 0, 0, 1, 1, 'a', 0, 0, 0, 0, 0, 0, 0),
              DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_draw_circle(nullptr, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0),
              DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_draw_text(nullptr, 0, 0, "a", 0, 0, 0, 0, 0, 0), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_draw_sprite(nullptr, 0, 0, 1, 1, &cell), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_insert_buffer(nullptr, &cell, 40), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_cache_sprite(nullptr, 1, 1, &cell), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(nullptr, 0, 0, 0), DULM_ERR_INVALID_ARGUMENT);
    DulmObject no_state{};
    EXPECT_EQ(dulm_canvas_set_pixel(&no_state, 0, 0, 'a', 0, 0, 0, 0, 0, 0),
              DULM_ERR_INVALID_ARGUMENT);
    // Without a state the draw shows "#" cells; with no size it draws nothing.
    DulmBuffer buf{};
    buf.width = 2;
    buf.height = 1;
    DulmCell *hashes = dulm_canvas_builder()->draw(&no_state, &buf);
    ASSERT_NE(hashes, nullptr);
    EXPECT_EQ(row_text(hashes, 2, 0), "##");
    dulm_free(hashes);
    LoneWidget lone(dulm_canvas_builder(), 0, 3);
    EXPECT_EQ(lone.draw(), nullptr);
}

class CanvasSceneTest : public BuilderSceneTest {};

TEST_F(CanvasSceneTest, TheSizeComesFromTheBufferUntilTheCanvasIsDrawn) {
    const int uid = make("CanvasBuilder", 0.5f, 0.2f);
    DulmObject *h = handle(uid);
    // Before the first frame the buffer measures 0 x 0: the pixel is out of range, the rest
    // queues nothing.
    EXPECT_EQ(dulm_canvas_set_pixel(h, 0, 0, 'a', 1, 1, 1, 0, 0, 0), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(dulm_canvas_draw_rect(h, 0, 0, 5, 5, 'r', 1, 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_insert_buffer(h, nullptr, 0), DULM_OK);
    build();
    ASSERT_EQ(buffer(uid)->width, 40);
    EXPECT_EQ(buffer(uid)->pixels[0].sym, dulm_symbol_intern_ascii(' '));
    EXPECT_EQ(dulm_canvas_set_pixel(h, 39, 4, 'z', 1, 1, 1, 0, 0, 0), DULM_OK);
    EXPECT_EQ(dulm_canvas_set_pixel(h, 40, 4, 'z', 1, 1, 1, 0, 0, 0), DULM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(h->builder->desc->handle_input(h, 1, 0, nullptr), 1);
    dulm_buffer_mark_redraw_by_uid(uid);
    build();
    EXPECT_STREQ(dulm_cell_text(&buffer(uid)->pixels[4 * 40 + 39]), "z");
    // A canvas object whose buffer is gone and was never sized answers the lookup's status.
    DulmObject copy = *handle(make("CanvasBuilder", 0.5f, 0.5f));
    dulm_free_buffer("main", copy.uid);
    DulmObject orphan{};
    orphan.uid = copy.uid;
    orphan.state = dulm_canvas_builder()->create(nullptr, &orphan);
    EXPECT_EQ(dulm_canvas_draw_line(&orphan, 0, 0, 1, 1, 'l', 0, 0, 0, 0, 0, 0), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_canvas_insert_buffer(&orphan, nullptr, 0), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_canvas_draw_cached_sprite(&orphan, 5, 0, 0), DULM_ERR_NOT_FOUND);
    DulmCell cell{};
    EXPECT_EQ(dulm_canvas_cache_sprite(&orphan, 1, 1, &cell), 0);  // needs no size
    dulm_canvas_builder()->destroy(orphan.state);
}

}  // namespace
