// Private to the engine: lock guard and the teardown steps each area provides.
#ifndef DULM_REGISTRY_INTERNAL_H
#define DULM_REGISTRY_INTERNAL_H

#include "core/list_marks.h"
#include "dulm_plugin.h"

namespace dulm {

// How many holds of the registry lock this thread has (registry.cpp).
extern constinit thread_local int registry_hold_depth;

// How many engine scopes (RegistryGuards) this thread is inside, counted apart from the holds:
// a hold taken by outside code (dulm_lock(), a binding) is no engine work. Lists may have
// holes only while engine work runs; when the outermost engine scope ends inside an outside
// hold, the holes close, so outside code never sees one (registry.cpp).
extern constinit thread_local int engine_work_depth;

// Closes the holes of every list that has them (list_marks.h). Inline: every hold's end asks.
inline void close_list_holes() {
    if (list_marks::unsettled()) list_marks::settle_all();
}

// Holds the re-entrant registry lock for a scope of engine work. A hold nested in one the
// thread has only counts, inline; the outermost takes a free lock and gives it back inline
// too, as enter and leave do, and waits for a held one through enter.
struct RegistryGuard {
    RegistryGuard() {
        if (registry_hold_depth > 0)
            ++registry_hold_depth;
        else if (dulm_lock_try_enter_inline(&dulm_registry_lock))
            registry_hold_depth = 1;
        else
            dulm_registry_enter();
        ++engine_work_depth;
    }
    ~RegistryGuard() {
        if (--engine_work_depth == 0 && registry_hold_depth > 1) close_list_holes();
        if (registry_hold_depth > 1) {
            --registry_hold_depth;
        } else if (registry_hold_depth == 1) {
            close_list_holes();
            registry_hold_depth = 0;
            dulm_lock_leave_inline(&dulm_registry_lock);
        } else {
            dulm_registry_leave();
        }
    }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;
};

// Outside code that engine work calls while it holds the lock (every builder operation:
// create, destroy, handle_input, resize, layout, draw and the scroll and size queries): it
// starts with every list whole, and each engine call it makes closes the holes
// it leaves before it returns, as it would for a caller inside dulm_lock().
struct OutsideCall {
    OutsideCall() : saved(engine_work_depth) {
        close_list_holes();
        engine_work_depth = 0;
    }
    ~OutsideCall() { engine_work_depth = saved; }
    OutsideCall(const OutsideCall &) = delete;
    OutsideCall &operator=(const OutsideCall &) = delete;
    int saved;
};

// Calls a builder operation (outside code) as an OutsideCall.
template <class Fn, class... Args>
auto call_outside(Fn fn, Args... args) {
    OutsideCall outside;
    return fn(args...);
}

// dulm_find_builder and dulm_builder_retain inside engine work (the caller's RegistryGuard).
DulmBuilderEntry *find_builder_held(const char *namespace_name, const char *builder_name);
inline void builder_retain_held(DulmBuilderEntry *entry) {
    if (entry && !entry->removed) entry->instances += 1;
}

// Whether another thread is waiting to enter the registry lock.
bool registry_waited_for();

// Lets the threads waiting for the registry lock have it, then takes it back; only when this
// thread's one hold is the lock's (a nested hold gives nothing). The lists are whole before
// the lock goes. Returns the microseconds that closing them took, or -1 when nothing was
// given.
int64_t registry_hand_over();

// Registry destruction, step by step (each area frees what it owns).
void destroy_subcycle_lists();  // destroys every builder state, then the lists
void destroy_scenes();          // frees every buffer and scene
void destroy_builder_entries();

// Caches that keep a scene's address (draw order, hit map) register here; each hook runs
// under the lock just before a scene record is freed. At most 8 hooks; adding one twice
// keeps one.
using SceneFreedHook = void (*)(DulmScene *scene);
void add_scene_freed_hook(SceneFreedHook hook);

}  // namespace dulm

#endif
