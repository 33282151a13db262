// What the laid-out containers (Row, Column and Grid) share: the bound on the extents a
// layout works with, 64-bit sums stored as 32-bit values, fraction products, the blank
// background they draw, and the registry lock their layout holds while it reads the
// container's children.
#ifndef DULM_CONTAINER_LAYOUT_H
#define DULM_CONTAINER_LAYOUT_H

#include <cstdint>

#include "../engine/frame/child_records.h"
#include "builder.h"

namespace dulm::layout {

// A size no terminal reaches. Base sizes are capped at it, so the loops that hand out or
// take back one cell at a time stay short whatever the slots ask for.
inline constexpr int64_t kMaxExtent = int64_t{1} << 20;

inline int64_t at_least_zero(int64_t v) { return v < 0 ? 0 : v; }
inline int64_t capped(int64_t v) { return v > kMaxExtent ? kMaxExtent : v; }

// A 64-bit value stored in 32 bits, saturating.
inline int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// extent x fraction in single precision, truncated toward zero; NaN gives 0 and values
// beyond the 32-bit range saturate before the conversion.
int64_t scaled(int64_t extent, float fraction);

// The child's explicit rectangle relative to the container's content origin, each value
// saturated to 32 bits. The engine's status, which the layouts do not examine.
int place_child(int uid, int64_t left, int64_t top, int64_t width, int64_t height);
// The same for a child whose record the layout found (`kids.at`).
void place_child(const ChildRecords &kids, DulmBuffer *child, int uid, int64_t left, int64_t top,
                 int64_t width, int64_t height);

// Every cell a blank: " " without a foreground, on `bg` when `has_bg`, else without a
// background of its own, so that what lies below shows through.
void paint_blank(DulmCell *cells, int width, int height, bool has_bg, DulmRgb bg);

// Holds the registry lock for a scope: a layout reads its buffer's children list and the
// children's slots as one consistent picture.
struct TreeLock {
    TreeLock() { dulm_registry_enter(); }
    ~TreeLock() { dulm_registry_leave(); }
    TreeLock(const TreeLock &) = delete;
    TreeLock &operator=(const TreeLock &) = delete;
};

// Inner padding, each side at least 0.
struct Padding {
    int32_t left, top, right, bottom;
};

// Stores the four sides (each negative one as 0); false when they were all stored already.
inline bool store_padding(Padding &p, int left, int top, int right, int bottom) {
    const Padding now{left < 0 ? 0 : left, top < 0 ? 0 : top, right < 0 ? 0 : right,
                      bottom < 0 ? 0 : bottom};
    if (now.left == p.left && now.top == p.top && now.right == p.right && now.bottom == p.bottom)
        return false;
    p = now;
    return true;
}

// The extent inside the padding of both sides, at least 0.
inline int64_t inner(int32_t extent, int32_t before, int32_t after) {
    return at_least_zero(int64_t(extent) - before - after);
}

// A setter's end that changes the geometry of the children: the container is redrawn and
// every child is resized on the next content pass.
inline int relayout_done(const DulmObject *obj, CellStore &cs) {
    mark_changed(cs);
    dulm_buffer_mark_children_geometry_dirty_by_uid(obj->uid);
    return DULM_OK;
}

}  // namespace dulm::layout

#endif
