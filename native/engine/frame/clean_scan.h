// The redraw marks as the frame reads them. Under the registry lock.
#ifndef DULM_FRAME_CLEAN_SCAN_H
#define DULM_FRAME_CLEAN_SCAN_H

#include "dulm.h"

namespace dulm {

// Whether the last scan found the scene clean, and no buffer was marked, drawn, sized or
// dropped since, nor the tree changed.
bool clean_as_scanned(const DulmScene *scene);
// Whether a buffer of the scene is marked for redraw. Every answer that none is leaves
// clean_as_scanned true until one of the above happens.
bool scene_marked(DulmScene *scene);

}  // namespace dulm

#endif
