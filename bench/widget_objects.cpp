// The widget scenes' standard widgets and their setters.
#include "widget_objects.h"

#include <string>

namespace frame_bench {

namespace {

// A widget's object: a root or a child of its parent's object, placed relative to the
// parent; a ScrollContainer's child at its content cells.
DulmObject *create(const char *builder, const WidgetScene &scene, size_t index,
                   const std::vector<DulmObject *> &made, const char *scene_name) {
    const WidgetPlan &plan = scene.widgets[index];
    const WidgetPlan *parent = plan.parent >= 0 ? &scene.widgets[size_t(plan.parent)] : nullptr;
    DulmObject *parent_obj = parent ? made[size_t(plan.parent)] : nullptr;
    int uid;
    if (parent && parent->kind == WidgetKind::ScrollContainer) {
        uid = dulm_scroll_container_add_object_at(scene_name, parent_obj, "dulm", builder,
                                                  plan.x, plan.y, plan.w, plan.h);
    } else {
        uid = dulm_create_object("dulm", builder, scene_name, 0, 0, 0, 0);
        // Parenting clears the rectangle: the parent first.
        if (parent) dulm_set_buffer_parent(scene_name, uid, parent_obj->uid);
        const int x = parent ? plan.x - parent->x : plan.x, y = parent ? plan.y - parent->y : plan.y;
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, plan.w, plan.h);
    }
    if (index) dulm_set_buffer_z_index(scene_name, uid, int(index));
    return dulm_get_object_addr_by_uid(uid);
}

DulmObject *add_widget(const WidgetScene &scene, size_t index,
                       const std::vector<DulmObject *> &made, const char *scene_name) {
    const WidgetPlan &plan = scene.widgets[index];
    const DulmRgb fg = true_colour(plan.colours.fg), bg = true_colour(plan.colours.bg);
    switch (plan.kind) {
    case WidgetKind::Text: {
        DulmObject *obj = create("TextBuilder", scene, index, made, scene_name);
        dulm_text_set_text(obj, plan.text.c_str());
        dulm_text_set_fg(obj, fg.r, fg.g, fg.b);
        dulm_text_set_bg(obj, bg.r, bg.g, bg.b);
        return obj;
    }
    case WidgetKind::Box: {
        DulmObject *obj = create("BoxBuilder", scene, index, made, scene_name);
        dulm_badge_box_tag_set_text(obj, plan.text.c_str());
        dulm_badge_box_set_colors(obj, fg.r, fg.g, fg.b, bg.r, bg.g, bg.b);
        return obj;
    }
    case WidgetKind::ListView: {
        DulmObject *obj = create("ListViewBuilder", scene, index, made, scene_name);
        std::vector<const char *> items;
        for (const std::string &item : plan.items) items.push_back(item.c_str());
        dulm_listview_set_items(obj, items.data(), int(items.size()));
        dulm_listview_set_title(obj, plan.text.c_str());
        dulm_listview_set_selected(obj, 0);
        return obj;
    }
    case WidgetKind::ScrollContainer: {
        DulmObject *obj = create("ScrollContainerBuilder", scene, index, made, scene_name);
        int rows = 1;  // the content: as tall as its children reach
        for (const WidgetPlan &child : scene.widgets)
            if (child.parent == int(index) && child.y + child.h > rows) rows = child.y + child.h;
        dulm_scroll_container_set_frame(obj, 0);
        dulm_scroll_container_set_content_size(obj, plan.w, rows);
        return obj;
    }
    }
    return nullptr;
}

}  // namespace

std::vector<DulmObject *> add_widgets(const WidgetScene &scene, const char *scene_name) {
    std::vector<DulmObject *> objects;
    for (size_t i = 0; i < scene.widgets.size(); ++i)
        objects.push_back(add_widget(scene, i, objects, scene_name));
    return objects;
}

int apply(const WidgetScene &scene, const std::vector<DulmObject *> &objects,
          const SetterCall &call) {
    DulmObject *obj = objects[size_t(call.widget)];
    switch (scene.widgets[size_t(call.widget)].kind) {
    case WidgetKind::ListView: return dulm_listview_set_selected(obj, call.selected);
    case WidgetKind::ScrollContainer: return dulm_scroll_container_set_offset(obj, 0, call.offset_y);
    default: return dulm_text_set_text(obj, call.text.c_str());
    }
}

}  // namespace frame_bench
