// The pipeline tick: input snapshot, per-frame objects, drawing of marked buffers,
// composite and render in one call, on the fake console.
#include <gtest/gtest.h>

#include <string>

#include "engine/scene/buffer_extra.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "recorder_builder.h"
#include "engine/pixels/pixels.h"

namespace {

// Runs dulm_pipeline_tick on a fake console and checks both the text it sends and the calls the
// recorder objects noted. Input rings, input snapshot and renderer state outlive a test, so they
// are reset on both sides of each one. A test places recorders with make(), changes their state or
// the terminal size between ticks, and reads the effect from the next tick's output, from
// recorder::calls or from the buffer.
class PipelineTickTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        dulm::renderer_reset_state();
        dulm::input_clear_rings();
        // Relative sizes resolve against this size: a width of 0.5 gives 10 columns here.
        dulm_registry.term_width = 20;
        dulm_registry.term_height = 6;
    }
    void TearDown() override {
        dulm::input_clear_rings();
        // Taken after the rings are emptied, so this throwaway snapshot finds no leftover key in
        // them.
        DulmInputEvent drop{};
        dulm_get_input_snapshot(&drop);
        dulm::renderer_reset_state();
        RecorderTest::TearDown();
    }
    // The rectangle in cells replaces the relative size given at creation. The checks are EXPECT,
    // since ASSERT needs a function that returns void.
    int make(char glyph, int left, int top, int w, int h) {
        const int uid = dulm_create_object("test", "Recorder", "main", 1.0f, 1.0f, 0.0f, 0.0f);
        EXPECT_GT(uid, 0);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, left, top, w, h), 0);
        recorder::state_of(uid)->glyph = glyph;
        return uid;
    }
    DulmBuffer *buffer(int uid) { return dulm_find_buffer_by_uid(uid); }
    // Output left from before is dropped first, so the result holds what this one tick sent.
    std::string tick() {
        console->take_output();
        dulm_pipeline_tick("main");
        return console->take_output();
    }
};

TEST_F(PipelineTickTest, DrawsMarkedBuffersAndRendersTheComposite) {
    const int a = make('a', 0, 0, 4, 2);
    const std::string out = tick();
    EXPECT_NE(out.find("aaaa"), std::string::npos);
    const DulmBuffer *b = buffer(a);
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(b->required_redraw, 0);
    ASSERT_NE(b->pixels, nullptr);
    // The builder keeps its array; the buffer holds its own copy.
    EXPECT_NE(b->pixels, recorder::state_of(a)->cells.data());
    EXPECT_EQ(b->pixels_owned, 1);
    // Nothing marked: nothing drawn, the composite and render still run (and send nothing new).
    recorder::calls.clear();
    EXPECT_EQ(tick().find("aaaa"), std::string::npos);
    for (int i = 0; i < 5; ++i) tick();  // the builder's kept array survives ticks
    EXPECT_EQ(buffer(a)->required_redraw, 0);
}

TEST_F(PipelineTickTest, ObjectsShareOneSnapshotAndSeeTheFocus) {
    const int a = make('a', 0, 0, 2, 1);
    const int b = make('b', 3, 0, 2, 1);
    ASSERT_EQ(dulm_scene_set_focus("main", b), 0);
    tick();
    // Forgets the calls of the first tick, so the two counted below are one for each object.
    recorder::calls.clear();
    // The object made first is called first, so its claim on the key is already visible when b
    // runs.
    recorder::state_of(a)->consume_key = true;
    {
        dulm::InputLockGuard g;
        dulm_input_push_key(65, nullptr);
    }
    tick();
    ASSERT_EQ(recorder::calls.size(), 2u);
    EXPECT_EQ(recorder::calls[0].uid, a);
    EXPECT_EQ(recorder::calls[0].active, 1);
    EXPECT_EQ(recorder::calls[0].focused, 0);
    EXPECT_EQ(recorder::calls[0].key_code, 65);
    EXPECT_EQ(recorder::calls[1].focused, 1);
    EXPECT_EQ(recorder::calls[1].consumed_keyboard, 1);  // set by the first object
    recorder::calls.clear();
    tick();  // the key was taken from the ring
    ASSERT_EQ(recorder::calls.size(), 2u);
    EXPECT_EQ(recorder::calls[0].active, 0);
}

TEST_F(PipelineTickTest, AReportedChangeIsDrawnInTheSameTick) {
    const int a = make('a', 0, 0, 3, 1);
    tick();
    recorder::State *s = recorder::state_of(a);
    s->glyph = 'z';
    // The new glyph sits only in the recorder's state; this makes its next per-frame call report a
    // change, which the same tick must draw.
    s->result_once = 1;
    EXPECT_NE(tick().find("zzz"), std::string::npos);
    EXPECT_EQ(buffer(a)->required_redraw, 0);
}

TEST_F(PipelineTickTest, ATerminalResizeDrawsAtTheNewSize) {
    const int a = dulm_create_object("test", "Recorder", "main", 0.5f, 1.0f, 0.0f, 0.0f);
    ASSERT_GT(a, 0);
    tick();
    EXPECT_EQ(buffer(a)->width, 10);
    dulm_registry.term_width = 40;
    dulm_registry.term_height = 12;
    const std::string out = tick();
    EXPECT_EQ(buffer(a)->width, 20);
    EXPECT_EQ(dulm::extra(buffer(a)).pixel_count, int64_t(buffer(a)->width) * buffer(a)->height);
    EXPECT_NE(out.find(std::string(20, 'r')), std::string::npos);
    // Half of 3 columns is no whole number, so the test expects no fixed width, only a cell count
    // that matches the buffer's size.
    dulm_registry.term_width = 3;
    dulm_registry.term_height = 2;
    tick();
    EXPECT_EQ(dulm::extra(buffer(a)).pixel_count, int64_t(buffer(a)->width) * buffer(a)->height);
}

TEST_F(PipelineTickTest, AnUnknownSceneDrawsNothing) {
    // This buffer has not been drawn yet, so a tick that fell back to "main" would show up in the
    // output.
    make('a', 0, 0, 2, 1);
    console->take_output();
    dulm_pipeline_tick("elsewhere");
    dulm_pipeline_tick(nullptr);
    EXPECT_EQ(console->take_output(), "");
}

}  // namespace
