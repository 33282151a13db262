// Where the compositor and the hit map find the layers: computed once per layer from its
// parent, kept while nothing marks a move, and indexed by rows. Pictures and hit maps made
// from the kept places must equal ones made from nothing, whatever moved, scrolled, was
// reordered, reparented, freed, resized or lost its cells in between.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "composite_scene.h"

#include <algorithm>
#include "engine/door/changes.h"
#include "engine/door/changes.h"
#include "engine/compose/compositor_internal.h"

namespace {

// A scrollable builder whose offsets calls are counted.
int g_offset_calls = 0;
void counted_offset(DulmObject *obj, int *x, int *y) {
    ++g_offset_calls;
    test_scroll_offset(obj, x, y);
}

class PlaceCache : public CompositeSceneTest {
protected:
    std::mt19937 rng{7};
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void SetUp() override {
        CompositeSceneTest::SetUp();
        static DulmBuilderDesc counted = [] {
            DulmBuilderDesc d = make_test_descriptor("t", "counted");
            d.get_scroll_offset = counted_offset;
            d.get_viewport_insets = test_viewport_insets;
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&counted), 0);
        g_offset_calls = 0;
    }

    DulmCell random_cell() {
        static const char *glyphs[] = {"", " ", "a", "b", "字"};
        static const DulmRgb palette[] = {kRed, kGreen, kBlue};
        DulmCell c = make_cell(glyphs[pick(0, 4)], palette[pick(0, 2)], palette[pick(0, 2)],
                               pick(0, 3) > 0, pick(0, 2) > 0);
        return c;
    }

    std::vector<DulmCell> random_cells(int w, int h) {
        std::vector<DulmCell> out((size_t)(w * h));
        for (DulmCell &c : out) c = random_cell();
        return out;
    }

    // A counted scrollable buffer.
    int add_counted(int x, int y, int w, int h, int parent) {
        int uid = dulm_object_create_ex("t", "counted", "s", 0, 0, 0, 0, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent("s", uid, parent), 0);
        }
        DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        b->margin_left = x;
        b->margin_top = y;
        set_cells(uid, w, h, std::vector<DulmCell>((size_t)(w * h), kBlank));
        return uid;
    }

    // One random change of place, marked as the engine marks it; the uid whose cells it
    // replaced or dropped (the content pass lists such a buffer), else 0.
    int change_place(std::vector<int> &uids, int w, int h) {
        if (uids.empty()) return 0;
        const int uid = uids[(size_t)pick(0, (int)uids.size() - 1)];
        DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        const int op = pick(0, 7);
        switch (op) {
        case 0:  // moves
            b->margin_left += pick(-3, 3);
            b->margin_top += pick(-2, 2);
            dulm::changes::place();
            break;
        case 1:  // scrolls, if it can
            if (scroll_setups().count(uid)) {
                scroll_setups()[uid].y += pick(-1, 1);
                scroll_setups()[uid].x += pick(-1, 1);
                dulm_compositor_mark_hit_map_dirty();
            }
            break;
        case 2:  // comes above or below its siblings
            dulm_set_buffer_z_index("s", uid, pick(-3, 3));
            break;
        case 3: {  // another parent, or none
            const int p = pick(0, 2) == 0 ? -1 : uids[(size_t)pick(0, (int)uids.size() - 1)];
            dulm_set_buffer_parent("s", uid, p);  // refused where it would make a cycle
            break;
        }
        case 4:  // goes, and whatever it held with it
            dulm_free_buffer("s", uid);
            uids.erase(std::remove_if(uids.begin(), uids.end(),
                                      [](int u) { return !dulm_find_buffer_by_uid(u); }),
                       uids.end());
            break;
        case 5: {  // another size, with cells to match
            const int nw = pick(1, w / 2), nh = pick(1, h / 2);
            set_cells(uid, nw, nh, random_cells(nw, nh));
            dulm::changes::place();
            return uid;
        }
        case 6:  // loses its cells
            dulm_buffer_drop_cells(b);
            return uid;
        default:  // nothing moves
            break;
        }
        return 0;
    }

    static std::vector<DulmCell> picture(const DulmFinalBuffer *f) {
        return std::vector<DulmCell>(f->cells, f->cells + (size_t)f->width * f->height);
    }

    // The picture and hit map painted from nothing: a new size and back, outside a frame.
    struct Fresh {
        std::vector<DulmCell> cells;
        std::vector<DulmHitCell> hits;
    };
    Fresh fresh(int w, int h) {
        set_terminal(w + 1, h);
        dulm_composite_scene(scene);
        set_terminal(w, h);
        const DulmFinalBuffer *f = dulm_composite_scene(scene);
        const DulmHitMap *m = dulm_get_hit_map();
        return Fresh{picture(f), std::vector<DulmHitCell>(m->cells, m->cells + m->cell_count)};
    }
};

// Every visible cell of two pictures looks the same.
void expect_same_look(const std::vector<DulmCell> &got, const std::vector<DulmCell> &want,
                      int w, const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(dulm::cell_same_look(got[i], want[i]))
            << what << " cell " << i % (size_t)w << "," << i / (size_t)w;
}

TEST_F(PlaceCache, DepthCostsOncePerLayer) {
    // Scrollable buffers each inside the last: a composite asks each for its offset a few
    // times, not once per descendant.
    set_terminal(80, 25);
    const int depth = 300;
    int parent = -1;
    for (int i = 0; i < depth; ++i) {
        parent = add_counted(0, 0, 80, 24, parent);
        scroll_setups()[parent] = ScrollSetup{0, 0, 0, 0, 0, 0, true};
    }
    add(2, 3, 5, 1, make_cell("d", kRed, kBlue, 1, 1), parent);
    g_offset_calls = 0;
    DulmFinalBuffer *f = dulm_composite_scene(scene);
    EXPECT_EQ(cell_text(screen(f, 2, 3)), "d");
    EXPECT_EQ(dulm_get_hit_map()->cells[3 * 80 + 2].scroll_uid, parent);
    EXPECT_LE(g_offset_calls, 4 * depth);
}

TEST_F(PlaceCache, AFrameOfOneChangeLooksAtNoOtherLayer) {
    // Many scrollable layers and one that changes: while nothing marks a move, neither the
    // composite nor the hit map asks any of them where it lies.
    set_terminal(60, 21);
    for (int i = 0; i < 400; ++i) {
        const int uid = add_counted(i % 50, i % 20, 8, 1, -1);
        scroll_setups()[uid] = ScrollSetup{};
    }
    const int a = add(10, 5, 6, 1, make_cell("a", kRed, kBlue, 1, 1));
    dulm_composite_scene(scene);
    dulm::TrustedPlaceMarks trust;
    dulm_composite_scene(scene);  // the places as a frame finds them
    for (int round = 0; round < 3; ++round) {
        g_offset_calls = 0;
        cell_of(a, 0, 0) = make_cell(round % 2 ? "x" : "y", kRed, kBlue, 1, 1);
        dulm::changes::content_claims(dulm_find_buffer_by_uid(a), 0, 0, 1, 1);
        dulm_hit_map_build(scene);
        const DulmFinalBuffer *f = dulm_composite_buffer_partial(scene, dulm_find_buffer_by_uid(a));
        EXPECT_EQ(cell_text(screen(f, 10, 5)), round % 2 ? "x" : "y");
        EXPECT_EQ(g_offset_calls, 0);
    }
}

TEST_F(PlaceCache, AStructureChangeOrAMovePlacesOnlyWhatItChanged) {
    // Many scrollable layers: a buffer made, moved or freed inside a frame places that buffer
    // alone, even through a full composite, and the picture and hit map are the fresh ones.
    set_terminal(60, 21);
    for (int i = 0; i < 400; ++i) {
        const int uid = add_counted(i % 50, i % 20, 8, 1, -1);
        scroll_setups()[uid] = ScrollSetup{};
    }
    dulm_composite_scene(scene);
    const auto same_as_fresh = [&](const DulmFinalBuffer *f) {
        const std::vector<DulmCell> kept = picture(f);
        const DulmHitMap *m = dulm_hit_map_build(scene);
        const std::vector<DulmHitCell> hits(m->cells, m->cells + m->cell_count);
        const Fresh now = fresh(60, 21);
        expect_same_look(kept, now.cells, 60, "picture");
        ASSERT_EQ(hits.size(), now.hits.size());
        for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].uid, now.hits[i].uid) << i;
    };
    int b = 0;
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const DulmFinalBuffer *f = nullptr;
        {
            dulm::TrustedPlaceMarks trust;
            dulm_composite_scene(scene);  // the places as a frame finds them
            dulm_hit_map_build(scene);
            g_offset_calls = 0;
            if (step == 0) {
                b = add(5, 4, 3, 1, make_cell("b", kRed, kBlue, 1, 1));
            } else if (step == 1) {
                DulmBuffer *buf = dulm_find_buffer_by_uid(b);
                buf->margin_left = 30;
                dulm::changes::geometry(buf);  // as the layout in the content pass marks it
                dulm::changes::moved(buf);
            } else {
                dulm_free_buffer("s", b);
            }
            dulm_hit_map_build(scene);
            f = dulm_composite_scene(scene);
            EXPECT_EQ(g_offset_calls, 0);
            EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 1);
        }
        EXPECT_EQ(cell_text(screen(f, 5, 4)), step == 0 ? "b" : " ");
        EXPECT_EQ(cell_text(screen(f, 30, 4)), step == 1 ? "b" : " ");
        same_as_fresh(f);
        if (HasFatalFailure()) return;
    }
}

TEST_F(PlaceCache, AScrollableMadeAndFreedInFramesLeavesNoKeptFrame) {
    // The frame a scrollable buffer passes to its children is kept while it lives: made and
    // freed frame after frame (each placed alone), none stays behind, and what lies inside
    // shows where a fresh placing puts it.
    set_terminal(40, 13);
    for (int i = 0; i < 50; ++i) add(i % 30, i % 12, 6, 1, make_cell("p", kRed, kBlue, 1, 1));
    dulm_composite_scene(scene);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        dulm::TrustedPlaceMarks trust;
        dulm_composite_scene(scene);  // the places as a frame finds them
        const int box = add(4, 2, 10, 5, kBlank, -1, 0, true);
        scroll_setups()[box] = ScrollSetup{0, 1, 0, 0, 0, 0, true};
        add(5, 4, 3, 1, make_cell("c", kRed, kBlue, 1, 1), box);
        const DulmFinalBuffer *f = dulm_composite_scene(scene);
        EXPECT_EQ(dulm_compositor_get_last_traversal_cache_hit(), 1);  // patched, not walked
        EXPECT_EQ(dulm::compositor().frame_count, 1);
        expect_same_look(picture(f), fresh(40, 13).cells, 40, "picture");
        dulm_free_buffer("s", box);
        dulm_composite_scene(scene);
        EXPECT_EQ(dulm::compositor().frame_count, 0);
        if (HasFailure()) return;
    }
}

TEST_F(PlaceCache, KeptPlacesPaintAndClaimAsFreshOnes) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        rng.seed(seed);
        dulm_clear_scene("s");
        scroll_setups().clear();
        const int w = pick(20, 70), h = pick(6, 24);
        set_terminal(w, h + 1);
        std::vector<int> uids;
        // Many layers, and at times a deep chain of them.
        const bool deep = seed % 3 == 0;
        const int n = deep ? 450 : pick(8, 1200);
        for (int i = 0; i < n; ++i) {
            int parent = -1;
            if (deep && !uids.empty())
                parent = uids.back();
            else if (!uids.empty() && pick(0, 3) == 0)
                parent = uids[(size_t)pick(0, (int)uids.size() - 1)];
            const bool scrollable = pick(0, deep ? 30 : 6) == 0;
            const int bw = deep ? w : pick(1, 12), bh = deep ? h : pick(1, 3);
            const int uid = add(deep ? 0 : pick(-3, w), deep ? 0 : pick(-2, h), bw, bh, kBlank,
                                parent, pick(-2, 2), scrollable);
            if (scrollable)
                scroll_setups()[uid] = ScrollSetup{pick(-1, 2), pick(-1, 2), pick(0, 1),
                                                   pick(0, 1), pick(0, 1), pick(0, 1), true};
            // Some have no cells yet.
            set_cells(uid, bw, bh, pick(0, 3) > 0 || deep ? random_cells(bw, bh) : std::vector<DulmCell>{});
            uids.push_back(uid);
        }
        // A picture and hit map as a frame keeps them.
        {
            dulm::TrustedPlaceMarks trust;
            dulm_composite_scene(scene);
        }
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            std::vector<int32_t> changed;
            for (int k = pick(0, 2); k > 0; --k) {
                const int uid = change_place(uids, w, h);
                if (uid <= 0) continue;
                DulmBuffer *b = dulm_find_buffer_by_uid(uid);
                dulm::changes::content_damage_all(b);
                changed.push_back(uid);
            }
            if (uids.empty()) break;
            // One to three buffers get new cells (some that had none gain them), noted as
            // the content pass notes them.
            for (int k = pick(1, 3); k > 0; --k) {
                const int uid = uids[(size_t)pick(0, (int)uids.size() - 1)];
                DulmBuffer *b = dulm_find_buffer_by_uid(uid);
                if (b->width <= 0 || b->height <= 0) continue;
                const bool had = b->pixels != nullptr;
                if (had) {
                    for (int c = pick(1, 4); c > 0; --c)
                        cell_of(uid, pick(0, b->width - 1), pick(0, b->height - 1)) = random_cell();
                    dulm::changes::content_damage_all(b);
                } else {
                    set_cells(uid, b->width, b->height, random_cells(b->width, b->height));
                }
                dulm::changes::content_changed(b);
                dulm::changes::content_claims(b, 0, 0, b->width, b->height);
                changed.push_back(uid);
            }
            if (changed.empty()) continue;
            std::vector<DulmCell> kept;
            std::vector<DulmHitCell> kept_hits;
            {
                dulm::TrustedPlaceMarks trust;
                const DulmFinalBuffer *f =
                    changed.size() == 1
                        ? dulm_composite_buffer_partial(scene, dulm_find_buffer_by_uid(changed[0]))
                    : pick(0, 1) ? dulm_composite_scene_changes(scene, changed.data(),
                                                                (int)changed.size())
                                 : dulm::composite_noted_changes(scene);
                kept = picture(f);
                const DulmHitMap *m = dulm_hit_map_build(scene);
                kept_hits.assign(m->cells, m->cells + m->cell_count);
            }
            const Fresh now = fresh(w, h + 1);
            expect_same_look(kept, now.cells, w, "picture");
            ASSERT_EQ(kept_hits.size(), now.hits.size());
            for (size_t i = 0; i < kept_hits.size(); ++i)
                ASSERT_TRUE(kept_hits[i].uid == now.hits[i].uid &&
                            kept_hits[i].scroll_uid == now.hits[i].scroll_uid)
                    << "hit cell " << i % (size_t)w << "," << i / (size_t)w;
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(PlaceCache, AScrolledContainerShiftsWhatItHoldsAsAFreshPlacing) {
    // A scrolled container moves its descendants by its offset; nested plain buffers, a
    // scrollable one inside with its own children, rows partly out of view, and at times a
    // descendant that also moved or got new cells, as the engine marks them. Every kept
    // place is the walked one, and the picture and hit map are the fresh ones.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        rng.seed(seed);
        dulm_clear_scene("s");
        scroll_setups().clear();
        const int w = 40, h = 14;
        set_terminal(w, h + 1);
        const int box = add(2, 1, 30, 10, kBlank, -1, 0, true);
        scroll_setups()[box] = ScrollSetup{0, 0, pick(0, 1), pick(0, 1), pick(0, 1), pick(0, 1), true};
        std::vector<int> inside;
        int inner = 0;
        for (int i = 0; i < 60; ++i) {
            const int parent = inside.empty() || pick(0, 3) > 0
                                   ? box
                                   : inside[(size_t)pick(0, (int)inside.size() - 1)];
            const bool scrollable = inner == 0 && i > 5 && pick(0, 4) == 0;
            const int bw = pick(2, 12), bh = pick(1, 3);
            const int uid = add(pick(-2, 28), scrollable ? pick(0, 20) : i, bw, bh, kBlank,
                                parent, pick(-1, 1), scrollable);
            if (scrollable) {
                scroll_setups()[uid] = ScrollSetup{0, 0, 0, 0, 0, 0, true};
                inner = uid;
            }
            set_cells(uid, bw, bh, random_cells(bw, bh));
            inside.push_back(uid);
        }
        {
            dulm::TrustedPlaceMarks trust;
            dulm_composite_scene(scene);
            dulm_hit_map_build(scene);
        }
        for (int round = 0; round < 16; ++round) {
            SCOPED_TRACE(round);
            std::vector<DulmCell> kept;
            std::vector<DulmHitCell> kept_hits;
            {
                dulm::TrustedPlaceMarks trust;
                const int which = inner && pick(0, 3) == 0 ? inner : box;
                scroll_setups()[which].y += pick(-4, 6);
                scroll_setups()[which].x += pick(-1, 1);
                dulm::changes::scroll_offset(which);
                if (pick(0, 2) == 0) {  // a descendant moves too
                    DulmBuffer *b = dulm_find_buffer_by_uid(inside[(size_t)pick(0, 59)]);
                    b->margin_top += pick(-2, 2);
                    dulm::changes::geometry(b);
                    dulm::changes::moved(b);
                }
                const DulmFinalBuffer *f = dulm_composite_scene(scene);
                kept = picture(f);
                const DulmHitMap *m = dulm_hit_map_build(scene);
                kept_hits.assign(m->cells, m->cells + m->cell_count);
                const dulm::CompositorState &st = dulm::compositor();
                for (int i = 0; i < st.places_length; ++i) {
                    const dulm::Place &p = st.places[i];
                    if (!p.buffer) continue;
                    const dulm::Place walked = dulm::walked_place(scene, p.buffer, w, h);
                    ASSERT_EQ(p.visible(), walked.visible()) << "entry " << i;
                    if (p.visible()) {
                        ASSERT_TRUE(dulm::same_rect(p.rect, walked.rect)) << "entry " << i;
                    }
                    dulm::ChildFrame passed{};
                    ASSERT_TRUE(dulm::kept_passed_frame(st, i, &passed)) << "entry " << i;
                    const dulm::ChildFrame walked_passed =
                        dulm::walked_passed_frame(scene, p.buffer, w, h);
                    ASSERT_EQ(passed.shift_x, walked_passed.shift_x) << "entry " << i;
                    ASSERT_EQ(passed.shift_y, walked_passed.shift_y) << "entry " << i;
                }
            }
            const Fresh now = fresh(w, h + 1);
            expect_same_look(kept, now.cells, w, "picture");
            ASSERT_EQ(kept_hits.size(), now.hits.size());
            for (size_t i = 0; i < kept_hits.size(); ++i)
                ASSERT_TRUE(kept_hits[i].uid == now.hits[i].uid &&
                            kept_hits[i].scroll_uid == now.hits[i].scroll_uid)
                    << "hit cell " << i % (size_t)w << "," << i / (size_t)w;
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(PlaceCache, ABufferWiderThanAnyCellArrayIsShiftedWhereItLies) {
    // A place holds a size up to the bound on cell arrays; a buffer past it, scrolled
    // sideways, must still be placed and claimed where it lies, not where a size held at the
    // bound would clip it.
    const int w = 30, h = 8;
    set_terminal(w, h + 1);
    const int box = add(0, 0, 20, 5, kBlank, -1, 0, true);
    scroll_setups()[box] = ScrollSetup{65520, 0, 0, 0, 0, 0, true};
    const int wide = add(0, 1, 70000, 1, kBlank, box);
    {
        dulm::TrustedPlaceMarks trust;
        dulm_composite_scene(scene);
        dulm_hit_map_build(scene);
    }
    struct Step {
        int x;
        bool shown;  // columns 65520 + 5 on show the wide buffer at screen column 5
    } steps[] = {{65530, true}, {65990, true}, {69990, true}, {70010, false}, {66000, true}};
    for (const Step &st : steps) {
        SCOPED_TRACE(st.x);
        dulm::TrustedPlaceMarks trust;
        scroll_setups()[box].x = st.x;
        dulm::changes::scroll_offset(box);
        dulm_composite_scene(scene);
        const DulmHitMap *m = dulm_hit_map_build(scene);
        const dulm::CompositorState &cs = dulm::compositor();
        const int i = dulm::order_entry(cs, dulm_find_buffer_by_uid(wide), cs.places_length);
        ASSERT_GE(i, 0);
        const dulm::Place walked =
            dulm::walked_place(scene, dulm_find_buffer_by_uid(wide), w, h);
        ASSERT_EQ(cs.places[i].visible(), walked.visible());
        EXPECT_EQ(walked.visible(), st.shown);
        if (walked.visible()) {
            EXPECT_TRUE(dulm::same_rect(cs.places[i].rect, walked.rect));
        }
        EXPECT_EQ(m->cells[1 * m->width + 5].uid, st.shown ? wide : box);
    }
}

}  // namespace
