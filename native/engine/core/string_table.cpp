// The executor's process-wide string table, shared by reference between executions.
#include "core/string_table.h"

#include <cstring>
#include <new>

#include "dulm.h"

namespace dulm {
namespace {

// Guards only the installed pointer and the reference taken on it; never held for longer
// than a pointer swap or an increment.
DulmMutex installed_lock = DULM_MUTEX_INIT;
StringTable *installed = nullptr;

uint64_t count_nuls(const uint8_t *p, uint32_t len) {
    uint64_t n = 0;
    const uint8_t *end = p + len;
    while (p < end) {
        const void *nul = std::memchr(p, 0, static_cast<size_t>(end - p));
        if (!nul) break;
        ++n;
        p = static_cast<const uint8_t *>(nul) + 1;
    }
    return n;
}

// Builds a table with one reference, or null (no strings, or no memory).
StringTable *build(const uint8_t *payload, uint32_t len) {
    if (len == 0) return nullptr;
    const uint64_t n = count_nuls(payload, len);
    if (n == 0) return nullptr;
    // The record and its pointer array share one block; n <= len < 2^32, so no wrap.
    const uint64_t head_bytes = sizeof(StringTable) + n * sizeof(const char *);
    void *head = dulm_malloc(static_cast<size_t>(head_bytes));
    char *copy = static_cast<char *>(dulm_malloc(static_cast<size_t>(uint64_t{len} + 1)));
    if (!head || !copy) {
        dulm_free(head);
        dulm_free(copy);
        return nullptr;
    }
    std::memcpy(copy, payload, len);
    copy[len] = '\0';
    auto *table = new (head) StringTable{};
    table->refs.store(1, std::memory_order_relaxed);
    table->count = n;
    table->copy = copy;
    table->strings = reinterpret_cast<const char **>(static_cast<char *>(head) + sizeof(StringTable));
    const char *at = copy;
    for (uint64_t i = 0; i < n; ++i) {
        table->strings[i] = at;
        at += std::strlen(at) + 1;
    }
    return table;
}

}  // namespace

static_assert(sizeof(StringTable) % alignof(const char *) == 0);

StringTable *string_table_acquire() {
    dulm_mutex_enter(&installed_lock);
    StringTable *table = installed;
    if (table) table->refs.fetch_add(1, std::memory_order_relaxed);
    dulm_mutex_leave(&installed_lock);
    return table;
}

void string_table_release(StringTable *table) {
    if (!table) return;
    if (table->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    char *copy = table->copy;
    table->~StringTable();
    dulm_free(copy);
    dulm_free(table);
}

StringTable *string_table_install(const uint8_t *payload, uint32_t len) {
    StringTable *fresh = build(payload, len);
    if (fresh) fresh->refs.fetch_add(1, std::memory_order_relaxed);  // the installed slot's
    dulm_mutex_enter(&installed_lock);
    StringTable *old = installed;
    installed = fresh;
    dulm_mutex_leave(&installed_lock);
    string_table_release(old);
    return fresh;
}

}  // namespace dulm
