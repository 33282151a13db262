// Threads against the frame: frames run on one thread while others call direct setters,
// execute and queue command streams, and create and free objects. Objects of every
// registered builder and records of every opcode in the record table take part, so new
// builders and records join by being registered and listed. Run under ThreadSanitizer and
// AddressSanitizer, it shows any builder state touched outside the registry lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/registry_internal.h"
#include "random_records.h"
#include "stream_writer.h"
#include "support/engine_fixture.h"

namespace {

constexpr int kFrames = 2000;
constexpr int kLiveTarget = 48;

// The uids a thread created and has not freed yet, shared by every thread. Its mutex is
// never held across an engine call.
class LivePool {
public:
    void add(int uid) {
        std::lock_guard<std::mutex> g(m_);
        uids_.push_back(uid);
    }
    int take(std::mt19937 &rng) {
        std::lock_guard<std::mutex> g(m_);
        if (uids_.empty()) return 0;
        size_t i = rng() % uids_.size();
        int uid = uids_[i];
        uids_[i] = uids_.back();
        uids_.pop_back();
        return uid;
    }
    int pick(std::mt19937 &rng) {
        std::lock_guard<std::mutex> g(m_);
        return uids_.empty() ? 0 : uids_[rng() % uids_.size()];
    }
    size_t size() {
        std::lock_guard<std::mutex> g(m_);
        return uids_.size();
    }

private:
    std::mutex m_;
    std::vector<int> uids_;
};

class Stress : public MainSceneTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MainSceneTest::SetUp());
        dulm_command_buffer_register_batch_executor();
        records = std::make_unique<RandomRecords>([this](std::mt19937 &rng) { return pool.pick(rng); });
        ASSERT_FALSE(records->builders().empty());
    }

    void create_one(std::mt19937 &rng) {
        if (int uid = records->create(rng, "main"); uid > 0) pool.add(uid);
    }

    // Keeps the main scene there and current: records may free, clear or switch it.
    void restore_main() {
        if (!dulm_get_scene("main")) dulm_init_scene("main");
        dulm_select_scene("main");
        DulmSceneStats st{};
        if (dulm_scene_get_stats("main", &st) == 0 && st.buffer_count > 4 * kLiveTarget)
            dulm_clear_scene("main");
    }

    LivePool pool;
    std::unique_ptr<RandomRecords> records;
    std::atomic<bool> done{false};
    std::atomic<int> work[4] = {};  // rounds of the frame, setter, stream and churn threads
};

TEST_F(Stress, FramesAgainstSettersStreamsAndChurn) {
    ASSERT_FALSE(records->opcodes().empty());
    for (int i = 0; i < kLiveTarget; ++i) {
        std::mt19937 rng(i);
        create_one(rng);
    }
    testing::internal::CaptureStdout();  // the engine's messages about what records missed

    std::thread frames([&] {
        std::mt19937 rng(1);
        for (int i = 0; i < kFrames; ++i) {
            switch (rng() % 4) {
            case 0: dulm_input_push_key(9, nullptr); break;
            case 1: dulm_input_push_char('a' + rng() % 26); break;
            case 2: dulm_input_push_mouse(DULM_MOUSE_PRESS, 0, 1, 1 + rng() % 80, 1 + rng() % 24); break;
            default: break;
            }
            if (i % 50 == 0) fake_console_.set_window(60 + int(rng() % 40), 16 + int(rng() % 16));
            dulm_main_loop();
            ++work[0];
        }
        // The others may start late on a loaded machine: each takes one turn before the end.
        for (size_t t = 1; t < std::size(work); ++t)
            while (work[t].load() == 0) std::this_thread::yield();
        done = true;
    });
    std::thread setters([&] {
        std::mt19937 rng(2);
        while (!done) {
            ++work[1];
            const int uid = pool.pick(rng), other = pool.pick(rng);
            switch (rng() % 7) {
            case 0: dulm_buffer_mark_redraw_by_uid(uid); break;
            case 1: dulm_set_buffer_layout_rect_by_uid(uid, rng() % 40, rng() % 20, rng() % 30, rng() % 10); break;
            case 2: dulm_clear_buffer_layout_rect_by_uid(uid); break;
            case 3: dulm_set_buffer_z_index("main", uid, int(rng() % 5) - 2); break;
            case 4: dulm_set_buffer_parent("main", uid, rng() % 2 ? other : -1); break;
            case 5: dulm_scene_set_focus("main", uid); break;
            default: {
                // One widget record at a time: the road of a direct widget call.
                const std::vector<uint8_t> s = records->stream(rng, 1);
                dulm_execute_command_buffer(s.data(), s.size());
            }
            }
        }
    });
    std::thread streams([&] {
        std::mt19937 rng(3);
        while (!done) {
            ++work[2];
            const std::vector<uint8_t> s = records->stream(rng, 8);
            if (rng() % 2)
                dulm_execute_command_buffer(s.data(), s.size());
            else
                dulm_batch_enqueue(s.data(), s.size());
        }
    });
    std::thread churn([&] {
        std::mt19937 rng(4);
        for (int i = 0; !done; ++i) {
            ++work[3];
            if (pool.size() < size_t(kLiveTarget) || rng() % 2) create_one(rng);
            if (int uid = pool.take(rng)) dulm_free_buffer("main", uid);
            if (i % 64 == 0) restore_main();
        }
    });
    frames.join();
    setters.join();
    streams.join();
    churn.join();
    testing::internal::GetCapturedStdout();
    for (const std::atomic<int> &w : work) EXPECT_GT(w.load(), 0) << "every thread took part";

    // The engine is whole afterwards: objects are still made, drawn and freed. Batches queued
    // after the last frame are committed first, since one may free, clear or switch the scene.
    dulm_batch_global_commit();
    restore_main();
    std::mt19937 rng(5);
    create_one(rng);
    fake_console_.take_output();
    dulm_renderer_invalidate_all();
    dulm_main_loop();
    EXPECT_FALSE(fake_console_.take_output().empty()) << "a full redraw reaches the console";
}

// Frames against a thread that changes the terminal settings: each setter selects (and the
// encoding and probe-mode setters probe for) a new policy, which the frames read.
TEST_F(Stress, FramesAgainstTerminalSetters) {
    ASSERT_NE(dulm_registry.initialized, 0);
    for (int i = 0; i < 8; ++i) {
        std::mt19937 rng(i);
        create_one(rng);
    }
    testing::internal::CaptureStdout();
    std::atomic<int> rounds{0};
    std::thread setters([&] {
        std::mt19937 rng(6);
        while (!done) {
            switch (rng() % 3) {
            case 0: dulm_terminal_config_set_encoding(rng() % 3); break;
            case 1: dulm_terminal_config_set_probe_mode(rng() % 3); break;
            default: dulm_terminal_config_set_ascii_fallback(int(rng() % 2)); break;
            }
            ++rounds;
        }
    });
    std::mt19937 rng(7);
    for (int i = 0; i < kFrames / 20 || rounds.load() < 8; ++i) {
        if (i % 50 == 0) fake_console_.set_window(60 + int(rng() % 40), 16 + int(rng() % 16));
        dulm_buffer_mark_redraw_by_uid(pool.pick(rng));
        dulm_main_loop();
    }
    done = true;
    setters.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(rounds.load(), 0);
}

// A frame on another thread is let in while one long stream runs. The stream's first record
// makes an object whose create starts the frame and waits until it waits for the lock; its
// last makes one whose create notes whether that frame had ended. Between them a million
// records that find nothing to mark keep the stream going far longer than the turns it gives.
std::atomic<bool> g_stream_holds{false};
std::atomic<bool> g_frame_ended{false};
bool g_ended_before_the_stream_did = false;

void *wait_for_a_frame(void *, DulmObject *) {
    g_stream_holds = true;
    while (!dulm::registry_waited_for()) std::this_thread::yield();
    return new int(0);
}
void *note_the_frame(void *, DulmObject *) {
    g_ended_before_the_stream_did = g_frame_ended.load();
    return new int(0);
}
void drop_state(void *state) { delete static_cast<int *>(state); }

TEST_F(Stress, AFrameRunsWhileALongStreamRuns) {
    // Registered descriptors must outlive the registry.
    static DulmBuilderDesc first = make_test_descriptor("test", "WaitForAFrame");
    first.create = wait_for_a_frame;
    first.destroy = drop_state;
    static DulmBuilderDesc last = make_test_descriptor("test", "NoteTheFrame");
    last.create = note_the_frame;
    last.destroy = drop_state;
    ASSERT_EQ(dulm_register_builder(&first), 0);
    ASSERT_EQ(dulm_register_builder(&last), 0);
    Stream s;
    s.strings({"test:WaitForAFrame", "main", "test:NoteTheFrame"});
    auto create = [&](uint32_t builder) {
        s.record(DULM_CMD_OBJECT_CREATE, Payload().u32(builder).u32(1).f32(1).f32(1).f32(0).f32(0));
    };
    create(0);
    constexpr int kIdle = 1'000'000;
    for (int i = 0; i < kIdle; ++i) s.record(DULM_CMD_BUFFER_MARK_REDRAW, Payload().i32(1 << 30));
    create(2);

    testing::internal::CaptureStdout();
    std::thread frame([&] {
        while (!g_stream_holds) std::this_thread::yield();
        dulm_main_loop();
        g_frame_ended = true;
    });
    EXPECT_EQ(s.execute(), kIdle + 3);
    frame.join();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(g_ended_before_the_stream_did) << "the frame waited for the whole stream";
    DulmSceneStats st{};
    ASSERT_EQ(dulm_scene_get_stats("main", &st), 0);
    EXPECT_EQ(st.buffer_count, 2);
}

}  // namespace
