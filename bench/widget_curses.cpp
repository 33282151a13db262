// The widget frame benchmark's ncurses side, written as an ncurses program would be: the
// screen on stdscr, a ScrollContainer's rows on a pad shown by one prefresh a frame, nested
// widgets in a chain of derwins; a frame's changed rows written where they show and one
// doupdate. xterm-256color, output to the same pipe as dulm's. Built only where ncursesw's
// development files are installed.
#include "widget_scenes.h"

#ifdef DULM_BENCH_NCURSES

#include <algorithm>
#include <chrono>

#include "curses_terminal.h"

namespace frame_bench {

namespace {

// The program's windows: per plan, the window its rows go to and its origin there.
class Program {
public:
    Program(const WidgetScene &scene, int w, int h) : scene_(scene) {
        const size_t n = scene.widgets.size();
        win_.assign(n, stdscr), y_.assign(n, 0), x_.assign(n, 0);
        for (size_t i = 0; i < n; ++i) place(i, w, h);
    }
    ~Program() {
        for (auto it = derived_.rbegin(); it != derived_.rend(); ++it) delwin(*it);
        if (pad_) delwin(pad_);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Every widget as it shows before the first frame, then the screen shown.
    void draw_all() {
        for (size_t i = 0; i < scene_.widgets.size(); ++i) {
            const Widget wd = curses_widget(scene_.widgets[i]);
            for (int r = 0; r < wd.h; ++r) {
                if (log_ && win_[i] == log_)  // the log's frame and inside, on the screen
                    write_at(stdscr, wd.y + r, wd.x, wd.rows[size_t(r)], wd.colours);
                else
                    write(int(i), r, 0, wd.rows[size_t(r)], wd.colours);
            }
        }
        touchwin(stdscr);
        wnoutrefresh(stdscr);
        show_pad();
        doupdate();
    }

    // Frame i: the changed rows written, the windows they changed flagged, one doupdate.
    void frame(int i) {
        calls_.clear();
        edits_.clear();
        scene_.frame(i, &calls_, &edits_);
        for (const Edit &e : edits_) {
            if (e.row < 0) {
                scroll(win_[size_t(e.widget)]);
                continue;
            }
            const WidgetPlan &plan = scene_.widgets[size_t(e.widget)];
            write(e.widget, e.row, e.col, e.text, e.colours.fg >= 0 ? e.colours : plan.colours);
        }
        for (const SetterCall &c : calls_) {
            if (c.offset_y >= 0) offset_ = c.offset_y;
            if (c.add_row >= 0) add_log_line(c.text);
        }
        if (scene_.layout == CursesLayout::Nested) {
            for (const Edit &e : edits_) wnoutrefresh(win_[size_t(e.widget)]);
        } else if (!edits_.empty() || scene_.layout == CursesLayout::Log) {
            wnoutrefresh(stdscr);
        }
        if (log_) wnoutrefresh(log_);
        show_pad();
        doupdate();
    }

private:
    void place(size_t i, int w, int h) {
        const WidgetPlan &plan = scene_.widgets[i];
        const WidgetPlan *parent = plan.parent >= 0 ? &scene_.widgets[size_t(plan.parent)] : nullptr;
        if (scene_.layout == CursesLayout::Pad && plan.kind == WidgetKind::ScrollContainer) {
            int rows = 1;
            for (const WidgetPlan &c : scene_.widgets)
                if (c.parent == int(i)) rows = std::max(rows, c.y + c.h);
            pad_ = newpad(rows, plan.w);
            view_ = plan;
            view_.h = std::min(plan.h, h - plan.y);
        }
        if (scene_.layout == CursesLayout::Log && plan.kind == WidgetKind::ScrollContainer) {
            view_ = plan;
            view_.h = std::min(plan.h, h - plan.y);
            scrollok(stdscr, TRUE);
            wsetscrreg(stdscr, view_.y, view_.y + view_.h - 1);
        }
        if (scene_.layout == CursesLayout::Log && parent) {
            // The rows past the window's are not on it until the log scrolls to them.
            win_[i] = plan.y < view_.h ? stdscr : nullptr, y_[i] = view_.y + plan.y, x_[i] = plan.x;
            return;
        }
        if (scene_.layout == CursesLayout::WidgetLog && plan.at_end && plan.w > 2 && plan.h > 2) {
            // Shares the screen's cells, so the first draw on the screen shows in it.
            log_ = derwin(stdscr, std::min(plan.h, h - plan.y) - 2, std::min(plan.w, w - plan.x) - 2,
                          plan.y + 1, plan.x + 1);
            if (log_) {
                derived_.push_back(log_);
                scrollok(log_, TRUE);
                wbkgdset(log_, COLOR_PAIR(pairs_.of(plan.colours)));
                win_[i] = log_;
                return;
            }
        }
        if (parent && parent->kind == WidgetKind::ScrollContainer && pad_) {
            win_[i] = pad_, y_[i] = plan.y, x_[i] = plan.x;
            return;
        }
        if (scene_.layout == CursesLayout::Nested) {
            WINDOW *in = parent ? win_[size_t(plan.parent)] : stdscr;
            const int py = parent ? parent->y : 0, px = parent ? parent->x : 0;
            if (WINDOW *d = derwin(in, std::min(plan.h, h - plan.y), std::min(plan.w, w - plan.x),
                                   plan.y - py, plan.x - px)) {
                derived_.push_back(d);
                win_[i] = d;
                return;
            }
        }
        y_[i] = plan.y, x_[i] = plan.x;  // on stdscr
    }

    // A log's new line: the window scrolls up a line and the line is written at its bottom,
    // in the default colours.
    void add_log_line(const std::string &text) {
        const int bottom = view_.y + view_.h - 1;
        wscrl(stdscr, 1);
        wattr_set(stdscr, A_NORMAL, 0, nullptr);
        mvwaddnstr(stdscr, bottom, view_.x, text.c_str(), std::min(int(text.size()), view_.w));
    }

    // A log widget's inside goes to its window, its frame to the screen.
    void write(int i, int row, int col, const std::string &text, Colours colours) {
        const WidgetPlan &plan = scene_.widgets[size_t(i)];
        if (log_ && win_[size_t(i)] == log_) {
            if (row >= 1 && row < plan.h - 1 && col >= 1)
                write_at(log_, row - 1, col - 1, text, colours);
            else
                write_at(stdscr, plan.y + row, plan.x + col, text, colours);
            return;
        }
        write_at(win_[size_t(i)], y_[size_t(i)] + row, x_[size_t(i)] + col, text, colours);
    }

    // Writes `text` at y, x of `win`, clipped to it; colours without an fg are the
    // terminal's own.
    void write_at(WINDOW *win, int y, int x, const std::string &text, Colours colours) {
        if (!win) return;
        int rows, cols;
        getmaxyx(win, rows, cols);
        if (y < 0 || y >= rows || x < 0 || x >= cols) return;
        wattr_set(win, A_NORMAL, short(colours.fg < 0 ? 0 : pairs_.of(colours)), nullptr);
        mvwaddnstr(win, y, x, text.c_str(), std::min(int(text.size()), cols - x));
    }

    void show_pad() {
        if (pad_)
            pnoutrefresh(pad_, offset_, 0, view_.y, view_.x, view_.y + view_.h - 1,
                         view_.x + view_.w - 1);
    }

    const WidgetScene &scene_;
    Pairs pairs_;
    std::vector<WINDOW *> win_, derived_;
    std::vector<int> y_, x_;
    WINDOW *pad_ = nullptr;
    WINDOW *log_ = nullptr;  // a log widget's inside
    WidgetPlan view_{};  // the pad's place on the screen
    int offset_ = 0;
    std::vector<SetterCall> calls_;
    std::vector<Edit> edits_;
};

// `scene.frames` starts: ncurses started, the windows made and drawn, the first doupdate.
FrameCost starts(const WidgetScene &scene, int w, int h, int out_fd, uint64_t (*settled)()) {
    double us = 0;
    uint64_t bytes = 0;
    int i = 0;
    while (i < scene.frames && (i == 0 || us < kRunSeconds * 1e6)) {
        ++i;
        const uint64_t before = settled();
        const auto t0 = std::chrono::steady_clock::now();
        {
            CursesTerminal terminal(out_fd, w, h);
            Program program(scene, w, h);
            program.draw_all();
            us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                      .count();
            bytes += settled() - before;
        }
    }
    return FrameCost{us / i, double(bytes) / i};
}

}  // namespace

FrameCost curses_widget_run(const WidgetScene &scene, int w, int h, int out_fd,
                            uint64_t (*settled)()) {
    // A structure scene without a run of its own is drawn from its plans and edits.
    if (scene.steps && scene.steps->curses_run) return scene.steps->curses_run(w, h, out_fd, settled);
    if (scene.first_frame) return starts(scene, w, h, out_fd, settled);
    CursesTerminal terminal(out_fd, w, h);
    Program program(scene, w, h);
    program.draw_all();
    return time_frames_within(scene.frames, kRunSeconds, settled,
                              [&](int i) { program.frame(i); });
}

}  // namespace frame_bench

#else

namespace frame_bench {

FrameCost curses_widget_run(const WidgetScene &, int, int, int, uint64_t (*)()) { return {}; }

}  // namespace frame_bench

#endif
