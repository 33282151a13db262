// The pipeline tick: one reduced engine iteration for a named scene, in the order of a
// frame without its probes and timings: input snapshot, per-frame objects, geometry and
// drawing of the buffers marked for redraw, composite, render.
#include <algorithm>
#include <cstring>

#include "scene/buffer_extra.h"
#include "dulm.h"
#include "scene/scene_internal.h"
#include "terminal/input_thread_internal.h"
#include "frame/input_routing_internal.h"
#include "scene/entry_walk.h"
#include "core/list_marks.h"
#include "door/changes.h"
#include "changes/quiet_frames.h"
#include "core/registry_internal.h"

namespace {

// ---- input

struct TickInput {
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
    DulmInputEvent event{};
    bool has_input = false;
};

void take_input(TickInput &in) {
    dulm_get_input_snapshot_copy(&in.event, &in.key, &in.mouse);
    in.has_input = in.key.has_event != 0 || in.mouse.has_event != 0;
}

// ---- per-frame objects

DulmSubcycleList *list_named(const char *name) {
    dulm::RegistryGuard guard;
    const int i = dulm_subcycle_list_find(name);
    return i < 0 ? nullptr : dulm_registry.subcycle_lists[i];
}

struct Entry {
    DulmObject *object = nullptr;
    DulmHandleInputFn handle_input = nullptr;
    bool focused = false;
};

// Entry i of the walk, read under the lock; false past the end.
bool entry_at(const DulmScene *scene, const dulm::entry_walk::Walk &walk, int i, Entry *out) {
    if (i >= walk.count()) return false;
    *out = Entry{};
    const DulmSubcycle *e = walk.at(i);
    if (!e || !e->handle_input) return true;
    out->object = e->object;
    out->handle_input = e->handle_input;
    out->focused = scene && e->object && scene->current_focus == e->object->uid;
    return true;
}

// Every object sees the same event, so a consumed flag set by one reaches the next; an
// object that reports a change gets its buffer drawn in this tick.
void run_objects(DulmScene *scene, const char *scene_name, TickInput &in) {
    DulmSubcycleList *list = list_named(scene_name);
    if (!list) return;
    dulm::RegistryGuard guard;
    // A handler that frees an object leaves the list whole; the walk still reaches every
    // later entry once (entry_walk.h).
    dulm::entry_walk::Walk walk(list);
    Entry e;
    for (int i = 0; entry_at(scene, walk, i, &e); ++i) {
        if (!e.handle_input) continue;
        const int uid = e.object ? e.object->uid : 0;
        int r;
        {
            dulm::OutsideCall outside;
            r = e.handle_input(e.object, in.has_input ? 1 : 0, e.focused ? 1 : 0, &in.event);
        }
        if (r && scene) dulm::mark_uid_for_redraw(scene, uid);
    }
}

// ---- terminal size

// The terminal size the last tick drew at; a change redraws every buffer at the new size.
int32_t g_last_width = -1;
int32_t g_last_height = -1;

void follow_terminal_size(DulmScene *scene) {
    dulm::RegistryGuard guard;
    const DulmRegistry &r = dulm_registry;
    if (r.term_width == g_last_width && r.term_height == g_last_height) return;
    g_last_width = r.term_width;
    g_last_height = r.term_height;
    for (int i = 0; i < scene->buffer_count; ++i) dulm_buffer_mark_redraw(scene->buffers[i]);
    dulm::changes::window_size();
}

// ---- content

const DulmBuilderDesc *drawable(const DulmBuffer *b) {
    if (!b || !b->object || !b->object->builder || !b->required_redraw) return nullptr;
    const DulmBuilderDesc *d = b->object->builder->desc;
    return d && d->draw ? d : nullptr;
}

// Takes over drawn cells as the content pass does: the buffer's own array stays; any
// other is copied into a new array the buffer owns. Lock held.
void adopt(DulmBuffer *b, const DulmBuilderDesc *d, DulmCell *drawn) {
    DulmCell *old = b->pixels;
    const int64_t old_count = old ? dulm::extra(b).pixel_count : 0;
    const bool old_owned = b->pixels_owned != 0;
    const int64_t n = (b->width > 0 && b->height > 0) ? int64_t(b->width) * b->height : 0;
    if (drawn == old && old_count == n) return;
    DulmCell *copy = nullptr;
    if (n > 0) copy = dulm_cell_array_alloc(n);
    // The buffer's own array holds only its recorded count; never read past it.
    const int64_t readable = drawn == old ? std::min(n, old_count) : n;
    if (copy) std::memcpy(copy, drawn, size_t(readable) * sizeof(DulmCell));
    if (drawn != old && (d->cells_ownership == 1 || !b->object->state)) dulm_free(drawn);
    b->pixels = copy;
    dulm::extra(b).pixel_count = copy ? n : 0;
    b->pixels_owned = copy ? 1 : 0;
    if (old && old_owned) dulm_cell_array_free(old, old_count);
}

// Resolves, resizes when the size changed or there were no cells, draws and adopts.
void draw_buffer(DulmBuffer *b, const DulmBuilderDesc *d) {
    int32_t w0, h0;
    bool had_cells;
    {
        dulm::RegistryGuard guard;
        w0 = b->width;
        h0 = b->height;
        had_cells = b->pixels != nullptr;
    }
    // Builder code runs from here on: its state and the buffer may change.
    dulm::changes::any_state();
    dulm::changes::content_requested();
    dulm_resolve_geometry(b);
    if (d->resize) {
        int32_t w, h;
        {
            dulm::RegistryGuard guard;
            w = b->width;
            h = b->height;
        }
        if (w != w0 || h != h0 || !had_cells) dulm::call_outside(d->resize, b->object, b, w, h);
    }
    DulmCell *drawn = dulm::call_outside(d->draw, b->object, b);
    if (!drawn) return;
    dulm::RegistryGuard guard;
    adopt(b, d, drawn);
    b->required_redraw = 0;
    dulm::changes::place_all();
}

void draw_marked(DulmScene *scene) {
    for (int i = 0;; ++i) {
        DulmBuffer *b;
        const DulmBuilderDesc *d;
        {
            dulm::RegistryGuard guard;
            if (i >= scene->buffer_count) return;
            b = scene->buffers[i];
            d = drawable(b);
        }
        if (d) draw_buffer(b, d);
    }
}

// ---- composite and render, under the lock as the frame does

void composite_and_render(DulmScene *scene) {
    dulm::RegistryGuard guard;
    DulmFinalBuffer *fb = dulm_composite_scene(scene);
    if (fb && fb->cells && fb->width > 0 && fb->height > 0)
        dulm_render_streaming(fb, nullptr, nullptr);
}

}  // namespace

extern "C" void dulm_pipeline_tick(const char *scene_name) {
    if (!scene_name) return;
    TickInput in;
    take_input(in);
    // Builders are touched only under the registry lock, and the scene stays live meanwhile.
    dulm::RegistryGuard guard;
    dulm::list_marks::settle_all();  // the lists whole, as a frame sees them
    DulmScene *scene = dulm_get_scene(scene_name);
    run_objects(scene, scene_name, in);
    if (!scene) return;
    follow_terminal_size(scene);
    draw_marked(scene);
    composite_and_render(scene);
}
