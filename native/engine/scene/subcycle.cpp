// Focus (set, previous, the Tab step), the modal, transactions, and the per-frame object
// lists with the creation and destruction of builder states.
#include <cstring>

#include "dulm.h"
#include "scene/entry_walk.h"
#include "core/list_marks.h"
#include "core/live_set.h"
#include "core/message_text.h"
#include "door/changes.h"
#include "core/registry_internal.h"
#include "scene/scene_internal.h"

namespace {

constexpr int kModalWalkLimit = 1024;

int uid_at(const DulmScene *s, int i) { return s->buffers[i]->object->uid; }

// Position of the buffer whose object has the uid in `buffers`, or -1.
int position_of(const DulmScene *s, int uid) {
    for (int i = 0; i < s->buffer_count; ++i)
        if (uid_at(s, i) == uid) return i;
    return -1;
}

// The modal for this step: dropped when its buffer is gone.
int live_modal(DulmScene *s) {
    if (s->modal_uid <= 0) return -1;
    if (dulm_scene_buffer(s, s->modal_uid)) return s->modal_uid;
    s->modal_uid = s->saved_focus = -1;
    return -1;
}

dulm::list_marks::EntryList marks_of(DulmSubcycleList *list) {
    return {&list->entries, &list->entry_count, dulm::entry_capacity(list)};
}

// Room for one more entry: the block doubles when full, keeping the slots its front moved
// past (list_marks.h); false when it cannot grow.
bool reserve_entry(DulmSubcycleList *list) {
    int32_t *capacity = dulm::entry_capacity(list);
    if (list->entry_count < *capacity) return true;
    const int64_t cap = dulm::doubled_capacity(*capacity, int64_t{list->entry_count} + 1);
    const int64_t gap = dulm::list_marks::gap_of(&list->entries);
    if (cap < 0 || cap + gap > INT32_MAX) return false;
    void *block = dulm_realloc(dulm::list_marks::block_of(&list->entries),
                               size_t(gap + cap) * sizeof(DulmSubcycle *));
    if (!block) return false;
    list->entries = static_cast<DulmSubcycle **>(block) + gap;
    *capacity = int32_t(cap);
    return true;
}

// Removes entry i from the list, keeping the order of the others: a long list marks the slot
// as a hole until the engine work that removes it ends (list_marks.h). A list without holes
// halves its block once its entries fill a quarter of it. True when a walk keeps the entry (entry_walk.h): the caller must
// not free it. `state` is the entry's state, which goes with it.
bool remove_entry(DulmSubcycleList *list, int i, const void *state) {
    dulm::changes::entry_removed(list, state);
    dulm::entry_walk::removing(list);
    DulmSubcycle *entry = list->entries[i];
    dulm::list_marks::remove_at(marks_of(list), i);
    const bool kept = dulm::entry_walk::removed(list, entry);
    if (list->entry_count == 0) {
        dulm::list_marks::release(&list->entries);
        *dulm::entry_capacity(list) = 0;
        return kept;
    }
    if (dulm::list_marks::holes(&list->entries) == 0) dulm::list_marks::trim(marks_of(list));
    return kept;
}

// A state taken off its object, with the destroy that ends it.
struct Detached {
    void *state = nullptr;
    DulmDestroyFn destroy = nullptr;
};

// Takes the state off the object of a per-frame entry whose builder can destroy it (nothing
// for a hole).
Detached detach_state(DulmSubcycle *entry) {
    DulmObject *obj = entry ? entry->object : nullptr;
    if (!obj || !obj->state || !obj->builder || !obj->builder->desc || !obj->builder->desc->destroy)
        return {};
    Detached d{obj->state, obj->builder->desc->destroy};
    obj->state = nullptr;
    return d;
}

// Position of the entry whose object has the uid, or -1.
int entry_position(DulmSubcycleList *list, int uid) {
    return dulm::list_marks::find(marks_of(list), uid);
}

// dulm_subcycle_list_find inside engine work (the caller's RegistryGuard).
int list_index(const char *scene_name) {
    if (!scene_name) return -1;
    DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.subcycle_list_count; ++i)
        if (std::strcmp(r.subcycle_lists[i]->scene_name, scene_name) == 0) return i;
    return -1;
}

DulmSubcycleList *list_named(const char *name) {
    int i = list_index(name);
    return i < 0 ? nullptr : dulm_registry.subcycle_lists[i];
}

// The object copy of the named scene's buffer for uid, or null.
DulmObject *scene_copy(const char *scene_name, int uid) {
    DulmBuffer *b = dulm_scene_buffer(dulm::scene_by_name(scene_name), uid);
    return b ? b->object : nullptr;
}

// What a state creation may go ahead with: 0, or the refusal status.
int check_creatable(const DulmObject *copy) {
    if (!copy->builder) return DULM_ERR_INVALID_ARGUMENT;
    const DulmBuilderDesc *d = copy->builder->desc;
    if (!d) return DULM_ERR_INVALID_STATE;
    if (!d->create || !d->destroy || !d->handle_input || !d->draw) return DULM_ERR_INVALID_STATE;
    return copy->state ? DULM_ERR_INVALID_STATE : 0;
}

// Enters a made state into the scene's list, the copy known to be its buffer's record; a
// failure status leaves the caller to destroy it. Lock held.
int enter_state_in(DulmSubcycleList *list, DulmObject *copy, void *state, DulmSubcycle *entry) {
    if (!list) return DULM_ERR_NOT_FOUND;
    if (copy->state) return DULM_ERR_INVALID_STATE;
    if (!reserve_entry(list)) {
        dulm_message("Memory allocation failed!\n");
        return DULM_ERR_OUT_OF_MEMORY;
    }
    entry->object = copy;
    entry->handle_input = copy->builder->desc->handle_input;
    entry->active = 1;
    copy->state = state;
    list->entries[list->entry_count++] = entry;
    dulm::list_marks::placed(marks_of(list), list->entry_count - 1);
    dulm::entry_walk::added(list, entry);
    dulm::changes::entry_added(list, entry);
    return 0;
}

// enter_state_in, with the scene's list and the copy found again by name. Lock held.
int enter_state(const char *scene_name, DulmObject *copy, int uid, void *state,
                DulmSubcycle *entry) {
    DulmSubcycleList *list = list_named(scene_name);
    if (!list || scene_copy(scene_name, uid) != copy) return DULM_ERR_NOT_FOUND;
    return enter_state_in(list, copy, state, entry);
}

}  // namespace

namespace dulm::entry_pool {

#if defined(DULM_SANITIZER_BUILD)

// Sanitized builds keep one allocation per entry, so a use after free is still caught.
DulmSubcycle *take() { return static_cast<DulmSubcycle *>(dulm_calloc(1, sizeof(DulmSubcycle))); }

void give(DulmSubcycle *entry) {
    if (entry) dulm_free(entry);
}

#else

namespace {

// A block of entries; a free entry holds the next free one in its `object` field.
constexpr int kPerBlock = 170;
struct Block {
    Block *next;
    DulmSubcycle entries[kPerBlock];
};
Block *g_blocks = nullptr;
DulmSubcycle *g_free = nullptr;
int64_t g_out = 0;  // entries taken and not given back

DulmSubcycle *next_free(DulmSubcycle *e) { return reinterpret_cast<DulmSubcycle *>(e->object); }

bool add_block() {
    auto *b = static_cast<Block *>(dulm_malloc(sizeof(Block)));
    if (!b) return false;
    b->next = g_blocks;
    g_blocks = b;
    for (int i = kPerBlock - 1; i >= 0; --i) {
        b->entries[i].object = reinterpret_cast<DulmObject *>(g_free);
        g_free = &b->entries[i];
    }
    return true;
}

void drop_blocks() {
    while (g_blocks) {
        Block *next = g_blocks->next;
        dulm_free(g_blocks);
        g_blocks = next;
    }
    g_free = nullptr;
}

}  // namespace

DulmSubcycle *take() {
    if (!g_free && !add_block()) return nullptr;
    DulmSubcycle *e = g_free;
    g_free = next_free(e);
    *e = DulmSubcycle{};
    ++g_out;
    return e;
}

void give(DulmSubcycle *entry) {
    if (!entry) return;
    RegistryGuard guard;
    *entry = DulmSubcycle{};
    entry->object = reinterpret_cast<DulmObject *>(g_free);
    g_free = entry;
    if (--g_out == 0) drop_blocks();
}

#endif

}  // namespace dulm::entry_pool

namespace dulm {

TakenState take_state(const char *scene_name, int uid) {
    TakenState t;
    if (!scene_name || uid <= 0) return t;
    RegistryGuard guard;
    DulmSubcycleList *list = list_named(scene_name);
    if (!list) return t;
    const int i = entry_position(list, uid);
    if (i < 0) return t;
    t.entry = list->entries[i];
    const Detached d = detach_state(t.entry);
    t.state = d.state;
    t.destroy = d.destroy;
    t.kept = remove_entry(list, i, t.state);
    return t;
}

void end_state(const TakenState &t) {
    if (t.destroy) call_outside(t.destroy, t.state);
    if (t.entry && !t.kept) entry_pool::give(t.entry);
}

}  // namespace dulm

namespace {

// Makes the state of `copy`, the record of a buffer of the named scene, and enters it into
// the scene's per-frame list. Lock held.
int init_state(const char *scene_name, DulmObject *copy) {
    if (int status = check_creatable(copy); status != 0) return status;
    const int uid = copy->uid;
    const DulmBuilderDesc *desc = copy->builder->desc;
    const uint64_t removals = dulm::live_removals(dulm::LiveKind::Buffer);
    void *state = dulm::call_outside(desc->create, nullptr, copy);
    if (!state) {
        dulm_message("Memory allocation failed!\n");
        return DULM_ERR_OUT_OF_MEMORY;
    }
    DulmSubcycle *entry = dulm::entry_pool::take();
    if (!entry) {
        dulm::call_outside(desc->destroy, state);
        dulm_message("Memory allocation failed!\n");
        return DULM_ERR_OUT_OF_MEMORY;
    }
    // With no buffer freed while the create ran, the scene and the copy stand as found (a
    // freed scene frees its buffers, this one among them); else both are found again.
    const bool standing = dulm::live_removals(dulm::LiveKind::Buffer) == removals;
    int status = standing ? enter_state_in(list_named(scene_name), copy, state, entry)
                          : enter_state(scene_name, copy, uid, state, entry);
    if (status != 0) {
        dulm::call_outside(desc->destroy, state);
        dulm::entry_pool::give(entry);
    }
    return status;
}

}  // namespace

namespace dulm {

int init_made_state(const char *scene_name, DulmObject *copy) {
    if (!scene_name || !copy) return DULM_ERR_INVALID_ARGUMENT;
    return init_state(scene_name, copy);
}

void focus_made(DulmScene *scene, int uid) {
    if (scene->modal_uid > 0 && !dulm_scene_uid_in_modal(scene, uid)) return;
    scene->current_focus = uid;
    changes::focus_modal();
}

}  // namespace dulm

extern "C" {

int dulm_scene_uid_is_live(const DulmScene *scene, int uid) {
    const DulmBuffer *b = dulm_scene_buffer(scene, uid);
    return b && b->object;
}

int dulm_scene_uid_in_modal(const DulmScene *scene, int uid) {
    if (!scene || scene->modal_uid <= 0) return 0;
    int cur = uid;
    for (int steps = 0; steps <= kModalWalkLimit; ++steps) {
        if (cur == scene->modal_uid) return 1;
        const DulmBuffer *b = dulm_scene_buffer(scene, cur);
        if (!b || b->parent_uid < 0) return 0;
        cur = b->parent_uid;
    }
    return 0;
}

int dulm_scene_set_focus(const char *scene_name, int uid) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(scene_name);
    if (!s) {
        dulm::message_with_name("Scene not found: %s\n", scene_name);
        return DULM_ERR_NOT_FOUND;
    }
    if (!dulm_scene_uid_is_live(s, uid)) {
        dulm::message_with_name("Object not found in scene: %s\n", scene_name);
        return DULM_ERR_NOT_FOUND;
    }
    if (s->modal_uid > 0 && !dulm_scene_uid_in_modal(s, uid)) return DULM_ERR_INVALID_STATE;
    s->current_focus = uid;
    dulm::changes::focus_modal();
    return 0;
}

int dulm_scene_set_previous_focus(const char *scene_name) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(scene_name);
    if (!s) return DULM_ERR_NOT_FOUND;
    if (s->buffer_count == 0) {
        s->current_focus = -1;
        return DULM_ERR_NOT_FOUND;
    }
    int i = position_of(s, s->current_focus);
    int n = s->buffer_count;
    s->current_focus = i < 0 ? uid_at(s, 0) : uid_at(s, (i - 1 + n) % n);
    dulm::changes::focus_modal();
    return 0;
}

void dulm_scene_focus_next(DulmScene *s) {
    if (!s) return;
    dulm::RegistryGuard guard;
    if (s->buffer_count == 0) return;
    dulm::changes::focus_modal();  // the focus moves below
    int modal = live_modal(s);
    if (s->current_focus <= 0) {
        s->current_focus = modal > 0 ? modal : uid_at(s, 0);
        return;
    }
    int i = position_of(s, s->current_focus);
    if (modal > 0 && !dulm_scene_uid_in_modal(s, s->current_focus)) {
        s->current_focus = modal;
        return;
    }
    if (i < 0) {
        s->current_focus = modal > 0 ? modal : uid_at(s, 0);
        return;
    }
    int n = s->buffer_count;
    if (modal <= 0) {
        s->current_focus = uid_at(s, (i + 1) % n);
        return;
    }
    for (int k = 1; k <= n; ++k) {
        int candidate = uid_at(s, (i + k) % n);
        if (dulm_scene_uid_in_modal(s, candidate)) {
            s->current_focus = candidate;
            return;
        }
    }
    s->current_focus = modal;
}

int dulm_scene_activate_modal(const char *scene_name, int uid) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(scene_name);
    if (!s || !dulm_scene_buffer(s, uid)) return DULM_ERR_NOT_FOUND;
    if (uid != s->modal_uid) {
        s->saved_focus = s->current_focus;
        s->modal_uid = uid;
    }
    s->current_focus = uid;
    dulm::changes::focus_modal();
    return 0;
}

int dulm_scene_deactivate_modal(const char *scene_name, int uid) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(scene_name);
    if (!s) return DULM_ERR_NOT_FOUND;
    if (s->modal_uid <= 0) return 0;
    if (uid > 0 && uid != s->modal_uid) return DULM_ERR_INVALID_STATE;
    int saved = s->saved_focus;
    s->modal_uid = s->saved_focus = -1;
    if (dulm_scene_uid_is_live(s, saved))
        s->current_focus = saved;
    else if (s->buffer_count > 0 && !dulm_scene_uid_is_live(s, s->current_focus))
        s->current_focus = uid_at(s, 0);
    dulm::changes::focus_modal();
    return 0;
}

int dulm_scene_get_active_modal(const char *scene_name) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(scene_name);
    if (!s) return DULM_ERR_NOT_FOUND;
    return live_modal(s);
}

int dulm_scene_begin_transaction(const char *scene_name) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(scene_name);
    if (!s) return DULM_ERR_NOT_FOUND;
    if (s->transaction_depth < INT32_MAX) s->transaction_depth += 1;
    return 0;
}

int dulm_scene_commit_transaction(const char *scene_name) {
    if (!scene_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmScene *s = dulm::scene_by_name(scene_name);
    if (!s) return DULM_ERR_NOT_FOUND;
    if (s->transaction_depth <= 0) return DULM_ERR_INVALID_STATE;
    s->transaction_depth -= 1;
    if (s->transaction_depth == 0 && s->changes_pending) {
        s->generation += 1;
        s->changes_pending = 0;
        s->composited_generation = 0;
    }
    return 0;
}


int dulm_subcycle_init(const char *scene_name, DulmObject *object) {
    if (!scene_name || !object) return DULM_ERR_INVALID_ARGUMENT;
    // The builder's create runs under the lock like its other operations, so the record
    // it is given cannot be freed by another thread meanwhile.
    dulm::RegistryGuard guard;
    DulmScene *scene = dulm::scene_by_name(scene_name);
    // The state always goes to the buffer's own record, never to the caller's block.
    DulmBuffer *b = dulm_scene_buffer(scene, object->uid);
    if (!b || !b->object) return DULM_ERR_NOT_FOUND;
    return init_state(scene_name, b->object);
}

void dulm_subcycle_free(const char *scene_name, int uid) {
    dulm::RegistryGuard guard;
    dulm::end_state(dulm::take_state(scene_name, uid));
}

void dulm_subcycle_list_clear(DulmSubcycleList *list) {
    if (!list) return;
    dulm::RegistryGuard guard;
    // Emptied first, so a destroy that calls back into the engine sees an empty list.
    dulm::entry_walk::emptied(list);
    dulm::list_marks::forget(&list->entries);  // the entries stand at the block's start now
    DulmSubcycle **entries = list->entries;
    int count = list->entry_count;
    list->entries = nullptr;
    list->entry_count = 0;
    *dulm::entry_capacity(list) = 0;
    dulm::changes::lists();
    // Every state leaves its object before the first destroy runs, so no destroy finds an
    // object with a state outside the (empty) list; without room to keep the states, each
    // leaves just before its destroy.
    auto *taken = count > 0 ? static_cast<Detached *>(dulm_malloc(size_t(count) * sizeof(Detached)))
                            : nullptr;
    for (int i = 0; taken && i < count; ++i) taken[i] = detach_state(entries[i]);
    for (int i = 0; i < count; ++i) {
        const Detached d = taken ? taken[i] : detach_state(entries[i]);
        if (d.state) {
            dulm::changes::state_gone(d.state);
            dulm::call_outside(d.destroy, d.state);
        }
        dulm::entry_pool::give(entries[i]);
    }
    dulm_free(taken);
    dulm_free(entries);
}

int dulm_subcycle_list_find(const char *scene_name) {
    dulm::RegistryGuard guard;
    return list_index(scene_name);
}

}  // extern "C"
