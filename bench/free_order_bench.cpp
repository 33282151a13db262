// Freeing objects: n standard Text objects in one scene, freed one by one with
// dulm_free_buffer, in random order and oldest first. Only the freeing is timed; the
// figure is the median of three runs. Arguments, optional: the object counts.
//   build/release/bench/free_order_bench [200000 ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "engine/dulm.h"

namespace {

// Seconds to free `n` objects in the order `shuffle` gives (oldest first when false).
double free_seconds(int n, bool shuffle) {
    dulm_init_scene("free");
    std::vector<int> uids;
    uids.reserve(size_t(n));
    for (int k = 0; k < n; ++k) uids.push_back(dulm_create_object("dulm", "TextBuilder", "free", 0.1f, 0.1f, 0, 0));
    if (shuffle) std::shuffle(uids.begin(), uids.end(), std::mt19937(7));
    const auto t0 = std::chrono::steady_clock::now();
    for (int uid : uids) dulm_free_buffer("free", uid);
    const auto t1 = std::chrono::steady_clock::now();
    dulm_free_scene("free");
    return std::chrono::duration<double>(t1 - t0).count();
}

double median_of_three(int n, bool shuffle) {
    double r[3] = {free_seconds(n, shuffle), free_seconds(n, shuffle), free_seconds(n, shuffle)};
    std::sort(r, r + 3);
    return r[1];
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100000, 200000};
    dulm_init_registry();
    dulm_register_standart_builders();
    std::printf("%10s %14s %14s %8s\n", "objects", "oldest first s", "random s", "ratio");
    for (int n : counts) {
        if (n <= 0) continue;
        const double oldest = median_of_three(n, false), random = median_of_three(n, true);
        std::printf("%10d %14.3f %14.3f %8.2f\n", n, oldest, random, random / oldest);
    }
    dulm_destroy_registry();
    return 0;
}
