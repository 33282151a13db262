// A test builder that records every handle_input call (uid, flags and what the record
// showed) and answers as its state says: a result, consuming the key or the mouse, a hook.
// It paints every cell with one glyph on its own background (an empty array for no
// cells). A scrollable variant scrolls by nothing. RecorderTest registers both and opens
// scene "main" on an 80 x 24 fake console; RecorderFrameTest also starts from a clean frame.
#ifndef DULM_TEST_RECORDER_BUILDER_H
#define DULM_TEST_RECORDER_BUILDER_H

#include <functional>
#include <memory>
#include <vector>

#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "platform/fake_console.h"
#include "support/engine_fixture.h"
#include "engine/dulm_plugin.h"

namespace recorder {

struct Call {
    int uid;
    int active;
    int focused;
    int key_event;    // the key record's has_event, -1 without a key record
    int mouse_event;  // the mouse record's has_event, -1 without a mouse record
    int consumed_keyboard;
    int consumed_mouse;
    int key_code;
};

struct State {
    int uid = 0;
    int result = 0;       // returned by every call
    int result_once = 0;  // returned by the next call, then cleared
    bool consume_key = false;
    bool consume_mouse = false;
    char glyph = 'r';
    std::function<void(DulmInputEvent *)> hook;
    std::vector<DulmCell> cells;
};

inline std::vector<Call> calls;

inline State *state(DulmObject *obj) { return obj ? static_cast<State *>(obj->state) : nullptr; }

inline void *create(void *, DulmObject *obj) {
    auto *s = new State;
    s->uid = obj ? obj->uid : 0;
    return s;
}

inline void destroy(void *st) { delete static_cast<State *>(st); }

inline int handle_input(DulmObject *obj, uint8_t active, uint8_t focused, DulmInputEvent *ev) {
    State *s = state(obj);
    if (!s) return 0;
    Call c{s->uid, active, focused, -1, -1, ev->consumed_keyboard, ev->consumed_mouse, 0};
    if (ev->keyboard) {
        c.key_event = ev->keyboard->has_event;
        c.key_code = ev->keyboard->code;
    }
    if (ev->mouse) c.mouse_event = ev->mouse->has_event;
    calls.push_back(c);
    if (s->hook) s->hook(ev);
    if (s->consume_key && ev->keyboard && ev->keyboard->has_event) ev->consumed_keyboard = 1;
    if (s->consume_mouse && ev->mouse && ev->mouse->has_event) ev->consumed_mouse = 1;
    int r = s->result || s->result_once;
    s->result_once = 0;
    return r;
}

// Zero cells are drawn as an empty array (not null: nothing failed).
inline DulmCell *draw(DulmObject *obj, DulmBuffer *buf) {
    static DulmCell none{};
    State *s = state(obj);
    if (!s) return nullptr;
    if (buf->width <= 0 || buf->height <= 0) return &none;
    s->cells.assign(size_t(buf->width) * size_t(buf->height), DulmCell{});
    for (DulmCell &c : s->cells)
        dulm_cell_init_char(&c, s->glyph, DulmRgb{200, 200, 200}, DulmRgb{10, 20, 30}, 1, 1);
    return s->cells.data();
}

inline void scroll_offset(DulmObject *, int *x, int *y) { *x = *y = 0; }
inline void insets(DulmObject *, int *l, int *t, int *r, int *b) { *l = *t = *r = *b = 0; }

inline DulmBuilderDesc plain_desc() {
    DulmBuilderDesc d = make_test_descriptor("test", "Recorder");
    d.create = create;
    d.destroy = destroy;
    d.handle_input = handle_input;
    d.draw = draw;
    return d;
}

inline DulmBuilderDesc scroll_desc() {
    DulmBuilderDesc d = plain_desc();
    d.builder_name = "RecorderScroll";
    d.get_scroll_offset = scroll_offset;
    d.get_viewport_insets = insets;
    return d;
}

inline State *state_of(int uid) { return state(dulm_get_object_addr_by_uid(uid)); }

}  // namespace recorder

class RecorderTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        console = std::make_unique<dulm::FakeConsole>();
        scope = std::make_unique<dulm::ScopedFakeConsole>(*console);
        recorder::calls.clear();
        plain = recorder::plain_desc();
        scroll = recorder::scroll_desc();
        ASSERT_EQ(dulm_register_builder(&plain), 0);
        ASSERT_EQ(dulm_register_builder(&scroll), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        dulm_registry.term_width = 80;
        dulm_registry.term_height = 24;
    }
    void TearDown() override {
        EngineTest::TearDown();
        scope.reset();
        console.reset();
        recorder::calls.clear();
    }
    // A new object in "main" at the given fractions; its uid.
    int make(float w = 1, float h = 1, float mt = 0, float ml = 0, bool scrollable = false) {
        return dulm_object_create_ex("test", scrollable ? "RecorderScroll" : "Recorder", "main", w,
                                     h, mt, ml, 0);
    }
    DulmScene *scene() { return dulm_get_scene("main"); }
    DulmBuffer *buffer(int uid) { return dulm_find_buffer_by_uid(uid); }

    std::unique_ptr<dulm::FakeConsole> console;
    std::unique_ptr<dulm::ScopedFakeConsole> scope;
    DulmBuilderDesc plain{};
    DulmBuilderDesc scroll{};
};

// Whole frames: none of what an earlier test left in the renderer, the input records, the
// pointer capture and the last terminal size, and no input record left for the next test.
class RecorderFrameTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        dulm::renderer_reset_state();  // the engine fixture already dropped the input records
        dulm_registry.last_width = dulm_registry.last_height = 0;
    }
    void TearDown() override {
        dulm::input_clear_rings();
        DulmInputEvent drop{};
        dulm_get_input_snapshot(&drop);  // leaves no current record behind
        dulm::renderer_reset_state();
        RecorderTest::TearDown();
    }
};

#endif
