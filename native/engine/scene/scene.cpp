// Scenes: creation, lookup, selection, clearing, freeing, statistics and pixel compaction.
#include <cstring>

#include "dulm.h"
#include "core/by_uid_table.h"
#include "scene/entry_walk.h"
#include "core/list_marks.h"
#include "core/live_set.h"
#include "core/message_text.h"
#include "core/parent_table.h"
#include "door/changes.h"
#include "core/registry_internal.h"
#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"

namespace {

// Both sizes feed sums only, never an allocation: this one scales the pixel totals in the
// statistics and the threshold in dulm_compact_cold_scenes, the next one the heap estimate. Being
// 64-bit, they keep those products out of 32-bit arithmetic.
constexpr uint64_t kCellBytes = 40;
constexpr uint64_t kBufferRecordBytes = 184;

dulm::SceneFreedHook g_hooks[8];
int g_hook_count = 0;
uint64_t g_scenes_gone = 0;  // scenes and per-frame lists freed

// Both callers come here once the scene's buffers are freed but while its record still is not, so
// a hook can tell the scene by its address but finds no buffers to use. The counter moves before
// the hooks run, so a hook that reads scenes_gone() sees the new value.
void notify_scene_freed(DulmScene *scene) {
    g_scenes_gone += 1;
    for (int i = 0; i < g_hook_count; ++i) g_hooks[i](scene);
}

// Counts 0 for a buffer without cells or with an empty side. The sides are widened before they are
// multiplied: 80 by 24 gives 1920 cells, counted as 76,800 bytes.
uint64_t buffer_pixel_bytes(const DulmBuffer *b) {
    if (!b->pixels || b->width <= 0 || b->height <= 0) return 0;
    return uint64_t(b->width) * uint64_t(b->height) * kCellBytes;
}

uint64_t scene_pixel_bytes(const DulmScene *s) {
    uint64_t total = 0;
    for (int i = 0; i < s->buffer_count; ++i) total += buffer_pixel_bytes(s->buffers[i]);
    return total;
}

// Frees a per-frame list whose states were already destroyed.
void free_list(DulmSubcycleList *list) {
    // Lists share the counter with scenes, so a list pointer remembered next to an older
    // scenes_gone() value is known to be out of date.
    g_scenes_gone += 1;
    dulm::entry_walk::emptied(list);
    for (int i = 0; i < list->entry_count; ++i) dulm_free(list->entries[i]);
    dulm::list_marks::release(&list->entries);
    dulm_free(list->scene_name);
    dulm_free(list);
}

// Grows `scenes` and `scene_names` together so one more fits; -5 on failure.
int reserve_scene_slot() {
    DulmRegistry &r = dulm_registry;
    if (r.scene_count < r.scene_capacity) return 0;
    // The capacity doubles from 4: with 4 scenes in 4 slots, 5 are needed and the new capacity is
    // 8. A negative result means the count would not fit in 32 bits.
    int64_t cap = dulm::doubled_capacity(r.scene_capacity, int64_t{r.scene_count} + 1);
    if (cap < 0) return DULM_ERR_OUT_OF_MEMORY;
    void *scenes = dulm_realloc_checked(r.scenes, size_t(cap) * sizeof(DulmScene *));
    if (!scenes) return DULM_ERR_OUT_OF_MEMORY;
    // Stored at once, since the old block may have moved. If the names then fail to grow,
    // scene_capacity still holds the old value, which both arrays satisfy, and the next call
    // simply tries again.
    r.scenes = static_cast<DulmScene **>(scenes);
    void *names = dulm_realloc_checked(r.scene_names, size_t(cap) * sizeof(char *));
    if (!names) return DULM_ERR_OUT_OF_MEMORY;
    r.scene_names = static_cast<char **>(names);
    r.scene_capacity = int32_t(cap);
    return 0;
}

// Makes room for one more per-frame list and leaves the count alone. The registry's pointer and
// capacity change only after the reallocation has succeeded.
int reserve_list_slot() {
    DulmRegistry &r = dulm_registry;
    if (r.subcycle_list_count < r.subcycle_list_capacity) return 0;
    int64_t cap =
        dulm::doubled_capacity(r.subcycle_list_capacity, int64_t{r.subcycle_list_count} + 1);
    if (cap < 0) return DULM_ERR_OUT_OF_MEMORY;
    void *grown =
        dulm_realloc_checked(r.subcycle_lists, size_t(cap) * sizeof(DulmSubcycleList *));
    if (!grown) return DULM_ERR_OUT_OF_MEMORY;
    r.subcycle_lists = static_cast<DulmSubcycleList **>(grown);
    r.subcycle_list_capacity = int32_t(cap);
    return 0;
}

// Gives a zeroed record that is in the live set but not yet in the registry; the caller places it
// there or hands it to free_scene_record. Null when the block or its live-set entry cannot be
// made.
DulmScene *new_scene() {
    // The published record heads the block of the engine's own records (by_uid_table.h).
    auto *block = static_cast<dulm::SceneBlock *>(dulm_calloc(1, sizeof(dulm::SceneBlock)));
    DulmScene *s = block ? &block->scene : nullptr;
    if (!s) return nullptr;
    s->current_focus = s->modal_uid = s->saved_focus = -1;
    // Starting at 1 keeps it apart from composited_generation, which the zeroed block leaves at 0.
    s->generation = 1;
    // Counts as active from now, so dulm_compact_cold_scenes measures its idle time from creation
    // and not from frame 0.
    s->last_active_frame = dulm_registry.frame_counter;
    if (dulm::live_add(dulm::LiveKind::Scene, s) != 0) {
        // Freed directly and not through free_scene_record, because the record never entered the
        // live set. It heads its block, so this frees the whole block.
        dulm_free(s);
        return nullptr;
    }
    return s;
}

void free_scene_record(DulmScene *s) {
    // Leaves the live set before the memory goes back, so the address is no longer found there
    // once it can be reused.
    dulm::live_remove(dulm::LiveKind::Scene, s);
    dulm::list_marks::forget(&s->roots);  // a record at this address starts anew
    dulm_free(s);
}

DulmSubcycleList *new_list(const char *name) {
    // Allocated as the whole EntryListBlock, because entry_capacity reads the field behind the
    // published record; zeroing makes that capacity start at 0.
    auto *list = static_cast<DulmSubcycleList *>(dulm_calloc(1, sizeof(dulm::EntryListBlock)));
    if (!list) return nullptr;
    list->scene_name = dulm_strdup(name);
    if (!list->scene_name) {
        dulm_free(list);
        return nullptr;
    }
    return list;
}

// Removes the first per-frame list bearing the name, destroying its states.
void remove_list(const char *name) {
    DulmRegistry &r = dulm_registry;
    int i = dulm_subcycle_list_find(name);
    if (i < 0) return;
    DulmSubcycleList *list = r.subcycle_lists[i];
    // The states are ended first, as free_list expects; it releases only the entries, the name and
    // the record.
    dulm_subcycle_list_clear(list);
    free_list(list);
    // Closes the gap and keeps the order: removing B from A, B, C leaves A, C and a null last
    // slot.
    for (int j = i + 1; j < r.subcycle_list_count; ++j) r.subcycle_lists[j - 1] = r.subcycle_lists[j];
    r.subcycle_list_count -= 1;
    r.subcycle_lists[r.subcycle_list_count] = nullptr;
    // With the last list gone the array goes too. Pointer and capacity are reset together, so the
    // next reserve_list_slot starts again from 4 slots.
    if (r.subcycle_list_count == 0) {
        dulm_free(r.subcycle_lists);
        r.subcycle_lists = nullptr;
        r.subcycle_list_capacity = 0;
    }
}

// Removes scene i from both scene arrays and frees its record and name.
void remove_scene_at(int i) {
    DulmRegistry &r = dulm_registry;
    DulmScene *s = r.scenes[i];
    dulm_scene_clear_buffers(s);
    notify_scene_freed(s);
    free_scene_record(s);
    dulm_free(r.scene_names[i]);
    // Both arrays shift in step, because a scene and its name are paired only by their index.
    for (int j = i + 1; j < r.scene_count; ++j) {
        r.scenes[j - 1] = r.scenes[j];
        r.scene_names[j - 1] = r.scene_names[j];
    }
    r.scene_count -= 1;
    r.scenes[r.scene_count] = nullptr;
    r.scene_names[r.scene_count] = nullptr;
    if (r.scene_count == 0) {
        dulm_free(r.scenes);
        dulm_free(r.scene_names);
        r.scenes = nullptr;
        r.scene_names = nullptr;
        r.scene_capacity = 0;
    }
}

// Frees one buffer's cells, children and block (its object copy with it); the state is gone
// already.
void free_buffer_record(DulmBuffer *b) {
    dulm_buffer_drop_cells(b);
    dulm::list_marks::release(&b->children);
    // The object lies inside the buffer's block, so its builder has to be read and released before
    // give_buffer_block takes the block back.
    if (b->object) dulm_builder_release(b->object->builder);
    dulm::live_remove(dulm::LiveKind::Buffer, b);
    dulm::parent_table::erase(b);
    dulm::give_buffer_block(b);
}

}  // namespace

namespace dulm {

int scene_index(const char *name) {
    if (!name) return -1;
    DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.scene_count; ++i)
        if (r.scene_names[i] && std::strcmp(r.scene_names[i], name) == 0) return i;
    return -1;
}

DulmScene *scene_by_name(const char *name) {
    int i = scene_index(name);
    return i < 0 ? nullptr : dulm_registry.scenes[i];
}

uint64_t scenes_gone() { return g_scenes_gone; }

// Adding a hook twice keeps one entry, so it runs once per freed scene. The table has eight slots,
// and a hook beyond them is not stored.
void add_scene_freed_hook(SceneFreedHook hook) {
    RegistryGuard guard;
    if (!hook) return;
    for (int i = 0; i < g_hook_count; ++i)
        if (g_hooks[i] == hook) return;
    if (g_hook_count < int(sizeof(g_hooks) / sizeof(g_hooks[0]))) g_hooks[g_hook_count++] = hook;
}

void destroy_subcycle_lists() {
    DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.subcycle_list_count; ++i) {
        dulm_subcycle_list_clear(r.subcycle_lists[i]);
        free_list(r.subcycle_lists[i]);
    }
    dulm_free(r.subcycle_lists);
    r.subcycle_lists = nullptr;
    r.subcycle_list_count = r.subcycle_list_capacity = 0;
}

// Ends every scene at once, without the shifting that remove_scene_at does. The states must be
// gone already, since free_buffer_record does not destroy them; destroy_subcycle_lists is what
// ends them.
void destroy_scenes() {
    DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.scene_count; ++i) {
        DulmScene *s = r.scenes[i];
        for (int j = 0; j < s->buffer_count; ++j) free_buffer_record(s->buffers[j]);
        dulm_free(s->buffers);
        dulm::by_uid::clear(s);
        dulm::list_marks::release(&s->roots);
        notify_scene_freed(s);
        free_scene_record(s);
        dulm_free(r.scene_names[i]);
    }
    dulm_free(r.scenes);
    dulm_free(r.scene_names);
    r.scenes = nullptr;
    r.scene_names = nullptr;
    r.scene_count = r.scene_capacity = 0;
    live_forget_registry();
    parent_table::forget_all();
}

}  // namespace dulm

extern "C" {

// Makes a scene and its per-frame list as a pair under one lock: either both end up in the
// registry or neither does. The duplicate check keeps names unique, which the lookups by first
// match rely on.
int dulm_init_scene(const char *name) {
    if (!name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    if (dulm::scene_index(name) >= 0) {
        dulm_message("Scene with this name already exists\n");
        return DULM_ERR_ALREADY_EXISTS;
    }
    if (reserve_scene_slot() != 0) return DULM_ERR_OUT_OF_MEMORY;
    DulmScene *scene = new_scene();
    DulmSubcycleList *list = scene ? new_list(name) : nullptr;
    char *copy = list ? dulm_strdup(name) : nullptr;
    // Each step above runs only if the one before it succeeded, so a null copy stands for a
    // failure of any of them, and whichever of list and scene exists is given back.
    if (!copy) {
        dulm_message("Memory allocation failed!\n");
        if (list) free_list(list);
        if (scene) free_scene_record(scene);
        return DULM_ERR_OUT_OF_MEMORY;
    }
    r.scenes[r.scene_count] = scene;
    r.scene_names[r.scene_count] = copy;
    r.scene_count += 1;
    if (reserve_list_slot() != 0) {
        // The scene was appended last, so taking it back needs no shifting. The grown arrays stay
        // for the next scene.
        r.scene_count -= 1;
        r.scenes[r.scene_count] = nullptr;
        r.scene_names[r.scene_count] = nullptr;
        dulm_free(copy);
        free_list(list);
        free_scene_record(scene);
        return DULM_ERR_OUT_OF_MEMORY;
    }
    r.subcycle_lists[r.subcycle_list_count++] = list;
    dulm::changes::lists();
    return 0;
}

void dulm_free_scene(const char *name) {
    if (!name) return;
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    if (r.scene_count == 0) {
        dulm_message("There are no scenes available\n");
        return;
    }
    int i = dulm::scene_index(name);
    if (i < 0) {
        dulm::message_with_name("Scene not found: %s\n", name);
        return;
    }
    // Compared by address, which works because dulm_select_scene stores the registry's own copy.
    // It must be settled before remove_scene_at frees that copy and shifts the arrays.
    bool was_current = r.current_scene_name && r.current_scene_name == r.scene_names[i];
    // The name may be the registry's own copy, which is freed below.
    remove_list(r.scene_names[i]);
    remove_scene_at(i);
    // The pointer would otherwise still refer to the freed name.
    if (was_current) r.current_scene_name = nullptr;
    dulm_loop_reset_frame_cache();
}

void dulm_clear_scene(const char *name) {
    if (!name) return;
    dulm::RegistryGuard guard;
    DulmScene *scene = dulm::scene_by_name(name);
    if (!scene) {
        dulm::message_with_name("Scene not found: %s\n", name);
        return;
    }
    int i = dulm_subcycle_list_find(name);
    // States are destroyed while the buffers holding their objects still exist; the next call
    // frees those.
    if (i >= 0) dulm_subcycle_list_clear(dulm_registry.subcycle_lists[i]);
    dulm_scene_clear_buffers(scene);
}

// Empties the scene but keeps its record, name and active flag, so pointers to the scene stay
// valid while those to its buffers do not. It destroys no states: callers clear the per-frame list
// first.
void dulm_scene_clear_buffers(DulmScene *scene) {
    if (!scene) return;
    dulm::RegistryGuard guard;
    for (int i = 0; i < scene->buffer_count; ++i) free_buffer_record(scene->buffers[i]);
    dulm_free(scene->buffers);
    dulm::by_uid::clear(scene);
    dulm::list_marks::release(&scene->roots);
    dulm::changes::structure();
    // The generation moves on while composited_generation falls back to 0, so the two do not match
    // after a clear.
    scene->generation += 1;
    scene->buffers = nullptr;
    scene->roots = nullptr;
    scene->buffer_count = scene->buffer_capacity = 0;
    scene->root_count = scene->root_capacity = 0;
    scene->transaction_depth = scene->changes_pending = 0;
    scene->composited_generation = 0;
    scene->current_focus = scene->modal_uid = scene->saved_focus = -1;
}

// An unknown name returns before anything changes. Otherwise the loop visits every scene, so the
// one found is left as the single active one.
int dulm_select_scene(const char *name) {
    if (!name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    int found = dulm::scene_index(name);
    if (found < 0) return DULM_ERR_NOT_FOUND;
    for (int i = 0; i < r.scene_count; ++i) {
        DulmScene *s = r.scenes[i];
        s->active = i == found;
        if (i != found) continue;
        s->last_active_frame = r.frame_counter;
        // Points to the registry's copy and not to the argument, so the caller's string need not
        // outlive the call.
        r.current_scene_name = r.scene_names[i];
    }
    return 0;
}

DulmScene *dulm_get_scene(const char *name) {
    if (!name) return nullptr;
    dulm::RegistryGuard guard;
    return dulm::scene_by_name(name);
}

// The caller owns the array and each string in it. No null ends the array, so its length has to
// come from the scene count. Null means either no scenes or a failed allocation.
char **dulm_get_scenes(void) {
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    if (r.scene_count == 0) return nullptr;
    auto **names = static_cast<char **>(dulm_malloc(size_t(r.scene_count) * sizeof(char *)));
    if (!names) {
        dulm_message("Memory allocation failed!\n");
        return nullptr;
    }
    for (int i = 0; i < r.scene_count; ++i) {
        names[i] = dulm_strdup(r.scene_names[i]);
        if (names[i]) continue;
        // Undoes the copies made so far: a failure at index 2 frees names 0 and 1, then the array.
        for (int j = 0; j < i; ++j) dulm_free(names[j]);
        dulm_free(names);
        return nullptr;
    }
    return names;
}

int dulm_scene_get_stats(const char *name, DulmSceneStats *stats) {
    if (!name || !stats) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    const DulmScene *s = dulm::scene_by_name(name);
    if (!s) return DULM_ERR_NOT_FOUND;
    // Filled locally and copied out at the end, so the caller's struct is untouched on an error
    // return.
    DulmSceneStats out{};
    out.buffer_count = s->buffer_count;
    out.active = s->active;
    out.current_focus = s->current_focus;
    out.last_active_frame = s->last_active_frame;
    out.last_compacted_frame = s->last_compacted_frame;
    out.pixel_bytes = scene_pixel_bytes(s);
    // An estimate from counts and capacities. Two buffers of 80 by 24 with cells give 153,600 + 2
    // * 184 = 153,968 bytes, before 8 for each buffer and by-uid slot and 4 for each uid slot in
    // the root and child lists.
    uint64_t heap = out.pixel_bytes + kBufferRecordBytes * uint64_t(s->buffer_count);
    heap += 8 * (uint64_t(s->buffer_capacity) + uint64_t(dulm::by_uid::capacity(s)));
    // A uid list's block also holds the slots its front moved past (list_marks.h).
    heap += 4 * (uint64_t(s->root_capacity) + uint64_t(dulm::list_marks::gap_of(&s->roots)));
    for (int i = 0; i < s->buffer_count; ++i) {
        const DulmBuffer *b = s->buffers[i];
        heap += 4 * (uint64_t(b->children_capacity) +
                     uint64_t(dulm::list_marks::gap_of(&b->children)));
    }
    out.approx_heap_bytes = heap;
    *stats = out;
    return 0;
}

uint64_t dulm_scene_drop_pixels(DulmScene *scene) {
    if (!scene) return 0;
    dulm::RegistryGuard guard;
    uint64_t total = 0;
    for (int i = 0; i < scene->buffer_count; ++i) {
        DulmBuffer *b = scene->buffers[i];
        if (!b->pixels) continue;
        // Measured before the drop, since buffer_pixel_bytes gives 0 once the cells are gone.
        total += buffer_pixel_bytes(b);
        dulm_buffer_drop_cells(b);
        // The mark makes a later draw rebuild the cells; without it the buffer would stay empty.
        dulm_buffer_mark_redraw(b);
    }
    // Stamped even when no buffer had cells, so it tells when the scene was last processed, not
    // that memory was freed.
    scene->last_compacted_frame = dulm_registry.frame_counter;
    return total;
}

// Gives the pixel bytes dropped; 0 stands alike for a null name, an unknown scene and one with no
// cells.
uint64_t dulm_compact_scene_pixels(const char *name) {
    if (!name) return 0;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(name);
    return s ? dulm_scene_drop_pixels(s) : 0;
}

int dulm_compact_cold_scenes(uint64_t cold_frames, uint64_t min_pixel_bytes,
                             int keep_active_scene) {
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    int compacted = 0;
    for (int i = 0; i < r.scene_count; ++i) {
        DulmScene *s = r.scenes[i];
        if (keep_active_scene && r.current_scene_name &&
            std::strcmp(r.current_scene_name, r.scene_names[i]) == 0)
            continue;
        // At frame 1000, a scene last active at 400 has been idle for 600 frames and passes a
        // cold_frames of 500. A last active frame ahead of the counter counts as idle 0, where the
        // unsigned subtraction would wrap to a huge value.
        uint64_t idle =
            r.frame_counter >= s->last_active_frame ? r.frame_counter - s->last_active_frame : 0;
        if (idle < cold_frames) continue;
        if (scene_pixel_bytes(s) < min_pixel_bytes) continue;
        // With min_pixel_bytes 0, scenes without cells get this far too; they are stamped but not
        // counted.
        if (dulm_scene_drop_pixels(s) != 0) compacted += 1;
    }
    return compacted;
}

void dulm_scenes_cache_noop(void) {}

}  // extern "C"
