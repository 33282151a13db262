// Lifecycle of the registry: init, re-init, destroy, shutdown and the checked realloc.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"
#include "engine/dulm_plugin.h"

// The registry is one global that other tests in the process also use, so the first destroy brings
// it to the uninitialised state whatever ran before. The shutdown and the second destroy then
// start from that state and must both report success.
TEST(RegistryLifecycle, ShutdownAndDestroyBeforeInitDoNothing) {
    dulm_destroy_registry();
    ASSERT_EQ(dulm_registry.initialized, 0);
    EXPECT_EQ(dulm_shutdown(), 0);
    EXPECT_EQ(dulm_destroy_registry(), 0);
    EXPECT_EQ(dulm_registry.initialized, 0);
}

TEST_F(EngineTest, InitRegistryResetsFields) {
    const DulmRegistry &r = dulm_registry;
    EXPECT_EQ(r.initialized, 1);
    EXPECT_EQ(r.next_uid, 1);
    EXPECT_EQ(r.frame_counter, 0u);
    EXPECT_EQ(r.current_scene_name, nullptr);
    EXPECT_EQ(r.builder_count, 0);
    EXPECT_EQ(r.builder_generation, 0);
    EXPECT_EQ(r.scene_count, 0);
    EXPECT_EQ(r.stats_mode, 2u);
}

// No destroy comes between the two inits: the second must drop the registered builder itself, so
// the count goes from 1 to 0 and the lookup finds nothing.
TEST_F(EngineTest, ReinitWhileInitialisedFreesTheOldRegistry) {
    DulmBuilderDesc d = make_test_descriptor("t", "A");
    ASSERT_EQ(dulm_register_builder(&d), 0);
    ASSERT_EQ(dulm_registry.builder_count, 1);
    EXPECT_EQ(dulm_init_registry(), 0);
    EXPECT_EQ(dulm_registry.builder_count, 0);
    EXPECT_EQ(dulm_registry.initialized, 1);
    EXPECT_EQ(dulm_find_builder("t", "A"), nullptr);
}

TEST_F(EngineTest, LockStaysUsableAfterDestroy) {
    dulm_destroy_registry();
    dulm_registry_enter();
    // Each enter needs its own leave, so two leaves follow.
    dulm_registry_enter();  // re-entrant
    dulm_registry_leave();
    dulm_registry_leave();
    EXPECT_EQ(dulm_find_builder("dulm", "TextBuilder"), nullptr);
}

TEST(ReallocChecked, FailureKeepsOldBlockAndPrintsOnce) {
    void *p = dulm_malloc(16);
    ASSERT_NE(p, nullptr);
    // Armed after the malloc, so the first allocation to fail is the realloc.
    dulm_alloc_fail_at(1);
    testing::internal::CaptureStdout();
    void *q = dulm_realloc_checked(p, 64);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(out, "Memory reallocation failed!\n");
    // A failed realloc leaves the old block with the caller, who still has to free it.
    dulm_free(p);
}

TEST(ReallocChecked, SizeZeroIsAFreeWithoutMessage) {
    void *p = dulm_malloc(16);
    testing::internal::CaptureStdout();
    // This call already releases the block, so a free after it would be a double free.
    EXPECT_EQ(dulm_realloc_checked(p, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
