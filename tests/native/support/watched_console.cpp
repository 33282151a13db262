/*
 * Counts each wait and read, then passes it to the inner console or, once told to, returns the
 * stored answer.
 */
#include "watched_console.h"

void WatchedConsole::answer_at_once(int wait, int read) {
    wait_answer_.store(wait);
    read_answer_.store(read);
    // Set last, so a thread that sees the flag also sees both answers.
    at_once_.store(true);
}

double WatchedConsole::waiter_cpu_ms() const {
    if (!have_clock_.load()) return -1;
    timespec ts{};
    if (clock_gettime(clock_.load(), &ts) != 0) return -1;
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int WatchedConsole::wait_input(uint32_t timeout_ms) {
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
        clock_.store(clock);
        // Set after the clock, so waiter_cpu_ms never uses an unset one.
        have_clock_.store(true);
    }
    waits_.fetch_add(1);
    if (at_once_.load()) return wait_answer_.load();
    return inner_.wait_input(timeout_ms);
}

int WatchedConsole::read_input(dulm::InputRecord *out, int max) {
    reads_.fetch_add(1);
    if (at_once_.load()) return read_answer_.load();
    return inner_.read_input(out, max);
}
