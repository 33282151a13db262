// Idle frames at rest: once every per-frame entry is settled and none is loud, a frame where
// nothing happened calls no entry and times only the steps that ran; any change made between
// frames, of whatever kind, wakes the next frame, which shows it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/door/changes.h"
#include "engine/dulm_plugin.h"
#include "engine/frame/input_routing_internal.h"
#include "engine/stream/batch_queue_internal.h"
#include "engine/terminal/input_thread_internal.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"

namespace {

// A quiet test builder whose setter only notes its state: the change shows once the next
// per-frame call reports it (the frame then marks the buffer and draws it in that frame).
struct LaterState {
    char shown = 'a';
    bool dirty = false;
};

void *later_create(void *, DulmObject *) { return new LaterState; }
void later_destroy(void *state) { delete static_cast<LaterState *>(state); }
int later_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = static_cast<LaterState *>(obj->state);
    const bool dirty = s->dirty;
    s->dirty = false;
    return dirty ? 1 : 0;
}
DulmCell *later_draw(DulmObject *obj, DulmBuffer *buf) {
    const auto *s = static_cast<const LaterState *>(obj->state);
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    auto *cells = static_cast<DulmCell *>(
        dulm_calloc(size_t(buf->width) * size_t(buf->height), sizeof(DulmCell)));
    if (!cells) return nullptr;
    for (int i = 0; i < buf->width * buf->height; ++i)
        dulm_cell_init_char(&cells[i], s->shown, DulmRgb{200, 200, 0}, DulmRgb{0, 0, 80}, 1, 1);
    return cells;
}

void later_set(int uid, char shown) {
    auto *s = static_cast<LaterState *>(dulm_get_object_addr_by_uid(uid)->state);
    s->shown = shown;
    s->dirty = true;
    dulm_note_own_state(s);
}

// The checking mode runs the pass where a frame at rest skips it: these tests hold the skip
// itself, so they run without it (and a test below runs it on purpose).
class IdleFramesTest : public MainSceneTest {
protected:
    void SetUp() override {
        kept_.pause();
        MainSceneTest::SetUp();
        for (int i = 0; i < 6; ++i) texts_.push_back(text(("text " + std::to_string(i)).c_str(), i));
        button_ = dulm_create_object("dulm", "ButtonBuilder", "main", 0, 0, 0, 0);
        ASSERT_GT(button_, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(button_, 40, 10, 12, 3), 0);
        input_ = dulm_create_object("dulm", "InputBuilder", "main", 0, 0, 0, 0);
        ASSERT_GT(input_, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(input_, 40, 15, 20, 3), 0);
        static DulmBuilderDesc later = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Later");
            d.create = later_create;
            d.destroy = later_destroy;
            d.handle_input = later_input;
            d.draw = later_draw;
            d.cells_ownership = 1;  // the engine frees what draw returns
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&later), 0);
        DulmBuilderTraits quiet{};
        quiet.quiet_input = quiet.place_blind = 1;
        ASSERT_EQ(dulm_builder_set_traits(&later, &quiet), 0);
        later_ = dulm_create_object("test", "Later", "main", 0, 0, 0, 0);
        ASSERT_GT(later_, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(later_, 60, 2, 8, 1), 0);
        ASSERT_EQ(dulm_init_scene("other"), 0);
        const int other = dulm_object_create_ex("dulm", "TextBuilder", "other", 0, 0, 0, 0, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(other, 2, 2, 20, 1), 0);
        ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(other), "other scene"), 0);
    }
    void TearDown() override {
        dulm::event_set_callback(nullptr, nullptr);
        dulm_command_buffer_register_batch_executor();
        MainSceneTest::TearDown();
    }

    int text(const char *t, int row) {
        const int uid = dulm_object_create_ex("dulm", "TextBuilder", "main", 0, 0, 0, 0, 0);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 2, 2 + row, 20, 1), 0);
        EXPECT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), t), 0);
        return uid;
    }

    struct Frame {
        DulmLoopStats stats{};
        uint64_t calls = 0;  // per-frame calls
        bool rested = false;
        std::string output;
    };
    Frame frame() {
        Frame f;
        const uint64_t before = dulm::per_frame_call_count();
        dulm_main_loop();
        f.calls = dulm::per_frame_call_count() - before;
        f.rested = dulm::per_frame_pass_rested();
        dulm_get_core_loop_stats(&f.stats);
        f.output = fake_console_.take_output();
        return f;
    }
    // Frames until one rests (every entry settled, nothing to draw); false after a few.
    bool rest() {
        for (int i = 0; i < 6; ++i) {
            const Frame f = frame();
            if (f.rested && f.stats.composite_skipped) return true;
        }
        return false;
    }

    void every_change_wakes_the_next_frame(const std::function<void()> &settle);

    std::vector<int> texts_;
    int button_ = 0, input_ = 0, later_ = 0;
    int pointer_col_ = 0, pointer_row_ = 0;  // where the pointer was last moved (1-based)
    dulm_test::KeptChecking kept_;
};

// An idle frame at rest runs no per-frame call, composites nothing and writes nothing. Its
// statistics time what ran: the scene lookup, the input snapshot and the composite phase's
// check; the batch commit, the pass, the second content pass and the event commit had nothing
// to do and take 0. The steps add up to no more than the frame.
TEST_F(IdleFramesTest, AFrameAtRestCallsNothingAndTimesOnlyWhatRan) {
    ASSERT_TRUE(rest());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Frame f = frame();
        EXPECT_TRUE(f.rested);
        EXPECT_EQ(f.calls, 0u);
        EXPECT_EQ(f.output, "");
        const DulmLoopStats &s = f.stats;
        EXPECT_EQ(s.composite_skipped, 1);
        EXPECT_EQ(s.traversal_cache_hit, 1);
        EXPECT_EQ(s.composite_forced + s.traversal_cache_miss + s.size_changed + s.has_input, 0);
        EXPECT_EQ(s.has_scene + s.has_subcycles, 2);
        EXPECT_GT(s.cache_refresh_ms, 0.0);
        EXPECT_GT(s.input_ms, 0.0);
        EXPECT_GT(s.composite_ms, 0.0);
        for (double idle : {s.batch_commit_ms, s.routing_ms, s.buffer_ms, s.python_commit_ms})
            EXPECT_EQ(idle, 0.0);
        EXPECT_LE(s.cache_refresh_ms + s.input_ms + s.composite_ms, s.total_ms);
    }
}

// In the checking mode a frame at rest runs its pass, which calls every entry to prove that
// none would act, and finds nothing.
TEST_F(IdleFramesTest, TheCheckingModeProvesAFrameAtRest) {
    ASSERT_TRUE(rest());
    kept_.fresh();
    const Frame f = frame();
    EXPECT_FALSE(f.rested);
    EXPECT_GE(f.calls, texts_.size() + 3);
    EXPECT_EQ(f.output, "");
    EXPECT_EQ(dulm::changes::checking_differences(), 0u) << dulm::changes::first_checking_difference();
}

// A frame that could rest runs in full in the checking mode, which counts it when it finds
// work: here a stale hit map planted past the door, which a frame at rest would not see.
TEST_F(IdleFramesTest, TheCheckingModeCountsAFrameAtRestThatFindsWork) {
    ASSERT_TRUE(rest());
    kept_.fresh();
    dulm::compositor().hit_map_stale.store(dulm::kHitMapFull);
    frame();
    EXPECT_EQ(dulm::changes::checking_differences(), 1u);
    EXPECT_STREQ(dulm::changes::first_checking_difference(), "a frame at rest skipped work (uid 0)");
    kept_.fresh();
    EXPECT_EQ(frame().output, "");
    EXPECT_EQ(dulm::changes::checking_differences(), 0u) << "the frame after has nothing to find";
}

// The frames after an event, at rest, count themselves as every frame does, and the first
// takes the event's records as a full frame's snapshot would: a program that reads them
// after each frame sees the event once.
TEST_F(IdleFramesTest, FramesAtRestCountThemselvesAndTakeTheEventsRecords) {
    ASSERT_TRUE(rest());
    {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, pointer_col_, pointer_row_);
    }
    const auto peeked_event = [] {
        DulmInputEvent e;
        DulmKeyEvent key;
        DulmMouseEvent mouse;
        dulm_peek_input_snapshot_copy(&e, &key, &mouse);
        return mouse.has_event != 0;
    };
    const Frame event = frame();
    ASSERT_EQ(event.stats.has_input, 1);
    EXPECT_TRUE(peeked_event());
    uint64_t counted = event.stats.frame_counter;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Frame f = frame();
        EXPECT_TRUE(f.rested);
        EXPECT_EQ(f.calls, 0u);
        EXPECT_EQ(f.output, "");
        EXPECT_EQ(f.stats.has_input, 0);
        EXPECT_FALSE(peeked_event());
        EXPECT_EQ(f.stats.frame_counter, ++counted);
        EXPECT_EQ(dulm_get_scene("main")->last_active_frame, counted);
    }
}

int g_batches = 0;
int set_text_batch(const void *, size_t, void *user) {
    ++g_batches;
    dulm_text_set_text(dulm_get_object_addr_by_uid(*static_cast<int *>(user)), "batched");
    return 1;
}
int g_events = 0;
void count_events(const void *, size_t, void *) { ++g_events; }

// Each kind of change, made between frames once `settle` brought every entry to rest,
// reaches the next frame: the entries it wakes are called and what it changes is drawn.
void IdleFramesTest::every_change_wakes_the_next_frame(const std::function<void()> &settle) {
    g_batches = g_events = 0;
    const int t0 = texts_[0];
    auto obj = [](int uid) { return dulm_get_object_addr_by_uid(uid); };
    auto shows = [](const char *what) {
        return [what](const Frame &f) { return f.output.find(what) != std::string::npos; };
    };
    auto drew = [](const Frame &f) { return f.stats.composite_skipped == 0 && !f.output.empty(); };
    auto called = [](const Frame &f) { return f.calls > 0 && !f.rested; };
    const struct {
        const char *kind;
        std::function<void()> change;
        std::function<bool(const Frame &)> next;
    } cases[] = {
        {"a setter", [&] { dulm_text_set_text(obj(t0), "changed"); }, shows("changed")},
        {"a change the next call reports", [&] { later_set(later_, 'z'); }, shows("zzzzzzzz")},
        {"a redraw mark", [&] { dulm_buffer_mark_redraw_by_uid(t0); },
         [&](const Frame &) { return dulm_find_buffer_by_uid(t0)->required_redraw == 0; }},
        {"an own state noted", [&] { dulm_note_own_state(obj(button_)->state); }, called},
        {"any state noted",
         [] { dulm_note_any_state(); },
         [&](const Frame &f) { return f.calls >= texts_.size() + 3; }},
        {"the focus moved", [&] { dulm_scene_set_focus("main", input_); }, called},
        {"the pointer moved",
         [&] {
             dulm::InputLockGuard g;
             dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 45, 12);
             pointer_col_ = 45, pointer_row_ = 12;
         },
         [](const Frame &f) { return f.stats.has_input == 1 && f.calls > 0; }},
        // The pointer rests on the Button: it loses its hover to a modal, even one over the
        // focus, and has it again when the modal goes.
        {"a modal shown over the focus", [&] { dulm_scene_activate_modal("main", input_); }, drew},
        {"the modal hidden", [] { dulm_scene_deactivate_modal("main", -1); }, drew},
        {"a modal shown elsewhere", [&] { dulm_scene_activate_modal("main", button_); }, called},
        {"that modal hidden", [] { dulm_scene_deactivate_modal("main", -1); }, called},
        {"an object made", [&] { texts_.push_back(text("made", 8)); }, shows("made")},
        {"an object freed", [&] { dulm_free_buffer("main", texts_.back()); }, drew},
        {"a place set", [&] { dulm_set_buffer_layout_rect_by_uid(t0, 30, 20, 20, 1); }, drew},
        {"a z index set", [&] { dulm_set_buffer_z_index("main", t0, 5); },
         [](const Frame &f) { return f.stats.composite_skipped == 0; }},
        {"the hit map marked stale", [] { dulm_compositor_mark_hit_map_dirty(); },
         [](const Frame &) { return dulm_hit_map_is_stale(dulm_get_scene("main")) == 0; }},
        {"the window resized", [&] { fake_console_.set_window(81, 24); },
         [](const Frame &f) { return f.stats.size_changed == 1 && !f.output.empty(); }},
        {"the output policy set", [] { dulm_terminal_config_set_ascii_fallback(1); }, drew},
        {"a key typed",
         [] {
             dulm::InputLockGuard g;
             dulm_input_push_char('k');
         },
         [](const Frame &f) { return f.stats.has_input == 1 && f.output.find('k') != std::string::npos; }},
        {"a batch queued",
         [&] {
             dulm_batch_set_commit_handler(set_text_batch, &texts_[1]);
             ASSERT_EQ(dulm_batch_enqueue("b", 1), 1);
         },
         [&](const Frame &f) { return g_batches == 1 && shows("batched")(f); }},
        {"another scene selected", [] { dulm_select_scene("other"); }, shows("other")},
        {"the first scene selected again", [] { dulm_select_scene("main"); }, shows("text")},
        {"an event queued",
         [] {
             dulm::event_set_callback(count_events, nullptr);
             ASSERT_EQ(dulm::event_enqueue("e", 1), 1);
         },
         [](const Frame &) { return g_events == 1; }},
    };
    ASSERT_EQ(dulm_scene_set_focus("main", button_), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        settle();
        c.change();
        EXPECT_TRUE(c.next(frame()));
    }
}

TEST_F(IdleFramesTest, EveryKindOfChangeWakesTheNextFrame) {
    every_change_wakes_the_next_frame(
        [&] { ASSERT_TRUE(rest()) << "the frames before the change come to rest"; });
}

// The same changes made just after a frame with an event: a pointer move where the pointer
// already is, which leaves nothing to settle, so the frame after it would rest on the
// event's records (no longer new) if nothing changed.
TEST_F(IdleFramesTest, EveryKindOfChangeWakesTheFrameAfterAnEvent) {
    const auto settle = [&] {
        ASSERT_TRUE(rest()) << "the frames before the event come to rest";
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, pointer_col_, pointer_row_);
        }
        const Frame event = frame();
        ASSERT_EQ(event.stats.has_input, 1);
    };
    settle();
    const Frame after = frame();
    EXPECT_TRUE(after.rested) << "unchanged, the frame after such an event rests";
    EXPECT_EQ(after.calls, 0u);
    every_change_wakes_the_next_frame(settle);
}

}  // namespace
