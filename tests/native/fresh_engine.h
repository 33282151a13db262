// A fresh engine for one random session of many in a test: a new registry with the standard
// builders, and none of what the last session left in the input records, the pointer
// capture, the renderer and the terminal size.
#ifndef DULM_TEST_FRESH_ENGINE_H
#define DULM_TEST_FRESH_ENGINE_H

#include <gtest/gtest.h>

#include "engine/input_thread_internal.h"
#include "engine/renderer_internal.h"
#include "platform/fake_console.h"

inline void fresh_engine(dulm::FakeConsole &console, int width, int height) {
    dulm_destroy_registry();
    EXPECT_EQ(dulm_init_registry(), 0);
    dulm::input_clear_rings();
    {
        dulm::InputLockGuard g;  // the pointer back at no cell, the key at no code
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 0, 0);
        dulm_input_push_key(0, nullptr);
    }
    DulmInputEvent drop{};
    dulm_get_input_snapshot(&drop);
    dulm_get_input_snapshot(&drop);
    dulm_mouse_capture_end(0);
    dulm::renderer_reset_state();
    dulm_registry.last_width = dulm_registry.last_height = 0;  // kept by the registry
    console.set_window(width, height);
    console.take_output();
    EXPECT_EQ(dulm_register_standart_builders(), 0);
}

#endif
