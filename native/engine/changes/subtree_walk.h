// A walk over the buffers under one buffer, shared by the wakes that follow a change down a
// subtree. Each buffer of the scene is visited at most once; a subtree deeper than the walk
// follows is reported, since the caller must then assume any entry below may act.
#ifndef DULM_CHANGES_SUBTREE_WALK_H
#define DULM_CHANGES_SUBTREE_WALK_H

#include <cstdint>

#include "scene/scene_internal.h"

namespace dulm::changes {

// Calls `visit(child)` for every descendant of `root` (not `root` itself), depth first.
// Returns false when the subtree is deeper than the walk follows (the rest is not visited).
template <typename Visit>
bool walk_descendants(const DulmScene *scene, const DulmBuffer *root, Visit visit) {
    struct Step {
        const DulmBuffer *at;
        int32_t next;  // the child of it to visit next
    };
    constexpr int kDepth = 64;
    Step stack[kDepth];
    int depth = 0, visited = 0;
    stack[depth++] = Step{root, 0};
    while (depth > 0) {
        Step &top = stack[depth - 1];
        if (top.next >= top.at->children_count || visited >= scene->buffer_count) {
            --depth;
            continue;
        }
        const DulmBuffer *c = dulm_scene_buffer(scene, top.at->children[top.next++]);
        if (!c) continue;
        ++visited;
        visit(c);
        if (c->children_count == 0) continue;
        if (depth == kDepth) return false;
        stack[depth++] = Step{c, 0};
    }
    return true;
}

}  // namespace dulm::changes

#endif
