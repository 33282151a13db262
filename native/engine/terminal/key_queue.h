// The console reader's queue of keys that found the key ring full: they wait here, in
// order, and move into the ring as snapshots take keys, so a paste keeps every key. It
// grows on demand up to a bound; the reader stops reading the terminal while the queue
// cannot take a whole read. Guarded by the input lock.
#ifndef DULM_KEY_QUEUE_H
#define DULM_KEY_QUEUE_H

#include <cstddef>
#include <cstdint>

namespace dulm {

// One waiting key: enough to rebuild its event (the text is the code point's UTF-8).
struct WaitingKey {
    double timestamp;
    int32_t code;
    int32_t has_text;
};

class KeyQueue {
public:
    KeyQueue() = default;
    ~KeyQueue();
    KeyQueue(const KeyQueue &) = delete;
    KeyQueue &operator=(const KeyQueue &) = delete;

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    // True when `more` keys fit under the bound, with the room allocated now.
    bool make_room(size_t more);
    // False when the key does not fit (the caller made no room for it).
    bool push(const WaitingKey &key);
    bool pop(WaitingKey *out);
    // Drops every waiting key; the allocation is given back.
    void clear();

    size_t limit() const { return limit_; }
    void set_limit(size_t keys) { limit_ = keys; }

private:
    bool grow(size_t capacity);

    WaitingKey *items_ = nullptr;
    size_t capacity_ = 0;
    size_t head_ = 0;
    size_t count_ = 0;
    // About a megabyte of typed text.
    size_t limit_ = size_t{1} << 20;
};

}  // namespace dulm

#endif
