// The batch queue: enqueue, commit order, the handler, statistics, clearing, threads.
#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/stream/batch_queue_internal.h"
#include "engine/core/string_table.h"
#include "stream_writer.h"
#include "support/engine_fixture.h"

namespace {

// What the recording handler saw, and what it answers.
struct Recorder {
    // Copies of the bytes, so they can still be compared after the commit has finished with its
    // batches.
    std::vector<std::string> seen;
    std::vector<int> results;  // answered in turn; 0 once used up
    std::string enqueue_during;  // enqueued while handling the first batch
};

// Called once for each batch during a commit; `user` is the Recorder given when the handler was
// set, so that object must outlive the registration.
int record_batch(const void *data, size_t size, void *user) {
    auto *rec = static_cast<Recorder *>(user);
    rec->seen.emplace_back(static_cast<const char *>(data), size);
    // Runs on the first batch only, after it was recorded. The queue has to accept a new batch
    // while its own commit is still calling the handler.
    if (rec->seen.size() == 1 && !rec->enqueue_during.empty()) {
        EXPECT_EQ(dulm_batch_enqueue(rec->enqueue_during.data(), rec->enqueue_during.size()), 1);
    }
    // The batch was added to `seen` above, so its own index is the size less one; past the end of
    // `results` the answer is 0.
    const size_t i = rec->seen.size() - 1;
    return i < rec->results.size() ? rec->results[i] : 0;
}

int enqueue(const std::string &s) { return dulm_batch_enqueue(s.data(), s.size()); }

class BatchQueueTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Drops what the engine's start may have queued; otherwise it would appear in `seen` and
        // in the statistics.
        dulm_batch_clear_pending();
        dulm_batch_set_commit_handler(record_batch, &rec);
    }
    // The handler holds a pointer to `rec`, which dies with the fixture, so the engine's executor
    // takes its place before the base class shuts down.
    void TearDown() override {
        dulm_batch_clear_pending();
        dulm_command_buffer_register_batch_executor();
        EngineTest::TearDown();
    }
    Recorder rec;
};

// The figures describe the last commit alone and are not summed: a commit of three batches
// followed by one of a single batch reads 3, then 1.
void expect_stats(uint64_t batches, uint64_t bytes, int32_t result, int32_t failures) {
    const DulmBatchCommitStats s = dulm::batch_last_commit_stats();
    EXPECT_EQ(s.batches, batches);
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_EQ(s.result, result);
    EXPECT_EQ(s.failures, failures);
}

}  // namespace

// Size 0 is accepted as nothing to do, with or without a pointer, and returns 0; a null pointer
// with a size is an error. Only the last case queues a batch, which the commit below confirms.
TEST_F(BatchQueueTest, EnqueueArguments) {
    const char data[] = "abcde";
    struct Case {
        const void *data;
        size_t size;
        int expected;
    } cases[] = {{nullptr, 0, 0}, {data, 0, 0}, {nullptr, 5, DULM_ERR_INVALID_ARGUMENT},
                 {data, 5, 1}};
    for (const Case &c : cases) EXPECT_EQ(dulm_batch_enqueue(c.data, c.size), c.expected);
    dulm_batch_global_commit();
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0], "abcde");
}

TEST_F(BatchQueueTest, AllocationFailureQueuesNothing) {
    // Failing the second allocation is the harder case: the node already exists and must not stay
    // in the queue without its data.
    for (uint64_t nth : {1u, 2u}) {  // the node, then the copy
        dulm_alloc_fail_at(nth);
        EXPECT_EQ(enqueue("xyz"), DULM_ERR_OUT_OF_MEMORY) << nth;
        dulm_alloc_fail_at(0);
    }
    dulm_batch_global_commit();
    EXPECT_TRUE(rec.seen.empty());
    expect_stats(0, 0, 0, 0);
}

TEST_F(BatchQueueTest, CommitRunsInOrderAndLeavesBatchesEnqueuedDuringIt) {
    rec.enqueue_during = "d";
    for (const char *s : {"a", "bb", "ccc"}) ASSERT_EQ(enqueue(s), 1);
    dulm_batch_global_commit();
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"a", "bb", "ccc"}));
    // Three batches with 1 + 2 + 3 = 6 bytes. "d" was queued while "a" was being handled, so it is
    // not counted here and waits for the next commit.
    expect_stats(3, 6, 0, 0);
    rec.enqueue_during.clear();
    dulm_batch_global_commit();
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"a", "bb", "ccc", "d"}));
    expect_stats(1, 1, 0, 0);
}

TEST_F(BatchQueueTest, NoHandlerKeepsTheBatches) {
    dulm_batch_set_commit_handler(nullptr, nullptr);
    ASSERT_EQ(enqueue("one"), 1);
    ASSERT_EQ(enqueue("two"), 1);
    dulm_batch_global_commit();
    // A result of -2 with no failures means that no handler was set; an empty queue with a handler
    // gives 0. The batches stay queued in their order for the commit that follows.
    expect_stats(0, 0, -2, 0);
    dulm_batch_set_commit_handler(record_batch, &rec);
    dulm_batch_global_commit();
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"one", "two"}));
    expect_stats(2, 6, 0, 0);
}

// Without failures the result is the sum of the answers, held at INT_MAX: INT_MAX - 47 + 100 would
// pass it by 53. With failures it is their number negated, whatever the answers were: -3 and -1
// give -2, and the 5 and 7 around a -1 do not count.
TEST_F(BatchQueueTest, HandlerResultsMakeTheStatistics) {
    struct Case {
        std::vector<int> results;
        int32_t result;
        int32_t failures;
    } cases[] = {
        {{5, -1, 7}, -1, 1},
        {{5, 7}, 12, 0},
        {{-3, -1}, -2, 2},
        {{INT_MAX - 47, 100}, INT_MAX, 0},
        {{INT_MAX, INT_MAX, 1}, INT_MAX, 0},
    };
    for (const Case &c : cases) {
        // Assigns into the same object, so the pointer registered in SetUp stays valid while
        // `seen` starts empty.
        rec = Recorder{};
        rec.results = c.results;
        for (size_t i = 0; i < c.results.size(); ++i) ASSERT_EQ(enqueue("xy"), 1);
        dulm_batch_global_commit();
        EXPECT_EQ(rec.seen.size(), c.results.size());
        expect_stats(c.results.size(), 2 * c.results.size(), c.result, c.failures);
    }
}

TEST_F(BatchQueueTest, ClearPendingDropsEverythingAndKeepsTheHandler) {
    ASSERT_EQ(enqueue("a"), 1);
    ASSERT_EQ(enqueue("b"), 1);
    dulm_batch_clear_pending();
    dulm_batch_global_commit();
    EXPECT_TRUE(rec.seen.empty());
    expect_stats(0, 0, 0, 0);
    ASSERT_EQ(enqueue("c"), 1);
    dulm_batch_global_commit();
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"c"}));
}

namespace {

// One counter per batch id, each starting at zero. Atomics can be neither copied nor moved, so the
// vector gets its full size at construction and must not grow.
struct Tally {
    std::vector<std::atomic<int>> runs;
    explicit Tally(size_t n) : runs(n) {}
};

int count_batch(const void *data, size_t size, void *user) {
    uint32_t id;
    EXPECT_EQ(size, sizeof id);
    // Copied out because the queue hands over plain bytes, which need not be aligned for a
    // uint32_t.
    std::memcpy(&id, data, sizeof id);
    static_cast<Tally *>(user)->runs[id].fetch_add(1);
    return 1;
}

}  // namespace

TEST_F(BatchQueueTest, ConcurrentEnqueueAndCommitRunEachBatchOnce) {
    constexpr uint32_t producers = 4, per_producer = 2000;
    Tally tally(producers * per_producer);
    dulm_batch_set_commit_handler(count_batch, &tally);
    std::atomic<int> running{producers};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < producers; ++t) {
        // `t` is captured by value since the loop changes it while the threads run; `running` is
        // shared by reference and outlives them, as they are joined below.
        threads.emplace_back([t, &running] {
            for (uint32_t i = 0; i < per_producer; ++i) {
                // Gives each batch an id of its own from 0 to 7999: producer 3 with i = 5 sends 3
                // * 2000 + 5 = 6005. The variable is gone after each pass, so the queue must keep
                // a copy.
                const uint32_t id = t * per_producer + i;
                EXPECT_EQ(dulm_batch_enqueue(&id, sizeof id), 1);
            }
            running.fetch_sub(1);
        });
    }
    std::vector<std::thread> committers;
    for (int c = 0; c < 2; ++c)
        committers.emplace_back([&running] {
            while (running.load() > 0) dulm_batch_global_commit();
        });
    for (auto &t : threads) t.join();
    for (auto &t : committers) t.join();
    // The committers leave once no producer is running, which can be before the last batches were
    // taken; this commit, with all threads joined, runs the rest.
    dulm_batch_global_commit();
    for (size_t id = 0; id < tally.runs.size(); ++id)
        ASSERT_EQ(tally.runs[id].load(), 1) << "batch " << id;
}

// The engine's executor is the handler after init, and queued streams outlive the registry.
TEST_F(BatchQueueTest, QueuedStreamsSurviveShutdownAndRunThroughTheExecutor) {
    // Starts without a string table, so the one found at the end must come from the queued stream.
    remove_string_table();
    Stream s;
    s.strings({"kept"});
    ASSERT_EQ(dulm_batch_enqueue(s.bytes.data(), s.bytes.size()), 1);
    EXPECT_EQ(dulm_shutdown(), 0);
    // Puts the engine's executor in place of the recording handler from SetUp. The recorder would
    // answer 0, while the statistics below expect 1.
    ASSERT_EQ(dulm_init_registry(), 0);
    dulm_batch_global_commit();
    expect_stats(1, s.bytes.size(), 1, 0);
    dulm::StringTable *t = dulm::string_table_acquire();
    ASSERT_NE(t, nullptr);
    // Read between acquire and release, while the table is still held.
    EXPECT_STREQ(dulm::string_table_get(t, 0), "kept");
    dulm::string_table_release(t);
    remove_string_table();
}
