// Frames that follow the change (the hit map re-claims only noted cells when no layer moved;
// the content pass takes same-size cells into the buffer's own array, comparing only the
// rows a draw says it changed; a frame whose changed list overflowed paints only the noted
// damage) give exactly what frames that rebuild the hit map outright, copy and compare every
// drawn cell and composite the whole scene give. Random sessions over objects of every
// standard builder and a test builder that edits parts of its own cells (wide glyphs,
// transparent and coloured blanks) in several places at once, says which rows it changed or
// not, scrolls its children, changes in place on input without scrolling, or changes in
// dozens of buffers in one frame, run both ways and must leave the same trace frame by
// frame: console output, loop statistics but the timings, renderer statistics, the whole hit
// map, the final screen, and every buffer's size, place, cells and damage note.
// DULM_CHANGE_PATHS_SEEDS and DULM_CHANGE_PATHS_STEPS lengthen the sessions;
// DULM_CHANGE_PATHS_FIRST names the first seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "random_records.h"
#include "random_session.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"

namespace {

// ---- the test builder -----------------------------------------------------------------

// Writes `glyph` over columns [x0, x1) of row y.
struct SheetEdit {
    int y, x0, x1;
    int glyph;  // 0 transparent blank, 1 coloured blank, 2 letter, 3 wide glyph
    char letter;
};

struct SheetState {
    std::vector<DulmCell> cells;
    int width = 0, height = 0;
    std::vector<SheetEdit> pending;
    bool say_rows = false;  // notes the rows its draw changed, each edit's apart
    bool in_place = false;  // draws into the buffer's own cells once it has them
    bool edit_on_input = false;  // a mouse event reaching it edits one of its rows
    int scroll_y = 0;
    int inputs = 0;
};

void *sheet_create(void *, DulmObject *) { return new SheetState; }
void sheet_destroy(void *state) { delete static_cast<SheetState *>(state); }

// A change on input that is no scroll (as a list's selection moves): one row's letters.
int sheet_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *ev) {
    auto *s = static_cast<SheetState *>(obj->state);
    if (!s || !s->edit_on_input || !ev || !ev->mouse || !ev->mouse->has_event) return 0;
    const int n = ++s->inputs;
    s->pending.push_back(SheetEdit{n % 13, n % 7, n % 7 + 3, 2, char('a' + n % 26)});
    return 1;
}

void sheet_scroll(DulmObject *obj, int *x, int *y) {
    const auto *s = static_cast<const SheetState *>(obj->state);
    if (x) *x = 0;
    if (y) *y = s ? s->scroll_y : 0;
}

void sheet_insets(DulmObject *, int *l, int *t, int *r, int *b) {
    for (int *side : {l, t, r, b})
        if (side) *side = 0;
}

const DulmRgb kInk{200, 180, 20}, kPaper{10, 30, 90};

void paint(DulmCell &c, int glyph, char letter) {
    switch (glyph) {
    case 0: dulm_cell_init_char(&c, ' ', kInk, kPaper, 0, 0); break;
    case 1: dulm_cell_init_char(&c, ' ', kInk, kPaper, 1, 1); break;
    default: dulm_cell_init_char(&c, letter, kInk, kPaper, 1, letter % 2); break;
    }
}

// Applies one edit; a wide glyph takes two columns (its right half a continuation).
void apply(SheetState &s, const SheetEdit &e) {
    if (e.y >= s.height) return;
    DulmCell *row = s.cells.data() + size_t(e.y) * size_t(s.width);
    for (int x = e.x0; x < e.x1 && x < s.width; ++x) {
        if (e.glyph == 3 && x + 1 < s.width) {
            dulm_cells_put_text(s.cells.data(), s.width, s.height, x, e.y, 2, "\xe5\xad\x97",
                                kInk, kPaper, 1, x % 3 != 0);
            ++x;
        } else {
            paint(row[x], e.glyph == 3 ? 2 : e.glyph, e.letter);
        }
    }
}

DulmCell *sheet_draw(DulmObject *obj, DulmBuffer *buf) {
    auto *s = static_cast<SheetState *>(obj->state);
    if (!s || !buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    const bool fresh = s->width != buf->width || s->height != buf->height;
    if (fresh) {
        s->width = buf->width, s->height = buf->height;
        s->cells.assign(size_t(s->width) * size_t(s->height), DulmCell{});
        for (size_t i = 0; i < s->cells.size(); ++i)
            paint(s->cells[i], int(i % 3), char('a' + i % 26));
    }
    for (const SheetEdit &e : s->pending) {
        apply(*s, e);
        if (s->say_rows && !fresh) dulm_buffer_note_damage(buf, 0, e.y, 1, e.y + 1);
    }
    s->pending.clear();
    const size_t n = s->cells.size();
    if (s->in_place && !fresh && buf->pixels && dulm::extra(buf).pixel_count == int64_t(n)) {
        std::copy(s->cells.begin(), s->cells.end(), buf->pixels);
        return buf->pixels;
    }
    return s->cells.data();
}

DulmBuilderDesc sheet_descriptor(const char *name, bool scrolls) {
    DulmBuilderDesc d = make_test_descriptor("test", name);
    d.create = sheet_create;
    d.destroy = sheet_destroy;
    d.handle_input = sheet_input;
    d.draw = sheet_draw;
    if (scrolls) {
        d.get_scroll_offset = sheet_scroll;
        d.get_viewport_insets = sheet_insets;
    }
    return d;
}

SheetState *sheet_of(int uid) {
    DulmObject *obj = dulm_get_object_addr_by_uid(uid);
    if (!obj || !obj->builder || !obj->builder->desc ||
        obj->builder->desc->draw != sheet_draw)
        return nullptr;
    return static_cast<SheetState *>(obj->state);
}

// ---- the sessions ---------------------------------------------------------------------

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 1099511628211ull; }

// Every field of a cell but the padding.
uint64_t cell_hash(uint64_t h, const DulmCell &c) {
    h = mix(h, c.sym && c.sym_len > 0 ? std::hash<std::string>{}(std::string(c.sym, size_t(c.sym_len))) : 0);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&c) + offsetof(DulmCell, sym_len);
    for (size_t i = 0; i < offsetof(DulmCell, q_cached) + 1 - offsetof(DulmCell, sym_len); ++i)
        h = mix(h, p[i]);
    return h;
}

class ChangePaths : public IncrementalSessionTest {
protected:
    // The fresh engine with the sheets too.
    void fresh_engine() override {
        IncrementalSessionTest::fresh_engine();
        static DulmBuilderDesc sheet = sheet_descriptor("Sheet", false);
        static DulmBuilderDesc scroller = sheet_descriptor("ScrollSheet", true);
        EXPECT_EQ(dulm_register_builder(&sheet), 0);
        EXPECT_EQ(dulm_register_builder(&scroller), 0);
    }

    std::vector<std::string> session(unsigned seed, bool incremental, int steps) {
        dulm::set_incremental_frames(incremental);
        sheets_.clear();
        tiny_.clear();
        return run_session(seed, steps);
    }

    // A fresh engine with scene "main" shown and no objects.
    void fresh_main_scene() {
        fresh_engine();
        dulm_init_scene("main");
        dulm_select_scene("main");
        uids_.clear(), sheets_.clear();
    }

    // Half the time one of the first, larger sheets.
    int pick_sheet(std::mt19937 &rng) const {
        if (sheets_.empty()) return 0;
        const size_t n = rng() % 2 ? std::min<size_t>(sheets_.size(), 8) : sheets_.size();
        return sheets_[rng() % n];
    }

    int add_sheet(const char *name, int x, int y, int w, int h, int parent) {
        const int uid = dulm_create_object("test", name, "main", 0, 0, 0, 0);
        if (uid <= 0) return uid;
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h);
        if (parent > 0) dulm_set_buffer_parent("main", uid, parent);
        uids_.push_back(uid);
        sheets_.push_back(uid);
        return uid;
    }

    // Sheets large and small, overlapping, one scrolling two children, and objects of
    // every builder among them.
    void populate(std::mt19937 &rng) override {
        add_sheet("Sheet", 0, 0, 80, 23, -1);
        const int scroller = add_sheet("ScrollSheet", 40, 2, 30, 12, -1);
        add_sheet("Sheet", 2, 3, 20, 6, scroller);
        add_sheet("Sheet", 5, 8, 24, 5, scroller);
        for (int i = 0; i < 4; ++i)
            add_sheet("Sheet", int(rng() % 60), int(rng() % 20), 4 + int(rng() % 30),
                      1 + int(rng() % 6), -1);
        for (int k = 0; k < 14; ++k)
            if (int uid = records_->create(rng, "main"); uid > 0) uids_.push_back(uid);
        for (int uid : sheets_)
            if (SheetState *s = sheet_of(uid)) s->say_rows = uid % 2 == 0;
        if (SheetState *s = sheet_of(sheets_[1])) s->edit_on_input = true;
        if (SheetState *s = sheet_of(sheets_[4])) s->in_place = true;
        // Enough small ones to overflow the changed list.
        const int small = 66 + int(rng() % 10);
        for (int i = 0; i < small; ++i) {
            const int uid = add_sheet("Sheet", (i * 7) % 76, i % 23, 4 + i % 5, 1, -1);
            tiny_.push_back(uid);
            if (SheetState *s = sheet_of(uid)) s->say_rows = i % 3 != 0;
        }
    }

    // Dozens of small buffers change in one frame, past what the changed list holds.
    void edit_many(std::mt19937 &rng) {
        const size_t n = tiny_.size() - rng() % 12;
        for (size_t k = 0; k < n && k < tiny_.size(); ++k) {
            SheetState *s = sheet_of(tiny_[k]);
            const DulmBuffer *b = dulm_find_buffer_by_uid(tiny_[k]);
            // One without cells would resolve its geometry again, and that composites in full.
            if (!s || !b || !b->pixels) continue;
            const int x0 = int(rng() % 8);
            s->pending.push_back(
                SheetEdit{0, x0, x0 + 1 + int(rng() % 3), int(rng() % 4), char('a' + rng() % 26)});
            dulm_buffer_mark_redraw_by_uid(tiny_[k]);
        }
    }

    void edit_sheet(std::mt19937 &rng) {
        const int uid = pick_sheet(rng);
        SheetState *s = sheet_of(uid);
        if (!s) return;
        // Mostly one edit, often of one cell (the lead or the right half of a wide glyph
        // alone, whose neighbour's claim then changes); sometimes several far apart.
        const bool scattered = rng() % 4 == 0 && s->width > 0 && s->height > 1;
        const int edits = scattered ? 2 + int(rng() % 9) : 1 + int(rng() % 4 == 0);
        for (int k = 0; k < edits; ++k) {
            const int x0 = int(rng() % unsigned(scattered ? s->width : 82));
            const int y = int(rng() % unsigned(scattered ? s->height : 24));
            const int span = rng() % 2 ? 1 : 1 + int(rng() % 12);
            s->pending.push_back(
                SheetEdit{y, x0, x0 + span, int(rng() % 4), char('a' + rng() % 26)});
        }
        dulm_buffer_mark_redraw_by_uid(uid);
    }

    // The scrolling sheet moves its children.
    void scroll_sheet(std::mt19937 &rng) {
        if (SheetState *s = sheet_of(sheets_[1])) {
            s->scroll_y = int(rng() % 4);
            dulm_buffer_mark_redraw_by_uid(sheets_[1]);
        }
    }

    // Content changes, moves, resizes, scrolls, visibility changes and mouse events.
    void step(std::mt19937 &rng) override {
        const int uid = pick(rng);
        switch (rng() % 16) {
        case 0: case 1: case 2: case 3: edit_sheet(rng); break;
        case 4: case 5: {
            const std::vector<uint8_t> s = records_->stream(rng, 1 + int(rng() % 3));
            dulm_execute_command_buffer(s.data(), s.size());
            break;
        }
        case 6: case 7: {
            static const int kinds[] = {DULM_MOUSE_PRESS, DULM_MOUSE_RELEASE, DULM_MOUSE_MOVE,
                                        DULM_MOUSE_DRAG, DULM_MOUSE_WHEEL_FORWARD,
                                        DULM_MOUSE_WHEEL_BACK};
            dulm::InputLockGuard g;
            dulm_input_push_mouse(kinds[rng() % 6], 0, int(rng() % 2), 1 + int(rng() % 80),
                                  1 + int(rng() % 24));
            break;
        }
        case 8:
            dulm_set_buffer_layout_rect_by_uid(pick_sheet(rng), int(rng() % 70) - 5,
                                               int(rng() % 24) - 2, int(rng() % 40),
                                               int(rng() % 10));
            break;
        case 9:
            if (rng() % 3 == 0) fake_console_.set_window(50 + int(rng() % 40), 12 + int(rng() % 16));
            break;
        case 10: scroll_sheet(rng); break;
        case 11:  // out of sight and back, or above and below the others
            if (rng() % 2)
                dulm_set_buffer_layout_rect_by_uid(pick_sheet(rng), 200, 200, 5, 2);
            else
                dulm_set_buffer_z_index("main", uid, int(rng() % 5) - 2);
            break;
        case 12:
            if (SheetState *s = sheet_of(pick_sheet(rng))) s->say_rows = !s->say_rows;
            break;
        case 13: edit_many(rng); break;
        default: break;  // an idle frame
        }
        frame();
    }

    void frame() {
        dulm_main_loop();
        std::string t = fake_console_.take_output();
        DulmLoopStats ls{};
        dulm_get_core_loop_stats(&ls);
        DulmRendererStats rs{};
        dulm_renderer_get_last_stats(&rs);
        char line[512];
        std::snprintf(line, sizeof line, "|loop %llu %d %d %d %d %d %d %d %d",
                      (unsigned long long)ls.frame_counter, ls.composite_skipped,
                      ls.composite_forced, ls.traversal_cache_hit, ls.traversal_cache_miss,
                      ls.size_changed, ls.has_input, ls.has_scene, ls.has_subcycles);
        t += line;
        for (uint64_t v : {uint64_t(rs.frame_width), uint64_t(rs.frame_height),
                           uint64_t(rs.full_redraw), uint64_t(rs.tty_mode),
                           uint64_t(rs.invalidated), uint64_t(rs.front_resized),
                           uint64_t(rs.hashes_resized), uint64_t(rs.front_width),
                           uint64_t(rs.front_height), uint64_t(rs.hash_rows),
                           uint64_t(rs.rows_total), uint64_t(rs.rows_hashed),
                           uint64_t(rs.rows_changed), uint64_t(rs.rows_skipped),
                           uint64_t(rs.rows_quantised), rs.cells_total, rs.cells_changed,
                           rs.cells_quantised, uint64_t(rs.runs), uint64_t(rs.cursor_moves),
                           uint64_t(rs.sgr_changes), uint64_t(rs.rep_uses), rs.rep_cells,
                           rs.bytes_written})
            t += " " + std::to_string(v);
        t += "|hit " + std::to_string(hit_map_hash()) + "|screen " + std::to_string(screen_hash());
        if (const DulmScene *s = dulm_get_scene("main")) {
            t += "|focus " + std::to_string(s->current_focus);
            for (int i = 0; i < s->buffer_count; ++i) {
                const DulmBuffer *b = s->buffers[i];
                const DulmDamage &d = dulm::extra(b).damage;
                // A note not known says nothing of its bounds.
                const DulmDamageRect bounds = d.known ? dulm::damage_bounds(d) : DulmDamageRect{};
                std::snprintf(line, sizeof line, "|%d:%dx%d+%d+%d r%d d%d %d %d %d %d %d c%llu",
                              b->object->uid, b->width, b->height, b->margin_left,
                              b->margin_top, b->required_redraw, d.known, bounds.x0, bounds.y0,
                              bounds.x1, bounds.y1, d.changed, (unsigned long long)cells_hash(b));
                t += line;
                for (int k = 0; d.known && k < d.count && k < DULM_DAMAGE_RECTS; ++k)
                    t += " " + std::to_string(d.rects[k].x0) + "," + std::to_string(d.rects[k].y0) +
                         "," + std::to_string(d.rects[k].x1) + "," + std::to_string(d.rects[k].y1);
            }
        }
        trace_.push_back(std::move(t));
    }

    static uint64_t hit_map_hash() {
        const DulmHitMap *m = dulm_get_hit_map();
        uint64_t h = mix(mix(14695981039346656037ull, uint64_t(m->width)), uint64_t(m->height));
        if (!m->cells || !m->owner) return h;
        for (int64_t i = 0; i < int64_t(m->width) * m->height; ++i) {
            const DulmHitCell &c = m->cells[i];
            h = mix(mix(mix(mix(h, uint64_t(c.uid)), uint64_t(c.scroll_uid)), uint64_t(c.index)),
                    uint64_t(m->owner[i]));
        }
        return h;
    }

    static uint64_t screen_hash() {
        const DulmFinalBuffer *f = &dulm::compositor().final;
        uint64_t h = mix(mix(14695981039346656037ull, uint64_t(f->width)), uint64_t(f->height));
        if (!f->cells) return h;
        for (int64_t i = 0; i < int64_t(f->width) * f->height; ++i) h = cell_hash(h, f->cells[i]);
        return h;
    }

    static uint64_t cells_hash(const DulmBuffer *b) {
        uint64_t h = mix(14695981039346656037ull, uint64_t(dulm::extra(b).pixel_count));
        if (!b->pixels) return h;
        for (int64_t i = 0; i < dulm::extra(b).pixel_count; ++i) h = cell_hash(h, b->pixels[i]);
        return h;
    }

    std::vector<int> sheets_;
    std::vector<int> tiny_;  // one-row sheets, most of the sheets
};

int env_count(const char *name, int fallback) {
    const char *v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

TEST_F(ChangePaths, RandomSessionsMatchFramesThatRebuildAndCompareEverything) {
    const dulm::ChangePathCounts before = dulm::change_path_counts();
    const int seeds = env_count("DULM_CHANGE_PATHS_SEEDS", 30);
    const int steps = env_count("DULM_CHANGE_PATHS_STEPS", 300);
    const unsigned first = unsigned(env_count("DULM_CHANGE_PATHS_FIRST", 1));
    for (unsigned seed = first; seed < first + unsigned(seeds); ++seed) {
        const std::vector<std::string> following = session(seed, true, steps);
        const std::vector<std::string> outright = session(seed, false, steps);
        ASSERT_EQ(following.size(), outright.size());
        for (size_t i = 0; i < following.size(); ++i) {
            const std::string &a = following[i], &b = outright[i];
            const size_t at = size_t(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
            ASSERT_EQ(a, b) << "seed " << seed << ", frame " << i << ", from byte " << at << ":\n"
                            << a.substr(at > 40 ? at - 40 : 0, 160) << "\n"
                            << b.substr(at > 40 ? at - 40 : 0, 160);
        }
    }
    // The change-following paths did the work in the test's own sessions (other seed ranges
    // need not take them as often).
    if (first != 1 || seeds < 30) return;
    const dulm::ChangePathCounts after = dulm::change_path_counts();
    EXPECT_GT(after.note_builds - before.note_builds, 1000u);
    EXPECT_GT(after.in_place_installs - before.in_place_installs, 1000u);
    EXPECT_GT(after.noted_composites - before.noted_composites, 100u);
    EXPECT_GT(after.scattered_repaints - before.scattered_repaints, 50u);
    EXPECT_GT(after.scroll_steps - before.scroll_steps, 10u);
}

// Overwriting one half of a wide glyph changes the claim of the other half, which itself
// did not change: the hit map must re-claim beside what was noted.
TEST_F(ChangePaths, OneHalfOfAWideGlyphChangesTheOthersClaim) {
    struct Case {
        int column;  // overwritten by a letter: the lead (2) or the right half (3)
    } cases[] = {{2}, {3}};
    for (const Case &c : cases) {
        fresh_main_scene();
        add_sheet("Sheet", 0, 0, 10, 1, -1);
        const int top = add_sheet("Sheet", 0, 0, 10, 1, -1);
        dulm_set_buffer_z_index("main", top, 1);
        frame();
        sheet_of(top)->pending = {SheetEdit{0, 0, 10, 0, 'a'}, SheetEdit{0, 2, 4, 3, 'a'}};
        dulm_buffer_mark_redraw_by_uid(top);
        frame();
        EXPECT_EQ(dulm_get_hit_map()->cells[3].uid, top);
        const uint64_t builds = dulm::change_path_counts().note_builds;
        sheet_of(top)->pending = {SheetEdit{0, c.column, c.column + 1, 2, 'x'}};
        dulm_buffer_mark_redraw_by_uid(top);
        frame();
        EXPECT_EQ(dulm::change_path_counts().note_builds, builds + 1);
        const int other = c.column == 2 ? 3 : 2;
        // Neither half of a cut wide glyph claims its cell.
        EXPECT_NE(dulm_get_hit_map()->cells[other].uid, top) << "column " << c.column;
        const uint64_t following = hit_map_hash();
        dulm_compositor_mark_hit_map_dirty();
        dulm_hit_map_build(dulm_get_scene("main"));
        EXPECT_EQ(hit_map_hash(), following) << "column " << c.column;
    }
}

}  // namespace

// A buffer whose builder draws into the buffer's own cells is not in the changed list (its
// array stays); beside a listed change in the same frame it must still show.
TEST_F(ChangePaths, CellsDrawnIntoTheBuffersOwnArrayShowBesideListedChanges) {
    for (const bool incremental : {true, false}) {
        dulm::set_incremental_frames(incremental);
        fresh_main_scene();
        const int own = add_sheet("Sheet", 0, 0, 10, 1, -1);
        const int listed = add_sheet("Sheet", 0, 2, 10, 1, -1);
        sheet_of(own)->in_place = true;
        frame();
        for (int uid : {own, listed}) {
            sheet_of(uid)->pending = {SheetEdit{0, 0, 10, 2, 'q'}};
            dulm_buffer_mark_redraw_by_uid(uid);
        }
        frame();
        const DulmFinalBuffer *f = &dulm::compositor().final;
        ASSERT_TRUE(f->cells);
        EXPECT_STREQ(dulm_cell_text(&f->cells[3]), "q") << incremental;
        EXPECT_STREQ(dulm_cell_text(&f->cells[2 * f->width + 3]), "q") << incremental;
        const uint64_t shown = screen_hash();
        dulm_composite_scene(dulm_get_scene("main"));
        EXPECT_EQ(screen_hash(), shown) << incremental;
    }
}

// A wide glyph of a lower buffer is hidden, or shown again, by a letter of an upper one in
// the frame where the lower one changes beside it (the lower one's repaint, painted first,
// takes in the upper one's new cell): its other half shows as a full composite shows it.
TEST_F(ChangePaths, AWideGlyphCutOrMadeWholeBesideAnotherChangeLeavesNoHalf) {
    struct Case {
        const char *what;
        int upper_before, upper_after;  // the upper cell over the wide glyph's lead
    } cases[] = {{"hidden", 0, 2}, {"shown again", 2, 0}};
    for (const Case &c : cases) {
        fresh_main_scene();
        const int lower = add_sheet("Sheet", 2, 0, 20, 1, -1);
        const int upper = add_sheet("Sheet", 3, 0, 7, 1, -1);
        sheet_of(lower)->say_rows = true;
        frame();
        // The lower wide glyph on columns 9 and 10, under the upper buffer's last column; the
        // upper buffer covers what lies under it but there.
        sheet_of(lower)->pending = {SheetEdit{0, 0, 20, 1, ' '}, SheetEdit{0, 7, 9, 3, ' '}};
        sheet_of(upper)->pending = {SheetEdit{0, 0, 7, 1, ' '},
                                    SheetEdit{0, 6, 7, c.upper_before, 'w'}};
        for (int uid : {lower, upper}) dulm_buffer_mark_redraw_by_uid(uid);
        frame();
        sheet_of(lower)->pending = {SheetEdit{0, 5, 7, 2, 'z'}};
        sheet_of(upper)->pending = {SheetEdit{0, 6, 7, c.upper_after, 'w'}};
        for (int uid : {lower, upper}) dulm_buffer_mark_redraw_by_uid(uid);
        frame();
        const Picture shown = final_picture();
        dulm::set_incremental_frames(false);
        dulm_composite_scene(dulm_get_scene("main"));
        dulm::set_incremental_frames(true);
        EXPECT_TRUE(final_picture() == shown) << c.what << "\n"
                                              << picture_difference(shown, final_picture());
    }
}

// A list's selection or hover moving on input changes no claim, nor does its scroll (it has
// no children to move): the hit map re-claims at most noted cells or the list's viewport,
// never the whole screen, and either way the map equals one built outright.
TEST_F(ChangePaths, AScrollableBuffersInputRebuildsTheHitMapOnlyWhenItScrolls) {
    fresh_main_scene();
    const int list = dulm_object_create_ex("dulm", "ListViewBuilder", "main", 0, 0, 0, 0, 0);
    ASSERT_GT(list, 0);
    dulm_set_buffer_layout_rect_by_uid(list, 10, 4, 30, 6);
    std::vector<std::string> names;
    for (int k = 0; k < 20; ++k) names.push_back("item " + std::to_string(k));
    std::vector<const char *> items;
    for (const std::string &n : names) items.push_back(n.c_str());
    ASSERT_EQ(dulm_listview_set_items(dulm_get_object_addr_by_uid(list), items.data(), 20), 0);
    frame();
    frame();
    struct Case {
        const char *what;
        int kind, row;
        bool scrolls;
    } cases[] = {
        {"hover on item 1", DULM_MOUSE_MOVE, 7, false},
        {"hover on item 2", DULM_MOUSE_MOVE, 8, false},
        {"press on item 2", DULM_MOUSE_PRESS, 8, false},
        {"release", DULM_MOUSE_RELEASE, 8, false},
        {"wheel", DULM_MOUSE_WHEEL_BACK, 8, true},
    };
    for (const Case &c : cases) {
        const uint64_t builds = dulm::change_path_counts().note_builds;
        const uint64_t steps = dulm::change_path_counts().scroll_hit_steps;
        int scroll_before = 0, x = 0;
        DulmObject *obj = dulm_get_object_addr_by_uid(list);
        obj->builder->desc->get_scroll_offset(obj, &x, &scroll_before);
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(c.kind, 0, 0, 20, c.row);
        }
        frame();
        int scroll_after = 0;
        obj->builder->desc->get_scroll_offset(obj, &x, &scroll_after);
        EXPECT_EQ(scroll_after != scroll_before, c.scrolls) << c.what;
        // Never a claim of the whole screen: the noted cells, or the list's viewport.
        const uint64_t noted = dulm::change_path_counts().note_builds - builds;
        const uint64_t viewport = dulm::change_path_counts().scroll_hit_steps - steps;
        EXPECT_LE(noted + viewport, 1u) << c.what;
        const uint64_t following = hit_map_hash();
        dulm_compositor_mark_hit_map_dirty();
        dulm_hit_map_build(dulm_get_scene("main"));
        EXPECT_EQ(hit_map_hash(), following) << c.what;
    }
}

// A popup made above thousands of layers, freed, and a layer low in the order moved: each
// frame compares with the kept layers only the entries from the first that changed on, and
// makes the row index again only from there (a popup at the top costs its own entries),
// while the hit map, the row index and the picture equal those made outright.
TEST_F(ChangePaths, APopupOverThousandsOfLayersTouchesOnlyTheEntriesFromItsOwnOn) {
    // The checking mode's full composite compares every layer: this test counts the frame's
    // own comparisons, so it runs without the mode.
    dulm_test::KeptChecking unchecked;
    unchecked.pause();
    fresh_main_scene();
    std::vector<int> texts;
    for (int k = 0; k < 3000; ++k) {
        const int t = dulm_object_create_ex("dulm", "TextBuilder", "main", 0, 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(t, k % 8 * 10, k / 8, 9, 1);  // most below the screen
        dulm_text_set_text(dulm_get_object_addr_by_uid(t), ("text " + std::to_string(k)).c_str());
        texts.push_back(t);
    }
    frame();
    frame();
    int menu = 0;
    const auto make_menu = [&] {
        menu = dulm_create_object("dulm", "MenuBuilder", "main", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(menu, 20, 5, 30, 8);
        const char *items[] = {"Open", "Save", "Quit"};
        dulm_menu_set_items(dulm_get_object_addr_by_uid(menu), items, 3);
    };
    struct Case {
        const char *what;
        std::function<void()> act;
        bool few;  // only a few entries compared and indexed again
    } cases[] = {
        {"a Menu made", make_menu, true},
        {"the Menu freed", [&] { dulm_free_buffer("main", menu); }, true},
        {"a Menu made again", make_menu, true},
        {"the first Text moved under it", [&] { dulm_set_buffer_layout_rect_by_uid(texts[0], 22, 6, 9, 1); }, false},
        {"the Menu freed again", [&] { dulm_free_buffer("main", menu); }, true},
    };
    dulm::CompositorState &s = dulm::compositor();
    for (const Case &c : cases) {
        const dulm::ChangePathCounts before = dulm::change_path_counts();
        c.act();
        frame();
        const dulm::ChangePathCounts after = dulm::change_path_counts();
        if (c.few) {
            EXPECT_LT(after.layers_compared - before.layers_compared, 10u) << c.what;
            EXPECT_GT(after.index_patches, before.index_patches) << c.what;
        }
        // The index as it stands, and one made outright from the same places.
        const int h = s.indexed_rows;
        ASSERT_GT(h, 0) << c.what;
        const std::vector<int32_t> first(s.row_first, s.row_first + h + 1);
        std::vector<std::tuple<int, int, int>> entries;
        for (int32_t k = 0; k < first[size_t(h)]; ++k)
            entries.emplace_back(s.row_layers[k].index, s.row_layers[k].left, s.row_layers[k].right);
        s.index_length = 0;
        s.index_version = 0;
        dulm::ensure_row_index(s, s.places_length);
        ASSERT_EQ(std::vector<int32_t>(s.row_first, s.row_first + h + 1), first) << c.what;
        for (int32_t k = 0; k < first[size_t(h)]; ++k)
            ASSERT_EQ(std::make_tuple(int(s.row_layers[k].index), int(s.row_layers[k].left),
                                      int(s.row_layers[k].right)),
                      entries[size_t(k)])
                << c.what << ", entry " << k;
        const uint64_t hit = hit_map_hash(), screen = screen_hash();
        dulm_compositor_mark_hit_map_dirty();
        dulm_hit_map_build(dulm_get_scene("main"));
        EXPECT_EQ(hit_map_hash(), hit) << c.what;
        force_full_repaint("main");
        EXPECT_EQ(screen_hash(), screen) << c.what;
        fake_console_.take_output();
    }
}

// A list scrolled by its selection or the wheel moves no other buffer (it has no children):
// among many Texts, the places kept for every layer stay, and the frame equals a full repaint.
TEST_F(ChangePaths, AChildlessListsScrollKeepsEveryOtherPlace) {
    // The checking mode's full composite places every layer again: the kept places this
    // test holds are the frame's own, so it runs without the mode.
    dulm_test::KeptChecking unchecked;
    unchecked.pause();
    fresh_main_scene();
    for (int k = 0; k < 60; ++k) {
        const int t = dulm_object_create_ex("dulm", "TextBuilder", "main", 0, 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(t, 50 + k % 3 * 10, k % 20, 9, 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(t), ("t" + std::to_string(k)).c_str());
    }
    const int list = dulm_object_create_ex("dulm", "ListViewBuilder", "main", 0, 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(list, 2, 2, 30, 6);
    std::vector<std::string> names;
    for (int k = 0; k < 40; ++k) names.push_back("item " + std::to_string(k));
    std::vector<const char *> items;
    for (const std::string &n : names) items.push_back(n.c_str());
    DulmObject *obj = dulm_get_object_addr_by_uid(list);
    ASSERT_EQ(dulm_listview_set_items(obj, items.data(), 40), 0);
    frame();
    frame();
    const std::function<void()> moves[] = {
        [&] { dulm_listview_set_selected(obj, 3); },   // within the view
        [&] { dulm_listview_set_selected(obj, 30); },  // the view follows
        [&] {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(DULM_MOUSE_WHEEL_BACK, 0, 0, 10, 4);
        },
    };
    for (size_t k = 0; k < std::size(moves); ++k) {
        const uint64_t epoch = dulm::compositor().place_epoch.load();
        moves[k]();
        frame();
        EXPECT_EQ(dulm::compositor().place_epoch.load(), epoch) << "move " << k;
        const uint64_t hits = hit_map_hash();
        dulm_compositor_mark_hit_map_dirty();
        dulm_hit_map_build(dulm_get_scene("main"));
        EXPECT_EQ(hit_map_hash(), hits) << "move " << k;
        const Picture next = final_picture();
        force_full_repaint(nullptr);
        EXPECT_EQ(final_picture(), next) << "move " << k << "\n" << picture_difference(next, final_picture());
    }
}

// Changes that lie on each other are each painted through every layer: past a screen's
// cells in all, the frame composites in full, which paints each cell once, so a pointer that
// leaves a stack of Buttons (every one of them loses its hover) costs what the stack holds,
// not its square. A stack of two keeps the partial paths. Either way the picture is a full
// repaint's.
TEST_F(ChangePaths, ChangesOnEachOtherPastAScreenCompositeInFull) {
    for (const int stacked : {2, 300}) {
        fresh_main_scene();
        const int box = dulm_create_object("dulm", "BoxBuilder", "main", 1.0f, 1.0f, 0, 0);
        for (int k = 0; k < stacked; ++k) {
            const int b = dulm_create_object("dulm", "ButtonBuilder", "main", 0.5f, 0.5f, 0, 0);
            ASSERT_EQ(dulm_set_buffer_parent("main", b, box), 0);
        }
        const auto move_to = [](int row) {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 5, row);
        };
        move_to(1);
        for (int i = 0; i < 3; ++i) frame();
        const uint64_t fulls = dulm::change_path_counts().stacked_fulls;
        move_to(20);
        frame();
        EXPECT_EQ(dulm::change_path_counts().stacked_fulls - fulls, stacked > 2 ? 1u : 0u)
            << stacked << " stacked";
        const uint64_t screen = screen_hash();
        force_full_repaint("main");
        EXPECT_EQ(screen_hash(), screen) << stacked << " stacked";
        fake_console_.take_output();
    }
}
