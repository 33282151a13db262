// The content pass: which buffers are built and in what order, the copy and ownership of
// the drawn cells, the redraw generation check, and the change record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/scene/buffer_extra.h"
#include "engine/changes/marked_buffers.h"
#include "support/engine_fixture.h"
#include "engine/dulm_plugin.h"

namespace {

enum class Mode {
    kOwn,        // draws into an array the state keeps and returns it
    kFresh,      // returns a new array every time
    kNull,       // returns none
    kInPlace,    // draws into the buffer's own cells and returns them
    kMarkRedraw, // as kOwn, and asks for a redraw while drawing
    kFailCopy,   // as kOwn, and makes the engine's next allocation fail
    kNoCellArray,  // returns none, as a builder whose own cell array could not be had
};

struct ProbeState {
    int uid = 0;
    Mode mode = Mode::kOwn;
    char glyph = 'x';  // '\0': all-zero cells
    DulmRgb fg{1, 2, 3};
    int bg_set = 0;
    DulmCell *cells = nullptr;
    int64_t count = 0;
};

std::vector<int> g_draws;
int g_resizes = 0, g_layouts = 0;
int g_locked_calls = 0;  // builder calls during which another thread could not take the lock

// Builders run with the registry lock held, so no other thread can touch their state.
void note_lock_state() {
    if (registry_lock_taken()) ++g_locked_calls;
}

void paint(const ProbeState &s, DulmCell *cells, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (s.glyph == '\0') cells[i] = DulmCell{};
        else dulm_cell_init_char(&cells[i], s.glyph, s.fg, {0, 0, 0}, 1, s.bg_set);
    }
}

DulmCell *fresh_cells(const ProbeState &s, int64_t n) {
    auto *cells = static_cast<DulmCell *>(dulm_calloc(size_t(n), sizeof(DulmCell)));
    if (cells) paint(s, cells, n);
    return cells;
}

void *probe_create(void *, DulmObject *obj) {
    auto *s = new ProbeState;
    s->uid = obj->uid;
    return s;
}

void probe_destroy(void *state) {
    auto *s = static_cast<ProbeState *>(state);
    if (!s) return;
    dulm_free(s->cells);
    delete s;
}

int probe_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
void probe_resize(DulmObject *, DulmBuffer *, int, int) {
    ++g_resizes;
    note_lock_state();
}
void probe_layout(DulmObject *, DulmBuffer *) {
    ++g_layouts;
    note_lock_state();
}

DulmCell *probe_draw(DulmObject *obj, DulmBuffer *buf) {
    g_draws.push_back(obj->uid);
    note_lock_state();
    const int64_t n = int64_t(buf->width) * buf->height;
    static const ProbeState kStateless{};
    auto *s = static_cast<ProbeState *>(obj->state);
    if (!s) return fresh_cells(kStateless, n);
    switch (s->mode) {
    case Mode::kNull: return nullptr;
    case Mode::kNoCellArray: return dulm_cell_array_alloc(DULM_MAX_CELL_ARRAY + 1);
    case Mode::kFresh: return fresh_cells(*s, n);
    case Mode::kInPlace: paint(*s, buf->pixels, dulm::extra(buf).pixel_count); return buf->pixels;
    default: break;
    }
    if (s->count != n) {
        dulm_free(s->cells);
        s->cells = static_cast<DulmCell *>(dulm_calloc(size_t(n), sizeof(DulmCell)));
        s->count = n;
    }
    paint(*s, s->cells, n);
    if (s->mode == Mode::kMarkRedraw) dulm_buffer_mark_redraw_by_uid(obj->uid);
    if (s->mode == Mode::kFailCopy) dulm_alloc_fail_at(1);
    return s->cells;
}

DulmBuilderDesc probe_descriptor(const char *name, uint32_t ownership) {
    DulmBuilderDesc d = make_test_descriptor("test", name);
    d.create = probe_create;
    d.destroy = probe_destroy;
    d.handle_input = probe_input;
    d.resize = probe_resize;
    d.layout = probe_layout;
    d.draw = probe_draw;
    d.cells_ownership = ownership;
    return d;
}

const DulmBuilderDesc kProbe = probe_descriptor("Probe", 0);
const DulmBuilderDesc kOwnedProbe = probe_descriptor("OwnedProbe", 1);

// Probes of 4 x 5 cells on an 80 x 25 terminal.
class ContentPassTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(dulm_register_builder(&kProbe), 0);
        ASSERT_EQ(dulm_register_builder(&kOwnedProbe), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        dulm_registry.term_width = 80;
        dulm_registry.term_height = 25;
        g_draws.clear();
        g_resizes = g_layouts = 0;
        g_locked_calls = 0;
    }
    int make(const char *builder = "Probe") {
        int uid = dulm_create_object("test", builder, "main", 0.05f, 0.2f, 0.0f, 0.0f);
        EXPECT_GT(uid, 0);
        return uid;
    }
    DulmScene *scene() { return dulm_get_scene("main"); }
    DulmBuffer *buffer(int uid) { return dulm_find_buffer_by_uid(uid); }
    ProbeState *probe(int uid) { return static_cast<ProbeState *>(buffer(uid)->object->state); }
    int pass(int resize = 0) {
        g_draws.clear();
        return dulm_scene_build_content(scene(), resize);
    }
    // Draws again with the probe changed by `change`.
    template <class Change>
    int redraw(int uid, Change change) {
        change(*probe(uid));
        dulm_buffer_mark_redraw_by_uid(uid);
        return pass();
    }
    std::vector<int> changed_uids() {
        const DulmRegistry &r = dulm_registry;
        return std::vector<int>(r.changed_uids, r.changed_uids + r.changed_count);
    }
    static constexpr int64_t kCells = 20;
};

TEST_F(ContentPassTest, FirstPassResolvesDrawsAndCopiesTheCells) {
    int uid = make();
    EXPECT_EQ(pass(), 1);
    const DulmBuffer *b = buffer(uid);
    ASSERT_EQ(b->width, 4);
    ASSERT_EQ(b->height, 5);
    ASSERT_NE(b->pixels, nullptr);
    EXPECT_NE(b->pixels, probe(uid)->cells);  // the engine's own copy
    EXPECT_EQ(std::memcmp(b->pixels, probe(uid)->cells, kCells * sizeof(DulmCell)), 0);
    EXPECT_EQ(b->pixels_owned, 1);
    EXPECT_EQ(dulm::extra(b).pixel_count, kCells);
    EXPECT_EQ(b->required_redraw, 0);
    EXPECT_EQ(g_resizes, 1);
    EXPECT_EQ(g_layouts, 1);
    EXPECT_EQ(dulm_registry.resize_happened, 1);
    EXPECT_EQ(dulm_registry.content_changed, 1);
    EXPECT_EQ(changed_uids(), std::vector<int>{uid});

    // Clean now: nothing is built and the change record is cleared.
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(g_draws.empty());
    EXPECT_EQ(dulm_registry.changed_count, 0);
    EXPECT_EQ(dulm_registry.resize_happened, 0);
    EXPECT_EQ(dulm_registry.content_changed, 0);
}

TEST_F(ContentPassTest, ReturnedArraysAreFreedOnlyWhenTheEngineOwnsThem) {
    // A leak or a double free here shows in the sanitizer build.
    int kept = make("Probe");
    int owned = make("OwnedProbe");
    probe(owned)->mode = Mode::kFresh;
    int stateless = make("Probe");
    void *saved = buffer(stateless)->object->state;
    buffer(stateless)->object->state = nullptr;  // no state: the engine frees what it gets

    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(g_draws.size(), 3u);
    EXPECT_NE(buffer(kept)->pixels, probe(kept)->cells);
    EXPECT_STREQ(dulm_cell_text(&probe(kept)->cells[0]), "x");  // still the builder's
    for (int uid : {kept, owned, stateless}) EXPECT_EQ(dulm::extra(buffer(uid)).pixel_count, kCells);
    EXPECT_EQ(redraw(owned, [](ProbeState &s) { s.glyph = 'y'; }), 1);
    EXPECT_STREQ(dulm_cell_text(&buffer(owned)->pixels[0]), "y");
    buffer(stateless)->object->state = saved;
}

TEST_F(ContentPassTest, RedrawRequestedWhileDrawingKeepsTheBufferDirty) {
    int uid = make();
    probe(uid)->mode = Mode::kMarkRedraw;
    pass();
    EXPECT_EQ(buffer(uid)->required_redraw, 1);
    probe(uid)->mode = Mode::kOwn;
    EXPECT_EQ(pass(), 1);  // built again
    EXPECT_EQ(buffer(uid)->required_redraw, 0);
}

TEST_F(ContentPassTest, NullDrawInstallsNothingAndStaysMarked) {
    int uid = make();
    pass();
    const DulmCell *before = buffer(uid)->pixels;
    EXPECT_EQ(redraw(uid, [](ProbeState &s) { s.mode = Mode::kNull; }), 1);
    EXPECT_EQ(buffer(uid)->pixels, before);
    EXPECT_EQ(buffer(uid)->required_redraw, 1);
    EXPECT_EQ(dulm_registry.changed_count, 0);
}

TEST_F(ContentPassTest, DrawingIntoTheBufferIsTakenInPlace) {
    int uid = make();
    pass();
    const DulmCell *before = buffer(uid)->pixels;
    EXPECT_EQ(redraw(uid, [](ProbeState &s) { s.mode = Mode::kInPlace; s.glyph = 'q'; }), 1);
    EXPECT_EQ(buffer(uid)->pixels, before);
    EXPECT_STREQ(dulm_cell_text(&before[3]), "q");
    EXPECT_EQ(buffer(uid)->required_redraw, 0);
    EXPECT_EQ(dulm_registry.content_changed, 1);
    EXPECT_EQ(dulm_registry.changed_count, 0);  // forces a full composite
}

TEST_F(ContentPassTest, OwnCellsOfAnotherCountAreCopiedNotTakenInPlace) {
    int uid = make();
    pass();
    const DulmCell *before = buffer(uid)->pixels;
    probe(uid)->mode = Mode::kInPlace;
    probe(uid)->glyph = 'q';
    dulm_registry.term_width = 160;  // the buffer doubles to 8 x 5; its cells still hold 20
    EXPECT_EQ(pass(1), 1);
    const DulmBuffer *b = buffer(uid);
    ASSERT_EQ(b->width, 8);
    EXPECT_NE(b->pixels, before);
    EXPECT_EQ(dulm::extra(b).pixel_count, 40);
    EXPECT_STREQ(dulm_cell_text(&b->pixels[19]), "q");
    EXPECT_EQ(dulm_cell_text_len(&b->pixels[20]), 0);  // beyond the old cells: blank
    EXPECT_EQ(dulm_registry.content_changed, 1);
}

struct VisibilityCase {
    const char *name;
    char glyph_before, glyph_after;
    int bg_before, bg_after;
    DulmRgb fg_after;
    int visible_change;
};

TEST_F(ContentPassTest, OnlyVisibilityChangesCountAsContentChanges) {
    const VisibilityCase cases[] = {
        {"colour only", 'a', 'a', 0, 0, {9, 9, 9}, 0},
        {"another visible glyph", 'a', 'b', 0, 0, {1, 2, 3}, 0},
        {"blank to letter", ' ', 'a', 0, 0, {1, 2, 3}, 1},
        {"letter to blank", 'a', ' ', 0, 0, {1, 2, 3}, 1},
        {"background appears", ' ', ' ', 0, 1, {1, 2, 3}, 1},
        {"empty to space", '\0', ' ', 0, 0, {1, 2, 3}, 0},
    };
    for (const VisibilityCase &c : cases) {
        SCOPED_TRACE(c.name);
        int uid = make();
        probe(uid)->glyph = c.glyph_before;
        probe(uid)->bg_set = c.bg_before;
        pass();
        EXPECT_EQ(redraw(uid, [&c](ProbeState &s) {
                      s.glyph = c.glyph_after;
                      s.bg_set = c.bg_after;
                      s.fg = c.fg_after;
                  }),
                  1);
        EXPECT_EQ(dulm_registry.content_changed, c.visible_change);
        EXPECT_EQ(changed_uids(), std::vector<int>{uid});
        dulm_free_buffer("main", uid);
    }
}

TEST_F(ContentPassTest, ChangedUidsHoldTheFirstSixtyFourInVisitOrder) {
    std::vector<int> uids;
    for (int i = 0; i < 65; ++i) uids.push_back(make());
    pass();
    EXPECT_EQ(dulm_registry.changed_count, 64);
    EXPECT_EQ(changed_uids(), std::vector<int>(uids.begin(), uids.begin() + 64));
}

TEST_F(ContentPassTest, VisitsRootsDepthFirstThenUnreachedBuffers) {
    int a = make(), b = make(), child = make(), orphan = make();
    ASSERT_EQ(dulm_set_buffer_parent("main", child, a), 0);
    {
        // Detach the orphan from every list, as a buffer whose parent is gone.
        dulm_registry_enter();
        DulmScene *s = scene();
        dulm_scene_unlink_child(s, -1, orphan);
        buffer(orphan)->parent_uid = 999;
        dulm_registry_leave();
    }
    pass(1);
    EXPECT_EQ(g_draws, (std::vector<int>{a, child, b, orphan}));
    EXPECT_EQ(g_resizes, 4);
    EXPECT_EQ(g_layouts, 4);
    // Roots, children and the sweep all build with the lock held.
    EXPECT_EQ(g_locked_calls, 12);
    {
        // Put it back so the scene frees it normally.
        dulm_registry_enter();
        buffer(orphan)->parent_uid = -1;
        dulm_scene_link_child(scene(), -1, orphan);
        dulm_registry_leave();
    }
}

TEST_F(ContentPassTest, TreesDeeperThanTheInlineWalkStack) {
    // A chain of 40 buffers, each the child of the one before: the walk's stack outgrows its
    // 32 inline frames. When it cannot grow, the deeper buffers are built by the sweep
    // instead, each once and in the same order. Each child covers its parent, so every
    // buffer of the chain has cells to draw.
    std::vector<int> chain{make()};
    for (int i = 1; i < 40; ++i) {
        chain.push_back(dulm_create_object("test", "Probe", "main", 1.0f, 1.0f, 0.0f, 0.0f));
        ASSERT_EQ(dulm_set_buffer_parent("main", chain[i], chain[i - 1]), 0);
    }
    pass(1);
    EXPECT_EQ(g_draws, chain);
    const std::vector<int> deep(chain.begin() + 30, chain.end());
    // The walk over every buffer (a pass over the marked ones alone walks no stack).
    dulm::marked::set_marked_passes(false);
    for (bool fail : {false, true}) {
        for (int uid : deep) {
            probe(uid)->mode = Mode::kInPlace;  // draws without allocating
            dulm_buffer_mark_redraw_by_uid(uid);
        }
        const uint64_t before = dulm_alloc_calls();
        if (fail) dulm_alloc_fail_at(2);  // the visited map, then the stack's growth
        EXPECT_EQ(pass(), 1) << fail;
        dulm_alloc_fail_at(0);
        EXPECT_EQ(dulm_alloc_calls() - before, 2u);
        EXPECT_EQ(g_draws, deep) << fail;
        for (int uid : chain) EXPECT_EQ(buffer(uid)->required_redraw, 0) << uid;
    }
    dulm::marked::set_marked_passes(true);
    for (int uid : deep) dulm_buffer_mark_redraw_by_uid(uid);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(g_draws, deep);
    for (int uid : chain) EXPECT_EQ(buffer(uid)->required_redraw, 0) << uid;
}

TEST_F(ContentPassTest, ResizeRebuildsEveryBuffer) {
    int a = make(), b = make();
    pass();
    g_resizes = g_layouts = 0;
    EXPECT_EQ(pass(1), 1);
    EXPECT_EQ(g_draws, (std::vector<int>{a, b}));
    EXPECT_EQ(g_resizes, 2);
    EXPECT_EQ(g_layouts, 2);
    EXPECT_EQ(dulm_registry.resize_happened, 1);
    EXPECT_EQ(dulm_registry.content_changed, 1);
}

// A redraw at the size the buffer has takes the cells into its own array: nothing is
// allocated, so it succeeds while allocations fail (a new size needs a copy, below).
TEST_F(ContentPassTest, RedrawAtTheSameSizeTakesTheCellsWithoutAllocating) {
    int uid = make();
    pass();
    const DulmCell *before = buffer(uid)->pixels;
    EXPECT_EQ(redraw(uid, [](ProbeState &s) { s.mode = Mode::kFailCopy; s.glyph = 'n'; }), 1);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(buffer(uid)->pixels, before);
    EXPECT_STREQ(dulm_cell_text(&before[0]), "n");
    EXPECT_EQ(dulm::extra(buffer(uid)).pixel_count, kCells);
    EXPECT_EQ(buffer(uid)->required_redraw, 0);
}

// Cells that cannot be had leave the buffer without any, clean: it is not drawn again every
// pass, nor does an array of its old size stay under the new one. Once marked again, it is
// drawn and shows its cells.
TEST_F(ContentPassTest, CellsThatCannotBeHadLeaveTheBufferWithoutCellsUntilMarked) {
    struct Case {
        const char *name;
        Mode mode;
        int term_width;  // the probe is 0.05 of it wide and 5 rows high
    } cases[] = {
        {"the copy fails at a larger size", Mode::kFailCopy, 160},
        {"the copy fails at a smaller size", Mode::kFailCopy, 40},
        {"the builder's cells fail at a larger size", Mode::kNoCellArray, 160},
        {"the builder's cells fail at a smaller size", Mode::kNoCellArray, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dulm_registry.term_width = 80;
        int uid = make();
        pass(1);
        ASSERT_EQ(dulm::extra(buffer(uid)).pixel_count, kCells);
        probe(uid)->mode = c.mode;
        dulm_registry.term_width = c.term_width;
        EXPECT_EQ(pass(1), 1);
        dulm_alloc_fail_at(0);
        const int64_t cells = int64_t(buffer(uid)->width) * buffer(uid)->height;
        EXPECT_EQ(buffer(uid)->pixels, nullptr);
        EXPECT_EQ(dulm::extra(buffer(uid)).pixel_count, 0);
        EXPECT_EQ(buffer(uid)->pixels_owned, 0);
        EXPECT_EQ(buffer(uid)->required_redraw, 0);
        EXPECT_EQ(dulm_registry.content_changed, 1);  // what it showed is gone
        EXPECT_EQ(changed_uids(), std::vector<int>{uid});
        probe(uid)->mode = Mode::kOwn;
        EXPECT_EQ(pass(), 0);
        EXPECT_TRUE(g_draws.empty()) << "not drawn again until marked";
        dulm_buffer_mark_redraw_by_uid(uid);
        EXPECT_EQ(pass(), 1);
        EXPECT_EQ(g_draws, std::vector<int>{uid});
        ASSERT_NE(buffer(uid)->pixels, nullptr);
        EXPECT_EQ(dulm::extra(buffer(uid)).pixel_count, cells);
        EXPECT_STREQ(dulm_cell_text(&buffer(uid)->pixels[cells - 1]), "x");
        dulm_free_buffer("main", uid);
    }
}

// A redraw at the same size whose copy cannot be allocated (the resize pass copies) goes
// into the buffer's own array of that size.
TEST_F(ContentPassTest, AFailedCopyAtTheSameSizeTakesTheBuffersOwnArray) {
    int uid = make();
    pass(1);
    const DulmCell *before = buffer(uid)->pixels;
    probe(uid)->mode = Mode::kFailCopy;
    probe(uid)->glyph = 'n';
    EXPECT_EQ(pass(1), 1);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(buffer(uid)->pixels, before);
    EXPECT_EQ(dulm::extra(buffer(uid)).pixel_count, kCells);
    EXPECT_STREQ(dulm_cell_text(&before[kCells - 1]), "n");
    EXPECT_EQ(buffer(uid)->required_redraw, 0);
    EXPECT_EQ(dulm_registry.content_changed, 1);
    EXPECT_EQ(changed_uids(), std::vector<int>{uid});
}

// A draw that gives none for a reason of its own stays marked, but keeps no cells of
// another size under its new one.
TEST_F(ContentPassTest, NullDrawAfterAResizeKeepsNoCellsOfTheOldSize) {
    int uid = make();
    pass(1);
    probe(uid)->mode = Mode::kNull;
    dulm_registry.term_width = 40;
    EXPECT_EQ(pass(1), 1);
    EXPECT_EQ(buffer(uid)->pixels, nullptr);
    EXPECT_EQ(dulm::extra(buffer(uid)).pixel_count, 0);
    EXPECT_EQ(buffer(uid)->required_redraw, 1);
    EXPECT_EQ(dulm_registry.content_changed, 1);
    probe(uid)->mode = Mode::kOwn;
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(dulm::extra(buffer(uid)).pixel_count, 10);
}

// The walk over every buffer (a resize) needs the map; a pass over marked buffers needs none.
TEST_F(ContentPassTest, WithoutAVisitedMapNothingIsBuilt) {
    make();
    dulm_registry.changed_count = 5;
    dulm_alloc_fail_at(1);
    EXPECT_EQ(pass(1), 1);
    dulm_alloc_fail_at(0);
    EXPECT_TRUE(g_draws.empty());
    EXPECT_EQ(dulm_registry.changed_count, 0);
}

TEST_F(ContentPassTest, MissingArgumentsBuildNothing) {
    EXPECT_EQ(dulm_scene_build_content(nullptr, 1), 0);
    EXPECT_EQ(dulm_buffer_build_content(nullptr, 1), 0);
    int result = 0;
    dulm_buffer_build_subtree(nullptr, 1, 1, nullptr, 0, &result);
    EXPECT_EQ(result, 0);
}

}  // namespace
