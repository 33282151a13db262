// Freeing benchmark: N Text objects are created in one scene, then freed one by one, oldest
// first, newest first or in random order, with no frame between. Prints the time of all the
// frees in milliseconds (the best of three rounds for 200,000), and the random order's ratio
// to oldest first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/dulm.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

enum class Order { kOldest, kNewest, kRandom };

double free_once(int n, Order order) {
    dulm_init_scene("free");
    std::vector<int> uids(static_cast<size_t>(n));
    for (int &uid : uids) uid = dulm_create_object("dulm", "TextBuilder", "free", 0.1f, 0.1f, 0, 0);
    if (order == Order::kNewest) std::reverse(uids.begin(), uids.end());
    if (order == Order::kRandom) std::shuffle(uids.begin(), uids.end(), std::mt19937(7));
    const auto t0 = Clock::now();
    for (int uid : uids) dulm_free_buffer("free", uid);
    const double ms = ms_since(t0);
    dulm_free_scene("free");
    return ms;
}

// The time of freeing n objects in the order given, the best of `rounds`.
double free_all(int n, Order order, int rounds) {
    double best = 1e300;
    for (int k = 0; k < rounds; ++k) best = std::min(best, free_once(n, order));
    return best;
}

}  // namespace

int main() {
    dulm_init_registry();
    dulm_register_standart_builders();
    std::printf("%10s %12s %12s %12s %9s   (ms)\n", "objects", "oldest first", "newest first",
                "random", "random/old");
    for (int n : {200'000, 1'000'000}) {
        const int rounds = n > 200'000 ? 1 : 3;
        const double oldest = free_all(n, Order::kOldest, rounds);
        const double newest = free_all(n, Order::kNewest, rounds);
        const double random = free_all(n, Order::kRandom, rounds);
        std::printf("%10d %12.1f %12.1f %12.1f %9.2f\n", n, oldest, newest, random,
                    random / oldest);
        std::fflush(stdout);
    }
    dulm_destroy_registry();
    return 0;
}
