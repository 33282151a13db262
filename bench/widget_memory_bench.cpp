// Widget memory benchmark: what a widget holds, as the process's resident memory shows it.
//   N Texts               N default 8x1 Texts made with dulm_create_object, each set a text
//                         and placed on a row of the 200x60 screen, then one frame; against
//                         ncurses' N newwin(1, 8) each written its text (VmRSS growth / N)
//   log of 10000 rows     a ScrollContainer of 10,000 one-row Texts of 198 columns, each
//                         given a 198-character line, placed in content cells, the log shown
//                         at its bottom; its peak memory (VmHWM growth) against one copy of
//                         its cells (10,000 x 198 x 40 bytes)
// Every figure comes from a fresh child process, so none sees another's heap; each is the
// median of three runs.
//   build/native/bench/widget_memory_bench
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "frame_runs.h"
#include "pipe_terminal.h"

#ifdef DULM_BENCH_NCURSES
#include "curses_terminal.h"
#endif

namespace {

constexpr int kW = 200, kH = 60, kRuns = 3;

// A field of /proc/self/status, in KiB.
long status_kib(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') v = std::atol(line + n + 1);
    std::fclose(f);
    return v;
}

// Runs `measure` in a child process; what it gives (bytes), or -1.
double in_child(const std::function<double()> &measure) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double v = measure();
        if (write(fds[1], &v, sizeof v) != sizeof v) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double v = -1;
    if (read(fds[0], &v, sizeof v) != sizeof v) v = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return v;
}

double median_in_children(const std::function<double()> &measure) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) runs.push_back(in_child(measure));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// The engine started on a drained pipe of the benchmark's size.
struct Engine {
    frame_bench::PipeTerminal terminal;
    Engine() {
        terminal.console().set_size(kW, kH);
        frame_bench::start_engine();
        dulm_init_scene("bench");
        dulm_select_scene("bench");
    }
    ~Engine() { dulm_destroy_registry(); }
};

// Bytes of resident memory a Text adds, with n of them.
double dulm_texts(int n) {
    Engine engine;
    dulm_main_loop();
    const long before = status_kib("VmRSS");
    for (int k = 0; k < n; ++k) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "bench", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(uid, k % 25 * 8, k / 25 % (kH - 1), 8, 1);
        char t[16];
        std::snprintf(t, sizeof t, "%8d", k);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), t);
    }
    dulm_main_loop();
    return double(status_kib("VmRSS") - before) * 1024 / n;
}

// Peak bytes of the log over one copy of its cells.
double dulm_log(int rows) {
    Engine engine;
    dulm_main_loop();
    const long before = status_kib("VmHWM");
    const int sc = dulm_create_object("dulm", "ScrollContainerBuilder", "bench", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(sc, 0, 0, kW, kH - 1);
    DulmObject *log = dulm_get_object_addr_by_uid(sc);
    const std::string line(198, 'x');
    for (int k = 0; k < rows; ++k) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "bench", 0, 0, 0, 0);
        dulm_set_buffer_parent("bench", uid, sc);
        dulm_set_buffer_layout_rect_by_uid(uid, 0, k, 198, 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), line.c_str());
    }
    dulm_scroll_container_set_content_size(log, 198, rows);
    dulm_scroll_container_set_offset(log, 0, rows);
    dulm_main_loop();
    dulm_main_loop();
    return double(status_kib("VmHWM") - before) * 1024;
}

#ifdef DULM_BENCH_NCURSES
double curses_windows(int n) {
    frame_bench::PipeTerminal terminal;
    frame_bench::CursesTerminal curses(terminal.out_fd(), kW, kH);
    doupdate();
    const long before = status_kib("VmRSS");
    std::vector<WINDOW *> windows;
    for (int k = 0; k < n; ++k) {
        WINDOW *w = newwin(1, 8, k / 25 % (kH - 1), k % 25 * 8);
        char t[16];
        std::snprintf(t, sizeof t, "%8d", k);
        mvwaddnstr(w, 0, 0, t, 8);
        wnoutrefresh(w);
        windows.push_back(w);
    }
    doupdate();
    const double per = double(status_kib("VmRSS") - before) * 1024 / n;
    for (WINDOW *w : windows) delwin(w);
    return per;
}
#endif

}  // namespace

int main() {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    std::printf("%-44s %12s %12s  %s\n", "scene", "dulm B", "ncurses B", "ratio and target");
    std::fflush(stdout);
    for (int n : {1000, 20000}) {
        const double d = median_in_children([n] { return dulm_texts(n); });
#ifdef DULM_BENCH_NCURSES
        const double c = median_in_children([n] { return curses_windows(n); });
#else
        const double c = 0;
#endif
        char name[64];
        std::snprintf(name, sizeof name, "an 8x1 Text, %d of them (per Text)", n);
        std::printf("%-44s %12.0f %12.0f", name, d, c);
        if (c > 0) std::printf("  %.2f x newwin(1,8)%s", d / c, n == 20000 ? (d / c <= 1.5 ? " <= 1.5 ok" : " <= 1.5 MISSED") : "");
        std::printf("\n");
        std::fflush(stdout);
    }
    constexpr int kRows = 10000;
    const double cells = double(kRows) * 198 * sizeof(DulmCell);
    const double peak = median_in_children([] { return dulm_log(kRows); });
    const double limit = 1.25 * cells + 20.0 * 1024 * 1024;
    std::printf("%-44s %12.0f %12s  %.2f x its cells (%.0f B); <= 1.25x + 20 MiB %s\n",
                "log of 10000 198-column Texts (peak)", peak, "-", peak / cells, cells,
                peak <= limit ? "ok" : "MISSED");
#ifndef DULM_BENCH_NCURSES
    std::printf("(ncurses side skipped: ncursesw development files were not found when the "
                "benchmark was built)\n");
#endif
    return 0;
}
