// The frame benchmarks' terminal: a pipe drained in batches, as a terminal reads.
#include "pipe_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace frame_bench {

std::vector<int> allowed_cpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    return cpus;
}

void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

Drain::Drain(int fd, int cpu) : fd_(fd), thread_([this, cpu] {
    if (cpu >= 0) pin_to(cpu);
    run();
}) {}

Drain::~Drain() { thread_.join(); }

uint64_t Drain::settled() {
    int pending = 1;
    while (ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0) usleep(200);
    usleep(2000);  // the last read's count lands
    return bytes_.load();
}

// Reads in batches, as a terminal does: a writer finds room in the pipe and wakes nobody,
// so a frame pays for its write and not for a reader's wake-up.
void Drain::run() {
    static char buf[1 << 16];
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            bytes_ += uint64_t(n);
        } else if (n == 0) {
            return;
        } else if (errno == EAGAIN) {
            usleep(100);
        } else if (errno != EINTR) {
            return;
        }
    }
}

void PipeConsole::set_input(int in_fd) {
    reader_.reset(in_fd >= 0 ? new dulm::PosixConsole(in_fd, null_fd_) : nullptr);
}

int PipeConsole::wait_input(uint32_t ms) {
    if (reader_) return reader_->wait_input(ms);
    sleep_ms(ms);
    return 0;
}

int PipeConsole::read_input(dulm::InputRecord *out, int max) {
    return reader_ ? reader_->read_input(out, max) : 0;
}

PipeTerminal::PipeTerminal() {
    null_fd_ = open("/dev/null", O_RDWR);
    if (null_fd_ < 0 || pipe(pipe_fds_) != 0) {
        std::perror("bench");
        return;
    }
    fcntl(pipe_fds_[1], F_SETPIPE_SZ, 1 << 20);  // room for a few full frames
    console_ = new PipeConsole(null_fd_, pipe_fds_[1]);
    dulm::set_console(console_);
    const std::vector<int> cpus = allowed_cpus();
    if (cpus.size() >= 2) pin_to(cpus.front());
    drain_ = new Drain(pipe_fds_[0], cpus.size() >= 2 ? cpus.back() : -1);
    ok_ = true;
}

PipeTerminal::~PipeTerminal() {
    if (pipe_fds_[1] >= 0) close(pipe_fds_[1]);  // the reader sees the end and stops
    delete drain_;
    if (console_) dulm::set_console(nullptr);
    delete console_;
    if (pipe_fds_[0] >= 0) close(pipe_fds_[0]);
    if (null_fd_ >= 0) close(null_fd_);
}

}  // namespace frame_bench
