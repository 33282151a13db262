// Private to the engine: the sets of live addresses, kept under the registry lock. A
// buffer's object record lives in the buffer's block, so the buffer set answers for it.
#ifndef DULM_LIVE_SET_H
#define DULM_LIVE_SET_H

#include <cstdint>

#include "dulm.h"

namespace dulm {

enum class LiveKind { Scene, Buffer, Standalone, NativeBuffer, Count };

// Adds an address; 0, or DULM_ERR_OUT_OF_MEMORY when the set cannot grow (nothing added).
int live_add(LiveKind kind, const void *addr);
// live_add for an address the caller knows is not in the set (a block just taken, whose
// every return went through live_remove): the same without looking for it first. Called
// inside engine work (a RegistryGuard of the caller's).
int live_add_absent(LiveKind kind, const void *addr);
void live_remove(LiveKind kind, const void *addr);
bool live_has(LiveKind kind, const void *addr);
// How many addresses of the kind were ever removed: while it stands still, an address
// that was live is live still. The caller holds the registry lock. Inline: the passes ask
// it around every builder call.
extern uint64_t g_live_removals[size_t(LiveKind::Count)];
inline uint64_t live_removals(LiveKind kind) { return g_live_removals[size_t(kind)]; }
// Forgets every scene and buffer record (the registry is being destroyed).
void live_forget_registry();

}  // namespace dulm

#endif
