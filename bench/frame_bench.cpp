// Frame benchmark: whole frames as a program drives the engine. A builder that keeps its own
// cells (as the standard builders do) draws each widget; a program's edit marks the widget
// for redraw the way dulm_text_set_text does, and every frame is one dulm_main_loop() call:
// content pass, hit map, composite and render. Output goes to a pipe that a thread drains,
// on a console that says it is a terminal of the scene's size. The reader takes what is
// there every 100 us. Where ncursesw's development
// files were found at build time, ncurses draws the same scenes in the same run
// (wnoutrefresh + doupdate), so the table shows both side by side.
//
// Every figure is the median of three runs. Given two cores or more, the frames run pinned to
// the first and the pipe's reader to the last: taskset -c 2,3 build/release/bench/frame_bench
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "builders/builder.h"
#include "engine/dulm.h"
#include "frame_runs.h"
#include "frame_scenes.h"
#include "pipe_terminal.h"

namespace {

using frame_bench::ChurnCell;
using frame_bench::Colours;
using frame_bench::Edit;
using frame_bench::Scene;
using frame_bench::Widget;

using frame_bench::Drain;
using frame_bench::PipeConsole;
using frame_bench::true_colour;

Drain *g_drain = nullptr;
uint64_t settled() { return g_drain->settled(); }

// ---- the builder: rows of text in its own cells -------------------------------------

struct LinesState {
    dulm::CellStore cs{};
    const Widget *widget = nullptr;
    std::vector<std::string> rows;
    std::vector<std::pair<int, int>> stale;  // per row, the columns to paint again
    bool all_stale = true;
    bool note_rows = true;        // say which rows a draw changed
    const std::vector<ChurnCell> *churn = nullptr;  // the next full picture, if any
};

void *lines_create(void *, DulmObject *) { return new LinesState; }
void lines_destroy(void *state) {
    auto *s = static_cast<LinesState *>(state);
    dulm::free_cells(s->cs);
    delete s;
}
int lines_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }

// Paints columns [x0, x1) of row y.
void paint_row(const LinesState &s, DulmCell *row, int x0, int x1, int y) {
    const Colours c = s.widget->colours;
    const DulmRgb fg = true_colour(c.fg), bg = true_colour(c.bg);
    const std::string &text = s.rows[size_t(y)];
    for (int x = x0; x < x1; ++x)
        dulm_cell_init_char(&row[x], x < int(text.size()) ? text[size_t(x)] : ' ', fg, bg, 1, 1);
}

void paint_churn(const std::vector<ChurnCell> &frame, DulmCell *cells, int64_t n) {
    for (int64_t i = 0; i < n && i < int64_t(frame.size()); ++i) {
        const ChurnCell &c = frame[size_t(i)];
        dulm_cell_init_char(&cells[i], c.ch, true_colour(c.colours.fg), true_colour(c.colours.bg),
                            1, 1);
    }
}

// Paints what changed since the last draw and, when asked to, notes those rows.
DulmCell *lines_draw(DulmObject *obj, DulmBuffer *buf) {
    auto *s = static_cast<LinesState *>(obj->state);
    if (!s || !buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    const DulmCell *before = s->cs.cells;
    if (!dulm::ensure_cells(s->cs, buf)) return nullptr;
    const int w = buf->width, h = buf->height;
    if (s->cs.stale || s->cs.cells != before || s->cs.painted_width != w ||
        s->cs.painted_height != h)
        s->all_stale = true;
    s->rows.resize(size_t(h));
    s->stale.resize(size_t(h), {0, 0});
    if (s->churn) {
        paint_churn(*s->churn, s->cs.cells, int64_t(w) * h);
        s->churn = nullptr;
        s->all_stale = false;
    }
    int x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (int y = 0; y < h; ++y) {
        auto [a, b] = s->all_stale ? std::pair{0, w} : s->stale[size_t(y)];
        b = std::min(b, w);
        if (a >= b) continue;
        paint_row(*s, s->cs.cells + int64_t(y) * w, a, b, y);
        s->stale[size_t(y)] = {0, 0};
        x0 = std::min(x0, a), x1 = std::max(x1, b), y0 = std::min(y0, y), y1 = y + 1;
    }
    if (s->note_rows && !s->all_stale && y0 < y1) dulm_buffer_note_damage(buf, x0, y0, x1, y1);
    s->all_stale = false;
    s->cs.stale = 0;
    s->cs.painted_width = uint16_t(w);
    s->cs.painted_height = uint16_t(h);
    return s->cs.cells;
}

DulmBuilderDesc lines_descriptor() {
    DulmBuilderDesc d{};
    d.abi_version = 1;
    d.struct_size = sizeof(DulmBuilderDesc);
    d.namespace_name = "bench";
    d.builder_name = "Lines";
    d.version = "1.0";
    d.author = "bench";
    d.create = lines_create;
    d.destroy = lines_destroy;
    d.handle_input = lines_input;
    d.draw = lines_draw;
    return d;
}

// The setter a program calls: the text of one row changes, and the widget is marked for
// redraw as the standard setters mark theirs.
void set_row_text(DulmObject *obj, int row, int col, const std::string &text) {
    auto *s = static_cast<LinesState *>(obj->state);
    if (row < 0 || row >= int(s->rows.size())) return;
    std::string &r = s->rows[size_t(row)];
    if (r.size() < size_t(col) + text.size()) r.resize(size_t(col) + text.size(), ' ');
    r.replace(size_t(col), text.size(), text);
    auto &[a, b] = s->stale[size_t(row)];
    const int end = col + int(text.size());
    if (a >= b) a = col, b = end;
    a = std::min(a, col), b = std::max(b, end);
    // The other rows' cells still show their text: the draw repaints only the stale columns.
    dulm::mark_unseen(s->cs);
    dulm_buffer_mark_redraw_by_uid(obj->uid);
}

void set_churn(DulmObject *obj, const std::vector<ChurnCell> *frame) {
    auto *s = static_cast<LinesState *>(obj->state);
    s->churn = frame;
    dulm::setter_done(obj, s->cs, dulm::Redraw::kNow);
}

// ---- a dulm run ---------------------------------------------------------------------

using Result = frame_bench::FrameCost;

// A standard Text widget showing the widget's first row.
DulmObject *add_text(const Widget &w, int z) {
    const int uid = dulm_object_create_ex("dulm", "TextBuilder", "bench", 0, 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(uid, w.x, w.y, w.w, w.h);
    if (z) dulm_set_buffer_z_index("bench", uid, z);
    DulmObject *obj = dulm_get_object_addr_by_uid(uid);
    const DulmRgb fg = true_colour(w.colours.fg), bg = true_colour(w.colours.bg);
    dulm_text_set_text(obj, w.rows.front().c_str());
    dulm_text_set_fg(obj, fg.r, fg.g, fg.b);
    dulm_text_set_bg(obj, bg.r, bg.g, bg.b);
    return obj;
}

std::vector<DulmObject *> build_scene(const Scene &scene, bool note_rows) {
    if (dulm_get_scene("bench")) dulm_free_scene("bench");
    dulm_init_scene("bench");
    dulm_select_scene("bench");
    std::vector<DulmObject *> objects;
    int z = 0;
    for (const Widget &w : scene.widgets) {
        if (scene.standard_text) {
            objects.push_back(add_text(w, z++));
            continue;
        }
        const int uid = dulm_object_create_ex("bench", "Lines", "bench", 0, 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(uid, w.x, w.y, w.w, w.h);
        if (z) dulm_set_buffer_z_index("bench", uid, z);
        ++z;
        DulmObject *obj = dulm_get_object_addr_by_uid(uid);
        auto *s = static_cast<LinesState *>(obj->state);
        s->widget = &w;
        s->rows = w.rows;
        s->stale.assign(w.rows.size(), {0, 0});
        s->note_rows = note_rows;
        objects.push_back(obj);
    }
    return objects;
}

// A timed frame, kept out of line so that a profiler counts it apart
// (valgrind --tool=callgrind --toggle-collect='*timed_frame*').
__attribute__((noinline)) void dulm_timed_frame() { dulm_main_loop(); }

Result dulm_run(PipeConsole &console, const Scene &scene, int w, int h, bool note_rows) {
    console.set_size(w, h);
    std::vector<DulmObject *> objects = build_scene(scene, note_rows);
    dulm_renderer_invalidate_all();
    for (int i = 0; i < 3; ++i) dulm_main_loop();  // sized, drawn and shown once
    std::vector<Edit> edits;
    const Result r = frame_bench::time_frames(scene.frames, settled, [&](int i) {
        edits.clear();
        scene.edits(scene, i, edits);
        for (const Edit &e : edits) set_row_text(objects[size_t(e.widget)], e.row, e.col, e.text);
        if (!scene.churn.empty()) set_churn(objects[0], &scene.churn[size_t(i) % scene.churn.size()]);
        dulm_timed_frame();
    });
    dulm_free_scene("bench");
    return r;
}

void print_row(const char *name, const char *size, const Result &d, const Result *c) {
    std::printf("%-32s %-8s %10.2f %10.0f", name, size, d.us_per_frame, d.bytes_per_frame);
    if (c)
        std::printf(" %10.2f %10.0f %8.2f", c->us_per_frame, c->bytes_per_frame,
                    d.us_per_frame / c->us_per_frame);
    std::printf("\n");
}

}  // namespace

// Arguments, all optional: a part of the scene names to run, a size (80x24 or 200x60), and
// "dulm" to leave ncurses out.
int main(int argc, char **argv) {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    const char *only = argc > 1 ? argv[1] : nullptr;
    const char *only_size = argc > 2 ? argv[2] : nullptr;
    frame_bench::PipeTerminal terminal;
    if (!terminal.ok()) return 1;
    PipeConsole &console = terminal.console();
    g_drain = &terminal.drain();
    const int out_fd = terminal.out_fd();
    static DulmBuilderDesc desc = lines_descriptor();
    frame_bench::start_engine(&desc);
    const bool curses = frame_bench::curses_wanted(argc, argv);
    std::printf("%-32s %-8s %10s %10s", "scene", "size", "dulm us", "dulm B");
    if (curses) std::printf(" %10s %10s %8s", "curses us", "curses B", "ratio");
    std::printf("\n");
    frame_bench::for_each_size(only_size, [&](int w, int h, const char *size) {
        for (const Scene &s : frame_bench::make_scenes(w, h - 1)) {
            if (only && !std::strstr(s.name, only)) continue;
            const Result d =
                frame_bench::median_of_three([&] { return dulm_run(console, s, w, h, true); });
            Result c{};
            if (curses)
                c = frame_bench::median_of_three(
                    [&] { return frame_bench::curses_run(s, w, h, out_fd, settled); });
            print_row(s.name, size, d, curses ? &c : nullptr);
            if (std::strcmp(s.name, "row in a big buffer") == 0) {
                // The same frames from a builder that does not say which rows it changed.
                const Result all = frame_bench::median_of_three(
                    [&] { return dulm_run(console, s, w, h, false); });
                print_row("  the same, rows not noted", size, all, curses ? &c : nullptr);
            }
        }
    });
    frame_bench::note_curses_skipped();
    dulm_destroy_registry();
    return 0;
}
