// A fake console whose output goes through a terminal emulator: every byte written is shown
// on a libvterm screen of the window's size, and each cursor-position request is answered
// on the input from the emulator's cursor at that point of the stream. Runs on the fake
// clock, with no thread of its own.
#ifndef DULM_TEST_EMULATED_CONSOLE_H
#define DULM_TEST_EMULATED_CONSOLE_H

#include <mutex>
#include <string>
#include <string_view>

#include "platform/fake_console.h"
#include "support/vterm_screen.h"

namespace dulm_test {

class EmulatedConsole : public dulm::FakeConsole {
public:
    EmulatedConsole(int rows, int cols);

    // The text of a row, its trailing blanks cut.
    std::string row_text(int row);
    int scrolled_rows();
    int requests();

protected:
    void on_output(std::string_view bytes) override;

private:
    std::mutex mutex_;
    VtermScreen screen_;
    int cols_;
    int requests_ = 0;
    std::string pending_;  // output after the last request, kept until it is whole
};

}  // namespace dulm_test

#endif
