// Fuzz target: the terminal input decoder, in UTF-8 or for a single-byte locale. The input
// is a list of reads, each with a gap in milliseconds before it. Whatever the bytes, the
// decoder keeps its record limit per byte, pairs every surrogate, reports positions on the
// screen, and decodes the same records however the bytes are split into reads that come at
// one time, or into reads whose bytes were all waiting (so no gap times a sequence out).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/vt_input.h"

namespace {

using dulm::InputRecord;
using dulm::RecordKind;
using dulm::RecordQueue;
using dulm::VtDecoder;

struct Read {
    std::vector<uint8_t> bytes;
    uint64_t gap_ms;
};

void check(bool ok) {
    if (!ok) std::abort();
}

// Double clicks are told by the time between presses: reads that came apart may differ in
// them alone.
bool same_record(const InputRecord &a, const InputRecord &b, bool timed) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case RecordKind::Key:
            return a.key.key_down == b.key.key_down && a.key.virtual_key == b.key.virtual_key &&
                   a.key.unit == b.key.unit && a.key.control_state == b.key.control_state &&
                   a.key.repeat_count == b.key.repeat_count;
        case RecordKind::Mouse: {
            const uint32_t flags = timed ? ~dulm::kMouseDoubleClick : ~0u;
            return a.mouse.x == b.mouse.x && a.mouse.y == b.mouse.y &&
                   a.mouse.button_state == b.mouse.button_state &&
                   a.mouse.control_state == b.mouse.control_state &&
                   (a.mouse.event_flags & flags) == (b.mouse.event_flags & flags);
        }
        case RecordKind::CursorReport:
            return a.cursor.row == b.cursor.row && a.cursor.col == b.cursor.col;
        case RecordKind::Other:
            return true;
    }
    return false;
}

// Moves the queued records to `out`, checking each one and the surrogate pairs.
class Collector {
public:
    void drain(RecordQueue &q) {
        InputRecord r;
        while (q.pop(&r)) take(r);
    }
    void finish() const { check(!high_pending_); }
    std::vector<InputRecord> records;

private:
    void take(const InputRecord &r) {
        check(r.kind == RecordKind::Key || r.kind == RecordKind::Mouse ||
              r.kind == RecordKind::CursorReport || r.kind == RecordKind::Other);
        if (r.kind == RecordKind::Mouse) check(r.mouse.x >= 0 && r.mouse.y >= 0);
        if (r.kind == RecordKind::Key) {
            const uint16_t u = r.key.unit;
            const bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
            check(high_pending_ ? low : !low);
            high_pending_ = high;
        } else {
            check(!high_pending_);
        }
        records.push_back(r);
    }
    bool high_pending_ = false;
};

// Feeds one read and checks the record limit; the queue is drained after every read.
void feed(VtDecoder &d, const uint8_t *p, size_t n, uint64_t now, RecordQueue &q, Collector &c) {
    d.feed(p, n, now, q);
    // A timed-out sequence may be finished first, then every byte has its limit.
    check(q.size() <= VtDecoder::kMaxRecordsPerByte * (n + 1));
    c.drain(q);
}

std::vector<Read> split(const uint8_t *data, size_t size, bool timed) {
    FuzzedDataProvider fdp(data, size);
    std::vector<Read> reads;
    while (fdp.remaining_bytes() > 0) {
        Read r;
        r.gap_ms = timed ? fdp.ConsumeIntegralInRange<uint64_t>(0, 120) : 0;
        r.bytes = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 48));
        reads.push_back(std::move(r));
    }
    return reads;
}

RecordQueue g_queue;  // 1,024 records: kept off the stack

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool timed = (data[0] & 1) != 0;
    const bool utf8 = (data[0] & 2) == 0;
    const bool waiting = (data[0] & 4) != 0;  // each read's bytes were there before it
    const std::vector<Read> reads = split(data + 1, size - 1, timed);

    VtDecoder d;
    d.set_utf8(utf8);
    Collector got;
    g_queue.clear();
    uint64_t now = 1000;
    std::vector<uint8_t> all;
    for (const Read &r : reads) {
        now += r.gap_ms;
        if (waiting) {
            d.continue_pending(now);
        } else if (d.pending() && now >= d.deadline_ms() && (r.gap_ms & 1)) {
            d.flush(g_queue);
            check(!d.pending());
            got.drain(g_queue);
        }
        feed(d, r.bytes.data(), r.bytes.size(), now, g_queue, got);
        all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    }
    d.flush(g_queue);
    check(!d.pending());
    got.drain(g_queue);
    got.finish();
    dulm::CursorReportRecord report;
    for (int i = 0; i < 16 && d.take_cursor_report(&report); ++i) {
    }
    if (timed && !waiting) return 0;

    // At one time, or with every byte waiting, the split into reads does not matter.
    VtDecoder whole;
    whole.set_utf8(utf8);
    Collector want;
    constexpr size_t kPiece = 256;  // the queue holds the records of any such piece
    for (size_t at = 0; at < all.size(); at += kPiece) {
        const size_t n = all.size() - at < kPiece ? all.size() - at : kPiece;
        feed(whole, all.data() + at, n, now, g_queue, want);
    }
    whole.flush(g_queue);
    want.drain(g_queue);
    check(got.records.size() == want.records.size());
    for (size_t i = 0; i < got.records.size(); ++i)
        check(same_record(got.records[i], want.records[i], timed));
    return 0;
}
