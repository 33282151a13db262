// The per-frame pass: after mouse dispatch, every entry of the scene's per-frame list is
// called, which is how keys reach objects and how objects that changed their own state ask
// for a redraw; the list and the tree are read again after each call. The entries that input
// does not reach (those outside an active modal, and those after the one that consumed the
// frame's key) are called without it (active 0, both events marked as not theirs), so a
// change of their own still shows in this frame. Every call gets a key and a mouse record.
// An idle frame after a pass that settled every quiet entry calls only the entries that can
// act: those that are not quiet, and the quiet ones whose own state changed since their last
// call (quiet_frames.h), in list order. A change of the tree or of places wakes the entries it
// reaches as own changes (so does a new window size, through the places it moves: a frame
// of a new size without input is idle too); of what else a quiet call reads, a new focus
// reaches the entries that gained or lost it, and a modal shown or hidden the entries that
// read their places, when the pointer is on the screen.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "dulm.h"
#include "scene/scene_internal.h"
#include "frame/input_routing_internal.h"
#include "scene/entry_walk.h"
#include "core/list_marks.h"
#include "door/changes.h"
#include "changes/quiet_frames.h"
#include "core/builder_traits.h"
#include "core/registry_internal.h"
#include "compose/scroll_rows.h"
#include "frame/entry_index.h"
#include "frame/pointer_spots.h"
#include "frame/followed_offsets.h"
#include "scene/buffer_extra.h"

namespace {

using namespace dulm::entry_index;

// Sorts positions: a pass's few calls by insertion, more by std::sort.
void sort_positions(int *first, int *last) {
    if (last - first > 16) return std::sort(first, last);
    for (int *i = first + (first != last); i < last; ++i)
        for (int *j = i; j > first && j[-1] > *j; --j) std::swap(j[-1], *j);
}

// Entry i of the walk when it should be called this frame, and in *outside whether it lies
// outside the active modal, which input does not reach. Lock held.
bool subcycle_target(DulmScene *scene, const dulm::entry_walk::Walk &walk, int i,
                     bool modal_active, dulm::HandlerTarget *out, int *uid, bool *outside) {
    const DulmSubcycle *e = walk.at(i);
    if (!e || !e->handle_input) return false;
    if (modal_active && (!e->object || e->object->uid <= 0)) return false;
    *outside = modal_active && !dulm_scene_uid_in_modal(scene, e->object->uid);
    out->object = e->object;
    out->handle_input = e->handle_input;
    *uid = e->object ? e->object->uid : 0;
    out->focused = e->object && scene->current_focus == *uid;
    return true;
}


// What the per-frame calls of a pass can see besides their own states and places: when none
// of it moved since a pass that settled every quiet entry, those entries would all return 0
// and change nothing, so a quiet frame calls only the others.
struct Surroundings {
    const DulmScene *scene = nullptr;
    const DulmSubcycleList *list = nullptr;
    uint64_t states = 0, lists = 0;
    int32_t focus = 0, modal = 0;
    bool modal_active = false;
    int32_t term_x = 0, term_y = 0;
    uint8_t consumed_keyboard = 0, consumed_mouse = 0;
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
};

// The texts up to their ends (a typed character's few bytes, compared in place).
bool same_text(const char (&a)[sizeof DulmKeyEvent::text], const char (&b)[sizeof DulmKeyEvent::text]) {
    for (size_t i = 0; i < sizeof a; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

bool same_key(const DulmKeyEvent &a, const DulmKeyEvent &b) {
    return a.btn == b.btn && a.code == b.code && a.scancode == b.scancode &&
           a.modifiers == b.modifiers && a.pressed == b.pressed && a.repeat == b.repeat &&
           a.timestamp == b.timestamp && a.has_event == b.has_event && same_text(a.text, b.text);
}

bool same_mouse(const DulmMouseEvent &a, const DulmMouseEvent &b) {
    return a.event == b.event && a.btn == b.btn && a.buttons_held == b.buttons_held &&
           a.col == b.col && a.row == b.row && a.timestamp == b.timestamp &&
           a.has_event == b.has_event;
}

Surroundings surroundings(const DulmScene *scene, const DulmSubcycleList *list,
                          const dulm::FrameInput &in) {
    Surroundings s;
    s.scene = scene;
    s.list = list;
    s.states = dulm::state_epoch();
    s.lists = dulm::list_epoch();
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

// Whether nothing of `a` moved: a compared with surroundings(scene, list, in), read in place.
bool same_now(const Surroundings &a, const DulmScene *scene, const DulmSubcycleList *list,
              const dulm::FrameInput &in) {
    static const DulmKeyEvent kNoKey{};
    static const DulmMouseEvent kNoMouse{};
    const DulmInputEvent &r = *in.routing;
    return a.scene == scene && a.list == list && a.states == dulm::state_epoch() &&
           a.lists == dulm::list_epoch() && a.focus == scene->current_focus && a.modal == scene->modal_uid &&
           a.modal_active == in.modal_active && a.term_x == r.term_x && a.term_y == r.term_y &&
           a.consumed_keyboard == r.consumed_keyboard && a.consumed_mouse == r.consumed_mouse &&
           same_key(a.key, r.keyboard ? *r.keyboard : kNoKey) &&
           same_mouse(a.mouse, r.mouse ? *r.mouse : kNoMouse);
}

// The last pass that settled every quiet entry, and a quiet pass's calls (the entries it
// keeps of the list are in entry_index.h). Read and written under the registry lock.
struct Settled {
    bool valid = false;
    Surroundings at;
    Kept<int> calls;  // a quiet pass's positions to call, in list order
};

Settled &settled() {
    static Settled s;
    return s;
}

// One pass of the per-frame list. Handlers may add and free objects while it runs; it walks
// the list through `walk`, which keeps every later entry in reach (entry_walk.h).
struct Pass {
    DulmScene *scene;
    DulmSubcycleList *list;
    const dulm::FrameInput &in;
    dulm::entry_walk::Walk walk;
    uint8_t consumed_keyboard, consumed_mouse;
    int changed = 0;
    // On the first frame of a size every call counts as a change and marks its buffer.
    bool size_marks;
    // An input pass ran to its end: every quiet entry is settled for the idle frame after it.
    bool settled_input = false;
    // The own changes noted while the last handle_input ran: from the count at its start to
    // the count at its end.
    size_t handler_from = 0, handler_to = 0;

    Pass(DulmScene *s, DulmSubcycleList *l, const dulm::FrameInput &i)
        : scene(s), list(l), in(i), walk(l), consumed_keyboard(i.routing->consumed_keyboard),
          consumed_mouse(i.routing->consumed_mouse), size_marks(i.size_changed) {}

    // A frame with no key and no mouse event: every call gets only the pointer's position,
    // with active 0, or 1 on a new size, which a quiet handler answers alike without events
    // (dulm_plugin.h). What a new size moves reaches the entries that read it as own changes
    // (the geometry row of changes.h), so such a frame may settle and skip quiet entries.
    bool idle() const { return !in.has_mouse && !in.has_key; }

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
std::optional<ScrollView> watched_view(const DulmScene *scene, DulmObject *obj,
                                       DulmHandleInputFn fn) {
    const DulmBuilderDesc *d = obj && obj->builder ? obj->builder->desc : nullptr;
    if (!d || !d->get_scroll_offset || !d->get_viewport_insets || dulm::handler_is_quiet(fn))
        return std::nullopt;
    ScrollView v;
    dulm::scroll_offset_of(scene, dulm::buffer_of_object(obj), &v.x, &v.y);
    dulm::call_outside(d->get_viewport_insets, obj, &v.left, &v.top, &v.right, &v.bottom);
    return v;
}

uint64_t g_calls = 0;        // under the registry lock
uint64_t g_spots_taken = 0;  // likewise

// Calls the handler with the record and `active` it gets, and counts what it reports.
void call_handler(Pass &p, const dulm::HandlerTarget &t, int uid, uint8_t active,
                  DulmInputEvent *ev) {
    g_calls += 1;
    const std::optional<ScrollView> view = watched_view(p.scene, t.object, t.handle_input);
    int r;
    {
        dulm::OutsideCall outside;
        dulm::CalledObject called(p.scene, t.object);
        p.handler_from = dulm::own_change_count();
        r = t.handle_input(t.object, active, t.focused ? 1 : 0, ev);
        p.handler_to = dulm::own_change_count();
    }
    if (view && watched_view(p.scene, t.object, t.handle_input) != view) {
        dulm::changes::any_state();
        dulm::changes::scroll_offset(uid);  // its descendants lie elsewhere now
    }
    const bool new_size = p.size_marks;
    if (new_size) r = 1;
    if (r) {
        p.changed = 1;
        dulm::mark_called_for_redraw(p.scene, uid, new_size);
    }
}

// An entry that input does not reach: active 0 and copies of the frame's records with
// has_event 0. After the entry that took the key the pointer's position stays visible, as
// on an idle frame; outside the modal the pointer is nowhere, since every hit there goes to
// the modal. What it consumes is not carried on.
void call_without_input(Pass &p, const dulm::HandlerTarget &t, int uid, bool outside) {
    const DulmInputEvent *routing = p.in.routing;
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
    if (routing->keyboard) key = *routing->keyboard;
    if (routing->mouse) mouse = *routing->mouse;
    key.has_event = 0;
    mouse.has_event = 0;
    if (outside) mouse.col = mouse.row = 0;
    DulmInputEvent ev = *routing;
    ev.keyboard = &key;
    ev.mouse = &mouse;
    ev.consumed_keyboard = ev.consumed_mouse = 1;
    call_handler(p, t, uid, 0, &ev);
}

// Calls entry i when it should be called this frame.
void call_entry(Pass &p, int i) {
    dulm::HandlerTarget t;
    int uid = 0;
    bool outside = false;
    if (!subcycle_target(p.scene, p.walk, i, p.in.modal_active, &t, &uid, &outside)) return;
    const dulm::FrameInput &in = p.in;
    DulmInputEvent *routing = in.routing;
    // Once the frame's key is consumed, the input of the rest only matters for a resize or
    // the mouse.
    if (outside || (!in.size_changed && !in.has_mouse && in.has_key && p.consumed_keyboard))
        return call_without_input(p, t, uid, outside);
    DulmInputEvent ev = *routing;
    ev.consumed_keyboard = p.consumed_keyboard;
    ev.consumed_mouse = p.consumed_mouse;
    DulmMouseEvent hover;
    if (in.has_mouse && routing->mouse) {
        hover = *routing->mouse;
        hover.has_event = 0;  // delivered once, by the dispatch; here only the position
        ev.mouse = &hover;
    }
    DulmKeyEvent no_key;
    DulmMouseEvent no_mouse;
    if (!ev.keyboard) ev.keyboard = &(no_key = DulmKeyEvent{});  // a caller's copy without records
    if (!ev.mouse) ev.mouse = &(no_mouse = DulmMouseEvent{});
    // Read per entry: the key record is the frame's own, which an earlier handler may have
    // changed.
    const bool active = (routing->keyboard && routing->keyboard->has_event) || in.size_changed;
    call_handler(p, t, uid, active ? 1 : 0, &ev);
    p.consumed_keyboard |= ev.consumed_keyboard;
    p.consumed_mouse |= ev.consumed_mouse;
}


// Adds a position to the calls still to come after index k, in order and once; false when
// the list cannot grow.
bool add_call(Kept<int> &calls, int32_t k, int pos) {
    int *at = std::lower_bound(calls.begin() + k + 1, calls.end(), pos);
    if (at != calls.end() && *at == pos) return true;
    return calls.insert(int32_t(at - calls.begin()), pos);
}

// Follows the own changes noted from `seen` to `noted` while the k-th call (entry i) ran: a
// later entry's change joins the calls to come. False, past the change, when one cannot be
// listed or the list cannot grow.
bool follow_changes(const Pass &p, Kept<int> &calls, int32_t k, int i, size_t &seen,
                    size_t noted) {
    for (; seen < noted; ++seen) {
        const int pos = position_of_change(p.list, dulm::own_change_at(seen));
        if (pos == kGone) continue;
        if (pos < 0 || (pos > i && !add_call(calls, k, pos))) {
            ++seen;
            return false;
        }
    }
    return true;
}

// Every entry from position `from` on, in list order (entries may come while handlers run,
// so the length is read again each time).
void call_from(Pass &p, int from) {
    for (int i = from; i < p.walk.count(); ++i) call_entry(p, i);
}

// The surroundings that an idle frame after one with these sees: the same records, no
// longer new, and nothing consumed.
Surroundings idle_after(Surroundings at) {
    at.key.has_event = 0;
    at.mouse.has_event = 0;
    at.consumed_keyboard = at.consumed_mouse = 0;
    return at;
}

// Whether the call about to be made of an entry hands it the frame's key (an entry outside
// the modal is counted too).
bool hands_key(const Pass &p) {
    return p.in.has_key && !p.in.size_changed && (p.in.has_mouse || !p.consumed_keyboard);
}

// Whether entry i's handle_input leaves nothing for a later call (settles_in_call).
bool settles(const Pass &p, int i) {
    const DulmSubcycle *e = p.walk.at(i);
    return e && e->object && e->object->state && dulm::handler_settles_in_call(e->handle_input);
}

// An entry the key reached is settled by the idle call of a later frame, not by this one:
// it is woken for that frame as by an own change, unless its call settles it.
void wake_keyed(const Pass &p, int i) {
    if (settles(p, i)) return;
    const DulmSubcycle *e = p.walk.at(i);
    if (e && e->object && e->object->state) dulm::changes::own_state(e->object->state);
}

// After the call of entry i, begun with `before` own changes noted: when its handle_input
// settles in each call and every note since was made by that handle_input itself, of its own
// state, the next frame's call for them would return 0 and change nothing, so they are
// forgotten. What the frame noted after the handler returned (the mark of its report, a draw
// that mark met) stays. The kept spots follow the entry now, as they would have followed
// those notes then.
void settle_own_notes(const Pass &p, int i, size_t before) {
    const size_t noted = dulm::own_change_count();
    if (noted == before || noted > dulm::kOwnChangesKept || p.handler_from != before ||
        p.handler_to != noted || !settles(p, i))
        return;
    for (size_t k = before; k < noted; ++k)
        if (position_of_change(p.list, dulm::own_change_at(k)) != i) return;
    const void *where = dulm::own_change_at(before);
    if (dulm::forget_own_changes(before, noted)) dulm::pointer_spots::moved(where);
}

// Calls entry i as call_entry does, its own notes settled as above.
void call_settling(Pass &p, int i) {
    const size_t before = dulm::own_change_count();
    p.handler_from = p.handler_to = SIZE_MAX;  // no handler called yet
    call_entry(p, i);
    settle_own_notes(p, i, before);
}

// Every entry. A pass over the whole list of a frame that moved nothing (but for the input
// it handed on) settles the quiet entries, for an idle frame after it with the same records.
void full_pass(Pass &p) {
    const Surroundings before = surroundings(p.scene, p.list, p.in);
    Settled &s = settled();
    const bool input = !p.idle() && !p.in.size_changed;
    for (int i = 0; i < p.walk.count(); ++i) {
        const bool keyed = hands_key(p);
        call_settling(p, i);
        if (keyed) wake_keyed(p, i);
    }
    s.valid = (p.idle() || input) && same_now(before, p.scene, p.list, p.in);
    if (s.valid) s.at = input ? idle_after(before) : before;
}

// The own changes noted before the pass: their count and the first kOwnChangesKept.
struct OwnChanges {
    const void *at[dulm::kOwnChangesKept];
    size_t count = 0;
};

// The records the calls a few places ahead will read, asked of memory now: the entries of a
// quiet pass lie far apart, and each would otherwise wait for its own.
void fetch_ahead(const DulmSubcycleList *list, const Kept<int> &calls, int32_t k) {
    auto entry = [&](int32_t at) -> const DulmSubcycle * {
        if (at >= calls.count || !list->entries) return nullptr;
        const int i = calls.items[at];
        return i < list->entry_count ? list->entries[i] : nullptr;
    };
    if (k + 3 < calls.count) {
        const int i = calls.items[k + 3];
        if (list->entries && i < list->entry_count) __builtin_prefetch(list->entries + i);
    }
    if (const DulmSubcycle *e = entry(k + 2)) __builtin_prefetch(e);
    if (const DulmSubcycle *e = entry(k + 1); e && e->object) {
        __builtin_prefetch(e->object);
        __builtin_prefetch(reinterpret_cast<const char *>(e->object) + 64);
    }
}

// The checking mode's side of a quiet pass: every entry it did not call (`calls` sorted) is
// called as a full pass would call it, and must report nothing and move nothing (on a new
// size its own report is what counts, not the mark every call then makes).
void check_skipped(Pass &p, const Kept<int> &calls) {
    Settled &s = settled();
    const bool size_marks = p.size_marks;
    p.size_marks = false;
    for (int i = 0; i < p.walk.count(); ++i) {
        if (std::binary_search(calls.begin(), calls.end(), i)) continue;
        const int changed = p.changed;
        const size_t noted = dulm::own_change_count();
        p.changed = 0;
        call_entry(p, i);
        const DulmSubcycle *e = p.walk.at(i);
        const int uid = e && e->object ? e->object->uid : 0;
        if (p.changed || dulm::own_change_count() != noted || !same_now(s.at, p.scene, p.list, p.in))
            dulm::changes::checking_found("a skipped per-frame entry acted", uid);
        p.changed |= changed;
    }
    p.size_marks = size_marks;
}

// What moved since the settled pass that a quiet pass follows besides own states: entries
// that came or went (a new one notes its state), the focus (only the entries that gained or
// lost it see a new flag) and the modal (outside it an idle call is told the pointer is
// nowhere, which changes the answer only of an entry that reads places, and only with the
// pointer on the screen).
struct Drift {
    int32_t focus_from = 0, focus_to = 0;
    bool readers = false;
    bool moved = false;  // anything moved that the Drift follows (the settled surroundings differ)
};

bool on_screen(const DulmMouseEvent &m) { return m.col >= 1 && m.row >= 1; }

// Whether nothing but what a Drift follows (and, with `input`, the frame's records and what
// they consumed) moved since `at`; what did, in *d, and the surroundings now in *now.
bool drifted(const Surroundings &at, const Pass &p, bool input, Drift *d, Surroundings *now) {
    d->moved = true;
    *now = surroundings(p.scene, p.list, p.in);
    Surroundings same = at;
    same.lists = now->lists;
    same.focus = now->focus;
    same.modal = now->modal;
    same.modal_active = now->modal_active;
    if (input) {
        same.key = now->key;
        same.mouse = now->mouse;
        same.consumed_keyboard = now->consumed_keyboard;
        same.consumed_mouse = now->consumed_mouse;
    }
    if (!same_now(same, p.scene, p.list, p.in)) return false;
    if (at.focus != now->focus) d->focus_from = at.focus, d->focus_to = now->focus;
    d->readers = (at.modal != now->modal || at.modal_active != now->modal_active) &&
                 (on_screen(now->mouse) || on_screen(at.mouse));
    return true;
}

// Whether nothing but what a Drift follows moved since `at`; what did, in *d.
bool followable(const Surroundings &at, const Pass &p, Drift *d) {
    if (same_now(at, p.scene, p.list, p.in)) return true;  // the idle frame's case: no drift
    Surroundings now;
    return drifted(at, p, false, d, &now);
}

// The position of the entry of the buffer `uid`, or -1.
int position_of_uid(const Pass &p, int uid) {
    const DulmBuffer *b = uid > 0 ? dulm_scene_buffer(p.scene, uid) : nullptr;
    return b && b->object ? position_of_state(p.list, b->object->state) : -1;
}

// Appends the calls a drift adds (calls has room for them).
void add_drift_calls(const Pass &p, const Drift &d, Kept<int> &calls) {
    if (d.focus_from != d.focus_to)
        for (int uid : {d.focus_from, d.focus_to})
        if (const int i = position_of_uid(p, uid); i >= 0) calls.items[calls.count++] = i;
    if (d.readers)
        for (int i : readers()) calls.items[calls.count++] = i;
}

// On a new size every call marks its buffer. The mark of an entry a quiet pass skips would
// be met with nothing to draw: the first content pass built its buffer at this size, and
// nothing of it was noted since. Its generation moves on as that mark's would (a buffer
// without cells is marked, as the call would mark it), for the positions [0, end) that are
// not among the first `called` of `calls`.
void meet_skipped_marks(Pass &p, const Kept<int> &calls, int32_t called, int end) {
    if (!p.size_marks) return;
    int32_t k = 0;
    for (int i = 0; i < end; ++i) {
        if (k < called && calls.items[k] == i) {
            ++k;
            continue;
        }
        const DulmSubcycle *e = p.walk.at(i);
        if (!e || !e->handle_input || !e->object) continue;
        if (p.in.modal_active && e->object->uid <= 0) continue;
        if (e->object->uid > 0 && dulm::count_met_redraw(p.scene, e->object)) p.changed = 1;
    }
}

// On an idle frame after a settled pass with nothing moved since but the own states of
// some objects and what a Drift follows, calls only the entries that can act: those that are
// not quiet, those whose state changed and those the drift reaches, in list order. An own change that a call makes to a later entry adds
// that entry; when a call moves anything else, the rest of the list is called as a full pass
// would. False (before any call) when the frame needs a full pass.
// With `held`, the frame's surroundings are known to be those of the last pass's rest (only
// own changes were noted since): nothing drifted.
bool quiet_pass(Pass &p, OwnChanges &own, bool held) {
    Settled &s = settled();
    Drift drift;
    if (!dulm::quiet_frames_on() || !p.idle() || !s.valid ||
        !(held || followable(s.at, p, &drift)) || own.count > dulm::kOwnChangesKept)
        return false;
    const Kept<int> *loud = loud_entries(p.list);
    Kept<int> &calls = s.calls;
    calls.count = 0;
    // A new size moves what a reader's call compares with the pointer (the screen clips its
    // place) even where its stored place stays.
    if (p.in.size_changed) drift.readers = true;
    if (!loud || !calls.reserve(int64_t{loud->count} + int64_t(own.count) + 2 +
                                (drift.readers ? readers().count : 0)))
        return false;
    for (int i : *loud) calls.items[calls.count++] = i;
    if (!add_positions_of(p.list, own.at, own.count, calls)) return false;
    add_drift_calls(p, drift, calls);
    // The calls below settle the quiet entries in what surrounds them now.
    if (drift.moved) s.at = surroundings(p.scene, p.list, p.in);
    sort_positions(calls.begin(), calls.end());
    calls.count = int32_t(std::unique(calls.begin(), calls.end()) - calls.begin());
    size_t seen = dulm::own_change_count();
    for (int32_t k = 0; k < calls.count; ++k) {
        const int i = calls.items[k];
        fetch_ahead(p.list, calls, k);
        call_settling(p, i);
        const size_t noted = dulm::own_change_count();
        bool moved = !same_now(s.at, p.scene, p.list, p.in) || noted > dulm::kOwnChangesKept;
        // Changes noted during the call stay noted for the next frame; those of later
        // entries are called in this one (or, when they cannot be listed, the rest of the
        // list is).
        if (!moved) moved = !follow_changes(p, calls, k, i, seen, noted);
        if (!moved) continue;
        s.valid = false;
        meet_skipped_marks(p, calls, k + 1, i + 1);
        call_from(p, i + 1);
        return true;
    }
    meet_skipped_marks(p, calls, calls.count, p.walk.count());
    if (dulm::changes::checking()) check_skipped(p, calls);
    return true;
}

// ---- frames with a key or a pointer event --------------------------------------------

dulm::pointer_spots::Taken spots_taken(const Pass &p) {
    const DulmRegistry &r = dulm_registry;
    return dulm::pointer_spots::Taken{p.scene, p.list, dulm::state_epoch(), r.term_width,
                                      r.term_height};
}

// Whether the buffer of entry i lies under one of the containers `uids` whose visible
// rectangle holds the cell (x, y).
bool under_scrolled(const Pass &p, int i, const int32_t *uids, int n, int64_t x, int64_t y) {
    const DulmSubcycle *e = p.walk.at(i);
    const DulmBuffer *b = e && e->object && e->object->state ? dulm::buffer_of_object(e->object) : nullptr;
    for (int steps = 0; b && b->parent_uid > 0 && steps < p.scene->buffer_count; ++steps) {
        const DulmBuffer *a = dulm_scene_buffer(p.scene, b->parent_uid);
        if (a && std::find(uids, uids + n, b->parent_uid) != uids + n) {
            const dulm::ScreenMetrics m = dulm::screen_metrics(p.scene, a);
            if (x >= m.left && x < m.right && y >= m.top && y < m.bottom) return true;
        }
        b = a;
    }
    return false;
}

// Follows the containers scrolled since the last pass with the kept spots: the entries whose
// spot held the pointer where the entries last saw it, before the scroll or after it, are
// woken as own changes (where the pointer is now, the spots find them), and so are the quiet
// readers of the pointer elsewhere than in their own place that lie in a scrolled container
// under the pointer. None of it walks the containers' descendants. False when the spots are
// not kept (any entry the scrolls moved may then act).
bool follow_scrolls(const Pass &p, const dulm::changes::Scrolled &scrolled) {
    if (scrolled.many || !loud_entries(p.list)) {
        dulm::pointer_spots::forget();
        dulm::changes::any_state();
        return false;
    }
    const DulmMouseEvent &seen = settled().at.mouse;
    dulm::pointer_spots::follow_views(seen.col, seen.row,
                                      [](const void *state) { dulm::changes::own_state(state); });
    const DulmMouseEvent *now = p.in.routing->mouse;
    if (!now || !on_screen(*now)) return true;
    for (int i : pointer_readers())
        if (under_scrolled(p, i, scrolled.uids, scrolled.count, now->col - 1, now->row - 1))
            dulm::changes::own_state(p.walk.at(i)->object->state);
    return true;
}

// The offsets of the scrolls the pass takes, which it follows from here on: a draw that
// leaves one of them there notes no scroll again.
void keep_followed_offsets(const DulmScene *scene, const dulm::changes::Scrolled &scrolls) {
    if (scrolls.many) return dulm::followed_offsets::forget();
    for (int k = 0; k < scrolls.count; ++k) dulm::followed_offsets::keep(scene, scrolls.uids[k]);
}

// Brings the kept spots up to the own changes taken for this pass (a place that moves wakes
// its entry as one). Spots that no longer hold are forgotten, so no change is missed.
void follow_spots(const OwnChanges &own, bool kept) {
    if (!kept || own.count > dulm::kOwnChangesKept)
        return dulm::pointer_spots::forget();
    for (size_t k = 0; k < own.count; ++k)
        if (!dulm::pointer_spots::moved(own.at[k])) return;
}

// After a full pass of a frame with a pointer event on the screen, the spots are taken for
// the frames after it: a scroll before the next pointer move then finds the entries it moves
// under the pointer from them, not by waking every entry it moves.
void keep_spots(const Pass &p) {
    const DulmMouseEvent *m = p.in.routing->mouse;
    if (!p.in.has_mouse || !m || !on_screen(*m)) return;
    const dulm::pointer_spots::Taken taken = spots_taken(p);
    if (dulm::pointer_spots::kept_for(taken) || !loud_entries(p.list)) return;
    g_spots_taken += 1;
    dulm::pointer_spots::take(taken, in_place().items, in_place().count);
}

// Appends what a new key reaches besides the loud entries: the focused one, and the quiet
// ones that read keys unfocused. False when the list cannot grow.
bool add_key_calls(const Pass &p, Kept<int> &calls) {
    const int focused = position_of_uid(p, p.scene->current_focus);
    if (focused >= 0 && !calls.push(focused)) return false;
    for (int i : key_readers())
        if (!calls.push(i)) return false;
    return true;
}

// Appends what a new mouse record reaches besides the loud entries: the quiet ones that read
// the pointer elsewhere than in their own place, the capture, and those whose spots hold the
// pointer's old or new position. False when the list cannot grow or the spots cannot be kept.
bool add_pointer_calls(const Pass &p, const DulmMouseEvent &was, const DulmMouseEvent &now,
                       Kept<int> &calls) {
    for (int i : pointer_readers())
        if (!calls.push(i)) return false;
    const int capture = position_of_uid(p, dulm_get_mouse_capture_uid());
    if (capture >= 0 && !calls.push(capture)) return false;
    const dulm::pointer_spots::Taken taken = spots_taken(p);
    if (!dulm::pointer_spots::kept_for(taken)) {
        g_spots_taken += 1;
        if (!dulm::pointer_spots::take(taken, in_place().items, in_place().count)) return false;
    }
    bool grown = true;
    const auto add = [&](int i) { grown = grown && calls.push(i); };
    dulm::pointer_spots::at(was.col, was.row, add);
    dulm::pointer_spots::at(now.col, now.row, add);
    return grown;
}

// The checking mode's side of an input pass: entries [from, to), which it skips, are called
// in their places as a full pass calls them, and must report nothing, note nothing, consume
// nothing and move nothing.
void check_between(Pass &p, int from, int to) {
    const Surroundings &at = settled().at;
    for (int i = from; i < to && i < p.walk.count(); ++i) {
        const int changed = p.changed;
        const uint8_t keyboard = p.consumed_keyboard, mouse = p.consumed_mouse;
        const size_t noted = dulm::own_change_count();
        p.changed = 0;
        call_entry(p, i);
        const DulmSubcycle *e = p.walk.at(i);
        const int uid = e && e->object ? e->object->uid : 0;
        if (p.changed || dulm::own_change_count() != noted || keyboard != p.consumed_keyboard ||
            mouse != p.consumed_mouse || !same_now(at, p.scene, p.list, p.in))
            dulm::changes::checking_found("a skipped per-frame entry acted", uid);
        p.changed |= changed;
        p.consumed_keyboard = keyboard;
        p.consumed_mouse = mouse;
    }
}

// A frame with a key or a mouse event after a settled pass, with nothing moved since but
// own states, what a Drift follows and the frame's records: calls the loud entries, those
// whose state changed, those the drift reaches and those the changed records reach
// (add_key_calls, add_pointer_calls), in list order, each as a full pass would; the others
// would answer as they did when settled. The entries the key reached are woken for the next
// frame. When a call moves anything else, the rest of the list is called as a full pass
// would. False (before any call) when the frame needs a full pass.
bool input_pass(Pass &p, OwnChanges &own, bool scrolled) {
    Settled &s = settled();
    Drift drift;
    Surroundings now;
    if (!dulm::quiet_frames_on() || p.idle() || p.in.size_changed || !s.valid ||
        own.count > dulm::kOwnChangesKept || !drifted(s.at, p, true, &drift, &now))
        return false;
    const bool key_moved = !same_key(s.at.key, now.key);
    const bool mouse_moved = !same_mouse(s.at.mouse, now.mouse);
    if (mouse_moved && scrolled) return false;
    const Kept<int> *loud = loud_entries(p.list);
    Kept<int> &calls = s.calls;
    calls.count = 0;
    if (!loud || !calls.reserve(int64_t{loud->count} + int64_t(own.count) + 2 +
                                (drift.readers ? readers().count : 0)))
        return false;
    for (int i : *loud) calls.items[calls.count++] = i;
    if (!add_positions_of(p.list, own.at, own.count, calls)) return false;
    add_drift_calls(p, drift, calls);
    if (key_moved && !add_key_calls(p, calls)) return false;
    if (mouse_moved && !add_pointer_calls(p, s.at.mouse, now.mouse, calls)) return false;
    sort_positions(calls.begin(), calls.end());
    calls.count = int32_t(std::unique(calls.begin(), calls.end()) - calls.begin());
    s.at = now;  // what the calls below must leave as it is
    const bool checking = dulm::changes::checking();
    size_t seen = dulm::own_change_count();
    int checked = 0;  // the positions below it were called or checked
    for (int32_t k = 0; k < calls.count; ++k) {
        const int i = calls.items[k];
        if (checking) check_between(p, checked, i);
        checked = i + 1;
        fetch_ahead(p.list, calls, k);
        const bool keyed = hands_key(p);
        call_settling(p, i);
        const size_t noted = dulm::own_change_count();
        bool moved = !same_now(s.at, p.scene, p.list, p.in) || noted > dulm::kOwnChangesKept;
        if (!moved) moved = !follow_changes(p, calls, k, i, seen, noted);
        if (keyed) wake_keyed(p, i);
        seen = dulm::own_change_count();
        if (!moved) continue;
        s.valid = false;
        call_from(p, i + 1);
        return true;
    }
    if (checking) check_between(p, checked, p.walk.count());
    s.at = idle_after(now);
    p.settled_input = true;
    return true;
}

// ---- idle frames at rest -----------------------------------------------------------------

// The functions every frame at rest runs are marked hot: the compiler keeps them together
// with the frame loop's, so the frame after a large one finds its code in few cache lines
// and pages.

// What the last pass left every quiet entry settled in, when the list has no entry that is
// not quiet: while none of it moves and no own change is noted, the quiet pass of an idle
// frame would call nothing. The records are known by the input's quiet serial; after a frame
// with an event, whose records the input clears only when the next frame takes them, by those
// records (the event's, no longer new) until that frame adopts their serial. Under the
// registry lock.
struct Rest {
    bool valid = false;
    const DulmScene *scene = nullptr;
    const DulmSubcycleList *list = nullptr;
    uint64_t serial = 0, states = 0, lists = 0;
    int32_t focus = 0, modal = 0;
    bool modal_active = false;
    // With serial 0: the records the idle frame after an event must take.
    int32_t term_x = 0, term_y = 0;
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
};

Rest g_rest;
bool g_rested = false;  // the last pass called nothing, at rest
bool g_at_rest = false;  // the last pass found its entries at rest (it may have proved it)

void note_rest(const Pass &p) {
    const Kept<int> *loud = loud_entries(p.list);
    const bool idle = p.idle() && p.in.quiet_serial != 0;
    const bool rest = settled().valid && (idle || p.settled_input) && !p.in.size_changed &&
                      loud && loud->count == 0;
    if (!rest) {
        g_rest.valid = false;
        return;
    }
    Rest &r = g_rest;
    r.valid = true;
    r.scene = p.scene;
    r.list = p.list;
    r.serial = idle ? p.in.quiet_serial : 0;
    r.states = dulm::state_epoch();
    r.lists = dulm::list_epoch();
    r.focus = p.scene->current_focus;
    r.modal = p.scene->modal_uid;
    r.modal_active = p.in.modal_active;
    if (idle) return;
    const Surroundings &at = settled().at;
    r.term_x = at.term_x;
    r.term_y = at.term_y;
    r.key = at.key;
    r.mouse = at.mouse;
}

// Whether the frame's records are those a rest after an event waits for: the input quiet
// (no event, nothing consumed) and the event's records as they were. The rest then knows
// them by this serial.
[[gnu::hot]] bool records_at_rest(Rest &r, const dulm::FrameInput &in) {
    static const DulmKeyEvent kNoKey{};
    static const DulmMouseEvent kNoMouse{};
    const DulmInputEvent &e = *in.routing;
    if (in.quiet_serial == 0 || e.consumed_keyboard || e.consumed_mouse ||
        e.term_x != r.term_x || e.term_y != r.term_y ||
        !same_key(r.key, e.keyboard ? *e.keyboard : kNoKey) ||
        !same_mouse(r.mouse, e.mouse ? *e.mouse : kNoMouse))
        return false;
    r.serial = in.quiet_serial;
    return true;
}

// Whether what surrounds the entries is what the last rest left, own changes apart.
[[gnu::hot]] bool rest_holds(const DulmScene *scene, const DulmSubcycleList *list,
                             const dulm::FrameInput &in) {
    Rest &r = g_rest;
    return r.valid && !in.size_changed && r.scene == scene && r.list == list &&
           r.states == dulm::state_epoch() && r.lists == dulm::list_epoch() &&
           r.focus == scene->current_focus && r.modal == scene->modal_uid &&
           r.modal_active == in.modal_active && dulm::quiet_frames_on() &&
           (r.serial != 0 ? in.quiet_serial == r.serial : records_at_rest(r, in));
}

// ---- places the content pass moved under the resting pointer ----------------------------

// The quiet readers of places whose own changes were noted from `from` to `to` (among them
// the places the content pass after the per-frame pass moved), in list order and once; every
// quiet reader of places when more were noted than are kept, or one cannot be placed. False
// when the list cannot grow.
bool moved_readers(const Pass &p, size_t from, size_t to, Kept<int> &out) {
    out.count = 0;
    const auto all = [&] {
        const Kept<int> &r = readers();
        if (!out.reserve(r.count)) return false;
        for (int i : r) out.items[out.count++] = i;
        return true;
    };
    if (!loud_entries(p.list)) return false;
    if (to > dulm::kOwnChangesKept) return all();
    if (!out.reserve(int64_t(to - from))) return false;
    for (size_t k = from; k < to; ++k) {
        const int pos = position_of_change(p.list, dulm::own_change_at(k));
        if (pos == kGone) continue;
        if (pos < 0) return all();
        const DulmSubcycle *e = p.walk.at(pos);
        if (e && dulm::handler_is_quiet(e->handle_input) &&
            !dulm::handler_is_place_blind(e->handle_input))
            out.items[out.count++] = pos;
    }
    sort_positions(out.begin(), out.end());
    out.count = int32_t(std::unique(out.begin(), out.end()) - out.begin());
    return true;
}

// The places the content pass moved after the per-frame pass (own changes noted from `from`
// on) can take an entry from under the resting pointer or put one under it, while its call
// in the pass saw the old place: the quiet readers of places among them are called again as
// the next frame would call them (the pointer's position only), so their answer shows in
// this frame. A quiet call with nothing new changes nothing, so the others' calls stand; the
// entries that are not quiet keep their one call a frame. Every path calls the same ones.
int follow_moved_places(DulmScene *scene, DulmSubcycleList *list, const dulm::FrameInput &in,
                        size_t from) {
    const DulmMouseEvent *m = in.routing->mouse;
    const size_t to = dulm::own_change_count();
    if (!m || !on_screen(*m) || to <= from) return 0;
    Pass p(scene, list, in);
    static Kept<int> moved;
    if (!moved_readers(p, from, to, moved)) return 0;
    const uint64_t states = dulm::state_epoch(), lists = dulm::list_epoch();
    for (int i : moved) {
        dulm::HandlerTarget t;
        int uid = 0;
        bool outside = false;
        if (subcycle_target(p.scene, p.walk, i, in.modal_active, &t, &uid, &outside))
            call_without_input(p, t, uid, outside);
    }
    if (states != dulm::state_epoch() || lists != dulm::list_epoch()) {
        settled().valid = false;
        g_rest.valid = false;
    }
    return p.changed;
}

}  // namespace

namespace dulm {

bool per_frame_pass_rested() { return g_rested; }
bool per_frame_pass_at_rest() { return g_at_rest; }

bool per_frame_pass_would_rest(const DulmScene *scene, const DulmSubcycleList *list,
                               bool modal_active) {
    const Rest &r = g_rest;
    return r.valid && r.scene == scene && r.list == list && r.states == state_epoch() &&
           r.lists == list_epoch() && r.focus == scene->current_focus &&
           r.modal == scene->modal_uid && r.modal_active == modal_active && quiet_frames_on() &&
           !changes::scrolls_waiting() && own_change_count() == 0;
}

[[gnu::hot]] void per_frame_pass_skipped_at_rest() { g_rested = g_at_rest = true; }

[[gnu::hot]] bool per_frame_pass_takes_records(const FrameInput &in) {
    Rest &r = g_rest;
    return r.serial != 0 ? in.quiet_serial == r.serial : records_at_rest(r, in);
}

uint64_t per_frame_call_count() {
    RegistryGuard guard;
    return g_calls;
}

uint64_t pointer_spots_take_count() {
    RegistryGuard guard;
    return g_spots_taken;
}

namespace {

// What changed of the objects' own states before the pass; whatever pass runs now calls
// every entry those changes can reach. Under the registry lock.
OwnChanges &own_changes() {
    static OwnChanges own;
    return own;
}

// The pass of a frame not at rest (or in the checking mode). Out of line, so that the
// rest above stays a few cache lines: the frame after a large one finds little of it warm.
[[gnu::noinline]] int run_pass(DulmScene *scene, DulmSubcycleList *list, const FrameInput &in,
                               bool held, bool resting) {
    OwnChanges &own = own_changes();
    // The list stays whole while handlers free objects (a native reader in a handler sees
    // its true count); the pass walks it so that every later entry is still called once.
    Pass pass(scene, list, in);
    // A scroll moves the descendants of the container unnoted: the spots follow it, or the
    // pointer's entries cannot be found from them.
    static changes::Scrolled scrolls;
    const bool kept = pointer_spots::kept_for(spots_taken(pass));
    if (held) {  // none waits
        scrolls.count = 0;
        scrolls.many = false;
    } else {
        changes::wake_scrolled(scene, in.routing->mouse, kept, &scrolls);
        keep_followed_offsets(scene, scrolls);
    }
    const bool scrolled = scrolls.any() && !(kept && follow_scrolls(pass, scrolls));
    own.count = take_own_changes(own.at);
    // The scrolls followed leave the spots as they were kept, or forgotten.
    follow_spots(own, kept && (!scrolls.any() || pointer_spots::kept_for(spots_taken(pass))));
    const bool quiet = quiet_pass(pass, own, held);
    if (!quiet && !input_pass(pass, own, scrolled)) {
        full_pass(pass);
        keep_spots(pass);
    }
    if (resting && (!quiet || settled().calls.count != 0))
        changes::checking_found("an idle frame at rest skipped a per-frame call", 0);
    note_rest(pass);
    pass.finish();
    return pass.changed;
}

}  // namespace

[[gnu::hot]] int input_run_subcycles(DulmScene *scene, DulmSubcycleList *list, const FrameInput &in) {
    RegistryGuard guard;
    g_rested = g_at_rest = false;
    if (!scene || !list || !in.routing) return 0;
    // At rest, with nothing scrolled since, the pass would call nothing; the checking mode
    // runs it and proves that.
    const bool held = !changes::scrolls_waiting() && rest_holds(scene, list, in);
    const bool resting = held && own_change_count() == 0;
    g_at_rest = resting;
    if (resting && !changes::checking()) {
        OwnChanges &own = own_changes();
        own.count = take_own_changes(own.at);
        g_rested = true;
        return 0;
    }
    return run_pass(scene, list, in, held, resting);
}

int input_follow_moved_places(DulmScene *scene, DulmSubcycleList *list, const FrameInput &in,
                              size_t from) {
    RegistryGuard guard;
    if (!scene || !list || !in.routing) return 0;
    return follow_moved_places(scene, list, in, from);
}

}  // namespace dulm
