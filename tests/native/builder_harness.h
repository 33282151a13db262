// Helpers for the standard builder tests: a widget drawn without the engine (a hand-made
// object and buffer), the text of a cell row, and a fixture with the standard builders, a
// scene "main" and an 80 x 25 terminal for tests that need geometry, hover or redraw marks.
#ifndef DULM_TEST_BUILDER_HARNESS_H
#define DULM_TEST_BUILDER_HARNESS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/engine_fixture.h"

// The row's glyph texts, continuation cells skipped.
inline std::string row_text(const DulmCell *cells, int width, int y) {
    std::string out;
    for (int x = 0; x < width; ++x) {
        const DulmCell *c = &cells[y * width + x];
        if (!dulm_cell_is_continuation(c)) out += dulm_cell_text(c);
    }
    return out;
}

inline bool same_rgb(DulmRgb a, DulmRgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A builder state behind a hand-made object and buffer: enough to draw and to feed input
// that needs no screen position.
struct LoneWidget {
    const DulmBuilderDesc *desc;
    DulmObject obj{};
    DulmBuffer buf{};

    LoneWidget(const DulmBuilderDesc *d, int width, int height) : desc(d) {
        obj.state = d->create(nullptr, &obj);
        buf.object = &obj;
        buf.width = width;
        buf.height = height;
    }
    ~LoneWidget() { desc->destroy(obj.state); }
    LoneWidget(const LoneWidget &) = delete;
    LoneWidget &operator=(const LoneWidget &) = delete;

    DulmCell *draw() { return desc->draw(&obj, &buf); }
    void resize(int width, int height) {
        buf.width = width;
        buf.height = height;
        desc->resize(&obj, &buf, width, height);
    }
    int input(uint8_t active = 0, uint8_t focused = 0, DulmInputEvent *ev = nullptr) {
        return desc->handle_input(&obj, active, focused, ev);
    }
    // The rows of a fresh draw; empty when draw returned none.
    std::string row(int y) {
        DulmCell *cells = draw();
        return cells ? row_text(cells, buf.width, y) : std::string();
    }
    const DulmCell &at(int x, int y) { return draw()[y * buf.width + x]; }
};

class BuilderSceneTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(dulm_register_standart_builders(), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        dulm_registry.term_width = 80;
        dulm_registry.term_height = 25;
    }
    // An object of a standard builder, placed by fractions of the terminal; its uid.
    int make(const char *builder, float w, float h, float top = 0.0f, float left = 0.0f) {
        return dulm_create_object("dulm", builder, "main", w, h, top, left);
    }
    DulmObject *handle(int uid) { return dulm_get_object_addr_by_uid(uid); }
    DulmBuffer *buffer(int uid) { return dulm_find_buffer_by_uid(uid); }
    int build(int resize = 0) { return dulm_scene_build_content(dulm_get_scene("main"), resize); }
};

// A scene test whose pointer capture is released before and after each test, so that a hold
// one test leaves cannot reach the next.
class CaptureSceneTest : public BuilderSceneTest {
protected:
    void SetUp() override {
        BuilderSceneTest::SetUp();
        dulm_mouse_capture_end(0);
    }
    void TearDown() override {
        dulm_mouse_capture_end(0);
        BuilderSceneTest::TearDown();
    }
};

// Input records for handle_input.
struct InputFixture {
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
    DulmInputEvent ev{};

    InputFixture() {
        ev.keyboard = &key;
        ev.mouse = &mouse;
    }
    DulmInputEvent *press_key(int code, const char *text = "") {
        key = DulmKeyEvent{};
        key.btn = key.code = code;
        key.has_event = 1;
        std::snprintf(key.text, sizeof key.text, "%s", text);
        mouse.has_event = 0;
        ev.consumed_keyboard = ev.consumed_mouse = 0;
        return &ev;
    }
    // A mouse event at a 1-based column and row.
    DulmInputEvent *mouse_event(int kind, int col, int row, int btn = 0) {
        mouse = DulmMouseEvent{};
        mouse.event = kind;
        mouse.btn = btn;
        mouse.col = col;
        mouse.row = row;
        mouse.has_event = 1;
        key.has_event = 0;
        ev.consumed_keyboard = ev.consumed_mouse = 0;
        return &ev;
    }
    // The pointer position without an event (what the per-frame pass hands out).
    DulmInputEvent *pointer_at(int col, int row) {
        mouse_event(DULM_MOUSE_MOVE, col, row);
        mouse.has_event = 0;
        return &ev;
    }
};

// ---- cases of the widgets that keys and clicks activate --------------------------------

// A key handed to the widget: the call's active and focused flags, whether an earlier object
// consumed the key, and whether the widget acts on it.
struct KeyCase {
    const char *name;
    int code;
    uint8_t active, focused, consumed_before;
    int acts;
};

// The keys of Button and ClickableText, which act on a key an earlier object consumed.
inline constexpr KeyCase kPressableKeys[] = {
    {"enter", 13, 1, 1, 0, 1},
    {"line feed", 10, 1, 1, 0, 1},
    {"space", 32, 1, 1, 0, 1},
    {"consumed by an earlier object", 13, 1, 1, 1, 1},
    {"not focused", 13, 1, 0, 0, 0},
    {"not active", 32, 0, 1, 0, 0},
    {"another key", 'a', 1, 1, 0, 0},
};

// One mouse event of a click sequence: its kind, inside the widget or not, its button.
struct Step {
    int kind;
    bool inside;
    int btn;
};

#endif
