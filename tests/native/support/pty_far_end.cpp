#include "support/pty_far_end.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace dulm_test {

namespace {

constexpr std::string_view kRequest = "\x1b[6n";

// The emulator takes "ESC [ s" for setting margins, which homes the cursor; a terminal
// without margins mode saves the cursor, as "ESC 7" does ("ESC [ u" and "ESC 8" alike).
std::string saves_as_dec(std::string bytes) {
    for (auto [from, to] : {std::pair{"\x1b[s", "\x1b" "7"}, std::pair{"\x1b[u", "\x1b" "8"}}) {
        for (size_t at; (at = bytes.find(from)) != std::string::npos;) bytes.replace(at, 3, to);
    }
    return bytes;
}

}  // namespace

PtyFarEnd::PtyFarEnd(int master, int rows, int cols, bool utf8)
    : master_(master), cols_(cols), screen_(rows, cols, utf8) {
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
    return write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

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
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        std::string answers;
        int count = 0;
        {
            std::lock_guard<std::mutex> g(mutex_);
            received_.append(buf, size_t(n));
            pending_.append(buf, size_t(n));
            for (size_t at; (at = pending_.find(kRequest)) != std::string::npos;) {
                screen_.feed(saves_as_dec(pending_.substr(0, at)));
                pending_.erase(0, at + kRequest.size());
                char reply[32];
                std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", screen_.cursor_row() + 1,
                              screen_.cursor_col() + 1);
                answers += reply;
                ++count;
            }
            // What follows the last request is shown now, but for the start of a request.
            size_t keep = 0;
            for (size_t k = kRequest.size() - 1; k > 0 && keep == 0; --k) {
                if (pending_.size() >= k &&
                    pending_.compare(pending_.size() - k, k, kRequest, 0, k) == 0)
                    keep = k;
            }
            screen_.feed(saves_as_dec(pending_.substr(0, pending_.size() - keep)));
            pending_.erase(0, pending_.size() - keep);
        }
        if (answers.empty()) continue;
        if (!type(answers)) stop_ = true;
        answers_ += count;
    }
}

}  // namespace dulm_test
