// Every handle_input call of a frame is handed both records: a plug-in builder that reads
// the key and the mouse record without a null test is driven through the frames whose calls
// input does not reach (after the entry that took the key, a Tab, outside an open modal).
#include <gtest/gtest.h>

#include <vector>

#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "recorder_builder.h"
#include "engine/dulm_plugin.h"

namespace {

// What one call of the trusting builder read.
struct Seen {
    int uid;
    int active;
    int key_event;
    int mouse_event;
    int mouse_col;
    int consumed_keyboard;
};

std::vector<Seen> seen;
int consumer_uid = 0;  // the object that takes every key it is offered

// Reads both records as the contract allows: without testing the pointers.
int trusting_input(DulmObject *obj, uint8_t active, uint8_t, DulmInputEvent *ev) {
    seen.push_back(Seen{obj->uid, active, ev->keyboard->has_event, ev->mouse->has_event,
                        ev->mouse->col, ev->consumed_keyboard});
    if (obj->uid == consumer_uid && ev->keyboard->has_event && !ev->consumed_keyboard)
        ev->consumed_keyboard = 1;
    return 0;
}

DulmBuilderDesc trusting_desc() {
    DulmBuilderDesc d = recorder::plain_desc();
    d.builder_name = "Trusting";
    d.handle_input = trusting_input;
    return d;
}

class WholeRecordsTest : public RecorderFrameTest {
protected:
    void SetUp() override {
        RecorderFrameTest::SetUp();
        desc = trusting_desc();
        ASSERT_EQ(dulm_register_builder(&desc), 0);
        first = dulm_object_create_ex("test", "Trusting", "main", 0.5f, 1, 0, 0, 0);
        second = dulm_object_create_ex("test", "Trusting", "main", 0.5f, 1, 0, 0.5f, 0);
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        consumer_uid = first;
        ASSERT_EQ(dulm_select_scene("main"), 0);
        dulm_main_loop();  // the first frame's resize reaches every entry with its input
        dulm_main_loop();
        seen.clear();
    }
    void TearDown() override {
        seen.clear();
        consumer_uid = 0;
        RecorderFrameTest::TearDown();
    }
    void key_frame(int code) {
        {
            dulm::InputLockGuard g;
            dulm_input_push_key(code, nullptr);
        }
        dulm_main_loop();
    }
    // The calls of the last frame for one uid.
    std::vector<Seen> calls_of(int uid) const {
        std::vector<Seen> v;
        for (const Seen &s : seen)
            if (s.uid == uid) v.push_back(s);
        return v;
    }

    DulmBuilderDesc desc{};
    int first = 0, second = 0;
};

// The second entry is called after the first took the key, on a Tab frame and outside a
// modal opened on the first: each time with both records, the events not its own.
TEST_F(WholeRecordsTest, CallsThatInputDoesNotReachGetBothRecords) {
    {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 7, 3);
    }
    dulm_main_loop();  // the pointer now stands at column 7
    struct Case {
        const char *frame;
        bool modal;
        int code;  // 0: no key
        int mouse_col;
    } cases[] = {
        {"after the entry that took the key", false, 'x', 7},
        {"Tab", false, 9, 7},
        {"outside an open modal, with a key", true, 'y', 0},
        {"outside an open modal, idle", true, 0, 0},
    };
    for (const Case &c : cases) {
        if (c.modal) {
            ASSERT_EQ(dulm_scene_activate_modal("main", first), 0);
        }
        seen.clear();
        if (c.code) {
            key_frame(c.code);
        } else {
            dulm_main_loop();
        }
        const std::vector<Seen> calls = calls_of(second);
        ASSERT_EQ(calls.size(), 1u) << c.frame;
        EXPECT_EQ(calls[0].active, 0) << c.frame;
        EXPECT_EQ(calls[0].key_event, 0) << c.frame;
        EXPECT_EQ(calls[0].mouse_event, 0) << c.frame;
        EXPECT_EQ(calls[0].mouse_col, c.mouse_col) << c.frame;
        EXPECT_EQ(calls[0].consumed_keyboard, 1) << c.frame;
        if (c.modal) {
            // The modal's own entry still gets the key.
            const std::vector<Seen> inside = calls_of(first);
            ASSERT_EQ(inside.size(), 1u) << c.frame;
            EXPECT_EQ(inside[0].key_event, c.code ? 1 : 0) << c.frame;
            EXPECT_EQ(inside[0].mouse_col, 7) << c.frame;
        }
    }
}

}  // namespace
