// The real terminal: input on one file descriptor, output on another (0 and 1 unless a
// test hands it the two ends of a pseudo-terminal).
#ifndef DULM_POSIX_CONSOLE_H
#define DULM_POSIX_CONSOLE_H

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <mutex>

#include "console.h"
#include "vt_input.h"

namespace dulm {

class PosixConsole final : public Console {
public:
    // The clock in milliseconds; tests may pass a fake one (null: the system's).
    using ClockMs = uint64_t (*)();
    explicit PosixConsole(int in_fd = 0, int out_fd = 1, ClockMs clock = nullptr);

    bool stdin_is_tty() override;
    bool stdout_is_tty() override;

    // The input mode word maps processed input onto ISIG (and IXON), line input onto
    // ICANON (with the CR/NL translations), echo onto ECHO, and mouse input onto mouse
    // tracking on the output terminal; the other bits are remembered. Writing back a word
    // that was read restores the exact termios it was read with. Out of front nothing is
    // changed: the word set is kept (and read back) until the process is in front, where
    // it is applied (a job in the background is never stopped for setting the terminal).
    bool get_input_mode(uint32_t *mode) override;
    bool set_input_mode(uint32_t mode) override;
    // The output mode word is remembered; the terminal itself needs no switch.
    bool get_output_mode(uint32_t *mode) override;
    bool set_output_mode(uint32_t mode) override;

    // The locale's code page: 65001 when LC_ALL, LC_CTYPE or LANG (the first one set) names
    // UTF-8, else ASCII (20127). Typed bytes are decoded in the locale as it was when the
    // console was made or an input code page was last set.
    uint32_t get_input_code_page() override;
    bool set_input_code_page(uint32_t cp) override;
    uint32_t get_output_code_page() override;
    bool set_output_code_page(uint32_t cp) override;

    bool window_size(int *width, int *height) override;

    // Neither blocks past its time-out; once input has ended (end of file, hang-up) the
    // wait sleeps its time-out and reports nothing, so a reader never spins. Both touch the
    // terminal only in front: the read takes no more than waits, never blocks, and never
    // stops the job; the first wait in front again prepares the terminal.
    int wait_input(uint32_t timeout_ms) override;
    int read_input(InputRecord *out, int max) override;
    bool take_cursor_report(int32_t *row, int32_t *col) override;
    void expect_cursor_report(bool expected) override;
    // True once the input is gone for good (end of file, hang-up or a read error): from
    // then on the console reads no more, and its waits only wait.
    bool input_gone();

    bool write_output(const void *data, size_t len) override;
    void set_stdout_unbuffered() override;
    // Whether the output may be written: the process is in the foreground of the terminal,
    // or the output is no controlling terminal (no job control applies).
    bool output_in_front();

    void guard_signals(uint32_t input_mode) override;
    void release_signals() override;
    bool take_window_size_signal() override;
    bool take_continue_signal() override;
    bool take_front_again() override;

    uint64_t tick_ms() override;
    int64_t counter() override;
    int64_t counter_frequency() override;
    void sleep_ms(uint32_t ms) override;

private:
    struct SavedTermios {
        bool used = false;
        uint32_t word = 0;
        termios tio{};
    };
    static constexpr int kSavedSlots = 4;
    static constexpr uint32_t kEmulatedBits =
        kInputWindow | kInputInsert | kInputQuickEdit | kInputExtended | kInputVirtualTerminal;

    enum class SetResult { Applied, Failed, LeftToTheShell };

    uint32_t word_from(const termios &tio) const;
    SetResult set_termios_in_front(uint32_t mode, termios tio);
    bool defer(uint32_t mode);
    void apply_deferred_locked();
    void apply_deferred();
    void remember(uint32_t word, const termios &tio);
    const termios *saved_for(uint32_t word) const;
    void set_mouse_tracking(bool on);
    uint32_t locale_code_page() const;
    bool write_locked(const void *data, size_t len);
    // Whether the process is in the foreground of the terminal on fd (or it is none of its
    // controlling terminal); out of front, the terminal is noted as left to the shell.
    bool in_front_of(int fd);
    ssize_t readable_now(size_t chunk);
    ssize_t read_in_front(uint8_t *buf, size_t len, bool *refused);
    int fill_queue();
    bool input_waiting() const;

    int in_fd_;
    int out_fd_;
    ClockMs clock_;

    std::mutex mode_mutex_;
    SavedTermios saved_[kSavedSlots];
    int next_slot_ = 0;
    uint32_t emulated_ = kInputInsert | kInputQuickEdit | kInputExtended;
    bool mouse_on_ = false;
    uint32_t output_mode_ = kOutputProcessed | kOutputWrapAtEol;
    // A word set while the terminal was the shell's, waiting for the front.
    std::atomic<bool> deferred_{false};
    uint32_t deferred_word_ = 0;

    std::mutex output_mutex_;
    std::atomic<bool> held_back_{false};  // output refused since the process was last in front
    // The process group last read; read again whenever the foreground differs from it, so a
    // frame in front pays one call to learn the foreground.
    std::atomic<pid_t> own_group_{0};

    // The input side; a reader holds the lock for one wait or one read.
    std::mutex input_mutex_;
    VtDecoder decoder_;
    RecordQueue queue_;
    bool input_ended_ = false;
    // The last read ended inside a sequence whose next bytes it left unread: they were there
    // all along, so the sequence's time-out does not run out while they wait.
    bool cut_short_ = false;
};

}  // namespace dulm

#endif
