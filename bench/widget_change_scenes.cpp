// The widget frame benchmark's scenes of changes that should touch only what they change,
// beside an ncurses program that does the same as its users write it:
//   log: a middle row freed    a screen-sized ScrollContainer (no frame) of N default
//                              one-row Texts placed in content cells, showing its bottom;
//                              each frame frees a row far above the shown ones and adds one
//                              at the bottom (ncurses: the log's scrollok stdscr scrolls by a
//                              line; the freed row is not on it)
//   Menu made and freed        50,000 one-row Texts (no z index: made in the order they
//                              stack); a Menu of five items is made (and so focused, above
//                              them) on even frames and freed on odd ones (ncurses: a boxed
//                              newwin drawn, then deleted and stdscr touched)
//   SplitPane divider dragged  a screen-sized SplitPane whose panes are two Grids of 2,000
//                              Texts; a press on the divider, then one drag report a frame
//                              moving it one column right and back (ncurses: both panes'
//                              Texts written again at their new places, one doupdate)
//   full-window Dialog         the Dialog of the widget reference (fractions 1.0 x 1.0, a
//                              backdrop, a Column holding a Text and a Button) over 5,000
//                              Texts: made and freed, or kept and shown and hidden (ncurses:
//                              a screen-sized window erased with the backdrop colour and a
//                              panel derwin, then stdscr touched)
// The drag's pointer reports are written to a pseudo-terminal as a terminal sends them (SGR
// 1006: a press, then motions with the left button held), read there by the engine's input
// thread and by ncurses' wgetch and getmouse; a frame's time runs from the bytes written to
// the frame shown.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "engine/terminal/input_thread_internal.h"
#include "pipe_terminal.h"
#include "pty_input.h"
#include "widget_scenes.h"

#ifdef DULM_BENCH_NCURSES
#include "curses_terminal.h"
#endif

namespace frame_bench {

namespace {

const Colours kScreen{254, 17};
const Colours kPanel{223, 24};
const Colours kBackdrop{250, 16}, kBody{254, 24};

std::string counted(const char *format, int n) {
    char t[96];
    std::snprintf(t, sizeof t, format, n);
    return t;
}

WidgetPlan text(int x, int y, int w, int h, Colours c, std::string t, int parent = -1) {
    return WidgetPlan{WidgetKind::Text, x, y, w, h, c, std::move(t), {}, parent};
}

// A background Text and n one-row Texts 9 cells wide, ten cells apart, in rows from row 1
// (past the screen's last row they lie below it).
std::vector<WidgetPlan> many_texts(int w, int h, int n) {
    std::vector<WidgetPlan> plans{text(0, 0, w, h, kScreen, "")};
    const int per_row = std::max(w / 10, 1);
    for (int k = 0; k < n; ++k)
        plans.push_back(text((k % per_row) * 10, 1 + k / per_row, 9, 1, kPanel, counted("text %04d", k)));
    return plans;
}

#ifdef DULM_BENCH_NCURSES

// The Texts on stdscr, drawn once and shown.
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
    wnoutrefresh(stdscr);
    doupdate();
}

#endif

// --- a log with a middle row freed ---------------------------------------------------------

const char *const kLogRow = "log row %06d: an event was noted";
constexpr int kLogFrames = 2000;

struct LogRows {
    int n = 0;
    std::vector<int> uids;  // by content row
};

WidgetScene log_middle_freed(int w, int h, int n) {
    WidgetScene s{counted("log of %d rows: a middle row freed, one added", n), {}, {}, kLogFrames, {}};
    if (n == 1000) s.targets.push_back(Target{nullptr, 1.5});
    if (n == 100000) s.targets.push_back(Target{"log of 1000 rows: a middle row freed, one added", 1.5});
    s.layout = CursesLayout::Log;
    s.rows_in_cells = true;
    s.widgets.push_back(WidgetPlan{WidgetKind::ScrollContainer, 0, 0, w, h, {-1, -1}, "", {}, -1});
    s.widgets[0].content_h = n;
    for (int k = 0; k < n; ++k) s.widgets.push_back(text(0, k, w, 1, {-1, -1}, counted(kLogRow, k), 0));
    // The ncurses side's frames only: dulm's are the steps below (edits are asked for by
    // ncurses alone).
    s.frame = [n, h](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
        if (!calls || !edits) return;
        const int row = n + frame;
        SetterCall c{0, counted(kLogRow, row), -1, std::max(row + 1 - h, 0)};
        c.add_row = row;
        calls->push_back(c);
    };
    auto rows = std::make_shared<LogRows>();
    auto steps = std::make_shared<StructureSteps>();
    steps->make = [rows, n](std::vector<DulmObject *> &objects, const char *) {
        rows->n = n;
        rows->uids.clear();
        for (int k = 0; k < n; ++k) rows->uids.push_back(objects[size_t(1 + k)]->uid);
    };
    steps->act = [rows, w, h](int frame, const std::vector<DulmObject *> &objects, const char *scene,
                              PipeConsole &) {
        DulmObject *log = objects[0];
        const int freed = rows->n / 4 + frame;  // far above the shown rows
        if (freed < int(rows->uids.size()) && rows->uids[size_t(freed)] > 0) {
            dulm_free_buffer(scene, rows->uids[size_t(freed)]);
            rows->uids[size_t(freed)] = 0;
        }
        const int row = rows->n + frame;
        const int uid = dulm_create_object("dulm", "TextBuilder", scene, 0, 0, 0, 0);
        dulm_set_buffer_parent(scene, uid, log->uid);
        dulm_set_buffer_layout_rect_by_uid(uid, 0, row, w, 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), counted(kLogRow, row).c_str());
        if (int(rows->uids.size()) <= row) rows->uids.resize(size_t(row) + 1, 0);
        rows->uids[size_t(row)] = uid;
        dulm_scroll_container_set_content_size(log, w, row + 1);
        dulm_scroll_container_set_offset(log, 0, std::max(row + 1 - h, 0));
    };
    s.steps = steps;
    return s;
}

// --- a Menu made and freed over 50,000 Texts -------------------------------------------------

constexpr int kMenuTexts = 50000;
constexpr int kMenuW = 30, kMenuH = 9;
const char *const kMenuItems[] = {"Open", "Save", "Save as", "Close", "Quit"};

WidgetScene menu_made(int w, int h) {
    WidgetScene s{"Menu made and freed over 50,000 Texts", many_texts(w, h, kMenuTexts), {}, 5000,
                  {Target{nullptr, 1}}};
    s.made_in_order = true;  // the Menu, made last, lies above them
    auto steps = std::make_shared<StructureSteps>();
    auto uid = std::make_shared<int>(0);
    const int x = std::max((w - kMenuW) / 2, 0), y = std::max((h - kMenuH) / 2, 0);
    steps->act = [uid, x, y](int frame, const std::vector<DulmObject *> &, const char *scene,
                             PipeConsole &) {
        if (frame % 2 == 0) {
            *uid = dulm_create_object("dulm", "MenuBuilder", scene, 0, 0, 0, 0);
            dulm_set_buffer_layout_rect_by_uid(*uid, x, y, kMenuW, kMenuH);
            DulmObject *menu = dulm_get_object_addr_by_uid(*uid);
            const char *items[5];
            std::copy(std::begin(kMenuItems), std::end(kMenuItems), items);
            dulm_menu_set_items(menu, items, 5);
            dulm_menu_set_title(menu, "File");
        } else {
            dulm_free_buffer(scene, *uid);
        }
    };
#ifdef DULM_BENCH_NCURSES
    steps->curses_run = [plans = s.widgets, frames = s.frames, x, y](int w, int h, int out_fd,
                                                                      uint64_t (*settled)()) {
        CursesTerminal terminal(out_fd, w, h);
        Pairs pairs;
        draw_texts(plans, pairs, h - 1);
        WINDOW *win = nullptr;
        const FrameCost cost = time_frames_within(frames, kRunSeconds, settled, [&](int i) {
            if (i % 2 == 0) {
                win = newwin(kMenuH, kMenuW, y, x);
                wbkgdset(win, ' ' | COLOR_PAIR(pairs.of(kBody)));
                werase(win);
                box(win, 0, 0);
                mvwaddstr(win, 0, (kMenuW - 4) / 2, "File");
                for (int k = 0; k < 5; ++k)
                    mvwprintw(win, 2 + k, 2, "%s%s", k == 0 ? "> " : "  ", kMenuItems[k]);
                mvwaddstr(win, kMenuH - 1, 2, "Up/Down + Enter");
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
    };
#endif
    s.steps = steps;
    return s;
}

// --- a SplitPane's divider dragged ----------------------------------------------------------

constexpr int kPaneTexts = 2000, kPaneColumns = 20, kPaneRows = kPaneTexts / kPaneColumns;

// Column c's offset and width in a Grid of kPaneColumns equal weighted tracks w cells wide.
int track_x(int c, int w) { return c * (w / kPaneColumns) + std::min(c, w % kPaneColumns); }
int track_w(int c, int w) { return w / kPaneColumns + (c < w % kPaneColumns ? 1 : 0); }

int make_pane_grid(const char *scene, DulmObject *split) {
    const int grid_uid = dulm_create_object("dulm", "GridBuilder", scene, 0, 0, 0, 0);
    dulm_set_buffer_parent(scene, grid_uid, split->uid);
    DulmObject *grid = dulm_get_object_addr_by_uid(grid_uid);
    std::vector<DulmGridTrack> columns(kPaneColumns, DulmGridTrack{1, 1});
    std::vector<DulmGridTrack> rows(kPaneRows, DulmGridTrack{0, 1});
    dulm_grid_set_columns(grid, columns.data(), kPaneColumns);
    dulm_grid_set_rows(grid, rows.data(), kPaneRows);
    const DulmRgb back = true_colour(kScreen.bg);
    dulm_grid_set_bg(grid, back.r, back.g, back.b);
    const DulmRgb fg = true_colour(kPanel.fg), bg = true_colour(kPanel.bg);
    for (int k = 0; k < kPaneTexts; ++k) {
        const int uid = dulm_create_object("dulm", "TextBuilder", scene, 0, 0, 0, 0);
        dulm_set_buffer_parent(scene, uid, grid_uid);
        dulm_set_buffer_grid_placement_by_uid(uid, k / kPaneColumns, k % kPaneColumns, 1, 1);
        DulmObject *t = dulm_get_object_addr_by_uid(uid);
        dulm_text_set_text(t, counted("%04d", k).c_str());
        dulm_text_set_fg(t, fg.r, fg.g, fg.b);
        dulm_text_set_bg(t, bg.r, bg.g, bg.b);
    }
    return grid_uid;
}

// The divider's column after frame i's drag: one right on odd frames' predecessors, back
// on the next (frame 0 presses it where it lies).
int divider_at(int start, int frame) { return frame == 0 ? start : start + (frame % 2); }

// What the terminal sends in frame i, the pointer on row `row`: the left button pressed on
// the divider, then one motion report a frame with the button held.
std::string drag_bytes(int start, int row, int frame) {
    return sgr_report(frame == 0 ? 0 : 32, divider_at(start, frame), row);
}

// The engine's input thread reads the pseudo-terminal on the last allowed core (with the
// pipe's reader), as a terminal program's reader runs beside its frames.
void listen_to(PipeConsole &console, const Pty &pty) {
    console.set_input(pty.slave);
    const std::vector<int> cpus = allowed_cpus();
    if (cpus.size() >= 2) pin_to(cpus.back());
    dulm_listen_input();
    if (cpus.size() >= 2) pin_to(cpus.front());
}

void stop_listening(PipeConsole &console) {
    dulm_stop_input_listening();
    console.set_input(-1);
}

WidgetScene split_dragged(int w, int h) {
    WidgetScene s{"SplitPane divider dragged, two Grids of 2,000 Texts", {}, {}, 2000,
                  {Target{nullptr, 1.5}}};
    const int start = w * 35 / 100;  // the divider's column at the default ratio
    auto steps = std::make_shared<StructureSteps>();
    auto pty = std::make_shared<Pty>();
    // Each dulm run presses on another row than the run before, so that its press is never
    // taken for the second click of a double click, however short the runs.
    auto row = std::make_shared<int>(h / 2);
    steps->make = [start](std::vector<DulmObject *> &objects, const char *scene) {
        const int uid = dulm_create_object("dulm", "SplitPaneBuilder", scene, 1, 1, 0, 0);
        DulmObject *split = dulm_get_object_addr_by_uid(uid);
        dulm_splitpane_set_split_pixels(split, start);
        objects.push_back(split);
        make_pane_grid(scene, split);
        make_pane_grid(scene, split);
    };
    steps->begin = [pty, row, h](PipeConsole &console) {
        *row = *row == h / 2 ? h / 2 + 1 : h / 2;
        listen_to(console, *pty);
    };
    steps->end = [](PipeConsole &console) { stop_listening(console); };
    // The frame takes the report once the input thread has queued it.
    steps->act = [pty, start, row](int frame, const std::vector<DulmObject *> &, const char *, PipeConsole &) {
        pty->send(drag_bytes(start, *row, frame));
        while (dulm::input_queued_mice() == 0) std::this_thread::yield();
    };
#ifdef DULM_BENCH_NCURSES
    steps->curses_run = [frames = s.frames, start, row = h / 2](int w, int h, int out_fd, uint64_t (*settled)()) {
        Pty input;
        CursesTerminal terminal(out_fd, w, h, input.slave);
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        mouseinterval(0);
        mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
        Pairs pairs;
        std::vector<std::string> labels;
        for (int k = 0; k < kPaneTexts; ++k) labels.push_back(counted("%04d", k));
        const int rows = h - 1;
        // Both panes' Texts at their places with the divider at column `at`.
        auto draw = [&](int at) {
            bkgdset(' ' | COLOR_PAIR(pairs.of(kScreen)));
            erase();
            const int panes[2][2] = {{0, at}, {at + 1, w - at - 1}};
            for (const auto &pane : panes) {
                attr_set(A_NORMAL, short(pairs.of(kPanel)), nullptr);
                for (int k = 0; k < kPaneTexts && k / kPaneColumns < rows; ++k) {
                    const int c = k % kPaneColumns, cw = track_w(c, pane[1]);
                    std::string label = labels[size_t(k)];
                    label.resize(size_t(std::max(cw, 0)), ' ');
                    mvaddnstr(k / kPaneColumns, pane[0] + track_x(c, pane[1]), label.c_str(), cw);
                }
            }
            attr_set(A_NORMAL, short(pairs.of(Colours{255, 60})), nullptr);
            for (int y = 0; y < rows; ++y) mvaddch(y, at, '|');
            wnoutrefresh(stdscr);
            doupdate();
        };
        int at = start, moves = 0;
        bool dragging = false;
        draw(at);
        // Each report read and decoded by wgetch and getmouse; a press on the divider starts
        // a drag, and while it lasts the divider follows the pointer and the screen is drawn.
        const FrameCost cost = time_frames_within(frames, kRunSeconds, settled, [&](int i) {
            input.send(drag_bytes(start, row, i));
            MEVENT m;
            if (wgetch(stdscr) != KEY_MOUSE || getmouse(&m) != OK) return;
            if (!dragging && (m.bstate & BUTTON1_PRESSED) && m.x == at) dragging = true;
            else if (m.bstate & BUTTON1_RELEASED) dragging = false;
            if (dragging && m.x != at) at = m.x, ++moves;
            draw(at);
        });
        if (moves == 0) std::printf("ncurses: the divider never moved\n");
        return cost;
    };
#endif
    s.steps = steps;
    return s;
}

// --- the full-window Dialog ----------------------------------------------------------------

constexpr int kDialogTexts = 5000;
constexpr int kBodyW = 30, kBodyH = 7;
const char *const kQuestion = "Remove the selected file?";

struct FullDialog {
    int dialog = 0, column = 0, question = 0, yes = 0;
};

DulmLayoutSlot slot(float grow, int basis) {
    DulmLayoutSlot s{};
    s.grow = grow, s.shrink = 1, s.basis = basis, s.max_w = -1, s.max_h = -1, s.align_self = -1;
    s.row_span = 1, s.col_span = 1;
    return s;
}

// The confirmation dialog of the widget reference, not activated.
FullDialog make_full_dialog(const char *scene) {
    FullDialog d;
    d.dialog = dulm_object_create_ex("dulm", "DialogBuilder", scene, 1, 1, 0, 0, 0);
    DulmObject *dialog = dulm_get_object_addr_by_uid(d.dialog);
    dulm_checkbox_dialog_set_text(dialog, " Remove? ");
    dulm_dialog_set_body_size(dialog, kBodyW, kBodyH);
    d.column = dulm_dialog_add_object(scene, dialog, "dulm", "ColumnBuilder", 1, 1);
    DulmObject *column = dulm_get_object_addr_by_uid(d.column);
    d.question = dulm_container_add_object(scene, column, "dulm", "TextBuilder", 1, 0);
    const DulmLayoutSlot q = slot(1, 1);
    dulm_set_buffer_layout_slot_by_uid(d.question, &q);
    dulm_text_set_text(dulm_get_object_addr_by_uid(d.question), kQuestion);
    d.yes = dulm_container_add_object(scene, column, "dulm", "ButtonBuilder", 0.5f, 0);
    const DulmLayoutSlot yes_slot = slot(0, 3);
    dulm_set_buffer_layout_slot_by_uid(d.yes, &yes_slot);
    dulm_button_textarea_set_text(dulm_get_object_addr_by_uid(d.yes), "Yes");
    return d;
}

void free_full_dialog(const char *scene, const FullDialog &d) {
    dulm_dialog_deactivate(scene, dulm_get_object_addr_by_uid(d.dialog));
    dulm_free_buffer(scene, d.yes);
    dulm_free_buffer(scene, d.question);
    dulm_free_buffer(scene, d.column);
    dulm_free_buffer(scene, d.dialog);
}

#ifdef DULM_BENCH_NCURSES

// The dialog as an ncurses program draws it: a screen-sized window erased with the
// backdrop colour, a panel derwin with its border, title, question and button.
void draw_full_dialog(WINDOW *win, Pairs &pairs, int w, int h) {
    wbkgdset(win, ' ' | COLOR_PAIR(pairs.of(kBackdrop)));
    werase(win);
    const int pw = std::min(kBodyW, w - 2), ph = std::min(kBodyH, h - 2);
    WINDOW *panel = derwin(win, ph, pw, (h - ph) / 2, (w - pw) / 2);
    wbkgdset(panel, ' ' | COLOR_PAIR(pairs.of(kBody)));
    werase(panel);
    box(panel, 0, 0);
    mvwaddstr(panel, 0, 2, " Remove? ");
    mvwaddstr(panel, 2, 2, kQuestion);
    mvwaddstr(panel, 4, 2, "[ Yes ]");
    delwin(panel);
}

#endif

WidgetScene full_dialog(int w, int h, bool kept) {
    WidgetScene s{kept ? "full-window Dialog shown and hidden over 5,000 Texts"
                       : "full-window Dialog made and freed over 5,000 Texts",
                  many_texts(w, h, kDialogTexts), {}, 5000, {Target{nullptr, 1}}};
    s.made_in_order = true;
    auto steps = std::make_shared<StructureSteps>();
    auto dialog = std::make_shared<FullDialog>();
    const int off = w + 10;  // hidden: off the screen to the right
    if (kept) {
        steps->make = [dialog, off, w, h](std::vector<DulmObject *> &, const char *scene) {
            *dialog = make_full_dialog(scene);
            dulm_set_buffer_layout_rect_by_uid(dialog->dialog, off, 0, w, h);
        };
        steps->act = [dialog, off, w, h](int frame, const std::vector<DulmObject *> &, const char *scene,
                                         PipeConsole &) {
            DulmObject *obj = dulm_get_object_addr_by_uid(dialog->dialog);
            if (frame % 2 == 0) {
                dulm_clear_buffer_layout_rect_by_uid(dialog->dialog);
                dulm_dialog_activate(scene, obj);
                dulm_scene_set_focus(scene, dialog->yes);
            } else {
                dulm_dialog_deactivate(scene, obj);
                dulm_set_buffer_layout_rect_by_uid(dialog->dialog, off, 0, w, h);
            }
        };
    } else {
        steps->act = [dialog](int frame, const std::vector<DulmObject *> &, const char *scene, PipeConsole &) {
            if (frame % 2 == 0) {
                *dialog = make_full_dialog(scene);
                dulm_dialog_activate(scene, dulm_get_object_addr_by_uid(dialog->dialog));
                dulm_scene_set_focus(scene, dialog->yes);
            } else {
                free_full_dialog(scene, *dialog);
            }
        };
    }
#ifdef DULM_BENCH_NCURSES
    steps->curses_run = [plans = s.widgets, frames = s.frames, kept](int w, int h, int out_fd,
                                                                      uint64_t (*settled)()) {
        CursesTerminal terminal(out_fd, w, h);
        Pairs pairs;
        draw_texts(plans, pairs, h - 1);
        WINDOW *win = kept ? newwin(h, w, 0, 0) : nullptr;
        if (win) draw_full_dialog(win, pairs, w, h);
        const FrameCost cost = time_frames_within(frames, kRunSeconds, settled, [&](int i) {
            if (i % 2 == 0) {
                if (!kept) {
                    win = newwin(h, w, 0, 0);
                    draw_full_dialog(win, pairs, w, h);
                } else {
                    touchwin(win);
                }
                wnoutrefresh(win);
            } else {
                if (!kept) delwin(win), win = nullptr;
                touchwin(stdscr);
                wnoutrefresh(stdscr);
            }
            doupdate();
        });
        if (win) delwin(win);
        return cost;
    };
#endif
    s.steps = steps;
    return s;
}

}  // namespace

void add_change_scenes(std::vector<WidgetScene> &all, int w, int h) {
    for (int n : {1000, 100000}) all.push_back(log_middle_freed(w, h, n));
    all.push_back(menu_made(w, h));
    all.push_back(split_dragged(w, h));
    all.push_back(full_dialog(w, h, false));
    all.push_back(full_dialog(w, h, true));
}

}  // namespace frame_bench
