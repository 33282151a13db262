// The console reader's queue of keys waiting for room in the key ring.
#include "terminal/key_queue.h"

#include <cstdlib>
#include <cstring>

namespace dulm {

namespace {
// Keeps keys in a circular array in order of arrival: make_room reserves space under the bound,
// push then writes behind the newest key and pop takes the oldest. No storage exists until the
// first make_room, and clear returns to that state.
constexpr size_t kFirstCapacity = 256;
}

KeyQueue::~KeyQueue() { std::free(items_); }

// Grows the ring to `capacity` slots, the waiting keys moved to its start.
bool KeyQueue::grow(size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(WaitingKey)) return false;
    auto *grown = static_cast<WaitingKey *>(std::malloc(capacity * sizeof(WaitingKey)));
    if (!grown) return false;
    // The waiting keys may wrap, so they are copied in two runs: with capacity 8, head 6 and count
    // 5, slots 6 and 7 come first, then slots 0 to 2.
    const size_t first = count_ < capacity_ - head_ ? count_ : capacity_ - head_;
    if (first) std::memcpy(grown, items_ + head_, first * sizeof(WaitingKey));
    if (count_ > first) std::memcpy(grown + first, items_, (count_ - first) * sizeof(WaitingKey));
    std::free(items_);
    items_ = grown;
    capacity_ = capacity;
    head_ = 0;
    return true;
}

bool KeyQueue::make_room(size_t more) {
    if (more > limit_ || count_ > limit_ - more) return false;
    const size_t needed = count_ + more;
    if (needed <= capacity_) return true;
    size_t capacity = capacity_ ? capacity_ : kFirstCapacity;
    while (capacity < needed) capacity *= 2;
    if (capacity > limit_) capacity = limit_;
    return grow(capacity);
}

bool KeyQueue::push(const WaitingKey &key) {
    // Also true before any storage exists, when both are 0, so the modulo below never divides by
    // zero.
    if (count_ == capacity_) return false;
    items_[(head_ + count_) % capacity_] = key;
    ++count_;
    return true;
}

bool KeyQueue::pop(WaitingKey *out) {
    if (count_ == 0) return false;
    if (out) *out = items_[head_];
    head_ = (head_ + 1) % capacity_;
    --count_;
    return true;
}

void KeyQueue::clear() {
    std::free(items_);
    items_ = nullptr;
    capacity_ = head_ = count_ = 0;
}

}  // namespace dulm
