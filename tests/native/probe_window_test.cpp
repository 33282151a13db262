// The terminal probe in windows of every width, on an emulated terminal: the probe draws
// only what the last row holds, so it never wraps, never scrolls the screen (nothing goes to
// the scrollback) and leaves the picture where the frames put it, at init and when a setter
// probes again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/terminal/input_thread_internal.h"
#include "support/emulated_console.h"
#include "support/engine_fixture.h"

namespace {

class ProbeWindowTest : public EngineTest {
protected:
    void TearDown() override {
        dulm_shutdown();
        dulm_registry.terminal_config = DulmTerminalConfig{};
        dulm::input_clear_rings();
        EngineTest::TearDown();
    }
    dulm_test::EmulatedConsole &install(int rows, int cols) {
        term = std::make_unique<dulm_test::EmulatedConsole>(rows, cols);
        dulm::set_console(term.get());
        return *term;
    }
    std::unique_ptr<dulm_test::EmulatedConsole> term;
};

TEST_F(ProbeWindowTest, NoWidthOfWindowScrollsAndTheSamplesThatFitAreMeasured) {
    struct Case {
        int cols;
        int rep_supported;  // the REP check draws five columns
        int cjk;            // a wide sample needs two columns, one more and the cursor's
    } cases[] = {{120, 1, 1}, {96, 1, 1}, {40, 1, 1}, {6, 1, 1},
                 {5, 0, 1},   {3, 0, 0},  {2, 0, 0},  {1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("columns " + std::to_string(c.cols));
        dulm_test::EmulatedConsole &t = install(5, c.cols);
        ASSERT_TRUE(t.write_output("T\r\n\r\nM", 6));
        dulm_registry.terminal_config = DulmTerminalConfig{};
        dulm_terminal_config_ensure_defaults();
        dulm_terminal_prepare();
        ASSERT_EQ(dulm_terminal_probe(), DULM_OK);
        EXPECT_EQ(t.scrolled_rows(), 0) << "nothing went to the scrollback";
        EXPECT_EQ(t.row_text(0), "T");
        EXPECT_EQ(t.row_text(2), "M");
        EXPECT_EQ(t.row_text(4), "") << "the probe's row is cleared";
        const DulmTerminalProbe &tp = dulm_registry.terminal_probe;
        EXPECT_EQ(tp.cursor_report_ok, 1);
        EXPECT_EQ(tp.width_ok_latin, 1);
        EXPECT_EQ(tp.width_ok_cjk, c.cjk);
        EXPECT_EQ(tp.rep_supported, c.rep_supported);
        // Without the timing the probe asks at most eight times (a plain request, six
        // samples, the REP check); the timing adds ten, drawn within the row.
        if (c.rep_supported) {
            EXPECT_GE(t.requests(), 8 + 2 + 2 * DULM_REP_TIMING_ROUNDS) << "REP was timed";
        }
    }
}

TEST_F(ProbeWindowTest, ASetterProbesAgainWithoutMovingThePicture) {
    dulm_test::EmulatedConsole &t = install(8, 40);
    dulm_destroy_registry();
    ASSERT_EQ(dulm_init(), 0);
    ASSERT_GT(t.requests(), 0) << "init probed the terminal";
    ASSERT_EQ(dulm_register_standart_builders(), 0);
    ASSERT_EQ(dulm_init_scene("main"), 0);
    ASSERT_EQ(dulm_select_scene("main"), 0);
    const int uid = dulm_create_object("dulm", "TextBuilder", "main", 1.0f, 0.2f, 0.0f, 0.0f);
    ASSERT_GT(uid, 0);
    ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "first row"), 0);
    dulm_main_loop();
    ASSERT_EQ(t.row_text(0).find("first row"), 0u) << t.row_text(0);
    const int scrolled = t.scrolled_rows();

    const int asked = t.requests();
    ASSERT_EQ(dulm_terminal_config_set_probe_mode(2), 0);
    ASSERT_GT(t.requests(), asked) << "the setter probed again";
    EXPECT_EQ(t.scrolled_rows(), scrolled);
    EXPECT_EQ(t.row_text(0).find("first row"), 0u) << "the picture stayed: " << t.row_text(0);
    dulm_main_loop();
    EXPECT_EQ(t.row_text(0).find("first row"), 0u) << t.row_text(0);
    EXPECT_EQ(t.scrolled_rows(), scrolled);
}

}  // namespace
