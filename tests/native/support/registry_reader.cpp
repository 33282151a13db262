// The registry reader (registry_reader.h).
#include "support/registry_reader.h"

#include <map>

#include "engine/dulm.h"

// Collects the faults in one string, each ended by "; ", and goes on after each, so one call
// reports them together. Each scene's buffers are indexed by uid first, and its lists are then
// checked against that index.
std::string read_registry() {
    std::string faults;
    auto fault = [&](const std::string &s) { faults += s + "; "; };
    const DulmRegistry &r = dulm_registry;
    for (int s = 0; s < r.scene_count; ++s) {
        const DulmScene *scene = r.scenes[s];
        const std::string name = r.scene_names[s];
        std::map<int, const DulmBuffer *> by_uid;
        for (int i = 0; i < scene->buffer_count; ++i)
            by_uid[scene->buffers[i]->object->uid] = scene->buffers[i];
        int listed = 0;
        // Checks one list of uids: each must name a buffer of this scene whose parent_uid is the
        // list's owner. An unknown uid is reported and not counted.
        auto walk = [&](const int32_t *items, int count, int parent, const std::string &what) {
            for (int i = 0; i < count; ++i) {
                auto it = by_uid.find(items[i]);
                if (it == by_uid.end()) {
                    fault(name + " " + what + "[" + std::to_string(i) + "] = " +
                          std::to_string(items[i]));
                    continue;
                }
                // Counts listings, not distinct buffers: with 3 buffers and one root listed twice,
                // the total reaches 4 and the comparison after the walks reports it.
                listed += 1;
                if (it->second->parent_uid != parent) fault(name + " " + what + " parent");
            }
        };
        // Roots carry -1 as their parent_uid.
        walk(scene->roots, scene->root_count, -1, "roots");
        for (const auto &[uid, b] : by_uid)
            walk(b->children, b->children_count, uid, "children of " + std::to_string(uid));
        if (listed != scene->buffer_count)
            fault(name + " lists hold " + std::to_string(listed) + " of " +
                  std::to_string(scene->buffer_count) + " buffers");
        for (int l = 0; l < r.subcycle_list_count; ++l) {
            const DulmSubcycleList *list = r.subcycle_lists[l];
            if (name != list->scene_name) continue;
            int states = 0;
            // Each comparison adds 0 or 1, so this counts the buffers whose object has a state: 5
            // buffers with 2 states call for an entry_count of 2.
            for (const auto &[uid, b] : by_uid) states += b->object->state != nullptr;
            if (list->entry_count != states)
                fault(name + " entry_count " + std::to_string(list->entry_count) + " for " +
                      std::to_string(states) + " states");
            for (int i = 0; i < list->entry_count; ++i) {
                const DulmSubcycle *e = list->entries[i];
                if (!e) {
                    fault(name + " entries[" + std::to_string(i) + "] null");
                    continue;
                }
                // Finding the uid is not enough: the entry must point to the very object the
                // scene's buffer holds, so another object with the same uid is a fault.
                auto it = by_uid.find(e->object->uid);
                if (it == by_uid.end() || it->second->object != e->object)
                    fault(name + " entries[" + std::to_string(i) + "] not live");
            }
        }
    }
    return faults;
}

