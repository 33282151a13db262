/*
 * Plays the terminal on a thread that polls the master side, feeds what it reads to the emulator
 * and writes the answers back. The test's thread reads the screen and the received bytes under the
 * mutex shared with that loop, while the answer count and the stop flag are atomics.
 */
#include "support/pty_far_end.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace dulm_test {

PtyFarEnd::PtyFarEnd(int master, int rows, int cols, bool utf8)
    : master_(master), cols_(cols), screen_(rows, cols, utf8) {
    // Started in the body, when every member that run() uses has been built.
    thread_ = std::thread([this] { run(); });
}

PtyFarEnd::~PtyFarEnd() {
    stop_ = true;
    thread_.join();
}

std::string PtyFarEnd::row_text(int row) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string s;
    for (int c = 0; c < cols_; ++c) {
        const std::string t = screen_.cell(row, c).text;
        s += t.empty() ? " " : t;
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string PtyFarEnd::cell_text(int row, int col) {
    std::lock_guard<std::mutex> g(mutex_);
    return screen_.cell(row, col).text;
}

std::string PtyFarEnd::received() {
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
}

bool PtyFarEnd::type(std::string_view bytes) {
    // A partial write counts as a failure; the rest is not retried.
    return write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// The condition is called without mutex_ held, so it can use row_text, cell_text or received,
// which each lock it.
bool PtyFarEnd::wait_until(const std::function<bool()> &condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PtyFarEnd::run() {
    while (!stop_) {
        // The 5 ms limit brings the loop back to stop_ even when nothing arrives, so the
        // destructor's join does not wait for output.
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        std::string answers;
        int count = 0;
        {
            // The lock covers the emulator and the received bytes but ends before the answers are
            // written, so a write that blocks does not hold up the readers.
            std::lock_guard<std::mutex> g(mutex_);
            received_.append(buf, size_t(n));
            count = screen_.feed_answering(pending_, std::string_view(buf, size_t(n)), answers);
        }
        if (answers.empty()) continue;
        if (!type(answers)) stop_ = true;
        answers_ += count;
    }
}

}  // namespace dulm_test
