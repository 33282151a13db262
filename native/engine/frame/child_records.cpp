// A layout's reads and writes of its children's records (child_records.h): each child is
// taken from the kept draw order where it is current, else looked up by uid.
#include "frame/child_records.h"

#include "changes/marked_buffers.h"
#include "compose/compositor_internal.h"
#include "scene/scene_internal.h"

namespace dulm {

uint64_t children_layout_epoch() { return placements_set() + marked::tree_epoch(); }

ChildRecords::ChildRecords(const DulmBuffer *parent) : parent_(parent) {
    if (parent && parent->object) buffer_in_scenes(parent->object->uid, &scene_);
    if (const int e = scene_ ? draw_order_position(scene_, parent) : -1; e >= 0)
        next_k_ = 0, next_entry_ = e + 1;
}

DulmBuffer *ChildRecords::at(int k) const {
    if (!scene_ || !parent_->children || k < 0 || k >= parent_->children_count) return nullptr;
    const int uid = parent_->children[k];
    if (uid <= 0) return nullptr;
    int next = -1;
    DulmBuffer *b = k == next_k_ ? draw_order_buffer(scene_, next_entry_, uid, &next) : nullptr;
    if (!b) {
        b = dulm_scene_buffer(scene_, uid);
        const int e = b ? draw_order_position(scene_, b) : -1;
        if (e < 0 || !draw_order_buffer(scene_, e, uid, &next)) next = -1;
    }
    next_k_ = next >= 0 ? k + 1 : -1;
    next_entry_ = next;
    return b;
}

void ChildRecords::place(DulmBuffer *child, int uid, int offset_left, int offset_top, int width,
                         int height) const {
    if (child && scene_)
        set_layout_rect(scene_, child, uid, offset_left, offset_top, width, height);
}

}  // namespace dulm
