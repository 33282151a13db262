// The terminal input decoder: bytes a terminal sends to console input records. Pure: no
// I/O and no clock of its own (the caller passes the time of each read), so it is tested
// by tables and random bytes.
#ifndef DULM_VT_INPUT_H
#define DULM_VT_INPUT_H

#include <cstddef>
#include <cstdint>

#include "console.h"

namespace dulm {

// A fixed ring of decoded records waiting to be read.
class RecordQueue {
public:
    static constexpr size_t kCapacity = 1024;

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    size_t room() const { return kCapacity - count_; }
    // False (and the record dropped) when the queue is full.
    bool push(const InputRecord &rec);
    bool pop(InputRecord *out);
    void clear() { head_ = count_ = 0; }

private:
    InputRecord items_[kCapacity]{};
    size_t head_ = 0;
    size_t count_ = 0;
};

class VtDecoder {
public:
    // How long a lone ESC (or another unfinished sequence) waits for its next byte.
    static constexpr uint64_t kEscTimeoutMs = 50;
    // The longest gap between two presses that still makes a double click.
    static constexpr uint64_t kDoubleClickMs = 500;
    // No byte gives more records than this, so a caller can size its reads.
    static constexpr size_t kMaxRecordsPerByte = 3;

    // Decodes bytes that arrived at now_ms; the records go to out in order.
    void feed(const uint8_t *data, size_t len, uint64_t now_ms, RecordQueue &out);
    // True while an unfinished sequence is kept for the next read.
    bool pending() const { return state_ != State::Ground; }
    // When the pending sequence times out.
    uint64_t deadline_ms() const { return last_byte_ms_ + kEscTimeoutMs; }
    // Ends a pending sequence once its time is up (a lone ESC becomes key 27).
    void flush(RecordQueue &out);
    // The pending sequence was cut off by the reader, which left the bytes after it unread:
    // its time-out counts from now, when those bytes are read, not from the read before.
    void continue_pending(uint64_t now_ms);
    // Forgets every partial sequence, the tracked mouse state, the kept reports and an
    // expected report (the encoding stays).
    void reset();
    // Bytes above 0x7F are UTF-8 (the default), or, for a terminal whose locale is not
    // UTF-8, each one a character of its own: 0xA0 to 0xFF the Latin-1 letters and signs
    // they are there, 0x80 to 0x9F (control codes) nothing.
    void set_utf8(bool utf8) { utf8_ = utf8; }
    // While a cursor-position request is outstanding, "ESC [ 1 ; m R" is its answer (the
    // cursor in row 1, column m) instead of F3 held with modifiers, which reads the same.
    void expect_cursor_report(bool expected) { report_expected_ = expected; }
    // Cursor-position reports are records like the others and are also kept here (the
    // newest few), so a terminal probe finds its reply even when another thread read the
    // records. Takes the oldest kept report; false when none is left.
    bool take_cursor_report(CursorReportRecord *out);

private:
    enum class State : uint8_t { Ground, Utf8, Esc, Csi, Ss3 };
    static constexpr size_t kMaxSeq = 32;

    void ground(uint8_t b, RecordQueue &out);
    void start_utf8(uint32_t bits, uint32_t min, int need);
    void utf8(uint8_t b, RecordQueue &out);
    void esc(uint8_t b, RecordQueue &out);
    void csi(uint8_t b, RecordQueue &out);
    void ss3(uint8_t b, RecordQueue &out);
    bool rxvt_shifted_key() const;
    void csi_final(uint8_t final, RecordQueue &out);
    void cursor_report(int row, int col, RecordQueue &out);
    void mouse_report(const int *params, int count, bool release, RecordQueue &out);
    void emit_key(uint16_t vk, uint16_t unit, uint32_t control, RecordQueue &out);
    void emit_code_point(uint32_t cp, RecordQueue &out);

    static constexpr size_t kKeptReports = 8;
    CursorReportRecord reports_[kKeptReports]{};
    size_t report_head_ = 0;
    size_t report_count_ = 0;
    bool report_expected_ = false;
    bool utf8_ = true;

    State state_ = State::Ground;
    uint64_t now_ms_ = 0;
    uint64_t last_byte_ms_ = 0;
    // UTF-8 in progress.
    uint32_t cp_ = 0;
    uint32_t cp_min_ = 0;
    int need_ = 0;
    // CSI parameters and intermediates collected so far.
    char seq_[kMaxSeq]{};
    size_t seq_len_ = 0;
    bool seq_overflow_ = false;
    // Mouse buttons held (console bit order) and the last press, for double clicks.
    uint32_t held_ = 0;
    uint32_t last_press_button_ = 0;
    int last_press_x_ = -1;
    int last_press_y_ = -1;
    uint64_t last_press_ms_ = 0;
    bool last_press_was_double_ = false;
};

}  // namespace dulm

#endif
