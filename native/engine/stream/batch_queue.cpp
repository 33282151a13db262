// The batch queue: command streams kept for the next commit, run through one handler.
#include <atomic>
#include <climits>
#include <cstring>

#include "stream/batch_queue_internal.h"

namespace {

DulmOnce queue_once = DULM_ONCE_INIT;
pthread_mutex_t queue_lock;

void dulm_batch_queue_once() { pthread_mutex_init(&queue_lock, nullptr); }

struct BatchQueue : dulm::NodeList {
    DulmBatchHandler handler;
    void *user;
    DulmBatchCommitStats last;
};

BatchQueue batches;

// True while nothing is queued and the last commit already found nothing: a frame's commit
// then has nothing to run and nothing to record, and takes no lock. Written under the queue
// lock by everything that queues batches or records a commit.
std::atomic<bool> g_quiet{false};

// Takes the whole list; the caller holds the lock.
DulmBatchNode *detach_all() { return batches.take_all(); }

void store_stats(const DulmBatchCommitStats &s) {
    dulm::QueueGuard guard;
    batches.last = s;
    g_quiet.store(false, std::memory_order_relaxed);
}

// The lock held: nothing is queued, and the commit records that it found nothing.
void record_empty_commit() {
    batches.last = DulmBatchCommitStats{0, 0, 0, 0};
    g_quiet.store(true, std::memory_order_relaxed);
}

}  // namespace

namespace dulm {

QueueGuard::QueueGuard() {
    dulm_once(&queue_once, dulm_batch_queue_once);
    pthread_mutex_lock(&queue_lock);
}

QueueGuard::~QueueGuard() { pthread_mutex_unlock(&queue_lock); }

DulmBatchNode *queue_node_new(const void *data, uint64_t size) {
    if (size > SIZE_MAX) return nullptr;
    auto *node = static_cast<DulmBatchNode *>(dulm_malloc(sizeof(DulmBatchNode)));
    if (!node) return nullptr;
    node->data = nullptr;
    node->size = size;
    node->next = nullptr;
    if (size > 0) {
        node->data = static_cast<uint8_t *>(dulm_malloc(static_cast<size_t>(size)));
        if (!node->data) {
            dulm_free(node);
            return nullptr;
        }
        std::memcpy(node->data, data, static_cast<size_t>(size));
    }
    return node;
}

void queue_nodes_free(DulmBatchNode *head) {
    while (head) {
        DulmBatchNode *next = head->next;
        dulm_free(head->data);
        dulm_free(head);
        head = next;
    }
}

DulmBatchCommitStats batch_last_commit_stats() {
    QueueGuard guard;
    return batches.last;
}

bool batch_commit_if_empty() {
    if (g_quiet.load(std::memory_order_relaxed)) return true;
    QueueGuard guard;
    if (batches.head) return false;
    record_empty_commit();
    return true;
}

}  // namespace dulm

extern "C" {

int dulm_batch_enqueue(const void *data, size_t size) {
    if (size == 0) return DULM_OK;
    if (!data) return DULM_ERR_INVALID_ARGUMENT;
    DulmBatchNode *node = dulm::queue_node_new(data, size);
    if (!node) return DULM_ERR_OUT_OF_MEMORY;
    dulm::QueueGuard guard;
    batches.append(node, size);
    g_quiet.store(false, std::memory_order_relaxed);
    return 1;
}

void dulm_batch_clear_pending(void) {
    DulmBatchNode *list;
    {
        dulm::QueueGuard guard;
        list = detach_all();
    }
    dulm::queue_nodes_free(list);
}

void dulm_batch_set_commit_handler(DulmBatchHandler handler, void *user) {
    dulm::QueueGuard guard;
    batches.handler = handler;
    batches.user = user;
}

void dulm_batch_global_commit(void) {
    DulmBatchHandler handler;
    void *user;
    DulmBatchNode *list;
    {
        dulm::QueueGuard guard;
        if (!batches.head) {
            record_empty_commit();
            return;
        }
        if (!batches.handler) {
            batches.last = DulmBatchCommitStats{0, 0, -2, 0};
            g_quiet.store(false, std::memory_order_relaxed);
            return;
        }
        handler = batches.handler;
        user = batches.user;
        list = detach_all();
    }
    // Batches enqueued from here on, by the handler too, wait for the next commit.
    DulmBatchCommitStats s{0, 0, 0, 0};
    int32_t sum = 0;
    for (DulmBatchNode *node = list; node; node = node->next) {
        const int r = handler(node->data, static_cast<size_t>(node->size), user);
        if (r < 0) {
            s.failures += s.failures < INT32_MAX ? 1 : 0;
        } else {
            sum = (INT32_MAX - r < sum) ? INT32_MAX : sum + r;
        }
        s.batches += 1;
        s.bytes += node->size;
    }
    dulm::queue_nodes_free(list);
    s.result = s.failures > 0 ? -s.failures : sum;
    store_stats(s);
}

}  // extern "C"
