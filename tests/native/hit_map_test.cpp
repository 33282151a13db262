// The hit map: the topmost object and the scroll target per screen cell, staleness and
// sizing, and builds that claim again only where layers changed.
#include "composite_scene.h"
#include "engine/door/changes.h"

namespace {

using HitMap = CompositeSceneTest;

const DulmHitCell &hit(int x, int y) {
    const DulmHitMap *m = dulm_get_hit_map();
    return m->cells[y * m->width + x];
}

TEST_F(HitMap, TopmostVisibleCellWins) {
    int back = add(0, 0, 10, 3, make_cell(".", kRed, kBlue, 1, 1));
    // A plain container: blank cells without background, one letter at (1, 0).
    int glass = add(2, 0, 4, 2, make_cell(" ", kRed, kBlue, 1, 0), -1, 1);
    cell_of(glass, 1, 0) = make_cell("g", kRed, kBlue, 0, 0);
    int top = add(8, 2, 5, 2, make_cell("t", kRed, kBlue, 1, 1), -1, 2);
    DulmHitMap *m = dulm_hit_map_build(scene);
    ASSERT_NE(m->cells, nullptr);
    EXPECT_EQ(m->width, 20);
    EXPECT_EQ(m->height, 10);
    struct Case {
        int x, y, uid;
    } cases[] = {{0, 0, back}, {2, 0, back}, {3, 0, glass}, {3, 1, back}, {8, 2, top},
                 {7, 2, back}, {12, 3, top}, {0, 3, 0},     {19, 9, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(hit(c.x, c.y).uid, c.uid) << c.x << "," << c.y;
        EXPECT_EQ(m->owner[c.y * 20 + c.x], c.uid);
        EXPECT_EQ(hit(c.x, c.y).scroll_uid, 0);
        EXPECT_EQ(hit(c.x, c.y).index, c.uid ? c.y * 20 + c.x : -1);
    }
}

TEST_F(HitMap, ScrollTargets) {
    // A scroll container at (0, 0) of 10 x 6 with insets 1, scrolled down by one row; inside
    // it a transparent plain child and, nested in the child, a scrollable list.
    int box = add(0, 0, 10, 6, make_cell(" ", kRed, kBlue, 1, 0), -1, 0, true);
    scroll_setups()[box] = ScrollSetup{0, 1};
    int inner = add(1, 1, 8, 8, make_cell(" ", kRed, kBlue, 1, 0), box);
    int list = add(2, 5, 3, 2, make_cell(" ", kRed, kBlue, 1, 0), inner, 0, true);
    int outside = add(12, 0, 3, 3, make_cell(" ", kRed, kBlue, 1, 0));
    int bare = add(15, 6, 3, 2, make_cell(" ", kRed, kBlue, 1, 0), -1, 0, true);
    set_cells(bare, 3, 2, {});  // not drawn yet: its area is still hit-testable
    dulm_hit_map_build(scene);
    struct Case {
        int x, y, uid, scroll_uid;
    } cases[] = {
        {0, 0, box, box},      // the container's own frame
        {1, 1, inner, box},    // an empty area inside: the innermost buffer
        {8, 4, inner, box},
        {9, 1, box, box},      // right inset: the child is clipped there
        {1, 5, box, box},      // bottom inset
        {2, 4, list, list},    // moved up by the scroll, its own target
        {4, 4, list, list},
        {5, 4, inner, box},
        {2, 5, box, box},      // the list's second row falls in the inset
        {12, 0, 0, 0},         // blank cells outside any scrolling area claim nothing
        {17, 7, bare, bare},   // a scrolling buffer without cells
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hit(c.x, c.y).uid, c.uid) << c.x << "," << c.y;
        EXPECT_EQ(hit(c.x, c.y).scroll_uid, c.scroll_uid) << c.x << "," << c.y;
    }
    (void)outside;
}

TEST_F(HitMap, WideGlyphCountsOnlyWhole) {
    int back = add(0, 0, 20, 2, make_cell(".", kRed, kBlue, 1, 1));
    DulmCell wide = make_cell("字", kRed, kBlue, 1, 0);
    // A 3-column buffer whose wide glyph at columns 0-1 is cut at the screen's left edge,
    // and one whose glyph at columns 1-2 is cut at the right edge.
    int left = add(-1, 0, 3, 1, make_cell(" ", kRed, kBlue, 1, 0), -1, 1);
    cell_of(left, 0, 0) = wide;
    cell_of(left, 1, 0) = continuation_of(wide);
    int right = add(18, 1, 3, 1, make_cell(" ", kRed, kBlue, 1, 0), -1, 1);
    cell_of(right, 1, 0) = wide;
    cell_of(right, 2, 0) = continuation_of(wide);
    int whole = add(5, 1, 2, 1, make_cell(" ", kRed, kBlue, 1, 0), -1, 1);
    cell_of(whole, 0, 0) = wide;
    cell_of(whole, 1, 0) = continuation_of(wide);
    dulm_hit_map_build(scene);
    EXPECT_EQ(hit(0, 0).uid, back);  // right half, left half clipped away
    EXPECT_EQ(hit(19, 1).uid, back); // left half, right half clipped away
    EXPECT_EQ(hit(5, 1).uid, whole);
    EXPECT_EQ(hit(6, 1).uid, whole);
}

// The owners of every cell, as the map holds them now.
std::vector<int32_t> owners() {
    const DulmHitMap *m = dulm_get_hit_map();
    return std::vector<int32_t>(m->owner, m->owner + m->cell_count);
}

// The map built after a check (where every layer lies is compared with the last build), its
// owners beside those of a map built outright.
void expect_check_equals_outright(DulmScene *scene, const char *what) {
    const uint64_t moved = dulm::change_path_counts().moved_builds;
    dulm::changes::moved();
    dulm_hit_map_build(scene);
    EXPECT_GT(dulm::change_path_counts().moved_builds, moved)
        << what << ": the build claimed again only where layers moved";
    const std::vector<int32_t> checked = owners();
    dulm_compositor_mark_hit_map_dirty();
    dulm_hit_map_build(scene);
    EXPECT_EQ(checked, owners()) << what;
}

// A layer whose rectangle stays while what it claims from changes (its origin under a clip,
// its size, its cells) is found changed by the check and claimed again.
TEST_F(HitMap, ALayerChangedWithinTheSameRectangleIsClaimedAgain) {
    add(0, 0, 20, 10, make_cell(".", kRed, kBlue, 1, 1));
    // 30 x 3 cells from x = -3, clipped to the screen's 20 columns and 10 rows: a letter in
    // every third column claims, the blanks between show what lies below.
    std::vector<DulmCell> cells(90, make_cell(" ", kRed, kBlue, 1, 0));
    for (size_t i = 0; i < cells.size(); i += 3) cells[i] = make_cell("x", kRed, kBlue, 1, 0);
    const int over = add(-3, 8, 30, 3, make_cell(" ", kRed, kBlue, 1, 0), -1, 1);
    set_cells(over, 30, 3, cells);
    DulmBuffer *b = dulm_find_buffer_by_uid(over);
    const struct Case {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"its origin moved left under the clip", [&] { b->margin_left = -4; }},
        {"its width one less, the same cells", [&] { b->width = 29; }},
        {"its cells replaced by others at another address",
         [&] {
             std::vector<DulmCell> other(87, make_cell("y", kRed, kBlue, 1, 0));
             for (size_t i = 0; i < other.size(); i += 2) other[i] = make_cell(" ", kRed, kBlue, 1, 0);
             DulmCell *fresh = dulm_cell_array_alloc(87);
             memcpy(fresh, other.data(), other.size() * sizeof(DulmCell));
             dulm_buffer_drop_cells(b);
             b->pixels = fresh;
             b->pixels_owned = 1;
             dulm::extra(b).pixel_count = 87;
         }},
    };
    dulm_hit_map_build(scene);
    for (const Case &c : cases) {
        const std::vector<int32_t> before = owners();
        c.change();
        expect_check_equals_outright(scene, c.what);
        EXPECT_NE(owners(), before) << c.what << ": the change moves claims";
    }
}

// On a screen wider than the kept rectangles' bounds reach, no layers are kept: each build
// claims from the layers where they lie, and a layer moved there leaves its old cells.
TEST_F(HitMap, AScreenPastTheKeptBoundsClaimsWhereLayersLie) {
    set_terminal(40000, 3);
    const int text = add(33000, 0, 5, 2, make_cell("x", kRed, kBlue, 1, 1));
    const int near = add(10, 1, 5, 1, make_cell("n", kRed, kBlue, 1, 1));
    dulm_hit_map_build(scene);
    EXPECT_EQ(hit(33002, 1).uid, text);
    EXPECT_EQ(hit(12, 1).uid, near);
    dulm_find_buffer_by_uid(text)->margin_left = 34000;
    dulm::changes::moved();
    dulm_hit_map_build(scene);
    EXPECT_EQ(hit(33002, 1).uid, 0);
    EXPECT_EQ(hit(34004, 0).uid, text);
    EXPECT_EQ(hit(12, 1).uid, near);
}

TEST_F(HitMap, LastConsoleRowHasNoCells) {
    add(0, 0, 20, 11, make_cell("x", kRed, kBlue, 1, 1));
    DulmHitMap *m = dulm_hit_map_build(scene);
    EXPECT_EQ(m->height, 10);
    EXPECT_EQ(m->cell_count, 200);
    set_terminal(20, 1);  // the height never drops below 1
    m = dulm_hit_map_build(scene);
    EXPECT_EQ(m->height, 1);
    EXPECT_EQ(hit(19, 0).uid, 1);
}

TEST_F(HitMap, Staleness) {
    int uid = add(0, 0, 3, 1, make_cell("x", kRed, kBlue, 1, 1));
    EXPECT_EQ(dulm_hit_map_is_stale(nullptr), 0);
    EXPECT_EQ(dulm_hit_map_is_stale(scene), 1);  // stale from the start
    dulm_hit_map_build(scene);
    EXPECT_EQ(dulm_hit_map_is_stale(scene), 0);

    // Nothing marked: a change of cells is not seen.
    cell_of(uid, 0, 0) = make_cell(" ", kRed, kBlue, 1, 0);
    dulm_hit_map_build(scene);
    EXPECT_EQ(hit(0, 0).uid, uid);
    dulm_compositor_mark_hit_map_dirty();
    EXPECT_EQ(dulm_hit_map_is_stale(scene), 1);
    dulm_hit_map_build(scene);
    EXPECT_EQ(hit(0, 0).uid, 0);

    struct Step {
        const char *name;
        void (*change)(DulmScene *);
    } steps[] = {
        {"size", [](DulmScene *) { set_terminal(21, 11); }},
        {"generation", [](DulmScene *) { dulm_set_buffer_z_index("s", 1, 3); }},
        {"another scene", [](DulmScene *) {
             dulm_init_scene("other");
             dulm_hit_map_build(dulm_get_scene("other"));
         }},
    };
    for (const Step &s : steps) {
        dulm_hit_map_build(scene);
        ASSERT_EQ(dulm_hit_map_is_stale(scene), 0) << s.name;
        s.change(scene);
        EXPECT_EQ(dulm_hit_map_is_stale(scene), 1) << s.name;
    }

    // Pending changes inside a transaction: rebuilt on every build.
    ASSERT_EQ(dulm_scene_begin_transaction("s"), 0);
    ASSERT_EQ(dulm_set_buffer_z_index("s", uid, 5), 0);
    dulm_hit_map_build(scene);
    EXPECT_EQ(dulm_hit_map_is_stale(scene), 1);
    ASSERT_EQ(dulm_scene_commit_transaction("s"), 0);
    dulm_hit_map_build(scene);
    EXPECT_EQ(dulm_hit_map_is_stale(scene), 0);
}

TEST_F(HitMap, NullSceneLeavesMapAlone) {
    add(0, 0, 3, 1, make_cell("x", kRed, kBlue, 1, 1));
    DulmHitMap *m = dulm_hit_map_build(scene);
    DulmHitCell *cells = m->cells;
    EXPECT_EQ(dulm_hit_map_build(nullptr), m);
    EXPECT_EQ(m->cells, cells);
    EXPECT_EQ(hit(0, 0).uid, 1);
}

TEST_F(HitMap, EnsureSizesAndFails) {
    EXPECT_EQ(dulm_hit_map_ensure(4, 3), 0);
    DulmHitMap *m = dulm_get_hit_map();
    EXPECT_EQ(m->cell_count, 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(m->cells[i].index, -1);
        EXPECT_EQ(m->owner[i], 0);
    }
    struct Case {
        int w, h;
    } zero[] = {{0, 5}, {5, 0}, {-2, 3}};
    for (const Case &c : zero) {
        EXPECT_EQ(dulm_hit_map_ensure(c.w, c.h), 0);
        EXPECT_EQ(m->cells, nullptr);
        EXPECT_EQ(m->cell_count, 0);
    }
    // Either array failing: a message, -5, and no array left for a reader to trust.
    for (uint64_t nth : {1u, 2u}) {
        dulm_alloc_fail_at(nth);
        testing::internal::CaptureStdout();
        int status = dulm_hit_map_ensure(6, 6);
        std::string out = testing::internal::GetCapturedStdout();
        dulm_alloc_fail_at(0);
        EXPECT_EQ(status, DULM_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(out, "Memory allocation failed!\n");
        EXPECT_EQ(m->cells, nullptr);
        EXPECT_EQ(m->owner, nullptr);
    }
    // Sizes whose cell count does not fit are refused the same way.
    testing::internal::CaptureStdout();
    EXPECT_EQ(dulm_hit_map_ensure(1 << 20, 1 << 20), DULM_ERR_OUT_OF_MEMORY);
    testing::internal::GetCapturedStdout();
}

TEST_F(HitMap, FailedBuildStaysStale) {
    add(0, 0, 3, 1, make_cell("x", kRed, kBlue, 1, 1));
    dulm_hit_map_ensure(0, 0);  // no arrays kept from an earlier test: the build allocates
    dulm_alloc_fail_at(1);
    testing::internal::CaptureStdout();
    dulm_hit_map_build(scene);
    testing::internal::GetCapturedStdout();
    dulm_alloc_fail_at(0);
    EXPECT_EQ(dulm_hit_map_is_stale(scene), 1);
    dulm_hit_map_build(scene);
    EXPECT_EQ(dulm_hit_map_is_stale(scene), 0);
    EXPECT_EQ(hit(0, 0).uid, 1);
}

}  // namespace
