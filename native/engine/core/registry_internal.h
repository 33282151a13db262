// Private to the engine: lock guard and the teardown steps each area provides.
#ifndef DULM_REGISTRY_INTERNAL_H
#define DULM_REGISTRY_INTERNAL_H

#include "dulm_plugin.h"

namespace dulm {

// How many holds of the registry lock this thread has (registry.cpp).
extern constinit thread_local int registry_hold_depth;

// Holds the re-entrant registry lock for a scope. A hold nested in one the thread has only
// counts, inline; the outermost takes and gives the lock through enter and leave.
struct RegistryGuard {
    RegistryGuard() {
        if (registry_hold_depth > 0)
            ++registry_hold_depth;
        else
            dulm_registry_enter();
    }
    ~RegistryGuard() {
        if (registry_hold_depth > 1)
            --registry_hold_depth;
        else
            dulm_registry_leave();
    }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;
};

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
