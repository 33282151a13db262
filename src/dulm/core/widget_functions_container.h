// The tree functions the container widgets share (attach_child, detach_child, add_object):
// their parameters and the engine calls, which take the scene name first and the container
// second. Each container's table pairs them with its own family.
#ifndef DULM_PY_WIDGET_FUNCTIONS_CONTAINER_H
#define DULM_PY_WIDGET_FUNCTIONS_CONTAINER_H

#include "binding.h"

namespace dulm::py {

// obj_addr, scene_name, child_uid
inline constexpr Params kTreeParams = {arg::address("obj_addr"), arg::bytes("scene_name"),
                                       arg::int32("child_uid")};

// obj_addr, scene_name, builder_name, width_mod, height_mod, namespace_name = b"dulm";
// None is refused in the order the engine takes the names: .refusing({1, 5, 2}).
inline constexpr Params kAddParams = {
    arg::address("obj_addr"),  arg::bytes("scene_name"),
    arg::bytes("builder_name"), arg::float32("width_mod"),
    arg::float32("height_mod"), arg::bytes("namespace_name").defaults_to("dulm")};

inline Native attach_child(Call &c) {
    return to_native(dulm_container_attach_child(c.str(1), c.ptr<DulmObject>(0), c.i32(2)));
}

inline Native detach_child(Call &c) {
    return to_native(dulm_container_detach_child(c.str(1), c.ptr<DulmObject>(0), c.i32(2)));
}

inline Native add_object(Call &c) {
    return to_native(dulm_container_add_object(c.str(1), c.ptr<DulmObject>(0), c.str(5),
                                               c.str(2), c.f32(3), c.f32(4)));
}

}  // namespace dulm::py

#endif
