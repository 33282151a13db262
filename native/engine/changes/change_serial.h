// The change serial: one counter that every row of the door (door/changes.h) and every note
// of this module moves on. A frame that finds it where the last settled frame left it knows
// that nothing reached the door since, without reading any of the notes behind it.
#ifndef DULM_CHANGE_SERIAL_H
#define DULM_CHANGE_SERIAL_H

#include <atomic>
#include <cstdint>

namespace dulm::changes {

// On a line of its own, so the rows' writes leave the frame's other hot state alone. Some
// rows are called outside the registry lock: every move is one atomic add, so the serial
// never comes back to a value it had.
struct alignas(64) ChangeSerial {
    std::atomic<uint64_t> value{1};
};
extern ChangeSerial g_change_serial;

inline void touch() { g_change_serial.value.fetch_add(1, std::memory_order_relaxed); }
inline uint64_t serial() { return g_change_serial.value.load(std::memory_order_relaxed); }

}  // namespace dulm::changes

#endif
