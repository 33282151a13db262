// A scripted console for native tests: input records queued by the test (any record,
// including ones no terminal sends), terminal bytes decoded as the real console decodes
// them, a settable window size, captured output, failures on demand and a fake clock.
#ifndef DULM_FAKE_CONSOLE_H
#define DULM_FAKE_CONSOLE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "vt_input.h"

namespace dulm {

class FakeConsole : public Console {
public:
    FakeConsole();
    ~FakeConsole() override;

    // ---- scripting (thread-safe) ----
    void push_record(const InputRecord &rec);
    void push_key(uint16_t virtual_key, uint16_t unit, bool down = true);
    void push_mouse(int x, int y, uint32_t button_state, uint32_t event_flags);
    // Terminal bytes, decoded at the fake clock's time into records.
    void push_bytes(std::string_view bytes);
    size_t pending_records();

    // Everything written so far; take_output also clears it.
    std::string output();
    std::string take_output();

    // Settings and failures on demand.
    void set_tty(bool in, bool out);
    void set_window(int width, int height);  // 0 x 0: the size cannot be read
    void set_input_mode_word(uint32_t mode);  // the word the console starts with
    uint32_t input_mode_word();
    std::vector<uint32_t> input_mode_history();  // every word set, in order
    void fail_input_mode(bool get, bool set);
    void fail_output_mode(bool get, bool set);
    void fail_wait(bool fail);
    void fail_read(bool fail);
    // How often wait_input and read_input were called.
    int wait_calls();
    int read_calls();
    // Writes fail once `bytes` more bytes were accepted (those are still captured);
    // a negative value turns failures off.
    void fail_write_after(long bytes);
    // Whether the process is in the terminal's foreground, as job control moves it: while
    // it is not, writes are held back (nothing captured) as the real console holds them.
    void set_in_front(bool in_front);

    // Signals: a window-size signal as the terminal sends one, and whether the signal
    // handlers are guarded now.
    void raise_window_size_signal();
    bool signals_guarded();

    // The fake clock, in milliseconds; sleeps and timed-out waits advance it.
    void advance_ms(uint64_t ms);

    // ---- Console ----
    bool stdin_is_tty() override;
    bool stdout_is_tty() override;
    bool get_input_mode(uint32_t *mode) override;
    bool set_input_mode(uint32_t mode) override;
    bool get_output_mode(uint32_t *mode) override;
    bool set_output_mode(uint32_t mode) override;
    uint32_t get_input_code_page() override;
    bool set_input_code_page(uint32_t cp) override;
    uint32_t get_output_code_page() override;
    bool set_output_code_page(uint32_t cp) override;
    bool window_size(int *width, int *height) override;
    int wait_input(uint32_t timeout_ms) override;
    int read_input(InputRecord *out, int max) override;
    bool take_cursor_report(int32_t *row, int32_t *col) override;
    void expect_cursor_report(bool expected) override;
    bool write_output(const void *data, size_t len) override;
    void set_stdout_unbuffered() override;
    void guard_signals(uint32_t input_mode) override;
    void release_signals() override;
    bool take_window_size_signal() override;
    bool take_front_again() override;
    uint64_t tick_ms() override;
    int64_t counter() override;
    int64_t counter_frequency() override;
    void sleep_ms(uint32_t ms) override;

protected:
    // Called with each chunk of output after it was captured, without the console's lock
    // held. A terminal model that answers requests (such as cursor-position reports)
    // overrides it and answers through push_bytes or push_record.
    virtual void on_output(std::string_view bytes) { (void)bytes; }

private:
    // A timed-out wait blocks for real at most this long, so a reader thread on the fake
    // does not spin; the fake clock still advances by the whole time-out.
    static constexpr uint32_t kRealWaitCapMs = 2;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<InputRecord> input_;
    VtDecoder decoder_;
    std::string output_;
    bool in_tty_ = true;
    bool out_tty_ = true;
    int width_ = 80;
    int height_ = 24;
    uint32_t input_mode_ = kInputProcessed | kInputLine | kInputEcho | kInputInsert |
                           kInputQuickEdit | kInputExtended;
    uint32_t output_mode_ = kOutputProcessed | kOutputWrapAtEol;
    std::vector<uint32_t> mode_history_;
    uint32_t input_cp_ = kCodePageUtf8;
    uint32_t output_cp_ = kCodePageUtf8;
    bool fail_get_input_ = false;
    bool fail_set_input_ = false;
    bool fail_get_output_ = false;
    bool fail_set_output_ = false;
    bool fail_wait_ = false;
    bool fail_read_ = false;
    int wait_calls_ = 0;
    int read_calls_ = 0;
    long write_budget_ = -1;
    bool in_front_ = true;
    bool held_back_ = false;
    uint64_t now_ms_ = 1000;
    bool size_signal_ = false;
    bool guarded_ = false;
};

// Installs a fake console for the life of the scope.
class ScopedFakeConsole {
public:
    explicit ScopedFakeConsole(FakeConsole &c) { set_console(&c); }
    ~ScopedFakeConsole() { set_console(nullptr); }
    ScopedFakeConsole(const ScopedFakeConsole &) = delete;
    ScopedFakeConsole &operator=(const ScopedFakeConsole &) = delete;
};

}  // namespace dulm

#endif
