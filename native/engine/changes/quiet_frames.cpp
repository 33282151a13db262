// The counters behind quiet frames.
#include "changes/quiet_frames.h"

#include <algorithm>
#include <atomic>

#include "changes/change_serial.h"
#include "changes/notes.h"
#include "changes/subtree_walk.h"
#include "core/builder_traits.h"
#include "core/registry_internal.h"
#include "scene/scene_internal.h"

namespace dulm {

namespace {

std::atomic<uint64_t> g_state{1};
std::atomic<uint64_t> g_redraw{1};
std::atomic<uint64_t> g_lists{1};
std::atomic<bool> g_on{true};

// The own changes noted since the last take. Setters write under the registry lock, as the
// pass that takes them reads; the atomics keep a caller outside it from tearing a slot.
std::atomic<const void *> g_own[kOwnChangesKept];
std::atomic<size_t> g_own_count{0};

// The state blocks gone since the last take, and those gone before it, whose changes the
// take handed on. Under the registry lock.
struct Gone {
    uintptr_t at[kGoneKept];
    size_t count = 0;  // kGoneKept + 1: more were

    bool holds(uintptr_t a, uintptr_t live, uintptr_t reach) const {
        if (count > kGoneKept) return false;
        for (size_t i = 0; i < count; ++i)
            if (at[i] > live && at[i] <= a && a - at[i] < reach) return true;
        return false;
    }
};
Gone g_gone, g_gone_taken;

}  // namespace

void note_state_gone(const void *state) {
    changes::touch();
    if (!state || g_gone.count > kGoneKept) return;
    if (g_gone.count == kGoneKept) g_gone.count = kGoneKept + 1;
    else g_gone.at[g_gone.count++] = uintptr_t(state);
}

bool any_gone() { return g_gone.count != 0 || g_gone_taken.count != 0; }

bool gone_holds(const void *where, uintptr_t live) {
    const uintptr_t a = uintptr_t(where);
    return g_gone.holds(a, live, kStateReach) || g_gone_taken.holds(a, live, kStateReach);
}

void note_state_change() {
    changes::touch();
    g_state.fetch_add(1, std::memory_order_relaxed);
}
void note_own_change(const void *where) {
    changes::touch();
    const size_t i = g_own_count.fetch_add(1, std::memory_order_relaxed);
    if (i < kOwnChangesKept) g_own[i].store(where, std::memory_order_relaxed);
}

size_t take_own_changes(const void **out) {
    // Only the blocks in use are copied: most takes find none.
    g_gone_taken.count = g_gone.count;
    std::copy_n(g_gone.at, std::min(g_gone.count, kGoneKept), g_gone_taken.at);
    g_gone.count = 0;
    // None noted: nothing to exchange (a note made meanwhile counts as made after the take).
    const size_t n = g_own_count.load(std::memory_order_relaxed) == 0
                         ? 0
                         : g_own_count.exchange(0, std::memory_order_relaxed);
    if (n > kOwnChangesKept) return n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const void *at = g_own[i].load(std::memory_order_relaxed);
        if (kept == 0 || out[kept - 1] != at) out[kept++] = at;
    }
    return kept;
}

size_t own_change_count() { return g_own_count.load(std::memory_order_relaxed); }
const void *own_change_at(size_t i) { return g_own[i].load(std::memory_order_relaxed); }

bool forget_own_changes(size_t from, size_t to) {
    if (from > to || to > kOwnChangesKept) return false;
    return g_own_count.compare_exchange_strong(to, from, std::memory_order_relaxed);
}

void note_redraw_request() {
    changes::touch();
    g_redraw.fetch_add(1, std::memory_order_relaxed);
}

void note_list_change() {
    changes::touch();
    g_lists.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// The logged list changes by epoch (modulo kListEventsKept); under the registry lock.
struct LoggedEvent {
    uint64_t epoch = 0;
    ListEvent event{};
};
LoggedEvent g_events[kListEventsKept];

void log_list_event(const ListEvent &e) {
    changes::touch();
    const uint64_t epoch = g_lists.fetch_add(1, std::memory_order_relaxed) + 1;
    g_events[epoch % kListEventsKept] = LoggedEvent{epoch, e};
}
}  // namespace

void note_entry_added(const DulmSubcycleList *list, const void *state, DulmHandleInputFn fn) {
    log_list_event(ListEvent{ListEvent::kAdded, list, state, fn});
}

void note_entry_removed(const DulmSubcycleList *list, const void *state) {
    log_list_event(ListEvent{ListEvent::kRemoved, list, state, nullptr});
}

void note_entries_closed() { log_list_event(ListEvent{ListEvent::kClosed, nullptr, nullptr, nullptr}); }

bool list_event(uint64_t epoch, ListEvent *out) {
    const LoggedEvent &l = g_events[epoch % kListEventsKept];
    if (l.epoch != epoch) return false;
    *out = l.event;
    return true;
}

void wake_placed(const DulmBuffer *buffer) {
    const DulmObject *o = buffer ? buffer->object : nullptr;
    if (!o || !o->state || !o->builder || !o->builder->desc) return;
    const DulmHandleInputFn fn = o->builder->desc->handle_input;
    if (handler_is_quiet(fn) && !handler_is_place_blind(fn)) note_own_change(o->state);
}

void wake_placed_subtree(const DulmScene *scene, const DulmBuffer *buffer) {
    if (!scene || !buffer) return;
    wake_placed(buffer);
    if (!changes::walk_descendants(scene, buffer, [](const DulmBuffer *c) { wake_placed(c); }))
        note_state_change();  // deeper than followed: any entry may act
}

uint64_t state_epoch() { return g_state.load(std::memory_order_relaxed); }
uint64_t redraw_epoch() { return g_redraw.load(std::memory_order_relaxed); }
uint64_t list_epoch() { return g_lists.load(std::memory_order_relaxed); }

void set_quiet_frames(bool on) {
    changes::touch();
    g_on.store(on);
}
bool quiet_frames_on() { return g_on.load(); }

}  // namespace dulm
