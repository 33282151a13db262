// The signal masks of the process's threads as the kernel shows them in
// /proc/self/task/<tid>/status, read with plain system calls only, so a signal handler may.
// Linux.
#ifndef DULM_THREAD_MASKS_H
#define DULM_THREAD_MASKS_H

#include <sys/types.h>

#include <cstdint>

namespace dulm {

// The hexadecimal mask after `key` (such as "\nSigPnd:") in the status file at `path`;
// false when the file or the line cannot be read.
bool read_status_mask(const char *path, const char *key, uint64_t *mask);

// Calls `visit(tid, context)` for every thread of the process but the calling one; false
// when the threads cannot be listed.
bool for_each_other_thread(void (*visit)(pid_t tid, void *context), void *context);

// The calling thread's id.
pid_t own_thread_id();

}  // namespace dulm

#endif
