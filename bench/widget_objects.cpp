// The widget scenes' standard widgets and their setters.
#include "widget_objects.h"

#include <algorithm>
#include <string>

namespace frame_bench {

namespace {

// Turns a scene's plans into engine objects and replays a frame's setter calls on them.
// add_widgets works through the plans in order and hands each step the objects made so far, so a
// parent must stand before its children in the plans. Its result keeps plan order, which lets
// apply use a call's widget index for both the object and its kind. The scene name passes between
// the two through this pointer: apply takes no name, a later add_widgets call replaces it, and the
// string must outlive the apply calls that add rows.
const char *g_scene_name = "";  // the scene add_widgets filled, where a log adds its rows

// A ScrollContainer's new child of a log: placed in content cells by its layout rectangle, or
// at fractions of the content size by add_object_at; its uid or a status.
int add_row_at(const char *scene_name, DulmObject *container, int x, int y, int w, int h,
               bool in_cells) {
    if (!in_cells)
        return dulm_scroll_container_add_object_at(scene_name, container, "dulm", "TextBuilder",
                                                   x, y, w, h);
    const int uid = dulm_create_object("dulm", "TextBuilder", scene_name, 0, 0, 0, 0);
    if (uid <= 0) return uid;
    // The parent comes before the rectangle, since parenting would clear it.
    dulm_set_buffer_parent(scene_name, uid, container->uid);
    dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h);
    return uid;
}

// A widget's object: a root or a child of its parent's object, placed relative to the
// parent; a ScrollContainer's child at its content cells.
DulmObject *create(const char *builder, const WidgetScene &scene, size_t index,
                   const std::vector<DulmObject *> &made, const char *scene_name) {
    const WidgetPlan &plan = scene.widgets[index];
    const WidgetPlan *parent = plan.parent >= 0 ? &scene.widgets[size_t(plan.parent)] : nullptr;
    DulmObject *parent_obj = parent ? made[size_t(plan.parent)] : nullptr;
    int uid;
    const bool scrolled = parent && parent->kind == WidgetKind::ScrollContainer;
    if (scrolled && scene.rows_in_cells) {
        // This path makes a Text whatever builder says, so it suits only containers whose children
        // are Texts.
        uid = add_row_at(scene_name, parent_obj, plan.x, plan.y, plan.w, plan.h, true);
    } else if (scrolled) {
        uid = dulm_scroll_container_add_object_at(scene_name, parent_obj, "dulm", builder,
                                                  plan.x, plan.y, plan.w, plan.h);
    } else {
        uid = dulm_create_object("dulm", builder, scene_name, 0, 0, 0, 0);
        // Parenting clears the rectangle: the parent first.
        if (parent) dulm_set_buffer_parent(scene_name, uid, parent_obj->uid);
        // Plans hold screen positions, the engine wants offsets from the parent: a label at x 67
        // in a Box at x 66 is placed at 1.
        const int x = parent ? plan.x - parent->x : plan.x, y = parent ? plan.y - parent->y : plan.y;
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, plan.w, plan.h);
    }
    // The plan index as z keeps each widget above the earlier ones. A log's rows go without, as do
    // the rows apply adds to it later.
    if (index && !scene.made_in_order && !(scrolled && scene.layout == CursesLayout::Log))
        dulm_set_buffer_z_index(scene_name, uid, int(index));
    return dulm_get_object_addr_by_uid(uid);
}

DulmObject *add_widget(const WidgetScene &scene, size_t index,
                       const std::vector<DulmObject *> &made, const char *scene_name) {
    const WidgetPlan &plan = scene.widgets[index];
    // A colour index below 0 stands for no colour set (the widget's own).
    // Worked out only for the widgets that set them: a default Text sets no colour.
    const auto colour = [](int index) { return index < 0 ? DulmRgb{} : true_colour(index); };
    switch (plan.kind) {
    case WidgetKind::Text: {
        DulmObject *obj = create("TextBuilder", scene, index, made, scene_name);
        dulm_text_set_text(obj, plan.text.c_str());
        // Returning here leaves both colours unset, even when the plan names a background.
        if (plan.colours.fg < 0 || plan.default_colours) return obj;  // a default Text
        const DulmRgb fg = colour(plan.colours.fg), bg = colour(plan.colours.bg);
        dulm_text_set_fg(obj, fg.r, fg.g, fg.b);
        dulm_text_set_bg(obj, bg.r, bg.g, bg.b);
        return obj;
    }
    case WidgetKind::Box: {
        DulmObject *obj = create("BoxBuilder", scene, index, made, scene_name);
        dulm_badge_box_tag_set_text(obj, plan.text.c_str());
        const DulmRgb fg = colour(plan.colours.fg), bg = colour(plan.colours.bg);
        dulm_badge_box_set_colors(obj, fg.r, fg.g, fg.b, bg.r, bg.g, bg.b);
        return obj;
    }
    case WidgetKind::ListView: {
        DulmObject *obj = create("ListViewBuilder", scene, index, made, scene_name);
        // These pointers borrow the plan's strings, so the plan must stay unchanged until the
        // items are set.
        std::vector<const char *> items;
        for (const std::string &item : plan.items) items.push_back(item.c_str());
        dulm_listview_set_items(obj, items.data(), int(items.size()));
        dulm_listview_set_title(obj, plan.text.c_str());
        // The items are set first so that the index refers to them: with 500 items, at_end selects
        // 499.
        dulm_listview_set_selected(obj, plan.at_end ? int(items.size()) - 1 : 0);
        return obj;
    }
    case WidgetKind::TextArea: {
        DulmObject *obj = create("TextAreaBuilder", scene, index, made, scene_name);
        dulm_textarea_set_readonly(obj, 1);
        dulm_textarea_set_text(obj, plan.text.c_str());
        return obj;
    }
    case WidgetKind::ScrollContainer: {
        DulmObject *obj = create("ScrollContainerBuilder", scene, index, made, scene_name);
        // The size is worked out from the plans because the children's objects do not exist yet. A
        // hundred one-row children at y 0 to 99 give 99 + 1 = 100 rows. It has to be set before
        // they are made, since add_object_at places them by fractions of it.
        int rows = std::max(plan.content_h, 1);  // else as tall as its children reach
        for (const WidgetPlan &child : scene.widgets)
            if (plan.content_h < 1 && child.parent == int(index) && child.y + child.h > rows)
                rows = child.y + child.h;
        dulm_scroll_container_set_frame(obj, 0);
        dulm_scroll_container_set_content_size(obj, plan.w, rows);
        return obj;
    }
    }
    // Reached only by a kind without a case above; add_widgets still stores the null, so later
    // indices stay aligned.
    return nullptr;
}

}  // namespace

std::vector<DulmObject *> add_widgets(const WidgetScene &scene, const char *scene_name) {
    g_scene_name = scene_name;
    std::vector<DulmObject *> objects;
    // At step i the vector holds exactly the i earlier objects, because the new one is appended
    // after add_widget returns.
    for (size_t i = 0; i < scene.widgets.size(); ++i)
        objects.push_back(add_widget(scene, i, objects, scene_name));
    return objects;
}

int apply(const WidgetScene &scene, const std::vector<DulmObject *> &objects,
          const SetterCall &call) {
    DulmObject *obj = objects[size_t(call.widget)];
    switch (scene.widgets[size_t(call.widget)].kind) {
    case WidgetKind::ListView:
        // Null log_items keeps the current list; a failed replacement returns its status before
        // the selection moves.
        if (call.log_items) {
            const int status = dulm_listview_set_items(obj, const_cast<const char **>(call.log_items->data()),
                                                       int(call.log_items->size()));
            if (status != DULM_OK) return status;
        }
        return dulm_listview_set_selected(obj, call.selected);
    // A call on a TextArea must carry log_text, as it is read without a fallback.
    case WidgetKind::TextArea: return dulm_textarea_set_text(obj, call.log_text->c_str());
    case WidgetKind::ScrollContainer: {
        // Row, content size, offset, in that order: a growing log of 1000 rows on a 60-row screen
        // adds row 1000, grows to 1001 rows, then goes to offset 941, which fits only the grown
        // content. A negative add_row adds nothing, while 0 is a real row.
        if (call.add_row >= 0) {
            const WidgetPlan &plan = scene.widgets[size_t(call.widget)];
            const int uid = add_row_at(g_scene_name, obj, 0, call.add_row, plan.w, 1, scene.rows_in_cells);
            dulm_text_set_text(dulm_get_object_addr_by_uid(uid), call.text.c_str());
        }
        // Zero leaves the size alone, as in a log whose content size is set once.
        if (call.content_h > 0)
            dulm_scroll_container_set_content_size(obj, scene.widgets[size_t(call.widget)].w, call.content_h);
        return dulm_scroll_container_set_offset(obj, 0, call.offset_y);
    }
    // log_text wins over text when both are given.
    default: return dulm_text_set_text(obj, call.log_text ? call.log_text->c_str() : call.text.c_str());
    }
}

}  // namespace frame_bench
