// A console seen from outside: every call goes to another console, while the decorator
// notes the CPU clock of the thread that waits on it (the input thread), counts the waits
// and reads and keeps the last input mode asked for. It can also stand for a terminal that is gone behind a console that does not
// pace itself: every wait and read then answers at once with the results given.
#ifndef DULM_TEST_WATCHED_CONSOLE_H
#define DULM_TEST_WATCHED_CONSOLE_H

#include <pthread.h>
#include <time.h>

#include <atomic>

#include "platform/console.h"

class WatchedConsole final : public dulm::Console {
public:
    explicit WatchedConsole(dulm::Console &inner) : inner_(inner) {}

    // From now on every wait returns `wait` and every read `read` at once.
    void answer_at_once(int wait, int read);
    // CPU time in milliseconds of the thread that last waited; -1 before any wait.
    double waiter_cpu_ms() const;
    int reads() const { return reads_.load(); }
    int waits() const { return waits_.load(); }
    // The input mode word last asked for, whether or not the console could set it.
    uint32_t last_mode_set() const { return last_mode_set_.load(); }

    bool stdin_is_tty() override { return inner_.stdin_is_tty(); }
    bool stdout_is_tty() override { return inner_.stdout_is_tty(); }
    bool get_input_mode(uint32_t *mode) override { return inner_.get_input_mode(mode); }
    bool set_input_mode(uint32_t mode) override {
        last_mode_set_.store(mode);
        return inner_.set_input_mode(mode);
    }
    bool get_output_mode(uint32_t *mode) override { return inner_.get_output_mode(mode); }
    bool set_output_mode(uint32_t mode) override { return inner_.set_output_mode(mode); }
    uint32_t get_input_code_page() override { return inner_.get_input_code_page(); }
    bool set_input_code_page(uint32_t cp) override { return inner_.set_input_code_page(cp); }
    uint32_t get_output_code_page() override { return inner_.get_output_code_page(); }
    bool set_output_code_page(uint32_t cp) override { return inner_.set_output_code_page(cp); }
    bool window_size(int *width, int *height) override { return inner_.window_size(width, height); }
    int wait_input(uint32_t timeout_ms) override;
    int read_input(dulm::InputRecord *out, int max) override;
    bool take_cursor_report(int32_t *row, int32_t *col) override {
        return inner_.take_cursor_report(row, col);
    }
    void expect_cursor_report(bool expected) override { inner_.expect_cursor_report(expected); }
    bool write_output(const void *data, size_t len) override {
        return inner_.write_output(data, len);
    }
    void set_stdout_unbuffered() override { inner_.set_stdout_unbuffered(); }
    uint64_t tick_ms() override { return inner_.tick_ms(); }
    int64_t counter() override { return inner_.counter(); }
    int64_t counter_frequency() override { return inner_.counter_frequency(); }
    void sleep_ms(uint32_t ms) override { inner_.sleep_ms(ms); }

private:
    dulm::Console &inner_;
    std::atomic<bool> at_once_{false};
    std::atomic<int> wait_answer_{0};
    std::atomic<int> read_answer_{0};
    std::atomic<bool> have_clock_{false};
    std::atomic<clockid_t> clock_{};
    std::atomic<int> reads_{0};
    std::atomic<int> waits_{0};
    std::atomic<uint32_t> last_mode_set_{0};
};

#endif
