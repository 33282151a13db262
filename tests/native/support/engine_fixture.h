// A fresh registry for every test, torn down afterwards; allocation failures turned off.
#ifndef DULM_TEST_ENGINE_FIXTURE_H
#define DULM_TEST_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include "engine/dulm.h"
#include "platform/fake_console.h"

// Drops what input an earlier test left: the queued events, the current key and mouse records
// and the pointer capture. They belong to the input area, which outlives the registry.
void drop_input_history();

// A fake console is installed, so nothing a test starts touches the real terminal, and no
// input an earlier test queued reaches this one.
class EngineTest : public ::testing::Test {
protected:
    dulm::FakeConsole fake_console_;

    // The terminal configuration outlives the registry (a program sets it before dulm_init):
    // a test that changes it leaves it as it found it.
    DulmTerminalConfig terminal_config_{};

    void SetUp() override {
        dulm::set_console(&fake_console_);
        dulm_alloc_fail_at(0);
        dulm_stop_input_listening();
        drop_input_history();
        dulm_destroy_registry();
        terminal_config_ = dulm_registry.terminal_config;
        ASSERT_EQ(dulm_init_registry(), 0);
    }
    void TearDown() override {
        dulm_alloc_fail_at(0);
        dulm_stop_input_listening();
        dulm_destroy_registry();
        dulm_registry.terminal_config = terminal_config_;
        dulm::set_console(nullptr);
    }
};

// An 80 x 24 fake terminal, the standard builders and a current scene "main".
class MainSceneTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fake_console_.set_window(80, 24);
        ASSERT_EQ(dulm_register_standart_builders(), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        ASSERT_EQ(dulm_select_scene("main"), 0);
    }
};

// Whether some thread holds the registry lock: another thread tries to take it.
bool registry_lock_taken();

// A descriptor with every required operation, for registration tests and test builders.
DulmBuilderDesc make_test_descriptor(const char *ns, const char *name);

#endif
