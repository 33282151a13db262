// The outgoing event queue: byte records packed into one buffer for one callback call.
#include <atomic>
#include <climits>
#include <cstring>

#include "stream/batch_queue_internal.h"

namespace {

struct EventQueue : dulm::NodeList {
    DulmEventCallback callback;
    void *user;
    DulmEventCommitStats last;
};

EventQueue events;

// True while nothing is queued and the last commit already found nothing: a commit then
// has nothing to hand over and nothing to record, and takes no lock. Written under the
// queue lock by everything that queues events or records a commit.
std::atomic<bool> g_quiet{false};

DulmBatchNode *last_node(DulmBatchNode *list) {
    while (list->next) list = list->next;
    return list;
}

// Puts a detached list back in front of whatever was queued meanwhile.
void put_back(DulmBatchNode *list, uint64_t count, uint64_t bytes) {
    dulm::QueueGuard guard;
    DulmBatchNode *tail = last_node(list);
    tail->next = events.head;
    if (!events.head) events.tail = tail;
    events.head = list;
    events.count += count;
    events.bytes += bytes;
    events.last = DulmEventCommitStats{0, 0, -1};
    g_quiet.store(false, std::memory_order_relaxed);
}

// The packed size: a 4-byte length before every event. False when an event does not fit
// its length field or the sum does not fit a size.
bool packed_size(const DulmBatchNode *list, uint64_t *total) {
    uint64_t sum = 0;
    for (const DulmBatchNode *n = list; n; n = n->next) {
        if (n->size > UINT32_MAX) return false;
        if (n->size + 4 > SIZE_MAX - sum) return false;
        sum += n->size + 4;
    }
    *total = sum;
    return true;
}

void pack(const DulmBatchNode *list, uint8_t *out) {
    for (const DulmBatchNode *n = list; n; n = n->next) {
        const uint32_t len = static_cast<uint32_t>(n->size);
        const uint8_t le[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16),
                               uint8_t(len >> 24)};
        std::memcpy(out, le, 4);
        if (len) std::memcpy(out + 4, n->data, len);
        out += 4 + uint64_t{len};
    }
}

}  // namespace

namespace dulm {

int event_enqueue(const void *data, uint64_t size) {
    if (!data && size > 0) return DULM_ERR_INVALID_ARGUMENT;
    DulmBatchNode *node = queue_node_new(data, size);
    if (!node) return DULM_ERR_OUT_OF_MEMORY;
    QueueGuard guard;
    events.append(node, size);
    g_quiet.store(false, std::memory_order_relaxed);
    return 1;
}

void event_set_callback(DulmEventCallback callback, void *user) {
    QueueGuard guard;
    events.callback = callback;
    events.user = user;
}

bool event_commit_idle() { return g_quiet.load(std::memory_order_relaxed); }

DulmEventCommitStats event_last_commit_stats() {
    QueueGuard guard;
    return events.last;
}

}  // namespace dulm

extern "C" {

void dulm_event_clear_pending(void) {
    DulmBatchNode *list;
    {
        dulm::QueueGuard guard;
        list = events.take_all();
    }
    dulm::queue_nodes_free(list);
}

void dulm_event_commit_python(void) {
    DulmEventCallback callback;
    void *user;
    DulmBatchNode *list;
    uint64_t count, bytes;
    // An event queued by another thread meanwhile waits for the next commit, as it would
    // had it come just after this one.
    if (g_quiet.load(std::memory_order_relaxed)) return;
    {
        dulm::QueueGuard guard;
        if (!events.head) {
            events.last = DulmEventCommitStats{0, 0, 0};
            g_quiet.store(true, std::memory_order_relaxed);
            return;
        }
        if (!events.callback) {
            events.last = DulmEventCommitStats{0, 0, -2};
            return;
        }
        callback = events.callback;
        user = events.user;
        count = events.count;
        bytes = events.bytes;
        list = events.take_all();
    }
    uint64_t total = 0;
    uint8_t *buf = nullptr;
    if (packed_size(list, &total))
        buf = static_cast<uint8_t *>(dulm_malloc(total ? static_cast<size_t>(total) : 1));
    if (!buf) {
        put_back(list, count, bytes);
        return;
    }
    pack(list, buf);
    callback(buf, static_cast<size_t>(total), user);
    dulm_free(buf);
    dulm::queue_nodes_free(list);
    dulm::QueueGuard guard;
    events.last = DulmEventCommitStats{count, bytes, 0};
    g_quiet.store(false, std::memory_order_relaxed);
}

}  // extern "C"
