// Native buffer handles: heap final buffers that own their cells, handed to Python as
// plain integers and looked up in their live set before every use.
#include "dulm.h"
#include "core/live_set.h"
#include "core/registry_internal.h"

extern "C" {

DulmFinalBuffer *dulm_native_buffer_new(DulmCell *cells, int32_t width, int32_t height,
                                        int32_t full_redraw) {
    auto *fb = static_cast<DulmFinalBuffer *>(dulm_calloc(1, sizeof(DulmFinalBuffer)));
    if (!fb) return nullptr;
    *fb = DulmFinalBuffer{cells, width, height, full_redraw, 0, nullptr};
    if (dulm::live_add(dulm::LiveKind::NativeBuffer, fb) != 0) {
        dulm_free(fb);
        return nullptr;
    }
    return fb;
}

int dulm_native_buffer_is_live(const void *addr) {
    return dulm::live_has(dulm::LiveKind::NativeBuffer, addr);
}

int dulm_native_buffer_free(void *addr) {
    dulm::RegistryGuard guard;
    if (!dulm::live_has(dulm::LiveKind::NativeBuffer, addr)) return -1;
    dulm::live_remove(dulm::LiveKind::NativeBuffer, addr);
    auto *fb = static_cast<DulmFinalBuffer *>(addr);
    dulm_free(fb->cells);
    dulm_free(fb);
    return 0;
}

}  // extern "C"
