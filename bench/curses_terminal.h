// What the benchmarks' ncurses programs share (only where ncursesw's development files are
// installed): the terminal, xterm-256color of a given size writing to the pipe, and colour
// pairs made as a scene needs them.
#ifndef DULM_BENCH_CURSES_TERMINAL_H
#define DULM_BENCH_CURSES_TERMINAL_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include <ncursesw/curses.h>

#include "frame_scenes.h"

namespace frame_bench {

// Colour pairs by (fg, bg), made as the scene needs them.
class Pairs {
public:
    int of(Colours c) {
        auto [it, added] = pairs_.try_emplace(std::pair{c.fg, c.bg}, int(pairs_.size()) + 1);
        if (added) init_pair(short(it->second), short(c.fg), short(c.bg));
        return it->second;
    }

private:
    std::map<std::pair<int, int>, int> pairs_;
};

// ncurses started on a w x h xterm-256color writing to out_fd (fully buffered, as a
// terminal's output is) and reading in_fd (none: /dev/null), with colours; ended and freed
// on destruction.
class CursesTerminal {
public:
    CursesTerminal(int out_fd, int w, int h, int in_fd = -1) {
        out_ = fdopen(dup(out_fd), "w");
        in_ = in_fd >= 0 ? fdopen(dup(in_fd), "r") : std::fopen("/dev/null", "r");
        setvbuf(out_, nullptr, _IOFBF, 1 << 16);
        setenv("COLUMNS", std::to_string(w).c_str(), 1);
        setenv("LINES", std::to_string(h).c_str(), 1);
        screen_ = newterm("xterm-256color", out_, in_);
        set_term(screen_);
        start_color();
    }
    ~CursesTerminal() {
        endwin();
        delscreen(screen_);
        std::fclose(out_);
        std::fclose(in_);
    }
    CursesTerminal(const CursesTerminal &) = delete;
    CursesTerminal &operator=(const CursesTerminal &) = delete;

private:
    FILE *out_ = nullptr, *in_ = nullptr;
    SCREEN *screen_ = nullptr;
};

}  // namespace frame_bench

#endif
