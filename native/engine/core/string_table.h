// Private to the engine: the executor's string table.
//
// One table is installed per process; a stream's string-table record replaces it and it
// stays installed for later streams that carry none. Tables are reference-counted so that
// executions running at the same time never free a table another one still resolves
// against: an execution holds one reference for as long as it uses a table.
#ifndef DULM_STRING_TABLE_H
#define DULM_STRING_TABLE_H

#include <atomic>
#include <cstdint>

namespace dulm {

struct StringTable {
    std::atomic<uint32_t> refs;
    uint64_t count;        // strings in the table (at least 1)
    char *copy;            // the payload with one NUL appended
    const char **strings;  // count pointers into copy
};

// The installed table with a new reference for the caller, or null when none is installed.
StringTable *string_table_acquire();
// Drops one reference; the last one frees the table. Null is ignored.
void string_table_release(StringTable *table);
// Replaces the installed table by one made from a string-table payload: the strings back
// to back, each ended by a NUL. An empty payload, one without a NUL, or a failed
// allocation leaves no table installed. Returns the new table with a reference for the
// caller, or null.
StringTable *string_table_install(const uint8_t *payload, uint32_t len);

// String `id` of the table, or null when the id is out of range (or there is no table).
inline const char *string_table_get(const StringTable *table, uint32_t id) {
    if (!table || id >= table->count) return nullptr;
    return table->strings[id];
}

}  // namespace dulm

#endif
