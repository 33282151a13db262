// What the frame benchmarks share: a console that says it is a terminal of a given size and
// writes to a pipe, a thread that drains the pipe, and the cores the process may run on.
#ifndef DULM_BENCH_PIPE_TERMINAL_H
#define DULM_BENCH_PIPE_TERMINAL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/dulm.h"
#include "platform/console.h"
#include "platform/posix_console.h"

namespace frame_bench {

// A terminal of a given size: output to `out_fd`, and no input unless one is given (the slave
// of a pseudo-terminal the benchmark writes input to, waited for, read and decoded by the
// real console's reader, as a program's terminal is; it is not the process's controlling
// terminal, so it is read whatever the foreground).
class PipeConsole final : public dulm::Console {
public:
    PipeConsole(int null_fd, int out_fd) : real_(null_fd, out_fd), null_fd_(null_fd) {}
    void set_size(int w, int h) { w_ = w, h_ = h; }
    // Input read from `in_fd` from now on; -1 for none again.
    void set_input(int in_fd);

    bool stdin_is_tty() override { return false; }
    bool stdout_is_tty() override { return true; }
    bool get_input_mode(uint32_t *m) override { return real_.get_input_mode(m); }
    bool set_input_mode(uint32_t m) override { return real_.set_input_mode(m); }
    bool get_output_mode(uint32_t *m) override { return real_.get_output_mode(m); }
    bool set_output_mode(uint32_t m) override { return real_.set_output_mode(m); }
    uint32_t get_input_code_page() override { return 65001; }
    bool set_input_code_page(uint32_t) override { return true; }
    uint32_t get_output_code_page() override { return 65001; }
    bool set_output_code_page(uint32_t) override { return true; }
    bool window_size(int *w, int *h) override {
        *w = w_, *h = h_;
        return true;
    }
    int wait_input(uint32_t ms) override;
    int read_input(dulm::InputRecord *out, int max) override;
    bool take_cursor_report(int32_t *, int32_t *) override { return false; }
    bool write_output(const void *data, size_t len) override {
        return real_.write_output(data, len);
    }
    void set_stdout_unbuffered() override {}
    uint64_t tick_ms() override { return real_.tick_ms(); }
    int64_t counter() override { return real_.counter(); }
    int64_t counter_frequency() override { return real_.counter_frequency(); }
    void sleep_ms(uint32_t ms) override { real_.sleep_ms(ms); }

private:
    dulm::PosixConsole real_;
    int null_fd_;
    // Set and dropped only while no input thread runs.
    std::unique_ptr<dulm::PosixConsole> reader_;
    int w_ = 80, h_ = 24;
};

// The CPUs the process may run on: the frames run on the first, the pipe's reader on the
// last, so that the reader never takes the frames' core.
std::vector<int> allowed_cpus();
void pin_to(int cpu);

// Reads the pipe until it is closed, so writers never block, and counts what it read.
class Drain {
public:
    Drain(int fd, int cpu);
    ~Drain();
    // Bytes read so far, once the pipe is empty (called after the writers stopped).
    uint64_t settled();

private:
    void run();
    int fd_;
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

// A pipe drained on the last allowed core, the console writing to it, and the frames
// pinned to the first core: the set-up every frame benchmark runs in.
class PipeTerminal {
public:
    PipeTerminal();
    ~PipeTerminal();
    bool ok() const { return ok_; }
    PipeConsole &console() { return *console_; }
    Drain &drain() { return *drain_; }
    int out_fd() const { return pipe_fds_[1]; }

private:
    bool ok_ = false;
    int null_fd_ = -1;
    int pipe_fds_[2] = {-1, -1};
    PipeConsole *console_ = nullptr;
    Drain *drain_ = nullptr;
};

}  // namespace frame_bench

#endif
