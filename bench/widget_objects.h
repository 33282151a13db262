// The widget scenes made of standard widgets: each widget created with dulm_create_object of
// its standard builder and set through its widget functions, and a frame's setter calls.
#ifndef DULM_BENCH_WIDGET_OBJECTS_H
#define DULM_BENCH_WIDGET_OBJECTS_H

#include <vector>

#include "engine/dulm.h"
#include "widget_scenes.h"

namespace frame_bench {

// The scene's widgets in scene `scene_name`, in order, each above the ones before it.
std::vector<DulmObject *> add_widgets(const WidgetScene &scene, const char *scene_name);

// One setter call; its status.
int apply(const WidgetScene &scene, const std::vector<DulmObject *> &objects,
          const SetterCall &call);

}  // namespace frame_bench

#endif
