// Per-frame pass benchmark: a scene of N one-row standard Texts where each frame one Text's
// text is set and one main_loop() runs. Prints, per N, the per-frame pass step of the loop
// statistics (routing_ms) and the whole frame, in microseconds per frame (the median over
// the frames run).
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_runs.h"
#include "pipe_terminal.h"

namespace {

struct Times {
    double pass_us, frame_us;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

Times run(int n, int frames) {
    dulm_init_scene("pass");
    dulm_select_scene("pass");
    std::vector<DulmObject *> texts;
    for (int i = 0; i < n; ++i) {
        const float top = float(i % 59) / 60.0f, left = float(i / 59 % 5) / 5.0f;
        const int uid =
            dulm_object_create_ex("dulm", "TextBuilder", "pass", 0.2f, 1.0f / 60, top, left, 0);
        texts.push_back(dulm_get_object_addr_by_uid(uid));
        dulm_text_set_text(texts.back(), "text");
    }
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    std::vector<double> pass, frame;
    for (int f = 0; f < frames; ++f) {
        const std::string t = "value " + std::to_string(f);
        dulm_text_set_text(texts[size_t(f * 7919) % texts.size()], t.c_str());
        dulm_main_loop();
        DulmLoopStats s{};
        dulm_get_core_loop_stats(&s);
        pass.push_back(s.routing_ms * 1000.0);
        frame.push_back(s.total_ms * 1000.0);
    }
    dulm_free_scene("pass");
    return {median(pass), median(frame)};
}

}  // namespace

int main() {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    frame_bench::PipeTerminal terminal;
    if (!terminal.ok()) return 1;
    terminal.console().set_size(200, 60);
    frame_bench::start_engine();
    std::printf("%8s %14s %14s   (us per frame, one set_text per frame, 200x60)\n", "texts",
                "per-frame pass", "whole frame");
    for (int n : {100, 1000, 5000, 20000}) {
        const Times t = run(n, n >= 20000 ? 300 : 1000);
        std::printf("%8d %14.2f %14.2f\n", n, t.pass_us, t.frame_us);
        std::fflush(stdout);
    }
    dulm_destroy_registry();
    return 0;
}
