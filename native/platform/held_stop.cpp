// The holding thread waits on a pipe for a request to let the stop act; the handlers hold the
// stop with tgkill, read the thread's pending set from /proc/self/task/<tid>/status and talk
// to it with read and write, all safe in a handler.
#include "held_stop.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "thread_masks.h"

namespace dulm {

namespace {

constexpr int kHeld = SIGTSTP;  // the shell is told the process stopped as by Ctrl-Z

std::atomic<pid_t> g_tid{0};
pid_t g_pid = 0;         // the process the thread runs in; written before g_tid is set
char g_status_path[64];  // written before g_tid is set
pthread_t g_thread;
int g_ask[2] = {-1, -1};   // requests to let the stop act; the thread ends when it closes
int g_done[2] = {-1, -1};  // the thread's id at its start, then a byte per request carried out

bool write_byte(int fd, const void *data, size_t n) {
    ssize_t w;
    do {
        w = write(fd, data, n);
    } while (w < 0 && errno == EINTR);
    return w == ssize_t(n);
}

bool read_bytes(int fd, void *data, size_t n) {
    ssize_t r;
    do {
        r = read(fd, data, n);
    } while (r < 0 && errno == EINTR);
    return r == ssize_t(n);
}

bool default_action() {
    struct sigaction now{};
    return sigaction(kHeld, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == SIG_DFL;
}

// Unblocking the held signal lets the kernel act on it here: the process stops, unless a
// continue discarded it; the call returns once the process runs again. Never while a handler
// is installed, which would run on this thread.
void let_act() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, kHeld);
    if (default_action()) {
        pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        pthread_sigmask(SIG_BLOCK, &held, nullptr);
    }
}

void *holder_main(void *) {
    const pid_t tid = pid_t(syscall(SYS_gettid));
    if (!write_byte(g_done[1], &tid, sizeof tid)) return nullptr;
    char byte;
    while (read_bytes(g_ask[0], &byte, 1)) {
        let_act();
        if (!write_byte(g_done[1], &byte, 1)) break;
    }
    return nullptr;
}

void close_pair(int (&fds)[2]) {
    for (int &fd : fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// The thread starts with every signal blocked, so none is ever handled there.
bool start_thread() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const bool started = pthread_create(&g_thread, nullptr, holder_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

// The thread, in this process; 0 where there is none (a forked child has none).
pid_t holder() {
    const pid_t tid = g_tid.load();
    return tid > 0 && getpid() == g_pid ? tid : 0;
}

}  // namespace

bool start_held_stop() {
    if (holder()) return true;
    if (g_tid.load() != 0) {  // the thread of the process this one was forked from
        g_tid.store(0);
        close_pair(g_ask);
        close_pair(g_done);
    }
    if (pipe2(g_ask, O_CLOEXEC) != 0) return false;
    if (pipe2(g_done, O_CLOEXEC) != 0 || !start_thread()) {
        close_pair(g_ask);
        close_pair(g_done);
        return false;
    }
    pid_t tid = 0;
    const bool told = read_bytes(g_done[0], &tid, sizeof tid);
    g_pid = getpid();
    std::snprintf(g_status_path, sizeof g_status_path, "/proc/self/task/%d/status", int(tid));
    if (told && tid > 0) g_tid.store(tid);
    hold_stop();
    if (stop_is_held() == 1) return true;
    end_held_stop();
    return false;
}

void end_held_stop() {
    if (g_ask[1] < 0) return;
    g_tid.store(0);
    close(g_ask[1]);
    g_ask[1] = -1;
    pthread_join(g_thread, nullptr);
    close_pair(g_ask);
    close_pair(g_done);
}

void hold_stop() {
    if (const pid_t tid = holder()) syscall(SYS_tgkill, g_pid, tid, kHeld);
}

int stop_is_held() {
    if (!holder()) return -1;
    uint64_t mask = 0;
    if (!read_status_mask(g_status_path, "\nSigPnd:", &mask)) return -1;
    return (mask >> (kHeld - 1)) & 1 ? 1 : 0;
}

bool let_held_stop_act() {
    if (!holder()) return false;
    char byte = 's';
    return write_byte(g_ask[1], &byte, 1) && read_bytes(g_done[0], &byte, 1);
}

}  // namespace dulm
