// Input routing: the mouse event goes along a target chain (the capture, or the object under
// the pointer and the scroll containers around it) until a handler consumes it; then the
// per-frame pass calls every listed object, which is how keys reach objects and how objects
// that changed their own state ask for a redraw. Handlers run with the registry lock held, as
// every builder operation does; the list and the tree are read again after each call.
#include <cstring>
#include <optional>
#include <vector>

#include "dulm.h"
#include "input_routing_internal.h"
#include "quiet_frames.h"
#include "registry_internal.h"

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

// A handler's view of one entry: what it needs, read under the lock.
struct Target {
    DulmObject *object = nullptr;
    DulmHandleInputFn handle_input = nullptr;
    bool focused = false;
};

Target dispatch_target(DulmScene *scene, int uid) {
    dulm::RegistryGuard guard;
    Target t;
    const DulmBuffer *b = dulm_scene_buffer(scene, uid);
    if (!b || !b->object || !b->object->builder || !b->object->builder->desc) return t;
    t.handle_input = b->object->builder->desc->handle_input;
    if (!t.handle_input) return t;
    t.object = b->object;
    t.focused = scene->current_focus == uid;
    return t;
}

// One call of the mouse dispatch; true when the handler consumed the event.
bool offer_mouse(DulmScene *scene, DulmInputEvent *routing, int uid, int *result) {
    dulm::RegistryGuard guard;
    Target t = dispatch_target(scene, uid);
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
    const int r = t.handle_input(t.object, 1, t.focused ? 1 : 0, &ev);
    dulm::note_state_change();  // an active call may change the state without reporting it
    if (r) {
        dulm::mark_uid_for_redraw(scene, uid);
        *result = 1;
    }
    if (!ev.consumed_mouse) return false;
    routing->consumed_mouse = 1;
    return true;
}

// Entry i of the list when it should be called this frame. Lock held.
bool subcycle_target(DulmScene *scene, DulmSubcycleList *list, int i, bool modal_active,
                     Target *out, int *uid) {
    if (i >= list->entry_count || !list->entries) return false;
    const DulmSubcycle *e = list->entries[i];
    if (!e || !e->handle_input) return false;
    if (modal_active &&
        (!e->object || e->object->uid <= 0 || !dulm_scene_uid_in_modal(scene, e->object->uid)))
        return false;
    out->object = e->object;
    out->handle_input = e->handle_input;
    *uid = e->object ? e->object->uid : 0;
    out->focused = e->object && scene->current_focus == *uid;
    return true;
}

// ---- the per-frame pass --------------------------------------------------------------

// What the per-frame calls of a pass can see besides their own states: when none of it
// moved since a pass that settled every quiet entry, those entries would all return 0 and
// change nothing, so a quiet frame calls only the others.
struct Surroundings {
    const DulmScene *scene = nullptr;
    const DulmSubcycleList *list = nullptr;
    uint64_t states = 0, lists = 0;
    uint64_t generation = 0;
    int32_t focus = 0, modal = 0;
    bool modal_active = false;
    int32_t term_x = 0, term_y = 0;
    uint8_t consumed_keyboard = 0, consumed_mouse = 0;
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
};

bool same_key(const DulmKeyEvent &a, const DulmKeyEvent &b) {
    return a.btn == b.btn && a.code == b.code && a.scancode == b.scancode &&
           a.modifiers == b.modifiers && a.pressed == b.pressed && a.repeat == b.repeat &&
           a.timestamp == b.timestamp && a.has_event == b.has_event &&
           std::strncmp(a.text, b.text, sizeof a.text) == 0;
}

bool same_mouse(const DulmMouseEvent &a, const DulmMouseEvent &b) {
    return a.event == b.event && a.btn == b.btn && a.buttons_held == b.buttons_held &&
           a.col == b.col && a.row == b.row && a.timestamp == b.timestamp &&
           a.has_event == b.has_event;
}

bool same(const Surroundings &a, const Surroundings &b) {
    return a.scene == b.scene && a.list == b.list && a.states == b.states &&
           a.lists == b.lists && a.generation == b.generation && a.focus == b.focus &&
           a.modal == b.modal && a.modal_active == b.modal_active && a.term_x == b.term_x &&
           a.term_y == b.term_y && a.consumed_keyboard == b.consumed_keyboard &&
           a.consumed_mouse == b.consumed_mouse && same_key(a.key, b.key) &&
           same_mouse(a.mouse, b.mouse);
}

Surroundings surroundings(const DulmScene *scene, const DulmSubcycleList *list,
                          const dulm::FrameInput &in) {
    Surroundings s;
    s.scene = scene;
    s.list = list;
    s.states = dulm::state_epoch();
    s.lists = dulm::list_epoch();
    s.generation = scene->generation;
    s.focus = scene->current_focus;
    s.modal = scene->modal_uid;
    s.modal_active = in.modal_active;
    const DulmInputEvent &r = *in.routing;
    s.term_x = r.term_x;
    s.term_y = r.term_y;
    s.consumed_keyboard = r.consumed_keyboard;
    s.consumed_mouse = r.consumed_mouse;
    if (r.keyboard) s.key = *r.keyboard;
    if (r.mouse) s.mouse = *r.mouse;
    return s;
}

// The last pass that settled every quiet entry, and the positions of the entries that are
// not quiet, in list order. Read and written under the registry lock.
struct Settled {
    bool valid = false;
    Surroundings at;
    uint64_t loud_lists = 0;  // the list epoch `loud` was taken at
    const DulmSubcycleList *loud_list = nullptr;
    std::vector<int> loud;
};

Settled &settled() {
    static Settled s;
    return s;
}

// One pass of the per-frame list.
struct Pass {
    DulmScene *scene;
    DulmSubcycleList *list;
    const dulm::FrameInput &in;
    uint8_t consumed_keyboard, consumed_mouse;
    int changed = 0;
    bool stopped = false;  // the frame's consumed key ended it early

    Pass(DulmScene *s, DulmSubcycleList *l, const dulm::FrameInput &i)
        : scene(s), list(l), in(i), consumed_keyboard(i.routing->consumed_keyboard),
          consumed_mouse(i.routing->consumed_mouse) {}

    // A frame with no key, no mouse event and no resize: every call gets active 0 and only
    // the pointer's position.
    bool idle() const { return !in.size_changed && !in.has_mouse && !in.has_key; }

    void finish() {
        in.routing->consumed_keyboard = consumed_keyboard;
        in.routing->consumed_mouse = consumed_mouse;
    }
};

// What other objects' geometry reads of a scrollable object: its offset and its insets.
struct ScrollView {
    int x = 0, y = 0, left = 1, top = 1, right = 1, bottom = 1;
    bool operator==(const ScrollView &) const = default;
};

// The view of an object whose builder scrolls and is not quiet, whose handle_input may then
// move it without noting it; nothing for any other.
std::optional<ScrollView> watched_view(DulmObject *obj, DulmHandleInputFn fn) {
    const DulmBuilderDesc *d = obj && obj->builder ? obj->builder->desc : nullptr;
    if (!d || !d->get_scroll_offset || !d->get_viewport_insets || dulm::handler_is_quiet(fn))
        return std::nullopt;
    ScrollView v;
    d->get_scroll_offset(obj, &v.x, &v.y);
    d->get_viewport_insets(obj, &v.left, &v.top, &v.right, &v.bottom);
    return v;
}

// Calls entry i when it should be called this frame; false once the pass must stop.
bool call_entry(Pass &p, int i) {
    Target t;
    int uid = 0;
    if (!subcycle_target(p.scene, p.list, i, p.in.modal_active, &t, &uid)) return true;
    const dulm::FrameInput &in = p.in;
    DulmInputEvent *routing = in.routing;
    // Once the frame's key is consumed, the rest only matter for a resize or the mouse.
    if (!in.size_changed && !in.has_mouse && in.has_key && p.consumed_keyboard) return false;
    DulmInputEvent ev = *routing;
    ev.consumed_keyboard = p.consumed_keyboard;
    ev.consumed_mouse = p.consumed_mouse;
    DulmMouseEvent hover;
    if (in.has_mouse && routing->mouse) {
        hover = *routing->mouse;
        hover.has_event = 0;  // delivered once, by the dispatch; here only the position
        ev.mouse = &hover;
    }
    // Read per entry: the key record is the frame's own, which an earlier handler may have
    // changed.
    const bool active = (routing->keyboard && routing->keyboard->has_event) || in.size_changed;
    const std::optional<ScrollView> view = watched_view(t.object, t.handle_input);
    int r = t.handle_input(t.object, active ? 1 : 0, t.focused ? 1 : 0, &ev);
    if (view && watched_view(t.object, t.handle_input) != view) dulm::note_state_change();
    p.consumed_keyboard |= ev.consumed_keyboard;
    p.consumed_mouse |= ev.consumed_mouse;
    if (in.size_changed) r = 1;
    if (r) {
        p.changed = 1;
        dulm::mark_uid_for_redraw(p.scene, uid);
    }
    return true;
}

// The positions of the entries whose handle_input is not quiet, kept until the list changes.
const std::vector<int> &loud_entries(const DulmSubcycleList *list) {
    Settled &s = settled();
    const uint64_t lists = dulm::list_epoch();
    if (s.loud_list == list && s.loud_lists == lists) return s.loud;
    s.loud.clear();
    for (int i = 0; i < list->entry_count; ++i) {
        const DulmSubcycle *e = list->entries ? list->entries[i] : nullptr;
        if (e && e->handle_input && !dulm::handler_is_quiet(e->handle_input)) s.loud.push_back(i);
    }
    s.loud_list = list;
    s.loud_lists = lists;
    return s.loud;
}

// Every entry from position `from` on, in list order (entries may come and go while
// handlers run, so the length is read again each time). A pass over the whole list of an
// idle frame that moved nothing settles the quiet entries.
void full_pass(Pass &p, int from) {
    const Surroundings before = surroundings(p.scene, p.list, p.in);
    for (int i = from; i < p.list->entry_count; ++i)
        if (!call_entry(p, i)) {
            p.stopped = true;
            break;
        }
    Settled &s = settled();
    s.valid = false;
    if (from != 0 || p.stopped || !p.idle()) return;
    const Surroundings after = surroundings(p.scene, p.list, p.in);
    if (!same(before, after)) return;
    s.at = after;
    s.valid = true;
}

// On an idle frame after a settled pass with nothing moved since, calls only the entries
// that are not quiet; when one of them moves something, the rest of the list is called as
// a full pass would. False when the frame needs a full pass.
bool quiet_pass(Pass &p) {
    Settled &s = settled();
    if (!dulm::quiet_frames_on() || !p.idle() || !s.valid || !same(s.at, surroundings(p.scene, p.list, p.in))) return false;
    const std::vector<int> &loud = loud_entries(p.list);
    for (int i : loud) {
        call_entry(p, i);
        if (same(s.at, surroundings(p.scene, p.list, p.in))) continue;
        s.valid = false;
        for (int j = i + 1; j < p.list->entry_count; ++j) call_entry(p, j);
        return true;
    }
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
    dulm_buffer_mark_redraw(b);
    if (buffer_is_scrollable(b)) dulm_compositor_mark_hit_map_dirty();
}

int input_run_subcycles(DulmScene *scene, DulmSubcycleList *list, const FrameInput &in) {
    if (!scene || !list || !in.routing) return 0;
    RegistryGuard guard;
    Pass pass(scene, list, in);
    if (!quiet_pass(pass)) full_pass(pass, 0);
    pass.finish();
    return pass.changed;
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
