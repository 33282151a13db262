// Private to the engine: a slab, fixed-size slots carved from chunks, for records made and
// freed by the thousand (buffer blocks, small cell arrays, Text states). A slot costs no heap
// header and no heap call while its chunk has room; a freed slot is taken again before a new
// chunk is made, and a chunk whose slots are all free goes back to the heap (one is kept, so
// a make and free at a chunk's edge do not make and free the chunk). Not thread-safe: its
// owner's lock guards it.
#ifndef DULM_SLAB_H
#define DULM_SLAB_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "../../platform/platform.h"

// Sanitizer builds take slab records from the heap one by one, so the heap's own checks see
// each of them.
#if defined(DULM_SANITIZER_BUILD)
#define DULM_SLABS_FROM_HEAP 1
#endif

namespace dulm {

class Slab {
public:
    Slab(size_t slot_size, size_t slot_align);
    ~Slab();
    Slab(const Slab &) = delete;
    Slab &operator=(const Slab &) = delete;

    // A zeroed slot, or null when the heap refuses a chunk or the allocation is failed on
    // purpose (counted as one allocation call, as a dulm_calloc of the slot would be).
    void *take();
    // The same without the zeroing, for a caller that writes the whole slot before reading it.
    void *take_unset();
    // Gives a slot of this slab back; null does nothing.
    void give(void *slot);
    // Whether `p` is the start of a slot of this slab, taken or not.
    bool holds(const void *p) const;

    int64_t chunk_count() const { return chunks_; }
    int64_t slots_taken() const { return taken_; }
    size_t slots_per_chunk() const { return per_chunk_; }

private:
    struct Chunk;
    void *next_slot();
    Chunk *new_chunk();
    Chunk *chunk_of(const void *slot) const;
    bool index_chunk(Chunk *c);
    void drop_chunk(Chunk *c);
    void unlink(Chunk *c);

    size_t slot_size_, first_slot_, per_chunk_;
    Chunk *open_ = nullptr;   // chunks with a free or uncarved slot
    Chunk *spare_ = nullptr;  // one empty chunk kept back (in the index)
    // Every chunk, by address, at index_[front_] on; a chunk is put in or dropped by moving
    // the shorter side of the index, so chunks made or emptied in address order cost alike
    // from either end.
    Chunk **index_ = nullptr;
    int64_t front_ = 0, chunks_ = 0, index_capacity_ = 0, taken_ = 0;
};

// The slab of records of type T, made when first asked for and never destroyed: a record
// may be given back by work that runs as the process ends. Inline: a take asks it each time.
template <class T>
[[gnu::always_inline]] inline Slab &kept_slab() {
    alignas(Slab) static unsigned char room[sizeof(Slab)];
    static Slab *slab = new (room) Slab(sizeof(T), alignof(T));
    return *slab;
}

}  // namespace dulm

#endif
