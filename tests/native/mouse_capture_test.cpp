// The pointer capture: begin replaces any holder, end releases only for the holder or for
// a uid of 0 or less.
#include <gtest/gtest.h>

#include "engine/dulm.h"

namespace {

struct CaptureStep {
    const char *call;  // "begin" or "end"
    int uid;
    int result;
    int holder_after;
};

TEST(MouseCaptureTest, BeginAndEndFollowTheHolder) {
    const CaptureStep steps[] = {
        {"end", 0, DULM_OK, -1},
        {"begin", 0, DULM_ERR_INVALID_ARGUMENT, -1},
        {"begin", -5, DULM_ERR_INVALID_ARGUMENT, -1},
        {"begin", 3, DULM_OK, 3},
        {"begin", 4, DULM_OK, 4},  // replaces the holder
        {"end", 3, DULM_ERR_NOT_FOUND, 4},
        {"end", 4, DULM_OK, -1},
        {"end", 4, DULM_ERR_NOT_FOUND, -1},
        {"begin", 7, DULM_OK, 7},
        {"end", -1, DULM_OK, -1},  // 0 or less always releases
    };
    dulm_mouse_capture_end(0);
    for (const CaptureStep &s : steps) {
        SCOPED_TRACE(testing::Message() << s.call << " " << s.uid);
        int r = s.call[0] == 'b' ? dulm_mouse_capture_begin(s.uid) : dulm_mouse_capture_end(s.uid);
        EXPECT_EQ(r, s.result);
        EXPECT_EQ(dulm_get_mouse_capture_uid(), s.holder_after);
    }
}

}  // namespace
