// Input fed to a program as a terminal sends it: a pseudo-terminal whose slave passes bytes
// as they come (raw), the program reading the slave and the bench writing to the master; and
// the SGR 1006 reports of the pointer that a terminal writes.
#ifndef DULM_BENCH_PTY_INPUT_H
#define DULM_BENCH_PTY_INPUT_H

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace frame_bench {

struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave >= 0 && tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    bool ok() const { return master >= 0 && slave >= 0; }
    void send(const std::string &bytes) const {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return;
            at += size_t(n);
        }
    }
};

// An SGR 1006 pointer report at a zero-based cell: `code` 0 a left press (or its release,
// with `release`), 32 a motion with the left button held, 35 a motion without a button.
inline std::string sgr_report(int code, int x, int y, bool release = false) {
    char b[40];
    std::snprintf(b, sizeof b, "\x1b[<%d;%d;%d%c", code, x + 1, y + 1, release ? 'm' : 'M');
    return b;
}

}  // namespace frame_bench

#endif
