/*
 * Reads a status file into a stack buffer, then finds a key in it and decodes the hex digits that
 * follow into a 64-bit mask.
 */
#include "thread_masks.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace dulm {

namespace {

constexpr size_t kStatusBytes = 4096;  // a thread's status file is about 1.5 KB

// A missing key leaves *mask untouched; a key without digits after it stores 0 and returns false.
bool parse_mask(const char *text, size_t n, const char *key, uint64_t *mask) {
    const size_t key_len = std::strlen(key);
    const char *end = text + n;
    const char *p = text;
    for (; p + key_len <= end; ++p)
        if (std::memcmp(p, key, key_len) == 0) break;
    if (p + key_len > end) return false;
    p += key_len;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    uint64_t v = 0;
    int digits = 0;
    for (; p < end; ++p, ++digits) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        // For "1a" v becomes 1, then 16 + 10 = 26.
        v = (v << 4) | uint64_t(d);
    }
    *mask = v;
    return digits > 0;
}

}  // namespace

bool read_status_mask(const char *path, const char *key, uint64_t *mask) {
    // Both return paths restore this, so code interrupted by a signal handler keeps its errno.
    const int saved_errno = errno;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errno = saved_errno;
        return false;
    }
    char text[kStatusBytes];
    size_t n = 0;
    // A read may come back short, so this repeats until end of file, an error or a full buffer.
    while (n < sizeof text) {
        const ssize_t r = read(fd, text + n, sizeof text - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += size_t(r);
    }
    close(fd);
    errno = saved_errno;
    return parse_mask(text, n, key, mask);
}

}  // namespace dulm
