// Damage tracking: a composite that repaints only the noted cells gives exactly the screen,
// the row flags, the renderer's output and its statistics of one that repaints every
// changed buffer whole (the quantisation counters excepted: they count work, which is what
// the tracking saves).
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "composite_scene.h"
#include "engine/render/renderer_internal.h"

namespace {

// The damage note of a w x h area, as an engine buffer keeps it.
struct Noted {
    int width = 0, height = 0;
    DulmDamage damage{};
    void note(int x0, int y0, int x1, int y1) {
        dulm::note_damage(damage, width, height, x0, y0, x1, y1);
    }
    void note_all() { dulm::note_all_damage(damage); }
};

std::vector<int> rects_of(const DulmDamage &d) {
    std::vector<int> v;
    for (int k = 0; k < d.count; ++k)
        v.insert(v.end(), {d.rects[k].x0, d.rects[k].y0, d.rects[k].x1, d.rects[k].y1});
    return v;
}

// Notes far apart stay apart; notes cheaper painted together merge (also in a chain); past
// the bound a note joins the rectangle it grows least. The bounding rectangle covers all.
TEST(DamageNotes, ScatteredNotesStayApartUntilTheBound) {
    struct Note {
        int x0, y0, x1, y1;
    };
    struct Case {
        const char *what;
        std::vector<Note> notes;
        std::vector<int> rects, bounds;
    } cases[] = {
        {"two rows far apart", {{3, 2, 20, 3}, {3, 40, 20, 41}}, {3, 2, 20, 3, 3, 40, 20, 41},
         {3, 2, 20, 41}},
        {"one row, far apart", {{0, 5, 4, 6}, {150, 5, 154, 6}}, {0, 5, 4, 6, 150, 5, 154, 6},
         {0, 5, 154, 6}},
        {"rows one under another", {{3, 2, 20, 3}, {3, 3, 20, 4}, {2, 4, 19, 5}},
         {2, 2, 20, 5}, {2, 2, 20, 5}},
        {"a gap cheaper painted", {{0, 1, 10, 2}, {14, 1, 20, 2}}, {0, 1, 20, 2}, {0, 1, 20, 2}},
        {"inside one noted", {{0, 0, 50, 10}, {5, 5, 6, 6}}, {0, 0, 50, 10}, {0, 0, 50, 10}},
        {"a bridge joins a chain", {{0, 0, 10, 1}, {0, 30, 10, 31}, {0, 1, 10, 30}},
         {0, 0, 10, 31}, {0, 0, 10, 31}},
    };
    for (const Case &c : cases) {
        Noted b;
        b.width = 200;
        b.height = 60;
        for (const Note &n : c.notes) b.note(n.x0, n.y0, n.x1, n.y1);
        EXPECT_EQ(b.damage.known, 1) << c.what;
        EXPECT_EQ(b.damage.changed, 1) << c.what;
        EXPECT_EQ(rects_of(b.damage), c.rects) << c.what;
        const DulmDamageRect d = dulm::damage_bounds(b.damage);
        EXPECT_EQ((std::vector<int>{d.x0, d.y0, d.x1, d.y1}), c.bounds) << c.what;
    }
    Noted b;
    b.width = 200;
    b.height = 60;
    for (int y = 0; y < DULM_DAMAGE_RECTS; ++y) b.note(0, y * 7, 20, y * 7 + 1);
    EXPECT_EQ(b.damage.count, DULM_DAMAGE_RECTS);
    b.note(0, 57, 20, 58);  // nearest the last one
    EXPECT_EQ(b.damage.count, DULM_DAMAGE_RECTS);
    EXPECT_EQ(rects_of(b.damage).back(), 58);
    EXPECT_EQ(b.damage.rects[DULM_DAMAGE_RECTS - 1].y0, (DULM_DAMAGE_RECTS - 1) * 7);
    EXPECT_EQ(dulm::damage_bounds(b.damage).y1, 58);
    b.note_all();
    EXPECT_EQ(rects_of(b.damage), (std::vector<int>{0, 0, INT32_MAX, INT32_MAX}));
}

TEST(DamageNotes, ClampUniteAndCoverAll) {
    Noted b;
    b.width = 10;
    b.height = 4;
    b.note(3, 1, 5, 2);
    EXPECT_EQ(b.damage.known, 1);
    b.note(-5, 3, 2, 99);
    b.note(7, 0, 7, 4);  // empty: nothing
    const DulmDamageRect d = dulm::damage_bounds(b.damage);
    EXPECT_EQ((std::vector<int>{d.x0, d.y0, d.x1, d.y1}), (std::vector<int>{0, 1, 5, 4}));
    Noted fresh;
    fresh.width = fresh.height = 3;
    fresh.note(5, 5, 9, 9);  // outside the buffer
    EXPECT_EQ(fresh.damage.known, 0);
    b.note_all();
    b.note(1, 1, 2, 2);
    EXPECT_EQ(dulm::damage_bounds(b.damage).x1, INT32_MAX);
}

// The public notes touch only buffers the engine made: a record made elsewhere has nothing
// beside it to write to, and a null one is ignored.
TEST(DamageNotes, RecordsMadeElsewhereAreLeftAlone) {
    struct Guarded {
        DulmBuffer record;
        unsigned char guard[256];
    } g;
    std::memset(&g, 0x5A, sizeof g);
    g.record.width = 10;
    g.record.height = 4;
    dulm_buffer_note_damage(&g.record, 0, 0, 5, 2);
    dulm_buffer_note_all_damage(&g.record);
    for (unsigned char c : g.guard) ASSERT_EQ(c, 0x5A);
    dulm_buffer_note_damage(nullptr, 0, 0, 1, 1);
    dulm_buffer_note_all_damage(nullptr);
}

struct Frame {
    std::string output;
    DulmRendererStats stats;
    std::vector<DulmCell> cells;
    std::vector<uint8_t> flags;  // the final buffer's row flags before the render
};

class DamageEqualsWhole : public CompositeSceneTest {
protected:
    std::mt19937 rng;
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    DulmRgb colour() {
        static const DulmRgb palette[] = {kRed, kGreen, kBlue, kWhiteRgb, kBlackRgb};
        return palette[pick(0, 4)];
    }
    // A random cell, sometimes transparent, sometimes the lead of a wide glyph (whose right
    // half the caller places), sometimes a stray right half.
    DulmCell cell(bool opaque) {
        static const char *glyphs[] = {"", " ", "a", "b", "é", "字"};
        DulmCell c = make_cell(glyphs[pick(opaque ? 2 : 0, 5)], colour(), colour(),
                               opaque || pick(0, 2) > 0, opaque || pick(0, 2) > 0);
        c.bold = (uint8_t)pick(0, 1);
        if (pick(0, 12) == 0) dulm_cell_init_continuation(&c);
        return c;
    }
    // Rewrites a few random rectangles of the buffer's cells (often small and apart) and
    // notes each when `note`.
    void scribble(int uid, bool opaque, bool note) {
        for (int k = pick(0, 2) == 0 ? pick(2, 12) : 1; k > 0; --k) scribble_one(uid, opaque, note);
    }
    void scribble_one(int uid, bool opaque, bool note) {
        DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        const bool small = pick(0, 1) == 0;
        const int x0 = pick(0, b->width - 1), y0 = pick(0, b->height - 1);
        const int x1 = small ? std::min(b->width, x0 + pick(1, 3)) : pick(x0 + 1, b->width);
        const int y1 = small ? y0 + 1 : pick(y0 + 1, b->height);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                DulmCell &c = b->pixels[y * b->width + x];
                c = cell(opaque);
                if (c.width == 2 && x + 1 < x1 && pick(0, 5) > 0)
                    b->pixels[y * b->width + ++x] = continuation_of(c);
            }
        if (note) dulm_buffer_note_damage(b, x0, y0, x1, y1);
    }

    Frame render_frame() {
        DulmFinalBuffer &f = dulm::compositor().final;
        Frame out;
        out.cells.assign(f.cells, f.cells + f.width * f.height);
        if (f.row_dirty) out.flags.assign(f.row_dirty, f.row_dirty + f.height);
        fake_console_.take_output();
        dulm_render_streaming(&f, nullptr, nullptr);
        out.output = fake_console_.take_output();
        dulm_renderer_get_last_stats(&out.stats);
        return out;
    }

    // One run of a random scene and its changes; `tracked` notes the damage and composites
    // through it, otherwise every changed buffer is repainted whole.
    std::vector<Frame> run(unsigned seed, bool tracked) {
        rng.seed(seed);
        dulm::renderer_reset_state();
        const DulmRenderPolicy policy = {1, 0, 1, 1, 1, 1, 1};
        dulm_renderer_set_policy(&policy);
        dulm_clear_scene("s");
        scroll_setups().clear();
        const int tw = pick(1, 40), th = pick(2, 16);
        set_terminal(tw, th);
        std::vector<int> uids;
        std::vector<bool> opaque;
        const int n = pick(1, 12);
        for (int i = 0; i < n; ++i) {
            const int parent =
                uids.empty() || pick(0, 2) == 0 ? -1 : uids[(size_t)pick(0, (int)uids.size() - 1)];
            const bool scrollable = pick(0, 5) == 0;
            const int w = pick(1, 30), h = pick(1, 12);
            const int uid = add(pick(-4, tw), pick(-3, th), w, h,
                                make_cell(" ", colour(), colour(), 1, 1), parent, pick(-2, 2),
                                scrollable);
            if (scrollable)
                scroll_setups()[uid] = ScrollSetup{pick(-2, 3), pick(-2, 3), pick(0, 2),
                                                   pick(0, 2), pick(0, 2), pick(0, 2), true};
            opaque.push_back(pick(0, 2) == 0);
            uids.push_back(uid);
        }
        std::vector<Frame> frames;
        dulm_composite_scene(scene);
        frames.push_back(render_frame());
        for (int round = 0; round < 8; ++round) {
            if (pick(0, 4) == 0) {  // sometimes a buffer moves or scrolls as well
                const int other = uids[(size_t)pick(0, (int)uids.size() - 1)];
                if (scroll_setups().count(other))
                    scroll_setups()[other].y += pick(-1, 1);
                else
                    dulm_find_buffer_by_uid(other)->margin_left += pick(-1, 1);
            }
            std::vector<int32_t> changed;
            for (int k = pick(1, 4); k > 0; --k) {
                const size_t i = (size_t)pick(0, (int)uids.size() - 1);
                scribble(uids[i], opaque[i] && pick(0, 3) > 0, tracked);
                changed.push_back(uids[i]);
            }
            if (changed.size() == 1)
                dulm_composite_buffer_partial(scene, dulm_find_buffer_by_uid(changed[0]));
            else if (tracked)
                dulm_composite_scene_changes(scene, changed.data(), (int)changed.size());
            else
                dulm_composite_scene(scene);
            frames.push_back(render_frame());
        }
        return frames;
    }
};

void expect_same_stats(const DulmRendererStats &a, const DulmRendererStats &b,
                       const std::string &where) {
    DulmRendererStats x = a, y = b;
    x.cells_quantised = y.cells_quantised = 0;
    x.rows_quantised = y.rows_quantised = 0;
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << where;
}

TEST_F(DamageEqualsWhole, OnRandomScenesAndChanges) {
    const uint64_t scattered = dulm::change_path_counts().scattered_repaints;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        const std::vector<Frame> whole = run(seed, false);
        const std::vector<Frame> tracked = run(seed, true);
        ASSERT_EQ(whole.size(), tracked.size());
        for (size_t k = 0; k < whole.size(); ++k) {
            const std::string where = "seed " + std::to_string(seed) + " frame " +
                                      std::to_string(k);
            ASSERT_EQ(tracked[k].output, whole[k].output) << where;
            expect_same_stats(tracked[k].stats, whole[k].stats, where);
            ASSERT_EQ(tracked[k].cells.size(), whole[k].cells.size()) << where;
            for (size_t i = 0; i < whole[k].cells.size(); ++i)
                ASSERT_EQ(std::memcmp(&tracked[k].cells[i], &whole[k].cells[i],
                                      offsetof(DulmCell, q_fg)),
                          0)
                    << where << " cell " << i;
        }
    }
    // Buffers were painted in several separate areas.
    EXPECT_GT(dulm::change_path_counts().scattered_repaints - scattered, 50u);
}

}  // namespace
