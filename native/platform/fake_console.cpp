// The scripted console of the native tests.
#include "fake_console.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace dulm {

namespace {
// Decoded records move from the decoder's queue to the fake's input.
void drain(RecordQueue &q, std::deque<InputRecord> &to) {
    // The caller holds the fake's mutex, since `to` is its input queue. Popping until the
    // decoder's queue is empty keeps the records in the order they were decoded.
    InputRecord rec;
    while (q.pop(&rec)) to.push_back(rec);
}
}  // namespace

FakeConsole::FakeConsole() = default;
FakeConsole::~FakeConsole() = default;

// The record goes in as it is, past the decoder. The lock is dropped before the notify, so a
// thread woken in wait_input can take the mutex at once.
void FakeConsole::push_record(const InputRecord &rec) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        input_.push_back(rec);
    }
    ready_.notify_all();
}

// Queues one record per call, so a full key press takes a second call with `down` false. Scan code
// and control state stay zero; a key with modifiers has to go through push_record.
void FakeConsole::push_key(uint16_t virtual_key, uint16_t unit, bool down) {
    InputRecord rec{};
    rec.kind = RecordKind::Key;
    rec.key.key_down = down ? 1 : 0;
    rec.key.repeat_count = 1;
    rec.key.virtual_key = virtual_key;
    rec.key.unit = unit;
    push_record(rec);
}

// The button state is passed through unchanged, so a wheel delta must already sit in its high
// word: a delta of 120 is 120 << 16, or 0x00780000.
void FakeConsole::push_mouse(int x, int y, uint32_t button_state, uint32_t event_flags) {
    InputRecord rec{};
    rec.kind = RecordKind::Mouse;
    rec.mouse.x = (int16_t)x;
    rec.mouse.y = (int16_t)y;
    rec.mouse.button_state = button_state;
    rec.mouse.event_flags = event_flags;
    push_record(rec);
}

void FakeConsole::push_bytes(std::string_view bytes) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto q = std::make_unique<RecordQueue>();
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
        // Fed in slices the queue can always hold.
        for (size_t off = 0; off < bytes.size(); off += 256) {
            // 600 bytes go in as 256, 256 and 88. The queue is drained after each slice, so every
            // feed starts with an empty one.
            size_t n = std::min<size_t>(256, bytes.size() - off);
            // The decoder outlives the call, so a sequence may be split over several pushes. Bytes
            // it still holds back become records in wait_input, once the fake clock reaches the
            // decoder's deadline.
            decoder_.feed(p + off, n, now_ms_, *q);
            drain(*q, input_);
        }
    }
    ready_.notify_all();
}

size_t FakeConsole::pending_records() {
    std::lock_guard<std::mutex> g(mutex_);
    return input_.size();
}

std::string FakeConsole::output() {
    std::lock_guard<std::mutex> g(mutex_);
    return output_;
}

std::string FakeConsole::take_output() {
    std::lock_guard<std::mutex> g(mutex_);
    // Reading and clearing happen under one lock, so a write from another thread lands either in
    // this result or in the next one.
    std::string s;
    s.swap(output_);
    return s;
}

void FakeConsole::set_tty(bool in, bool out) {
    std::lock_guard<std::mutex> g(mutex_);
    in_tty_ = in;
    out_tty_ = out;
}

void FakeConsole::set_window(int width, int height) {
    std::lock_guard<std::mutex> g(mutex_);
    width_ = width;
    height_ = height;
}

// Sets the word directly: it works without a terminal or with failures switched on, and leaves no
// entry in the history.
void FakeConsole::set_input_mode_word(uint32_t mode) {
    std::lock_guard<std::mutex> g(mutex_);
    input_mode_ = mode;
}

uint32_t FakeConsole::input_mode_word() {
    std::lock_guard<std::mutex> g(mutex_);
    return input_mode_;
}

std::vector<uint32_t> FakeConsole::input_mode_history() {
    std::lock_guard<std::mutex> g(mutex_);
    return mode_history_;
}

void FakeConsole::fail_input_mode(bool get, bool set) {
    std::lock_guard<std::mutex> g(mutex_);
    fail_get_input_ = get;
    fail_set_input_ = set;
}

void FakeConsole::fail_output_mode(bool get, bool set) {
    std::lock_guard<std::mutex> g(mutex_);
    fail_get_output_ = get;
    fail_set_output_ = set;
}

void FakeConsole::fail_wait(bool fail) {
    std::lock_guard<std::mutex> g(mutex_);
    fail_wait_ = fail;
}

void FakeConsole::fail_read(bool fail) {
    std::lock_guard<std::mutex> g(mutex_);
    fail_read_ = fail;
}

void FakeConsole::fail_write_after(long bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    write_budget_ = bytes;
}

void FakeConsole::set_in_front(bool in_front) {
    std::lock_guard<std::mutex> g(mutex_);
    in_front_ = in_front;
}

// Only moves the clock. It wakes no waiter and flushes no pending bytes; a later wait that times
// out does the flush.
void FakeConsole::advance_ms(uint64_t ms) {
    std::lock_guard<std::mutex> g(mutex_);
    now_ms_ += ms;
}

bool FakeConsole::stdin_is_tty() {
    std::lock_guard<std::mutex> g(mutex_);
    return in_tty_;
}

bool FakeConsole::stdout_is_tty() {
    std::lock_guard<std::mutex> g(mutex_);
    return out_tty_;
}

bool FakeConsole::get_input_mode(uint32_t *mode) {
    std::lock_guard<std::mutex> g(mutex_);
    if (fail_get_input_ || !in_tty_) return false;
    if (mode) *mode = input_mode_;
    return true;
}

bool FakeConsole::set_input_mode(uint32_t mode) {
    std::lock_guard<std::mutex> g(mutex_);
    if (fail_set_input_ || !in_tty_) return false;
    input_mode_ = mode;
    // Only successful sets are recorded, and setting the same word twice gives two entries.
    mode_history_.push_back(mode);
    return true;
}

bool FakeConsole::get_output_mode(uint32_t *mode) {
    std::lock_guard<std::mutex> g(mutex_);
    if (fail_get_output_ || !out_tty_) return false;
    if (mode) *mode = output_mode_;
    return true;
}

bool FakeConsole::set_output_mode(uint32_t mode) {
    std::lock_guard<std::mutex> g(mutex_);
    if (fail_set_output_ || !out_tty_) return false;
    output_mode_ = mode;
    return true;
}

uint32_t FakeConsole::get_input_code_page() {
    std::lock_guard<std::mutex> g(mutex_);
    return input_cp_;
}

bool FakeConsole::set_input_code_page(uint32_t cp) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!in_tty_ || cp == 0) return false;
    input_cp_ = cp;
    return true;
}

uint32_t FakeConsole::get_output_code_page() {
    std::lock_guard<std::mutex> g(mutex_);
    return output_cp_;
}

bool FakeConsole::set_output_code_page(uint32_t cp) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!out_tty_ || cp == 0) return false;
    output_cp_ = cp;
    return true;
}

bool FakeConsole::window_size(int *width, int *height) {
    std::lock_guard<std::mutex> g(mutex_);
    // Fails only when both sizes are zero or less; otherwise both are reported as they stand.
    if (width_ <= 0 && height_ <= 0) return false;
    if (width) *width = width_;
    if (height) *height = height_;
    return true;
}

int FakeConsole::wait_calls() {
    std::lock_guard<std::mutex> g(mutex_);
    return wait_calls_;
}

int FakeConsole::read_calls() {
    std::lock_guard<std::mutex> g(mutex_);
    return read_calls_;
}

int FakeConsole::wait_input(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(mutex_);
    ++wait_calls_;
    if (fail_wait_) {
        // A failing wait still blocks briefly, so a caller that retries does not spin. The fake
        // clock stays where it is.
        ready_.wait_for(g, std::chrono::milliseconds(std::min(timeout_ms, kRealWaitCapMs)));
        return -1;
    }
    if (!input_.empty()) return 1;
    // The predicate makes a spurious wake-up go on waiting, and the mutex is released meanwhile so
    // that a test can push input.
    ready_.wait_for(g, std::chrono::milliseconds(std::min(timeout_ms, kRealWaitCapMs)),
                    [this] { return !input_.empty(); });
    if (!input_.empty()) return 1;
    // With the clock at 1000 and a time-out of 50, the thread blocks for 2 ms at most and the
    // clock moves to 1050. An unfinished sequence whose deadline is 1050 or earlier is then
    // flushed, and the wait returns 1 if that gave a record.
    now_ms_ += timeout_ms;
    if (decoder_.pending() && now_ms_ >= decoder_.deadline_ms()) {
        auto q = std::make_unique<RecordQueue>();
        decoder_.flush(*q);
        drain(*q, input_);
    }
    return input_.empty() ? 0 : 1;
}

int FakeConsole::read_input(InputRecord *out, int max) {
    std::lock_guard<std::mutex> g(mutex_);
    ++read_calls_;
    // A failed read leaves the queue untouched, so the records can be read once the failure is
    // switched off.
    if (fail_read_) return -1;
    int n = 0;
    while (n < max && !input_.empty()) {
        out[n++] = input_.front();
        input_.pop_front();
    }
    return n;
}

bool FakeConsole::take_cursor_report(int32_t *row, int32_t *col) {
    std::lock_guard<std::mutex> g(mutex_);
    CursorReportRecord r;
    // Reports come from the decoder, so only those sent through push_bytes are found here; a
    // CursorReport record queued with push_record is not.
    if (!decoder_.take_cursor_report(&r)) return false;
    if (row) *row = r.row;
    if (col) *col = r.col;
    return true;
}

void FakeConsole::expect_cursor_report(bool expected) {
    std::lock_guard<std::mutex> g(mutex_);
    decoder_.expect_cursor_report(expected);
}

bool FakeConsole::write_output(const void *data, size_t len) {
    std::string_view chunk(static_cast<const char *>(data), data ? len : 0);
    bool ok = true;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Held-back output uses up no write budget and does not reach on_output. An empty write is
        // not held back.
        if (!in_front_ && !chunk.empty()) {
            held_back_ = true;
            return false;
        }
        // With a budget of 5, a write of 8 bytes captures 5 and returns false, leaving 0. Later
        // non-empty writes then capture nothing and fail too.
        if (write_budget_ >= 0 && (long)chunk.size() > write_budget_) {
            chunk = chunk.substr(0, (size_t)write_budget_);
            ok = false;
        }
        if (write_budget_ >= 0) write_budget_ -= (long)chunk.size();
        output_.append(chunk);
    }
    // Runs after the lock is released, because an override may answer through push_bytes or
    // push_record, which take the same non-recursive mutex. It gets only the bytes captured.
    on_output(chunk);
    return ok;
}

void FakeConsole::set_stdout_unbuffered() {}

void FakeConsole::raise_window_size_signal() {
    std::lock_guard<std::mutex> g(mutex_);
    size_signal_ = true;
}

bool FakeConsole::signals_guarded() {
    std::lock_guard<std::mutex> g(mutex_);
    return guarded_;
}

void FakeConsole::guard_signals(uint32_t input_mode) {
    (void)input_mode;
    std::lock_guard<std::mutex> g(mutex_);
    guarded_ = true;
}

void FakeConsole::release_signals() {
    std::lock_guard<std::mutex> g(mutex_);
    guarded_ = false;
}

bool FakeConsole::take_window_size_signal() {
    std::lock_guard<std::mutex> g(mutex_);
    // Reading clears the note, so several signals raised between two calls count as one.
    const bool noted = size_signal_;
    size_signal_ = false;
    return noted;
}

bool FakeConsole::take_front_again() {
    std::lock_guard<std::mutex> g(mutex_);
    // The note survives calls made while still in the background, and is cleared only by the call
    // that reports it.
    const bool again = held_back_ && in_front_;
    if (again) held_back_ = false;
    return again;
}

uint64_t FakeConsole::tick_ms() {
    std::lock_guard<std::mutex> g(mutex_);
    return now_ms_;
}

int64_t FakeConsole::counter() {
    std::lock_guard<std::mutex> g(mutex_);
    // Microseconds, to match counter_frequency: a clock of 1000 ms gives 1,000,000 ticks, which is
    // one second.
    return (int64_t)now_ms_ * 1000;
}

int64_t FakeConsole::counter_frequency() { return 1000000; }

// Returns at once; only the fake time passes.
void FakeConsole::sleep_ms(uint32_t ms) { advance_ms(ms); }

}  // namespace dulm
