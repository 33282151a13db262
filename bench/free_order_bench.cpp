// Freeing benchmark: N Text objects are created in one scene, then freed one by one, oldest
// first, newest first or in random order, with no frame between: by direct calls (each free
// its own hold of the registry lock) and by one recorded command stream of N free records
// executed at once. Prints the time of all the frees in milliseconds (the best of three
// rounds for 200,000), and the random order's ratio to oldest first.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dulm.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

enum class Order { kOldest, kNewest, kRandom };
enum class Road { kCalls, kStream };

// A record: opcode, little-endian payload length, payload.
void put_record(std::vector<uint8_t> &out, uint8_t opcode, const void *payload, uint32_t length) {
    out.push_back(opcode);
    uint8_t le[4];
    std::memcpy(le, &length, 4);
    out.insert(out.end(), le, le + 4);
    const auto *p = static_cast<const uint8_t *>(payload);
    out.insert(out.end(), p, p + length);
}

// One stream: the string table with the scene's name, then a free record per uid.
std::vector<uint8_t> free_stream(const std::vector<int> &uids) {
    std::vector<uint8_t> out;
    put_record(out, DULM_CMD_STRING_TABLE, "free", 5);
    for (int uid : uids) {
        uint8_t payload[8];
        const uint32_t name = 0;
        const int32_t u = uid;
        std::memcpy(payload, &name, 4);
        std::memcpy(payload + 4, &u, 4);
        put_record(out, DULM_CMD_BUFFER_FREE, payload, 8);
    }
    return out;
}

// The frees alone, apart so that a profiler can count them alone
// (valgrind --tool=callgrind --toggle-collect='*timed_frees*').
__attribute__((noinline)) void timed_frees(Road road, const std::vector<uint8_t> &stream,
                                           const std::vector<int> &uids) {
    if (road == Road::kStream)
        dulm_execute_command_buffer(stream.data(), stream.size());
    else
        for (int uid : uids) dulm_free_buffer("free", uid);
}

double free_once(int n, Order order, Road road) {
    dulm_init_scene("free");
    std::vector<int> uids(static_cast<size_t>(n));
    for (int &uid : uids) uid = dulm_create_object("dulm", "TextBuilder", "free", 0.1f, 0.1f, 0, 0);
    if (order == Order::kNewest) std::reverse(uids.begin(), uids.end());
    if (order == Order::kRandom) std::shuffle(uids.begin(), uids.end(), std::mt19937(7));
    const std::vector<uint8_t> stream = road == Road::kStream ? free_stream(uids) : std::vector<uint8_t>{};
    const auto t0 = Clock::now();
    timed_frees(road, stream, uids);
    const double ms = ms_since(t0);
    dulm_free_scene("free");
    return ms;
}

// The time of freeing n objects in the order given, the best of `rounds`.
double free_all(int n, Order order, Road road, int rounds) {
    double best = 1e300;
    for (int k = 0; k < rounds; ++k) best = std::min(best, free_once(n, order, road));
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    // An argument ("calls" or "stream") runs that road alone; a second ("random", "oldest"
    // or "newest") runs only that order, once, at 200,000 or the count a third gives (for a
    // profiler: callgrind at a smaller count).
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string one = argc > 2 ? argv[2] : "";
    if (one == "random" || one == "oldest" || one == "newest") {
        dulm_init_registry();
        dulm_register_standart_builders();
        const Road road = only == "stream" ? Road::kStream : Road::kCalls;
        const Order order = one == "random" ? Order::kRandom
                            : one == "oldest" ? Order::kOldest
                                              : Order::kNewest;
        const int n = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200'000;
        std::printf("%s, %d: %.1f ms\n", one.c_str(), n, free_once(n, order, road));
        dulm_destroy_registry();
        return 0;
    }
    dulm_init_registry();
    dulm_register_standart_builders();
    std::printf("%8s %10s %12s %12s %12s %9s   (ms)\n", "road", "objects", "oldest first",
                "newest first", "random", "random/old");
    for (Road road : {Road::kCalls, Road::kStream}) {
        if (!only.empty() && only != (road == Road::kStream ? "stream" : "calls")) continue;
        // By direct calls a random free closes its hole at once, moving up to half the list:
        // 1,000,000 would take minutes.
        for (int n : {200'000, 1'000'000}) {
            if (road == Road::kCalls && n > 200'000) continue;
            const int rounds = n > 200'000 ? 1 : 3;
            const double oldest = free_all(n, Order::kOldest, road, rounds);
            const double newest = free_all(n, Order::kNewest, road, rounds);
            const double random = free_all(n, Order::kRandom, road, rounds);
            std::printf("%8s %10d %12.1f %12.1f %12.1f %9.2f\n",
                        road == Road::kStream ? "stream" : "calls", n, oldest, newest, random,
                        random / oldest);
            std::fflush(stdout);
        }
    }
    dulm_destroy_registry();
    return 0;
}
