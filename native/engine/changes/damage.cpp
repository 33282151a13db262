// Damage: which cells of a buffer changed since the compositor last painted it, so that a
// composite repaints (and the renderer re-keys) only what changed. Writers note the cells
// they changed; the compositor forgets the note once it has painted the buffer.
//
// A note keeps a few rectangles, so that changes far apart (two rows of a list, fields in
// different places) are painted apart instead of with everything between them.
#include <climits>

#include "door/changes.h"
#include "changes/change_serial.h"
#include "changes/notes.h"
#include "scene/buffer_extra.h"
#include "dulm.h"
#include "core/live_set.h"
#include "core/registry_internal.h"

namespace {

using Rect = DulmDamageRect;

// Painting this many cells more costs about what one more rectangle costs (a walk over the
// layers for each of its rows).
constexpr int64_t kRectCost = 32;

constexpr int32_t clamp_to(int v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Areas saturate: a note of every cell spans the whole 32-bit range.
int64_t area(const Rect &r) {
    const int64_t w = int64_t(r.x1) - r.x0, h = int64_t(r.y1) - r.y0;
    return w > 0 && h > 0 && w > INT64_MAX / h ? INT64_MAX : w * h;
}

int64_t add(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

Rect unite(const Rect &a, const Rect &b) {
    return Rect{a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0,
                a.x1 > b.x1 ? a.x1 : b.x1, a.y1 > b.y1 ? a.y1 : b.y1};
}

// Whether painting the two as one costs less than painting them apart.
bool cheaper_together(const Rect &a, const Rect &b) {
    return area(unite(a, b)) < add(add(area(a), area(b)), kRectCost);
}

void remove_at(DulmDamage &d, int i) {
    d.rects[i] = d.rects[d.count - 1];
    --d.count;
}

// Adds r to the note's rectangles: it takes in every rectangle that is cheaper painted
// together with it; with no room left it joins the one it grows least.
void add_rect(DulmDamage &d, Rect r) {
    for (int i = 0; i < d.count;) {
        if (cheaper_together(d.rects[i], r)) {
            r = unite(d.rects[i], r);
            remove_at(d, i);
            i = 0;  // the larger rectangle may now take in others
        } else {
            ++i;
        }
    }
    if (d.count < DULM_DAMAGE_RECTS) {
        d.rects[d.count++] = r;
        return;
    }
    int best = 0;
    int64_t least = INT64_MAX;
    for (int i = 0; i < d.count; ++i) {
        const int64_t g = area(unite(d.rects[i], r)) - area(d.rects[i]);
        if (g < least) least = g, best = i;
    }
    d.rects[best] = unite(d.rects[best], r);
}

}  // namespace

namespace dulm {

void note_damage(DulmDamage &d, int32_t w, int32_t h, int x0, int y0, int x1, int y1) {
    w = w > 0 ? w : 0;
    h = h > 0 ? h : 0;
    x0 = clamp_to(x0, w), x1 = clamp_to(x1, w);
    y0 = clamp_to(y0, h), y1 = clamp_to(y1, h);
    if (x0 >= x1 || y0 >= y1) return;
    d.changed = 1;
    const Rect bounds = damage_bounds(d);
    if (!d.known || d.count <= 0 || d.count > DULM_DAMAGE_RECTS || bounds.x0 >= bounds.x1 ||
        bounds.y0 >= bounds.y1) {
        d.known = 1;
        d.count = 1;
        d.rects[0] = Rect{x0, y0, x1, y1};
        return;
    }
    const Rect r{x0, y0, x1, y1};
    for (int i = 0; i < d.count; ++i) {
        const Rect &q = d.rects[i];
        if (q.x0 <= x0 && q.y0 <= y0 && q.x1 >= x1 && q.y1 >= y1) return;  // noted already
    }
    add_rect(d, r);
}

void note_all_damage(DulmDamage &d) {
    d.known = 1;
    d.changed = 1;
    d.count = 1;
    d.rects[0] = Rect{0, 0, INT32_MAX, INT32_MAX};
}

namespace {

constexpr int32_t kDamagedKept = 1024;
int32_t g_damaged[kDamagedKept];
int32_t g_damaged_count = 0;
bool g_damaged_overflow = false;
uint64_t g_damage_serial = 0;

void remember_damaged(DulmBuffer *b) {
    changes::touch();
    g_damage_serial += 1;
    BufferExtra &e = extra(b);
    if (e.damage_listed) return;
    e.damage_listed = 1;
    if (b->object && g_damaged_count < kDamagedKept)
        g_damaged[g_damaged_count++] = b->object->uid;
    else
        g_damaged_overflow = true;
}

}  // namespace

void note_buffer_damage(DulmBuffer *b, int x0, int y0, int x1, int y1) {
    changes::touch();
    note_damage(extra(b).damage, b->width, b->height, x0, y0, x1, y1);
    if (extra(b).damage.changed) remember_damaged(b);
}

void note_buffer_all_damage(DulmBuffer *b) {
    note_all_damage(extra(b).damage);
    remember_damaged(b);
}

void note_buffer_changed(DulmBuffer *b) {
    extra(b).damage.changed = 1;
    remember_damaged(b);
}

void note_buffer_settled(DulmBuffer *b) {
    changes::touch();
    DulmDamage &d = extra(b).damage;
    if (d.changed) return;
    d.known = 1;
    d.count = 0;  // no rectangle: nothing to paint (the next note starts afresh)
}

bool damaged_list(const int32_t **uids, int32_t *count) {
    if (g_damaged_overflow) return false;
    *uids = g_damaged;
    *count = g_damaged_count;
    return true;
}

uint64_t damage_serial() { return g_damage_serial; }

void clear_damaged_list() {
    g_damaged_count = 0;
    g_damaged_overflow = false;
}

}  // namespace dulm

extern "C" {

// Only buffers the engine made carry a note; a record made elsewhere (a plug-in's own test
// harness, say) has nothing beside it and is left alone.
void dulm_buffer_note_damage(DulmBuffer *buffer, int x0, int y0, int x1, int y1) {
    dulm::RegistryGuard guard;
    if (!buffer || !dulm::live_has(dulm::LiveKind::Buffer, buffer)) return;
    if (!dulm::extra(buffer).drawing) dulm::extra(buffer).written_outside = 1;
    dulm::changes::content_damage(buffer, x0, y0, x1, y1);
}

void dulm_buffer_note_all_damage(DulmBuffer *buffer) {
    dulm::RegistryGuard guard;
    if (!buffer || !dulm::live_has(dulm::LiveKind::Buffer, buffer)) return;
    if (!dulm::extra(buffer).drawing) dulm::extra(buffer).written_outside = 1;
    dulm::changes::content_damage_all(buffer);
}

}  // extern "C"
