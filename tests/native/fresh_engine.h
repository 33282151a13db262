// A fresh engine for one random session of many in a test: a new registry with the standard
// builders, and none of what the last session left in the input records, the pointer
// capture, the renderer and the terminal size.
#ifndef DULM_TEST_FRESH_ENGINE_H
#define DULM_TEST_FRESH_ENGINE_H

#include <gtest/gtest.h>

#include "engine/render/renderer_internal.h"
#include "platform/fake_console.h"
#include "support/engine_fixture.h"

inline void fresh_engine(dulm::FakeConsole &console, int width, int height) {
    dulm_destroy_registry();
    EXPECT_EQ(dulm_init_registry(), 0);
    drop_input_history();
    dulm::renderer_reset_state();
    dulm_registry.last_width = dulm_registry.last_height = 0;  // kept by the registry
    console.set_window(width, height);
    console.take_output();
    EXPECT_EQ(dulm_register_standart_builders(), 0);
}

#endif
