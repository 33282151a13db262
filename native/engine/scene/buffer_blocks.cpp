// Where buffer blocks come from: a slab, made when the first block is taken and kept for
// the process; in an AddressSanitizer build the heap, so that each block is checked alone.
#include "scene/buffer_extra.h"

#include <new>

#include "text/slab.h"

namespace dulm {

BufferBlock *take_buffer_block() {
#ifdef DULM_SLABS_FROM_HEAP
    return static_cast<BufferBlock *>(dulm_calloc(1, sizeof(BufferBlock)));
#else
    return static_cast<BufferBlock *>(kept_slab<BufferBlock>().take());
#endif
}

void give_buffer_block(DulmBuffer *b) {
#ifdef DULM_SLABS_FROM_HEAP
    dulm_free(b);
#else
    kept_slab<BufferBlock>().give(b);
#endif
}

int64_t buffer_block_chunks() {
#ifdef DULM_SLABS_FROM_HEAP
    return 0;
#else
    return kept_slab<BufferBlock>().chunk_count();
#endif
}

}  // namespace dulm
