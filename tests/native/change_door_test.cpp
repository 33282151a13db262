// Changes that reach the frame only through the change module's table: a scroll offset set
// while the pointer rests moves the hover of the descendants it moved (entries whose own state
// did not change must be called), and a change of the output policy repaints every cell.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/door/changes.h"
#include "engine/dulm_plugin.h"
#include "engine/terminal/input_thread_internal.h"
#include "support/emulated_console.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"
#include "support/vterm_screen.h"

namespace {

class ChangeDoorTest : public MainSceneTest {
protected:
    void frame() {
        dulm_main_loop();
        screen.feed(fake_console_.take_output());
    }
    DulmRgb bg(int row, int col) const { return screen.cell(row, col).bg; }
    // Ten two-row Buttons in a frameless ScrollContainer, framed until the pointer rests on
    // the second screen row; the container's object.
    void buttons_under_a_resting_pointer(DulmObject **container) {
        const int sc =
            dulm_create_object("dulm", "ScrollContainerBuilder", "main", 1.0f, 1.0f, 0, 0);
        ASSERT_GT(sc, 0);
        *container = dulm_get_object_addr_by_uid(sc);
        ASSERT_EQ(dulm_scroll_container_set_frame(*container, 0), 0);
        ASSERT_EQ(dulm_scroll_container_set_content_size(*container, 80, 100), 0);
        for (int k = 0; k < 10; ++k) {
            const int b = dulm_create_object("dulm", "ButtonBuilder", "main", 0, 0, 0, 0);
            ASSERT_GT(b, 0);
            ASSERT_EQ(dulm_set_buffer_parent("main", b, sc), 0);
            ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(b, 0, 2 * k, 20, 2), 0);
        }
        frame();
        {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 3, 2);
        }
        for (int i = 0; i < 3; ++i) frame();
    }

    dulm_test::VtermScreen screen{24, 80};
};

bool same(DulmRgb a, DulmRgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Ten two-row Buttons in a ScrollContainer; the pointer rests on the second screen row.
TEST_F(ChangeDoorTest, TheHoverFollowsAnOffsetSetWhileThePointerRests) {
    DulmObject *container = nullptr;
    ASSERT_NO_FATAL_FAILURE(buttons_under_a_resting_pointer(&container));
    const DulmRgb hovered = bg(1, 2), plain = bg(4, 2);
    ASSERT_FALSE(same(hovered, plain)) << "the button under the pointer shows its hover";

    // One row down: the second button comes under the pointer, the first stays in view.
    ASSERT_EQ(dulm_scroll_container_set_offset(container, 0, 1), 0);
    frame();
    EXPECT_TRUE(same(bg(1, 2), hovered)) << "the button now under the pointer is hovered";
    EXPECT_TRUE(same(bg(0, 2), plain)) << "the button the pointer left is not";
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(same(bg(1, 2), hovered));
    EXPECT_TRUE(same(bg(0, 2), plain));
}

// The same Buttons at the top of their content, the pointer resting on the first: a wheel
// forward there scrolls past the top, which the container's draw clamps back, so nothing moves
// and the first Button stays hovered.
TEST_F(ChangeDoorTest, AWheelPastTheTopKeepsTheHoverUnderThePointer) {
    DulmObject *container = nullptr;
    ASSERT_NO_FATAL_FAILURE(buttons_under_a_resting_pointer(&container));
    const DulmRgb hovered = bg(1, 2), plain = bg(4, 2);
    ASSERT_FALSE(same(hovered, plain)) << "the button under the pointer shows its hover";

    {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_WHEEL_FORWARD, 0, 0, 3, 2);
    }
    frame();
    EXPECT_EQ(dulm_scroll_container_get_offset_y(container), 0);
    EXPECT_TRUE(same(bg(1, 2), hovered)) << "the button under the pointer stays hovered";
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(same(bg(1, 2), hovered));
    EXPECT_TRUE(same(bg(4, 2), plain));
}

class OutputPolicyTest : public EngineTest {
protected:
    void TearDown() override {
        dulm_shutdown();
        dulm_registry.terminal_config = DulmTerminalConfig{};
        dulm::input_clear_rings();
        EngineTest::TearDown();
    }
    std::unique_ptr<dulm_test::EmulatedConsole> term;
};

// A Text showing a box-drawing line; each setter that changes the output policy, followed by
// frames in which nothing else changes, leaves the screen as a full repaint under the new
// policy draws it (on a blank terminal, every row rewritten).
TEST_F(OutputPolicyTest, ASetterOfTheOutputPolicyRepaintsEveryCell) {
    struct Case {
        const char *name;
        int (*set)();
        const char *shown;  // the row's start, where the policy fixes it
    } cases[] = {
        {"ASCII encoding", [] { return dulm_terminal_config_set_encoding(2); }, "a--b"},
        {"basic probe", [] { return dulm_terminal_config_set_probe_mode(1); }, nullptr},
        {"no probe", [] { return dulm_terminal_config_set_probe_mode(0); }, nullptr},
        {"ASCII fallback", [] { return dulm_terminal_config_set_ascii_fallback(1); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        term = std::make_unique<dulm_test::EmulatedConsole>(8, 40);
        dulm::set_console(term.get());
        dulm_destroy_registry();
        dulm_registry.terminal_config = DulmTerminalConfig{};
        ASSERT_EQ(dulm_init(), 0);
        ASSERT_EQ(dulm_register_standart_builders(), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        ASSERT_EQ(dulm_select_scene("main"), 0);
        const int uid = dulm_create_object("dulm", "TextBuilder", "main", 1.0f, 0.2f, 0, 0);
        ASSERT_GT(uid, 0);
        ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "a\u2500\u2500b"), 0);
        dulm_main_loop();
        ASSERT_EQ(term->row_text(0).rfind("a\u2500\u2500b", 0), 0u) << term->row_text(0);
        ASSERT_EQ(c.set(), 0);
        for (int i = 0; i < 10; ++i) dulm_main_loop();
        const std::string shown = term->row_text(0);
        if (c.shown) {
            EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
        }

        auto blank = std::make_unique<dulm_test::EmulatedConsole>(8, 40);
        dulm::set_console(blank.get());
        dulm_renderer_invalidate_all();
        dulm_buffer_mark_redraw_by_uid(uid);
        dulm_main_loop();
        EXPECT_EQ(shown, blank->row_text(0)) << "as a full repaint draws it";
        dulm_shutdown();
        dulm::set_console(term.get());
    }
}

}  // namespace

namespace {

// Native code may write a buffer's cells itself and note them (the next composite shows them);
// a redraw mark on that buffer then shows what its builder draws again, even where the builder's own draw would change
// nothing (a Text whose state did not move, a Text's changed row elsewhere).
TEST_F(ChangeDoorTest, ARedrawMarkRepaintsCellsWrittenOutsideADraw) {
    const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0.5f, 0.2f, 0, 0);
    ASSERT_GT(uid, 0);
    DulmObject *text = dulm_get_object_addr_by_uid(uid);
    ASSERT_EQ(dulm_text_set_text(text, "hello\nworld"), 0);
    frame();
    ASSERT_EQ(screen.cell(1, 0).text, "w");
    struct Case {
        const char *name;
        int row;        // where native code writes
        bool set_text;  // the change that follows: the second row's text, or a redraw mark
        const char *first, *second;
    } cases[] = {
        {"redraw mark", 1, false, "h", "w"},
        {"second row's text set", 0, true, "h", "t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dulm_registry_enter();
        DulmBuffer *buf = dulm_find_buffer_by_uid(uid);
        ASSERT_TRUE(buf && buf->pixels);
        dulm_cell_set_char(&buf->pixels[c.row * buf->width], 'Z');
        dulm_buffer_note_damage(buf, 0, c.row, 1, c.row + 1);
        dulm_registry_leave();
        if (c.set_text) ASSERT_EQ(dulm_text_set_text(text, "hello\nthere"), 0);
        else dulm_buffer_mark_redraw_by_uid(uid);
        frame();
        EXPECT_EQ(screen.cell(0, 0).text, c.first) << "the builder's cells are back";
        EXPECT_EQ(screen.cell(1, 0).text, c.second);
    }
}

}  // namespace

namespace {

// A builder that files itself as quiet and breaks the promise: its third call reports a
// change it never noted.
int g_liar_calls = 0;
void *liar_create(void *, DulmObject *) { return new int(0); }
void liar_destroy(void *state) { delete static_cast<int *>(state); }
int liar_handle_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) {
    return ++g_liar_calls == 3;
}
DulmCell *liar_draw(DulmObject *, DulmBuffer *buf) {
    return buf ? dulm_cell_array_alloc(dulm_cell_array_count(buf->width, buf->height)) : nullptr;
}

class CheckingModeTest : public ChangeDoorTest {
protected:
    void SetUp() override {
        ChangeDoorTest::SetUp();
        kept_.fresh();
    }
    dulm_test::KeptChecking kept_;
};

TEST_F(CheckingModeTest, AQuietEntryThatActsIsFound) {
    static DulmBuilderDesc liar = [] {
        DulmBuilderDesc d = make_test_descriptor("test", "Liar");
        d.create = liar_create;
        d.destroy = liar_destroy;
        d.handle_input = liar_handle_input;
        d.draw = liar_draw;
        d.cells_ownership = 1;
        return d;
    }();
    ASSERT_EQ(dulm_register_builder(&liar), 0);
    const DulmBuilderTraits quiet{1, nullptr, 0, 0, 0, 0};
    ASSERT_EQ(dulm_builder_set_traits(&liar, &quiet), 0);
    g_liar_calls = 0;
    const int uid = dulm_create_object("test", "Liar", "main", 0.5f, 0.5f, 0, 0);
    ASSERT_GT(uid, 0);
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_GT(dulm::changes::checking_differences(), 0u);
    EXPECT_NE(std::string(dulm::changes::first_checking_difference()).find("per-frame entry"),
              std::string::npos)
        << dulm::changes::first_checking_difference();
}

// A redraw mark written around the door (a setter that sets required_redraw itself) does not
// reach the scene's marked set: the frame skips the buffer, and the checking mode finds that
// its test for something to draw differs from a scan of the marks.
TEST_F(CheckingModeTest, AMarkMadeAroundTheDoorIsFound) {
    const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0.5f, 0.2f, 0, 0);
    ASSERT_GT(uid, 0);
    ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "hello"), 0);
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(dulm::changes::checking_differences(), 0u)
        << dulm::changes::first_checking_difference();
    dulm_registry_enter();
    dulm_find_buffer_by_uid(uid)->required_redraw = 1;
    dulm_registry_leave();
    frame();
    EXPECT_GT(dulm::changes::checking_differences(), 0u);
    EXPECT_NE(std::string(dulm::changes::first_checking_difference()).find("marked buffer"),
              std::string::npos)
        << dulm::changes::first_checking_difference();
}

}  // namespace
