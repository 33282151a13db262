// The widget scenes' standard widgets and their setters.
#include "widget_objects.h"

#include <string>

namespace frame_bench {

namespace {

DulmObject *create(const char *builder, const WidgetPlan &plan, const char *scene, int z) {
    const int uid = dulm_create_object("dulm", builder, scene, 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(uid, plan.x, plan.y, plan.w, plan.h);
    if (z) dulm_set_buffer_z_index(scene, uid, z);
    return dulm_get_object_addr_by_uid(uid);
}

DulmObject *add_widget(const WidgetPlan &plan, const char *scene, int z) {
    const DulmRgb fg = true_colour(plan.colours.fg), bg = true_colour(plan.colours.bg);
    switch (plan.kind) {
    case WidgetKind::Text: {
        DulmObject *obj = create("TextBuilder", plan, scene, z);
        dulm_text_set_text(obj, plan.text.c_str());
        dulm_text_set_fg(obj, fg.r, fg.g, fg.b);
        dulm_text_set_bg(obj, bg.r, bg.g, bg.b);
        return obj;
    }
    case WidgetKind::Box: {
        DulmObject *obj = create("BoxBuilder", plan, scene, z);
        dulm_badge_box_tag_set_text(obj, plan.text.c_str());
        dulm_badge_box_set_colors(obj, fg.r, fg.g, fg.b, bg.r, bg.g, bg.b);
        return obj;
    }
    case WidgetKind::ListView: {
        DulmObject *obj = create("ListViewBuilder", plan, scene, z);
        std::vector<const char *> items;
        for (const std::string &item : plan.items) items.push_back(item.c_str());
        dulm_listview_set_items(obj, items.data(), int(items.size()));
        dulm_listview_set_title(obj, plan.text.c_str());
        dulm_listview_set_selected(obj, 0);
        return obj;
    }
    }
    return nullptr;
}

}  // namespace

std::vector<DulmObject *> add_widgets(const WidgetScene &scene, const char *scene_name) {
    std::vector<DulmObject *> objects;
    for (const WidgetPlan &plan : scene.widgets)
        objects.push_back(add_widget(plan, scene_name, int(objects.size())));
    return objects;
}

int apply(const WidgetScene &scene, const std::vector<DulmObject *> &objects,
          const SetterCall &call) {
    DulmObject *obj = objects[size_t(call.widget)];
    if (scene.widgets[size_t(call.widget)].kind == WidgetKind::ListView)
        return dulm_listview_set_selected(obj, call.selected);
    return dulm_text_set_text(obj, call.text.c_str());
}

}  // namespace frame_bench
