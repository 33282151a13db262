// Private to the engine: lock guard and the teardown steps each area provides.
#ifndef DULM_REGISTRY_INTERNAL_H
#define DULM_REGISTRY_INTERNAL_H

#include "dulm.h"

namespace dulm {

// Holds the re-entrant registry lock for a scope.
struct RegistryGuard {
    RegistryGuard() { dulm_registry_enter(); }
    ~RegistryGuard() { dulm_registry_leave(); }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;
};

// Registry destruction, step by step (each area frees what it owns).
void destroy_subcycle_lists();  // destroys every builder state, then the lists
void destroy_scenes();          // frees every buffer and scene
void destroy_builder_entries();

}  // namespace dulm

#endif
