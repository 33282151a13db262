// A child whose size stays only moves: its cells are kept, no draw runs for it, and the
// compositor paints it where it now lies; a child given another size is drawn again, once.
// Each case changes the screen once and then holds the draws each child took against the
// change of its size, and the picture against a forced full repaint with every shortcut off
// (the checking mode, on for every frame, compares partial against full composites too).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/door/changes.h"
#include "engine/terminal/input_thread_internal.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"

namespace {

// A test builder whose draw paints its uid's last digit on a colour of its own and counts
// the draws; its cells are settled while it keeps the size it painted them at.
struct Counted {
    std::vector<DulmCell> cells;
    int painted_w = -1, painted_h = -1;
    int uid = 0;
};
std::map<int, int> g_draws;

void *counted_create(void *, DulmObject *obj) {
    auto *c = new Counted;
    c->uid = obj ? obj->uid : 0;
    return c;
}
void counted_destroy(void *st) { delete static_cast<Counted *>(st); }
int counted_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }

DulmCell *counted_draw(DulmObject *obj, DulmBuffer *buf) {
    static DulmCell none{};
    auto *c = obj ? static_cast<Counted *>(obj->state) : nullptr;
    if (!c) return nullptr;
    if (buf->width <= 0 || buf->height <= 0) return &none;
    ++g_draws[c->uid];
    c->cells.assign(size_t(buf->width) * size_t(buf->height), DulmCell{});
    const uint8_t shade = uint8_t(c->uid * 37 % 200);
    for (DulmCell &cell : c->cells)
        dulm_cell_init_char(&cell, char('0' + c->uid % 10), DulmRgb{250, 250, 250},
                            DulmRgb{shade, 40, 90}, 1, 1);
    c->painted_w = buf->width, c->painted_h = buf->height;
    return c->cells.data();
}

const DulmCell *counted_settled(const DulmObject *obj, const DulmBuffer *buf) {
    const auto *c = obj ? static_cast<const Counted *>(obj->state) : nullptr;
    if (!c || c->cells.empty() || c->painted_w != buf->width || c->painted_h != buf->height)
        return nullptr;
    return c->cells.data();
}

class MovedChildren : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        // The engine keeps the descriptor's address for its traits: it outlives the test.
        static DulmBuilderDesc desc = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Counted");
            d.create = counted_create;
            d.destroy = counted_destroy;
            d.handle_input = counted_input;
            d.draw = counted_draw;
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&desc), 0);
        const DulmBuilderTraits traits{1, counted_settled, 1, 1, 1};
        ASSERT_EQ(dulm_builder_set_traits(&desc, &traits), 0);
        g_draws.clear();
        dulm::changes::set_checking(true);
        dulm::changes::reset_checking();
    }
    void TearDown() override {
        dulm::changes::set_checking(false);
        MainSceneTest::TearDown();
    }

    int counted(int parent, float w = 0, float h = 0, float top = 0, float left = 0) {
        const int uid = dulm_create_object("test", "Counted", "main", w, h, top, left);
        EXPECT_GT(uid, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent("main", uid, parent), 0);
        }
        kids_.push_back(uid);
        return uid;
    }

    // A Grid of `columns` weighted columns and two rows, a Counted child in each cell.
    int grid(int parent, int columns) {
        const int uid = dulm_create_object("dulm", "GridBuilder", "main", 0, 0, 0, 0);
        EXPECT_GT(uid, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent("main", uid, parent), 0);
        }
        DulmObject *g = dulm_get_object_addr_by_uid(uid);
        const std::vector<DulmGridTrack> cols(size_t(columns), DulmGridTrack{1, 1});
        const DulmGridTrack rows[] = {{0, 2}, {0, 3}};
        dulm_grid_set_columns(g, cols.data(), columns);
        dulm_grid_set_rows(g, rows, 2);
        for (int k = 0; k < 2 * columns; ++k) {
            const int kid = counted(uid);
            dulm_set_buffer_grid_placement_by_uid(kid, k / columns, k % columns, 1, 1);
        }
        return uid;
    }

    // A SplitPane across the screen, its divider at column 30, a Grid in each pane.
    int split_of_grids() {
        const int split = dulm_create_object("dulm", "SplitPaneBuilder", "main", 1, 1, 0, 0);
        EXPECT_GT(split, 0);
        dulm_splitpane_set_split_pixels(dulm_get_object_addr_by_uid(split), 30);
        grid(split, 7);
        grid(split, 9);
        return split;
    }

    void mouse(int kind, int col, int row) {
        dulm::InputLockGuard guard;
        dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_DRAG ? 1 : 0, col, row);
    }

    struct Box {
        int left, top, width, height;
        bool operator==(const Box &) const = default;
    };
    std::map<int, Box> boxes() const {
        std::map<int, Box> out;
        for (int uid : kids_) {
            const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
            if (b) out[uid] = Box{b->margin_left, b->margin_top, b->width, b->height};
        }
        return out;
    }

    // Runs `change` and the frames it takes after a settled frame; then every child drew
    // once if its size changed and never if not, some of them only moved and some were
    // resized, and the picture is the one a forced full repaint gives.
    void expect_moves_keep_cells(const std::function<void()> &change) {
        dulm_main_loop();
        dulm_main_loop();
        const std::map<int, Box> before = boxes();
        g_draws.clear();
        change();
        dulm_main_loop();
        const std::map<int, Box> after = boxes();
        const Picture frame = final_picture();
        int moved = 0, resized = 0;
        for (const auto &[uid, was] : before) {
            const Box now = after.at(uid);
            const bool new_size = now.width != was.width || now.height != was.height;
            moved += !new_size && (now.left != was.left || now.top != was.top);
            resized += new_size && now.width > 0 && now.height > 0;
            EXPECT_EQ(g_draws[uid], new_size && now.width > 0 && now.height > 0 ? 1 : 0)
                << "child " << uid << " from " << was.left << "," << was.top << " " << was.width
                << "x" << was.height << " to " << now.left << "," << now.top << " " << now.width
                << "x" << now.height;
        }
        EXPECT_GT(moved, 0);
        EXPECT_GT(resized, 0);
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
        dulm::set_incremental_frames(false);
        force_full_repaint(nullptr);
        dulm::set_incremental_frames(true);
        const Picture repaint = final_picture();
        EXPECT_EQ(frame, repaint) << picture_difference(frame, repaint);
        EXPECT_EQ(after, boxes());  // the repaint placed every child where the frame had it
    }

    std::vector<int> kids_;
};

TEST_F(MovedChildren, ADraggedDividerMovesThePanesChildrenAndRedrawsOnlyTheResized) {
    const struct {
        const char *what;
        int to;  // the column (1-based) the divider is dragged to
    } cases[] = {{"one column right", 32}, {"one column left", 30}, {"five columns right", 36}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kids_.clear();
        dulm_free_scene("main");
        dulm_init_scene("main");
        dulm_select_scene("main");
        split_of_grids();
        expect_moves_keep_cells([&] {
            mouse(DULM_MOUSE_PRESS, 31, 5);  // the divider's column 30
            dulm_main_loop();
            mouse(DULM_MOUSE_DRAG, c.to, 5);
        });
    }
}

TEST_F(MovedChildren, AContainerMovedOrResizedFromOutsideRedrawsOnlyTheResized) {
    const struct {
        const char *what;
        std::function<void(int split, int holder)> change;
    } cases[] = {
        {"the divider set", [](int split, int) {
             dulm_splitpane_set_split_pixels(dulm_get_object_addr_by_uid(split), 35);
         }},
        {"a holder moved and widened", [](int, int holder) {
             dulm_set_buffer_layout_rect_by_uid(holder, 3, 2, 41, 10);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kids_.clear();
        dulm_free_scene("main");
        dulm_init_scene("main");
        dulm_select_scene("main");
        const int split = split_of_grids();
        // A holder placed in cells whose children sit at fractions of it: widened by one
        // cell, the one as wide as it is resized, the one a quarter as wide only moves.
        const int holder = dulm_create_object("test", "Counted", "main", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(holder, 0, 12, 40, 10);
        counted(holder, 1.0f, 0.5f, 0.5f, 0.0f);
        counted(holder, 0.25f, 0.3f, 0.0f, 0.5f);
        expect_moves_keep_cells([&] { c.change(split, holder); });
    }
}

}  // namespace
