/*
 * Counts the cursor requests passing through write_output and compares that count with the far
 * end's answers; tick_ms leaves out the real time spent while answers are owed.
 */
#include "patient_console.h"

#include <chrono>
#include <string_view>
#include <thread>

bool PatientConsole::wait_until_answered() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (owing()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint64_t PatientConsole::tick_ms() {
    const uint64_t real = inner_.tick_ms();
    const bool owed = owing();
    std::lock_guard<std::mutex> lock(clock_mutex_);
    if (!started_) {
        started_ = true;
        shown_ = real;
    } else if (!owed && !owed_at_last_ && real > last_real_) {
        // With real readings 100, 110, 150, 160, 170 and an answer owed only at 150, the values
        // shown are 100, 110, 110, 110, 120. The test real > last_real_ keeps the unsigned
        // difference from wrapping when a concurrent call brings an older reading.
        shown_ += real - last_real_;
    }
    last_real_ = real;
    owed_at_last_ = owed;
    return shown_;
}

// Requests are counted before they leave, so the clock stops before the far end can answer.
bool PatientConsole::write_output(const void *data, size_t len) {
    const std::string_view text(static_cast<const char *>(data), data ? len : 0);
    int requests = 0;
    for (size_t at = text.find("\x1b[6n"); at != std::string_view::npos;
         at = text.find("\x1b[6n", at + 4))
        ++requests;
    asked_.fetch_add(requests);
    const bool written = inner_.write_output(data, len);
    if (!written) asked_.fetch_sub(requests);  // nothing went out: nothing is owed
    return written;
}
