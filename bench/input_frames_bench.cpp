// Input frame benchmark: frames that take a key or a pointer event among many standard
// widgets, the input written to a pseudo-terminal as a terminal sends it (keys as their
// bytes, the pointer as SGR 1006 motion reports) and read by the engine's own input thread;
// beside an ncurses program written as its users write it (stdscr, wgetch, getmouse, one
// doupdate a frame) reading the same bytes from its own pseudo-terminal.
//   pointer over Buttons   a Grid of 20 weighted columns and 3-row rows holding 20,000
//                          Buttons (400 on a 200x60 screen); the pointer moves one cell a
//                          frame along a row and back (ncurses: the Button it leaves and the
//                          one it enters drawn again)
//   key above Texts        an Input above 20,000 one-row Texts; a letter typed a frame, a
//                          Backspace a frame once 100 are in (ncurses: the line's cell and
//                          the cursor)
//   wheel and pointer      a ScrollContainer of 20,000 Buttons in rows of 20; a wheel turn
//                          (two rows down) and a pointer move one cell along a row take turns
//                          a frame (ncurses: a pad of the Buttons shown from another row, and
//                          the Buttons the hover leaves and enters drawn again)
// Each frame is timed from the bytes written to the frame shown (for dulm also its main loop
// alone, from the event queued). For dulm the frame after each event (no input of its own)
// and an idle frame are timed apart. The dulm and ncurses
// runs alternate, three of each; every ratio is taken within one run. Arguments, all
// optional: a part of the scene names, the number of widgets, and "dulm" to leave ncurses out.
//   taskset -c 2,3 build/bench/bench/input_frames_bench
//   taskset -c 2,3 build/bench/bench/input_frames_bench Buttons 20000
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/frame/input_routing_internal.h"
#include "frame_runs.h"
#include "frame_scenes.h"
#include "pipe_terminal.h"
#include "pty_input.h"

#ifdef DULM_BENCH_NCURSES
#include <ncursesw/curses.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 200, kH = 60;
constexpr int kRuns = 3;
constexpr int kFrames = 400;
constexpr double kRunSeconds = 0.6;  // a run stops after this, once past 16 frames

double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

using frame_bench::Pty;

// What a scene's frame i sends.
std::string motion(int x, int y) { return frame_bench::sgr_report(35, x, y); }  // zero-based cell
int walk_x(int i) {
    const int k = i % (2 * kW - 2);
    return k < kW ? k : 2 * kW - 2 - k;
}
std::string pointer_bytes(int i) { return motion(walk_x(i), 1); }
// Even frames turn the wheel one step down where the pointer rests, odd ones move it a cell.
constexpr int kWheelRow = 10;
std::string wheel_bytes(int i) {
    return i % 2 == 0 ? frame_bench::sgr_report(65, walk_x(i / 2), kWheelRow)
                      : motion(walk_x(i / 2 + 1), kWheelRow);
}
std::string key_bytes(int i) {
    return i % 200 < 100 ? std::string(1, char('a' + i % 26)) : std::string(1, '\x7f');
}

struct Scene {
    const char *name;
    std::function<void(int n)> make;
    std::function<std::string(int i)> bytes;
    bool mouse;
#ifdef DULM_BENCH_NCURSES
    std::function<void(int n)> curses_make;
    std::function<void(int i, int ch)> curses_take;
#endif
};

// ---- dulm ---------------------------------------------------------------------------------

void make_buttons(int n) {
    const int grid_uid = dulm_create_object("dulm", "GridBuilder", "bench", 1, 1, 0, 0);
    DulmObject *grid = dulm_get_object_addr_by_uid(grid_uid);
    constexpr int kColumns = 20;
    const std::vector<DulmGridTrack> columns(kColumns, DulmGridTrack{1, 1});
    const std::vector<DulmGridTrack> rows(size_t((n + kColumns - 1) / kColumns), DulmGridTrack{0, 3});
    dulm_grid_set_columns(grid, columns.data(), kColumns);
    dulm_grid_set_rows(grid, rows.data(), int(rows.size()));
    for (int k = 0; k < n; ++k) {
        const int uid = dulm_create_object("dulm", "ButtonBuilder", "bench", 0, 0, 0, 0);
        dulm_set_buffer_parent("bench", uid, grid_uid);
        dulm_set_buffer_grid_placement_by_uid(uid, k / kColumns, k % kColumns, 1, 1);
        char label[16];
        std::snprintf(label, sizeof label, "b%05d", k);
        dulm_button_textarea_set_text(dulm_get_object_addr_by_uid(uid), label);
    }
}

void make_scrolled_buttons(int n) {
    const int sc = dulm_create_object("dulm", "ScrollContainerBuilder", "bench", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(sc, 0, 0, kW, kH);
    // The content holds every row of Buttons, as the ncurses pad does: the wheel scrolls
    // through them all rather than stopping at the default content size.
    const int rows = (n + 19) / 20 * 3;
    dulm_scroll_container_set_content_size(dulm_get_object_addr_by_uid(sc), kW, rows);
    for (int k = 0; k < n; ++k) {
        const int uid = dulm_create_object("dulm", "ButtonBuilder", "bench", 0, 0, 0, 0);
        dulm_set_buffer_parent("bench", uid, sc);
        dulm_set_buffer_layout_rect_by_uid(uid, (k % 20) * 10, (k / 20) * 3, 9, 3);
        char label[16];
        std::snprintf(label, sizeof label, "b%05d", k);
        dulm_button_textarea_set_text(dulm_get_object_addr_by_uid(uid), label);
    }
}

void make_texts(int n) {
    const int input = dulm_create_object("dulm", "InputBuilder", "bench", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(input, 0, 0, kW, 3);
    for (int k = 0; k < n; ++k) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "bench", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(uid, (k % 20) * 10, 3 + k / 20, 9, 1);
        char label[16];
        std::snprintf(label, sizeof label, "text %04d", k % 10000);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), label);
    }
    dulm_scene_set_focus("bench", input);
}

// Waits until the input thread queued the event the bytes make.
void wait_queued(bool mouse) {
    while ((mouse ? dulm::input_queued_mice() : dulm::input_queued_keys()) == 0)
        std::this_thread::yield();
}

// The event frame's main loop, kept out of line so that a profiler counts it apart
// (valgrind --tool=callgrind --toggle-collect='*event_frame*').
// Each counts its own frames, so that the compiler cannot fold the two into one function
// and a profiler tells them apart.
volatile int g_event_frames = 0, g_after_frames = 0, g_idle_frames = 0;
__attribute__((noinline)) void dulm_event_frame() {
    g_event_frames = g_event_frames + 1;
    dulm_main_loop();
}
// The frame after the event likewise (--toggle-collect='*after_frame*').
__attribute__((noinline)) void dulm_after_frame() {
    g_after_frames = g_after_frames + 1;
    dulm_main_loop();
}
// The idle frame likewise (--toggle-collect='*idle_frame*').
__attribute__((noinline)) void dulm_idle_frame() {
    g_idle_frames = g_idle_frames + 1;
    dulm_main_loop();
}

// Frames a run takes: kFrames, or DULM_BENCH_FRAMES (for a profiler's fixed count).
int frames_wanted() {
    const char *fixed = std::getenv("DULM_BENCH_FRAMES");
    return fixed ? std::max(1, std::atoi(fixed)) : kFrames;
}

struct DulmCost {
    double event_us, loop_us, after_us, idle_us;  // loop: the event frame's main loop alone
    double event_calls, after_calls;  // per-frame entries called, the first event frame apart
};

DulmCost dulm_run(frame_bench::PipeConsole &console, const Scene &s, int n) {
    Pty pty;
    if (!pty.ok()) return {};
    console.set_size(kW, kH);
    console.set_input(pty.slave);
    // The input thread reads on the last allowed core, with the pipe's reader, as a terminal
    // program's reader runs beside its frames; the frames stay on the first.
    const std::vector<int> cpus = frame_bench::allowed_cpus();
    if (cpus.size() >= 2) frame_bench::pin_to(cpus.back());
    dulm_listen_input();
    if (cpus.size() >= 2) frame_bench::pin_to(cpus.front());
    dulm_init_scene("bench");
    dulm_select_scene("bench");
    s.make(n);
    dulm_renderer_invalidate_all();
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    double event = 0, loop = 0, after = 0, idle = 0, event_calls = 0, after_calls = 0;
    int frames = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(kRunSeconds * 2);
    const int wanted = frames_wanted();
    for (int i = 0; i < wanted && (i < 16 || wanted != kFrames || Clock::now() < end);
         ++i, ++frames) {
        const uint64_t c0 = dulm::per_frame_call_count();
        auto t0 = Clock::now();
        pty.send(s.bytes(i));
        wait_queued(s.mouse);
        const auto t1 = Clock::now();
        dulm_event_frame();
        event += us_since(t0);
        loop += us_since(t1);
        const uint64_t c1 = dulm::per_frame_call_count();
        if (i > 0) event_calls += double(c1 - c0);
        t0 = Clock::now();
        dulm_after_frame();
        after += us_since(t0);
        after_calls += double(dulm::per_frame_call_count() - c1);
        t0 = Clock::now();
        dulm_idle_frame();
        idle += us_since(t0);
    }
    dulm_stop_input_listening();
    console.set_input(-1);
    dulm_free_scene("bench");
    return DulmCost{event / frames, loop / frames, after / frames, idle / frames,
                    frames > 1 ? event_calls / (frames - 1) : 0, after_calls / frames};
}

// ---- ncurses --------------------------------------------------------------------------------

#ifdef DULM_BENCH_NCURSES
constexpr int kPlain = 1, kHover = 2, kBack = 3, kLabel = 4;
constexpr int kButtonColumns = 20, kButtonW = kW / kButtonColumns;

void curses_button(int k, bool hovered) {
    const int x = (k % kButtonColumns) * kButtonW, y = (k / kButtonColumns) * 3;
    attr_set(A_NORMAL, short(hovered ? kHover : kPlain), nullptr);
    for (int r = 0; r < 3; ++r) mvhline(y + r, x, ' ', kButtonW);
    char label[16];
    std::snprintf(label, sizeof label, "b%05d", k);
    mvaddstr(y + 1, x + (kButtonW - 6) / 2, label);
}

int g_hovered = -1;
void curses_buttons(int n) {
    g_hovered = -1;
    for (int k = 0; k < n && (k / kButtonColumns) * 3 < kH - 1; ++k) curses_button(k, false);
}
void curses_pointer(int, int ch) {
    MEVENT m;
    if (ch != KEY_MOUSE || getmouse(&m) != OK) return;
    const int k = m.y / 3 * kButtonColumns + m.x / kButtonW;
    if (k == g_hovered) return;
    if (g_hovered >= 0) curses_button(g_hovered, false);
    curses_button(k, true);
    g_hovered = k;
}

// The scrolled Buttons: a pad of them all, shown from row g_top; the Buttons sit one cell in
// and down, inside the container's frame.
WINDOW *g_pad = nullptr;
int g_top = 0, g_count = 0, g_px = -1, g_py = -1;
void pad_button(int k, bool hovered) {
    const int x = (k % 20) * 10, y = (k / 20) * 3;
    wattr_set(g_pad, A_NORMAL, short(hovered ? kHover : kPlain), nullptr);
    for (int r = 0; r < 3; ++r) mvwhline(g_pad, y + r, x, ' ', 9);
    char label[16];
    std::snprintf(label, sizeof label, "b%05d", k);
    mvwaddstr(g_pad, y + 1, x + 1, label);
}
void show_pad() { pnoutrefresh(g_pad, g_top, 0, 1, 1, kH - 2, kW - 2); }
void curses_scrolled_buttons(int n) {
    g_count = n;
    g_top = 0;
    g_hovered = -1;
    g_px = g_py = -1;
    const int rows = std::max((n + 19) / 20 * 3, kH);
    g_pad = newpad(rows, kW);
    for (int k = 0; k < n; ++k) pad_button(k, false);
    box(stdscr, 0, 0);
    wnoutrefresh(stdscr);
    show_pad();
}
// The Button under the pointer's cell, or -1.
int pad_button_at(int x, int y) {
    const int cx = x - 1, cy = y - 1 + g_top;
    if (cx < 0 || cy < 0 || cx % 10 == 9) return -1;
    const int k = cy / 3 * 20 + cx / 10;
    return cx < kW - 2 && y < kH - 1 && k < g_count ? k : -1;
}
void curses_wheel(int, int ch) {
    MEVENT m;
    if (ch != KEY_MOUSE || getmouse(&m) != OK) return;
    if (m.bstate & BUTTON5_PRESSED) {
        const int rows = (g_count + 19) / 20 * 3;
        g_top = std::max(0, std::min(g_top + 2, rows - (kH - 2)));
    }
    g_px = m.x;
    g_py = m.y;
    const int k = pad_button_at(g_px, g_py);
    if (k != g_hovered) {
        if (g_hovered >= 0) pad_button(g_hovered, false);
        if (k >= 0) pad_button(k, true);
        g_hovered = k;
    }
    show_pad();
}

std::string g_line;
void curses_texts(int n) {
    g_line.clear();
    attr_set(A_NORMAL, short(kBack), nullptr);
    for (int r = 0; r < 3; ++r) mvhline(r, 0, ' ', kW);
    attr_set(A_NORMAL, short(kLabel), nullptr);
    for (int k = 0; k < n && 3 + k / 20 < kH - 1; ++k) {
        char label[16];
        std::snprintf(label, sizeof label, "text %04d", k % 10000);
        mvaddstr(3 + k / 20, (k % 20) * 10, label);
    }
    move(1, 1);
}
void curses_key(int, int ch) {
    attr_set(A_NORMAL, short(kBack), nullptr);
    if (ch == 127 || ch == KEY_BACKSPACE) {
        if (g_line.empty()) return;
        g_line.pop_back();
        mvaddch(1, 1 + int(g_line.size()), ' ');
    } else {
        mvaddch(1, 1 + int(g_line.size()), chtype(ch));
        g_line.push_back(char(ch));
    }
    move(1, 1 + int(g_line.size()));
}

// The ncurses program's frame from the bytes sent: read and decoded, handled, shown. Out of
// line as dulm_event_frame is.
__attribute__((noinline)) void curses_event_frame(const Scene &s, int i) {
    const int ch = wgetch(stdscr);
    s.curses_take(i, ch);
    wnoutrefresh(stdscr);
    doupdate();
}

double curses_run(const Scene &s, int n, int out_fd) {
    Pty pty;
    if (!pty.ok()) return 0;
    FILE *out = fdopen(dup(out_fd), "w");
    FILE *in = fdopen(dup(pty.slave), "r");
    setvbuf(out, nullptr, _IOFBF, 1 << 16);
    setenv("COLUMNS", std::to_string(kW).c_str(), 1);
    setenv("LINES", std::to_string(kH).c_str(), 1);
    SCREEN *screen = newterm("xterm-256color", out, in);
    set_term(screen);
    start_color();
    init_pair(kPlain, 254, 24);
    init_pair(kHover, 16, 45);
    init_pair(kBack, 254, 236);
    init_pair(kLabel, 223, 24);
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    mouseinterval(0);
    mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
    s.curses_make(n);
    wnoutrefresh(stdscr);
    doupdate();
    double us = 0;
    int frames = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(kRunSeconds);
    const int wanted = frames_wanted();
    for (int i = 0; i < wanted && (i < 16 || wanted != kFrames || Clock::now() < end);
         ++i, ++frames) {
        const auto t0 = Clock::now();
        pty.send(s.bytes(i));
        curses_event_frame(s, i);
        us += us_since(t0);
    }
    endwin();
    if (g_pad) delwin(g_pad);
    g_pad = nullptr;
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    return us / frames;
}
#endif

std::vector<Scene> scenes() {
    std::vector<Scene> all;
    all.push_back(Scene{"pointer over Buttons in a Grid", make_buttons, pointer_bytes, true
#ifdef DULM_BENCH_NCURSES
                        , curses_buttons, curses_pointer
#endif
    });
    all.push_back(Scene{"key into an Input above one-row Texts", make_texts, key_bytes, false
#ifdef DULM_BENCH_NCURSES
                        , curses_texts, curses_key
#endif
    });
    all.push_back(Scene{"wheel and pointer in a ScrollContainer", make_scrolled_buttons,
                        wheel_bytes, true
#ifdef DULM_BENCH_NCURSES
                        , curses_scrolled_buttons, curses_wheel
#endif
    });
    return all;
}

}  // namespace

int main(int argc, char **argv) {
    const char *only = argc > 1 && *argv[1] ? argv[1] : nullptr;
    const int n = argc > 2 ? std::atoi(argv[2]) : 20000;
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    frame_bench::PipeTerminal terminal;
    if (!terminal.ok()) return 1;
    frame_bench::start_engine();
    const bool curses = frame_bench::curses_wanted(argc, argv);
    std::printf("%-40s %6s %4s %10s %10s %10s %10s %10s  %s\n", "scene", "count", "run",
                "dulm us", "loop us", "after us", "idle us", "curses us",
                "event / curses; after / idle");
    for (const Scene &s : scenes()) {
        if (only && !std::strstr(s.name, only)) continue;
        for (int run = 0; run < kRuns; ++run) {
            const DulmCost d = dulm_run(terminal.console(), s, n);
            double c = 0;
#ifdef DULM_BENCH_NCURSES
            if (curses) c = curses_run(s, n, terminal.out_fd());
#endif
            std::printf("%-40s %6d %4d %10.2f %10.2f %10.2f %10.2f %10.2f  ", s.name, n,
                        run + 1, d.event_us, d.loop_us, d.after_us, d.idle_us, c);
            if (c > 0) std::printf("%.2f x ncurses (<= 1); ", d.event_us / c);
            std::printf("%.2f x idle (<= 2)\n", d.idle_us > 0 ? d.after_us / d.idle_us : 0.0);
            std::fflush(stdout);
            // Apart from the table, which the tables' script reads.
            std::fprintf(stderr, "%s %d run %d: per-frame calls an event frame %.1f (the first apart), the frame after %.1f\n",
                         s.name, n, run + 1, d.event_calls, d.after_calls);
        }
    }
    frame_bench::note_curses_skipped();
    dulm_destroy_registry();
    return 0;
}
