// The scroll offsets the per-frame pass last followed. When it takes a container's scroll it
// keeps the offset it read then; a later draw of that container that leaves its offset there
// moves nothing the pass, the composite or the hit map still has to follow (each of them
// takes the earlier note, or already placed the children at that offset), so the draw need
// not note a scroll. Under the registry lock.
#ifndef DULM_FOLLOWED_OFFSETS_H
#define DULM_FOLLOWED_OFFSETS_H

#include "dulm_plugin.h"

namespace dulm::followed_offsets {

// Keeps the offset of the scene's buffer of `uid` as it stands now (nothing when it has
// none or does not scroll).
void keep(const DulmScene *scene, int uid);
// Forgets every kept offset (the scrolls taken were too many to name).
void forget();
// Whether `buf` (scrollable, by descriptor `d`) reports the offset kept for it.
bool still(const DulmBuffer *buf, const DulmBuilderDesc *d);

}  // namespace dulm::followed_offsets

#endif
