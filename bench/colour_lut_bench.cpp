// The colour table's cost: the engine's first dulm_color_lut_build() (what a program's
// first frame pays), then the median of many fills of a table of its own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/render/colour_internal.h"
#include "engine/dulm.h"

namespace {

double micros_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

uint16_t g_lut[65536];
uint64_t g_bits[1024];

}  // namespace

int main() {
    auto start = std::chrono::steady_clock::now();
    dulm_color_lut_build();
    double first = micros_since(start);

    std::vector<double> fills;
    for (int i = 0; i < 200; ++i) {
        start = std::chrono::steady_clock::now();
        dulm::fill_color_lut(g_lut, g_bits);
        fills.push_back(micros_since(start));
    }
    std::sort(fills.begin(), fills.end());
    unsigned sum = 0;
    for (uint16_t e : g_lut) sum += e;  // keeps the fills from being dropped

    std::printf("| colour table, 65,536 entries | µs |\n|---|---|\n");
    std::printf("| first dulm_color_lut_build() | %.1f |\n", first);
    std::printf("| fill, median of 200 | %.1f |\n", fills[fills.size() / 2]);
    std::printf("(checksum %u)\n", sum);
    return 0;
}
