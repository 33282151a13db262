// The command-stream executor: the reader loop, the builder-string split and the batch
// queue's commit handler.
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>

#include "stream/command_records.h"
#include "core/registry_internal.h"
#include "scene/destroy_batch.h"
#include "scene/free_prefetch.h"
#include "scene/scene_internal.h"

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

    // After each record: true when the run ended here and the lock may have been let go.
    bool applied() {
        if (!dulm::registry_waited_for()) return false;
        const int64_t now = now_us();
        if (now - turn_start_ < turn_length_) return false;
        frees_.end();  // closes the lists the run holed
        const int64_t ended = now_us() - now;
        const int64_t closing = dulm::registry_hand_over();
        if (closing < 0) return true;  // the caller holds the lock itself: nothing to give
        turn_length_ = (closing + ended) * 2 > kTurnUs ? (closing + ended) * 2 : kTurnUs;
        turn_start_ = now_us();
        return true;
    }

private:
    static constexpr int64_t kTurnUs = 1000;
    dulm::RegistryGuard guard_;
    dulm::DestroyBatch frees_;  // ends before the guard lets the lock go
    int64_t turn_start_ = now_us();
    int64_t turn_length_ = kTurnUs;
};

// The frees ahead of the current one in a run of frees of one scene, read up to kAhead
// records ahead, whose records are fetched a step a record (free_prefetch.h). The scene and
// its list are found again whenever a scene or list was freed since (a run that had to run
// its destroys early may have lost them), the lists' indexes at every step. Frees of uids
// in sequence, made one after another, reach memory in sequence, which the processor
// fetches ahead by itself: they fetch nothing.
class FreeLookahead {
public:
    FreeLookahead(const uint8_t *bytes, uint64_t total, const dulm::records::Ctx &ctx)
        : bytes_(bytes), total_(total), ctx_(ctx) {}

    // Before the free at `at`, a whole record with its payload, is applied.
    void step(uint64_t at) {
        if (!running_) start(at);
        while (peeked_ - applied_ <= kAhead && read_next()) {
        }
        if (applied_ + kAhead < peeked_ && !in_sequence() && targets()) {
            dulm::FreeTargets t = targets_;
            dulm::free_indexes(t);
            for (uint64_t d = kAhead; d >= 2; d /= 2)
                dulm::prefetch_free(t, uids_[(applied_ + d) % kRing], int(d));
        }
        applied_ += 1;
    }
    // The run ended: the next free starts another.
    void end() { running_ = false; }

private:
    static constexpr uint64_t kAhead = 16, kRing = 32;

    void start(uint64_t at) {
        running_ = true;
        name_ = dulm::records::load<uint32_t>(bytes_ + at + 5);
        peek_ = at;
        peeked_ = applied_ = 0;
        gone_ = dulm::scenes_gone() - 1;  // found at the first step that fetches
    }
    // The next record to peek at, when it is a free of the run's scene.
    bool read_next() {
        if (peek_ + 5 > total_ || bytes_[peek_] != DULM_CMD_BUFFER_FREE) return false;
        const uint32_t length = dulm::records::load<uint32_t>(bytes_ + peek_ + 1);
        if (length < 8 || peek_ + 5 + length > total_) return false;
        if (dulm::records::load<uint32_t>(bytes_ + peek_ + 5) != name_) return false;
        uids_[peeked_ % kRing] = dulm::records::load<int32_t>(bytes_ + peek_ + 9);
        peeked_ += 1;
        peek_ += 5 + length;
        return true;
    }
    bool in_sequence() const {
        const int64_t d = int64_t{uids_[(applied_ + kAhead) % kRing]} - uids_[applied_ % kRing];
        return d == int64_t{kAhead} || d == -int64_t{kAhead};
    }
    // The run's scene and list, found again once one was freed; false without a scene.
    bool targets() {
        if (gone_ != dulm::scenes_gone()) {
            gone_ = dulm::scenes_gone();
            const char *name = dulm::string_table_get(ctx_.table, name_);
            targets_ = name ? dulm::free_targets(name) : dulm::FreeTargets{};
        }
        return targets_.scene != nullptr;
    }

    const uint8_t *bytes_;
    uint64_t total_;
    const dulm::records::Ctx &ctx_;
    bool running_ = false;
    uint32_t name_ = 0;
    uint64_t peek_ = 0, peeked_ = 0, applied_ = 0, gone_ = 0;
    int32_t uids_[kRing] = {};
    dulm::FreeTargets targets_;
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
    FreeLookahead ahead(bytes, total, ref.ctx);
    uint64_t at = 0;
    int taken = 0;
    for (;;) {
        const uint8_t opcode = bytes[at];
        const uint32_t length = load<uint32_t>(bytes + at + 1);
        const uint64_t end = at + 5 + length;  // 64-bit: cannot wrap
        if (end > total) return DULM_ERR_TRUNCATED;
        const RecordEntry &entry = record_table[opcode];
        const bool applies = entry.apply && length >= entry.min_len;
        hold.applying(opcode);
        // A free too short to apply ends the lookahead's run, as any other record does.
        if (opcode == DULM_CMD_BUFFER_FREE && applies) ahead.step(at);
        else ahead.end();
        if (applies) entry.apply(ref.ctx, bytes + at + 5, length);
        if (hold.applied()) ahead.end();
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
