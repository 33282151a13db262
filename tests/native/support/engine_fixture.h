// A fresh registry for every test, torn down afterwards; allocation failures turned off.
#ifndef DULM_TEST_ENGINE_FIXTURE_H
#define DULM_TEST_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include "engine/dulm.h"

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dulm_alloc_fail_at(0);
        dulm_destroy_registry();
        ASSERT_EQ(dulm_init_registry(), 0);
    }
    void TearDown() override {
        dulm_alloc_fail_at(0);
        dulm_destroy_registry();
    }
};

// A descriptor with every required operation, for registration tests and test builders.
DulmBuilderDesc make_test_descriptor(const char *ns, const char *name);

#endif
