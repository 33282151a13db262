/*
 * Warms the cache for buffers about to be freed, changing no record. The caller gets the scene and
 * per-frame list from free_targets, has free_indexes take the index views, then calls
 * prefetch_free for a uid at falling distances. Each nearer distance reads what a farther one
 * requested, so a skipped distance costs a stall, not a wrong result.
 */
#include "scene/free_prefetch.h"

#include "core/by_uid_table.h"
#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"

namespace dulm {

namespace {

void fetch_lines(const void *p, int lines) {
    const char *c = static_cast<const char *>(p);
    // May run past the record's end: a prefetch is a hint and does not fault there.
    for (int i = 0; i < lines; ++i) __builtin_prefetch(c + 64 * i, 1, 3);
}

// The slot the index names for the uid, or -1.
int32_t slot_of(const list_marks::IndexView &v, int32_t count, int uid) {
    const int32_t pos = list_marks::position_in(v, uid);
    // Callers subscript the list with the result, so it must lie below the current count.
    return pos >= 0 && pos < count ? pos : -1;
}

void first_step(const FreeTargets &t, int uid) {
    const ByUidTable &table = by_uid::table_of(t.scene);
    // Needs a capacity above 0, which prefetch_free has checked.
    const size_t home = by_uid::home(uint64_t(uint32_t(uid)), size_t(table.capacity));
    __builtin_prefetch(&table.slots[home], 0, 3);
    list_marks::prefetch_in(t.roots_index, uid);
    list_marks::prefetch_in(t.entries_index, uid);
}

// The lists' slots the indexes name; then the per-frame entry in its slot.
void list_step(const FreeTargets &t, int uid, bool entry_record) {
    // With entry_record set, the root's slot was already requested by the earlier step.
    if (!entry_record) {
        const int32_t root = slot_of(t.roots_index, t.scene->root_count, uid);
        if (root >= 0) __builtin_prefetch(&t.scene->roots[root], 1, 3);
    }
    if (!t.entries) return;
    const int32_t e = slot_of(t.entries_index, t.entries->entry_count, uid);
    if (e < 0) return;
    if (!entry_record) return __builtin_prefetch(&t.entries->entries[e], 1, 3);
    if (t.entries->entries[e]) fetch_lines(t.entries->entries[e], 1);
}

}  // namespace

FreeTargets free_targets(const char *scene_name) {
    FreeTargets t;
    t.scene = scene_by_name(scene_name);
    if (!t.scene) return t;
    const int list = dulm_subcycle_list_find(scene_name);
    if (list >= 0) t.entries = dulm_registry.subcycle_lists[list];
    return t;
}

void free_indexes(FreeTargets &t) {
    // The scene must not be null here, so check what free_targets returned first.
    t.roots_index = list_marks::index_view(&t.scene->roots);
    if (t.entries) t.entries_index = list_marks::index_view(&t.entries->entries);
}

void prefetch_free(const FreeTargets &t, int uid, int ahead) {
    if (!t.scene || uid <= 0 || by_uid::table_of(t.scene).capacity <= 0) return;
    if (ahead >= 16) return first_step(t, uid);
    const long at = by_uid::position(t.scene, uid);
    if (at < 0) return;
    const int32_t index = by_uid::table_of(t.scene).slots[at].index;
    if (ahead >= 8) {
        __builtin_prefetch(&t.scene->buffers[index], 0, 3);
        return list_step(t, uid, false);
    }
    const DulmBuffer *b = t.scene->buffers[index];
    if (!b) return;
    if (ahead >= 4) {
        // The extra line covers a block that starts inside a cache line: 200 bytes would give 4 +
        // 1 = 5.
        fetch_lines(b, int(sizeof(BufferBlock) + 63) / 64 + 1);
        return list_step(t, uid, true);
    }
    if (b->object && b->object->state) fetch_lines(b->object->state, 2);
    if (b->pixels) __builtin_prefetch(b->pixels, 1, 3);
}

}  // namespace dulm
