// The per-frame pass and memory: the positions a quiet pass keeps grow through the engine's
// checked allocation, so no C++ exception leaves the pass when memory runs short, and a
// growth that fails falls back to calling every entry, with the change still reported.
// Each case runs in a fresh process (a death-test child), where the kept positions start
// empty and the first quiet pass must grow them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/frame/input_routing_internal.h"
#include "engine/core/registry_internal.h"
#include "support/engine_fixture.h"
#include "engine/scene/scene_internal.h"

namespace {

// Armed, every C++ allocation of this process throws std::bad_alloc.
std::atomic<bool> g_new_throws{false};

// Kept out of line, so the compiler does not see free() meet the memory of a new-expression.
[[gnu::noinline]] void release(void *p) noexcept { std::free(p); }

}  // namespace

// Every replaceable form that takes plain memory, so each block meets the release of its
// own kind (the sanitizers check that).
void *operator new(std::size_t size) {
    if (g_new_throws.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return ::operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (g_new_throws.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept {
    return ::operator new(size, t);
}
void operator delete(void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }

namespace {

constexpr int kTexts = 300;

class PerFrameMemoryTest : public MainSceneTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        MainSceneTest::SetUp();
    }

    // kTexts Texts, drawn and settled by a few frames.
    void make_texts() {
        for (int i = 0; i < kTexts; ++i) {
            const int uid = dulm_object_create_ex("dulm", "TextBuilder", "main", 0.1f, 1.0f / 24,
                                                  float(i % 23) / 24, float(i / 23) / 20, 0);
            texts_.push_back(dulm_get_object_addr_by_uid(uid));
        }
        for (int i = 0; i < 3; ++i) dulm_main_loop();
    }

    // One per-frame pass of an idle frame, as the frame makes it; what it reported.
    int idle_pass() {
        dulm::RegistryGuard guard;
        DulmScene *scene = dulm_get_scene("main");
        const int list = dulm_subcycle_list_find("main");
        DulmKeyEvent key{};
        DulmMouseEvent mouse{};
        DulmInputEvent routing{};
        routing.keyboard = &key;
        routing.mouse = &mouse;
        dulm::FrameInput in;
        in.routing = &routing;
        return dulm::input_run_subcycles(scene, dulm_registry.subcycle_lists[list], in);
    }

    // Settles the quiet entries, then changes one Text: the next pass is a quiet one.
    void settle_and_change(const std::string &text) {
        idle_pass();
        idle_pass();
        ASSERT_EQ(dulm_text_set_text(texts_[kTexts / 2], text.c_str()), 0);
    }

    DulmBuffer *changed_buffer() {
        return dulm_scene_buffer(dulm_get_scene("main"), texts_[kTexts / 2]->uid);
    }

    std::vector<DulmObject *> texts_;
};

TEST_F(PerFrameMemoryTest, AQuietPassThrowsNothingWhenCxxAllocationFails) {
    EXPECT_EXIT(
        {
            make_texts();
            settle_and_change("changed");
            int changed = -1;
            g_new_throws = true;
            try {
                changed = idle_pass();
            } catch (...) {
                g_new_throws = false;
                std::_Exit(2);  // an exception left the engine
            }
            g_new_throws = false;
            std::_Exit(changed == 1 && changed_buffer()->required_redraw ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PerFrameMemoryTest, AQuietPassWhoseGrowthFailsStillReportsTheChange) {
    EXPECT_EXIT(
        {
            make_texts();
            // Each run fails the k-th allocation of one quiet pass (a different growth each
            // time, as the kept positions grow from run to run).
            for (uint64_t k = 1; k <= 4; ++k) {
                settle_and_change("changed " + std::to_string(k));
                dulm_alloc_fail_at(k);
                const int changed = idle_pass();
                dulm_alloc_fail_at(0);
                if (changed != 1) std::_Exit(int(10 + k));
                dulm_main_loop();  // draws the change
                if (changed_buffer()->required_redraw) std::_Exit(int(20 + k));
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
