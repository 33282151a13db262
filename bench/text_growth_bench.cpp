// Text growth benchmark: TextArea and Input frames over very large texts, on a 120x40
// pseudo-terminal whose output is drained and dropped. Each figure is one call or one whole
// main_loop() frame (content pass, composite, render), in milliseconds:
//   set text       the setter itself (it copies the text and counts its lines)
//   first frame    the frame after the text was set (it measures the cursor's line)
//   edit           a typed character at the cursor, then a frame
//   edit at start  a typed character before the whole text (moves every byte), then a frame
//   scroll         a wheel turn (or a cursor step in an Input), then a frame
//   focus          the focus taken away or given back, then a frame
// Then keys on one line of 10^7 wide glyphs (no two ASCII bytes in a row), the cursor at its
// end: Left, Right, a typed character and Backspace, each followed by a frame.
// Keys and wheel turns are handed to the widget's input slot as the frame's routing would.
#include <fcntl.h>
#include <sys/ioctl.h>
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

#include "engine/dulm.h"
#include "platform/posix_console.h"

namespace {

constexpr int kCols = 120, kRows = 40;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A pseudo-terminal of 120x40 whose output a thread reads and drops.
struct Terminal {
    int master = -1, slave = -1;
    std::atomic<bool> done{false};
    std::thread drain;

    bool open() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return false;
        winsize ws{};
        ws.ws_row = kRows;
        ws.ws_col = kCols;
        ioctl(slave, TIOCSWINSZ, &ws);
        drain = std::thread([this] {
            char buf[65536];
            while (!done.load() && read(master, buf, sizeof buf) > 0) {
            }
        });
        return true;
    }
    ~Terminal() {
        done = true;
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
        if (drain.joinable()) drain.join();
    }
};

struct Widget {
    int uid;
    DulmObject *obj;
};

// Hands one event to the widget as the frame's routing would: a result marks it for redraw.
void deliver(const Widget &w, DulmInputEvent &ev) {
    if (w.obj->builder->desc->handle_input(w.obj, 1, 1, &ev)) dulm_buffer_mark_redraw_by_uid(w.uid);
}

void key(const Widget &w, int code, const char *text = "") {
    DulmKeyEvent k{};
    k.btn = k.code = code;
    k.has_event = 1;
    std::snprintf(k.text, sizeof k.text, "%s", text);
    DulmMouseEvent m{};
    DulmInputEvent ev{};
    ev.keyboard = &k;
    ev.mouse = &m;
    deliver(w, ev);
}

void wheel(const Widget &w, int kind) {
    DulmKeyEvent k{};
    DulmMouseEvent m{};
    m.event = kind;
    m.col = m.row = 5;
    m.has_event = 1;
    DulmInputEvent ev{};
    ev.keyboard = &k;
    ev.mouse = &m;
    deliver(w, ev);
}

// Frames that wrote nothing to the terminal: a step that should have changed the picture
// did not, and its figure is marked.
int g_silent_frames = 0;

// The mean time of `n` rounds of `step` followed by one frame.
template <class Step>
double frames(int n, Step step, bool shows = true) {
    double ms = 0;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        step(i);
        dulm_main_loop();
        ms += ms_since(t0);
        if (shows && dulm_renderer_get_last_frame_bytes() == 0) ++g_silent_frames;
    }
    return ms / n;
}

Widget place(const char *builder, int x, int y, int width, int height) {
    const int uid = dulm_create_object("dulm", builder, "bench", 1.0f, 1.0f, 0.0f, 0.0f);
    dulm_set_buffer_layout_rect_by_uid(uid, x, y, width, height);
    return {uid, dulm_get_object_addr_by_uid(uid)};
}

// The widget under test, focused, and a one-cell Text in the corner that takes the focus
// when the widget gives it up.
struct Scene {
    Widget w, other;
    Scene(const char *builder, int height) {
        dulm_init_scene("bench");
        dulm_select_scene("bench");
        w = place(builder, 0, 0, kCols, height);
        other = place("TextBuilder", kCols - 1, kRows - 1, 1, 1);
        dulm_scene_set_focus("bench", w.uid);
        dulm_main_loop();
    }
    ~Scene() { dulm_free_scene("bench"); }
    void focus(bool on) { dulm_scene_set_focus("bench", on ? w.uid : other.uid); }
};

void row(const char *name, double set, double first, double edit, double edit_start,
         double scroll, double focus) {
    std::printf("%-26s %9.1f %11.1f %8.3f %13.3f %8.3f %8.3f\n", name, set, first, edit,
                edit_start, scroll, focus);
    std::fflush(stdout);
}

void textarea_case(const char *name, const std::string &text) {
    Scene scene("TextAreaBuilder", kRows);
    const Widget &w = scene.w;
    auto t0 = Clock::now();
    dulm_textarea_set_text(w.obj, text.c_str());
    const double set = ms_since(t0);
    t0 = Clock::now();
    dulm_main_loop();
    const double first = ms_since(t0);
    const double edit = frames(20, [&](int) { key(w, 'x', "x"); });
    const double scroll = frames(20, [&](int i) {
        wheel(w, i % 2 ? DULM_MOUSE_WHEEL_BACK : DULM_MOUSE_WHEEL_FORWARD);
    });
    const double focus = frames(20, [&](int i) { scene.focus(i % 2); });
    key(w, 'x', "x");  // the view back to the cursor
    dulm_main_loop();
    // Page Up to the first line and Home: the cursor before the whole text.
    const int64_t lines = 1 + std::count(text.begin(), text.end(), '\n');
    for (int64_t k = 0; k < lines / (kRows - 2) + 2; ++k) key(w, 33);
    key(w, 36);
    dulm_main_loop();
    const double edit_start = frames(5, [&](int) { key(w, 'y', "y"); });
    row(name, set, first, edit, edit_start, scroll, focus);
}

void input_case(const char *name, const std::string &text) {
    Scene scene("InputBuilder", 3);
    const Widget &w = scene.w;
    auto t0 = Clock::now();
    dulm_input_set_text(w.obj, text.c_str());
    const double set = ms_since(t0);
    t0 = Clock::now();
    dulm_main_loop();
    const double first = ms_since(t0);
    const double edit = frames(20, [&](int) { key(w, 'x', "x"); });
    const double scroll = frames(20, [&](int i) { key(w, i % 2 ? 39 : 37); });
    // The Input draws the same with or without the focus.
    const double focus = frames(20, [&](int i) { scene.focus(i % 2); }, false);
    key(w, 36);
    dulm_main_loop();
    const double edit_start = frames(5, [&](int) { key(w, 'y', "y"); });
    row(name, set, first, edit, edit_start, scroll, focus);
}

// Keys on one long line of wide glyphs, the cursor at its end.
void wide_keys_case(const char *name, const char *builder, int height,
                    int (*set_text)(DulmObject *, const char *), const std::string &text) {
    Scene scene(builder, height);
    const Widget &w = scene.w;
    set_text(w.obj, text.c_str());
    dulm_main_loop();
    const double left = frames(10, [&](int) { key(w, 37); });
    const double right = frames(10, [&](int) { key(w, 39); });
    const double typed = frames(10, [&](int) { key(w, 0x4E2D, "\xE4\xB8\xAD"); });
    const double backspace = frames(10, [&](int) { key(w, 8); });
    std::printf("%-26s %8.3f %8.3f %8.3f %10.3f\n", name, left, right, typed, backspace);
    std::fflush(stdout);
}

}  // namespace

int main() {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    Terminal term;
    if (!term.open()) {
        std::perror("pseudo-terminal");
        return 1;
    }
    dulm::PosixConsole console(term.slave, term.slave);
    dulm::set_console(&console);
    dulm_init_registry();
    dulm_register_standart_builders();

    std::printf("%-26s %9s %11s %8s %13s %8s %8s   (ms)\n", "case", "set text", "first frame",
                "edit", "edit at start", "scroll", "focus");
    std::string lines;
    lines.reserve(size_t(10'000'000) * 8);
    for (int i = 0; i < 10'000'000; ++i) lines += i % 7 ? "line of\n" : "a line!\n";
    lines.pop_back();
    textarea_case("TextArea, 10M lines", lines);
    lines.clear();
    lines.shrink_to_fit();
    const std::string one_line(size_t(100) << 20, 'a');
    textarea_case("TextArea, one 100 MB line", one_line);
    input_case("Input, 100 MB", one_line);

    std::printf("\n%-26s %8s %8s %8s %10s   (ms)\n", "keys on a long wide line", "left",
                "right", "typed", "backspace");
    std::string wide;
    wide.reserve(size_t(10'000'000) * 3);
    for (int i = 0; i < 10'000'000; ++i) wide += i % 2 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";
    wide_keys_case("TextArea, 10^7 glyphs", "TextAreaBuilder", kRows, dulm_textarea_set_text,
                   wide);
    wide_keys_case("Input, 10^7 glyphs", "InputBuilder", 3, dulm_input_set_text, wide);

    if (g_silent_frames)
        std::printf("%d frames that should have drawn wrote nothing\n", g_silent_frames);
    dulm_destroy_registry();
    dulm::set_console(nullptr);
    return 0;
}
