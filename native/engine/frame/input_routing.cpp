// Input routing: the mouse event goes along a target chain (the capture, or the object under
// the pointer and the scroll containers around it) until a handler consumes it; the
// per-frame pass (per_frame_pass.cpp) follows. Handlers run with the registry lock held, as
// every builder operation does.
#include "compose/compositor_internal.h"
#include "dulm.h"
#include "frame/input_routing_internal.h"
#include "door/changes.h"
#include "changes/marked_buffers.h"
#include "compose/scroll_rows.h"
#include "changes/quiet_frames.h"
#include "changes/settled_marks.h"
#include "core/builder_traits.h"
#include "core/registry_internal.h"
#include "scene/scene_internal.h"

namespace {

bool is_left_release(const DulmMouseEvent &m) {
    return m.has_event && m.event == DULM_MOUSE_RELEASE && m.btn == 0;
}

bool goes_to_capture(const DulmMouseEvent &m) {
    if (!m.has_event) return false;
    if (m.event == DULM_MOUSE_RELEASE) return m.btn == 0;
    if (m.event == DULM_MOUSE_DRAG) return m.btn == 0 || (m.buttons_held & 1) != 0;
    return false;
}

bool chain_holds(const int32_t *uids, int count, int uid) {
    for (int i = 0; i < count; ++i)
        if (uids[i] == uid) return true;
    return false;
}

// The nearest scrollable ancestor of a buffer, or 0; at most `budget` steps, taken from it.
int scrollable_ancestor(const DulmScene *scene, const DulmBuffer *b, int *budget) {
    int p = b->parent_uid;
    while (p > 0 && *budget > 0) {
        --*budget;
        const DulmBuffer *a = dulm_scene_buffer(scene, p);
        if (!a) return 0;
        if (dulm::buffer_is_scrollable(a)) return p;
        p = a->parent_uid;
    }
    return 0;
}

dulm::HandlerTarget dispatch_target(DulmScene *scene, int uid) {
    dulm::RegistryGuard guard;
    dulm::HandlerTarget t;
    const DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b || !b->object || !b->object->builder || !b->object->builder->desc) return t;
    t.handle_input = b->object->builder->desc->handle_input;
    if (!t.handle_input) return t;
    t.object = b->object;
    t.focused = scene->current_focus == uid;
    return t;
}

// The buffer of `uid` when it scrolls (and is the buffer of its object), or null.
const DulmBuffer *scrollable_buffer(const DulmScene *scene, int uid) {
    const DulmBuffer *b = dulm_scene_buffer(scene, uid);
    return dulm::buffer_is_scrollable(b) ? b : nullptr;
}

struct Offset {
    int x = 0, y = 0;
    bool operator==(const Offset &) const = default;
};

Offset offset_of(const DulmScene *scene, const DulmBuffer *b) {
    Offset o;
    if (b) dulm::scroll_offset_of(scene, b, &o.x, &o.y);
    return o;
}

// One call of the mouse dispatch; true when the handler consumed the event.
bool offer_mouse(DulmScene *scene, DulmInputEvent *routing, int uid, int *result) {
    dulm::RegistryGuard guard;
    dulm::HandlerTarget t = dispatch_target(scene, uid);
    if (!t.object) return false;
    DulmMouseEvent mouse = *routing->mouse;
    DulmKeyEvent key;
    DulmInputEvent ev = *routing;
    ev.mouse = &mouse;
    if (routing->keyboard) {
        key = *routing->keyboard;
        key.has_event = 0;  // handlers reached by the mouse do not see the key
        ev.keyboard = &key;
    }
    // One filed as changing only its own state (and the capture) may still scroll, which
    // moves its descendants: its offset is watched.
    const bool in_place = dulm::handler_reads_pointer_in_place(t.handle_input) && t.object->state;
    const DulmBuffer *scrolling = in_place ? scrollable_buffer(scene, uid) : nullptr;
    const Offset before = offset_of(scene, scrolling);
    int r;
    {
        dulm::CalledObject called(scene, t.object);
        r = dulm::call_outside(t.handle_input, t.object, uint8_t{1}, uint8_t(t.focused ? 1 : 0), &ev);
    }
    // An active call may change its state without reporting it; one filed as changing only
    // its own (and the capture) wakes its own entry alone, and a scroll of it notes the scroll.
    if (in_place) {
        dulm::changes::own_state(t.object->state);
        if (scrolling && offset_of(scene, scrollable_buffer(scene, uid)) != before)
            dulm::changes::scroll_offset(uid);
    } else {
        dulm::changes::any_state();
    }
    if (r) {
        dulm::mark_uid_for_redraw(scene, uid);
        *result = 1;
    }
    if (!ev.consumed_mouse) return false;
    routing->consumed_mouse = 1;
    return true;
}

}  // namespace

namespace dulm {

bool buffer_is_scrollable(const DulmBuffer *b) {
    if (!b || !b->object || !b->object->builder || !b->object->builder->desc) return false;
    const DulmBuilderDesc *d = b->object->builder->desc;
    return d->get_scroll_offset && d->get_viewport_insets;
}

void mark_uid_for_redraw(DulmScene *scene, int uid) {
    RegistryGuard guard;
    DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b) return;
    changes::content_in(scene, b);
    // It may have scrolled; a move of the selection or the pointer leaves the map as it is.
    if (buffer_is_scrollable(b)) changes::scroll_offset(b);
}

void mark_called_for_redraw(DulmScene *scene, int uid, bool new_size) {
    DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b) return;
    const bool met = new_size ? meet_resized_mark(b) : meet_called_mark(b);
    if (!met) changes::content_in(scene, b);
    if (buffer_is_scrollable(b)) changes::scroll_offset(b);
}

bool count_met_redraw(DulmScene *scene, DulmObject *object) {
    DulmBuffer *b = buffer_of_object(object);
    if (b->object != object) return false;
    const bool empty = b->width == 0 || b->height == 0;
    if (empty) changes::content_in(scene, b);
    else changes::content_met(b);
    if (buffer_is_scrollable(b)) changes::scroll_offset(b);
    return empty;
}

}  // namespace dulm

extern "C" {

int dulm_input_collect_targets(DulmScene *scene, const DulmMouseEvent *mouse, int hit_uid,
                               int scroll_uid, int32_t *uids, int capacity) {
    if (!scene || !mouse || !uids || capacity <= 0) return 0;
    dulm::RegistryGuard guard;
    int capture = dulm_get_mouse_capture_uid();
    if (capture > 0 && !dulm_scene_buffer(scene, capture)) {
        dulm_mouse_capture_end(0);
        capture = -1;
    }
    if (capture > 0 && goes_to_capture(*mouse)) {
        uids[0] = capture;
        return 1;
    }
    if (hit_uid <= 0) return 0;
    int count = 0;
    uids[count++] = hit_uid;
    // Only parent steps spend the budget (each pass of the loop but the first follows at
    // least one); an acyclic tree never takes more steps than it has buffers, so the bound
    // cuts nothing short and still ends the climb in a damaged tree.
    int budget = scene->buffer_count;
    int cur = scroll_uid;
    while (cur > 0 && count < capacity) {
        const DulmBuffer *b = dulm_scene_buffer(scene, cur);
        if (!b) break;
        if (!chain_holds(uids, count, cur)) uids[count++] = cur;
        cur = scrollable_ancestor(scene, b, &budget);
    }
    return count;
}

int dulm_input_dispatch(DulmScene *scene, DulmInputEvent *routing, int hit_uid, int scroll_uid) {
    if (!scene || !routing || routing->consumed_mouse || !routing->mouse ||
        !routing->mouse->has_event)
        return 0;
    int32_t chain[DULM_INPUT_MAX_TARGETS];
    int count = dulm_input_collect_targets(scene, routing->mouse, hit_uid, scroll_uid, chain,
                                           DULM_INPUT_MAX_TARGETS);
    int result = 0;
    for (int i = 0; i < count && !routing->consumed_mouse; ++i)
        if (offer_mouse(scene, routing, chain[i], &result)) break;
    if (is_left_release(*routing->mouse)) dulm_mouse_capture_end(0);
    return result;
}

}  // extern "C"
