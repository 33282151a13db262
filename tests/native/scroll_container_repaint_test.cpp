// ScrollContainer draws repaint only the cells a change touches and note exactly those: a
// scroll (by the setter, keys, wheels or a drag) and a content size change repaint none, a
// title change its top row. Random steps over offsets, content sizes, titles, colours, the
// frame on and off and resizes check every draw against a full repaint of the same state,
// the draw's note against the cells it changed, and the cells the engine keeps (what the
// screen shows) against a full repaint.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/input_helpers.h"
#include "builders/titled_state.h"
#include "engine/compose/compositor_internal.h"
#include "engine/core/registry_internal.h"

namespace {

using Rng = std::mt19937;

int below(Rng &rng, int n) { return int(rng() % unsigned(n)); }

bool same_bytes(const DulmCell &a, const DulmCell &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether a draw's note covers cell (x, y); a draw that noted nothing has every cell compared.
bool covered(const DulmDamage &d, int x, int y) {
    if (!d.known) return true;
    const auto in = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        return x >= x0 && x < x1 && y >= y0 && y < y1;
    };
    if (d.count <= 1 || d.count > DULM_DAMAGE_RECTS) {
        const DulmDamageRect b = dulm::damage_bounds(d);
        return in(b.x0, b.y0, b.x1, b.y1);
    }
    for (int i = 0; i < d.count; ++i)
        if (in(d.rects[i].x0, d.rects[i].y0, d.rects[i].x1, d.rects[i].y1)) return true;
    return false;
}

const char *const kTitles[] = {"", "Logs", "w\xc3\xb6rld", "\xe8\xa1\xa8\xe4\xb8\xad\xe6\x96\x87",
                               "e\xcc\x81t\xc3\xa9", "a title longer than most containers are wide"};

// One container with a few children on an 80 x 24 screen, drawn by the engine.
class ScrollContainerRepaint : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        uid = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0.5f, 0.5f, 0, 0);
        ASSERT_GT(uid, 0);
        obj = dulm_get_object_addr_by_uid(uid);
        for (int k = 0; k < 4; ++k) {
            const int child = dulm_scroll_container_add_object_at("main", obj, "dulm", "TextBuilder",
                                                                  k * 3, k * 2, 30, 1);
            ASSERT_GT(child, 0);
            dulm_text_set_text(dulm_get_object_addr_by_uid(child), "child row of text");
        }
        place(0, 0, 40, 12);
    }

    DulmBuffer *buf() { return dulm_scene_buffer(dulm_get_scene("main"), uid); }
    dulm::CellStore &store() { return static_cast<DulmTitledHead *>(obj->state)->cs; }
    int input(DulmInputEvent *ev) { return obj->builder->desc->handle_input(obj, 1, 1, ev); }

    void place(int x, int y, int w, int h) {
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h);
        dulm_main_loop();
    }

    // The cells a draw gives, copied, and what it noted.
    std::vector<DulmCell> draw(DulmDamage *note) {
        dulm::RegistryGuard guard;
        DulmBuffer *b = buf();
        dulm::extra(b).damage = DulmDamage{};
        const DulmCell *cells = obj->builder->desc->draw(obj, b);
        if (note) *note = dulm::extra(b).damage;
        dulm::extra(b).damage = DulmDamage{};
        const size_t n = size_t(b->width) * size_t(b->height);
        return cells ? std::vector<DulmCell>(cells, cells + n) : std::vector<DulmCell>{};
    }

    // The cells of a repaint of every cell of the present state.
    std::vector<DulmCell> full_repaint() {
        store().stale = 1;
        return draw(nullptr);
    }

    std::vector<DulmCell> shown() {
        const DulmBuffer *b = buf();
        return std::vector<DulmCell>(b->pixels, b->pixels + int64_t(b->width) * b->height);
    }

    // Fails at the first cell where the two differ.
    static void expect_same(const std::vector<DulmCell> &got, const std::vector<DulmCell> &want,
                            int w, const char *what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(same_bytes(got[i], want[i]))
                << what << ": cell (" << i % size_t(w) << ", " << i / size_t(w) << ")";
    }

    int uid = -1;
    DulmObject *obj = nullptr;
    InputFixture in;
};

// A change that shows in no cell, and one that shows only in the top row.
TEST_F(ScrollContainerRepaint, AScrollRepaintsNothingAndATitleItsTopRow) {
    dulm_scroll_container_set_offset(obj, 3, 4);
    dulm_main_loop();
    const struct {
        const char *what;
        std::function<void()> change;
        int y1;  // rows [0, y1) noted; 0: the draw says it repainted nothing
    } cases[] = {
        {"offset setter", [&] { dulm_scroll_container_set_offset(obj, 3, 5); }, 0},
        {"key", [&] { input(in.press_key(dulm::kKeyDown)); }, 0},
        {"End", [&] { input(in.press_key(dulm::kKeyEnd)); }, 0},
        {"Home", [&] { input(in.press_key(dulm::kKeyHome)); }, 0},
        {"wheel", [&] { input(in.mouse_event(DULM_MOUSE_WHEEL_BACK, 5, 5)); }, 0},
        {"drag",
         [&] {
             input(in.mouse_event(DULM_MOUSE_PRESS, 10, 5));
             input(in.mouse_event(DULM_MOUSE_DRAG, 8, 3));
             input(in.mouse_event(DULM_MOUSE_RELEASE, 8, 3));
         },
         0},
        {"content size", [&] { dulm_scroll_container_set_content_size(obj, 90, 70); }, 0},
        {"title", [&] { dulm_scroll_container_set_title(obj, "Logs"); }, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DulmCell> before = shown();
        const uint64_t painted = dulm::partial_paint_count();
        c.change();
        DulmDamage note{};
        const std::vector<DulmCell> after = draw(&note);
        EXPECT_EQ(note.known, 1);
        const DulmDamageRect r = dulm::damage_bounds(note);
        if (c.y1 == 0) {  // only the first cell, which the engine then compares alone
            EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.x1, r.y1}),
                      (std::vector<int>{0, 0, 1, 1}));
            EXPECT_EQ(dulm::partial_paint_count(), painted);
            expect_same(after, before, 40, "cells after a scroll");
        } else {
            EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.x1, r.y1}),
                      (std::vector<int>{0, 0, 40, c.y1}));
            EXPECT_EQ(dulm::partial_paint_count(), painted + 1);
        }
        expect_same(after, full_repaint(), 40, "cells against a full repaint");
        store().stale = 1;  // the engine's copy is brought up to date by its next draw
        dulm_buffer_mark_redraw_by_uid(uid);
        dulm_main_loop();
    }
}

TEST_F(ScrollContainerRepaint, RandomChangesMatchAFullRepaintAndTheirNotes) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Rng rng(seed);
        for (int step = 0; step < 250; ++step) {
            SCOPED_TRACE(step);
            int changes = 1 + below(rng, 3);
            while (changes-- > 0) {
                switch (below(rng, 12)) {
                case 0: case 1: case 2:
                    dulm_scroll_container_set_offset(obj, below(rng, 120) - 10, below(rng, 120) - 10);
                    break;
                case 3: {
                    static const int keys[] = {dulm::kKeyUp, dulm::kKeyDown, dulm::kKeyLeft,
                                               dulm::kKeyRight, dulm::kKeyHome, dulm::kKeyEnd};
                    if (input(in.press_key(keys[below(rng, 6)]))) dulm_buffer_mark_redraw_by_uid(uid);
                    break;
                }
                case 4: {
                    static const int kinds[] = {DULM_MOUSE_WHEEL_FORWARD, DULM_MOUSE_WHEEL_BACK,
                                                DULM_MOUSE_HWHEEL_LEFT, DULM_MOUSE_HWHEEL_RIGHT,
                                                DULM_MOUSE_PRESS, DULM_MOUSE_DRAG, DULM_MOUSE_RELEASE};
                    if (input(in.mouse_event(kinds[below(rng, 7)], 1 + below(rng, 40), 1 + below(rng, 12))))
                        dulm_buffer_mark_redraw_by_uid(uid);
                    break;
                }
                case 5:
                    dulm_scroll_container_set_content_size(obj, below(rng, 150), below(rng, 150));
                    break;
                case 6: dulm_scroll_container_set_title(obj, kTitles[below(rng, 6)]); break;
                case 7: {
                    const int c = below(rng, 4) * 80;
                    dulm_scroll_container_set_colors(obj, c, 20, 30, 40, c, 60, 70, 80, c, 100, 110, c);
                    break;
                }
                case 8: dulm_scroll_container_set_frame(obj, below(rng, 3)); break;
                case 9: place(below(rng, 10), below(rng, 5), 1 + below(rng, 60), 1 + below(rng, 16)); break;
                default: break;  // a draw with nothing changed
                }
            }
            if (rng() % 2) {
                // The builder's own draw: what it changed lies in its note, and the cells are
                // those of a full repaint.
                const std::vector<DulmCell> before = shown();
                DulmDamage note{};
                const std::vector<DulmCell> after = draw(&note);
                const int w = buf()->width;
                ASSERT_EQ(after.size(), before.size());
                for (size_t i = 0; i < after.size(); ++i) {
                    if (same_bytes(after[i], before[i])) continue;
                    ASSERT_TRUE(covered(note, int(i % size_t(w)), int(i / size_t(w))))
                        << "changed cell (" << i % size_t(w) << ", " << i / size_t(w) << ") not noted";
                }
                expect_same(after, full_repaint(), w, "a draw against a full repaint");
                store().stale = 1;
                dulm_buffer_mark_redraw_by_uid(uid);
                dulm_main_loop();
            } else {
                // The engine's frame: the cells it keeps are those of a full repaint.
                dulm_main_loop();
                expect_same(shown(), full_repaint(), buf()->width, "the engine's cells");
            }
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
