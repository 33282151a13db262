// The pointer capture: one process-wide uid that keeps drags and the left release going to
// the widget that took the press.
#include <atomic>

#include "dulm.h"

namespace {
// Written by the frame's thread, builders and the module functions; an atomic so that a
// stray call from another thread cannot tear it.
std::atomic<int32_t> g_capture_uid{-1};
}  // namespace

extern "C" {

int dulm_get_mouse_capture_uid(void) { return g_capture_uid.load(std::memory_order_relaxed); }

int dulm_mouse_capture_begin(int uid) {
    if (uid <= 0) return DULM_ERR_INVALID_ARGUMENT;
    g_capture_uid.store(uid, std::memory_order_relaxed);
    return DULM_OK;
}

int dulm_mouse_capture_end(int uid) {
    if (uid <= 0) {
        g_capture_uid.store(-1, std::memory_order_relaxed);
        return DULM_OK;
    }
    int32_t holder = uid;
    if (!g_capture_uid.compare_exchange_strong(holder, -1, std::memory_order_relaxed))
        return DULM_ERR_NOT_FOUND;
    return DULM_OK;
}

}  // extern "C"
