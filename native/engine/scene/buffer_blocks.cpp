// Where buffer blocks come from: a slab, made when the first block is taken and kept for
// the process; in an AddressSanitizer build the heap, so that each block is checked alone.
#include "scene/buffer_extra.h"

#include <new>

#include "text/slab.h"

#if defined(__SANITIZE_ADDRESS__)
#define DULM_BLOCKS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DULM_BLOCKS_FROM_HEAP 1
#endif
#endif

namespace dulm {

namespace {

#ifndef DULM_BLOCKS_FROM_HEAP
// Never destroyed: a block may be given back by work that runs as the process ends.
Slab &blocks() {
    alignas(Slab) static unsigned char room[sizeof(Slab)];
    static Slab *slab = new (room) Slab(sizeof(BufferBlock), alignof(BufferBlock));
    return *slab;
}
#endif

}  // namespace

BufferBlock *take_buffer_block() {
#ifdef DULM_BLOCKS_FROM_HEAP
    return static_cast<BufferBlock *>(dulm_calloc(1, sizeof(BufferBlock)));
#else
    return static_cast<BufferBlock *>(blocks().take());
#endif
}

void give_buffer_block(DulmBuffer *b) {
#ifdef DULM_BLOCKS_FROM_HEAP
    dulm_free(b);
#else
    blocks().give(b);
#endif
}

int64_t buffer_block_chunks() {
#ifdef DULM_BLOCKS_FROM_HEAP
    return 0;
#else
    return blocks().chunk_count();
#endif
}

}  // namespace dulm
