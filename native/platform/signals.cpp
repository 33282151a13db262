// Signal handlers of the prepared terminal. The handlers do only what is safe in a handler
// (tcgetattr, tcsetattr, tcgetpgrp, poll, write, sigaction, the signal masks, raise, a
// zero-time wait for a signal, the continue witness, the threads' masks) on state written
// before they were installed, or atomics. They run with every other signal blocked, SIGTTOU
// too, so their own terminal settings never stop the process. A continue handler marks the
// stop handlers it finds on other threads, and a stop handler waits for the continue
// handlers it finds, so a continue that came after the stop signal was taken is never lost
// to the order in which the threads run their handlers.
#include "signals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "continue_witness.h"
#include "terminal_modes.h"
#include "thread_masks.h"

namespace dulm {

namespace {

// Pen reset, the cursor on the last row (which frames never draw) and shown: where the
// shell goes on.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[999;1H\x1b[?25h";
constexpr int kExitWriteWaitMs = 100;  // how long a full output may delay dying or stopping
constexpr int kExitSignals[] = {SIGTERM, SIGHUP};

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
std::atomic<unsigned> g_continues{0};  // runs of the continue handler
// A stop handler a continue handler found running (or about to), as its thread id in the
// high half and the continue's run in the low half; and the runs counted when the last stop
// handler ended, so a mark made before that is stale.
std::atomic<uint64_t> g_stop_mark{0};
std::atomic<unsigned> g_continues_at_stop_end{0};
// Set when the process was seen out of front (a continue there included), and cleared each
// time the terminal is prepared again. A restore before a stop leaves it: the process stops
// in front, and a thread that runs on until the stop must not prepare the terminal again.
std::atomic<bool> g_left{false};

// The action found before the guard and ours; `ours` tells that ours was installed.
struct Previous {
    struct sigaction action{};
    struct sigaction mine{};
    bool ours = false;
};
Previous g_exit_previous[2];
Previous g_stop_previous;
Previous g_size_previous;
Previous g_continue_previous;
Previous g_ping_previous;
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

// The settings as found, mouse tracking off, the cursor where the shell goes on; false when
// the terminal was left to the foreground job.
bool restore_terminal() {
    if (!owns_terminal()) return false;
    const Guarded &t = g_guarded;
    if (t.have_termios) tcsetattr(t.in_fd, TCSANOW, &t.tio);
    if (t.out_tty) {
        if (g_mouse_on.load()) write_text(kMouseTrackingOff);
        write_text(kLeaveScreen);
    }
    return true;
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

void set_default_action(int sig) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

// Runs the signal's default action; returns only when that action lets the process go on.
void raise_by_default(int sig) {
    set_default_action(sig);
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

// Each handler of ours lets one signal in, whose handler only notes: the mask the kernel
// sets on a thread that runs it tells which handler runs there (or is about to, its signal
// taken), while no engine thread and no other handler of ours lets either in.
constexpr int kStopLetsIn = SIGURG;  // the ping below
constexpr int kContinueLetsIn = SIGWINCH;

bool handler_mask(uint64_t blocked, int lets_in) {
    const auto has = [blocked](int sig) { return ((blocked >> (sig - 1)) & 1) != 0; };
    for (int sig : {SIGTSTP, SIGCONT, SIGHUP, SIGTERM, SIGINT, SIGCHLD, SIGUSR1, SIGALRM,
                    kStopLetsIn, kContinueLetsIn})
        if (has(sig) == (sig == lets_in)) return false;
    return true;
}

// "/proc/self/task/<tid>/status", written by hand: the formatting functions are not safe in
// a handler.
void status_path(pid_t tid, char (&path)[64]) {
    static constexpr char kHead[] = "/proc/self/task/";
    static constexpr char kTail[] = "/status";
    char digits[16];
    int n = 0;
    for (unsigned v = unsigned(tid); n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
    size_t at = 0;
    for (char c : kHead)
        if (c) path[at++] = c;
    while (n > 0) path[at++] = digits[--n];
    for (char c : kTail) path[at++] = c;  // the terminating NUL too
}

bool runs_handler(pid_t tid, int lets_in) {
    char path[64];
    status_path(tid, path);
    uint64_t blocked = 0;
    return read_status_mask(path, "\nSigBlk:", &blocked) && handler_mask(blocked, lets_in);
}

void mark_stop(pid_t tid, unsigned run) {
    g_stop_mark.store(uint64_t(uint32_t(tid)) << 32 | run);
}

// The continue run that pings the threads now, for the ping handler to mark with.
std::atomic<unsigned> g_ping_run{0};
bool g_ping_ours = false;  // the ping signal's handler is ours (its action was the default)

bool blocks(uint64_t blocked, int sig) { return ((blocked >> (sig - 1)) & 1) != 0; }

// Marks a thread that runs the stop handler; pings one that may take a stop signal or
// runs a handler that lets the ping in. A thread that took its stop signal before this
// continue came, whose stop handler has not begun, runs the ping inside it first.
void mark_or_ping(pid_t tid, void *run) {
    char path[64];
    status_path(tid, path);
    uint64_t blocked = 0;
    if (!read_status_mask(path, "\nSigBlk:", &blocked)) return;
    if (handler_mask(blocked, kStopLetsIn)) mark_stop(tid, *static_cast<unsigned *>(run));
    if (g_ping_ours && (!blocks(blocked, SIGTSTP) || !blocks(blocked, kStopLetsIn)))
        syscall(SYS_tgkill, getpid(), tid, kStopLetsIn);
}

// A continue marks the stop handlers that run on other threads, their stop signal taken
// before the continue came (whether or not their first step has run yet): they do not stop.
void mark_stops_in_flight(unsigned run) {
    g_ping_run.store(run);
    for_each_other_thread(mark_or_ping, &run);
}

// The ping interrupted a stop handler on this thread: a continue came after its stop signal.
void on_ping_signal(int, siginfo_t *, void *context) {
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
    const sigset_t &was = uc->uc_sigmask;
    if (sigismember(&was, SIGTSTP) == 1 && sigismember(&was, kStopLetsIn) == 0 &&
        sigismember(&was, SIGCONT) == 1 && sigismember(&was, kContinueLetsIn) == 1)
        mark_stop(own_thread_id(), g_ping_run.load());
}

void note_if_continuing(pid_t tid, void *found) {
    if (runs_handler(tid, kContinueLetsIn)) *static_cast<bool *>(found) = true;
}

bool continue_handler_elsewhere() {
    bool found = false;
    for_each_other_thread(note_if_continuing, &found);
    return found;
}

// Waits while a continue handler runs on another thread (its continue taken, so it counts
// and marks before the stop goes on); a handler that never ends is waited for about a
// fifth of a second.
void wait_for_continue_handlers() {
    constexpr int kLooks = 10000;
    for (int i = 0; i < kLooks && continue_handler_elsewhere(); ++i) sched_yield();
}

// Whether a continue found this thread's stop handler running since the last one ended.
bool marked_by_a_continue() {
    const uint64_t mark = g_stop_mark.load();
    if (pid_t(mark >> 32) != own_thread_id()) return false;
    return int(unsigned(mark) - g_continues_at_stop_end.load()) > 0;
}

// Whether the continue handler has run since `seen` (on any thread), or is about to.
bool continue_handled(unsigned seen) {
    wait_for_continue_handlers();
    if (g_continues.load() != seen || marked_by_a_continue()) return true;
    struct sigaction now{};
    if (sigaction(SIGCONT, nullptr, &now) != 0 || !same_handler(now, g_continue_previous.mine))
        return false;
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// Takes back a stop signal raised while blocked here, before it acts.
void take_back(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    const timespec now{0, 0};
    sigtimedwait(&set, nullptr, &now);  // this thread's own pending signal comes first
}

// The witness, read as the stop signal taken at `seen` begins: armed, or armed again when
// the continue that went since came before the stop (the stop discarded it), so that from
// here on every continue shows. 1 when armed, -1 without a witness, 0 when a continue came
// after the stop.
int witness_from_the_stop(unsigned seen) {
    const int witness = continue_witness_armed();
    if (witness != 0) return witness;
    if (continue_handled(seen)) return 0;
    arm_continue_witness();
    return 1;
}

// Stops as by default unless a continue came after the stop signal taken at `seen`: the last
// signal decides. Sending a stop signal discards a pending continue, and a continue discards
// pending stop signals, so the stop is raised while blocked here and acts only when no
// continue showed before: one after that takes the pending stop back itself, and one between
// the check and the raise, which the raise discards, has disarmed the witness.
void stop_unless_continued(int sig, unsigned seen, int witness) {
    set_default_action(sig);
    if (witness == 0 || continue_handled(seen)) return;
    raise(sig);
    if (continue_witness_armed() == 0 || continue_handled(seen)) return take_back(sig);
    set_blocked(sig, false);  // the stop, unless a continue took it back meanwhile
    set_blocked(sig, true);
}

// Restores the terminal and stops as by default; once continued, ours again. The terminal
// is prepared again here whatever ended the stop: a continue (whose handler may have run on
// another thread before the restore), a continue that came first and skipped the stop, or
// the kernel discarding the stop of an orphaned process group, after which none comes.
void on_stop_signal(int sig) {
    const int saved_errno = errno;
    const unsigned seen = g_continues.load();
    const int witness = witness_from_the_stop(seen);
    const bool restored = restore_terminal();
    stop_unless_continued(sig, seen, witness);
    sigaction(sig, &g_stop_previous.mine, nullptr);
    if (restored) prepare_again();
    g_continues_at_stop_end.store(g_continues.load());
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
    mark_stops_in_flight(g_continues.load() + 1);  // before the count shows this run
    g_continues.fetch_add(1);
    arm_continue_witness();  // for the next stop: armed well before it comes
    prepare_again();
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

struct sigaction stop_action() {
    struct sigaction a = plain_action(on_stop_signal, SA_RESTART);
    sigdelset(&a.sa_mask, kStopLetsIn);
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

struct sigaction continue_action() {
    struct sigaction a = info_action(on_continue_signal, true);
    sigdelset(&a.sa_mask, kContinueLetsIn);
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

}  // namespace

void guard_terminal_signals(int in_fd, int out_fd, const termios *restore) {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (g_active) return;
    g_guarded.in_fd = in_fd;
    g_guarded.out_fd = out_fd;
    g_guarded.have_termios = restore != nullptr;
    if (restore) g_guarded.tio = *restore;
    g_guarded.out_tty = isatty(out_fd) == 1;
    for (int i = 0; i < 2; ++i)
        take(kExitSignals[i], g_exit_previous[i], plain_action(on_exit_signal, 0), true);
    take(SIGCONT, g_continue_previous, continue_action(), false);
    take(SIGTSTP, g_stop_previous, stop_action(), true);
    take(SIGWINCH, g_size_previous, info_action(on_size_signal, false), false);
    take(kStopLetsIn, g_ping_previous, info_action(on_ping_signal, true), true);
    g_ping_ours = g_ping_previous.ours;
    if (g_stop_previous.ours) start_continue_witness();
    g_left.store(false);
    g_active = true;
}

void release_terminal_signals() {
    std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (!g_active) return;
    for (int i = 0; i < 2; ++i) put_back(kExitSignals[i], g_exit_previous[i]);
    put_back(SIGTSTP, g_stop_previous);
    put_back(SIGCONT, g_continue_previous);
    put_back(SIGWINCH, g_size_previous);
    put_back(kStopLetsIn, g_ping_previous);
    stop_continue_witness();
    g_active = false;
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
