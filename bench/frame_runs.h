// How the frame benchmarks run: at two screen sizes, each a timed run of frames whose cost
// is the time and the bytes that reached the pipe's reader per frame, the median of three.
#ifndef DULM_BENCH_FRAME_RUNS_H
#define DULM_BENCH_FRAME_RUNS_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/dulm.h"
#include "engine/dulm_plugin.h"

namespace frame_bench {

struct FrameCost {
    double us_per_frame;
    double bytes_per_frame;
};

// Calls `frame(i)` for i in [0, frames); `settled` gives the bytes read so far.
template <class Frame>
FrameCost time_frames(int frames, uint64_t (*settled)(), Frame frame) {
    const uint64_t bytes_before = settled();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame(i);
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t bytes = settled() - bytes_before;
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    return FrameCost{us / frames, double(bytes) / frames};
}

// As time_frames, stopping early once `budget_s` seconds have passed (checked every 16
// frames), so that a slow scene costs a bounded time; the cost is per frame run. With
// DULM_BENCH_FRAMES=n in the environment exactly min(n, frames) frames run, however long
// they take (for instruction counts under a profiler).
template <class Frame>
FrameCost time_frames_within(int frames, double budget_s, uint64_t (*settled)(), Frame frame) {
    if (const char *fixed = std::getenv("DULM_BENCH_FRAMES")) {
        frames = std::clamp(std::atoi(fixed), 1, frames);
        budget_s = 1e9;
    }
    const uint64_t bytes_before = settled();
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::duration<double>(budget_s);
    int i = 0;
    auto t1 = t0;
    while (i < frames) {
        frame(i++);
        if (i % 16 == 0 || i == frames) {
            t1 = std::chrono::steady_clock::now();
            if (t1 >= end) break;
        }
    }
    const uint64_t bytes = settled() - bytes_before;
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    return FrameCost{us / i, double(bytes) / i};
}

// The run of the median time.
inline FrameCost median_run(std::vector<FrameCost> runs) {
    if (runs.empty()) return FrameCost{};
    std::sort(runs.begin(), runs.end(), [](const FrameCost &a, const FrameCost &b) {
        return a.us_per_frame < b.us_per_frame;
    });
    return runs[runs.size() / 2];
}

// The run of the median time of three.
template <class Run>
FrameCost median_of_three(Run run) {
    return median_run({run(), run(), run()});
}

// `runs` runs of a and (when `with_b`) of b in turn, a b a b ..., so that both meet the
// machine in the same states; the median run of each.
template <class A, class B>
std::pair<FrameCost, FrameCost> interleaved_medians(int runs, bool with_b, A a, B b) {
    std::vector<FrameCost> ra, rb;
    for (int i = 0; i < runs; ++i) {
        ra.push_back(a());
        if (with_b) rb.push_back(b());
    }
    return {median_run(ra), median_run(rb)};
}

// A registry with `own` (when given) and the standard builders, the renderer drawing Unicode.
inline void start_engine(DulmBuilderDesc *own = nullptr) {
    dulm_init_registry();
    if (own) dulm_register_builder(own);
    dulm_register_standart_builders();
    DulmRenderPolicy unicode = {1, 0, 1, 1, 1, 1, 1};
    dulm_renderer_set_policy(&unicode);
}

// Calls `run(w, h, name)` for 80x24 and 200x60, or only for the size named `only` when that
// is not empty.
template <class Run>
void for_each_size(const char *only, Run run) {
    for (const auto &sz : {std::pair{80, 24}, std::pair{200, 60}}) {
        char name[16];
        std::snprintf(name, sizeof name, "%dx%d", sz.first, sz.second);
        if (only && *only && std::strcmp(only, name) != 0) continue;
        run(sz.first, sz.second, name);
    }
}

}  // namespace frame_bench

#endif
