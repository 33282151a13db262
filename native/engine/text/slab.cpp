// The slab: chunks from the heap, sized to the slots they hold (no gap to align them), each
// found from a slot by a binary search of the chunks by address.
#include "text/slab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "dulm.h"

namespace dulm {

namespace {

constexpr size_t kChunkBytes = 16384;  // about; less the heap's header and the slots' rest

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

struct Slab::Chunk {
    Chunk *prev, *next;  // in the open list
    void *free;          // freed slots, each holding the next one's address
    uint32_t used;       // slots taken
    uint32_t carved;     // slots handed out at least once, from the chunk's start
};

Slab::Slab(size_t slot_size, size_t slot_align) {
    const size_t align = slot_align < alignof(void *) ? alignof(void *) : slot_align;
    slot_size_ = round_up(slot_size < sizeof(void *) ? sizeof(void *) : slot_size, align);
    first_slot_ = round_up(sizeof(Chunk), align);
    per_chunk_ = (kChunkBytes - 2 * sizeof(void *) - first_slot_) / slot_size_;
}

Slab::~Slab() {
    // Slots still taken when the slab ends are the process's to reclaim; chunks with none go.
    if (spare_) drop_chunk(spare_);
    std::free(index_);
}

Slab::Chunk *Slab::chunk_of(const void *slot) const {
    // The last chunk that starts at or before the slot.
    Chunk *const *first = index_ + front_;
    const auto at = std::upper_bound(first, first + chunks_, slot, [](const void *p, const Chunk *c) {
        return std::less<const void *>()(p, c);
    });
    return *(at - 1);
}

bool Slab::holds(const void *p) const {
    if (chunks_ == 0) return false;
    Chunk *const *first = index_ + front_;
    const auto at = std::upper_bound(first, first + chunks_, p, [](const void *q, const Chunk *c) {
        return std::less<const void *>()(q, c);
    });
    if (at == first) return false;
    const uintptr_t offset = uintptr_t(p) - uintptr_t(*(at - 1));
    if (offset < first_slot_) return false;
    const uintptr_t into = offset - first_slot_;
    return into % slot_size_ == 0 && into / slot_size_ < per_chunk_;
}

bool Slab::index_chunk(Chunk *c) {
    if (front_ == 0 || front_ + chunks_ == index_capacity_) {
        // Room at both ends again: the entries go to the middle of a block twice their count.
        const int64_t cap = std::max<int64_t>(16, 2 * (chunks_ + 1));
        auto *grown = static_cast<Chunk **>(std::malloc(size_t(cap) * sizeof(Chunk *)));
        if (!grown) return false;
        const int64_t start = (cap - chunks_) / 2;
        if (chunks_ > 0) std::memcpy(grown + start, index_ + front_, size_t(chunks_) * sizeof(Chunk *));
        std::free(index_);
        index_ = grown;
        front_ = start;
        index_capacity_ = cap;
    }
    Chunk **first = index_ + front_;
    Chunk **at = std::upper_bound(first, first + chunks_, c, std::less<Chunk *>());
    if (at - first < chunks_ / 2) {
        std::memmove(first - 1, first, size_t(at - first) * sizeof(Chunk *));
        front_ -= 1;
        at -= 1;
    } else {
        std::memmove(at + 1, at, size_t(first + chunks_ - at) * sizeof(Chunk *));
    }
    *at = c;
    chunks_ += 1;
    return true;
}

void Slab::drop_chunk(Chunk *c) {
    Chunk **first = index_ + front_;
    Chunk **at = std::lower_bound(first, first + chunks_, c, std::less<Chunk *>());
    if (at - first < chunks_ / 2) {
        std::memmove(first + 1, first, size_t(at - first) * sizeof(Chunk *));
        front_ += 1;
    } else {
        std::memmove(at, at + 1, size_t(first + chunks_ - at - 1) * sizeof(Chunk *));
    }
    chunks_ -= 1;
    std::free(c);
}

Slab::Chunk *Slab::new_chunk() {
    if (spare_) {
        Chunk *c = spare_;
        spare_ = nullptr;
        return c;
    }
    auto *c = static_cast<Chunk *>(std::malloc(first_slot_ + per_chunk_ * slot_size_));
    if (!c) return nullptr;
    if (!index_chunk(c)) {
        std::free(c);
        return nullptr;
    }
    *c = Chunk{nullptr, nullptr, nullptr, 0, 0};
    return c;
}

void Slab::unlink(Chunk *c) {
    if (c->prev) c->prev->next = c->next;
    else open_ = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

// Both takes share it inline: a slot is taken as often as anything the engine does.
[[gnu::always_inline]] inline void *Slab::next_slot() {
    if (per_chunk_ == 0 || dulm_alloc_refused()) return nullptr;
    Chunk *c = open_;
    if (!c) {
        c = new_chunk();
        if (!c) return nullptr;
        c->next = open_;
        if (open_) open_->prev = c;
        open_ = c;
    }
    void *slot;
    if (c->free) {
        slot = c->free;
        std::memcpy(&c->free, slot, sizeof(void *));
    } else {
        slot = reinterpret_cast<char *>(c) + first_slot_ + size_t(c->carved) * slot_size_;
        c->carved += 1;
    }
    c->used += 1;
    taken_ += 1;
    if (!c->free && c->carved == per_chunk_) unlink(c);  // full: out of the open list
    return slot;
}

void *Slab::take() {
    void *slot = next_slot();
    if (slot) std::memset(slot, 0, slot_size_);
    return slot;
}

void *Slab::take_unset() { return next_slot(); }

void Slab::give(void *slot) {
    if (!slot) return;
    Chunk *c = chunk_of(slot);
    const bool was_full = !c->free && c->carved == per_chunk_;
    std::memcpy(slot, &c->free, sizeof(void *));
    c->free = slot;
    c->used -= 1;
    taken_ -= 1;
    if (was_full) {
        c->prev = nullptr;
        c->next = open_;
        if (open_) open_->prev = c;
        open_ = c;
    }
    if (c->used > 0) return;
    // Empty: kept as the spare, or back to the heap when one is kept already.
    unlink(c);
    if (!spare_) {
        *c = Chunk{nullptr, nullptr, nullptr, 0, 0};
        spare_ = c;
        return;
    }
    drop_chunk(c);
}

}  // namespace dulm
