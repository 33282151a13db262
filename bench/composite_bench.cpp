// Compositor benchmark: composite plus render per frame, for standard scenes at 80x24 and
// 200x60 in true colour, on a real scene of buffers (cells set directly, no builders
// drawing). Output goes through the real console layer to /dev/null.
//
// Writers note the cells they change, as the content pass does, and each frame composites
// the way the frame loop would: one changed buffer partially, several through their damage,
// none not at all.
//   every cell changes     one screen-sized opaque buffer gets new cells        one buffer
//   one row changes        a status row among 20 rows on a background           one buffer
//   one character typed    an input line on a form                              one buffer
//   dashboard              12 panels, 3 change each frame (about 5 %)           several
//   scattered dashboard    title bar and six framed boxes; fields in four       several
//                          boxes change each frame (rows apart, ~5 % of cells)
//   row in a big buffer    one row changes inside one screen-sized buffer       one buffer
//   typing in a big buffer one character typed inside a screen-sized buffer     one buffer
//   many-buffer dashboard  hundreds of one-row field buffers, a few change      several
//   nothing changes        100 widgets; the frame only checks the hit map       none
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/scene/buffer_extra.h"
#include "engine/dulm.h"
#include "engine/compose/compositor_internal.h"
#include "engine/dulm_plugin.h"
#include "platform/posix_console.h"

namespace {

DulmRgb rgb(unsigned r, unsigned g, unsigned b) {
    return DulmRgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

const DulmRgb kFg = rgb(220, 180, 120);
const DulmRgb kBg = rgb(20, 40, 60);
const DulmRgb kPanel = rgb(40, 60, 90);

void *bench_create(void *, DulmObject *) {
    static int state;
    return &state;
}
void bench_destroy(void *) {}
int bench_handle_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
DulmCell *bench_draw(DulmObject *, DulmBuffer *) { return nullptr; }

DulmBuilderDesc make_descriptor() {
    DulmBuilderDesc d{};
    d.abi_version = 1;
    d.struct_size = sizeof(DulmBuilderDesc);
    d.namespace_name = "bench";
    d.builder_name = "cells";
    d.version = "1.0";
    d.author = "bench";
    d.create = bench_create;
    d.destroy = bench_destroy;
    d.handle_input = bench_handle_input;
    d.draw = bench_draw;
    return d;
}

// A buffer at (x, y) of w x h cells filled with one glyph; returns it.
DulmBuffer *add_buffer(int x, int y, int w, int h, char ch, DulmRgb bg, int z) {
    int uid = dulm_object_create_ex("bench", "cells", "bench", 0, 0, 0, 0, 0);
    if (uid <= 0) return nullptr;
    if (z) dulm_set_buffer_z_index("bench", uid, z);
    DulmBuffer *b = dulm_find_buffer_by_uid(uid);
    int64_t n = int64_t(w) * h;
    b->pixels = static_cast<DulmCell *>(dulm_malloc(size_t(n) * sizeof(DulmCell)));
    for (int64_t i = 0; i < n; ++i) dulm_cell_init_char(&b->pixels[i], ch, kFg, bg, 1, 1);
    b->pixels_owned = 1;
    dulm::extra(b).pixel_count = n;
    b->width = w;
    b->height = h;
    b->margin_left = x;
    b->margin_top = y;
    return b;
}

// Writes a text at (x, y) of the buffer and notes the cells it wrote.
void put_text(DulmBuffer *b, int x, int y, const char *s) {
    int used = dulm_cells_put_text(b->pixels, b->width, b->height, x, y, b->width - x, s, kFg,
                                   kPanel, 1, 1);
    dulm_buffer_note_damage(b, x, y, x + (used > 0 ? used : 1), y + 1);
}

using Changed = std::vector<DulmBuffer *>;

struct Bench {
    DulmScene *scene = nullptr;
    std::vector<DulmBuffer *> buffers;
    std::vector<std::vector<DulmCell>> pool;  // prepared frames for full churn
    // Changes the scene for frame i: the buffers whose cells changed (empty: the frame
    // would not composite).
    void (*change)(Bench &, int frame, Changed &changed) = nullptr;
};

void churn(Bench &b, int frame, Changed &changed) {
    DulmBuffer *buf = b.buffers[0];
    const std::vector<DulmCell> &src = b.pool[size_t(frame) % b.pool.size()];
    std::memcpy(buf->pixels, src.data(), src.size() * sizeof(DulmCell));
    dulm_buffer_note_all_damage(buf);
    changed.push_back(buf);
}

void setup_churn(Bench &b, int w, int h) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    std::mt19937 rng(42);
    b.pool.assign(4, std::vector<DulmCell>(size_t(w) * h));
    for (auto &frame : b.pool)
        for (DulmCell &c : frame)
            dulm_cell_init_char(&c, 33 + int(rng() % 94),
                                rgb(rng() % 256, rng() % 256, rng() % 256),
                                rgb(rng() % 256, rng() % 256, rng() % 256), 1, 1);
    b.change = churn;
}

void status_row(Bench &b, int frame, Changed &changed) {
    DulmBuffer *row = b.buffers[1 + 10];
    char line[64];
    std::snprintf(line, sizeof line, "status: frame %08d ok", frame);
    put_text(row, 0, 0, line);
    changed.push_back(row);
}

void setup_rows(Bench &b, int w, int h) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    for (int i = 0; i < 20; ++i) {
        DulmBuffer *row = add_buffer(2, 1 + i * (h - 2) / 20, w - 4, 1, ' ', kPanel, 1);
        put_text(row, 0, 0, "a row of text that stays the same");
        b.buffers.push_back(row);
    }
    b.change = status_row;
}

void typing(Bench &b, int frame, Changed &changed) {
    DulmBuffer *input = b.buffers[1];
    int x = frame % input->width;
    char ch[2] = {char('a' + (frame / input->width + x) % 26), 0};
    put_text(input, x, 0, ch);
    changed.push_back(input);
}

void setup_typing(Bench &b, int w, int h) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    b.buffers.push_back(add_buffer(2, h - 2, w - 4, 1, ' ', kPanel, 1));
    b.change = typing;
}

void dashboard(Bench &b, int frame, Changed &changed) {
    for (int k = 0; k < 3; ++k) {
        DulmBuffer *panel = b.buffers[1 + size_t(frame * 3 + k) % 12];
        char line[32];
        std::snprintf(line, sizeof line, "value %6d", frame * 7 + k);
        put_text(panel, 1, panel->height / 2, line);
        put_text(panel, 1, panel->height / 2 + 1, line);
        changed.push_back(panel);
    }
}

void setup_dashboard(Bench &b, int w, int h) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    int pw = w / 4, ph = h / 3;
    for (int i = 0; i < 12; ++i) {
        DulmBuffer *p = add_buffer((i % 4) * pw, (i / 4) * ph, pw - 1, ph - 1, '.', kPanel, 1);
        put_text(p, 1, 0, "panel");
        b.buffers.push_back(p);
    }
    b.change = dashboard;
}

// A title bar and six framed boxes over a background; every frame rewrites four fields,
// every other row, in four of the boxes.
void scattered(Bench &b, int frame, Changed &changed) {
    for (int k = 0; k < 4; ++k) {
        DulmBuffer *box = b.buffers[2 + size_t(frame + k) % 6];
        const int width = box->width - 4 < 24 ? box->width - 4 : 24;
        for (int f = 0; f < 4; ++f) {
            char line[64];
            std::snprintf(line, sizeof line, "field %d: %-14d", f, frame * 31 + k * 7 + f);
            line[width > 0 ? width : 0] = 0;
            put_text(box, 2, 2 + 2 * f, line);
        }
        changed.push_back(box);
    }
}

void setup_scattered(Bench &b, int w, int h) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    DulmBuffer *title = add_buffer(0, 0, w, 1, ' ', kPanel, 1);
    put_text(title, 1, 0, "scattered dashboard");
    b.buffers.push_back(title);
    const int bw = w / 3, bh = (h - 1) / 2;
    for (int i = 0; i < 6; ++i) {
        DulmBuffer *box = add_buffer((i % 3) * bw, 1 + (i / 3) * bh, bw - 1, bh - 1, ' ', kPanel, 1);
        for (int x = 0; x < box->width; ++x) {
            put_text(box, x, 0, "-");
            put_text(box, x, box->height - 1, "-");
        }
        b.buffers.push_back(box);
    }
    b.change = scattered;
}

// One screen-sized buffer over a background; `big_row` changes one of its rows,
// `big_typing` one character.
void big_row(Bench &b, int frame, Changed &changed) {
    DulmBuffer *big = b.buffers[1];
    char line[64];
    std::snprintf(line, sizeof line, "status: frame %08d ok", frame);
    put_text(big, 0, big->height / 2, line);
    changed.push_back(big);
}

void big_typing(Bench &b, int frame, Changed &changed) {
    DulmBuffer *big = b.buffers[1];
    int x = frame % big->width;
    char ch[2] = {char('a' + (frame / big->width + x) % 26), 0};
    put_text(big, x, big->height - 2, ch);
    changed.push_back(big);
}

void setup_big(Bench &b, int w, int h, void (*change)(Bench &, int, Changed &)) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    DulmBuffer *big = add_buffer(0, 0, w, h, ' ', kPanel, 1);
    for (int y = 0; y < h; y += 2) put_text(big, 1, y, "a line of text in a big buffer");
    b.buffers.push_back(big);
    b.change = change;
}

void setup_big_row(Bench &b, int w, int h) { setup_big(b, w, h, big_row); }
void setup_big_typing(Bench &b, int w, int h) { setup_big(b, w, h, big_typing); }

// Hundreds of one-row field buffers over a background; five change every frame.
void many_fields(Bench &b, int frame, Changed &changed) {
    const size_t fields = b.buffers.size() - 1;
    for (int k = 0; k < 5; ++k) {
        DulmBuffer *field = b.buffers[1 + size_t(frame * 5 + k) * 7 % fields];
        char line[32];
        std::snprintf(line, sizeof line, "%8d", frame * 13 + k);
        put_text(field, 0, 0, line);
        changed.push_back(field);
    }
}

void setup_many_fields(Bench &b, int w, int h) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    const int per_row = w / 10;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < per_row; ++x)
            b.buffers.push_back(add_buffer(x * 10, y, 9, 1, ' ', kPanel, 1));
    b.change = many_fields;
}

void nothing(Bench &, int, Changed &) {}

void setup_widgets(Bench &b, int w, int h) {
    b.buffers.push_back(add_buffer(0, 0, w, h, ' ', kBg, 0));
    for (int i = 0; i < 100; ++i)
        b.buffers.push_back(add_buffer((i % 10) * (w / 10), (i / 10) * (h / 10), w / 10 - 1, 1,
                                       'w', kPanel, 1));
    b.change = nothing;
}

struct Result {
    double us_per_frame;
    double composite_us;  // the composite's share
    double bytes_per_frame;
};

Result run(void (*setup)(Bench &, int, int), int w, int h, int frames) {
    if (dulm_get_scene("bench")) dulm_free_scene("bench");
    dulm_init_scene("bench");
    Bench b;
    b.scene = dulm_get_scene("bench");
    dulm_registry.term_width = w;
    dulm_registry.term_height = h;
    setup(b, w, h - 1);
    dulm_renderer_invalidate_all();
    dulm_render_streaming(dulm_composite_scene(b.scene), nullptr, nullptr);
    uint64_t bytes = 0;
    double us = 0, composite_us = 0;
    Changed changed;
    std::vector<int32_t> uids;
    for (int i = 0; i < frames + 3; ++i) {
        changed.clear();
        b.change(b, i, changed);
        const bool composite = !changed.empty();
        auto t0 = std::chrono::steady_clock::now();
        auto tc = t0;
        if (composite) {
            DulmFinalBuffer *f = nullptr;
            if (changed.size() == 1) {
                f = dulm_composite_buffer_partial(b.scene, changed[0]);
            } else {
                uids.clear();
                for (DulmBuffer *c : changed) uids.push_back(c->object->uid);
                f = dulm_composite_scene_changes(b.scene, uids.data(), int(uids.size()));
            }
            tc = std::chrono::steady_clock::now();
            dulm_render_streaming(f, nullptr, nullptr);
        } else {
            dulm_hit_map_build(b.scene);  // what a frame without changes does
            tc = std::chrono::steady_clock::now();
        }
        auto t1 = std::chrono::steady_clock::now();
        if (i < 3) continue;  // warm up
        us += std::chrono::duration<double, std::micro>(t1 - t0).count();
        composite_us += std::chrono::duration<double, std::micro>(tc - t0).count();
        if (composite) bytes += dulm_renderer_get_last_frame_bytes();
    }
    return Result{us / frames, composite_us / frames, double(bytes) / frames};
}

}  // namespace

int main() {
    setenv("COLORTERM", "truecolor", 1);  // measured as on a terminal that shows true colour
    setenv("TERM", "xterm-256color", 1);  // the terminal the ncurses side is given
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        std::perror("/dev/null");
        return 1;
    }
    dulm::PosixConsole console(null_fd, null_fd);
    dulm::set_console(&console);
    dulm_init_registry();
    static DulmBuilderDesc desc = make_descriptor();
    dulm_register_builder(&desc);
    DulmRenderPolicy unicode = {1, 0, 1, 1, 1, 1, 1};
    dulm_renderer_set_policy(&unicode);

    struct Scene {
        const char *name;
        void (*setup)(Bench &, int, int);
        int frames;
    } scenes[] = {
        {"every cell changes", setup_churn, 2000},
        {"one row of text changes", setup_rows, 100000},
        {"one character typed", setup_typing, 100000},
        {"dashboard, 3 of 12 panels", setup_dashboard, 20000},
        {"scattered dashboard", setup_scattered, 20000},
        {"row in a big buffer", setup_big_row, 100000},
        {"typing in a big buffer", setup_big_typing, 100000},
        {"many-buffer dashboard", setup_many_fields, 20000},
        {"nothing changes, 100 widgets", setup_widgets, 100000},
    };
    const int sizes[][2] = {{80, 24}, {200, 60}};
    std::printf("%-30s %-8s %12s %14s %14s\n", "scene", "size", "us/frame", "composite us",
                "bytes/frame");
    for (const Scene &s : scenes)
        for (const auto &sz : sizes) {
            Result r = run(s.setup, sz[0], sz[1], s.frames);
            char size[16];
            std::snprintf(size, sizeof size, "%dx%d", sz[0], sz[1]);
            std::printf("%-30s %-8s %12.3f %14.3f %14.1f\n", s.name, size, r.us_per_frame,
                        r.composite_us, r.bytes_per_frame);
        }
    dulm_destroy_registry();
    dulm::set_console(nullptr);
    close(null_fd);
    return 0;
}
