// The witness thread waits on a pipe until it is stopped; the handlers arm it with tgkill and
// read its pending set from /proc/self/task/<tid>/status, both safe in a handler.
#include "continue_witness.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "thread_masks.h"

namespace dulm {

namespace {

// A stop signal, which the witness blocks: sent to the witness alone, it stays pending there.
constexpr int kWitnessSignal = SIGTTIN;

std::atomic<pid_t> g_tid{0};
char g_status_path[64];  // written before g_tid is set
pthread_t g_thread;
int g_wake[2] = {-1, -1};   // the witness ends when the write end closes
int g_ready[2] = {-1, -1};  // it tells its thread id here

void *witness_main(void *) {
    const pid_t tid = pid_t(syscall(SYS_gettid));
    ssize_t w;
    do {
        w = write(g_ready[1], &tid, sizeof tid);
    } while (w < 0 && errno == EINTR);
    char byte;
    while (read(g_wake[0], &byte, 1) < 0 && errno == EINTR) {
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
    const bool started = pthread_create(&g_thread, nullptr, witness_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

pid_t read_tid() {
    pid_t tid = 0;
    ssize_t r;
    do {
        r = read(g_ready[0], &tid, sizeof tid);
    } while (r < 0 && errno == EINTR);
    return r == sizeof tid ? tid : 0;
}

}  // namespace

bool start_continue_witness() {
    if (g_tid.load() != 0) return true;
    if (pipe2(g_wake, O_CLOEXEC) != 0) return false;
    if (pipe2(g_ready, O_CLOEXEC) != 0 || !start_thread()) {
        close_pair(g_wake);
        close_pair(g_ready);
        return false;
    }
    const pid_t tid = read_tid();
    close_pair(g_ready);
    std::snprintf(g_status_path, sizeof g_status_path, "/proc/self/task/%d/status", int(tid));
    if (tid > 0) g_tid.store(tid);
    arm_continue_witness();
    if (continue_witness_armed() == 1) return true;
    stop_continue_witness();
    return false;
}

void stop_continue_witness() {
    if (g_wake[1] < 0) return;
    g_tid.store(0);
    close(g_wake[1]);
    g_wake[1] = -1;
    pthread_join(g_thread, nullptr);
    close_pair(g_wake);
}

void arm_continue_witness() {
    const pid_t tid = g_tid.load();
    if (tid > 0) syscall(SYS_tgkill, getpid(), tid, kWitnessSignal);
}

int continue_witness_armed() {
    if (g_tid.load() <= 0) return -1;
    uint64_t mask = 0;
    if (!read_status_mask(g_status_path, "\nSigPnd:", &mask)) return -1;
    return (mask >> (kWitnessSignal - 1)) & 1 ? 1 : 0;
}

}  // namespace dulm
