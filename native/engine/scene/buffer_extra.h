// Private to the engine: what the engine keeps for a buffer beyond the record that other
// native code reads. Every buffer the engine makes is one block, the outside record first and
// this after it, so the record keeps its published layout (a snapshot copies exactly that)
// and the engine reaches the rest from the record's address at no extra memory. The buffer's
// own object record (the object handle) lives in the same block, at its end.
#ifndef DULM_BUFFER_EXTRA_H
#define DULM_BUFFER_EXTRA_H

#include <cstddef>
#include <cstdint>

#include "dulm.h"

/* The part of a buffer's cells that changed since the compositor last painted the buffer,
 * in the buffer's own coordinates: `count` rectangles [x0, x1) x [y0, y1) in `rects`, whose
 * bounding rectangle damage_bounds gives (it is not kept: every buffer carries a note).
 * Scattered changes stay apart (a changed row span each), merged only where painting the
 * cells between costs less than another rectangle, and all merged once DULM_DAMAGE_RECTS are
 * in use (so a note keeps only a few). While `known` is 0 nothing was noted and any cell may
 * have changed (cells written by code that notes nothing are composited as before); known
 * with a `count` of 0 says that no cell changed (a draw, or a redraw mark, that left every
 * cell as shown). `changed` is 1 when cells were noted, or the content pass installed cells,
 * since then. The compositor sets both back to 0 whenever it paints the buffer. The three
 * fit in bytes (`count` is at most DULM_DAMAGE_RECTS); the note is copied and restored whole
 * around a draw, so its one byte of padding is not lent to the buffer's flags. */
#define DULM_DAMAGE_RECTS 3
typedef struct DulmDamageRect {
    int32_t x0, y0, x1, y1;
} DulmDamageRect;

typedef struct DulmDamage {
    uint8_t known;
    uint8_t count;
    uint8_t changed;
    DulmDamageRect rects[DULM_DAMAGE_RECTS];
} DulmDamage;
static_assert(DULM_DAMAGE_RECTS <= UINT8_MAX, "a note's count is kept in a byte");

namespace dulm {

// The bounding rectangle of a note's rectangles; all 0 when it holds none.
inline DulmDamageRect damage_bounds(const DulmDamage &d) {
    const int n = d.count < DULM_DAMAGE_RECTS ? d.count : DULM_DAMAGE_RECTS;
    if (n <= 0) return DulmDamageRect{0, 0, 0, 0};
    DulmDamageRect b = d.rects[0];
    for (int i = 1; i < n; ++i) {
        const DulmDamageRect &r = d.rects[i];
        if (r.x0 < b.x0) b.x0 = r.x0;
        if (r.y0 < b.y0) b.y0 = r.y0;
        if (r.x1 > b.x1) b.x1 = r.x1;
        if (r.y1 > b.y1) b.y1 = r.y1;
    }
    return b;
}

// Wider fields first, so the record holds no padding but the note's (every buffer carries
// one). What a buffer keeps only as a parent lives apart (core/parent_table.h).
struct BufferExtra {
    int64_t pixel_count; /* cells in `pixels` (0 when null) */
    DulmDamage damage;   /* the cells changed since the compositor last painted them */
    uint8_t mark_state;  /* where it stands in its scene's marked set (marked_buffers.h) */
    uint8_t damage_listed; /* named in the damaged list (damage.cpp) since last forgotten */
    uint8_t drawing;         /* its builder's draw runs (content pass) */
    uint8_t written_outside; /* damage noted outside a draw since its last draw: the next
                              * draw's cells are compared in full (damage.cpp) */
};

// The block of one engine buffer. The record comes first, so its address is the block's.
struct BufferBlock {
    DulmBuffer buffer;
    BufferExtra extra;
    DulmObject object; /* what buffer.object points at, for the buffer's whole life */
};
// Every buffer carries one, so it holds nothing that fits narrower and no padding but the
// note's byte; 248 B is a 256-B heap chunk (see the widget memory benchmark).
static_assert(sizeof(BufferExtra) == 64, "a buffer's extra record grew");
static_assert(sizeof(BufferBlock) == 248, "a buffer's block left its 256-byte chunk");

// A zeroed block for a new buffer, or null; and the block given back. Blocks come from a
// slab (one heap call per chunk of them, slots reused), or from the heap one by one in
// sanitizer builds, where the heap's own checks see each. Lock held.
BufferBlock *take_buffer_block();
void give_buffer_block(DulmBuffer *b);
// The slab's chunks now, for tests: 0 where blocks come from the heap.
int64_t buffer_block_chunks();

// The block whose object record is at `addr`, if any: the caller checks it is live.
inline uintptr_t block_of_object(const void *addr) {
    return reinterpret_cast<uintptr_t>(addr) - offsetof(BufferBlock, object);
}

// The buffer whose block holds the object record `object`, which must be a buffer's (as a
// per-frame entry's object is): found without a lookup by uid.
inline DulmBuffer *buffer_of_object(DulmObject *object) {
    return &reinterpret_cast<BufferBlock *>(block_of_object(object))->buffer;
}

inline BufferExtra &extra(DulmBuffer *b) { return reinterpret_cast<BufferBlock *>(b)->extra; }
inline const BufferExtra &extra(const DulmBuffer *b) {
    return reinterpret_cast<const BufferBlock *>(b)->extra;
}

// Counts a child entering (+1) or leaving (-1) the children list of `parent` (a root's
// list counts nothing), as placed by fractions when it has no layout rectangle.
void count_child_placement(DulmBuffer *parent, const DulmBuffer *child, int step);

// The damage note of a w x h area (what dulm_buffer_note_damage and
// dulm_buffer_note_all_damage do for an engine buffer).
void note_damage(DulmDamage &d, int32_t w, int32_t h, int x0, int y0, int x1, int y1);
void note_all_damage(DulmDamage &d);

// An engine buffer's own note, which also names the buffer in the damaged list, comes in
// through the change module (changes::content_damage and its kin).

// The uids of the buffers whose damage was noted since the list was last emptied, so that a
// composite standing for a full one can forget every note without visiting every buffer.
// False (and nothing given) once more were noted than it holds. Under the registry lock.
bool damaged_list(const int32_t **uids, int32_t *count);
// Empties the list: every note of the current scene was forgotten. A buffer of another
// scene whose note it named is composited in full before it shows, which forgets its note.
void clear_damaged_list();
// Counts every damage note of any buffer (listed or not): places computed at one count
// still show every buffer's cells while it stands.
uint64_t damage_serial();
// Forgets a buffer's note.
inline void forget_buffer_damage(DulmBuffer *b) {
    if (!b) return;
    BufferExtra &e = extra(b);
    e.damage.known = e.damage.changed = 0;
    e.damage_listed = 0;
}

}  // namespace dulm

#endif
