// Signal handlers of the prepared terminal. The handlers do only what is safe in a handler
// (tcgetattr, tcsetattr, tcgetpgrp, poll, write, sigaction, sigpending, the signal masks,
// raise, clock_gettime, sched_yield, the held stop) on state written before they were
// installed, or atomics. They run with every other signal blocked, SIGTTOU too, so their own
// terminal settings never stop the process.
//
// The last signal decides. A stop handler stops by letting the held stop act, which the
// kernel carries out only when no continue came since the stop was held. That is right as
// long as nobody holds it again after the stop signal was sent: holding it discards the trace
// of a continue sent just before. Only the continue step holds it (each continue handler,
// and each stop handler as it ends), and only while no stop handler of ours runs, which
// SIGTSTP's action shows from the moment the kernel hands the signal to a thread (it resets
// to the default then, SA_RESETHAND, and is ours again when the handler ends). A step that
// held the stop and then finds a stop handler running marks that handler, which waits for
// the steps in progress before it looks for the mark, and does not stop when marked.
//
// A release puts SIGTSTP back whatever stop handler runs meanwhile: from the moment it begins,
// a handler that ends leaves the action as it finds it instead of installing ours again, and
// the release waits for the handler in progress before the held stop goes.
#include "signals.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "held_stop.h"
#include "terminal_modes.h"

namespace dulm {

namespace {

// Pen reset, the cursor on the last row (which frames never draw) and shown: where the
// shell goes on.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[999;1H\x1b[?25h";
constexpr int kExitWriteWaitMs = 100;  // how long a full output may delay dying or stopping
constexpr int kExitSignals[] = {SIGTERM, SIGHUP};
// How long a stop waits for the continue steps in progress; past it the stop is not made.
constexpr int64_t kStepWaitNs = 2'000'000'000;

// What the handlers restore; written only while no handler of ours is installed.
struct Guarded {
    int in_fd = -1;
    int out_fd = -1;
    bool have_termios = false;
    bool out_tty = false;
    termios tio{};
};

Guarded g_guarded;
std::atomic<bool> g_mouse_on{false};
std::atomic<uint32_t> g_input_mode{0};
std::atomic<bool> g_size_signal{false};
std::atomic<bool> g_continued{false};
// Set when the process was seen out of front (a continue there included), and cleared each
// time the terminal is prepared again. A restore before a stop leaves it: the process stops
// in front, and a thread that runs on until the stop must not prepare the terminal again.
std::atomic<bool> g_left{false};
// The continue steps in progress; the stop handlers ended so far (the number a running one
// is known by); the highest such number a step found running after it held the stop.
std::atomic<int> g_steps{0};
std::atomic<unsigned> g_stops_ended{1};
std::atomic<unsigned> g_marked{0};
// The stop handlers in progress; set while a release puts SIGTSTP back; set by a handler
// that ended during a release without installing ours again (after it none can begin).
std::atomic<int> g_stop_handlers{0};
std::atomic<bool> g_releasing{false};
std::atomic<bool> g_stop_left{false};
std::atomic<void (*)()> g_stop_hook{nullptr};
// How long a release waits for a stop handler that the kernel handed the signal to and that
// has not begun to run; past it the release goes on (that handler leaves the action alone).
constexpr int64_t kHandlerStartWaitNs = 200'000'000;

// The action found before the guard and ours; `ours` tells that ours was installed.
struct Previous {
    struct sigaction action{};
    struct sigaction mine{};
    std::atomic<bool> ours{false};
};
Previous g_exit_previous[2];
Previous g_stop_previous;
Previous g_size_previous;
Previous g_continue_previous;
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

template <size_t N>
void write_text(const char (&text)[N]) {
    write_when_writable(g_guarded.out_fd, text, N - 1);
}

// The process may touch the terminal: it is the foreground job there, or the terminal is
// none of its controlling terminal (no job control applies).
bool owns_terminal() {
    const Guarded &t = g_guarded;
    const pid_t foreground = tcgetpgrp(t.have_termios ? t.in_fd : t.out_fd);
    return foreground < 0 || foreground == getpgrp();
}

// The settings as found, mouse tracking off, the cursor where the shell goes on; nothing
// when the terminal was left to the foreground job.
void restore_terminal() {
    if (!owns_terminal()) return;
    const Guarded &t = g_guarded;
    if (t.have_termios) tcsetattr(t.in_fd, TCSANOW, &t.tio);
    if (t.out_tty) {
        if (g_mouse_on.load()) write_text(kMouseTrackingOff);
        write_text(kLeaveScreen);
    }
}

// The input mode word set last on the present settings and mouse tracking as it was; the
// next frame repaints whatever the screen now holds. Out of front the terminal stays the
// shell's, and the first check in front prepares it.
void prepare_again() {
    g_continued.store(true);
    if (!owns_terminal()) {
        g_left.store(true);
        return;
    }
    g_left.store(false);
    const Guarded &t = g_guarded;
    termios tio;
    if (t.have_termios && tcgetattr(t.in_fd, &tio) == 0) {
        apply_input_mode_bits(tio, g_input_mode.load());
        tcsetattr(t.in_fd, TCSANOW, &tio);
    }
    if (t.out_tty && g_mouse_on.load()) write_text(kMouseTrackingOn);
}

void set_blocked(int sig, bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Runs the signal's default action; returns only when that action lets the process go on.
void raise_by_default(int sig) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    set_blocked(sig, false);
    raise(sig);
}

void on_exit_signal(int sig) {
    restore_terminal();
    raise_by_default(sig);
}

bool same_handler(const struct sigaction &a, const struct sigaction &b) {
    const bool info = (a.sa_flags & SA_SIGINFO) != 0;
    if (info != ((b.sa_flags & SA_SIGINFO) != 0)) return false;
    return info ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

// The kernel has handed SIGTSTP to a stop handler of ours that has not ended: the action is
// the default from that moment until the handler puts ours back.
bool stop_handler_runs() {
    if (!g_stop_previous.ours) return false;
    struct sigaction now{};
    return sigaction(SIGTSTP, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == SIG_DFL;
}

bool continue_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

void mark_stop_handler(unsigned number) {
    unsigned seen = g_marked.load();
    while (seen < number && !g_marked.compare_exchange_weak(seen, number)) {
    }
}

// What a continue does: the stop is held again (unless another continue is pending, whose
// handler will), the terminal is prepared and the next frame repaints. While a stop handler
// runs, that handler does all of it when it ends and nothing is held here, so the trace of a
// continue sent after its stop signal stays. A hold that such a handler's signal overtook
// marks the handler.
void continue_step() {
    g_steps.fetch_add(1);
    if (stop_handler_runs()) {
        g_continued.store(true);
    } else {
        if (!continue_pending()) hold_stop();
        const unsigned running = g_stops_ended.load();
        if (stop_handler_runs()) mark_stop_handler(running);
        prepare_again();
    }
    g_steps.fetch_sub(1);
}

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Waits for the continue steps in progress on other threads (a step's thread never runs a
// stop handler meanwhile: both block every signal). False when one outlasts the bound.
bool continue_steps_end() {
    const int64_t start = monotonic_ns();
    while (g_steps.load() != 0) {
        if (monotonic_ns() - start > kStepWaitNs) return false;
        sched_yield();
    }
    return true;
}

// Stops as by default unless a continue came since the stop was held. Without the held
// stop, the signal is raised again (its action is the default here).
void stop_as_by_default(int sig) {
    if (let_held_stop_act()) return;
    set_blocked(sig, false);
    raise(sig);
    set_blocked(sig, true);
}

// SIGTSTP, with the action the default from the moment it was taken (a second one stops the
// process as by default meanwhile). Unless a continue came after it, the terminal is restored
// and the process stops; then the handler is ours again, and the continue step prepares the
// terminal whatever ended the stop: a continue (whose handler may have run on another thread
// meanwhile), a continue that came first and skipped the stop, or the kernel discarding the
// stop of an orphaned process group, after which none comes.
void on_stop_signal(int sig) {
    const int saved_errno = errno;
    g_stop_handlers.fetch_add(1);
    const unsigned number = g_stops_ended.load();
    if (continue_steps_end() && g_marked.load() != number) {
        restore_terminal();
        stop_as_by_default(sig);
    }
    if (void (*hook)() = g_stop_hook.load()) hook();
    g_stops_ended.fetch_add(1);
    if (g_releasing.load()) {
        g_stop_left.store(true);
    } else {
        sigaction(sig, &g_stop_previous.mine, nullptr);
    }
    continue_step();
    g_stop_handlers.fetch_sub(1);
    errno = saved_errno;
}

// Runs what was installed before, as it would have run.
void run_previous(const struct sigaction &prev, int sig, siginfo_t *info, void *context) {
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
}

void on_size_signal(int sig, siginfo_t *info, void *context) {
    const int saved_errno = errno;
    g_size_signal.store(true);
    run_previous(g_size_previous.action, sig, info, context);
    errno = saved_errno;
}

void on_continue_signal(int sig, siginfo_t *info, void *context) {
    const int saved_errno = errno;
    continue_step();
    run_previous(g_continue_previous.action, sig, info, context);
    errno = saved_errno;
}

bool is_default(const struct sigaction &a) {
    return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_DFL;
}

struct sigaction plain_action(void (*fn)(int), int flags) {
    struct sigaction a{};
    a.sa_handler = fn;
    a.sa_flags = flags;
    sigfillset(&a.sa_mask);  // nothing else runs in between
    return a;
}

struct sigaction info_action(void (*fn)(int, siginfo_t *, void *), bool mask_all) {
    struct sigaction a{};
    a.sa_sigaction = fn;
    a.sa_flags = SA_SIGINFO | SA_RESTART;
    if (mask_all) {
        sigfillset(&a.sa_mask);
    } else {
        sigemptyset(&a.sa_mask);
    }
    return a;
}

// Installs `mine` for sig, where only_default asks, only when the program left the default.
void take(int sig, Previous &p, const struct sigaction &mine, bool only_default) {
    p.ours = false;
    p.mine = mine;
    if (sigaction(sig, nullptr, &p.action) != 0) return;
    if (only_default && !is_default(p.action)) return;  // the program chose what it does
    p.ours = sigaction(sig, &mine, nullptr) == 0;
}

// Puts the earlier action back when the signal still runs our handler.
void put_back(int sig, Previous &p) {
    if (!p.ours) return;
    p.ours = false;
    struct sigaction now{};
    if (sigaction(sig, nullptr, &now) != 0 || !same_handler(now, p.mine)) return;
    sigaction(sig, &p.action, nullptr);
}

// SIGTSTP's earlier action back, whatever stop handler runs meanwhile. Once the release is
// known, a handler that ends leaves the action alone; one that ended before installed ours
// again, which is swapped for the earlier action once no handler runs. The default found
// while none runs is that of a handler the kernel handed the signal to and that has not begun:
// its end is waited for (or, should it not begin in time, it leaves the default).
void put_back_stop() {
    Previous &p = g_stop_previous;
    if (!p.ours.load()) return;
    g_releasing.store(true);
    int64_t default_since = -1;
    for (;;) {
        if (g_stop_handlers.load() == 0) {
            if (g_stop_left.load()) break;
            struct sigaction now{};
            if (sigaction(SIGTSTP, nullptr, &now) != 0) break;
            if (same_handler(now, p.mine)) {
                struct sigaction swapped{};
                if (sigaction(SIGTSTP, &p.action, &swapped) != 0 || same_handler(swapped, p.mine))
                    break;
            } else if (!is_default(now)) {
                break;  // the program installed its own since: it stays
            } else if (default_since < 0) {
                default_since = monotonic_ns();
            } else if (monotonic_ns() - default_since > kHandlerStartWaitNs) {
                break;
            }
        }
        sched_yield();
    }
    p.ours.store(false);
}

// SIGTSTP, where its action is the default, before SIGCONT (whose handler reads whether the
// stop is ours). The stop is held before the handler can run, so no hold comes after a stop
// signal the handler took.
void take_stop() {
    struct sigaction now{};
    const bool free = sigaction(SIGTSTP, nullptr, &now) == 0 && is_default(now);
    if (free) start_held_stop();
    take(SIGTSTP, g_stop_previous, plain_action(on_stop_signal, SA_RESTART | SA_RESETHAND),
         true);
    if (free && !g_stop_previous.ours) end_held_stop();
}

}  // namespace

void guard_terminal_signals(int in_fd, int out_fd, const termios *restore) {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (g_active) return;
    g_guarded.in_fd = in_fd;
    g_guarded.out_fd = out_fd;
    g_guarded.have_termios = restore != nullptr;
    if (restore) g_guarded.tio = *restore;
    g_guarded.out_tty = isatty(out_fd) == 1;
    g_releasing.store(false);
    g_stop_left.store(false);
    for (int i = 0; i < 2; ++i)
        take(kExitSignals[i], g_exit_previous[i], plain_action(on_exit_signal, 0), true);
    take_stop();
    take(SIGCONT, g_continue_previous, info_action(on_continue_signal, true), false);
    take(SIGWINCH, g_size_previous, info_action(on_size_signal, false), false);
    g_left.store(false);
    g_active = true;
}

void release_terminal_signals() {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (!g_active) return;
    for (int i = 0; i < 2; ++i) put_back(kExitSignals[i], g_exit_previous[i]);
    put_back(SIGCONT, g_continue_previous);
    put_back(SIGWINCH, g_size_previous);
    put_back_stop();  // last: it may wait for a stop handler, which needs the held stop
    end_held_stop();
    g_active = false;
}

void set_stop_handler_hook(void (*hook)()) { g_stop_hook.store(hook); }

bool terminal_signals_guarded() {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    return g_active;
}

void note_mouse_tracking(bool on) { g_mouse_on.store(on); }

void note_input_mode(uint32_t word) { g_input_mode.store(word); }

// Read before they are cleared: a frame finds them unset almost always, and a plain read
// costs less than the exchange. A note set between the two is taken by the exchange.
bool take_window_size_signal_note() {
    return g_size_signal.load() && g_size_signal.exchange(false);
}

bool take_continue_signal_note() {
    return g_continued.load() && g_continued.exchange(false);
}

void note_terminal_left() {
    if (!g_left.load()) g_left.store(true);
}

// Under the guard's lock, so the guarded state stays; SIGTTOU is blocked meanwhile, so a
// move to the background right after the check never stops the process for the settings.
bool prepare_terminal_if_left() {
    if (!g_left.load()) return false;
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (!g_active || !owns_terminal() || !g_left.exchange(false)) return false;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    prepare_again();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

}  // namespace dulm
