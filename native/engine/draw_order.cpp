// The draw order: the scene's buffers back to front (painter's order), cached for the
// scene's structure generation.
#include <string.h>

#include "compositor_internal.h"

namespace {

using dulm::CompositorState;

// Grows an array of `T` to at least `need` entries, keeping the old entries; false (and
// the old array kept) when the allocation fails.
template <typename T>
bool grow_array(T **array, int32_t *capacity, int32_t need) {
    if (*capacity >= need) return true;
    T *bigger = static_cast<T *>(dulm_malloc((size_t)need * sizeof(T)));
    if (!bigger) return false;
    if (*array && *capacity > 0) memcpy(bigger, *array, (size_t)*capacity * sizeof(T));
    dulm_free(*array);
    *array = bigger;
    *capacity = need;
    return true;
}

bool cache_matches(const CompositorState &s, const DulmScene *scene) {
    return scene->changes_pending == 0 && scene == s.cache_scene &&
           scene->generation == s.cache_generation &&
           scene->buffer_count == s.cache_buffer_count && s.cache_length > 0;
}

void visit_children(DulmScene *scene, const DulmBuffer *buffer, int *count) {
    if (!buffer->children) return;
    for (int32_t i = 0; i < buffer->children_count; ++i)
        dulm_traversal_visit(scene, buffer->children[i], count);
}

}  // namespace

extern "C" {

int dulm_compositor_get_last_traversal_cache_hit(void) { return dulm::compositor().cache_hit; }

void dulm_traversal_visit(DulmScene *scene, int uid, int *count) {
    CompositorState &s = dulm::compositor();
    if (!scene || !count || uid <= 0 || uid >= s.visited_length || s.visited[uid]) return;
    s.visited[uid] = 1;
    DulmBuffer *buffer = dulm::scene_buffer(scene, uid);
    if (!buffer) return;
    if (*count < 0 || *count >= s.order_capacity) return;
    s.order[(*count)++] = uid;
    visit_children(scene, buffer, count);
}

int dulm_build_traversal(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    if (!scene || scene->buffer_count <= 0) return 0;
    if (cache_matches(s, scene)) {
        s.cache_hit = 1;
        return s.cache_length;
    }
    int32_t visited_need = scene->by_uid_capacity > 1 ? scene->by_uid_capacity : 1;
    if (!grow_array(&s.order, &s.order_capacity, scene->buffer_count)) return -1;
    if (!grow_array(&s.visited, &s.visited_length, visited_need)) return -1;
    s.cache_hit = 0;
    memset(s.visited, 0, (size_t)s.visited_length);
    int count = 0;
    if (scene->roots)
        for (int32_t i = 0; i < scene->root_count; ++i)
            dulm_traversal_visit(scene, scene->roots[i], &count);
    if (scene->buffers)
        for (int32_t i = 0; i < scene->buffer_count; ++i) {
            const DulmBuffer *b = scene->buffers[i];
            if (b && b->object) dulm_traversal_visit(scene, b->object->uid, &count);
        }
    s.cache_generation = scene->generation;
    s.cache_length = count;
    s.cache_scene = scene;
    s.cache_buffer_count = scene->buffer_count;
    return count;
}

}  // extern "C"
