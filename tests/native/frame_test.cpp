// Whole frames on the fake console: what is composited and written, focus moves, routing
// inside a frame, the modal repair and the loop statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/door/changes.h"
#include "engine/scene/buffer_extra.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "recorder_builder.h"
#include "stream_writer.h"
#include "support/kept_checking.h"

namespace {

using recorder::Call;

class FrameTest : public RecorderFrameTest {
protected:
    void SetUp() override {
        RecorderFrameTest::SetUp();
        ASSERT_EQ(dulm_register_standart_builders(), 0);
    }

    DulmLoopStats frame() {
        dulm_main_loop();
        DulmLoopStats s{};
        dulm_get_core_loop_stats(&s);
        return s;
    }
    // Runs frames until one composites nothing (at most a few); that frame's statistics.
    DulmLoopStats settle() {
        DulmLoopStats s{};
        for (int i = 0; i < 5; ++i) {
            s = frame();
            if (s.composite_skipped) break;
        }
        console->take_output();
        return s;
    }
    int text(const char *t, float w, float h, float mt, float ml) {
        int uid = dulm_object_create_ex("dulm", "TextBuilder", "main", w, h, mt, ml, 0);
        DulmObject *obj = dulm_get_object_addr_by_uid(uid);
        EXPECT_EQ(dulm_text_set_text(obj, t), 0);
        EXPECT_EQ(dulm_text_set_bg(obj, 0, 0, 90), 0);
        return uid;
    }
    void key(int code) {
        dulm::InputLockGuard g;
        dulm_input_push_key(code, nullptr);
    }
    void mouse(int kind, int col, int row, int btn = 0, int held = 0) {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(kind, btn, held, col, row);
    }
    bool composited_current() {
        return scene()->composited_generation != 0 &&
               scene()->composited_generation == scene()->generation;
    }
};

int g_batches = 0;
int count_batch(const void *, size_t, void *) { return ++g_batches; }

TEST_F(FrameTest, WithoutASceneTheFrameEndsAfterTheBatchCommit) {
    dulm_batch_set_commit_handler(count_batch, nullptr);
    g_batches = 0;
    ASSERT_EQ(dulm_batch_enqueue("abc", 3), 1);
    make();
    const uint64_t before = dulm_registry.frame_counter;
    DulmLoopStats s = frame();
    dulm_command_buffer_register_batch_executor();
    EXPECT_EQ(g_batches, 1);
    EXPECT_EQ(s.frame_counter, before + 1);
    EXPECT_EQ(s.has_scene, 0);
    EXPECT_EQ(s.has_subcycles, 0);
    EXPECT_EQ(s.composite_skipped + s.composite_forced + s.traversal_cache_hit, 0);
    EXPECT_EQ(s.routing_ms + s.buffer_ms + s.composite_ms + s.input_ms, 0.0);
    EXPECT_TRUE(recorder::calls.empty());
    EXPECT_EQ(console->output(), "");
}

// A frame times the steps that ran: a commit with no batch and a content pass that builds
// nothing take no time, while the steps' times still add up to no more than the frame's.
TEST_F(FrameTest, AQuietFrameTimesOnlyTheStepsThatRan) {
    make();
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    dulm_batch_set_commit_handler(count_batch, nullptr);
    const struct {
        const char *name;
        bool batch;
    } cases[] = {{"nothing waits", false}, {"a batch waits", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_batches = 0;
        if (c.batch) {
            ASSERT_EQ(dulm_batch_enqueue("abc", 3), 1);
        }
        const DulmLoopStats s = frame();
        EXPECT_EQ(g_batches, c.batch ? 1 : 0);
        EXPECT_EQ(s.composite_skipped, 1);
        EXPECT_EQ(s.buffer_ms, 0.0);
        EXPECT_EQ(s.batch_commit_ms > 0.0, c.batch);
        EXPECT_GT(s.cache_refresh_ms, 0.0);
        EXPECT_GT(s.composite_ms, 0.0);
        const double steps = s.batch_commit_ms + s.cache_refresh_ms + s.input_ms + s.routing_ms +
                             s.buffer_ms + s.composite_ms + s.python_commit_ms;
        EXPECT_LE(steps, s.total_ms);
    }
    dulm_command_buffer_register_batch_executor();
}

TEST_F(FrameTest, FirstFrameCompositesInFullThenAQuietFrameWritesNothing) {
    for (int i = 0; i < 100; ++i) make(0.1f, 0.1f, 0.1f * float(i / 10), 0.1f * float(i % 10));
    ASSERT_EQ(dulm_select_scene("main"), 0);
    DulmLoopStats first = frame();
    EXPECT_EQ(first.has_scene, 1);
    EXPECT_EQ(first.has_subcycles, 1);
    EXPECT_EQ(first.size_changed, 1);
    EXPECT_EQ(first.composite_forced, 1);
    EXPECT_EQ(first.composite_skipped, 0);
    EXPECT_EQ(first.traversal_cache_hit + first.traversal_cache_miss, 1);
    EXPECT_EQ(recorder::calls.size(), 100u);
    for (const Call &c : recorder::calls) EXPECT_EQ(c.active, 1) << "a resize activates all";
    EXPECT_NE(console->take_output().find("rrrr"), std::string::npos);
    EXPECT_TRUE(composited_current());

    for (int i = 0; i < 3; ++i) {
        recorder::calls.clear();
        DulmLoopStats quiet = frame();
        EXPECT_EQ(quiet.composite_skipped, 1);
        EXPECT_EQ(quiet.composite_forced, 0);
        EXPECT_EQ(quiet.traversal_cache_hit, 1);
        EXPECT_EQ(quiet.size_changed, 0);
        EXPECT_EQ(quiet.has_input, 0);
        EXPECT_EQ(console->take_output(), "");
        EXPECT_EQ(recorder::calls.size(), 100u);
        for (const Call &c : recorder::calls) EXPECT_EQ(c.active, 0);
    }
}

TEST_F(FrameTest, OneChangedTextCompositesPartiallyAndWritesOneRun) {
    int a = text("hello", 0.5f, 0.25f, 0, 0);
    text("world", 0.5f, 0.25f, 0.5f, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(a), "hallo"), 0);
    DulmLoopStats s = frame();
    EXPECT_EQ(s.composite_skipped, 0);
    EXPECT_EQ(s.composite_forced, 0);
    EXPECT_EQ(s.traversal_cache_hit, 1);
    EXPECT_EQ(dulm_registry.changed_count, 1);
    EXPECT_EQ(dulm_registry.changed_uids[0], a);
    EXPECT_EQ(dulm_registry.content_changed, 0);
    EXPECT_EQ(dulm_registry.resize_happened, 0);
    DulmRendererStats r{};
    dulm_renderer_get_last_stats(&r);
    EXPECT_EQ(r.full_redraw, 0);
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.cells_changed, 1u);
    const std::string out = console->take_output();
    EXPECT_NE(out.find('a'), std::string::npos);
    EXPECT_EQ(out.find("world"), std::string::npos);
    EXPECT_TRUE(composited_current());
    EXPECT_EQ(frame().composite_skipped, 1);
}

TEST_F(FrameTest, TwoChangedTextsPaintOnlyTheirChangedCells) {
    int a = text("hello", 0.5f, 0.25f, 0, 0);
    int b = text("world", 0.5f, 0.25f, 0.5f, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(a), "hallo"), 0);
    ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(b), "wurld"), 0);
    // The content pass notes the one changed cell of each.
    dulm_scene_build_content(scene(), 0);
    for (int uid : {a, b}) {
        const DulmDamage note = dulm::extra(dulm_find_buffer_by_uid(uid)).damage;
        const DulmDamageRect d = dulm::damage_bounds(note);
        EXPECT_EQ(note.known, 1);
        EXPECT_EQ(d.x0, 1);
        EXPECT_EQ(d.x1, 2);
        EXPECT_EQ(d.y1 - d.y0, 1);
    }
    DulmLoopStats s = frame();
    EXPECT_EQ(s.composite_skipped, 0);
    EXPECT_EQ(s.composite_forced, 0);
    DulmRendererStats r{};
    dulm_renderer_get_last_stats(&r);
    EXPECT_EQ(r.runs, 2);
    EXPECT_EQ(r.cells_changed, 2u);
    EXPECT_EQ(r.rows_changed, 2);
    const std::string out = console->take_output();
    EXPECT_NE(out.find('a'), std::string::npos);
    EXPECT_NE(out.find('u'), std::string::npos);
    EXPECT_EQ(out.find("llo"), std::string::npos);
    EXPECT_EQ(dulm::extra(dulm_find_buffer_by_uid(a)).damage.known, 0);  // painted, so forgotten
    EXPECT_EQ(frame().composite_skipped, 1);
}

TEST_F(FrameTest, ResizeCompositesInFull) {
    text("hello", 1, 1, 0, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    console->set_window(100, 30);
    DulmLoopStats s = frame();
    EXPECT_EQ(s.size_changed, 1);
    EXPECT_EQ(s.composite_forced, 1);
    EXPECT_EQ(dulm_registry.term_width, 100);
    EXPECT_EQ(dulm_registry.term_height, 30);
    DulmRendererStats r{};
    dulm_renderer_get_last_stats(&r);
    EXPECT_EQ(r.frame_width, 100);
    EXPECT_EQ(r.frame_height, 29);
    EXPECT_EQ(r.full_redraw, 1);
    EXPECT_NE(console->take_output().find("hello"), std::string::npos);
}

// What a handler changes in the frame of a new size (a Text moved and given a new text, a
// Text's slot set so that its size changes) shows in that frame: the first content pass
// resolved every buffer at the new size, and the second builds what was marked since, as
// a second pass over every buffer would.
TEST_F(FrameTest, WhatAHandlerChangesOnANewSizeShowsInThatFrame) {
    const int moved = text("moved", 0.1f, 1.0f / 24, 0, 0);
    const int grown = text("grown", 0.1f, 1.0f / 24, 0.5f, 0);
    const int handler = make(0.1f, 1.0f / 24, 0.9f, 0.9f);
    bool done = false;
    recorder::state_of(handler)->hook = [&](DulmInputEvent *) {
        if (dulm_registry.term_width != 100 || done) return;
        done = true;
        DulmObject *m = dulm_get_object_addr_by_uid(moved);
        EXPECT_EQ(dulm_text_set_text(m, "taken"), 0);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(moved, 40, 5, 10, 1), 0);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(grown, 60, 8, 30, 1), 0);
    };
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    console->set_window(100, 30);
    EXPECT_EQ(frame().size_changed, 1);
    const DulmFinalBuffer &f = dulm::compositor().final;
    const auto glyph = [&](int x, int y) {
        const DulmCell &c = f.cells[int64_t(y) * f.width + x];
        return std::string(dulm_cell_text(&c), size_t(dulm_cell_text_len(&c)));
    };
    ASSERT_EQ(f.width, 100);
    EXPECT_EQ(glyph(40, 5) + glyph(44, 5), "tn");
    EXPECT_NE(glyph(0, 0), "m") << "the Text left its old place";
    EXPECT_EQ(buffer(grown)->width, 30);
    EXPECT_EQ(glyph(60, 8) + glyph(64, 8), "gn");
}

// The last row, which frames never draw, erased: what the first frame after a resize writes.
constexpr char kEraseLastRow30[] = "\x1b[0m\x1b[30;1H\x1b[2K";

TEST_F(FrameTest, TheFirstFrameAfterAResizeErasesTheLastRowOnce) {
    int a = text("hello", 1, 1, 0, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    frame();
    EXPECT_EQ(console->take_output().find("\x1b[2K"), std::string::npos) << "the first frame";
    settle();
    console->set_window(100, 30);
    frame();
    const std::string out = console->take_output();
    EXPECT_EQ(out.find(kEraseLastRow30), 0u) << testing::PrintToString(out);
    EXPECT_NE(out.find("hello"), std::string::npos);
    ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(a), "hallo"), 0);
    frame();
    EXPECT_EQ(console->take_output().find("\x1b[2K"), std::string::npos) << "erased once";
    console->set_tty(true, false);
    console->set_window(90, 30);
    frame();
    EXPECT_EQ(console->take_output().find("\x1b[2K"), std::string::npos) << "not a terminal";
}

TEST_F(FrameTest, AWindowSizeSignalRepaintsAsAResizeAtTheSameSize) {
    text("hello", 1, 1, 0, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    console->set_window(100, 30);
    settle();
    // Shrunk and grown back between two frames: the terminal dropped what lay outside.
    console->raise_window_size_signal();
    DulmLoopStats s = frame();
    EXPECT_EQ(s.size_changed, 1);
    EXPECT_EQ(s.composite_forced, 1);
    DulmRendererStats r{};
    dulm_renderer_get_last_stats(&r);
    EXPECT_EQ(r.full_redraw, 1);
    EXPECT_EQ(r.rows_changed, 29);
    const std::string out = console->take_output();
    EXPECT_EQ(out.find(kEraseLastRow30), 0u) << testing::PrintToString(out);
    EXPECT_NE(out.find("hello"), std::string::npos);
    EXPECT_EQ(frame().composite_skipped, 1);
    EXPECT_EQ(console->take_output(), "");
}

TEST_F(FrameTest, AMessageWhileTheTerminalIsPreparedRepaintsEveryRowOnce) {
    text("hello", 1, 1, 0, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    ASSERT_EQ(dulm_terminal_prepare(), 0);
    settle();
    testing::internal::CaptureStdout();
    dulm_init_scene("main");  // exists: the message lands where the cursor stands
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scene with this name already exists\n");
    DulmLoopStats s = frame();
    EXPECT_EQ(s.size_changed, 0);
    DulmRendererStats r{};
    dulm_renderer_get_last_stats(&r);
    EXPECT_EQ(r.full_redraw, 1);
    EXPECT_EQ(r.rows_changed, 23);
    std::string out = console->take_output();
    EXPECT_NE(out.find("hello"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2K"), std::string::npos) << "the last row keeps the message";
    EXPECT_EQ(frame().composite_skipped, 1);
    EXPECT_EQ(console->take_output(), "");

    dulm_terminal_restore();  // no longer prepared: a message disturbs no frame
    testing::internal::CaptureStdout();
    dulm_init_scene("main");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(frame().composite_skipped, 1);
    EXPECT_EQ(console->take_output(), "");
}

// Job control moved the process to the background: its frames write nothing, changed or
// not, and the first frame in front again repaints every row, though nothing changed since.
TEST_F(FrameTest, FramesInTheBackgroundWriteNothingAndTheFirstInFrontRepaintsEveryRow) {
    const int uid = text("hello", 1, 1, 0, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    console->set_in_front(false);
    ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "world"), 0);
    EXPECT_EQ(frame().composite_skipped, 0);
    EXPECT_EQ(console->take_output(), "");
    frame();
    EXPECT_EQ(console->take_output(), "");

    console->set_in_front(true);
    EXPECT_EQ(frame().composite_forced, 1);
    DulmRendererStats r{};
    dulm_renderer_get_last_stats(&r);
    EXPECT_EQ(r.full_redraw, 1);
    EXPECT_EQ(r.rows_changed, 23);
    EXPECT_NE(console->take_output().find("world"), std::string::npos);
    EXPECT_EQ(frame().composite_skipped, 1);
    EXPECT_EQ(console->take_output(), "");
}

TEST_F(FrameTest, UnreadableWindowSizeFallsBackTo80By24) {
    console->set_window(0, 0);
    int w = 0, h = 0;
    dulm_get_terminal_size(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 24);
    console->set_window(132, 43);
    dulm_get_terminal_size(&w, &h);
    EXPECT_EQ(w, 132);
    EXPECT_EQ(h, 43);
    // Each unknown dimension falls back on its own.
    console->set_window(0, 30);
    dulm_get_terminal_size(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 30);
    console->set_window(100, -2);
    dulm_get_terminal_size(&w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 24);
    dulm_get_terminal_size(nullptr, nullptr);
}

TEST_F(FrameTest, TabMovesTheFocusAndIsConsumed) {
    int a = make(0.5f, 0.5f, 0, 0), b = make(0.5f, 0.5f, 0, 0.5f), c = make(0.5f, 0.5f, 0.5f, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    ASSERT_EQ(dulm_scene_set_focus("main", a), 0);
    settle();
    recorder::calls.clear();
    key(9);
    DulmLoopStats s = frame();
    EXPECT_EQ(scene()->current_focus, b);
    EXPECT_EQ(s.has_input, 1);
    EXPECT_EQ(recorder::calls.size(), 3u);
    for (const Call &c : recorder::calls)  // the Tab is consumed before the per-frame pass
        EXPECT_TRUE(c.active == 0 && c.key_event == 0) << c.uid;
    EXPECT_EQ(s.composite_skipped, 0) << "every buffer was redrawn for the new focus";
    for (int uid : {a, b, c}) EXPECT_EQ(buffer(uid)->required_redraw, 0);
    key(9);
    frame();
    EXPECT_EQ(scene()->current_focus, c);
}

TEST_F(FrameTest, PressMovesTheFocusAndDispatchDeliversIt) {
    int a = make(0.5f, 0.5f, 0, 0), b = make(0.5f, 0.5f, 0, 0.5f);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    ASSERT_EQ(dulm_scene_set_focus("main", a), 0);
    settle();
    recorder::calls.clear();
    mouse(DULM_MOUSE_PRESS, 60, 3, 0, 1);
    frame();
    EXPECT_EQ(scene()->current_focus, b);
    ASSERT_EQ(recorder::calls.size(), 3u);  // dispatch to b, then the per-frame pass
    EXPECT_EQ(recorder::calls[0].uid, b);
    EXPECT_EQ(recorder::calls[0].mouse_event, 1);
    EXPECT_EQ(recorder::calls[0].focused, 1);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(recorder::calls[i].mouse_event, 0);
        EXPECT_EQ(recorder::calls[i].active, 0);
    }

    recorder::calls.clear();
    mouse(DULM_MOUSE_PRESS, 10, 20, 0, 1);  // empty space below both
    frame();
    EXPECT_EQ(scene()->current_focus, b);
    EXPECT_EQ(recorder::calls.size(), 2u) << "nobody takes the press by dispatch";
}

TEST_F(FrameTest, OnlyPressesAndDoubleClicksMoveTheFocus) {
    int a = make(0.5f, 0.5f, 0, 0), b = make(0.5f, 0.5f, 0, 0.5f);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    ASSERT_EQ(dulm_scene_set_focus("main", a), 0);
    settle();
    struct Case {
        int kind;
        int col;
        int focus_after;
    } cases[] = {
        {DULM_MOUSE_MOVE, 60, a},          {DULM_MOUSE_RELEASE, 60, a},
        {DULM_MOUSE_WHEEL_BACK, 60, a},    {DULM_MOUSE_DRAG, 60, a},
        {DULM_MOUSE_DOUBLE_CLICK, 60, b},  {DULM_MOUSE_PRESS, 5, a},
    };
    for (const Case &c : cases) {
        mouse(c.kind, c.col, 3, 0, c.kind == DULM_MOUSE_DRAG ? 1 : 0);
        frame();
        EXPECT_EQ(scene()->current_focus, c.focus_after) << "kind " << c.kind;
        dulm_mouse_capture_end(0);
    }
    // A Tab and a press in one frame: the press lands after the Tab moved the focus on.
    key(9);
    mouse(DULM_MOUSE_PRESS, 5, 3, 0, 1);
    frame();
    EXPECT_EQ(scene()->current_focus, a);
}

TEST_F(FrameTest, ModalConfinesFocusAndPresses) {
    int a = make(0.5f, 0.5f, 0, 0), m = make(0.5f, 0.5f, 0, 0.5f);
    int inside = make(0.5f, 0.5f, 0, 0);
    ASSERT_EQ(dulm_set_buffer_parent("main", inside, m), 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    ASSERT_EQ(dulm_scene_activate_modal("main", m), 0);
    settle();
    scene()->current_focus = a;  // left outside: moved to the modal before routing
    recorder::calls.clear();
    frame();
    EXPECT_EQ(scene()->current_focus, m);
    bool called_outside = false;
    for (const Call &c : recorder::calls) {
        if (c.uid != a) continue;
        called_outside = true;  // to report its own changes, without its input
        EXPECT_EQ(c.active, 0);
        EXPECT_EQ(c.key_event, 0);
        EXPECT_EQ(c.mouse_event, 0);
    }
    EXPECT_TRUE(called_outside);

    scene()->current_focus = inside;
    mouse(DULM_MOUSE_PRESS, 5, 3, 0, 1);  // on a, outside the modal
    frame();
    EXPECT_EQ(scene()->current_focus, m);

    scene()->modal_uid = 999;  // a modal whose buffer is gone ends
    frame();
    EXPECT_EQ(scene()->modal_uid, -1);
    EXPECT_EQ(scene()->saved_focus, -1);
}

TEST_F(FrameTest, HandlersSeeTheFramesOwnCopiesOfTheInput) {
    int a = make();
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    int seen_before = 0, seen_after = 0, other = 0;
    recorder::state_of(a)->hook = [&](DulmInputEvent *ev) {
        if (!ev->keyboard->has_event) return;
        seen_before = ev->keyboard->code;
        DulmInputEvent snap{};
        dulm_get_input_snapshot(&snap);  // another reader pops mid-frame
        other = snap.keyboard->code;
        seen_after = ev->keyboard->code;
    };
    key('a');
    key('b');
    frame();
    EXPECT_EQ(seen_before, 'a');
    EXPECT_EQ(other, 'b');
    EXPECT_EQ(seen_after, 'a');
}

TEST_F(FrameTest, AChangeDrawnByTheFirstPassReachesTheScreen) {
    int a = make(1, 0.5f, 0, 0), b = make(1, 0.5f, 0.5f, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    recorder::state_of(a)->glyph = 'z';
    dulm_buffer_mark_redraw_by_uid(a);     // drawn by the first pass
    recorder::state_of(b)->result_once = 1;  // asks for its redraw in the per-frame pass
    DulmLoopStats s = frame();
    EXPECT_EQ(s.composite_skipped, 0);
    EXPECT_NE(console->take_output().find("zzzz"), std::string::npos);
    EXPECT_GE(dulm_registry.changed_count, 2);
}

TEST_F(FrameTest, ZeroSizedBufferDoesNotChangeEveryFrame) {
    text("hello", 1, 0.5f, 0, 0);
    make(0, 0.5f, 0, 0);  // resolves to no cells
    make(0.5f, 0, 0, 0);
    text("gone", 0, 0.5f, 0, 0);  // a standard builder draws nothing at zero size
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    for (int i = 0; i < 3; ++i) {
        DulmLoopStats s = frame();
        EXPECT_EQ(s.composite_skipped, 1);
        EXPECT_EQ(console->take_output(), "");
    }
}

// A resolved size beyond the cell-array bound, however it is reached, leaves the buffer
// without cells, prints the message once and costs the frames nothing; the layout keeps the
// values given, and a normal size draws again.
TEST_F(FrameTest, OversizedBufferIsRefusedOnceAndANormalSizeDrawsAgain) {
    struct Case {
        const char *name;
        float width_mod;  // 1e6: the fraction alone goes beyond the bound
        void (*oversize)(int uid);
        int want_width;
    };
    const Case cases[] = {
        {"direct rect", 1, [](int uid) { dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, 8000, 8000); },
         8000},
        {"rect record",
         1,
         [](int uid) {
             Stream s;
             s.record(DULM_CMD_BUFFER_SET_LAYOUT_RECT,
                      Payload().i32(uid).i32(0).i32(0).i32(8000).i32(8000));
             EXPECT_EQ(s.execute(), 1);
         },
         8000},
        {"side beyond 65535", 1,
         [](int uid) { dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, 65536, 1); }, 65536},
        {"fraction", 1e6f, [](int) {}, 80000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dulm_clear_scene("main");
        const int uid = text("hello", c.width_mod, 1, 0, 0);
        ASSERT_EQ(dulm_select_scene("main"), 0);
        if (c.width_mod == 1) {
            settle();
            ASSERT_NE(buffer(uid)->pixels, nullptr);
        }
        testing::internal::CaptureStdout();
        c.oversize(uid);
        for (int i = 0; i < 3; ++i) frame();
        // A setter's redraw mark does not bring the message or the cells back.
        EXPECT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "again"), 0);
        frame();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory allocation failed!\n");
        const DulmBuffer *b = buffer(uid);
        EXPECT_EQ(b->pixels, nullptr);
        EXPECT_EQ(dulm::extra(b).pixel_count, 0);
        EXPECT_EQ(b->width, c.want_width);
        EXPECT_EQ(frame().composite_skipped, 1);
        if (c.width_mod == 1) {
            EXPECT_EQ(b->layout_rect.width, c.want_width);
        }

        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 2, 1, 10, 3), 0);
        settle();
        EXPECT_NE(b->pixels, nullptr);
        EXPECT_EQ(dulm::extra(b).pixel_count, 30);
    }
}

TEST_F(FrameTest, FailedCompositeIsRetriedNextFrame) {
    text("hello", 1, 1, 0, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        console->set_window(80 + 2 * n, 24 + n);  // a new size makes every stage allocate
        dulm_alloc_fail_at(uint64_t(n));
        frame();
        dulm_alloc_fail_at(0);
        const bool reached = composited_current();
        const std::string out = console->take_output();
        if (reached) {
            EXPECT_FALSE(out.empty()) << "recorded as composited, yet nothing rendered";
        }
        DulmLoopStats next = frame();
        if (!reached) {
            EXPECT_EQ(next.composite_skipped, 0);
        }
        EXPECT_TRUE(composited_current());
        console->take_output();
        settle();
    }
}

// In the checking mode, a frame whose composite (or the check's own composite) fails on an
// allocation is no difference: its picture waits for the full composite of the next frame,
// which is checked and must agree.
TEST_F(FrameTest, TheCheckingModeLetsAFailedCompositeWaitForItsRetry) {
    text("hello", 1, 1, 0, 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    settle();
    dulm_test::KeptChecking checks;
    checks.fresh();
    int failed = 0;
    for (int n = 1; n <= 60; ++n) {
        SCOPED_TRACE(n);
        console->set_window(80 + 2 * n, 24 + n);  // a new size makes every stage allocate
        dulm_alloc_fail_at(uint64_t(n));
        frame();
        dulm_alloc_fail_at(0);
        failed += !composited_current();
        frame();
        EXPECT_TRUE(composited_current());
        console->take_output();
        EXPECT_EQ(dulm::changes::checking_differences(), 0u)
            << dulm::changes::first_checking_difference();
    }
    EXPECT_GT(failed, 0);  // some composites failed
    EXPECT_GE(dulm::changes::checked_frames(), 60u);
}

TEST_F(FrameTest, StatisticsSwitchedOffReportZerosWhileFramesRun) {
    make();
    ASSERT_EQ(dulm_select_scene("main"), 0);
    DulmLoopStats on = frame();
    ASSERT_GT(on.frame_counter, 0u);
    dulm_registry.stats_mode = 0;
    const uint64_t counter = dulm_registry.frame_counter;
    frame();
    DulmLoopStats off{};
    dulm_get_core_loop_stats(&off);
    EXPECT_EQ(off.frame_counter, 0u);
    EXPECT_EQ(off.total_ms, 0.0);
    EXPECT_EQ(dulm_registry.frame_counter, counter + 1);
    EXPECT_EQ(dulm_registry.loop_stats.frame_counter, on.frame_counter) << "kept, not written";
    dulm_registry.stats_mode = 3;
    EXPECT_EQ(frame().frame_counter, counter + 2);
    dulm_get_core_loop_stats(nullptr);
}

TEST_F(FrameTest, ClocksMoveForward) {
    const double t0 = dulm_loop_now();
    const int64_t u0 = dulm_time_now_us();
    dulm_platform_sleep_ms(2);
    EXPECT_GT(dulm_loop_now(), t0);
    EXPECT_GT(dulm_time_now_us(), u0);
}

}  // namespace

// Children that leave a long Row in random order leave holes in its list between frames; the
// next frame starts with the list whole, so the Row's layout places the children left as a
// Row that only ever had them: side by side in their order, sharing its width.
TEST_F(FrameTest, AFrameLaysOutAContainerWhoseChildrenLeftInAnyOrderWhole) {
    dulm_select_scene("main");
    const int row = dulm_object_create_ex("dulm", "RowBuilder", "main", 1.0f, 0.5f, 0, 0, 0);
    DulmLayoutSlot grow{0.0f, 1.0f, 0, 0, 0, -1, -1, -1, 0, 0, 1, 1};
    grow.grow = 1.0f;
    std::vector<int> kids;
    for (int i = 0; i < 80; ++i) {
        const int kid = text("k", 0.1f, 0.1f, 0, 0);
        ASSERT_EQ(dulm_set_buffer_parent("main", kid, row), 0);
        ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(kid, &grow), 0);
        kids.push_back(kid);
    }
    settle();
    std::vector<int> gone(kids.begin(), kids.begin() + 60);
    std::shuffle(gone.begin(), gone.end(), std::mt19937(3));
    for (int uid : gone) dulm_free_buffer("main", uid);
    const DulmBuffer *b = dulm_find_buffer_by_uid(row);
    ASSERT_EQ(b->children_count, 20);  // whole once each free's hold of the lock ended
    frame();
    ASSERT_EQ(b->children_count, 20);
    std::vector<int> left;
    for (int i = 0; i < b->children_count; ++i) left.push_back(b->children[i]);
    EXPECT_EQ(left, std::vector<int>(kids.begin() + 60, kids.end()));
    int x = 0;
    for (int uid : left) {
        const DulmBuffer *k = dulm_find_buffer_by_uid(uid);
        EXPECT_EQ(k->layout_rect.active, 1);
        EXPECT_EQ(k->layout_rect.offset_left, x) << uid;
        EXPECT_GT(k->layout_rect.width, 0) << uid;
        x += k->layout_rect.width;
    }
    EXPECT_EQ(x, b->width);
}
