/*
 * Runs written output through the terminal emulator and pushes the answers it produces back as
 * console input, while the readers look at the screen under the same lock.
 */
#include "support/emulated_console.h"

namespace dulm_test {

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
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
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
        requests_ += screen_.feed_answering(pending_, bytes, answers);
    }
    // Pushed once the block above has let mutex_ go, so the lock is not held while the input side
    // takes the bytes.
    if (!answers.empty()) push_bytes(answers);
}

}  // namespace dulm_test
