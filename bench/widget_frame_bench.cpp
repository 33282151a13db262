// Widget frame benchmark: whole frames of the standard widgets as a program drives them.
// Every scene is made with dulm_create_object of the standard builders (children placed
// with dulm_set_buffer_parent or the ScrollContainer's add_object_at) and changed through
// their widget functions; every frame is the frame's setter calls and one dulm_main_loop().
// Output goes to a pipe drained as a terminal reads it. Where ncursesw's development files
// were found at build time, ncurses draws the same screens in the same run, as an ncurses
// program would (widget_curses.cpp): stdscr, a pad for scrolling, derwins for nesting, one
// doupdate a frame.
//
// The dulm and ncurses runs of a scene alternate, three of each, on the first allowed core
// (the pipe's reader on the last); every figure is the median run. The first-frame scene
// times whole starts instead: dulm from a fresh registry (builders registered, scene and
// objects made, the first frame), ncurses from newterm to the first doupdate. Ratios are
// against ncurses or another scene of the same run, as each target says. Arguments, all
// optional: a part of the scene names (several parts separated by commas run every scene
// that holds any of them, in the bench's order, in one process), a size (80x24 or 200x60),
// and "dulm" to leave ncurses out. The part "list" prints the scenes' names in that order
// and runs none.
//   taskset -c 2,3 build/bench/bench/widget_frame_bench
//   taskset -c 2,3 build/bench/bench/widget_frame_bench ScrollContainer 200x60
//   taskset -c 2,3 build/bench/bench/widget_frame_bench "Menu,log grows" 200x60
//   build/bench/bench/widget_frame_bench list 200x60
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "frame_runs.h"
#include "pipe_terminal.h"
#include "widget_objects.h"
#include "widget_scenes.h"

namespace {

using frame_bench::SetterCall;
using frame_bench::WidgetScene;
using Result = frame_bench::FrameCost;

frame_bench::Drain *g_drain = nullptr;
frame_bench::PipeConsole *g_console = nullptr;
uint64_t settled() { return g_drain->settled(); }

constexpr int kRuns = 3;

std::vector<DulmObject *> make_scene(const WidgetScene &scene) {
    if (dulm_get_scene("bench")) dulm_free_scene("bench");
    dulm_init_scene("bench");
    dulm_select_scene("bench");
    std::vector<DulmObject *> objects = frame_bench::add_widgets(scene, "bench");
    if (scene.steps && scene.steps->make) scene.steps->make(objects, "bench");
    return objects;
}

// One timed frame: the setter calls and the main loop. Kept out of line, so a profiler can
// count the timed frames apart from the setup (valgrind --toggle-collect='*timed_frame*').
__attribute__((noinline)) void timed_frame(const WidgetScene &scene, const std::vector<DulmObject *> &objects, std::vector<SetterCall> &calls, int i) {
    calls.clear();
    if (scene.frame) scene.frame(i, &calls, nullptr);
    for (const SetterCall &c : calls) frame_bench::apply(scene, objects, c);
    if (scene.steps && scene.steps->act) scene.steps->act(i, objects, "bench", *g_console);
    dulm_main_loop();
}

Result dulm_frames(frame_bench::PipeConsole &console, const WidgetScene &scene, int w, int h) {
    console.set_size(w, h);
    const std::vector<DulmObject *> objects = make_scene(scene);
    if (scene.steps && scene.steps->begin) scene.steps->begin(console);
    dulm_renderer_invalidate_all();
    for (int i = 0; i < 3; ++i) dulm_main_loop();  // sized, drawn and shown once
    std::vector<SetterCall> calls;
    const Result r = frame_bench::time_frames_within(scene.frames, frame_bench::kRunSeconds, settled, [&](int i) {
        timed_frame(scene, objects, calls, i);
    });
    if (scene.steps && scene.steps->end) scene.steps->end(console);
    dulm_free_scene("bench");
    console.set_size(w, h);
    return r;
}

// One timed start: the engine started, the scene made and its first frame shown. Kept out
// of line, as timed_frame is (valgrind --toggle-collect='*timed_start*').
__attribute__((noinline)) void timed_start(const WidgetScene &scene) {
    frame_bench::start_engine();
    make_scene(scene);
    dulm_renderer_invalidate_all();
    dulm_main_loop();
}

// `scene.frames` starts from a fresh registry to the first frame shown; the engine is left
// started as the other scenes need it.
Result dulm_starts(frame_bench::PipeConsole &console, const WidgetScene &scene, int w, int h) {
    console.set_size(w, h);
    double us = 0;
    uint64_t bytes = 0;
    int i = 0;
    while (i < scene.frames && (i == 0 || us < frame_bench::kRunSeconds * 1e6)) {
        ++i;
        dulm_destroy_registry();
        const uint64_t before = settled();
        const auto t0 = std::chrono::steady_clock::now();
        timed_start(scene);
        us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                  .count();
        bytes += settled() - before;
        dulm_free_scene("bench");
    }
    return Result{us / i, double(bytes) / i};
}

// The input an earlier scene left: the pointer where its last report put it (a scene that
// drags leaves it resting on the screen, its button held), the capture of the widget that
// took the press. The engine keeps them across scenes and registries, as the terminal's
// pointer stays where it is; a scene alone starts with the pointer at no cell, and so does
// every run here.
void forget_input() {
    dulm::input_clear_rings();
    {
        dulm::InputLockGuard guard;
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 0, 0);
    }
    DulmInputEvent drop{};
    dulm_get_input_snapshot(&drop);  // takes the move
    dulm_get_input_snapshot(&drop);  // and leaves a record with no event, at no cell
    dulm_mouse_capture_end(0);
}

Result dulm_run(frame_bench::PipeConsole &console, const WidgetScene &scene, int w, int h) {
    forget_input();
    return scene.first_frame ? dulm_starts(console, scene, w, h) : dulm_frames(console, scene, w, h);
}

// "0.42 x ncurses <= 0.5 ok" for each target; at a size the target is not set for, the
// ratio and the size it is set for.
std::string target_text(const WidgetScene &s, const char *size, const Result &d, const Result *c,
                        const std::map<std::string, Result> &done) {
    std::string out;
    for (const frame_bench::Target &t : s.targets) {
        double base = 0;
        if (!t.of && c) base = c->us_per_frame;
        auto ref = t.of ? done.find(t.of) : done.end();
        if (ref != done.end()) base = ref->second.us_per_frame;
        if (base <= 0) continue;
        const double ratio = d.us_per_frame / base;
        char part[160];
        const bool held = t.every_size || std::strcmp(size, "200x60") == 0;
        if (held)
            std::snprintf(part, sizeof part, "%s%.2f x %s <= %g %s", out.empty() ? "" : "; ",
                          ratio, t.of ? t.of : "ncurses", t.limit, ratio <= t.limit ? "ok" : "MISSED");
        else
            std::snprintf(part, sizeof part, "%s%.2f x %s (<= %g set at 200x60)",
                          out.empty() ? "" : "; ", ratio, t.of ? t.of : "ncurses", t.limit);
        out += part;
    }
    return out;
}

void print_row(const WidgetScene &s, const char *size, const Result &d, const Result *c,
               const std::map<std::string, Result> &done) {
    std::printf("%-52s %-7s %10.2f %9.0f", s.name.c_str(), size, d.us_per_frame,
                d.bytes_per_frame);
    if (c)
        std::printf(" %10.2f %9.0f", c->us_per_frame, c->bytes_per_frame);
    else
        std::printf(" %10s %9s", "-", "-");
    std::printf("  %s\n", target_text(s, size, d, c, done).c_str());
}

// The name parts of the first argument, split at commas; none runs every scene.
std::vector<std::string> name_parts(const char *arg) {
    std::vector<std::string> parts;
    for (const char *p = arg; p && *p;) {
        const char *comma = std::strchr(p, ',');
        const size_t n = comma ? size_t(comma - p) : std::strlen(p);
        if (n) parts.emplace_back(p, n);
        p = comma ? comma + 1 : p + n;
    }
    return parts;
}

bool holds_any(const std::string &name, const std::vector<std::string> &parts) {
    for (const std::string &part : parts)
        if (name.find(part) != std::string::npos) return true;
    return false;
}

// Whether a scene runs: its name holds one of the parts, or a wanted scene's target reads it.
bool needed(const WidgetScene &s, const std::vector<WidgetScene> &all,
            const std::vector<std::string> &parts) {
    if (parts.empty() || holds_any(s.name, parts)) return true;
    for (const WidgetScene &t : all)
        if (holds_any(t.name, parts))
            for (const frame_bench::Target &target : t.targets)
                if (target.of && s.name == target.of) return true;
    return false;
}

std::vector<WidgetScene> all_scenes(int w, int h) {
    std::vector<WidgetScene> scenes = frame_bench::make_widget_scenes(w, h);
    for (WidgetScene &s : frame_bench::make_structure_scenes(w, h)) scenes.push_back(std::move(s));
    frame_bench::add_change_scenes(scenes, w, h);
    return scenes;
}

}  // namespace

int main(int argc, char **argv) {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    const char *only = argc > 1 && *argv[1] ? argv[1] : nullptr;
    const char *only_size = argc > 2 ? argv[2] : nullptr;
    if (only && std::strcmp(only, "list") == 0) {
        frame_bench::for_each_size(only_size, [&](int w, int h, const char *size) {
            for (const WidgetScene &s : all_scenes(w, h - 1)) std::printf("%s\t%s\n", size, s.name.c_str());
        });
        return 0;
    }
    const std::vector<std::string> parts = name_parts(only);
    frame_bench::PipeTerminal terminal;
    if (!terminal.ok()) return 1;
    g_drain = &terminal.drain();
    g_console = &terminal.console();
    frame_bench::start_engine();
    const bool curses = frame_bench::curses_wanted(argc, argv);
    std::printf("%-52s %-7s %10s %9s %10s %9s  %s\n", "scene", "size", "dulm us", "dulm B",
                "curses us", "curses B", "ratio and target");
    frame_bench::for_each_size(only_size, [&](int w, int h, const char *size) {
        std::map<std::string, Result> done;
        const std::vector<WidgetScene> scenes = all_scenes(w, h - 1);
        for (const WidgetScene &s : scenes) {
            if (!needed(s, scenes, parts)) continue;
            const auto [d, c] = frame_bench::interleaved_medians(
                kRuns, curses, [&] { return dulm_run(terminal.console(), s, w, h); },
                [&] { return frame_bench::curses_widget_run(s, w, h, terminal.out_fd(), settled); });
            done[s.name] = d;
            print_row(s, size, d, curses ? &c : nullptr, done);
            std::fflush(stdout);
        }
    });
    frame_bench::note_curses_skipped();
    dulm_destroy_registry();
    return 0;
}
