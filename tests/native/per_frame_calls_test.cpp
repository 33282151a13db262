// Which calls the per-frame pass makes on a frame without input: only those that can act.
// A setter among many standard widgets makes that widget's entry callable, and the change
// shows in that frame; the other quiet entries are not called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/input_routing_internal.h"
#include "support/engine_fixture.h"

namespace {

class PerFrameCallsTest : public MainSceneTest {
protected:
    std::vector<DulmObject *> texts(int n) {
        std::vector<DulmObject *> out;
        for (int i = 0; i < n; ++i) {
            const int uid = dulm_object_create_ex("dulm", "TextBuilder", "main", 0.1f, 1.0f / 24,
                                                  float(i % 23) / 24, float(i / 23) / 10, 0);
            out.push_back(dulm_get_object_addr_by_uid(uid));
            EXPECT_EQ(dulm_text_set_text(out.back(), "....."), 0);
        }
        return out;
    }
    // The calls one frame makes.
    uint64_t frame_calls() {
        const uint64_t before = dulm::per_frame_call_count();
        dulm_main_loop();
        return dulm::per_frame_call_count() - before;
    }
};

TEST_F(PerFrameCallsTest, ASetterAmongManyTextsCallsOnlyItsEntryAndShows) {
    const std::vector<DulmObject *> t = texts(200);
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    fake_console_.take_output();
    // Each frame one Text changes; the next frame draws it, and the frame after is idle.
    for (int k : {150, 3, 199}) {
        SCOPED_TRACE(k);
        ASSERT_EQ(dulm_text_set_text(t[size_t(k)], ("v" + std::to_string(k)).c_str()), 0);
        EXPECT_LE(frame_calls(), 2u);
        EXPECT_NE(fake_console_.take_output().find("v" + std::to_string(k)), std::string::npos);
    }
    EXPECT_LE(frame_calls(), 2u);
    // A frame with input reaches every builder.
    ASSERT_EQ(dulm_text_set_text(t[7], "again"), 0);
    fake_console_.set_window(81, 24);
    EXPECT_EQ(frame_calls(), 200u);
}

// A frame where a hundred of a thousand Texts change (each setter and each draw noting its
// object's state) calls the entries of those that changed, not every entry, and shows them.
TEST_F(PerFrameCallsTest, ManySettersAmongManyTextsCallOnlyTheirEntries) {
    const std::vector<DulmObject *> t = texts(1000);
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    fake_console_.take_output();
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(dulm_text_set_text(t[size_t(k * 7 + frame) % 230], ("w" + std::to_string(frame)).c_str()), 0);
        // The entries changed now, and those drawn in the frame before.
        EXPECT_LE(frame_calls(), 200u);
        EXPECT_NE(fake_console_.take_output().find("w" + std::to_string(frame)), std::string::npos);
    }
}

}  // namespace
