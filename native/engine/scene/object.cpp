// Objects: uids, creation with its failure unwinding, bare object values, snapshots and
// the handle lookup by uid.
#include "dulm.h"
#include "core/live_set.h"
#include "core/registry_internal.h"
#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"

namespace {

// Takes the next uid; -1 once the 32-bit range is used up. Inside engine work.
int take_uid() {
    DulmRegistry &r = dulm_registry;
    if (r.next_uid <= 0 || r.next_uid == INT32_MAX) return -1;
    return r.next_uid++;
}

DulmObject make_record(int uid, DulmBuilderEntry *entry, float w, float h, float mt, float ml) {
    DulmObject obj{};
    obj.uid = uid;
    obj.builder = entry;
    obj.state = nullptr;
    obj.width_mod = w;
    obj.height_mod = h;
    obj.margin_top_mod = mt;
    obj.margin_left_mod = ml;
    return obj;
}

}  // namespace

namespace dulm {

bool builder_entry_usable(const DulmBuilderEntry *entry) {
    if (!entry) return false;
    RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.builder_count; ++i)
        if (r.builders[i] == entry) return !entry->removed;
    return false;
}

}  // namespace dulm

extern "C" {

int dulm_object_create_ex(const char *namespace_name, const char *builder_name,
                          const char *scene_name, float width_mod, float height_mod,
                          float margin_top_mod, float margin_left_mod, int set_focus) {
    // One hold of the lock: no other thread sees the buffer before its state is made.
    dulm::RegistryGuard guard;
    DulmBuilderEntry *entry = dulm::find_builder_held(namespace_name, builder_name);
    DulmScene *scene = entry ? dulm::scene_by_name(scene_name) : nullptr;
    if (!scene) return DULM_ERR_NOT_FOUND;
    int uid = take_uid();
    if (uid < 0) return DULM_ERR_OUT_OF_RANGE;
    DulmObject record =
        make_record(uid, entry, width_mod, height_mod, margin_top_mod, margin_left_mod);
    // The entry was just found among the registered ones, which hold no removed entry.
    DulmBuffer *b = nullptr;
    if (dulm::add_buffer(scene, &record, &b, true) != 0 || !b) return DULM_ERR_INVALID_STATE;
    DulmObject *copy = b->object;
    int status = dulm::init_made_state(scene_name, copy);
    if (status != 0) {
        dulm_free_buffer(scene_name, uid);
        return status;
    }
    if (set_focus) dulm::focus_made(scene, uid);
    return uid;
}

int dulm_create_object(const char *namespace_name, const char *builder_name,
                       const char *scene_name, float width_mod, float height_mod,
                       float margin_top_mod, float margin_left_mod) {
    return dulm_object_create_ex(namespace_name, builder_name, scene_name, width_mod,
                                 height_mod, margin_top_mod, margin_left_mod, 1);
}

DulmObject dulm_objects_new_object(const char *namespace_name, const char *builder_name,
                                   const char *scene_name, float width_mod, float height_mod,
                                   float margin_top_mod, float margin_left_mod) {
    dulm::RegistryGuard guard;
    DulmBuilderEntry *entry = dulm_find_builder(namespace_name, builder_name);
    if (!entry || !dulm_get_scene(scene_name)) return DulmObject{};
    int uid = take_uid();
    if (uid < 0) return DulmObject{};
    return make_record(uid, entry, width_mod, height_mod, margin_top_mod, margin_left_mod);
}

int dulm_get_object_snapshot_by_uid(int uid, DulmObject *object) {
    if (!object) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmBuffer *b = dulm_find_buffer_by_uid(uid);
    if (!b || !b->object) return DULM_ERR_NOT_FOUND;
    *object = *b->object;
    return 0;
}

// A buffer's object record is the one at its place in a live buffer's block.
int dulm_object_is_live(const void *addr) {
    if (!addr) return 0;
    dulm::RegistryGuard guard;
    const uintptr_t block = dulm::block_of_object(addr);
    if (!dulm::live_has(dulm::LiveKind::Buffer, reinterpret_cast<const void *>(block))) return 0;
    return reinterpret_cast<const dulm::BufferBlock *>(block)->buffer.object == addr;
}

DulmObject *dulm_get_object_addr_by_uid(int uid) {
    dulm::RegistryGuard guard;
    const DulmBuffer *b = dulm::buffer_in_scenes(uid);
    return b ? b->object : nullptr;
}

}  // extern "C"
