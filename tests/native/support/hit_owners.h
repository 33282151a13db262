// The hit map's owners, cell by cell: as the frames left them, and as a build outright
// gives them, for tests that hold the one against the other.
#ifndef DULM_TEST_HIT_OWNERS_H
#define DULM_TEST_HIT_OWNERS_H

#include <cstdint>
#include <vector>

#include "dulm.h"
#include "engine/compose/compositor_internal.h"
#include "engine/door/changes.h"

namespace dulm_test {

inline std::vector<int32_t> hit_owners() {
    const DulmHitMap *m = dulm_get_hit_map();
    return std::vector<int32_t>(m->owner, m->owner + m->cell_count);
}

// Every layer placed again and the map of `scene` built with no shortcut.
inline std::vector<int32_t> hit_owners_retaken(const char *scene = "main") {
    dulm::set_incremental_frames(false);
    dulm::changes::place_all();
    dulm_hit_map_build(dulm_get_scene(scene));
    dulm::set_incremental_frames(true);
    return hit_owners();
}

}  // namespace dulm_test

#endif
