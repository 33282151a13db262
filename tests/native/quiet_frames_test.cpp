// Quiet frames: an idle frame that calls only the per-frame entries that are not quiet, and
// trusts a clean redraw scan until something is marked, gives exactly what a frame that
// calls every entry and scans every buffer gives. Random sessions over objects of every
// standard builder (and a test builder that is not quiet and changes other objects from its
// handle_input) run both ways and must leave the same trace: console output, loop and
// renderer statistics, and every buffer's size, place and redraw state, frame by frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/terminal/input_thread_internal.h"
#include "engine/changes/quiet_frames.h"
#include "engine/render/renderer_internal.h"
#include "fresh_engine.h"
#include "random_records.h"
#include "random_session.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"

namespace {

// The test builder: counts its calls, asks for a redraw every fifth one, and every seventh
// sets the text of the Text object it was given, which may come later in the list. It
// scrolls, and its handle_input moves its content a row every third call without a word.
struct PokerState {
    int calls = 0;
    int target = 0;  // uid of a Text object, or 0
};

int g_next_target = 0;

void *poker_create(void *, DulmObject *) { return new PokerState{0, g_next_target}; }
void poker_destroy(void *state) { delete static_cast<PokerState *>(state); }

int poker_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = static_cast<PokerState *>(obj->state);
    if (!s) return 0;
    ++s->calls;
    if (s->calls % 7 == 0 && s->target > 0)
        if (DulmObject *t = dulm_get_object_addr_by_uid(s->target))
            dulm_text_set_text(t, ("poke " + std::to_string(s->calls)).c_str());
    return s->calls % 5 == 0;
}

void poker_scroll(DulmObject *obj, int *x, int *y) {
    const auto *s = static_cast<const PokerState *>(obj->state);
    if (x) *x = 0;
    if (y) *y = s ? s->calls / 3 % 4 : 0;
}

void poker_insets(DulmObject *, int *l, int *t, int *r, int *b) {
    for (int *side : {l, t, r, b})
        if (side) *side = 0;
}

DulmCell *poker_draw(DulmObject *obj, DulmBuffer *buf) {
    const auto *s = static_cast<const PokerState *>(obj->state);
    if (!buf || buf->width <= 0 || buf->height <= 0 || !s) return nullptr;
    auto *cells = static_cast<DulmCell *>(
        dulm_calloc(size_t(buf->width) * size_t(buf->height), sizeof(DulmCell)));
    if (!cells) return nullptr;
    const DulmRgb fg{200, 200, 0}, bg{0, 0, 80};
    for (int i = 0; i < buf->width * buf->height; ++i)
        dulm_cell_init_char(&cells[i], char('0' + s->calls % 10), fg, bg, 1, 1);
    return cells;
}

class QuietFrames : public RandomSessionTest {
protected:
    void TearDown() override {
        dulm::set_quiet_frames(true);
        RandomSessionTest::TearDown();
    }

    // A fresh engine with the standard builders and the poker.
    void fresh_engine() override {
        ::fresh_engine(fake_console_, 80, 24);
        static DulmBuilderDesc poker = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Poker");
            d.create = poker_create;
            d.destroy = poker_destroy;
            d.handle_input = poker_handle_input;
            d.draw = poker_draw;
            d.get_scroll_offset = poker_scroll;
            d.get_viewport_insets = poker_insets;
            d.cells_ownership = 1;  // the engine frees what draw returns
            return d;
        }();
        EXPECT_EQ(dulm_register_builder(&poker), 0);
    }

    std::vector<std::string> session(unsigned seed, bool quiet, int steps) {
        dulm::set_quiet_frames(quiet);
        return run_session(seed, steps);
    }

    // Objects of every builder, with pokers first, in the middle and last in the list, each
    // aimed at a Text object made after it and holding a hovered Button that it scrolls.
    void populate(std::mt19937 &rng) override {
        for (int round = 0; round < 3; ++round) {
            g_next_target = 0;
            const int poker = dulm_create_object("test", "Poker", "main", 0.2f, 0.1f,
                                                 0.1f * float(round), 0.8f);
            if (poker > 0) uids_.push_back(poker);
            const int held = dulm_create_object("dulm", "ButtonBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_parent("main", held, poker);
            dulm_set_buffer_layout_rect_by_uid(held, 0, 1, 16, 1);
            if (held > 0) uids_.push_back(held);
            for (int k = 0; k < 12; ++k)
                if (int uid = records_->create(rng, "main"); uid > 0) uids_.push_back(uid);
            const int text = dulm_create_object("dulm", "TextBuilder", "main", 0.3f, 0.1f,
                                                0.1f * float(round) + 0.5f, 0.0f);
            if (text > 0) uids_.push_back(text);
            if (auto *s = static_cast<PokerState *>(
                    poker > 0 ? dulm_get_object_addr_by_uid(poker)->state : nullptr))
                s->target = text;
        }
    }

    void frame() {
        dulm_main_loop();
        std::string t = fake_console_.take_output();
        DulmLoopStats ls{};
        dulm_get_core_loop_stats(&ls);
        DulmRendererStats rs{};
        dulm_renderer_get_last_stats(&rs);
        char line[256];
        std::snprintf(line, sizeof line, "|loop %d %d %d %d %d %d %d|render %d %d %d %llu %d",
                      ls.composite_skipped, ls.composite_forced, ls.traversal_cache_hit,
                      ls.traversal_cache_miss, ls.size_changed, ls.has_input, ls.has_scene,
                      rs.rows_changed, rs.rows_skipped, rs.runs,
                      (unsigned long long)rs.cells_changed, rs.full_redraw);
        t += line;
        if (const DulmScene *s = dulm_get_scene("main")) {
            t += "|focus " + std::to_string(s->current_focus) + " modal " +
                 std::to_string(s->modal_uid);
            for (int i = 0; i < s->buffer_count; ++i) {
                const DulmBuffer *b = s->buffers[i];
                const DulmBuilderEntry *e = b->object->builder;
                std::snprintf(line, sizeof line, "|%d %s:%dx%d+%d+%d r%d g%d", b->object->uid,
                              e && e->desc ? e->desc->builder_name : "-",
                              b->width, b->height, b->margin_left, b->margin_top,
                              b->required_redraw, b->redraw_generation);
                t += line;
            }
        }
        trace_.push_back(std::move(t));
    }

    // Mostly idle frames, between which come records, keys, pointer moves and clicks,
    // resizes, focus and modal changes, tree changes, new and freed objects.
    void step(std::mt19937 &rng) override {
        const int uid = pick(rng);
        switch (rng() % 20) {
        case 0: case 1: case 2: {
            const std::vector<uint8_t> s = records_->stream(rng, 1 + int(rng() % 3));
            dulm_execute_command_buffer(s.data(), s.size());
            break;
        }
        case 3: {
            static const int keys[] = {9, 13, 32, 37, 38, 39, 40, 27, 8};
            dulm::InputLockGuard g;
            if (rng() % 2) dulm_input_push_key(keys[rng() % 9], nullptr);
            else dulm_input_push_char('a' + int(rng() % 26));
            break;
        }
        case 4: case 5: {
            static const int kinds[] = {DULM_MOUSE_PRESS, DULM_MOUSE_RELEASE, DULM_MOUSE_MOVE,
                                        DULM_MOUSE_DRAG, DULM_MOUSE_WHEEL_FORWARD, DULM_MOUSE_WHEEL_BACK};
            dulm::InputLockGuard g;
            const int kind = kinds[rng() % 6], held = int(rng() % 2);
            const bool on_pokers = rng() % 2;  // where their Buttons scroll by
            const int col = on_pokers ? 65 + int(rng() % 16) : 1 + int(rng() % 80);
            const int row = on_pokers ? 1 + int(rng() % 8) : 1 + int(rng() % 24);
            dulm_input_push_mouse(kind, 0, held, col, row);
            break;
        }
        case 6:
            if (rng() % 4 == 0) fake_console_.set_window(50 + int(rng() % 40), 12 + int(rng() % 16));
            break;
        case 7:
            if (rng() % 3 == 0) dulm_scene_activate_modal("main", uid);
            else if (rng() % 2) dulm_scene_deactivate_modal("main", -1);
            else dulm_scene_set_focus("main", uid);
            break;
        case 8:
            if (rng() % 2) dulm_set_buffer_parent("main", uid, rng() % 2 ? pick(rng) : -1);
            else dulm_set_buffer_layout_rect_by_uid(uid, int(rng() % 30), int(rng() % 10),
                                                    int(rng() % 30), int(rng() % 8));
            break;
        case 9:
            if (rng() % 2) {
                if (int made = records_->create(rng, "main"); made > 0) uids_.push_back(made);
            } else if (uid > 0 && uids_.size() > 8) {
                dulm_free_buffer("main", uid);
                std::erase(uids_, uid);
            }
            break;
        case 10:
            dulm_buffer_mark_redraw_by_uid(uid);
            break;
        default:
            break;  // an idle frame
        }
        frame();
    }
};

TEST_F(QuietFrames, RandomSessionsMatchFramesThatCallEveryEntry) {
    // The Poker moves its content without a note, which the checking mode rightly counts as
    // a picture unlike a full composite: these sessions compare the two passes without it.
    dulm_test::KeptChecking unchecked;
    unchecked.pause();
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const std::vector<std::string> quiet = session(seed, true, 400);
        const std::vector<std::string> full = session(seed, false, 400);
        ASSERT_EQ(quiet.size(), full.size());
        for (size_t i = 0; i < quiet.size(); ++i)
            ASSERT_EQ(quiet[i], full[i]) << "seed " << seed << ", frame " << i;
    }
}

}  // namespace
