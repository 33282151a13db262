// Helpers of the laid-out containers (container_layout.h).
#include "container_layout.h"

#include <algorithm>
#include <cmath>

namespace dulm::layout {

// Turns fractions and 64-bit positions into the 32-bit values child rectangles are stored in, and
// paints a container's blank background.
int64_t scaled(int64_t extent, float fraction) {
    // 80 x 0.5 gives 40, and -7 x 0.5 = -3.5 gives -3.
    const float p = float(extent) * fraction;
    if (std::isnan(p)) return 0;
    // INT32_MAX has no exact float, so the test uses 2^31; converting a value out of range would
    // be undefined.
    if (p >= 2147483648.0f) return INT32_MAX;
    if (p <= -2147483648.0f) return INT32_MIN;
    return int64_t(int32_t(p));
}

int place_child(int uid, int64_t left, int64_t top, int64_t width, int64_t height) {
    return dulm_set_buffer_layout_rect_by_uid(uid, clamp32(left), clamp32(top), clamp32(width),
                                              clamp32(height));
}

void place_child(const ChildRecords &kids, DulmBuffer *child, int uid, int64_t left, int64_t top,
                 int64_t width, int64_t height) {
    kids.place(child, uid, clamp32(left), clamp32(top), clamp32(width), clamp32(height));
}

void paint_blank(DulmCell *cells, int width, int height, bool has_bg, DulmRgb bg) {
    const DulmRgb none{0, 0, 0};
    const int64_t n = int64_t(width) * height;
    // A negative count would put the end of the fill before its start.
    if (n <= 0) return;
    // Every cell is the same: made once, then copied.
    DulmCell blank;
    dulm_cell_init_char(&blank, ' ', none, has_bg ? bg : none, 0, has_bg ? 1 : 0);
    std::fill(cells, cells + n, blank);
}

}  // namespace dulm::layout
