#include "support/emulated_console.h"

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

EmulatedConsole::EmulatedConsole(int rows, int cols) : screen_(rows, cols), cols_(cols) {
    set_window(cols, rows);
}

std::string EmulatedConsole::row_text(int row) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string s;
    for (int c = 0; c < cols_; ++c) {
        const ScreenCell cell = screen_.cell(row, c);
        if (cell.width == 0 || (cell.text.empty() && c > 0 && screen_.cell(row, c - 1).width == 2))
            continue;  // the right half of a wide glyph
        s += cell.text.empty() ? " " : cell.text;
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

int EmulatedConsole::scrolled_rows() {
    std::lock_guard<std::mutex> g(mutex_);
    return screen_.scrolled_rows();
}

int EmulatedConsole::requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

void EmulatedConsole::on_output(std::string_view bytes) {
    std::string answers;
    {
        std::lock_guard<std::mutex> g(mutex_);
        pending_.append(bytes);
        for (size_t at; (at = pending_.find(kRequest)) != std::string::npos;) {
            screen_.feed(saves_as_dec(pending_.substr(0, at)));
            pending_.erase(0, at + kRequest.size());
            char reply[32];
            std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", screen_.cursor_row() + 1,
                          screen_.cursor_col() + 1);
            answers += reply;
            ++requests_;
        }
        // What follows the last request is shown now, but for the start of a request.
        size_t keep = 0;
        for (size_t n = kRequest.size() - 1; n > 0 && keep == 0; --n) {
            if (pending_.size() >= n && pending_.compare(pending_.size() - n, n, kRequest, 0, n) == 0)
                keep = n;
        }
        screen_.feed(saves_as_dec(pending_.substr(0, pending_.size() - keep)));
        pending_.erase(0, pending_.size() - keep);
    }
    if (!answers.empty()) push_bytes(answers);
}

}  // namespace dulm_test
