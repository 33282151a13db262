// The console in use: the real terminal on 0 and 1 unless a test installed another.
#include "console.h"

#include <atomic>

#include "posix_console.h"

namespace dulm {

namespace {
std::atomic<Console *> g_installed{nullptr};
}

Console &console() {
    if (Console *c = g_installed.load(std::memory_order_acquire)) return *c;
    // Never destroyed, so a thread still running at exit finds it intact.
    static PosixConsole &real = *new PosixConsole(0, 1);
    return real;
}

void set_console(Console *c) { g_installed.store(c, std::memory_order_release); }

}  // namespace dulm
