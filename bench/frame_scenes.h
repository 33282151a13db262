// The scenes of the frame benchmark, as plain data both drawers share: widgets (rectangles of
// text rows in two colours) and, for every frame, the edits a program makes to them.
#ifndef DULM_BENCH_FRAME_SCENES_H
#define DULM_BENCH_FRAME_SCENES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "frame_runs.h"

namespace frame_bench {

// An xterm 256-colour index; dulm draws its RGB value off the palette (true colour).
struct Colours {
    int fg, bg;
};

DulmRgb xterm_rgb(int index);
// Off the palette: what a program choosing its own colours draws (true colour output).
DulmRgb true_colour(int index);

struct Widget {
    int x, y, w, h;
    Colours colours;
    std::vector<std::string> rows;  // h rows of w ASCII characters
};

// Writes `text` over row `row` of a widget from column `col`, in the widget's colours or,
// where `colours.fg` is not negative, in these.
struct Edit {
    int widget, row, col;
    std::string text;
    Colours colours{-1, -1};
};

// One cell of a full-churn frame.
struct ChurnCell {
    char ch;
    Colours colours;
};

struct Scene {
    const char *name;
    std::vector<Widget> widgets;
    // Full churn: widget 0 shows frame i of these (w x h cells each) at frame i.
    std::vector<std::vector<ChurnCell>> churn;
    // The edits of frame i.
    std::function<void(const Scene &, int frame, std::vector<Edit> &out)> edits;
    int frames;
    // Drawn with the standard Text builder (whose idle calls are quiet) instead.
    bool standard_text = false;
};

// The scenes on a w x h screen (h rows below the status row a terminal keeps free).
std::vector<Scene> make_scenes(int w, int h);

// ncurses drawing the same scenes (frame_curses.cpp), writing to out_fd; `settled` gives
// the bytes that reached the pipe's reader so far. Without ncursesw at build time
// `curses_available` is false.
bool curses_available();
FrameCost curses_run(const Scene &scene, int w, int h, int out_fd, uint64_t (*settled)());
// Whether a benchmark runs ncurses beside dulm: built with it, and the third argument is
// not "dulm".
bool curses_wanted(int argc, char **argv);
// The line after the table that says the ncurses side was not built.
void note_curses_skipped();

}  // namespace frame_bench

#endif
