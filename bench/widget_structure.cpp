// The widget frame benchmark's structure scenes: frames that change the scene's structure
// rather than a widget's text, beside an ncurses program that does the same as its users
// write it.
//   Dialog made and freed      5,000 one-row Texts; a Dialog with a one-row Text in it is
//                              made and activated on even frames, deactivated and freed on
//                              odd ones (ncurses: a newwin made and drawn, then deleted and
//                              stdscr touched and refreshed)
//   Dialog shown and hidden    the same Dialog made once, moved onto the screen and
//                              activated, then deactivated and moved off (ncurses: the window
//                              kept, refreshed, then stdscr touched and refreshed)
//   resized 199 <-> 200        a screen-sized Grid of 50 weighted columns and 100 one-row
//                              rows holding 5,000 Texts; the window alternates between 199
//                              and 200 columns (ncurses: resizeterm, stdscr erased, every
//                              Text written again at its new place, one doupdate)
#include <algorithm>
#include <cstdio>
#include <memory>

#include "pipe_terminal.h"
#include "widget_scenes.h"

#ifdef DULM_BENCH_NCURSES
#include "curses_terminal.h"
#endif

namespace frame_bench {

namespace {

const Colours kScreen{254, 17};
const Colours kPanel{223, 24};
const Colours kBackdrop{250, 16}, kBody{254, 24};  // the dialog's backdrop and panel

constexpr int kTexts = 5000;
constexpr int kDialogW = 60, kDialogH = 20;  // the dialog's buffer; its panel one cell in
const char *const kMessage = "Save the changes before closing?";

std::string counted(const char *format, int n) {
    char t[64];
    std::snprintf(t, sizeof t, format, n);
    return t;
}

WidgetPlan text(int x, int y, int w, int h, Colours c, std::string t) {
    return WidgetPlan{WidgetKind::Text, x, y, w, h, c, std::move(t), {}, -1};
}

// A background Text and 5,000 one-row Texts 9 cells wide, ten cells apart, in rows from
// row 1 (past the screen's last row they lie below it).
std::vector<WidgetPlan> many_texts(int w, int h) {
    std::vector<WidgetPlan> plans{text(0, 0, w, h, kScreen, "")};
    const int per_row = std::max(w / 10, 1);
    for (int k = 0; k < kTexts; ++k)
        plans.push_back(text((k % per_row) * 10, 1 + k / per_row, 9, 1, kPanel,
                             counted("text %04d", k)));
    return plans;
}

struct DialogPlace {
    int x, y;
};

DialogPlace dialog_place(int w, int h) {
    return {std::max((w - kDialogW) / 2, 0), std::max((h - kDialogH) / 2, 0)};
}

void set_rgb_colours(DulmObject *dialog) {
    const DulmRgb back = true_colour(kBackdrop.bg), border = true_colour(kBody.fg),
                  body = true_colour(kBody.bg);
    dulm_dialog_set_colors(dialog, back.r, back.g, back.b, border.r, border.g, border.b, body.r,
                           body.g, body.b);
}

// A Dialog at x, y with a one-row message Text, its panel filling all but its outer ring; the
// Text's uid in *text when asked.
DulmObject *make_dialog(const char *scene_name, int x, int y, int *text = nullptr) {
    const int uid = dulm_create_object("dulm", "DialogBuilder", scene_name, 0, 0, 0, 0);
    DulmObject *dialog = dulm_get_object_addr_by_uid(uid);
    dulm_set_buffer_layout_rect_by_uid(uid, x, y, kDialogW, kDialogH);
    dulm_dialog_set_body_size(dialog, kDialogW - 2, kDialogH - 2);
    set_rgb_colours(dialog);
    const int child = dulm_dialog_add_object(scene_name, dialog, "dulm", "TextBuilder", 0, 0);
    if (text) *text = child;
    if (DulmObject *t = dulm_get_object_addr_by_uid(child)) {
        dulm_text_set_text(t, kMessage);
        const DulmRgb fg = true_colour(kBody.fg), bg = true_colour(kBody.bg);
        dulm_text_set_fg(t, fg.r, fg.g, fg.b);
        dulm_text_set_bg(t, bg.r, bg.g, bg.b);
    }
    return dialog;
}

#ifdef DULM_BENCH_NCURSES

// The screen an ncurses program keeps: the Texts on stdscr, drawn once.
void draw_texts(const std::vector<WidgetPlan> &plans, Pairs &pairs, int rows) {
    for (const WidgetPlan &p : plans) {
        if (p.y >= rows) continue;
        attr_set(A_NORMAL, short(pairs.of(p.colours)), nullptr);
        for (int r = 0; r < p.h && p.y + r < rows; ++r) {
            std::string row = r == 0 ? p.text : std::string();
            row.resize(size_t(p.w), ' ');
            mvaddnstr(p.y + r, p.x, row.c_str(), std::min(p.w, COLS - p.x));
        }
    }
}

// The dialog as an ncurses program draws it in its window: the backdrop ring, the panel's
// border and title, the message.
void draw_dialog(WINDOW *win, Pairs &pairs) {
    wbkgdset(win, ' ' | COLOR_PAIR(pairs.of(kBackdrop)));
    werase(win);
    WINDOW *panel = derwin(win, kDialogH - 2, kDialogW - 2, 1, 1);
    wbkgdset(panel, ' ' | COLOR_PAIR(pairs.of(kBody)));
    werase(panel);
    wborder(panel, '|', '|', '-', '-', '+', '+', '+', '+');
    mvwaddstr(panel, 0, 2, "Dialog");
    mvwaddstr(panel, 2, 2, kMessage);
    delwin(panel);
}

template <class Frame>
FrameCost dialog_run(const std::vector<WidgetPlan> &plans, int w, int h, int out_fd,
                     Frame frame) {
    CursesTerminal terminal(out_fd, w, h);
    Pairs pairs;
    draw_texts(plans, pairs, h - 1);
    wnoutrefresh(stdscr);
    doupdate();
    return frame(pairs);
}

#endif

WidgetScene dialog_made(int w, int h) {
    WidgetScene s{"Dialog made and freed over 5,000 Texts", many_texts(w, h), {}, 5000,
                  {Target{nullptr, 1.5}}};
    auto steps = std::make_shared<StructureSteps>();
    auto uid = std::make_shared<int>(0), text = std::make_shared<int>(0);
    const DialogPlace at = dialog_place(w, h);
    steps->act = [uid, text, at](int frame, const std::vector<DulmObject *> &, const char *scene,
                                 PipeConsole &) {
        if (frame % 2 == 0) {
            DulmObject *dialog = make_dialog(scene, at.x, at.y, text.get());
            *uid = dialog->uid;
            dulm_dialog_activate(scene, dialog);
        } else {
            // Freeing a buffer hands its children to its parent: the message goes first.
            dulm_dialog_deactivate(scene, dulm_get_object_addr_by_uid(*uid));
            dulm_free_buffer(scene, *text);
            dulm_free_buffer(scene, *uid);
        }
    };
#ifdef DULM_BENCH_NCURSES
    steps->curses_run = [plans = s.widgets, frames = s.frames, at](int w, int h, int out_fd,
                                                                    uint64_t (*settled)()) {
        return dialog_run(plans, w, h, out_fd, [&](Pairs &pairs) {
            WINDOW *win = nullptr;
            const FrameCost cost = time_frames_within(frames, kRunSeconds, settled, [&](int i) {
                if (i % 2 == 0) {
                    win = newwin(kDialogH, kDialogW, at.y, at.x);
                    draw_dialog(win, pairs);
                    wnoutrefresh(win);
                } else {
                    delwin(win);
                    win = nullptr;
                    touchwin(stdscr);
                    wnoutrefresh(stdscr);
                }
                doupdate();
            });
            if (win) delwin(win);
            return cost;
        });
    };
#endif
    s.steps = steps;
    return s;
}

WidgetScene dialog_shown(int w, int h) {
    WidgetScene s{"Dialog shown and hidden over 5,000 Texts", many_texts(w, h), {}, 5000,
                  {Target{nullptr, 1.5}}};
    auto steps = std::make_shared<StructureSteps>();
    auto dialog = std::make_shared<DulmObject *>(nullptr);
    const DialogPlace at = dialog_place(w, h);
    const int off = w + 10;  // hidden: off the screen to the right
    steps->make = [dialog, off, at](std::vector<DulmObject *> &, const char *scene) {
        *dialog = make_dialog(scene, off, at.y);
    };
    steps->act = [dialog, off, at](int frame, const std::vector<DulmObject *> &,
                                   const char *scene, PipeConsole &) {
        const int uid = (*dialog)->uid;
        if (frame % 2 == 0) {
            dulm_set_buffer_layout_rect_by_uid(uid, at.x, at.y, kDialogW, kDialogH);
            dulm_dialog_activate(scene, *dialog);
        } else {
            dulm_dialog_deactivate(scene, *dialog);
            dulm_set_buffer_layout_rect_by_uid(uid, off, at.y, kDialogW, kDialogH);
        }
    };
#ifdef DULM_BENCH_NCURSES
    steps->curses_run = [plans = s.widgets, frames = s.frames, at](int w, int h, int out_fd,
                                                                    uint64_t (*settled)()) {
        return dialog_run(plans, w, h, out_fd, [&](Pairs &pairs) {
            WINDOW *win = newwin(kDialogH, kDialogW, at.y, at.x);
            draw_dialog(win, pairs);
            const FrameCost cost = time_frames_within(frames, kRunSeconds, settled, [&](int i) {
                if (i % 2 == 0) {
                    touchwin(win);
                    wnoutrefresh(win);
                } else {
                    touchwin(stdscr);
                    wnoutrefresh(stdscr);
                }
                doupdate();
            });
            delwin(win);
            return cost;
        });
    };
#endif
    s.steps = steps;
    return s;
}

constexpr int kGridColumns = 50, kGridRows = kTexts / kGridColumns;

// The columns' offsets and widths as the Grid sizes 50 equal weighted tracks in w cells:
// w / 50 each, one more for the first w % 50.
int column_x(int c, int w) { return c * (w / kGridColumns) + std::min(c, w % kGridColumns); }
int column_w(int c, int w) { return w / kGridColumns + (c < w % kGridColumns ? 1 : 0); }

WidgetScene resized_grid(int w, int h) {
    WidgetScene s{"window resized 199 <-> 200 columns, 5,000 Texts in a Grid", {}, {}, 2000,
                  {Target{nullptr, 2}}};
    auto steps = std::make_shared<StructureSteps>();
    steps->make = [](std::vector<DulmObject *> &objects, const char *scene) {
        const int grid_uid = dulm_create_object("dulm", "GridBuilder", scene, 1, 1, 0, 0);
        DulmObject *grid = dulm_get_object_addr_by_uid(grid_uid);
        std::vector<DulmGridTrack> columns(kGridColumns, DulmGridTrack{1, 1});
        std::vector<DulmGridTrack> rows(kGridRows, DulmGridTrack{0, 1});
        dulm_grid_set_columns(grid, columns.data(), kGridColumns);
        dulm_grid_set_rows(grid, rows.data(), kGridRows);
        const DulmRgb back = true_colour(kScreen.bg);
        dulm_grid_set_bg(grid, back.r, back.g, back.b);
        objects.push_back(grid);
        const DulmRgb fg = true_colour(kPanel.fg), bg = true_colour(kPanel.bg);
        for (int k = 0; k < kTexts; ++k) {
            const int uid = dulm_create_object("dulm", "TextBuilder", scene, 0, 0, 0, 0);
            dulm_set_buffer_parent(scene, uid, grid_uid);
            dulm_set_buffer_grid_placement_by_uid(uid, k / kGridColumns, k % kGridColumns, 1, 1);
            DulmObject *t = dulm_get_object_addr_by_uid(uid);
            dulm_text_set_text(t, counted("%4d", k).c_str());
            dulm_text_set_fg(t, fg.r, fg.g, fg.b);
            dulm_text_set_bg(t, bg.r, bg.g, bg.b);
            objects.push_back(t);
        }
    };
    steps->act = [w, h](int frame, const std::vector<DulmObject *> &, const char *,
                        PipeConsole &console) {
        console.set_size(frame % 2 == 0 ? w - 1 : w, h + 1);
    };
#ifdef DULM_BENCH_NCURSES
    steps->curses_run = [frames = s.frames](int w, int h, int out_fd, uint64_t (*settled)()) {
        CursesTerminal terminal(out_fd, w, h);
        Pairs pairs;
        bkgdset(' ' | COLOR_PAIR(pairs.of(kScreen)));
        std::vector<std::string> labels;
        for (int k = 0; k < kTexts; ++k) labels.push_back(counted("%4d", k));
        // Every Text written at its place in a screen `cols` wide.
        auto draw = [&](int cols) {
            erase();
            attr_set(A_NORMAL, short(pairs.of(kPanel)), nullptr);
            for (int k = 0; k < kTexts && k / kGridColumns < h - 1; ++k) {
                const int c = k % kGridColumns, x = column_x(c, cols), cw = column_w(c, cols);
                std::string label = labels[size_t(k)];
                label.resize(size_t(cw), ' ');
                mvaddnstr(k / kGridColumns, x, label.c_str(), cw);
            }
            wnoutrefresh(stdscr);
            doupdate();
        };
        draw(w);
        return time_frames_within(frames, kRunSeconds, settled, [&](int i) {
            const int cols = i % 2 == 0 ? w - 1 : w;
            resizeterm(h, cols);
            draw(cols);
        });
    };
#endif
    s.steps = steps;
    return s;
}

}  // namespace

std::vector<WidgetScene> make_structure_scenes(int w, int h) {
    std::vector<WidgetScene> all;
    all.push_back(dialog_made(w, h));
    all.push_back(dialog_shown(w, h));
    all.push_back(resized_grid(w, h));
    return all;
}

}  // namespace frame_bench
