// The real terminal on two file descriptors: termios and mouse tracking for the input
// mode word, poll for the wait, the terminal decoder for the records, write with retries.
#include "posix_console.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "platform.h"
#include "signals.h"
#include "terminal_modes.h"

namespace dulm {

namespace {

constexpr uint32_t kCodePageAscii = 20127;
constexpr int kWriteStallMs = 1000;  // how long a full output may stay unwritable
constexpr size_t kReadChunk = 256;

bool mentions_utf8(const char *v) {
    return v && (strcasestr(v, "utf-8") != nullptr || strcasestr(v, "utf8") != nullptr);
}

// The first non-empty of the locale variables, as the C library picks them.
const char *locale_name() {
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *v = getenv(name);
        if (v && *v) return v;
    }
    return nullptr;
}

}  // namespace

PosixConsole::PosixConsole(int in_fd, int out_fd, ClockMs clock)
    : in_fd_(in_fd), out_fd_(out_fd), clock_(clock) {
    decoder_.set_utf8(locale_code_page() == kCodePageUtf8);
}

bool PosixConsole::stdin_is_tty() { return isatty(in_fd_) == 1; }
bool PosixConsole::stdout_is_tty() { return isatty(out_fd_) == 1; }

uint32_t PosixConsole::word_from(const termios &tio) const {
    uint32_t word = emulated_;
    if (tio.c_lflag & ISIG) word |= kInputProcessed;
    if (tio.c_lflag & ICANON) word |= kInputLine;
    if (tio.c_lflag & ECHO) word |= kInputEcho;
    if (mouse_on_) word |= kInputMouse;
    return word;
}

void PosixConsole::remember(uint32_t word, const termios &tio) {
    for (SavedTermios &s : saved_) {
        if (s.used && s.word == word) {
            s.tio = tio;
            return;
        }
    }
    SavedTermios &slot = saved_[next_slot_];
    next_slot_ = (next_slot_ + 1) % kSavedSlots;
    slot.used = true;
    slot.word = word;
    slot.tio = tio;
}

const termios *PosixConsole::saved_for(uint32_t word) const {
    for (const SavedTermios &s : saved_) {
        if (s.used && s.word == word) return &s.tio;
    }
    return nullptr;
}

// While a word waits for the front, it is the mode: what the terminal holds is the shell's.
bool PosixConsole::get_input_mode(uint32_t *mode) {
    std::lock_guard<std::mutex> guard(mode_mutex_);
    apply_deferred_locked();
    if (deferred_.load()) {
        if (mode) *mode = deferred_word_;
        return true;
    }
    termios tio;
    if (tcgetattr(in_fd_, &tio) != 0) return false;
    uint32_t word = word_from(tio);
    remember(word, tio);
    if (mode) *mode = word;
    return true;
}

// Out of front the word is kept for the front (see defer); a set that finds the process
// moved to the background meanwhile is deferred as well.
bool PosixConsole::set_input_mode(uint32_t mode) {
    std::lock_guard<std::mutex> guard(mode_mutex_);
    apply_deferred_locked();  // so mouse tracking is known as the terminal has it
    termios tio;
    if (tcgetattr(in_fd_, &tio) != 0) return false;
    if (!in_front_of(in_fd_)) return defer(mode);
    switch (set_termios_in_front(mode, tio)) {
        case SetResult::Failed: return false;
        case SetResult::LeftToTheShell: return defer(mode);
        case SetResult::Applied: break;
    }
    deferred_.store(false);
    note_input_mode(mode);
    emulated_ = mode & kEmulatedBits;
    set_mouse_tracking((mode & kInputMouse) != 0);
    return true;
}

// The termios of the word (as it was read with it, or the word's bits on tio) set with
// SIGTTOU blocked on this thread: a move to the background right after the check then
// never stops the job, and the set counts as left to the shell.
PosixConsole::SetResult PosixConsole::set_termios_in_front(uint32_t mode, termios tio) {
    if (const termios *saved = saved_for(mode)) {
        tio = *saved;
    } else {
        apply_input_mode_bits(tio, mode);
    }
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    const bool set = tcsetattr(in_fd_, TCSANOW, &tio) == 0;
    const bool front = in_front_of(in_fd_);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!front) return SetResult::LeftToTheShell;
    return set ? SetResult::Applied : SetResult::Failed;
}

// The terminal is the shell's: nothing is changed now. The word stands for the console (and
// for the signal guard, which prepares the terminal with it once the process is in front);
// mouse tracking is switched when the word is applied.
bool PosixConsole::defer(uint32_t mode) {
    deferred_word_ = mode;
    deferred_.store(true);
    emulated_ = mode & kEmulatedBits;
    note_input_mode(mode);
    note_mouse_tracking((mode & kInputMouse) != 0);
    note_terminal_left();
    return true;
}

// In front with a word deferred: the guard prepares the terminal with it where the process
// is guarded (at most once, whichever of it and a continue comes first), else the word is set
// here; mouse tracking follows it.
void PosixConsole::apply_deferred_locked() {
    if (!deferred_.load() || !in_front_of(in_fd_)) return;
    const uint32_t word = deferred_word_;
    const bool mouse = (word & kInputMouse) != 0;
    if (terminal_signals_guarded()) {
        prepare_terminal_if_left();
        if (!in_front_of(in_fd_)) return;
        mouse_on_ = mouse;  // the guard switched it as noted
    } else {
        termios tio;
        if (tcgetattr(in_fd_, &tio) != 0) return;
        if (set_termios_in_front(word, tio) != SetResult::Applied) return;
        set_mouse_tracking(mouse);
    }
    deferred_.store(false);
}

void PosixConsole::apply_deferred() {
    if (!deferred_.load()) return;
    std::lock_guard<std::mutex> guard(mode_mutex_);
    apply_deferred_locked();
}

void PosixConsole::set_mouse_tracking(bool on) {
    if (on == mouse_on_) return;
    mouse_on_ = on;
    note_mouse_tracking(on);
    if (!stdout_is_tty()) return;
    if (on) {
        write_output(kMouseTrackingOn, sizeof kMouseTrackingOn - 1);
    } else {
        write_output(kMouseTrackingOff, sizeof kMouseTrackingOff - 1);
    }
}

bool PosixConsole::get_output_mode(uint32_t *mode) {
    if (!stdout_is_tty()) return false;
    std::lock_guard<std::mutex> guard(mode_mutex_);
    if (mode) *mode = output_mode_;
    return true;
}

bool PosixConsole::set_output_mode(uint32_t mode) {
    if (!stdout_is_tty()) return false;
    std::lock_guard<std::mutex> guard(mode_mutex_);
    output_mode_ = mode;
    return true;
}

uint32_t PosixConsole::locale_code_page() const {
    return mentions_utf8(locale_name()) ? kCodePageUtf8 : kCodePageAscii;
}

// A terminal speaks the encoding of its locale, which no call here can switch: the code
// page is the locale's, and setting it succeeds only for that one.
uint32_t PosixConsole::get_input_code_page() { return locale_code_page(); }

// Typed bytes are decoded in the locale as read here (and when the console is made): the
// reader itself never reads the environment, which the program may change meanwhile.
bool PosixConsole::set_input_code_page(uint32_t cp) {
    const uint32_t locale = locale_code_page();
    {
        std::lock_guard<std::mutex> guard(input_mutex_);
        decoder_.set_utf8(locale == kCodePageUtf8);
    }
    return cp != 0 && cp == locale && stdin_is_tty();
}

uint32_t PosixConsole::get_output_code_page() { return locale_code_page(); }

bool PosixConsole::set_output_code_page(uint32_t cp) {
    return cp != 0 && cp == locale_code_page() && stdout_is_tty();
}

bool PosixConsole::window_size(int *width, int *height) {
    for (int fd : {out_fd_, in_fd_}) {
        winsize ws{};
        // One unknown dimension still reports the other: the engine falls back per dimension.
        if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && (ws.ws_col > 0 || ws.ws_row > 0)) {
            if (width) *width = ws.ws_col;
            if (height) *height = ws.ws_row;
            return true;
        }
    }
    return false;
}

// Out of front the terminal is the shell's: the wait only waits, and nothing is read.
int PosixConsole::wait_input(uint32_t timeout_ms) {
    std::lock_guard<std::mutex> guard(input_mutex_);
    if (!queue_.empty()) return 1;
    if (input_ended_) {
        sleep_ms(timeout_ms);
        return 0;
    }
    if (!in_front_of(in_fd_)) {
        sleep_ms(timeout_ms);
        return 0;
    }
    prepare_terminal_if_left();
    apply_deferred();
    uint64_t now = tick_ms();
    uint64_t wait = timeout_ms;
    if (decoder_.pending()) {
        uint64_t deadline = decoder_.deadline_ms();
        wait = std::min<uint64_t>(wait, deadline > now ? deadline - now : 0);
    }
    pollfd p{in_fd_, POLLIN, 0};
    int r = poll(&p, 1, (int)wait);
    if (r < 0) {
        if (errno == EINTR) return 0;
        sleep_ms(timeout_ms);
        return -1;
    }
    if (r == 0) {
        if (decoder_.pending() && tick_ms() >= decoder_.deadline_ms()) decoder_.flush(queue_);
        return queue_.empty() ? 0 : 1;
    }
    if (p.revents & POLLIN) return 1;
    if (p.revents & POLLNVAL) {
        sleep_ms(timeout_ms);
        return -1;
    }
    input_ended_ = true;  // hang-up or error with nothing left to read
    return 0;
}

bool PosixConsole::input_waiting() const {
    pollfd p{in_fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// At most what is there now, so the read never blocks: the terminal says how many bytes wait
// (another reader may have taken what the wait saw); with nothing waiting only a hang-up or
// an error is read. -1 for nothing to read.
ssize_t PosixConsole::readable_now(size_t chunk) {
    int waiting = 0;
    const bool counted = ioctl(in_fd_, FIONREAD, &waiting) == 0;
    if (counted && waiting > 0) return ssize_t(std::min(chunk, size_t(waiting)));
    pollfd p{in_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return -1;
    if (!counted) return ssize_t(chunk);
    return p.revents & (POLLHUP | POLLERR) ? ssize_t(chunk) : -1;
}

// Reads in front only, with SIGTTIN blocked: should the process go to the background after
// the check, the system refuses the read (EIO) instead of stopping the job; `refused` tells
// a read left undone or refused out of front. A thread that keeps SIGTTIN blocked reads
// without the check: out of front the system refuses its read alike.
ssize_t PosixConsole::read_in_front(uint8_t *buf, size_t len, bool *refused) {
    *refused = false;
    const bool held = dulm_thread_read_stops_blocked() != 0;
    sigset_t ttin, before;
    if (!held) {
        sigemptyset(&ttin);
        sigaddset(&ttin, SIGTTIN);
        pthread_sigmask(SIG_BLOCK, &ttin, &before);
    }
    ssize_t n = -1;
    if (held || in_front_of(in_fd_)) n = read(in_fd_, buf, len);
    const int read_errno = errno;
    if (n < 0 && !in_front_of(in_fd_)) *refused = true;
    if (!held) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = read_errno;
    return n;
}

// Reads what is available now (never blocking) and decodes it; -1 on a read error. A read
// is bounded by the room in the queue, so it may end inside a sequence with the rest of it
// still unread: that sequence is not timed out before its rest is read.
int PosixConsole::fill_queue() {
    size_t room = queue_.room();
    size_t chunk = room > 8 ? std::min(kReadChunk, (room - 8) / VtDecoder::kMaxRecordsPerByte) : 0;
    if (chunk == 0) return 0;
    const ssize_t len = readable_now(chunk);
    if (len <= 0) return 0;
    uint8_t buf[kReadChunk];
    bool refused = false;
    ssize_t n = read_in_front(buf, size_t(len), &refused);
    if (n > 0) {
        const uint64_t now = tick_ms();
        if (cut_short_) decoder_.continue_pending(now);
        decoder_.feed(buf, (size_t)n, now, queue_);
        cut_short_ = decoder_.pending() && input_waiting();
        return 0;
    }
    if (n == 0) {
        input_ended_ = true;
        if (decoder_.pending()) decoder_.flush(queue_);
        return 0;
    }
    if (refused || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    input_ended_ = true;  // EIO once the terminal is gone
    return -1;
}

int PosixConsole::read_input(InputRecord *out, int max) {
    if (!out || max <= 0) return 0;
    std::lock_guard<std::mutex> guard(input_mutex_);
    int status = 0;
    if (queue_.size() < (size_t)max && !input_ended_) status = fill_queue();
    int count = 0;
    while (count < max && queue_.pop(&out[count])) ++count;
    return count > 0 ? count : status;
}

bool PosixConsole::input_gone() {
    std::lock_guard<std::mutex> guard(input_mutex_);
    return input_ended_;
}

bool PosixConsole::take_cursor_report(int32_t *row, int32_t *col) {
    std::lock_guard<std::mutex> guard(input_mutex_);
    CursorReportRecord r;
    if (!decoder_.take_cursor_report(&r)) return false;
    if (row) *row = r.row;
    if (col) *col = r.col;
    return true;
}

void PosixConsole::expect_cursor_report(bool expected) {
    std::lock_guard<std::mutex> guard(input_mutex_);
    decoder_.expect_cursor_report(expected);
}

bool PosixConsole::write_locked(const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(out_fd_, p, len);
        if (n > 0) {
            p += n;
            len -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd w{out_fd_, POLLOUT, 0};
            int r = poll(&w, 1, kWriteStallMs);
            if (r > 0 || (r < 0 && errno == EINTR)) continue;
        }
        return false;
    }
    return true;
}

bool PosixConsole::in_front_of(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground < 0 || foreground == own_group_.load(std::memory_order_relaxed)) return true;
    const pid_t own = getpgrp();
    own_group_.store(own, std::memory_order_relaxed);
    if (foreground == own) return true;
    note_terminal_left();
    return false;
}

bool PosixConsole::output_in_front() { return in_front_of(out_fd_); }

// Checked before every write, so a background job writes nothing (and with TOSTOP set is
// never stopped for writing).
bool PosixConsole::write_output(const void *data, size_t len) {
    if (len == 0) return true;
    if (!data) return false;
    if (!output_in_front()) {
        held_back_.store(true);
        return false;
    }
    std::lock_guard<std::mutex> guard(output_mutex_);
    return write_locked(data, len);
}

// In front again after the terminal was left to the shell: prepared here, unless the reader
// did first (its note of a continue repaints as well); the note taken with this answer. Else
// one check of the foreground, made only while output is held back.
bool PosixConsole::take_front_again() {
    if (prepare_terminal_if_left()) {
        take_continue_signal_note();
        held_back_.store(false);
        return true;
    }
    if (!held_back_.load() || !output_in_front()) return false;
    return held_back_.exchange(false);
}

void PosixConsole::set_stdout_unbuffered() { setvbuf(stdout, nullptr, _IONBF, 0); }

// The handlers restore the termios the word was read with, or the present one; a continue
// prepares the word set last.
void PosixConsole::guard_signals(uint32_t input_mode) {
    std::lock_guard<std::mutex> guard(mode_mutex_);
    termios now;
    const termios *tio = saved_for(input_mode);
    const bool read_now = tcgetattr(in_fd_, &now) == 0;
    if (!tio && read_now) tio = &now;
    const bool deferred = deferred_.load();
    if (deferred) {  // the terminal holds the shell's settings, not the console's
        note_mouse_tracking((deferred_word_ & kInputMouse) != 0);
        note_input_mode(deferred_word_);
    } else {
        note_mouse_tracking(mouse_on_);
        if (read_now) note_input_mode(word_from(now));
    }
    guard_terminal_signals(in_fd_, out_fd_, tio);
    if (deferred) note_terminal_left();  // so the guard prepares it in front
}

// Once released the terminal is the shell's: a word deferred until then is dropped.
void PosixConsole::release_signals() {
    release_terminal_signals();
    std::lock_guard<std::mutex> guard(mode_mutex_);
    deferred_.store(false);
}
bool PosixConsole::take_window_size_signal() { return take_window_size_signal_note(); }
bool PosixConsole::take_continue_signal() { return take_continue_signal_note(); }

uint64_t PosixConsole::tick_ms() { return clock_ ? clock_() : dulm_platform_tick_ms(); }
int64_t PosixConsole::counter() { return dulm_platform_counter(); }
int64_t PosixConsole::counter_frequency() { return dulm_platform_counter_frequency(); }
void PosixConsole::sleep_ms(uint32_t ms) { dulm_platform_sleep_ms(ms); }

}  // namespace dulm
