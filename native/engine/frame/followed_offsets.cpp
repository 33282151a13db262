// The scroll offsets the per-frame pass last followed, a few by buffer (a miss notes the
// scroll, as before any was kept).
#include "frame/followed_offsets.h"

#include "core/registry_internal.h"
#include "scene/scene_internal.h"

namespace dulm::followed_offsets {

namespace {

struct Kept {
    const DulmBuffer *buffer = nullptr;
    int32_t uid = 0;
    int x = 0, y = 0;
};
constexpr int kKept = 8;
Kept g_kept[kKept];
int g_next = 0;  // the slot a new buffer takes

Kept *slot_of(const DulmBuffer *b) {
    for (Kept &k : g_kept)
        if (k.buffer == b && b && b->object && k.uid == b->object->uid) return &k;
    return nullptr;
}

}  // namespace

void keep(const DulmScene *scene, int uid) {
    const DulmBuffer *b = scene ? dulm_scene_buffer(scene, uid) : nullptr;
    if (!b || !b->object || !b->object->builder || !b->object->builder->desc ||
        !b->object->builder->desc->get_scroll_offset)
        return;
    Kept *k = slot_of(b);
    if (!k) {
        k = &g_kept[g_next];
        g_next = (g_next + 1) % kKept;
    }
    k->buffer = b;
    k->uid = b->object->uid;
    scroll_offset_of(scene, b, &k->x, &k->y);
}

void forget() {
    for (Kept &k : g_kept) k = Kept{};
}

bool still(const DulmBuffer *buf, const DulmBuilderDesc *d) {
    const Kept *k = slot_of(buf);
    if (!k || !d->get_scroll_offset) return false;
    int x = 0, y = 0;
    call_outside(d->get_scroll_offset, buf->object, &x, &y);
    return x == k->x && y == k->y;
}

}  // namespace dulm::followed_offsets
