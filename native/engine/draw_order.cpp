// The draw order: the scene's buffers back to front (painter's order), cached for the
// scene's structure generation; and where each buffer lands on screen once its scrolling
// ancestors have moved and clipped it.
#include <stdint.h>
#include <string.h>

#include "compositor_internal.h"

namespace dulm {

void screen_size(int *width, int *height) {
    int w = dulm_registry.term_width;
    int h = dulm_registry.term_height;
    if (w < 1 || h < 1) {
        *width = *height = 0;
        return;
    }
    *width = w;
    *height = h > 1 ? h - 1 : 1;
}

bool buffer_scrollable(const DulmBuffer *buffer) {
    if (!buffer || !buffer->object || !buffer->object->builder) return false;
    const DulmBuilderDesc *desc = buffer->object->builder->desc;
    return desc && desc->get_scroll_offset && desc->get_viewport_insets;
}

bool visible_rect(const DulmScene *scene, const DulmBuffer *buffer, int width, int height,
                  VisibleRect *out) {
    int64_t x = buffer->margin_left, y = buffer->margin_top;
    // The clip of the scrolling ancestors; the screen's bounds apply at the end.
    int64_t left = INT32_MIN, top = INT32_MIN, right = INT32_MAX, bottom = INT32_MAX;
    bool clipped = false;
    int32_t scroll_uid = buffer_scrollable(buffer) ? buffer->object->uid : 0;
    // Each ancestor once at most: the tree has no cycles, and the walk never exceeds it.
    int steps = scene ? scene->buffer_count : 0;
    for (int uid = buffer->parent_uid; uid > 0 && steps-- > 0;) {
        const DulmBuffer *a = scene_buffer(scene, uid);
        if (!a) break;
        if (buffer_scrollable(a)) {
            const DulmBuilderDesc *desc = a->object->builder->desc;
            int sx = 0, sy = 0, il = 1, it = 1, ir = 1, ib = 1;
            desc->get_scroll_offset(a->object, &sx, &sy);
            desc->get_viewport_insets(a->object, &il, &it, &ir, &ib);
            x -= sx;
            y -= sy;
            // The viewports of nested scrolling buffers met so far lie in this one's content,
            // which its offset moves too.
            if (clipped) left -= sx, right -= sx, top -= sy, bottom -= sy;
            clipped = true;
            if (left < (int64_t)a->margin_left + il) left = (int64_t)a->margin_left + il;
            if (top < (int64_t)a->margin_top + it) top = (int64_t)a->margin_top + it;
            int64_t r = (int64_t)a->margin_left + a->width - ir;
            int64_t b = (int64_t)a->margin_top + a->height - ib;
            if (right > r) right = r;
            if (bottom > b) bottom = b;
            if (scroll_uid == 0) scroll_uid = a->object->uid;
        }
        uid = a->parent_uid;
    }
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > width) right = width;
    if (bottom > height) bottom = height;
    if (left < x) left = x;
    if (top < y) top = y;
    if (right > x + buffer->width) right = x + buffer->width;
    if (bottom > y + buffer->height) bottom = y + buffer->height;
    out->origin_x = x;
    out->origin_y = y;
    out->scroll_uid = scroll_uid;
    if (left >= right || top >= bottom) {
        out->left = out->top = out->right = out->bottom = 0;
        return false;
    }
    // Clipped to [0, width) x [0, height), so every bound fits 32 bits.
    out->left = (int32_t)left;
    out->top = (int32_t)top;
    out->right = (int32_t)right;
    out->bottom = (int32_t)bottom;
    return true;
}

}  // namespace dulm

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

// The order, its layers and the walk's stack share one capacity; the layers are filled
// per composite.
bool grow_order(CompositorState &s, int32_t need) {
    if (s.order_capacity >= need) return true;
    auto *layers = static_cast<dulm::Layer *>(dulm_malloc((size_t)need * sizeof(dulm::Layer)));
    auto *walk = static_cast<dulm::WalkStep *>(dulm_malloc((size_t)need * sizeof(dulm::WalkStep)));
    int32_t capacity = s.order_capacity;
    if (!layers || !walk || !grow_array(&s.order, &capacity, need)) {
        dulm_free(layers);
        dulm_free(walk);
        return false;
    }
    dulm_free(s.layers);
    dulm_free(s.walk);
    s.layers = layers;
    s.layer_count = 0;
    s.walk = walk;
    s.order_capacity = capacity;
    return true;
}

bool cache_matches(const CompositorState &s, const DulmScene *scene) {
    return scene->changes_pending == 0 && scene == s.cache_scene &&
           scene->generation == s.cache_generation &&
           scene->buffer_count == s.cache_buffer_count && s.cache_length > 0;
}

// Marks the uid's buffer visited (the map is indexed by flat_index, so it follows the live
// buffers) and, when the order has room, appends it; true when its children are to be
// visited.
bool enter(CompositorState &s, DulmScene *scene, int uid, int *count) {
    const DulmBuffer *b = dulm::scene_buffer(scene, uid);
    if (!b) return false;
    const int32_t at = b->flat_index;
    if (at < 0 || at >= s.visited_length || s.visited[at]) return false;
    s.visited[at] = 1;
    if (*count < 0 || *count >= s.order_capacity) return false;
    s.order[(*count)++] = uid;
    return true;
}

}  // namespace

extern "C" {

int dulm_compositor_get_last_traversal_cache_hit(void) { return dulm::compositor().cache_hit; }

// Pre-order without recursion, so a deep tree cannot exhaust the stack: every step on
// the walk's stack is a buffer appended to the order, so it is never deeper than that.
void dulm_traversal_visit(DulmScene *scene, int uid, int *count) {
    CompositorState &s = dulm::compositor();
    if (!scene || !count || !s.walk || !enter(s, scene, uid, count)) return;
    int depth = 0;
    s.walk[depth++] = dulm::WalkStep{uid, 0};
    while (depth > 0) {
        dulm::WalkStep &step = s.walk[depth - 1];
        const DulmBuffer *b = dulm::scene_buffer(scene, step.uid);
        if (!b || !b->children || step.next_child >= b->children_count) {
            --depth;
            continue;
        }
        int child = b->children[step.next_child++];
        if (enter(s, scene, child, count) && depth < s.order_capacity)
            s.walk[depth++] = dulm::WalkStep{child, 0};
    }
}

int dulm_build_traversal(DulmScene *scene) {
    CompositorState &s = dulm::compositor();
    if (!scene || scene->buffer_count <= 0) return 0;
    if (cache_matches(s, scene)) {
        s.cache_hit = 1;
        return s.cache_length;
    }
    int32_t visited_need = scene->buffer_count;
    if (!grow_order(s, scene->buffer_count)) return -1;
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
    dulm::watch_freed_scenes();
    s.cache_generation = scene->generation;
    s.cache_length = count;
    s.cache_scene = scene;
    s.cache_buffer_count = scene->buffer_count;
    return count;
}

}  // extern "C"
