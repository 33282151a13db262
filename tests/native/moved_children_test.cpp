// A child whose size stays only moves: its cells are kept, no draw runs for it, and the
// compositor paints it where it now lies; a child given another size is drawn again, once.
// Each case changes the screen once and then holds the draws each child took against the
// change of its size, and the picture against a forced full repaint with every shortcut off
// (the checking mode, on for every frame, compares partial against full composites too).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/door/changes.h"
#include "engine/terminal/input_thread_internal.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"
#include "support/hit_owners.h"
#include "support/kept_checking.h"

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
        const DulmBuilderTraits traits{1, counted_settled, 1, 1, 1, 0};
        ASSERT_EQ(dulm_builder_set_traits(&desc, &traits), 0);
        g_draws.clear();
        kept_.fresh();
    }
    dulm_test::KeptChecking kept_;

    int counted(int parent, float w = 0, float h = 0, float top = 0, float left = 0) {
        const int uid = dulm_create_object("test", "Counted", "main", w, h, top, left);
        EXPECT_GT(uid, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent("main", uid, parent), 0);
        }
        kids_.push_back(uid);
        return uid;
    }

    // A Grid of `columns` weighted columns and two rows (or `tall`: 100 rows of one cell), a
    // Counted child in each cell.
    int grid(int parent, int columns, bool tall = false) {
        const int uid = dulm_create_object("dulm", "GridBuilder", "main", 0, 0, 0, 0);
        EXPECT_GT(uid, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent("main", uid, parent), 0);
        }
        DulmObject *g = dulm_get_object_addr_by_uid(uid);
        const std::vector<DulmGridTrack> cols(size_t(columns), DulmGridTrack{1, 1});
        std::vector<DulmGridTrack> rows{{0, 2}, {0, 3}};
        if (tall) rows.assign(100, DulmGridTrack{0, 1});
        dulm_grid_set_columns(g, cols.data(), columns);
        dulm_grid_set_rows(g, rows.data(), int(rows.size()));
        for (int k = 0; k < int(rows.size()) * columns; ++k) {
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

using dulm_test::hit_owners;
using dulm_test::hit_owners_retaken;

// A divider dragged moves a pane's children by a column and widens or narrows one track:
// where every cell of those children and of the panes claims, the hit map claims again only
// the columns whose owner may change (a child's first and last, a pane's edge), however big
// the panes and however many children are drawn again, and its owners equal a build
// outright. Children with see-through cells are claimed again where they lie. Every frame
// runs in the checking mode.
TEST_F(MovedChildren, ADraggedDividerClaimsAgainOnlyTheColumnsWhoseOwnersMayChange) {
    const struct {
        const char *what;
        int to;        // the column (1-based) the divider is dragged to
        bool nested;   // the left pane's Grid holds a Grid of Counted children in each cell
        bool clear;    // a Text of see-through cells lies in the right pane's Grid
        bool tall;     // the panes' Grids have 100 rows: hundreds of children drawn again
    } cases[] = {
        {"one column right", 32, false, false, false},
        {"one column left", 30, false, false, false},
        {"three columns right", 34, false, false, false},
        {"one column right, nested Grids", 32, true, false, false},
        {"one column left, nested Grids", 30, true, false, false},
        {"one column right, a see-through child", 32, false, true, false},
        {"one column right, tall Grids", 32, false, false, true},
        {"two columns left, tall Grids", 29, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kids_.clear();
        dulm_free_scene("main");
        dulm_init_scene("main");
        dulm_select_scene("main");
        const int split = dulm_create_object("dulm", "SplitPaneBuilder", "main", 1, 1, 0, 0);
        dulm_splitpane_set_split_pixels(dulm_get_object_addr_by_uid(split), 30);
        const int left = grid(split, 7, c.tall);
        const int right = grid(split, 9, c.tall);
        if (c.nested)
            for (int k = 0; k < 3; ++k) {
                const int inner = grid(left, 2);
                dulm_set_buffer_grid_placement_by_uid(inner, 0, k, 1, 1);
            }
        if (c.clear) {
            const int text = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_parent("main", text, right);
            dulm_set_buffer_grid_placement_by_uid(text, 1, 2, 1, 2);
            dulm_text_set_text(dulm_get_object_addr_by_uid(text), "see through");
        }
        dulm_main_loop();
        mouse(DULM_MOUSE_PRESS, 31, 5);  // the divider's column 30
        dulm_main_loop();
        dulm_main_loop();
        const dulm::ChangePathCounts before = dulm::change_path_counts();
        mouse(DULM_MOUSE_DRAG, c.to, 5);
        dulm_main_loop();
        const dulm::ChangePathCounts after = dulm::change_path_counts();
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
        const std::vector<int32_t> frame = hit_owners();
        EXPECT_EQ(frame, hit_owners_retaken());
        // At most the columns each child and pane gains and loses, on the screen's 24 rows
        // (and the see-through Text's rows, claimed whole), against the 80 x 24 of the screen.
        const int tracks = 7 + 9 + (c.nested ? 6 : 0) + 2;
        const uint64_t claimed = after.strip_cells - before.strip_cells;
        EXPECT_GT(after.moved_builds, before.moved_builds);
        EXPECT_GT(claimed, 0u);
        EXPECT_LE(claimed, uint64_t(2 * abs(c.to - 31) * tracks * 24 + (c.clear ? 2 * 80 * 5 : 0)));
    }
}

// A divider dragged resizes and moves both panes, whose Grids lie under their children:
// the composite paints again only where the picture may change (the children that moved or
// were drawn again, the divider), not the children that kept their cells and screen places
// nor the panes under them, and its picture equals a full composite (the checking mode
// compares every frame). A Text kept above the moving children is painted again where its
// cells let what moves below show through, and only where it covers them is it left alone.
TEST_F(MovedChildren, ADraggedDividerPaintsOnlyWhereThePictureChanges) {
    const struct {
        const char *what;
        int to;          // the column (1-based) the divider is dragged to
        const char *over;  // a root Text laid across the moving children, or none
        int bg;            // its background (with a foreground: it covers), or -1: see-through
    } cases[] = {
        {"one column right", 32, nullptr, -1},
        {"two columns left", 29, nullptr, -1},
        {"a see-through Text above the moving children", 32, "see through it, all of it", -1},
        {"a Text that covers them", 32, "covering text across them", 120},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kids_.clear();
        dulm_free_scene("main");
        dulm_init_scene("main");
        dulm_select_scene("main");
        const int split = dulm_create_object("dulm", "SplitPaneBuilder", "main", 1, 1, 0, 0);
        dulm_splitpane_set_split_pixels(dulm_get_object_addr_by_uid(split), 30);
        grid(split, 7, true);
        grid(split, 9, true);
        if (c.over) {
            const int text = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_layout_rect_by_uid(text, 4, 6, 60, 1);
            DulmObject *t = dulm_get_object_addr_by_uid(text);
            dulm_text_set_text(t, c.over);
            if (c.bg >= 0) {
                dulm_text_set_bg(t, uint8_t(c.bg), 30, 60);
                dulm_text_set_fg(t, 250, 250, 250);
            }
        }
        dulm_main_loop();
        mouse(DULM_MOUSE_PRESS, 31, 5);  // the divider's column 30
        dulm_main_loop();
        dulm_main_loop();
        const dulm::ChangePathCounts before = dulm::change_path_counts();
        mouse(DULM_MOUSE_DRAG, c.to, 5);
        dulm_main_loop();
        const dulm::ChangePathCounts after = dulm::change_path_counts();
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
        const Picture frame = final_picture();
        dulm::set_incremental_frames(false);
        force_full_repaint(nullptr);
        dulm::set_incremental_frames(true);
        EXPECT_EQ(frame, final_picture()) << picture_difference(frame, final_picture());
        // Painted where layers moved, never as a whole screen: the tracks that keep their
        // places (the left pane's first and the right pane's last) are not, on any row.
        const uint64_t painted = after.moved_cells - before.moved_cells;
        EXPECT_GT(after.moved_composites, before.moved_composites);
        EXPECT_GT(painted, 0u);
        EXPECT_LE(painted, uint64_t(80 - 2 * 4) * 23);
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
