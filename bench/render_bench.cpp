// Renderer benchmark: time and bytes per frame for full-screen churn, one changed row,
// a typing cursor and an unchanged screen, at 80x24 and 200x60, in true colour.
//
// Each frame writes the scene's changes into a final buffer (the compositor's part,
// marking the rows it wrote) and renders it; output goes through the real console
// layer to /dev/null. "tracked" frames tell the renderer which rows were written,
// "untracked" frames make it key every row.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "engine/render/renderer_internal.h"
#include "platform/posix_console.h"

namespace {

DulmRgb rgb(int r, int g, int b) {
    return DulmRgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// Colours that need true colour (no standard or palette colour near them).
const DulmRgb kFg = rgb(220, 180, 120);
const DulmRgb kBg = rgb(20, 40, 60);

struct Frame {
    int w, h;
    std::vector<DulmCell> cells;
    std::vector<uint8_t> dirty;
    DulmFinalBuffer fb{};

    Frame(int width, int height, bool tracked)
        : w(width), h(height), cells(static_cast<size_t>(width) * height), dirty(height, 1) {
        for (DulmCell &c : cells) dulm_cell_init_char(&c, ' ', kFg, kBg, 1, 1);
        fb = DulmFinalBuffer{cells.data(), w, h, 1, tracked ? 1 : 0,
                             tracked ? dirty.data() : nullptr};
    }
    void text(int x, int y, const char *s) {
        dulm_cells_put_text(cells.data(), w, h, x, y, w - x, s, kFg, kBg, 1, 1);
        dulm_final_buffer_mark_rows(&fb, y, y + 1);
    }
};

// A scene changes the frame before each render.
struct Scene {
    const char *name;
    void (*prepare)(Frame &, std::vector<std::vector<DulmCell>> &pool);
    void (*change)(Frame &, const std::vector<std::vector<DulmCell>> &pool, int frame);
    int frames;
};

void no_pool(Frame &, std::vector<std::vector<DulmCell>> &) {}

// Full churn: every cell gets another random glyph and random colours. The frames are
// made beforehand and copied in, as a full composite copies whole rows.
void churn_prepare(Frame &f, std::vector<std::vector<DulmCell>> &pool) {
    std::mt19937 rng(42);
    pool.assign(4, std::vector<DulmCell>(f.cells.size()));
    for (auto &frame : pool)
        for (DulmCell &c : frame)
            dulm_cell_init_char(&c, 33 + static_cast<int>(rng() % 94),
                                rgb(rng() % 256, rng() % 256, rng() % 256),
                                rgb(rng() % 256, rng() % 256, rng() % 256), 1, 1);
}

void churn_change(Frame &f, const std::vector<std::vector<DulmCell>> &pool, int frame) {
    std::memcpy(f.cells.data(), pool[static_cast<size_t>(frame) % pool.size()].data(),
                f.cells.size() * sizeof(DulmCell));
    dulm_final_buffer_mark_rows(&f.fb, 0, f.h);
}

// One row of text changes: a status line with a counter.
void row_change(Frame &f, const std::vector<std::vector<DulmCell>> &, int frame) {
    char line[64];
    std::snprintf(line, sizeof line, "status: frame %08d ok", frame);
    f.text(2, f.h / 2, line);
}

// One character typed: the next column of an input line gets a new letter.
void typing_change(Frame &f, const std::vector<std::vector<DulmCell>> &, int frame) {
    int span = f.w - 4;
    int x = 2 + frame % span;
    char ch[2] = {static_cast<char>('a' + (frame / span + x) % 26), 0};
    f.text(x, f.h - 2, ch);
}

// A list scrolls by one row: rows of text and blanks in two alternating colour pairs move
// up or down a row, so every row is rewritten whole. The list's rows are made beforehand
// and copied in, as the compositor copies a scrolled child's rows.
constexpr int kListRows = 1000;
const DulmRgb kAltFg = rgb(250, 230, 200);
const DulmRgb kAltBg = rgb(40, 90, 140);

void list_prepare(Frame &f, std::vector<std::vector<DulmCell>> &pool) {
    pool.assign(1, std::vector<DulmCell>(static_cast<size_t>(f.w) * kListRows));
    DulmCell *cells = pool[0].data();
    for (int k = 0; k < kListRows; ++k) {
        const DulmRgb fg = k % 2 ? kAltFg : kFg, bg = k % 2 ? kAltBg : kBg;
        DulmCell *row = cells + static_cast<size_t>(k) * f.w;
        for (int x = 0; x < f.w; ++x) dulm_cell_init_char(&row[x], ' ', fg, bg, 1, 1);
        char line[64];
        std::snprintf(line, sizeof line, "row %05d of the scrolled list", k);
        dulm_cells_put_text(row, f.w, 1, 0, 0, f.w, line, fg, bg, 1, 1);
    }
}

void list_change(Frame &f, const std::vector<std::vector<DulmCell>> &pool, int frame) {
    const int range = kListRows - f.h;
    const int top = frame / range % 2 ? range - frame % range : frame % range;
    std::memcpy(f.cells.data(), pool[0].data() + static_cast<size_t>(top) * f.w,
                f.cells.size() * sizeof(DulmCell));
    dulm_final_buffer_mark_rows(&f.fb, 0, f.h);
}

void nothing_change(Frame &, const std::vector<std::vector<DulmCell>> &, int) {}

struct Result {
    double us_per_frame;
    double bytes_per_frame;
};

Result run(const Scene &scene, int w, int h, bool tracked) {
    Frame f(w, h - 1, tracked);  // the final buffer leaves the console's last row free
    std::vector<std::vector<DulmCell>> pool;
    scene.prepare(f, pool);
    dulm_renderer_invalidate_all();
    dulm_render_streaming(&f.fb, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {  // warm up
        scene.change(f, pool, i);
        dulm_render_streaming(&f.fb, nullptr, nullptr);
    }
    uint64_t bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < scene.frames; ++i) {
        scene.change(f, pool, i + 3);
        dulm_render_streaming(&f.fb, nullptr, nullptr);
        bytes += dulm_renderer_get_last_frame_bytes();
    }
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    return Result{us / scene.frames, static_cast<double>(bytes) / scene.frames};
}

}  // namespace

int main(int argc, char **argv) {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    const char *only = argc > 1 ? argv[1] : nullptr;  // run only scenes whose name has this
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        std::perror("/dev/null");
        return 1;
    }
    dulm::PosixConsole console(null_fd, null_fd);
    dulm::set_console(&console);
    DulmRenderPolicy unicode = {1, 0, 1, 1, 1, 1, 1};
    dulm_renderer_set_policy(&unicode);

    const Scene scenes[] = {
        {"every cell changes", churn_prepare, churn_change, 2000},
        {"one row of text changes", no_pool, row_change, 200000},
        {"a list scrolls by one", list_prepare, list_change, 20000},
        {"one character typed", no_pool, typing_change, 200000},
        {"nothing changes", no_pool, nothing_change, 200000},
    };
    const int sizes[][2] = {{80, 24}, {200, 60}};

    std::printf("%-26s %-8s %-10s %14s %16s\n", "scene", "size", "rows", "us/frame",
                "bytes/frame");
    for (const Scene &s : scenes) {
        if (only && !std::strstr(s.name, only)) continue;
        for (const auto &sz : sizes) {
            for (bool tracked : {true, false}) {
                Result r = run(s, sz[0], sz[1], tracked);
                char size[16];
                std::snprintf(size, sizeof size, "%dx%d", sz[0], sz[1]);
                std::printf("%-26s %-8s %-10s %14.3f %16.1f\n", s.name, size,
                            tracked ? "tracked" : "untracked", r.us_per_frame,
                            r.bytes_per_frame);
            }
        }
    }
    std::printf("(the frame loop renders nothing when nothing changed; the renderer alone "
                "still writes its closing reset)\n");
    dulm::set_console(nullptr);
    close(null_fd);
    return 0;
}
