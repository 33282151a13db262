// Locks, once, clocks, threads, the failing-on-demand allocator and engine messages.
#include "platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <signal.h>
#include <unistd.h>

extern "C" {

void dulm_lock_enter(DulmRecursiveLock *lock) { pthread_mutex_lock(&lock->mutex); }
int dulm_lock_try_enter(DulmRecursiveLock *lock) { return dulm_lock_try_enter_inline(lock); }
void dulm_lock_leave(DulmRecursiveLock *lock) { dulm_lock_leave_inline(lock); }
void dulm_mutex_enter(DulmMutex *m) { pthread_mutex_lock(&m->mutex); }
void dulm_mutex_leave(DulmMutex *m) { pthread_mutex_unlock(&m->mutex); }
void dulm_once(DulmOnce *once, void (*fn)(void)) { pthread_once(once, fn); }

int64_t dulm_platform_counter(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int64_t dulm_platform_counter_frequency(void) { return 1000000000LL; }

uint64_t dulm_platform_tick_ms(void) { return (uint64_t)(dulm_platform_counter() / 1000000LL); }

void dulm_platform_sleep_ms(uint32_t ms) {
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// An engine thread starts with the signals from outside blocked, so their handlers run on
// the program's own threads: a continue that comes while a stop's handler runs waits for it
// there, rather than running beside it on an engine thread. Faults stay deliverable to the
// thread that caused them, and so do the terminal's stops of a read or write from the
// background, which the system makes as it always does.
int dulm_thread_start(DulmThread *t, void *(*fn)(void *), void *arg) {
    sigset_t blocked, before;
    sigfillset(&blocked);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGPIPE, SIGTTIN,
                    SIGTTOU})
        sigdelset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    const int failed = pthread_create(&t->thread, nullptr, fn, arg);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed != 0) {
        t->started = 0;
        return -1;
    }
    t->started = 1;
    return 0;
}

namespace {
thread_local bool t_read_stops_blocked = false;
}  // namespace

void dulm_thread_block_read_stops(void) {
    if (t_read_stops_blocked) return;
    sigset_t ttin;
    sigemptyset(&ttin);
    sigaddset(&ttin, SIGTTIN);
    t_read_stops_blocked = pthread_sigmask(SIG_BLOCK, &ttin, nullptr) == 0;
}

int dulm_thread_read_stops_blocked(void) { return t_read_stops_blocked ? 1 : 0; }

void dulm_thread_join(DulmThread *t) {
    if (t->started) {
        pthread_join(t->thread, nullptr);
        t->started = 0;
    }
}

}  // extern "C"

namespace {
std::atomic<uint64_t> g_alloc_calls{0};
std::atomic<uint64_t> g_fail_at{0};  // absolute call number that fails; 0 = never
std::atomic<uint64_t> g_messages{0};

bool alloc_should_fail() {
    uint64_t n = g_alloc_calls.fetch_add(1) + 1;
    uint64_t at = g_fail_at.load();
    if (at != 0 && n == at) {
        g_fail_at.store(0);
        return true;
    }
    return false;
}
}  // namespace

extern "C" {

void *dulm_malloc(size_t size) { return alloc_should_fail() ? nullptr : std::malloc(size); }

void *dulm_calloc(size_t count, size_t size) {
    return alloc_should_fail() ? nullptr : std::calloc(count, size);
}

void *dulm_realloc(void *ptr, size_t size) {
    return alloc_should_fail() ? nullptr : std::realloc(ptr, size);
}

void dulm_free(void *ptr) { std::free(ptr); }

char *dulm_strdup(const char *s) {
    size_t n = std::strlen(s) + 1;
    char *copy = static_cast<char *>(dulm_malloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

int dulm_alloc_refused(void) { return alloc_should_fail() ? 1 : 0; }

void dulm_alloc_fail_at(uint64_t nth) {
    g_fail_at.store(nth == 0 ? 0 : g_alloc_calls.load() + nth);
}

uint64_t dulm_alloc_calls(void) { return g_alloc_calls.load(); }

uint64_t dulm_platform_physical_memory(void) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return uint64_t(pages) * uint64_t(page);
}

void dulm_message(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
    g_messages.fetch_add(1);
}

uint64_t dulm_message_count(void) { return g_messages.load(); }

}  // extern "C"
