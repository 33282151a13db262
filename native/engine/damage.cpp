// Damage: which cells of a buffer changed since the compositor last painted it, so that a
// composite repaints (and the renderer re-keys) only what changed. Writers note the cells
// they changed; the compositor forgets the note once it has painted the buffer.
#include <climits>

#include "dulm.h"

namespace {

constexpr int32_t clamp_to(int v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

}  // namespace

extern "C" {

void dulm_buffer_note_damage(DulmBuffer *buffer, int x0, int y0, int x1, int y1) {
    if (!buffer) return;
    const int32_t w = buffer->width > 0 ? buffer->width : 0;
    const int32_t h = buffer->height > 0 ? buffer->height : 0;
    x0 = clamp_to(x0, w), x1 = clamp_to(x1, w);
    y0 = clamp_to(y0, h), y1 = clamp_to(y1, h);
    if (x0 >= x1 || y0 >= y1) return;
    DulmDamage &d = buffer->damage;
    if (!d.known || d.x0 >= d.x1 || d.y0 >= d.y1) {
        d = DulmDamage{1, x0, y0, x1, y1};
        return;
    }
    if (x0 < d.x0) d.x0 = x0;
    if (y0 < d.y0) d.y0 = y0;
    if (x1 > d.x1) d.x1 = x1;
    if (y1 > d.y1) d.y1 = y1;
}

void dulm_buffer_note_all_damage(DulmBuffer *buffer) {
    if (buffer) buffer->damage = DulmDamage{1, 0, 0, INT32_MAX, INT32_MAX};
}

}  // extern "C"
