// The command-stream executor: the reader loop, the builder-string split and the batch
// queue's commit handler.
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>

#include "stream/command_records.h"
#include "core/registry_internal.h"
#include "scene/destroy_batch.h"

// The record header is an outside contract: opcode at 0, payload length at 1.
static_assert(sizeof(DulmCommandRecord) == 5);
static_assert(offsetof(DulmCommandRecord, length) == 1);

namespace {

// Holds the execution's reference on its string table for the whole call.
struct TableRef {
    dulm::records::Ctx ctx{dulm::string_table_acquire()};
    TableRef() = default;
    ~TableRef() { dulm::string_table_release(ctx.table); }
    TableRef(const TableRef &) = delete;
    TableRef &operator=(const TableRef &) = delete;
};

int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The stream's hold of the registry lock. While another thread waits for the lock (a frame,
// say), the stream lets it in about every millisecond, with every list whole at each release.
// Closing lists costs what they hold, so a turn lasts at least twice as long as the last
// closing took: a stream of random frees stays linear whatever its lists' lengths.
// Consecutive buffer frees form one run whose destroys wait until it ends (destroy_batch.h):
// the lists close once for the run, not once a free.
class StreamHold {
public:
    // Before each record: a free joins the run, anything else ends it first.
    void applying(uint8_t opcode) {
        if (opcode == DULM_CMD_BUFFER_FREE) frees_.open();
        else frees_.end();
    }

    // After each record.
    void applied() {
        if (!dulm::registry_waited_for()) return;
        const int64_t now = now_us();
        if (now - turn_start_ < turn_length_) return;
        frees_.end();  // closes the lists the run holed
        const int64_t ended = now_us() - now;
        const int64_t closing = dulm::registry_hand_over();
        if (closing < 0) return;  // the caller holds the lock itself: nothing to give
        turn_length_ = (closing + ended) * 2 > kTurnUs ? (closing + ended) * 2 : kTurnUs;
        turn_start_ = now_us();
    }

private:
    static constexpr int64_t kTurnUs = 1000;
    dulm::RegistryGuard guard_;
    dulm::DestroyBatch frees_;  // ends before the guard lets the lock go
    int64_t turn_start_ = now_us();
    int64_t turn_length_ = kTurnUs;
};

}  // namespace

extern "C" {

int dulm_execute_command_buffer(const void *data, size_t len) {
    using namespace dulm::records;
    const uint64_t total = len;
    if (total < 5 || !data) return 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The stream is one stretch of engine work: lists its records take entries from close
    // when it lets another thread in or ends, not after every record (list_marks.h).
    StreamHold hold;
    TableRef ref;
    uint64_t at = 0;
    int taken = 0;
    for (;;) {
        const uint8_t opcode = bytes[at];
        const uint32_t length = load<uint32_t>(bytes + at + 1);
        const uint64_t end = at + 5 + length;  // 64-bit: cannot wrap
        if (end > total) return DULM_ERR_TRUNCATED;
        const RecordEntry &entry = record_table[opcode];
        hold.applying(opcode);
        if (entry.apply && length >= entry.min_len) entry.apply(ref.ctx, bytes + at + 5, length);
        hold.applied();
        if (taken < INT_MAX) ++taken;
        if (end + 5 > total) return taken;  // 1 to 4 trailing bytes are ignored
        at = end;
    }
}

char *dulm_split_builder_spec(const char *key_text, const char **name) {
    if (!key_text || !name) return nullptr;
    const char *colon = std::strchr(key_text, ':');
    if (colon && colon != key_text && colon[1] != '\0') {
        const size_t n = static_cast<size_t>(colon - key_text);
        char *ns = static_cast<char *>(dulm_malloc(n + 1));
        if (!ns) return nullptr;
        std::memcpy(ns, key_text, n);
        ns[n] = '\0';
        *name = colon + 1;
        return ns;
    }
    char *ns = dulm_strdup("dulm");
    if (!ns) return nullptr;
    *name = key_text;
    return ns;
}

int dulm_command_buffer_batch_executor(const void *data, size_t size, void *) {
    return dulm_execute_command_buffer(data, size);
}

void dulm_command_buffer_register_batch_executor(void) {
    dulm_batch_set_commit_handler(dulm_command_buffer_batch_executor, nullptr);
}

}  // extern "C"
