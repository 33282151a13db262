// The frames of bench/python_frames.py in a program of its own, with the engine linked in:
// the same 30-widget screen, one dulm_text_set_text() and one dulm_main_loop() per frame, on
// the terminal of standard output. python_frames.py starts it with `--serve FD` on its own
// terminal and asks for blocks of frames through the socket FD ("first count" per line,
// answered by the block's wall and processor seconds), alternating them with its own. Run alone it
// prints the microseconds per frame of three runs of 20,000 frames to standard error.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dulm.h"

namespace {

constexpr int kWidgets = 30, kTexts = 1024, kRows = 60;

struct Screen {
    std::vector<DulmObject *> objects;
    std::vector<std::string> texts;
};

// As python_frames.py makes it: three columns of ten one-row Texts.
Screen make_screen() {
    dulm_init_registry();
    dulm_register_standart_builders();
    dulm_init_scene("frames");
    Screen s;
    for (int k = 0; k < kWidgets; ++k) {
        const float top = float(1 + 2 * (k / 3)) / (kRows - 1), left = float(k % 3) / 3;
        const int uid = dulm_create_object("dulm", "TextBuilder", "frames", 0.3f,
                                           1.0f / (kRows - 1), top, left);
        DulmObject *obj = dulm_get_object_addr_by_uid(uid);
        dulm_text_set_fg(obj, 230, 230, 200);
        dulm_text_set_bg(obj, 20, 40, 80 + k);
        char text[32];
        std::snprintf(text, sizeof text, "field %02d", k);
        dulm_text_set_text(obj, text);
        s.objects.push_back(obj);
    }
    for (int i = 0; i < kTexts; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "value: %8d", int(i * 7919L % 100000000));
        s.texts.push_back(text);
    }
    dulm_select_scene("frames");
    for (int i = 0; i < 5; ++i) dulm_main_loop();  // the first frames draw everything
    return s;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Seconds {
    double wall, cpu;
};

// The time frames first .. first + count - 1 take.
Seconds run_block(const Screen &s, long first, long count) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = first; i < first + count; ++i) {
        dulm_text_set_text(s.objects[size_t(i % kWidgets)], s.texts[size_t(i % kTexts)].c_str());
        dulm_main_loop();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Seconds{wall, cpu_seconds() - c0};
}

int serve(int fd) {
    FILE *in = fdopen(fd, "r");
    FILE *out = in ? fdopen(dup(fd), "w") : nullptr;
    if (!out) return 1;
    const Screen s = make_screen();
    long first = 0, count = 0;
    while (std::fscanf(in, "%ld %ld", &first, &count) == 2) {
        const Seconds t = count > 0 ? run_block(s, first, count) : Seconds{0, 0};
        std::fprintf(out, "%.9f %.9f\n", t.wall, t.cpu);
        std::fflush(out);
    }
    dulm_destroy_registry();
    std::fclose(out);
    std::fclose(in);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(std::atoi(argv[2]));
    const Screen s = make_screen();
    for (int run = 0; run < 3; ++run)
        std::fprintf(stderr, "%.4f\n", run_block(s, long(run) * 20000, 20000).wall / 20000 * 1e6);
    dulm_destroy_registry();
    return 0;
}
