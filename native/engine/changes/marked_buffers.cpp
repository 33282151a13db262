// The scenes' sets of marked buffers: a uid array per scene and a state byte beside each
// buffer's record, so a mark costs a lookup and an append, and a buffer stands at most once.
#include "changes/marked_buffers.h"

#include <atomic>
#include <cstring>

#include "changes/change_serial.h"
#include "changes/notes.h"
#include "scene/buffer_extra.h"
#include "core/registry_internal.h"
#include "scene/scene_internal.h"

namespace dulm::marked {

namespace {

// The sets, one per scene that has had a marked buffer; few, so found by a linear search.
Set *g_sets = nullptr;
int32_t g_set_count = 0;
int32_t g_set_capacity = 0;

// The running pass's scene and the uids marked fresh meanwhile.
DulmScene *g_pass_scene = nullptr;
int32_t *g_fresh = nullptr;
int32_t g_fresh_count = 0;
int32_t g_fresh_capacity = 0;

uint64_t g_tree_epoch = 1;
std::atomic<bool> g_on{true};

// Room for one more int32 in a growing array; false when it cannot grow.
bool reserve_one(int32_t **items, int32_t count, int32_t *capacity) {
    if (count < *capacity) return true;
    const int64_t cap = *capacity > 0 ? int64_t{*capacity} * 2 : 16;
    if (cap > INT32_MAX) return false;
    void *grown = dulm_realloc(*items, size_t(cap) * sizeof(int32_t));
    if (!grown) return false;
    *items = static_cast<int32_t *>(grown);
    *capacity = int32_t(cap);
    return true;
}

Set *find_set(const DulmScene *scene) {
    for (int32_t i = 0; i < g_set_count; ++i)
        if (g_sets[i].scene == scene) return &g_sets[i];
    return nullptr;
}

void forget_scene(DulmScene *scene) {
    Set *s = find_set(scene);
    if (!s) return;
    dulm_free(s->uids);
    *s = g_sets[--g_set_count];
    if (g_set_count == 0) {
        dulm_free(g_sets);
        g_sets = nullptr;
        g_set_capacity = 0;
    }
    if (g_pass_scene == scene) g_pass_scene = nullptr;
}

// Puts every marked buffer of the scene into the (empty) set.
void fill_from_buffers(Set &s) {
    s.complete = true;
    DulmScene *scene = s.scene;
    for (int32_t i = 0; i < scene->buffer_count; ++i) {
        DulmBuffer *b = scene->buffers[i];
        if (!b) continue;
        extra(b).mark_state = kNone;
        if (b->required_redraw) put(s, b);
    }
}

// The scene's set, made (from the buffers' marks) when it has none; null without memory.
Set *set_for(DulmScene *scene) {
    if (Set *s = find_set(scene)) return s;
    if (g_set_count == g_set_capacity) {
        const int32_t cap = g_set_capacity > 0 ? g_set_capacity * 2 : 4;
        void *grown = dulm_realloc(g_sets, size_t(cap) * sizeof(Set));
        if (!grown) return nullptr;
        g_sets = static_cast<Set *>(grown);
        g_set_capacity = cap;
    }
    add_scene_freed_hook(forget_scene);
    Set &s = g_sets[g_set_count++];
    s = Set{scene, nullptr, 0, 0, true};
    fill_from_buffers(s);
    return &s;
}

// The scene whose buffer this is, when the engine made it; null otherwise.
DulmScene *scene_of(const DulmBuffer *b) {
    if (!b || !b->object) return nullptr;
    DulmScene *scene = nullptr;
    return buffer_in_scenes(b->object->uid, &scene) == b ? scene : nullptr;
}

// Drops entries whose buffer is gone or clean, from the end, until a marked one is found.
bool prune_to_marked(Set &s) {
    while (s.count > 0) {
        const int32_t uid = s.uids[s.count - 1];
        DulmBuffer *b = dulm_scene_buffer(s.scene, uid);
        if (b && extra(b).mark_state == kWaiting) {
            if (b->required_redraw) return true;
            extra(b).mark_state = kNone;
        }
        s.count -= 1;
    }
    return false;
}

}  // namespace

void put(Set &s, DulmBuffer *b) {
    if (!reserve_one(&s.uids, s.count, &s.capacity)) {
        extra(b).mark_state = kNone;
        s.complete = false;
        return;
    }
    s.uids[s.count++] = b->object->uid;
    extra(b).mark_state = kWaiting;
}

void put_back(DulmScene *scene, DulmBuffer *b) {
    if (Set *s = find_set(scene)) put(*s, b);
    else extra(b).mark_state = kNone;  // the scene's set is gone with it
}

void note_mark(DulmBuffer *buffer) {
    changes::touch();
    RegistryGuard guard;
    if (DulmScene *scene = scene_of(buffer)) note_mark_in(scene, buffer);
}

void note_mark_in(DulmScene *scene, DulmBuffer *buffer) {
    changes::touch();
    uint8_t &state = extra(buffer).mark_state;
    if (state == kNone && scene == g_pass_scene &&
        reserve_one(&g_fresh, g_fresh_count, &g_fresh_capacity)) {
        g_fresh[g_fresh_count++] = buffer->object->uid;
        state = kFresh;
        return;
    }
    if (state != kNone && state != kBuilt) return;
    Set *s = find_set(scene);
    if (!s) {
        set_for(scene);  // made from the marks, this one included
        return;
    }
    put(*s, buffer);
}

void note_tree_change() {
    changes::touch();
    g_tree_epoch += 1;
}
uint64_t tree_epoch() { return g_tree_epoch; }

int any_marked(DulmScene *scene) {
    RegistryGuard guard;
    Set *s = complete_set(scene);
    if (!s || g_pass_scene) return -1;
    return prune_to_marked(*s) ? 1 : 0;
}

Set *complete_set(DulmScene *scene) {
    if (!marked_passes_on()) return nullptr;
    Set *s = find_set(scene);
    return s && s->complete ? s : nullptr;
}

void begin_pass(DulmScene *scene) {
    g_pass_scene = scene;
    g_fresh_count = 0;
}

void end_pass() {
    g_pass_scene = nullptr;
    g_fresh_count = 0;
}

bool pass_running() { return g_pass_scene != nullptr; }

int32_t take_fresh(int32_t **uids) {
    *uids = g_fresh;
    const int32_t n = g_fresh_count;
    g_fresh_count = 0;
    return n;
}

void after_full_walk(DulmScene *scene) {
    Set *s = find_set(scene);
    if (!s) return;
    if (!s->complete) {
        for (int32_t i = 0; i < s->count; ++i)
            if (DulmBuffer *b = dulm_scene_buffer(scene, s->uids[i])) extra(b).mark_state = kNone;
        s->count = 0;
        fill_from_buffers(*s);
        return;
    }
    // The walk met most marks: only the buffers still marked stay, each once.
    int32_t kept = 0;
    for (int32_t i = 0; i < s->count; ++i) {
        DulmBuffer *b = dulm_scene_buffer(scene, s->uids[i]);
        if (!b || extra(b).mark_state != kWaiting) continue;
        if (!b->required_redraw) {
            extra(b).mark_state = kNone;
            continue;
        }
        extra(b).mark_state = kQueued;  // seen: a second entry for it goes
        s->uids[kept++] = s->uids[i];
    }
    s->count = kept;
    for (int32_t i = 0; i < kept; ++i)
        extra(dulm_scene_buffer(scene, s->uids[i])).mark_state = kWaiting;
}

void set_marked_passes(bool on) {
    changes::touch();
    g_on.store(on);
}
bool marked_passes_on() { return g_on.load(); }

bool covers_every_mark(DulmScene *scene) {
    RegistryGuard guard;
    const Set *s = find_set(scene);
    if (s && !s->complete) return false;
    for (int32_t i = 0; i < scene->buffer_count; ++i) {
        const DulmBuffer *b = scene->buffers[i];
        if (!b->required_redraw) continue;
        if (!s || extra(b).mark_state != kWaiting) return false;
        bool listed = false;
        for (int32_t k = 0; k < s->count && !listed; ++k) listed = s->uids[k] == b->object->uid;
        if (!listed) return false;
    }
    return true;
}

}  // namespace dulm::marked
