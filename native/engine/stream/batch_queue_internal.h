// Private to the engine: the lock and nodes the batch queue and the event queue share,
// their last-commit statistics, and the producer side of the event queue.
#ifndef DULM_BATCH_QUEUE_INTERNAL_H
#define DULM_BATCH_QUEUE_INTERNAL_H

#include <cstdint>

#include "dulm.h"

// One queued item of either queue.
struct DulmBatchNode {
    uint8_t *data;  // owned copy
    uint64_t size;
    DulmBatchNode *next;
};

// Written at every batch commit.
struct DulmBatchCommitStats {
    uint64_t batches;
    uint64_t bytes;
    int32_t result;  // sum of the handler results, -failures, or -2 with no handler
    int32_t failures;
};

// Written at every event commit.
struct DulmEventCommitStats {
    uint64_t events;
    uint64_t bytes;  // payload bytes, length headers not counted
    int32_t result;  // 0 delivered or nothing queued, -1 put back, -2 no callback
};

namespace dulm {

// The one lock of both queues, created on first use. Never held while bytes are copied,
// nodes are freed, or the handler or the callback runs.
struct QueueGuard {
    QueueGuard();
    ~QueueGuard();
    QueueGuard(const QueueGuard &) = delete;
    QueueGuard &operator=(const QueueGuard &) = delete;
};

// The node list both queues keep; the caller holds the queue lock.
struct NodeList {
    DulmBatchNode *head;
    DulmBatchNode *tail;
    uint64_t count;
    uint64_t bytes;

    void append(DulmBatchNode *node, uint64_t size) {
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        count += 1;
        bytes += size;
    }
    // Takes the whole list, leaving it empty.
    DulmBatchNode *take_all() {
        DulmBatchNode *list = head;
        head = tail = nullptr;
        count = bytes = 0;
        return list;
    }
};

// A node holding a copy of the bytes (none for size 0), or null when out of memory.
DulmBatchNode *queue_node_new(const void *data, uint64_t size);
void queue_nodes_free(DulmBatchNode *head);

DulmBatchCommitStats batch_last_commit_stats();

// Commits the queue when it is empty, recording an empty commit, and returns true; false when
// batches wait, for dulm_batch_global_commit to run them without the registry lock.
bool batch_commit_if_empty();
DulmEventCommitStats event_last_commit_stats();
// True when an event commit now would have nothing to hand over and nothing to record (it
// would return at once).
bool event_commit_idle();

// Producer side of the event queue. Nothing in the engine produces events yet; these are
// the entry points a producer (and the tests) use. enqueue: 1 queued, -3 null data with a
// size, -5 out of memory; empty events are queued.
int event_enqueue(const void *data, uint64_t size);
void event_set_callback(DulmEventCallback callback, void *user);

}  // namespace dulm

#endif
