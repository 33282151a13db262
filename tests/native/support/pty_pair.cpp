/*
 * Opens pseudo-terminals for tests, compares terminal settings and drains what reached the master
 * side.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

bool open_pty_pair(int *master, int *slave) {
    *slave = -1;
    *master = posix_openpt(O_RDWR | O_NOCTTY);
    if (*master < 0) return false;
    // The slave can be opened only after grantpt and unlockpt; if either fails, *slave keeps its
    // -1 and the master is closed below.
    if (grantpt(*master) == 0 && unlockpt(*master) == 0)
        *slave = open(ptsname(*master), O_RDWR | O_NOCTTY);
    if (*slave >= 0) return true;
    close(*master);
    *master = -1;
    return false;
}

bool same_termios(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

std::string read_until_quiet(int master) {
    std::string got;
    char buf[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Quiet means 50 ms without input. Each read starts the wait afresh, so output arriving in
        // bursts closer together than that is gathered whole.
        if (poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) return got;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return got;
        got.append(buf, size_t(n));
    }
}
