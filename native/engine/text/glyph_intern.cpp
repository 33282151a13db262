// Glyph interning: one shared copy of every glyph text, so cells copy and compare
// glyphs as pointers.
//
// One-byte ASCII glyphs come from a static table filled once. Every other text lives
// in a growing list with a hash index beside it. Texts are never freed: a shutdown
// retires the list (later interning makes new copies) while every text handed out
// stays readable, since cells of the compositor, the renderer and native buffers may
// still point at them.
#include <limits.h>
#include <string.h>

#include "dulm.h"
#include "text/glyph_intern_internal.h"

namespace {

struct Entry {
    const char *text;
    int32_t len;
    uint32_t hash;
};

// Header in front of every list text; the chain keeps each text reachable for the
// life of the process, across retirements.
struct TextBlock {
    TextBlock *prev;
};

constexpr int32_t kFirstCapacity = 64;
// Longest text the list accepts; longer ones are refused as out of memory.
constexpr int32_t kMaxTextLen = INT32_MAX - 64;

const char g_empty[1] = {0};

DulmMutex g_lock = DULM_MUTEX_INIT;
Entry *g_entries = nullptr;
int32_t g_count = 0;
int32_t g_capacity = 0;
uint32_t *g_index = nullptr;  // slot -> entry number + 1, 0 = free; 2 * capacity slots
size_t g_index_mask = 0;
TextBlock *g_texts = nullptr;

uint32_t hash_bytes(const unsigned char *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

struct Lock {
    Lock() { dulm_mutex_enter(&g_lock); }
    ~Lock() { dulm_mutex_leave(&g_lock); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

const char *find(const char *bytes, int32_t len, uint32_t h) {
    if (g_index == nullptr) return nullptr;
    for (size_t slot = h & g_index_mask; g_index[slot] != 0; slot = (slot + 1) & g_index_mask) {
        const Entry &e = g_entries[g_index[slot] - 1];
        if (e.hash == h && e.len == len && memcmp(e.text, bytes, (size_t)len) == 0)
            return e.text;
    }
    return nullptr;
}

void index_put(uint32_t *index, size_t mask, uint32_t h, uint32_t number) {
    size_t slot = h & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = number;
}

// Grows the entry array (64, then doubling) and rebuilds the index; on failure the
// table is unchanged.
bool grow() {
    if (g_capacity > INT32_MAX / 4) return false;
    int32_t cap = g_capacity < kFirstCapacity ? kFirstCapacity : g_capacity * 2;
    size_t slots = (size_t)cap * 2;
    uint32_t *index = (uint32_t *)dulm_calloc(slots, sizeof(uint32_t));
    if (index == nullptr) return false;
    Entry *entries = (Entry *)dulm_realloc(g_entries, (size_t)cap * sizeof(Entry));
    if (entries == nullptr) {
        dulm_free(index);
        return false;
    }
    for (int32_t i = 0; i < g_count; ++i)
        index_put(index, slots - 1, entries[i].hash, (uint32_t)i + 1);
    dulm_free(g_index);
    g_entries = entries;
    g_capacity = cap;
    g_index = index;
    g_index_mask = slots - 1;
    return true;
}

const char *intern_listed(const char *bytes, int32_t len) {
    if (len > kMaxTextLen) return nullptr;
    uint32_t h = hash_bytes((const unsigned char *)bytes, (size_t)len);
    Lock lock;
    if (const char *found = find(bytes, len, h)) return found;
    if (g_count >= g_capacity && !grow()) return nullptr;
    TextBlock *block = (TextBlock *)dulm_malloc(sizeof(TextBlock) + (size_t)len + 1);
    if (block == nullptr) return nullptr;
    char *text = (char *)(block + 1);
    memcpy(text, bytes, (size_t)len);
    text[len] = 0;
    block->prev = g_texts;
    g_texts = block;
    g_entries[g_count] = Entry{text, len, h};
    index_put(g_index, g_index_mask, h, (uint32_t)g_count + 1);
    ++g_count;
    return text;
}

}  // namespace

namespace dulm {

SymbolListState symbol_list_state() {
    Lock lock;
    return SymbolListState{g_count, g_capacity};
}

}  // namespace dulm

extern "C" {

const char *dulm_symbol_intern_ascii(unsigned char ch) {
    if (ch >= 0x80) return nullptr;
    return dulm::ascii_text(ch);
}

const char *dulm_symbol_empty(void) { return g_empty; }

const char *dulm_symbol_intern(const char *bytes, int len) {
    if (bytes == nullptr || len < 1) return g_empty;
    if (len == 1 && (unsigned char)bytes[0] < 0x80)
        return dulm_symbol_intern_ascii((unsigned char)bytes[0]);
    return intern_listed(bytes, (int32_t)len);
}

void dulm_symbol_intern_shutdown(void) {
    Lock lock;
    // Retire the list: the texts stay allocated (chained through g_texts), only the
    // lookup structures go, so interning afterwards makes new copies.
    dulm_free(g_entries);
    dulm_free(g_index);
    g_entries = nullptr;
    g_index = nullptr;
    g_index_mask = 0;
    g_count = 0;
    g_capacity = 0;
}

}  // extern "C"
