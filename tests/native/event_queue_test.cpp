// The outgoing event queue: packing, the missing callback, put-back on failure, clearing.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/stream/batch_queue_internal.h"
#include "support/engine_fixture.h"

namespace {

// Holds one entry per callback call, so its size counts deliveries, not events.
struct Delivered {
    std::vector<std::vector<uint8_t>> buffers;
};

// `user` must point to a Delivered. The bytes are copied so that a test can compare them after the
// callback has returned, whatever becomes of `buf`.
void collect(const void *buf, size_t total, void *user) {
    const auto *b = static_cast<const uint8_t *>(buf);
    static_cast<Delivered *>(user)->buffers.emplace_back(b, b + total);
}

// Passes on the enqueue result. The tests get 1 even while earlier events wait, so 1 means
// accepted and is not the queue's length.
int push(const std::string &s) { return dulm::event_enqueue(s.data(), s.size()); }

// `bytes` counts payload only: "abc" plus an empty event gives 3, though the packed buffer holds
// 11 bytes.
void expect_stats(uint64_t events, uint64_t bytes, int32_t result) {
    const DulmEventCommitStats s = dulm::event_last_commit_stats();
    EXPECT_EQ(s.events, events);
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_EQ(s.result, result);
}

class EventQueueTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        dulm_event_clear_pending();
        dulm::event_set_callback(nullptr, nullptr);
    }
    // The callback may still hold a pointer to `got`, a member of this fixture, so it is dropped
    // before the fixture goes away. Clearing the queue keeps leftover events out of the next test.
    void TearDown() override {
        dulm_event_clear_pending();
        dulm::event_set_callback(nullptr, nullptr);
        EngineTest::TearDown();
    }
    Delivered got;
};

}  // namespace

TEST_F(EventQueueTest, EmptyQueueWithoutCallbackRecordsNothing) {
    dulm_event_commit_python();
    expect_stats(0, 0, 0);
}

TEST_F(EventQueueTest, EventsArePackedWithLengthsIntoOneCall) {
    dulm::event_set_callback(collect, &got);
    ASSERT_EQ(push("abc"), 1);
    ASSERT_EQ(dulm::event_enqueue(nullptr, 0), 1);  // an empty event
    dulm_event_commit_python();
    ASSERT_EQ(got.buffers.size(), 1u);
    // Each event is a four-byte length, lowest byte first, then its payload: 3 and "abc", then a
    // bare 0 for the empty event.
    const std::vector<uint8_t> expected = {3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0};
    EXPECT_EQ(got.buffers[0], expected);
    expect_stats(2, 3, 0);
    dulm_event_commit_python();  // nothing left
    EXPECT_EQ(got.buffers.size(), 1u);
    expect_stats(0, 0, 0);
}

TEST_F(EventQueueTest, WithoutCallbackEventsWait) {
    ASSERT_EQ(push("x"), 1);
    dulm_event_commit_python();
    // -2 tells events held back for want of a callback from an empty queue, which records 0.
    expect_stats(0, 0, -2);
    dulm::event_set_callback(collect, &got);
    dulm_event_commit_python();
    ASSERT_EQ(got.buffers.size(), 1u);
    EXPECT_EQ(got.buffers[0], (std::vector<uint8_t>{1, 0, 0, 0, 'x'}));
}

TEST_F(EventQueueTest, FailedPackingPutsTheEventsBackInOrder) {
    dulm::event_set_callback(collect, &got);
    ASSERT_EQ(push("first"), 1);
    ASSERT_EQ(push("second"), 1);
    // Armed only after both pushes, so that the first allocation counted is the commit's and not
    // an enqueue's.
    dulm_alloc_fail_at(1);  // the packed buffer
    dulm_event_commit_python();
    dulm_alloc_fail_at(0);
    EXPECT_TRUE(got.buffers.empty());
    expect_stats(0, 0, -1);
    ASSERT_EQ(push("third"), 1);
    dulm_event_commit_python();
    ASSERT_EQ(got.buffers.size(), 1u);
    const std::vector<uint8_t> &b = got.buffers[0];
    // Three prefixes and 16 payload bytes make 28. "first" fills 4 to 8, the next prefix 9 to 12,
    // "second" 13 to 18, the last prefix 19 to 22, and "third" the rest.
    ASSERT_EQ(b.size(), 3 * 4 + 5 + 6 + 5u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 9), "first");
    EXPECT_EQ(std::string(b.begin() + 13, b.begin() + 19), "second");
    EXPECT_EQ(std::string(b.begin() + 23, b.end()), "third");
    expect_stats(3, 16, 0);
}

TEST_F(EventQueueTest, EnqueueErrorsAndClearing) {
    // A null pointer is accepted only with size 0; with a length it is refused.
    EXPECT_EQ(dulm::event_enqueue(nullptr, 3), DULM_ERR_INVALID_ARGUMENT);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(push("abc"), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    ASSERT_EQ(push("dropped"), 1);
    dulm_event_clear_pending();
    dulm::event_set_callback(collect, &got);
    dulm_event_commit_python();
    EXPECT_TRUE(got.buffers.empty());
    expect_stats(0, 0, 0);
}

// A commit that finds nothing takes no lock; whatever is queued after it, from any thread,
// still goes out with the next commit, and the stats follow each commit.
TEST_F(EventQueueTest, EventsQueuedAfterQuietCommitsGoOutWithTheNext) {
    dulm::event_set_callback(collect, &got);
    dulm_event_commit_python();
    dulm_event_commit_python();
    expect_stats(0, 0, 0);
    // The join ensures the push has finished before the commit below looks at the queue.
    std::thread([] { push("late"); }).join();
    dulm_event_commit_python();
    ASSERT_EQ(got.buffers.size(), 1u);
    EXPECT_EQ(got.buffers[0], (std::vector<uint8_t>{4, 0, 0, 0, 'l', 'a', 't', 'e'}));
    expect_stats(1, 4, 0);
    ASSERT_EQ(push("again"), 1);
    dulm_alloc_fail_at(1);  // the packed buffer: the event is put back and waits
    dulm_event_commit_python();
    dulm_alloc_fail_at(0);
    expect_stats(0, 0, -1);
    dulm_event_commit_python();
    // The count goes from 1 to 2 only now, so the failed commit delivered nothing and the retry
    // sent "again" once.
    ASSERT_EQ(got.buffers.size(), 2u);
    expect_stats(1, 5, 0);
    dulm_event_commit_python();
    expect_stats(0, 0, 0);
}
