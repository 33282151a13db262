// A thread's signal masks as the kernel shows them in /proc/self/task/<tid>/status, read
// with plain system calls only, so a signal handler may. Linux.
#ifndef DULM_THREAD_MASKS_H
#define DULM_THREAD_MASKS_H

#include <cstdint>

namespace dulm {

// The hexadecimal mask after `key` (such as "\nSigPnd:") in the status file at `path`;
// false when the file or the line cannot be read.
bool read_status_mask(const char *path, const char *key, uint64_t *mask);

}  // namespace dulm

#endif
