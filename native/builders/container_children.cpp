// Children of the container builders (Row, Column, Grid, SplitPane, ScrollContainer, Dialog).
//
// A container's children are the children of its buffer in the scene's buffer tree; a
// container keeps no list of its own. These functions create a child inside a container,
// attach an existing buffer to one and detach a child again. Only the container's uid is
// read: its state is not looked at. They hold no lock themselves; every engine call they
// make takes the registry lock on its own.
#include <cmath>

#include "../engine/dulm.h"

namespace {

// Creates the object of a new child, without giving it the focus: its uid or the status.
int create_child(const char *scene_name, const DulmObject *obj, const char *namespace_name,
                 const char *builder_name, float width_mod, float height_mod,
                 float margin_top_mod, float margin_left_mod) {
    if (!scene_name || !obj || !namespace_name || !builder_name) return DULM_ERR_INVALID_ARGUMENT;
    return dulm_object_create_ex(namespace_name, builder_name, scene_name, width_mod, height_mod,
                                 margin_top_mod, margin_left_mod, 0);
}

// Parents the new child to the container; a child that cannot be parented is freed at once,
// so a failed add leaves no orphan. The parenting status.
int parent_or_free(const char *scene_name, int uid, int container_uid) {
    const int rc = dulm_set_buffer_parent(scene_name, uid, container_uid);
    if (rc != 0) dulm_free_buffer(scene_name, uid);
    return rc;
}

// Create, then parent: the new uid, the creation status, or the parenting status.
int add_child(const char *scene_name, const DulmObject *obj, const char *namespace_name,
              const char *builder_name, float width_mod, float height_mod, float margin_top_mod,
              float margin_left_mod) {
    const int uid = create_child(scene_name, obj, namespace_name, builder_name, width_mod,
                                 height_mod, margin_top_mod, margin_left_mod);
    if (uid <= 0) return uid;
    const int rc = parent_or_free(scene_name, uid, obj->uid);
    return rc != 0 ? rc : uid;
}

// The fraction of `extent` that places `cells`: the 32-bit quotient, moved one step away from
// zero when the geometry's truncation of extent x fraction would fall short of the cell.
float cell_fraction(int32_t cells, int32_t extent) {
    float q = float(cells) / float(extent);
    const float product = float(extent) * q;
    if (cells > 0 && product < float(cells)) q = std::nextafter(q, INFINITY);
    if (cells < 0 && product > float(cells)) q = std::nextafter(q, -INFINITY);
    return q;
}

}  // namespace

extern "C" {

int dulm_container_add_object(const char *scene_name, DulmObject *obj,
                              const char *namespace_name, const char *builder_name,
                              float width_mod, float height_mod) {
    return add_child(scene_name, obj, namespace_name, builder_name, width_mod, height_mod, 0.0f,
                     0.0f);
}

// As the container's add, except that a failed parenting is an invalid state and the
// dialog's children are laid out anew.
int dulm_dialog_add_object(const char *scene_name, DulmObject *obj, const char *namespace_name,
                           const char *builder_name, float width_mod, float height_mod) {
    const int uid = create_child(scene_name, obj, namespace_name, builder_name, width_mod,
                                 height_mod, 0.0f, 0.0f);
    if (uid <= 0) return uid;
    if (parent_or_free(scene_name, uid, obj->uid) != 0) return DULM_ERR_INVALID_STATE;
    dulm_buffer_mark_children_geometry_dirty_by_uid(obj->uid);
    return uid;
}

int dulm_scroll_container_add_object(const char *scene_name, DulmObject *obj,
                                     const char *namespace_name, const char *builder_name,
                                     float width_mod, float height_mod, float margin_top_mod,
                                     float margin_left_mod) {
    return add_child(scene_name, obj, namespace_name, builder_name, width_mod, height_mod,
                     margin_top_mod, margin_left_mod);
}

// Content cells become fractions of the container's content size, read from a
// ScrollContainer only (any other container counts as 1 x 1 cells).
int dulm_scroll_container_add_object_at(const char *scene_name, DulmObject *obj,
                                        const char *namespace_name, const char *builder_name,
                                        int content_x, int content_y, int content_w,
                                        int content_h) {
    if (!scene_name || !obj || !namespace_name || !builder_name) return DULM_ERR_INVALID_ARGUMENT;
    int cw = 1, ch = 1;
    if (dulm_scroll_container_get_content_size(obj, &cw, &ch) != 0) cw = ch = 1;
    cw = cw >= 1 ? cw : 1;
    ch = ch >= 1 ? ch : 1;
    return add_child(scene_name, obj, namespace_name, builder_name,
                     cell_fraction(content_w >= 1 ? content_w : 1, cw),
                     cell_fraction(content_h >= 1 ? content_h : 1, ch),
                     cell_fraction(content_y, ch), cell_fraction(content_x, cw));
}

int dulm_container_attach_child(const char *scene_name, DulmObject *obj, int child_uid) {
    if (!scene_name || !obj || child_uid < 1) return DULM_ERR_INVALID_ARGUMENT;
    return dulm_set_buffer_parent(scene_name, child_uid, obj->uid);
}

int dulm_dialog_attach_child(const char *scene_name, DulmObject *obj, int child_uid) {
    const int rc = dulm_container_attach_child(scene_name, obj, child_uid);
    if (rc == 0) dulm_buffer_mark_children_geometry_dirty_by_uid(obj->uid);
    return rc;
}

// The container handle is not examined: the child becomes a root buffer whatever its parent.
int dulm_container_detach_child(const char *scene_name, DulmObject *, int child_uid) {
    if (!scene_name || child_uid < 1) return DULM_ERR_INVALID_ARGUMENT;
    return dulm_set_buffer_parent(scene_name, child_uid, -1);
}

int dulm_scroll_container_detach_child(const char *scene_name, DulmObject *obj, int child_uid) {
    if (!obj) return DULM_ERR_INVALID_ARGUMENT;
    return dulm_container_detach_child(scene_name, obj, child_uid);
}

}  // extern "C"
