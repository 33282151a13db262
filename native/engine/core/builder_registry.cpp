// Builder registry: descriptor validation, registration, lookup, use counts, removal.
#include <cstring>

#include "dulm.h"
#include "core/registry_internal.h"
#include "dulm_plugin.h"

// Keeps the builders in one growing array of separately allocated entries, each found by its
// namespace and name together. Registering checks a descriptor, refuses a key already held, copies
// the two names and appends an entry; removal closes the gap it leaves. The exported calls work on
// the shared dulm_registry under RegistryGuard, while the helpers they use take no lock
// themselves. Use counts tie the calls together: an entry with instances still counted cannot be
// unregistered.
static_assert(sizeof(DulmBuilderDesc) == 120, "the descriptor is an outside contract");
static_assert(offsetof(DulmBuilderDesc, draw) == 104);
static_assert(offsetof(DulmBuilderDesc, cells_ownership) == 112);

namespace {

constexpr uint32_t kMinDescSize = 120;
constexpr uint32_t kFlagRemovable = 2;

bool is_empty(const char *s) { return s == nullptr || s[0] == '\0'; }

bool has_key(const DulmBuilderEntry *e, const char *ns, const char *name) {
    return std::strcmp(e->builder_name, name) == 0 && std::strcmp(e->namespace_name, ns) == 0;
}

// The index find_index found last: objects are mostly made many of one builder in a row.
int g_last_found = -1;

// Index of the first entry whose two names equal the key, or -1. Keys are unique among the
// entries, so the one found last, when it holds the key still, is the first. Lock held.
int find_index(const char *ns, const char *name) {
    DulmRegistry &r = dulm_registry;
    const int last = g_last_found;
    // The remembered index is only a hint, as a removal shifts entries. With three entries and 2
    // remembered, removing one leaves a count of 2, so the bounds test fails and the scan runs; an
    // index still in range must match both names again.
    if (last >= 0 && last < r.builder_count && has_key(r.builders[last], ns, name)) return last;
    for (int i = 0; i < r.builder_count; ++i)
        if (has_key(r.builders[i], ns, name)) return g_last_found = i;
    return -1;
}

// Frees the entry and its name copies but not the descriptor, which the entry only points to.
void free_entry(DulmBuilderEntry *e) {
    dulm_free(e->namespace_name);
    dulm_free(e->builder_name);
    dulm_free(e);
}

// Makes room for one more entry; -5 when the array cannot grow. Lock held.
int reserve_entry_slot() {
    DulmRegistry &r = dulm_registry;
    if (r.builder_count < r.builder_capacity) return 0;
    // Capacities run 8, 16, 32 and so on. The doubling is done in 64 bits, so 2^30 gives 2^31,
    // which the next test refuses instead of wrapping to a negative count.
    int64_t cap = r.builder_capacity == 0 ? 8 : int64_t{r.builder_capacity} * 2;
    if (cap > INT32_MAX) return DULM_ERR_OUT_OF_MEMORY;
    void *grown = dulm_realloc_checked(r.builders, size_t(cap) * sizeof(DulmBuilderEntry *));
    if (!grown) return DULM_ERR_OUT_OF_MEMORY;
    r.builders = static_cast<DulmBuilderEntry **>(grown);
    r.builder_capacity = int32_t(cap);
    return 0;
}

int validate(const DulmBuilderDesc *d) {
    // Version and size come first, since the later fields mean something only in a known layout. A
    // struct_size above 120 passes.
    if (d->abi_version != 1 || d->struct_size < kMinDescSize) return DULM_ERR_INCOMPATIBLE;
    if (is_empty(d->namespace_name) || is_empty(d->builder_name))
        return DULM_ERR_INVALID_ARGUMENT;
    if (!d->create || !d->destroy || !d->handle_input || !d->draw) return DULM_ERR_INVALID_STATE;
    if (d->cells_ownership > 1) return DULM_ERR_INVALID_ARGUMENT;
    return 0;
}

}  // namespace

namespace dulm {

DulmBuilderEntry *find_builder_held(const char *namespace_name, const char *builder_name) {
    if (!namespace_name || !builder_name) return nullptr;
    int i = find_index(namespace_name, builder_name);
    return i < 0 ? nullptr : dulm_registry.builders[i];
}

// Frees the entries whatever their use counts. The remembered index may stay set, because a count
// of 0 makes find_index reject it.
void destroy_builder_entries() {
    DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.builder_count; ++i) free_entry(r.builders[i]);
    dulm_free(r.builders);
    r.builders = nullptr;
    r.builder_count = r.builder_capacity = 0;
}

}  // namespace dulm

extern "C" {

int dulm_register_builder(const DulmBuilderDesc *d) {
    if (!d) {
        dulm_message("Failed to init standard builders\n");
        return DULM_ERR_INVALID_STATE;
    }
    int status = validate(d);
    if (status != 0) return status;
    dulm::RegistryGuard guard;
    // Checked under the same lock as the append, so two threads cannot both add one key.
    if (find_index(d->namespace_name, d->builder_name) >= 0) return DULM_ERR_ALREADY_EXISTS;
    auto *e = static_cast<DulmBuilderEntry *>(dulm_calloc(1, sizeof(DulmBuilderEntry)));
    if (!e) return DULM_ERR_OUT_OF_MEMORY;
    e->namespace_name = dulm_strdup(d->namespace_name);
    // The second copy is made only if the first succeeded, so testing builder_name alone catches
    // either failure.
    e->builder_name = e->namespace_name ? dulm_strdup(d->builder_name) : nullptr;
    if (!e->builder_name) {
        free_entry(e);
        return DULM_ERR_OUT_OF_MEMORY;
    }
    DulmRegistry &r = dulm_registry;
    // Only the pointer is kept, so the descriptor must outlive the entry.
    e->desc = d;
    // Without the kFlagRemovable bit (1 & 2 is 0), unregistering answers DULM_ERR_INCOMPATIBLE
    // while the flags stay so.
    e->flags = 1;
    // Removals advance the generation too, so ids are not reused: after ids 1 and 2 and one
    // removal, the next is 4.
    e->id = r.builder_generation + 1;
    if (reserve_entry_slot() != 0) {
        free_entry(e);
        return DULM_ERR_OUT_OF_MEMORY;
    }
    r.builders[r.builder_count++] = e;
    r.builder_generation += 1;
    return 0;
}

DulmBuilderEntry *dulm_find_builder(const char *namespace_name, const char *builder_name) {
    dulm::RegistryGuard guard;
    return dulm::find_builder_held(namespace_name, builder_name);
}

int dulm_builder_retain(DulmBuilderEntry *entry) {
    if (!entry) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    if (entry->removed) return DULM_ERR_BUSY;
    entry->instances += 1;
    return 0;
}

int dulm_builder_release(DulmBuilderEntry *entry) {
    if (!entry) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    // Stops at 0, so a surplus release changes nothing and still returns 0.
    if (entry->instances > 0) entry->instances -= 1;
    return 0;
}

int dulm_builder_unregister(const char *namespace_name, const char *builder_name) {
    if (!namespace_name || !builder_name) return DULM_ERR_INVALID_ARGUMENT;
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    int i = find_index(namespace_name, builder_name);
    if (i < 0) return DULM_ERR_NOT_FOUND;
    DulmBuilderEntry *e = r.builders[i];
    // Tested before the flag, so a builder in use answers busy even when it is not removable.
    if (e->instances != 0) return DULM_ERR_BUSY;
    if (!(e->flags & kFlagRemovable)) return DULM_ERR_INCOMPATIBLE;
    e->removed = 1;
    // Shifting keeps registration order: removing B from A, B, C leaves A, C.
    for (int j = i + 1; j < r.builder_count; ++j) r.builders[j - 1] = r.builders[j];
    r.builder_count -= 1;
    r.builder_generation += 1;
    free_entry(e);
    return 0;
}

}  // extern "C"
