// Widget frame benchmark: whole frames of the standard widgets as a program drives them.
// Every scene is made with dulm_create_object of the standard builders and changed through
// their widget functions (dulm_text_set_text, dulm_listview_set_selected); every frame is
// the frame's setter calls and one dulm_main_loop(). Output goes to a pipe drained as a
// terminal reads it. Where ncursesw's development files were found at build time, ncurses
// draws the same screens as windows with the same changed rows, in the same run.
//
// Ratios: the ListView move and the 38-row Text row against the one-row Text change, the
// others against ncurses. Every figure is the median of three runs. Arguments, all optional:
// a part of the scene names, a size (80x24 or 200x60), and "dulm" to leave ncurses out.
//   taskset -c 2,3 build/release/bench/widget_frame_bench
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "frame_runs.h"
#include "pipe_terminal.h"
#include "widget_objects.h"
#include "widget_scenes.h"

namespace {

using frame_bench::SetterCall;
using frame_bench::WidgetScene;

frame_bench::Drain *g_drain = nullptr;
uint64_t settled() { return g_drain->settled(); }

using Result = frame_bench::FrameCost;

Result dulm_run(frame_bench::PipeConsole &console, const WidgetScene &scene, int w, int h) {
    console.set_size(w, h);
    if (dulm_get_scene("bench")) dulm_free_scene("bench");
    dulm_init_scene("bench");
    dulm_select_scene("bench");
    const std::vector<DulmObject *> objects = frame_bench::add_widgets(scene, "bench");
    dulm_renderer_invalidate_all();
    for (int i = 0; i < 3; ++i) dulm_main_loop();  // sized, drawn and shown once
    std::vector<SetterCall> calls;
    const Result r = frame_bench::time_frames(scene.frames, settled, [&](int i) {
        calls.clear();
        scene.frame(i, &calls, nullptr);
        for (const SetterCall &c : calls) frame_bench::apply(scene, objects, c);
        dulm_main_loop();
    });
    dulm_free_scene("bench");
    return r;
}

// The ratio a scene's target reads, and against what.
void print_row(const WidgetScene &s, const char *size, const Result &d, const Result *c,
               const std::map<std::string, Result> &done) {
    std::printf("%-30s %-7s %9.2f %9.0f", s.name, size, d.us_per_frame, d.bytes_per_frame);
    if (c)
        std::printf(" %9.2f %9.0f", c->us_per_frame, c->bytes_per_frame);
    else
        std::printf(" %9s %9s", "-", "-");
    auto ref = s.reference ? done.find(s.reference) : done.end();
    if (ref != done.end() && ref->second.us_per_frame > 0)
        std::printf(" %8.2f %-14s %s", d.us_per_frame / ref->second.us_per_frame,
                    "x one-row Text", s.target);
    else if (!s.reference && c && c->us_per_frame > 0)
        std::printf(" %8.2f %-14s %s", d.us_per_frame / c->us_per_frame, "x ncurses", s.target);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    const char *only = argc > 1 ? argv[1] : nullptr;
    const char *only_size = argc > 2 ? argv[2] : nullptr;
    frame_bench::PipeTerminal terminal;
    if (!terminal.ok()) return 1;
    g_drain = &terminal.drain();
    frame_bench::start_engine();
    const bool curses = frame_bench::curses_wanted(argc, argv);
    std::printf("%-30s %-7s %9s %9s %9s %9s %8s %-14s %s\n", "scene", "size", "dulm us",
                "dulm B", "curses us", "curses B", "ratio", "of", "target");
    frame_bench::for_each_size(only_size, [&](int w, int h, const char *size) {
        std::map<std::string, Result> done;
        for (const WidgetScene &s : frame_bench::make_widget_scenes(w, h - 1)) {
            const bool wanted = !only || std::strstr(s.name, only);
            // A reference scene runs whenever a scene compared with it does.
            bool needed = wanted;
            for (const WidgetScene &t : frame_bench::make_widget_scenes(w, h - 1))
                if (t.reference && !std::strcmp(t.reference, s.name) && only &&
                    std::strstr(t.name, only))
                    needed = true;
            if (!needed) continue;
            const Result d = frame_bench::median_of_three(
                [&] { return dulm_run(terminal.console(), s, w, h); });
            done[s.name] = d;
            Result c{};
            if (curses) {
                const frame_bench::Scene cs = frame_bench::curses_scene(s);
                c = frame_bench::median_of_three(
                    [&] { return frame_bench::curses_run(cs, w, h, terminal.out_fd(), settled); });
            }
            print_row(s, size, d, curses ? &c : nullptr, done);
        }
    });
    frame_bench::note_curses_skipped();
    dulm_destroy_registry();
    return 0;
}
