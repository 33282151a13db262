// Signal handlers of the prepared terminal. The exit handler does only what is safe in a
// handler (tcsetattr, poll, write, sigaction, raise) on state written before it was installed.
#include "signals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace dulm {

namespace {

constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr char kPenAndCursor[] = "\x1b[0m\x1b[?25h";
constexpr int kExitWriteWaitMs = 100;  // how long a full output may delay dying
constexpr int kExitSignals[] = {SIGTERM, SIGHUP};

// What the exit handler restores; written only while no handler of ours is installed.
struct Guarded {
    int in_fd = -1;
    int out_fd = -1;
    bool have_termios = false;
    bool out_tty = false;
    termios tio{};
};

Guarded g_guarded;
std::atomic<bool> g_mouse_on{false};
std::atomic<bool> g_size_signal{false};

// The actions found before the guard; `ours` tells which signal now runs our handler.
struct Previous {
    struct sigaction action{};
    bool ours = false;
};
Previous g_exit_previous[2];
Previous g_size_previous;
bool g_active = false;
std::mutex g_guard_mutex;  // guard and release, never the handlers

void write_when_writable(int fd, const char *s, size_t n) {
    while (n > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kExitWriteWaitMs) <= 0 || !(p.revents & POLLOUT)) return;
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

void on_exit_signal(int sig) {
    const Guarded &t = g_guarded;
    if (t.have_termios) tcsetattr(t.in_fd, TCSANOW, &t.tio);
    if (t.out_tty) {
        if (g_mouse_on.load()) write_when_writable(t.out_fd, kMouseOff, sizeof kMouseOff - 1);
        write_when_writable(t.out_fd, kPenAndCursor, sizeof kPenAndCursor - 1);
    }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// Notes the signal, then runs what was installed before, as it would have run.
void on_size_signal(int sig, siginfo_t *info, void *context) {
    const int saved_errno = errno;
    g_size_signal.store(true);
    const struct sigaction &prev = g_size_previous.action;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
    errno = saved_errno;
}

bool is_default(const struct sigaction &a) {
    return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_DFL;
}

void install_exit_handlers() {
    for (int i = 0; i < 2; ++i) {
        Previous &p = g_exit_previous[i];
        p.ours = false;
        if (sigaction(kExitSignals[i], nullptr, &p.action) != 0 || !is_default(p.action))
            continue;  // the program chose what this signal does
        struct sigaction mine{};
        mine.sa_handler = on_exit_signal;
        sigfillset(&mine.sa_mask);  // nothing else runs in between
        p.ours = sigaction(kExitSignals[i], &mine, nullptr) == 0;
    }
}

void install_size_handler() {
    Previous &p = g_size_previous;
    p.ours = false;
    if (sigaction(SIGWINCH, nullptr, &p.action) != 0) return;
    struct sigaction mine{};
    mine.sa_sigaction = on_size_signal;
    mine.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&mine.sa_mask);
    p.ours = sigaction(SIGWINCH, &mine, nullptr) == 0;
}

// Puts the earlier action back when the signal still runs our handler.
void put_back(int sig, Previous &p, bool (*still_ours)(const struct sigaction &)) {
    if (!p.ours) return;
    p.ours = false;
    struct sigaction now{};
    if (sigaction(sig, nullptr, &now) != 0 || !still_ours(now)) return;
    sigaction(sig, &p.action, nullptr);
}

bool runs_exit_handler(const struct sigaction &a) {
    return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == on_exit_signal;
}

bool runs_size_handler(const struct sigaction &a) {
    return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == on_size_signal;
}

}  // namespace

void guard_exit_signals(int in_fd, int out_fd, const termios *restore) {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (g_active) return;
    g_guarded.in_fd = in_fd;
    g_guarded.out_fd = out_fd;
    g_guarded.have_termios = restore != nullptr;
    if (restore) g_guarded.tio = *restore;
    g_guarded.out_tty = isatty(out_fd) == 1;
    install_exit_handlers();
    install_size_handler();
    g_active = true;
}

void release_exit_signals() {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (!g_active) return;
    for (int i = 0; i < 2; ++i) put_back(kExitSignals[i], g_exit_previous[i], runs_exit_handler);
    put_back(SIGWINCH, g_size_previous, runs_size_handler);
    g_active = false;
}

void note_mouse_tracking(bool on) { g_mouse_on.store(on); }

bool take_window_size_signal_note() { return g_size_signal.exchange(false); }

}  // namespace dulm
