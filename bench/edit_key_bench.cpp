// Edit key benchmark: one character typed in the middle of an editable TextArea of 10,000 or
// 100,000 lines that fills a 200x60 terminal, beside an ncurses editor written as its users
// write one (the lines in an array of strings, the typed line written again into a boxed
// window, one doupdate a key). Both read the key from a pseudo-terminal, written to its
// master as a terminal sends it, and draw to it; a thread drains what they draw. A figure is
// the mean time of the frame that takes a key, in microseconds: dulm's main_loop() that takes
// it from the reading thread's queue, edits and draws, ncurses from wgetch()'s return to
// doupdate()'s. The time the key spends in the terminal and in the reading thread is left out
// on both sides, and each key's picture reaches the terminal before the next is typed. The
// runs of the two alternate, three of each; the median is shown with the spread of the three.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "platform/posix_console.h"

#ifdef DULM_BENCH_NCURSES
#include <ncursesw/curses.h>
#endif

namespace {

constexpr int kCols = 200, kRows = 60, kRuns = 3;

// Keys a run types: 150, or DULM_BENCH_KEYS (for a profiler's fixed count).
int keys_typed() {
    const char *fixed = std::getenv("DULM_BENCH_KEYS");
    const int n = fixed ? std::atoi(fixed) : 0;
    return n > 0 ? n : 150;
}
const int kKeys = keys_typed();

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A 200x60 pseudo-terminal whose output a thread reads and drops.
struct Terminal {
    int master = -1, slave = -1;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> bytes{0};
    std::thread drain;

    bool open() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        // The program's controlling terminal, as a terminal is: the engine reads keys only
        // while it is in front.
        if (setsid() < 0) return false;
        slave = ::open(ptsname(master), O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) return false;
        winsize ws{};
        ws.ws_row = kRows;
        ws.ws_col = kCols;
        ioctl(slave, TIOCSWINSZ, &ws);
        drain = std::thread([this] {
            char buf[65536];
            for (ssize_t n; !done.load() && (n = read(master, buf, sizeof buf)) > 0;)
                bytes.fetch_add(uint64_t(n));
        });
        return true;
    }
    // Bytes the terminal has read so far.
    uint64_t shown() const { return bytes.load(); }
    void type(char c) const {
        if (write(master, &c, 1) != 1) std::perror("key");
    }
    ~Terminal() {
        done = true;
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
        if (drain.joinable()) drain.join();
    }
};

std::vector<std::string> make_lines(int n) {
    std::vector<std::string> lines;
    lines.reserve(size_t(n));
    for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i) + " of the text, with a few words");
    return lines;
}

// The cursor's place: the middle line, ten columns in.
constexpr int kColumn = 10;

// Hands a key to the TextArea as the routing would (the cursor is placed before the timing).
void place_key(DulmObject *obj, int code) {
    DulmKeyEvent k{};
    k.btn = k.code = code;
    k.has_event = 1;
    DulmMouseEvent m{};
    DulmInputEvent ev{};
    ev.keyboard = &k;
    ev.mouse = &m;
    obj->builder->desc->handle_input(obj, 1, 1, &ev);
}

// The main_loop() that takes a key, by name for a profiler
// (valgrind --tool=callgrind --toggle-collect='*dulm_key_frame*').
__attribute__((noinline)) void dulm_key_frame() { dulm_main_loop(); }

// Waits until what the frames so far wrote has reached the terminal: no byte arrives for a
// few milliseconds.
void settle(const Terminal &term) {
    for (uint64_t seen = ~uint64_t(0); term.shown() != seen;) {
        seen = term.shown();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// `counted`: the key frames are dulm_key_frame's (a first start's are not).
double dulm_run(const Terminal &term, const std::vector<std::string> &lines, bool counted = true) {
    dulm::PosixConsole console(term.slave, term.slave);
    dulm::set_console(&console);
    dulm_init_registry();
    dulm_register_standart_builders();
    dulm_init_scene("bench");
    dulm_select_scene("bench");
    const int uid = dulm_create_object("dulm", "TextAreaBuilder", "bench", 1.0f, 1.0f, 0, 0);
    DulmObject *obj = dulm_get_object_addr_by_uid(uid);
    std::string text;
    for (const std::string &l : lines) text += l + '\n';
    text.pop_back();
    dulm_textarea_set_text(obj, text.c_str());
    dulm_scene_set_focus("bench", uid);
    dulm_main_loop();
    const int middle = int(lines.size()) / 2;
    for (int i = 0; i < int(lines.size()) - 1 - middle; ++i) place_key(obj, 38);  // Up
    place_key(obj, 36);                                                           // Home
    for (int i = 0; i < kColumn; ++i) place_key(obj, 39);                         // Right
    dulm_buffer_mark_redraw_by_uid(uid);
    dulm_listen_input();
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    settle(term);
    double us = 0;
    for (int k = 0; k < kKeys; ++k) {
        const uint64_t before = term.shown();
        term.type(char('a' + k % 26));
        while (dulm::input_queued_keys() == 0) std::this_thread::yield();
        // The key's frame: the main loop that takes it, edits and draws.
        const auto t0 = Clock::now();
        if (counted) dulm_key_frame();
        else dulm_main_loop();
        us += us_since(t0);
        // Its picture reaches the terminal before the next key is typed.
        const uint64_t shown = before + dulm_renderer_get_last_frame_bytes();
        for (long spins = 0; term.shown() < shown && spins < 100'000'000; ++spins) {
        }
        if (term.shown() < shown) std::printf("dulm: key %d showed nothing\n", k);
    }
    us /= kKeys;
    dulm_stop_input_listening();
    const size_t typed = std::strlen(dulm_textarea_get_text(obj)) - text.size();
    if (typed != size_t(kKeys)) std::printf("dulm took %zu of %d keys\n", typed, kKeys);
    dulm_free_scene("bench");
    dulm_destroy_registry();
    dulm::set_console(nullptr);
    return us;
}

#ifdef DULM_BENCH_NCURSES
// The ncurses side of one key, by name as dulm_key_frame is: the line edited, written again
// and shown.
struct Editor {
    WINDOW *win;
    std::vector<std::string> &lines;
    int top, cy, cx, width;
    void show_line(int line) const {
        const int row = line - top + 1;
        mvwaddnstr(win, row, 1, lines[size_t(line)].c_str(), width);
        wclrtoeol(win);
        mvwaddch(win, row, kCols - 1, ACS_VLINE);
    }
};

__attribute__((noinline)) void curses_key_frame(Editor &e, int ch) {
    e.lines[size_t(e.cy)].insert(size_t(e.cx), 1, char(ch));
    e.cx += 1;
    e.show_line(e.cy);
    wmove(e.win, e.cy - e.top + 1, e.cx + 1);
    wnoutrefresh(e.win);
    doupdate();
}

// The editor: a boxed window over the whole screen, its inside showing the lines from `top`.
double curses_run(const Terminal &term, std::vector<std::string> lines) {
    FILE *out = fdopen(dup(term.slave), "w");
    FILE *in = fdopen(dup(term.slave), "r");
    setvbuf(out, nullptr, _IOFBF, 1 << 16);
    SCREEN *screen = newterm("xterm-256color", out, in);
    set_term(screen);
    raw();
    noecho();
    WINDOW *win = newwin(kRows, kCols, 0, 0);
    keypad(win, TRUE);
    const int inside = kRows - 2, cy = int(lines.size()) / 2;
    Editor e{win, lines, cy - inside / 2, cy, kColumn, kCols - 2};
    box(win, 0, 0);
    for (int r = 0; r < inside; ++r) e.show_line(e.top + r);
    wmove(win, e.cy - e.top + 1, e.cx + 1);
    wnoutrefresh(win);
    doupdate();
    double us = 0;
    for (int k = 0; k < kKeys; ++k) {
        const uint64_t before = term.shown();
        term.type(char('a' + k % 26));
        const int ch = wgetch(win);
        const auto t0 = Clock::now();
        curses_key_frame(e, ch);
        us += us_since(t0);
        for (long spins = 0; term.shown() == before && spins < 100'000'000; ++spins) {
        }
        if (term.shown() == before) std::printf("ncurses: key %d showed nothing\n", k);
    }
    us /= kKeys;
    delwin(win);
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    return us;
}
#endif

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// edit_key_bench [lines]: the runs at 10,000 and 100,000 lines, or at `lines` only.
int main(int argc, char **argv) {
    const int only = argc > 1 ? std::atoi(argv[1]) : 0;
    // A child in a session of its own, so that the pseudo-terminal can be its controlling one.
    if (const pid_t child = fork(); child != 0) {
        int status = 1;
        if (child > 0) waitpid(child, &status, 0);
        return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    Terminal term;
    if (!term.open()) {
        std::perror("pseudo-terminal");
        return 1;
    }
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    setenv("COLUMNS", std::to_string(kCols).c_str(), 1);
    setenv("LINES", std::to_string(kRows).c_str(), 1);
    std::printf("%-44s %16s %16s %8s\n", "one key mid-TextArea, 200x60", "dulm us", "curses us",
                "ratio");
    // A first start pays what a process pays once (the terminal's probe, the colour table).
    dulm_run(term, make_lines(100), false);
    for (int n : {10'000, 100'000}) {
        if (only > 0 && n != only) continue;
        const std::vector<std::string> lines = make_lines(n);
        std::vector<double> d, c, r;
        for (int run = 0; run < kRuns; ++run) {
            d.push_back(dulm_run(term, lines));
#ifdef DULM_BENCH_NCURSES
            c.push_back(curses_run(term, lines));
            r.push_back(d.back() / c.back());
#endif
        }
        char name[64];
        std::snprintf(name, sizeof name, "%d lines", n);
        std::printf("%-44s %7.1f (%.0f-%.0f)", name, median(d), *std::min_element(d.begin(), d.end()),
                    *std::max_element(d.begin(), d.end()));
        if (!c.empty())
            std::printf(" %7.1f (%.0f-%.0f) %.2f (%.2f-%.2f)%s", median(c),
                        *std::min_element(c.begin(), c.end()), *std::max_element(c.begin(), c.end()),
                        median(r), *std::min_element(r.begin(), r.end()),
                        *std::max_element(r.begin(), r.end()),
                        n == 100'000 ? (median(r) <= 1.0 ? "  <= 1 ok" : "  <= 1 MISSED") : "");
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
