// The far end of a pseudo-terminal, played by libvterm on its own thread: everything the
// program writes is shown on the emulator's screen, each cursor-position request is
// answered from the emulator's cursor at that point of the stream, and a test can type.
#ifndef DULM_TEST_PTY_FAR_END_H
#define DULM_TEST_PTY_FAR_END_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/vterm_screen.h"

namespace dulm_test {

class PtyFarEnd {
public:
    // utf8 false: a terminal of single bytes, as one whose locale is not UTF-8.
    PtyFarEnd(int master, int rows, int cols, bool utf8);
    ~PtyFarEnd();
    PtyFarEnd(const PtyFarEnd &) = delete;
    PtyFarEnd &operator=(const PtyFarEnd &) = delete;

    std::string row_text(int row);  // trailing blanks cut
    std::string cell_text(int row, int col);
    std::string received();         // every byte read so far
    // The answers written so far (counted once written, as a patient console's clock waits).
    const std::atomic<int> &answers() const { return answers_; }
    bool type(std::string_view bytes);
    // Waits (a generous bound) until the condition holds on the far end's state.
    bool wait_until(const std::function<bool()> &condition);

private:
    void run();

    int master_;
    int cols_;
    std::mutex mutex_;
    VtermScreen screen_;
    std::string received_;
    std::string pending_;
    std::atomic<int> answers_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace dulm_test

#endif
