// The frame benchmark's scenes drawn with ncurses: one window per widget, the changed
// windows written and flagged with wnoutrefresh, one doupdate per frame. The terminal is
// xterm-256color (curses colour pairs; dulm's true colour writes more bytes per colour),
// output to the same pipe. Built only where
// ncursesw's development files are installed; otherwise this side reports itself absent.
// Whether a run wants this side is said here either way.
#include "frame_scenes.h"

#include <cstdio>
#include <cstring>

#ifdef DULM_BENCH_NCURSES

#include "curses_terminal.h"

namespace frame_bench {

namespace {

void draw_widget(WINDOW *win, const Widget &w) {
    for (int y = 0; y < w.h; ++y) mvwaddnstr(win, y, 0, w.rows[size_t(y)].c_str(), w.w);
}

void draw_churn(WINDOW *win, Pairs &pairs, const std::vector<ChurnCell> &frame, int w, int h) {
    for (int y = 0; y < h; ++y) {
        wmove(win, y, 0);
        for (int x = 0; x < w; ++x) {
            const ChurnCell &c = frame[size_t(y) * size_t(w) + size_t(x)];
            waddch(win, chtype(c.ch) | COLOR_PAIR(pairs.of(c.colours)));
        }
    }
}

}  // namespace

bool curses_available() { return true; }

FrameCost curses_run(const Scene &scene, int w, int h, int out_fd, uint64_t (*settled)()) {
    const int frames = scene.frames;
    CursesTerminal terminal(out_fd, w, h);
    Pairs pairs;
    std::vector<WINDOW *> windows;
    for (const Widget &wd : scene.widgets) {
        WINDOW *win = newwin(wd.h, wd.w, wd.y, wd.x);
        wbkgdset(win, COLOR_PAIR(pairs.of(wd.colours)));
        werase(win);
        draw_widget(win, wd);
        wnoutrefresh(win);
        windows.push_back(win);
    }
    if (!scene.churn.empty()) (void)pairs.of(scene.churn[0][0].colours);
    doupdate();
    std::vector<Edit> edits;
    const FrameCost cost = time_frames(frames, settled, [&](int i) {
        edits.clear();
        scene.edits(scene, i, edits);
        for (const Edit &e : edits) {
            WINDOW *win = windows[size_t(e.widget)];
            if (e.colours.fg >= 0) wattr_set(win, A_NORMAL, short(pairs.of(e.colours)), nullptr);
            mvwaddnstr(win, e.row, e.col, e.text.c_str(), int(e.text.size()));
            if (e.colours.fg >= 0) wattr_set(win, A_NORMAL, 0, nullptr);
            wnoutrefresh(win);
        }
        if (!scene.churn.empty()) {
            const Widget &wd = scene.widgets[0];
            draw_churn(windows[0], pairs, scene.churn[size_t(i) % scene.churn.size()], wd.w, wd.h);
            wnoutrefresh(windows[0]);
        }
        doupdate();
    });
    for (WINDOW *win : windows) delwin(win);
    return cost;
}

}  // namespace frame_bench

#else

namespace frame_bench {

bool curses_available() { return false; }
FrameCost curses_run(const Scene &, int, int, int, uint64_t (*)()) { return {}; }

}  // namespace frame_bench

#endif

namespace frame_bench {

bool curses_wanted(int argc, char **argv) {
    return curses_available() && !(argc > 3 && !std::strcmp(argv[3], "dulm"));
}

void note_curses_skipped() {
    if (!curses_available())
        std::printf("(ncurses side skipped: ncursesw development files were not found "
                    "when the benchmark was built)\n");
}

}  // namespace frame_bench
