// What the container widget functions share: their tree operations take the container's
// handle first (`obj_addr`) and hand the engine the scene name first. They read only the
// container's uid, so any live object serves as the container; an unknown handle is 0.
#ifndef DULM_PY_WIDGET_FUNCTIONS_CONTAINERS_H
#define DULM_PY_WIDGET_FUNCTIONS_CONTAINERS_H

#include "widget_frame.h"

namespace dulm::py {

// (obj_addr, scene_name, child_uid): attach and detach.
inline constexpr Params kTreeParams = {arg::address("obj_addr"), arg::bytes("scene_name"),
                                       arg::int32("child_uid")};

template <int (*F)(const char *, DulmObject *, int)>
Native tree_call(Call &c) {
    return to_native(F(c.str(1), c.ptr<DulmObject>(0), c.i32(2)));
}
template <int (*F)(const char *, DulmObject *, int)>
inline constexpr Invoke tree_op = &checked<tree_call<F>, family::any_object>;

// (obj_addr, scene_name, builder_name, width_mod, height_mod, namespace_name = b"dulm"):
// a new child; None is refused in the engine's order (scene, namespace, builder).
inline constexpr Params kAddParams = {
    arg::address("obj_addr"),     arg::bytes("scene_name"), arg::bytes("builder_name"),
    arg::float32("width_mod"),    arg::float32("height_mod"),
    arg::bytes("namespace_name").defaults_to("dulm")};

template <int (*F)(const char *, DulmObject *, const char *, const char *, float, float)>
Native add_call(Call &c) {
    return to_native(F(c.str(1), c.ptr<DulmObject>(0), c.str(5), c.str(2), c.f32(3), c.f32(4)));
}
template <int (*F)(const char *, DulmObject *, const char *, const char *, float, float)>
inline constexpr Invoke add_object = &checked<add_call<F>, family::any_object>;

}  // namespace dulm::py

#endif
