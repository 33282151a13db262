// The compositor: draw order and its cache, blending, clipping by scroll viewports, wide
// glyph repair, the single-buffer and partial paths, screen sizes and allocation failures.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <random>

#include "composite_scene.h"
#include "engine/core/registry_internal.h"
#include "engine/door/changes.h"

namespace {

using Compositor = CompositeSceneTest;

// Reads the hit map as it stands and builds nothing, so a composite or dulm_hit_map_build has to
// come first. The point must lie on the screen, as no bounds are checked.
int hit_uid(int x, int y) {
    const DulmHitMap *m = dulm_get_hit_map();
    return m->cells[int64_t{y} * m->width + x].uid;
}

// Builds the order and hands back a copy, since the compositor's own array is rewritten by later
// builds. An empty or failed build gives an empty list. The cache-hit flag read after this call
// speaks of this build.
std::vector<int> draw_order(DulmScene *scene) {
    int n = dulm_build_traversal(scene);
    const dulm::CompositorState &s = dulm::compositor();
    return std::vector<int>(s.order, s.order + (n > 0 ? n : 0));
}

TEST_F(Compositor, NullOrEmptySceneIsBlankScreen) {
    // The cast gives both items of the list one type, which the loop needs to deduce it.
    for (DulmScene *sc : {(DulmScene *)nullptr, scene}) {
        DulmFinalBuffer *f = dulm_composite_scene(sc);
        ASSERT_NE(f->cells, nullptr);
        ASSERT_EQ(f->width, 20);
        ASSERT_EQ(f->height, 10);  // the last console row is never painted
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(same_cell(f->cells[i], kBlank)) << i;
    }
}

// The picture is one row shorter than the terminal but never less than one row: 11 rows give 10, 2
// give 1, and 1 still gives 1. A zero or negative size in either direction makes the whole screen
// 0x0, with null cells in the picture and in the hit map.
TEST_F(Compositor, ScreenSizeFollowsTerminal) {
    struct Case {
        int term_w, term_h, w, h;
    } cases[] = {{20, 11, 20, 10}, {7, 2, 7, 1}, {7, 1, 7, 1}, {0, 10, 0, 0},
                 {10, 0, 0, 0},    {-3, 5, 0, 0}, {5, -9, 0, 0}};
    add(0, 0, 3, 1, make_cell("x", kRed, kBlue, 1, 1));
    for (const Case &c : cases) {
        set_terminal(c.term_w, c.term_h);
        DulmFinalBuffer *f = dulm_composite_scene(scene);
        EXPECT_EQ(f->width, c.w) << c.term_w << "x" << c.term_h;
        EXPECT_EQ(f->height, c.h) << c.term_w << "x" << c.term_h;
        EXPECT_EQ(f->cells == nullptr, c.w == 0);
        // Nothing builds the hit map here: the composite itself brings it to the new size.
        DulmHitMap *m = dulm_get_hit_map();
        EXPECT_EQ(m->cells == nullptr, c.w == 0);
    }
}

TEST_F(Compositor, EmptyTerminalAllocatesNothing) {
    add(0, 0, 3, 1, make_cell("x", kRed, kBlue, 1, 1));
    dulm_composite_scene(scene);
    set_terminal(0, 0);
    dulm_composite_scene(nullptr);  // frees what the last size had, without a scene too
    EXPECT_EQ(dulm_get_hit_map()->cells, nullptr);
    EXPECT_EQ(dulm_get_hit_map()->owner, nullptr);
    // With the arrays already gone, the full composite, the partial one and the hit map build must
    // each notice the empty screen before allocating, so the count may not move.
    uint64_t before = dulm_alloc_calls();
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    dulm_composite_buffer_partial(scene, dulm_find_buffer_by_uid(1));
    dulm_hit_map_build(scene);
    EXPECT_EQ(dulm_alloc_calls(), before);
    EXPECT_EQ(f->cells, nullptr);
    EXPECT_EQ(f->width * f->height, 0);
    EXPECT_EQ(dulm_get_hit_map()->cell_count, 0);
}

TEST_F(Compositor, FullRedrawOnlyAfterResize) {
    // An earlier test may leave the final buffer at this size: start from another one.
    set_terminal(7, 5);
    dulm_composite_scene(scene);
    set_terminal(20, 11);
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    EXPECT_EQ(f->full_redraw, 1);
    // Nobody lowers the flag in between: the second composite at the same size does it itself.
    f = dulm_composite_scene(scene);
    EXPECT_EQ(f->full_redraw, 0);
    // One more column is already a new size.
    set_terminal(21, 11);
    f = dulm_composite_scene(scene);
    EXPECT_EQ(f->full_redraw, 1);
    EXPECT_EQ(f->width, 21);
}

// Z orders siblings only and never lifts a child out of its parent's branch. The roots are b (1)
// and a (5), so b and b1 come first; under a, a2 (2) with its child a2x comes before a1 (3),
// although both have a lower z than a itself.
TEST_F(Compositor, DrawOrderIsPreOrderByZ) {
    DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    int a = add(0, 0, 1, 1, c, -1, 5);
    int b = add(0, 0, 1, 1, c, -1, 1);
    int a1 = add(0, 0, 1, 1, c, a, 3);
    int a2 = add(0, 0, 1, 1, c, a, 2);
    int a2x = add(0, 0, 1, 1, c, a2);
    int b1 = add(0, 0, 1, 1, c, b);
    EXPECT_EQ(draw_order(scene), (std::vector<int>{b, b1, a, a2, a2x, a1}));
    // Equal z keeps insertion order; raising the first moves it after the second.
    int c1 = add(0, 0, 1, 1, c, -1, 1);
    EXPECT_EQ(draw_order(scene), (std::vector<int>{b, b1, c1, a, a2, a2x, a1}));
    // From z 1 to 2, b passes c1 (1) but stays before a (5), and b1 moves along with it.
    ASSERT_EQ(dulm_set_buffer_z_index("s", b, 2), 0);
    EXPECT_EQ(draw_order(scene), (std::vector<int>{c1, b, b1, a, a2, a2x, a1}));
}

TEST_F(Compositor, DeepTreeIsWalkedInOrder) {
    DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    // A chain 3000 levels deep, each buffer the parent of the next. The walk has to go down all of
    // it and still come back to the first level for the sibling.
    std::vector<int> chain;
    for (int i = 0; i < 3000; ++i)
        chain.push_back(add(0, 0, 1, 1, c, chain.empty() ? -1 : chain.back()));
    int sibling = add(0, 0, 1, 1, c, chain[0]);  // visited after the whole deep branch
    std::vector<int> want = chain;
    want.push_back(sibling);
    EXPECT_EQ(draw_order(scene), want);
    EXPECT_EQ(cell_text(screen(dulm_composite_scene(scene), 0, 0)), "x");
}

// The order walks the roots, then each buffer no root reaches (its parent gone) with its
// subtree, in creation order; a buffer the roots reached is never entered twice, and when
// they reached every buffer nothing else is walked.
TEST_F(Compositor, BuffersNoRootReachesFollowTheRootsWithTheirSubtrees) {
    const DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    const struct Case {
        const char *what;
        std::vector<int> cut;  // indexes of the buffers taken out of every list
    } cases[] = {{"every buffer reached", {}},
                 {"a root cut off", {1}},
                 {"a parent cut off with its child", {0}},
                 {"the last made cut off", {4}},
                 {"two cut off", {4, 1}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<int> uids;
        uids.push_back(add(0, 0, 1, 1, c));               // 0: a root with a child
        uids.push_back(add(1, 0, 1, 1, c));               // 1: a root
        uids.push_back(add(0, 0, 1, 1, c, uids[0]));      // 2: the child of 0
        uids.push_back(add(2, 0, 1, 1, c, -1, -1));       // 3: a root below the others
        uids.push_back(add(3, 0, 1, 1, c));               // 4: a root
        {
            // The guard covers the hand-made edits only; its block ends before draw_order builds
            // the order.
            dulm::RegistryGuard guard;
            for (int i : k.cut) {
                // The first call takes the buffer off the scene's list of roots (-1 stands for no
                // parent). The second line names a parent this test never made, so the buffer is
                // no longer a root by its own account either.
                dulm_scene_unlink_child(scene, -1, uids[size_t(i)]);
                dulm_find_buffer_by_uid(uids[size_t(i)])->parent_uid = 999;
            }
            // The lists were edited directly, so the change is recorded by hand; otherwise an
            // order kept from before could be served again.
            dulm_scene_record_structure_change(scene);
        }
        std::vector<int> want;
        const auto cut = [&](int i) {
            return std::find(k.cut.begin(), k.cut.end(), i) != k.cut.end();
        };
        // Buffer 3 comes first with z -1; the rest have z 0 and keep their creation order, with 2
        // right after its parent 0. When 0 is cut off, 2 is left out here too, because the roots
        // no longer lead to it.
        for (int i : {3, 0, 2, 1, 4})  // by z, children after their parent
            if (!cut(i) && !(i == 2 && cut(0))) want.push_back(uids[size_t(i)]);
        // The cut buffers follow in creation order, whatever the order in which they were cut.
        // Cutting 1 gives 3, 0, 2, 4, 1; cutting 0 gives 3, 1, 4, 0, 2.
        for (int i = 0; i < 5; ++i)
            if (cut(i)) {
                want.push_back(uids[size_t(i)]);
                if (i == 0) want.push_back(uids[2]);
            }
        EXPECT_EQ(draw_order(scene), want);
        {
            // Makes the cut buffers ordinary roots again, so that the frees below work on a whole
            // tree and the next case starts from an empty scene.
            dulm::RegistryGuard guard;
            for (int i : k.cut) {
                dulm_find_buffer_by_uid(uids[size_t(i)])->parent_uid = -1;
                dulm_scene_link_child(scene, -1, uids[size_t(i)]);
            }
        }
        for (int uid : uids) dulm_free_buffer("s", uid);
    }
}

TEST_F(Compositor, DrawOrderCache) {
    DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    int a = add(0, 0, 1, 1, c);
    int b = add(0, 0, 1, 1, c);
    // The first build after the buffers were added has no order to reuse; the second finds the
    // scene unchanged and does.
    EXPECT_EQ(dulm_build_traversal(scene), 2);
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 0);
    EXPECT_EQ(dulm_build_traversal(scene), 2);
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 1);
    ASSERT_EQ(dulm_set_buffer_z_index("s", a, 4), 0);  // patched into the kept order
    EXPECT_EQ(draw_order(scene), (std::vector<int>{b, a}));
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 1);
    // Pending changes inside a transaction are never served from the cache.
    ASSERT_EQ(dulm_scene_begin_transaction("s"), 0);
    ASSERT_EQ(dulm_set_buffer_z_index("s", a, -1), 0);
    EXPECT_EQ(draw_order(scene), (std::vector<int>{a, b}));
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 0);
    // Nothing changed since the last build, yet it misses again: the z change is still pending in
    // the open transaction, and that alone keeps the cache out.
    EXPECT_EQ(draw_order(scene), (std::vector<int>{a, b}));
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 0);
    // An empty scene gives 0 and leaves the flag as it was.
    EXPECT_EQ(dulm_build_traversal(nullptr), 0);
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 0);
}

TEST_F(Compositor, FreedSceneLeavesNoCache) {
    DulmCell c = make_cell("x", kRed, kBlue, 1, 1);
    add(0, 0, 1, 1, c);
    dulm_composite_scene(scene);
    const dulm::CompositorState &s = dulm::compositor();
    // The caches have to hold this scene first, or finding them null after the free would prove
    // nothing.
    ASSERT_EQ(s.cache_scene, scene);
    ASSERT_EQ(s.hit_map_scene, scene);
    dulm_free_scene("s");
    // All three must forget the scene. A new scene can get the same address, and a pointer left
    // behind would then match it and serve the order, hits or picture of the freed one.
    EXPECT_EQ(s.cache_scene, nullptr);
    EXPECT_EQ(s.hit_map_scene, nullptr);
    EXPECT_EQ(s.final_scene, nullptr);
    // A new scene, possibly at the same address, with a buffer at another place.
    ASSERT_EQ(dulm_init_scene("t"), 0);
    DulmScene *t = dulm_get_scene("t");
    add(3, 0, 1, 1, make_cell("y", kRed, kBlue, 1, 1), -1, 0, false, "t");
    EXPECT_EQ(dulm_build_traversal(t), 1);
    EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 0);
    // The old buffer stood at column 0 and the new one stands at column 3, so a blank at 0 shows
    // that nothing of the freed scene is painted.
    DulmFinalBuffer *f = dulm_composite_scene(t);
    EXPECT_EQ(cell_text(screen(f, 3, 0)), "y");
    EXPECT_EQ(cell_text(screen(f, 0, 0)), " ");
    EXPECT_NE(dulm_get_hit_map()->cells[3].uid, 0);

    // Destroying the registry must clear the caches as freeing the scene did; this time they were
    // filled by scene "t".
    dulm_destroy_registry();
    EXPECT_EQ(s.cache_scene, nullptr);
    EXPECT_EQ(s.hit_map_scene, nullptr);
    // The fixture's TearDown still runs after this, so the registry is brought back for it.
    ASSERT_EQ(dulm_init_registry(), 0);
}

// A cell paints when it has a visible glyph or a background of its own. Any colour it lacks is
// taken from the cell below, and the result always counts both colours as set. A space or empty
// text without a background leaves the lower cell showing.
TEST_F(Compositor, BlendsCellsWithWhatLiesBelow) {
    const DulmCell below = make_cell("#", kGreen, kRed, 1, 1);
    struct Case {
        const char *name;
        DulmCell above;
        std::string text;
        DulmRgb fg, bg;
        // True where a colour is taken from below: quantised colours cached for the upper cell no
        // longer fit the result, so the cache mark must be gone. False means the mark is not
        // checked.
        bool q_cleared;
    } cases[] = {
        {"letter without colours", make_cell("a", kBlue, kBlue, 0, 0), "a", kGreen, kRed, true},
        {"space without bg is transparent", make_cell(" ", kBlue, kBlue, 1, 0), "#", kGreen,
         kRed, false},
        {"empty text without bg is transparent", make_cell("", kBlue, kBlue, 1, 0), "#",
         kGreen, kRed, false},
        {"space with bg paints it", make_cell(" ", kBlue, kBlue, 0, 1), " ", kGreen, kBlue,
         true},
        {"empty text with bg shows a space", make_cell("", kWhiteRgb, kBlue, 1, 1), " ",
         kWhiteRgb, kBlue, false},
        {"own fg, bg from below", make_cell("b", kBlue, kBlue, 1, 0), "b", kBlue, kRed, true},
        {"both colours", make_cell("c", kBlue, kGreen, 1, 1), "c", kBlue, kGreen, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dulm_clear_scene("s");
        add(0, 0, 4, 1, below);
        DulmCell above = c.above;
        // Bold marks the upper cell, since the lower one is not bold: it must show up in the
        // result unless the cell was transparent.
        above.bold = 1;
        // Set on purpose, so that a 0 in the result means the blend cleared it.
        above.q_cached = 1;
        add(1, 0, 1, 1, above);
        DulmFinalBuffer *f = dulm_composite_scene(scene);
        const DulmCell &got = screen(f, 1, 0);
        EXPECT_EQ(cell_text(got), c.text);
        // Two channels are enough to tell the colours apart. The foregrounds expected here are
        // green (0, 180), blue (0, 210 in the other channel) and white (255, 255) in g and b; the
        // backgrounds differ in r and b.
        EXPECT_EQ(got.fg.g, c.fg.g);
        EXPECT_EQ(got.fg.b, c.fg.b);
        EXPECT_EQ(got.bg.r, c.bg.r);
        EXPECT_EQ(got.bg.b, c.bg.b);
        EXPECT_EQ(got.custom_fg, 1);
        EXPECT_EQ(got.custom_bg, 1);
        if (c.text != "#") {
            EXPECT_EQ(got.bold, 1);
        }
        if (c.q_cleared) {
            EXPECT_EQ(got.q_cached, 0);
        }
        EXPECT_EQ(cell_text(screen(f, 0, 0)), "#");
    }
}

// With no buffer below, the missing background comes from the blank cell. The cell's own red (r
// 200) is stored but not marked as set, so it must not appear: r is 0, and black counts as a set
// background.
TEST_F(Compositor, NoBackgroundOverBlankTakesBlack) {
    add(2, 1, 1, 1, make_cell("z", kBlue, kRed, 1, 0));
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    const DulmCell &got = screen(f, 2, 1);
    EXPECT_EQ(cell_text(got), "z");
    EXPECT_EQ(got.bg.r, 0);
    EXPECT_EQ(got.custom_bg, 1);
    EXPECT_EQ(got.fg.b, kBlue.b);
}

TEST_F(Compositor, LaterSiblingAndChildPaintAbove) {
    int root = add(0, 0, 5, 1, make_cell("r", kRed, kBlue, 1, 1));
    add(1, 0, 3, 1, make_cell("a", kRed, kBlue, 1, 1), root);
    add(2, 0, 3, 1, make_cell("b", kRed, kBlue, 1, 1), root);
    add(0, 0, 1, 1, make_cell("t", kRed, kBlue, 1, 1), -1, 1);
    // The root fills columns 0 to 4, a covers 1 to 3, and b, the later sibling, covers 2 to 4. The
    // second root has z 1 and takes column 0. That leaves t, a, three b and a blank in column 5.
    EXPECT_EQ(rows(dulm_composite_scene(scene))[0].substr(0, 6), "tabbb ");
}

// A child's position is in screen coordinates, not relative to its container. With insets of 1 the
// view is columns 2 to 5, rows 2 to 3. Scrolled by (2, 3) with no insets, the child moves from (1,
// 1) to (-1, -2) and ends at row 2, so it fills rows 1 and 2 of the container and leaves rows 3
// and 4 as dots.
TEST_F(Compositor, ScrollParentClipsAndMovesChildren) {
    struct Case {
        const char *name;
        bool scrollable;
        ScrollSetup setup;
        std::vector<std::string> top_rows;
    } cases[] = {
        // The container is 6x4 at (1, 1); its child is 8x5 at (1, 1), all "c".
        {"insets 1, no offset", true, ScrollSetup{},
         {"          ", " ......   ", " .cccc.   ", " .cccc.   ", " ......   ", "          "}},
        {"insets left unwritten default to 1", true, ScrollSetup{0, 0, 0, 0, 0, 0, false},
         {"          ", " ......   ", " .cccc.   ", " .cccc.   ", " ......   ", "          "}},
        {"insets 0, scrolled by (2, 3)", true, ScrollSetup{2, 3, 0, 0, 0, 0, true},
         {"          ", " cccccc   ", " cccccc   ", " ......   ", " ......   ", "          "}},
        {"not scrollable: only the screen clips", false, ScrollSetup{},
         {"          ", " cccccccc ", " cccccccc ", " cccccccc ", " cccccccc ", " cccccccc "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dulm_clear_scene("s");
        int box = add(1, 1, 6, 4, make_cell(".", kRed, kBlue, 1, 1), -1, 0, c.scrollable);
        // The setup is keyed by uid, so it can only be stored once the container exists, and it
        // has to be there before the composite asks for the offset.
        scroll_setups()[box] = c.setup;
        add(1, 1, 8, 5, make_cell("c", kRed, kBlue, 1, 1), box);
        std::vector<std::string> got = rows(dulm_composite_scene(scene));
        for (size_t y = 0; y < c.top_rows.size(); ++y)
            EXPECT_EQ(got[y].substr(0, 10), c.top_rows[y]) << "row " << y;
    }
}

TEST_F(Compositor, RepairsWideGlyphsCutByClipping) {
    // A 4-column buffer with a wide glyph at columns 2-3, placed so that column 3 is cut by
    // the right edge of the screen; another placed so that column 2 (the lead) is cut at the
    // left edge.
    DulmCell wide = make_cell("字", kRed, kBlue, 1, 1);
    ASSERT_EQ(wide.width, 2);
    std::vector<DulmCell> cells = {make_cell("a", kRed, kBlue, 1, 1),
                                   make_cell("b", kRed, kBlue, 1, 1), wide,
                                   continuation_of(wide)};
    // At x 17 the lead lands on column 19, the last one, and its second half on 20 is cut. At x -3
    // the lead falls on -1 and only the second half shows, on column 0. At x 5 both halves fit, on
    // 7 and 8.
    int right = add(17, 0, 4, 1, kBlank);
    set_cells(right, 4, 1, cells);
    int left = add(-3, 1, 4, 1, kBlank);
    set_cells(left, 4, 1, cells);
    int whole = add(5, 2, 4, 1, kBlank);
    set_cells(whole, 4, 1, cells);
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    // A lead without its second half turns into a one-column "?", so it no longer claims a column
    // it does not have. A second half without its lead turns into a plain space.
    EXPECT_EQ(cell_text(screen(f, 19, 0)), "?");
    EXPECT_EQ(screen(f, 19, 0).width, 1);
    EXPECT_EQ(cell_text(screen(f, 0, 1)), " ");
    EXPECT_EQ(screen(f, 0, 1).flags, 0);
    EXPECT_EQ(screen(f, 0, 1).bg.b, kBlue.b);  // colours kept
    EXPECT_EQ(cell_text(screen(f, 7, 2)), "字");
    EXPECT_TRUE(dulm::cell_continuation(screen(f, 8, 2)));
}

TEST_F(Compositor, RepairTable) {
    DulmCell wide = make_cell("字", kRed, kBlue, 1, 1);
    DulmCell a = make_cell("a", kRed, kBlue, 1, 1);
    DulmCell cont = continuation_of(wide);
    // Each lead takes just the one cell after it. In {wide, cont, cont} the second continuation
    // has no lead left and becomes a space. In {wide, wide, cont} the first lead is followed by
    // another lead, so it becomes "?" and the second keeps its pair.
    struct Case {
        std::vector<DulmCell> row;
        std::string want;  // '?' lone lead, ' ' lone continuation, 'W' kept lead, 'c' kept cont
    } cases[] = {
        {{wide, cont, a}, "Wca"},   {{cont, a, a}, " aa"},     {{a, wide}, "a?"},
        {{wide, a, cont}, "?a "},   {{wide, cont, cont}, "Wc "}, {{wide, wide, cont}, "?Wc"},
    };
    for (const Case &c : cases) {
        // The repair works in place, so it gets a copy of the row.
        std::vector<DulmCell> row = c.row;
        dulm_repair_wide_cells(row.data(), (int)row.size(), 0, 1);
        std::string got;
        for (const DulmCell &x : row) {
            std::string t = cell_text(x);
            // Whole glyph halves are written as one letter each, so the expected text has one
            // character per column.
            got += dulm::cell_continuation(x) ? "c" : t == "字" ? "W" : t;
        }
        EXPECT_EQ(got, c.want);
    }
    dulm_repair_wide_cells(nullptr, 3, 0, 1);  // ignored
}

TEST_F(Compositor, SingleOpaqueBufferWithBlankAround) {
    int uid = add(3, 2, 4, 2, make_cell("o", kRed, kBlue, 1, 1));
    // The case being tested is one buffer that covers all of its own cells; if it stopped counting
    // as opaque, the checks below would exercise something else.
    ASSERT_EQ(dulm_buffer_cells_opaque(dulm_find_buffer_by_uid(uid)), 1);
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            bool inside = x >= 3 && x < 7 && y >= 2 && y < 4;
            ASSERT_EQ(cell_text(screen(f, x, y)), inside ? "o" : " ") << x << "," << y;
            if (!inside) {
                ASSERT_TRUE(same_cell(screen(f, x, y), kBlank));
            }
        }
    // Off screen entirely: the whole screen is blank.
    dulm_find_buffer_by_uid(uid)->margin_left = 40;
    f = dulm_composite_scene(scene);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(same_cell(f->cells[i], kBlank));
}

// A buffer is opaque when its cells have text and both colours set. Empty text is not enough even
// with a background, although such a cell would paint a space. A continuation cell with both
// colours counts as covering.
TEST_F(Compositor, OpacityTable) {
    struct Case {
        DulmCell cell;
        int opaque;
    } cases[] = {
        {make_cell("a", kRed, kBlue, 1, 1), 1}, {make_cell("a", kRed, kBlue, 0, 1), 0},
        {make_cell("a", kRed, kBlue, 1, 0), 0}, {make_cell("", kRed, kBlue, 1, 1), 0},
        {continuation_of(make_cell("a", kRed, kBlue, 1, 1)), 1},
    };
    for (const Case &c : cases) {
        int uid = add(0, 0, 2, 1, c.cell);
        EXPECT_EQ(dulm_buffer_cells_opaque(dulm_find_buffer_by_uid(uid)), c.opaque);
    }
    EXPECT_EQ(dulm_buffer_cells_opaque(nullptr), 0);
}

// A record the caller made has nothing of the engine's beside it: it is judged by its own
// width x height cells, whatever bytes follow it, and nothing past it is read (the record on
// the heap alone shows a read past it under AddressSanitizer).
TEST_F(Compositor, ACallersRecordIsJudgedByItsOwnCells) {
    DulmCell covering[4], see_through[4];
    for (int i = 0; i < 4; ++i) {
        covering[i] = make_cell("o", kRed, kBlue, 1, 1);
        see_through[i] = make_cell("o", kRed, kBlue, 0, 1);
    }
    // The records are two rows high, so width 2 uses all four cells. A record with no width or no
    // cells covers nothing and is not opaque.
    struct Case {
        DulmCell *cells;
        int width, opaque;
    } cases[] = {{covering, 2, 1}, {see_through, 2, 0}, {covering, 0, 0}, {nullptr, 2, 0}};
    struct Block {
        DulmBuffer record;
        int64_t after;
    };
    for (const Case &c : cases) {
        // The value placed behind the record is 0 in one round and huge in the other; the answer
        // has to be the same for both.
        for (int64_t after : {int64_t{0}, int64_t{1} << 40}) {
            Block b{};
            b.record.pixels = c.cells;
            b.record.width = c.width;
            b.record.height = 2;
            b.after = after;
            EXPECT_EQ(dulm_buffer_cells_opaque(&b.record), c.opaque) << c.width << " " << after;
        }
        auto *alone = static_cast<DulmBuffer *>(calloc(1, sizeof(DulmBuffer)));
        alone->pixels = c.cells;
        alone->width = c.width;
        alone->height = 2;
        EXPECT_EQ(dulm_buffer_cells_opaque(alone), c.opaque);
        free(alone);
    }
}

TEST_F(Compositor, CellsOfAnotherSizeAreNeverRead) {
    int uid = add(0, 0, 3, 1, make_cell("a", kRed, kBlue, 1, 1));
    DulmBuffer *b = dulm_find_buffer_by_uid(uid);
    // The buffer now claims 40 cells and holds 3, so reading by its size would run past the end.
    // It is passed over as a whole: even cell (0, 0), which does exist, is neither painted nor
    // claimed in the hit map.
    b->width = 10;  // geometry changed, cells not rebuilt yet
    b->height = 4;
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    EXPECT_EQ(cell_text(screen(f, 0, 0)), " ");
    EXPECT_EQ(dulm_get_hit_map()->cells[0].uid, 0);
}

TEST_F(Compositor, AllocationFailures) {
    add(0, 0, 3, 1, make_cell("a", kRed, kBlue, 1, 1));
    // Each allocation of a first composite in turn: the final buffer is either absent or
    // fully initialised, never a half-made picture.
    for (uint64_t nth = 1; nth <= 8; ++nth) {
        dulm::CompositorState &s = dulm::compositor();
        set_terminal(20 + (int)nth, 11);  // a new size: every array is made again
        dulm_alloc_fail_at(nth);
        testing::internal::CaptureStdout();  // a failed hit map says so
        DulmFinalBuffer *f = dulm_composite_scene(scene);
        testing::internal::GetCapturedStdout();
        dulm_alloc_fail_at(0);
        // No cells must also mean a size of 0x0, since readers loop by width and height.
        if (!f->cells) {
            EXPECT_EQ(f->width, 0);
            EXPECT_EQ(f->height, 0);
            continue;
        }
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x) {
                const DulmCell &c = screen(f, x, y);
                // The failure may have hit the draw order instead of the picture. Only when the
                // order holds the one buffer is "a" expected in the first three columns; otherwise
                // the whole screen is blank.
                bool a = y == 0 && x < 3 && s.cache_length == 1;
                ASSERT_EQ(cell_text(c), a ? "a" : " ") << nth << ": " << x << "," << y;
            }
    }
}

TEST_F(Compositor, FailedDrawOrderAfterResizeShowsBlank) {
    add(0, 0, 3, 1, make_cell("a", kRed, kBlue, 1, 1));
    dulm_composite_scene(scene);
    set_terminal(30, 11);
    dulm_hit_map_build(scene);  // fresh for the new size: the composite will not rebuild it
    dulm::CompositorState &s = dulm::compositor();
    s.cache_scene = nullptr;  // force a rebuild of the draw order
    // The order's arrays, each starting order_front entries before its pointer.
    const int32_t front = s.order_front;
    dulm_free(s.order - front);
    dulm_free(s.order_buffers - front);
    dulm_free(s.order_span - front);
    dulm_free(s.places - front);
    dulm_free(s.parent_at - front);
    // The pointers, front and capacity are reset together, so that the rebuild allocates new
    // arrays; an old capacity would let it write through freed memory.
    s.order = s.order_span = s.parent_at = nullptr;
    s.order_buffers = nullptr;
    s.places = nullptr;
    s.order_front = 0;
    s.order_capacity = 0;
    // The final cells, row flags and blank row come first, then the order fails.
    dulm_alloc_fail_at(4);
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    dulm_alloc_fail_at(0);
    // The picture itself was made, so it exists at the new size of 30 by 10. Without an order
    // nothing can be painted, and each of its 300 cells has to be blank, not left unset.
    ASSERT_NE(f->cells, nullptr);
    ASSERT_EQ(f->width, 30);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(same_cell(f->cells[i], kBlank)) << i;
}

TEST_F(Compositor, OnlyChangedRowsAreMarked) {
    for (bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial" : "full");
        dulm_clear_scene("s");
        add(0, 0, 20, 10, make_cell(".", kRed, kBlue, 1, 1));
        int row = add(2, 4, 10, 2, make_cell("r", kRed, kBlue, 1, 1));
        DulmFinalBuffer *f = dulm_composite_scene(scene);
        ASSERT_EQ(f->rows_tracked, 1);
        // Wipes the marks of the first composite, so that those read below come from the second
        // one. Clearing full_redraw does the same for the check at the end.
        memset(f->row_dirty, 0, 10);
        f->full_redraw = 0;
        // Cell (3, 1) of a buffer at (2, 4) is (5, 5) on the screen. It is written directly, with
        // no report of the change: the partial path is told which buffer changed, and the full
        // path has to find the row by itself.
        cell_of(row, 3, 1) = make_cell("X", kGreen, kBlue, 1, 1);
        f = partial ? dulm_composite_buffer_partial(scene, dulm_find_buffer_by_uid(row))
                    : dulm_composite_scene(scene);
        EXPECT_EQ(cell_text(screen(f, 5, 5)), "X");
        EXPECT_EQ(screen(f, 5, 5).fg.g, kGreen.g);
        // The partial composite marks the buffer's rows; the full one the row that changed.
        for (int y = 0; y < 10; ++y) {
            EXPECT_EQ(f->row_dirty[y], y == 5 || (partial && y == 4)) << y;
        }
        EXPECT_EQ(f->full_redraw, 0);
    }
}

// Rows are painted and claimed through an index of the columns each layer spans, which
// holds 16-bit columns: on a screen wider than that, layers far right are painted and hit
// all the same (the rows walk every layer instead).
TEST_F(Compositor, LayersPastSixteenBitColumnsArePaintedAndHit) {
    // One screen is exactly as wide as the limit and the other goes 7000 columns beyond it, with
    // the same results expected from both.
    for (int width : {dulm::kRowIndexColumns, dulm::kRowIndexColumns + 7000}) {
        SCOPED_TRACE(width);
        dulm_clear_scene("s");
        set_terminal(width, 3);  // a screen of two rows
        const int back = add(0, 0, width, 2, make_cell(".", kRed, kBlue, 1, 1));
        // Enough layers for a row index, the last ones at the screen's right edge.
        std::vector<int> xs = {0, 9000, 20000, 32700, 32740, width - 12, width - 5};
        std::vector<int> uids;
        for (int x : xs) uids.push_back(add(x, 1, 4, 1, make_cell("a", kRed, kBlue, 1, 1)));
        dulm_composite_scene(scene);
        for (size_t i = 0; i < xs.size(); ++i) {
            SCOPED_TRACE(xs[i]);
            // Only this buffer is handed to the partial composite. The new glyph must appear one
            // column into the layer, while the column beside it keeps its "a".
            cell_of(uids[i], 1, 0) = make_cell("Z", kRed, kBlue, 1, 1);
            DulmBuffer *b = dulm_find_buffer_by_uid(uids[i]);
            DulmFinalBuffer *f = dulm_composite_buffer_partial(scene, b);
            EXPECT_EQ(cell_text(screen(f, xs[i] + 1, 1)), "Z");
            EXPECT_EQ(cell_text(screen(f, xs[i], 1)), "a");
            // A cell gone clear (no background) is claimed by the background again.
            cell_of(uids[i], 2, 0) = make_cell(" ", kRed, kBlue, 1, 0);
            // The cell was changed behind the engine's back, so the claim at (2, 0) is reported by
            // hand before the hit map is built again.
            dulm::changes::content_claims(b, 2, 0, 3, 1);
            dulm_hit_map_build(scene);
            EXPECT_EQ(hit_uid(xs[i] + 1, 1), uids[i]);
            EXPECT_EQ(hit_uid(xs[i] + 2, 1), back);
        }
    }
}

TEST_F(Compositor, PartialOverAnotherScenesPictureCompositesInFull) {
    int a = add(0, 0, 5, 1, make_cell("a", kRed, kBlue, 1, 1));
    ASSERT_EQ(dulm_init_scene("other"), 0);
    add(0, 3, 5, 1, make_cell("o", kRed, kBlue, 1, 1), -1, 0, false, "other");
    dulm_composite_scene(scene);
    dulm_composite_scene(dulm_get_scene("other"));
    // The kept picture now shows the other scene, with "o" on row 3. Repainting just the place of
    // a would leave that row standing, so the partial call has to paint the whole screen.
    DulmFinalBuffer *f = dulm_composite_buffer_partial(scene, dulm_find_buffer_by_uid(a));
    EXPECT_EQ(cell_text(screen(f, 0, 3)), " ");
    EXPECT_EQ(cell_text(screen(f, 0, 0)), "a");
}

TEST_F(Compositor, PartialAfterAnotherChangeOfPlaceCompositesInFull) {
    struct Case {
        const char *name;
        // Each change takes the uids of the two plain buffers and of the container, and leaves the
        // ones it does not need unnamed.
        void (*change)(int a, int b, int sc);
    } cases[] = {
        {"sibling moved", [](int, int b, int) { dulm_find_buffer_by_uid(b)->margin_left = 12; }},
        {"changed buffer moved",
         [](int a, int, int) { dulm_find_buffer_by_uid(a)->margin_left = 3; }},
        {"container scrolled", [](int, int, int sc) { scroll_setups()[sc].y = 1; }},
        {"cells dropped",
         [](int, int b, int) { dulm_buffer_drop_cells(dulm_find_buffer_by_uid(b)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dulm_clear_scene("s");
        scroll_setups().clear();
        int a = add(0, 0, 5, 1, make_cell("a", kRed, kBlue, 1, 1));
        int b = add(8, 2, 4, 2, make_cell("b", kRed, kBlue, 1, 1));
        int sc = add(0, 4, 10, 4, make_cell("s", kRed, kGreen, 1, 1), -1, 0, true);
        add(1, 5, 3, 1, make_cell("c", kRed, kBlue, 1, 1), sc);
        dulm_composite_scene(scene);
        // The change goes in without any report, and only a is named as changed afterwards.
        // Scrolling the container by 1, for example, moves its child from row 5 to row 4, which is
        // outside the view of rows 5 and 6, so the child must vanish though a is nowhere near it.
        c.change(a, b, sc);
        cell_of(a, 0, 0) = make_cell("Z", kRed, kBlue, 1, 1);
        // The rows are copied as text here, since the composites below paint over the same buffer.
        std::vector<std::string> partial =
            rows(dulm_composite_buffer_partial(scene, dulm_find_buffer_by_uid(a)));
        set_terminal(21, 11);  // a fresh picture painted from nothing
        dulm_composite_scene(scene);
        set_terminal(20, 11);
        EXPECT_EQ(partial, rows(dulm_composite_scene(scene)));
    }
}

// ---- partial equals full, on random scenes ----

struct RandomScene {
    std::mt19937 rng;
    explicit RandomScene(unsigned seed) : rng(seed) {}
    // Both ends are included, so pick(0, 4) reaches all five colours. A seed repeats its scenes
    // with the same build, but the standard does not fix the numbers a distribution draws, so
    // another standard library can give other scenes for it.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    DulmRgb colour() {
        static const DulmRgb palette[] = {kRed, kGreen, kBlue, kWhiteRgb, kBlackRgb};
        return palette[pick(0, 4)];
    }

    // Random cells; `opaque` ones all have both colours and a glyph.
    std::vector<DulmCell> cells(int w, int h, bool opaque) {
        // The wide glyph is listed twice to make it more common. Opaque cells start from index 2,
        // which leaves out the empty text and the space.
        static const char *glyphs[] = {"", " ", "a", "b", "é", "字", "字"};
        std::vector<DulmCell> out((size_t)(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                DulmCell &c = out[(size_t)(y * w + x)];
                c = make_cell(glyphs[pick(opaque ? 2 : 0, 6)], colour(), colour(),
                              opaque || pick(0, 2) > 0, opaque || pick(0, 2) > 0);
                c.bold = (uint8_t)pick(0, 1);
                // A quarter of the cells claim cached quantised colours while those colours are
                // still zero, so a composite that keeps or drops the mark wrongly shows up in
                // same_cell.
                if (pick(0, 3) == 0) c.q_cached = 1;
                // When there is room, five wide glyphs in six get their second half. The others,
                // and those in the last column, stay alone and give the repair something to do.
                if (c.width == 2 && x + 1 < w && pick(0, 5) > 0) {
                    out[(size_t)(y * w + x + 1)] = continuation_of(c);
                    // The next cell is already filled; without this step the loop would overwrite
                    // the second half.
                    ++x;
                } else if (pick(0, 12) == 0) {
                    dulm_cell_init_continuation(&c);  // a stray half
                }
            }
        return out;
    }
};

class PartialEqualsFull : public CompositeSceneTest {};

TEST_F(PartialEqualsFull, OnRandomScenes) {
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        // Names the seed in any failure, so that the scene can be run again alone.
        SCOPED_TRACE(seed);
        RandomScene r(seed);
        dulm_clear_scene("s");
        scroll_setups().clear();
        // The smallest screens are a single cell, where nearly everything is clipped.
        int tw = r.pick(1, 24), th = r.pick(1, 12);
        set_terminal(tw, th);
        std::vector<int> uids;
        std::vector<bool> opaque;
        int n = r.pick(1, 9);
        for (int i = 0; i < n; ++i) {
            // The first buffer is a root, as is about one in three after it. The others hang under
            // a buffer made earlier, so no loop of parents can arise.
            int parent = uids.empty() || r.pick(0, 2) == 0
                             ? -1
                             : uids[(size_t)r.pick(0, (int)uids.size() - 1)];
            bool scrollable = r.pick(0, 4) == 0;
            int w = r.pick(1, 14), h = r.pick(1, 7);
            // The ranges let buffers stick out over each edge or lie off the screen altogether, as
            // at x equal to the terminal's width.
            int uid = add(r.pick(-4, tw), r.pick(-3, th), w, h, kBlank, parent, r.pick(-2, 2),
                          scrollable);
            if (scrollable) {
                // One time in four the insets are left unwritten, and the compositor has to use
                // its default.
                scroll_setups()[uid] = ScrollSetup{r.pick(-2, 3), r.pick(-2, 3), r.pick(0, 2),
                                                 r.pick(0, 2), r.pick(0, 2), r.pick(0, 2),
                                                 r.pick(0, 3) > 0};
            }
            opaque.push_back(r.pick(0, 2) == 0);
            set_cells(uid, w, h, r.cells(w, h, opaque.back()));
            uids.push_back(uid);
        }
        // Leaves a finished picture of this scene for the first partial composite to work on.
        dulm_composite_scene(scene);
        for (int round = 0; round < 4; ++round) {
            if (r.pick(0, 3) == 0) {  // sometimes another buffer moves or scrolls too
                int other = uids[(size_t)r.pick(0, (int)uids.size() - 1)];
                // Only scrollable buffers have a stored setup, so this tells them apart: they
                // scroll, and the rest move up or down.
                if (scroll_setups().count(other))
                    scroll_setups()[other].x += r.pick(-1, 1);
                else
                    dulm_find_buffer_by_uid(other)->margin_top += r.pick(-1, 1);
            }
            // The buffer to repaint is drawn separately, so it may or may not be the one just
            // moved.
            size_t k = (size_t)r.pick(0, (int)uids.size() - 1);
            DulmBuffer *b = dulm_find_buffer_by_uid(uids[k]);
            // A buffer made opaque gets see-through cells one time in four, so what it used to
            // hide has to come back into view. Its size stays the same; only the cells change.
            set_cells(uids[k], b->width, b->height,
                      r.cells(b->width, b->height, opaque[k] && r.pick(0, 3) > 0));
            DulmFinalBuffer *f = dulm_composite_buffer_partial(scene, b);
            // Copied now, because the composites below write into the same final buffer.
            std::vector<DulmCell> partial(f->cells, f->cells + f->width * f->height);
            // A full composite over the same screen, and one painted from nothing (a new
            // size and back), which may differ only in quantised colours kept from before.
            f = dulm_composite_scene(scene);
            std::vector<DulmCell> full(f->cells, f->cells + f->width * f->height);
            // One more column forces new arrays, and going back forces them again, so the last
            // picture owes nothing to the partial one.
            set_terminal(tw + 1, th);
            dulm_composite_scene(scene);
            set_terminal(tw, th);
            f = dulm_composite_scene(scene);
            ASSERT_EQ(partial.size(), full.size());
            ASSERT_EQ(partial.size(), (size_t)(f->width * f->height));
            for (size_t i = 0; i < partial.size(); ++i) {
                // Against the full composite over the same screen everything must match, quantised
                // colours and their mark included.
                ASSERT_TRUE(same_cell(partial[i], full[i]))
                    << "round " << round << " changed " << uids[k] << " cell "
                    << i % (size_t)f->width << "," << i / (size_t)f->width;
                // Against the picture painted from nothing only the bytes before q_fg are
                // compared, which leaves the quantised colours out.
                ASSERT_EQ(memcmp(&partial[i], &f->cells[i], offsetof(DulmCell, q_fg)), 0)
                    << "round " << round << " changed " << uids[k] << " cell "
                    << i % (size_t)f->width << "," << i / (size_t)f->width;
            }
        }
    }
}

}  // namespace
