// A console in front of another whose clock stands still while the far end owes answers to
// the cursor requests written: the probe's time-outs then count only time in which the
// terminal was not behind, so a loaded machine that runs the far end late changes nothing.
// Every other call goes to the console behind it.
#ifndef DULM_TEST_PATIENT_CONSOLE_H
#define DULM_TEST_PATIENT_CONSOLE_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/console.h"

class PatientConsole final : public dulm::Console {
public:
    // `answers` counts the answers the far end has written.
    PatientConsole(dulm::Console &inner, const std::atomic<int> &answers)
        : inner_(inner), answers_(answers) {}

    // Waits until the far end answered every request written (a test waits for a condition;
    // the limit only ends a test whose far end is gone); false when it never did.
    bool wait_until_answered();
    // A span of real time counts only when the far end owed nothing at both its ends.
    uint64_t tick_ms() override;
    bool write_output(const void *data, size_t len) override;

    bool stdin_is_tty() override { return inner_.stdin_is_tty(); }
    bool stdout_is_tty() override { return inner_.stdout_is_tty(); }
    bool get_input_mode(uint32_t *mode) override { return inner_.get_input_mode(mode); }
    bool set_input_mode(uint32_t mode) override { return inner_.set_input_mode(mode); }
    bool get_output_mode(uint32_t *mode) override { return inner_.get_output_mode(mode); }
    bool set_output_mode(uint32_t mode) override { return inner_.set_output_mode(mode); }
    uint32_t get_input_code_page() override { return inner_.get_input_code_page(); }
    bool set_input_code_page(uint32_t cp) override { return inner_.set_input_code_page(cp); }
    uint32_t get_output_code_page() override { return inner_.get_output_code_page(); }
    bool set_output_code_page(uint32_t cp) override { return inner_.set_output_code_page(cp); }
    bool window_size(int *width, int *height) override { return inner_.window_size(width, height); }
    int wait_input(uint32_t timeout_ms) override { return inner_.wait_input(timeout_ms); }
    int read_input(dulm::InputRecord *out, int max) override { return inner_.read_input(out, max); }
    bool take_cursor_report(int32_t *row, int32_t *col) override {
        return inner_.take_cursor_report(row, col);
    }
    void expect_cursor_report(bool expected) override { inner_.expect_cursor_report(expected); }
    void set_stdout_unbuffered() override { inner_.set_stdout_unbuffered(); }
    void guard_signals(uint32_t mode) override { inner_.guard_signals(mode); }
    void release_signals() override { inner_.release_signals(); }
    bool take_window_size_signal() override { return inner_.take_window_size_signal(); }
    bool take_continue_signal() override { return inner_.take_continue_signal(); }
    bool take_front_again() override { return inner_.take_front_again(); }
    int64_t counter() override { return inner_.counter(); }
    int64_t counter_frequency() override { return inner_.counter_frequency(); }
    void sleep_ms(uint32_t ms) override { inner_.sleep_ms(ms); }

private:
    bool owing() const { return answers_.load() < asked_.load(); }

    dulm::Console &inner_;
    const std::atomic<int> &answers_;
    std::atomic<int> asked_{0};
    std::mutex clock_mutex_;
    bool started_ = false;
    bool owed_at_last_ = false;
    uint64_t last_real_ = 0;
    uint64_t shown_ = 0;
};

#endif
