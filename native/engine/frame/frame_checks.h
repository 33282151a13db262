// The checking mode's side of a frame (changes.h). Under the registry lock.
#ifndef DULM_FRAME_CHECKS_H
#define DULM_FRAME_CHECKS_H

#include "dulm.h"

namespace dulm {

// After a frame of `scene`: `marked` (the frame's test for a marked buffer) must answer as
// a scan of every buffer's mark, the picture must equal a full composite and the hit map a
// rebuilt one; each difference is counted (changes::checking_found).
void check_frame(DulmScene *scene, bool (*marked)(DulmScene *));

}  // namespace dulm

#endif
