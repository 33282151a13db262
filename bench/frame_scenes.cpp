// The frame benchmark's scenes: what is on screen and what each frame changes.
//   one row of text changes   20 one-row widgets on a background; a status row changes
//   one character typed       an input line; one character typed per frame
//   row in a big buffer       one row changes inside one screen-sized widget
//   scattered dashboard       a title bar and six framed boxes holding 42 one-row fields,
//                             every field's value changes each frame
//   every cell changes        one screen-sized widget, new glyphs and colours everywhere
//   nothing changes           100 or 5,000 one-row widgets, no edits
#include <algorithm>
#include <cstdio>
#include <random>

#include "frame_scenes.h"
#include "engine/render/colour_internal.h"

namespace frame_bench {

namespace {

const Colours kScreen{254, 17};  // light grey on dark blue
const Colours kPanel{223, 24};   // beige on steel blue
const Colours kTitle{231, 88};   // white on dark red

Widget blank(int x, int y, int w, int h, Colours c) {
    return Widget{x, y, w, h, c, std::vector<std::string>(size_t(h), std::string(size_t(w), ' '))};
}

void put(Widget &wd, int row, int col, const std::string &text) {
    std::string &r = wd.rows[size_t(row)];
    for (size_t i = 0; i < text.size() && col + int(i) < wd.w; ++i) r[size_t(col) + i] = text[i];
}

void status_row(const Scene &, int frame, std::vector<Edit> &out) {
    char line[64];
    std::snprintf(line, sizeof line, "status: frame %08d ok", frame);
    out.push_back(Edit{11, 0, 0, line});
}

Scene one_row(int w, int h) {
    Scene s{"one row of text changes", {}, {}, status_row, 20000};
    s.widgets.push_back(blank(0, 0, w, h, kScreen));
    for (int i = 0; i < 20; ++i) {
        Widget row = blank(2, 1 + i * (h - 2) / 20, w - 4, 1, kPanel);
        put(row, 0, 0, "a row of text that stays the same");
        s.widgets.push_back(row);
    }
    return s;
}

void typed(const Scene &s, int frame, std::vector<Edit> &out) {
    const int width = s.widgets[1].w;
    const int x = frame % width;
    out.push_back(Edit{1, 0, x, std::string(1, char('a' + (frame / width + x) % 26))});
}

Scene typing(int w, int h) {
    Scene s{"one character typed", {}, {}, typed, 20000};
    s.widgets.push_back(blank(0, 0, w, h, kScreen));
    s.widgets.push_back(blank(2, h - 2, w - 4, 1, kPanel));
    return s;
}

void big_row_edit(const Scene &s, int frame, std::vector<Edit> &out) {
    char line[64];
    std::snprintf(line, sizeof line, "status: frame %08d ok", frame);
    out.push_back(Edit{1, s.widgets[1].h / 2, 0, line});
}

Scene big_row(int w, int h) {
    Scene s{"row in a big buffer", {}, {}, big_row_edit, 20000};
    s.widgets.push_back(blank(0, 0, w, h, kScreen));
    Widget big = blank(0, 0, w, h, kPanel);
    for (int y = 0; y < h; y += 2) put(big, y, 1, "a line of text in a big buffer");
    s.widgets.push_back(big);
    return s;
}

constexpr int kBoxes = 6, kFieldsPerBox = 7;

// Widgets: the background, the title, six boxes, then the fields box by box.
void fields_edit(const Scene &, int frame, std::vector<Edit> &out) {
    for (int f = 0; f < kBoxes * kFieldsPerBox; ++f) {
        char value[16];
        std::snprintf(value, sizeof value, "%8d", frame * 31 + f * 7);
        out.push_back(Edit{2 + kBoxes + f, 0, 10, value});
    }
}

Scene dashboard(int w, int h) {
    Scene s{"scattered dashboard", {}, {}, fields_edit, 5000};
    s.widgets.push_back(blank(0, 0, w, h, kScreen));
    Widget title = blank(0, 0, w, 1, kTitle);
    put(title, 0, 1, "scattered dashboard");
    s.widgets.push_back(title);
    const int bw = w / 3, bh = (h - 1) / 2;
    for (int i = 0; i < kBoxes; ++i) {
        Widget box = blank((i % 3) * bw, 1 + (i / 3) * bh, bw - 1, bh - 1, kPanel);
        box.rows.front() = box.rows.back() = std::string(size_t(box.w), '-');
        for (int y = 1; y + 1 < box.h; ++y) box.rows[size_t(y)].front() = box.rows[size_t(y)].back() = '|';
        s.widgets.push_back(box);
    }
    for (int i = 0; i < kBoxes; ++i) {
        const Widget &box = s.widgets[size_t(2 + i)];
        for (int f = 0; f < kFieldsPerBox; ++f) {
            Widget field = blank(box.x + 2, box.y + 1 + f * (box.h - 2) / kFieldsPerBox,
                                 std::min(box.w - 4, 18), 1, kPanel);
            char label[16];
            std::snprintf(label, sizeof label, "field %d:", f);
            put(field, 0, 0, label);
            s.widgets.push_back(field);
        }
    }
    return s;
}

void no_edits(const Scene &, int, std::vector<Edit> &) {}

Scene churn(int w, int h) {
    Scene s{"every cell changes", {}, {}, no_edits, 400};
    s.widgets.push_back(blank(0, 0, w, h, kScreen));
    std::mt19937 rng(42);
    s.churn.assign(4, std::vector<ChurnCell>(size_t(w) * size_t(h)));
    for (auto &frame : s.churn)
        for (ChurnCell &c : frame)
            c = ChurnCell{char(33 + rng() % 94), Colours{16 + int(rng() % 216), 16 + int(rng() % 216)}};
    return s;
}

Scene idle(int w, int h, int widgets, const char *name) {
    Scene s{name, {}, {}, no_edits, 20000};
    s.standard_text = true;
    s.widgets.push_back(blank(0, 0, w, h, kScreen));
    const int per_row = w / 8;
    for (int i = 0; i < widgets; ++i) {
        Widget wd = blank((i % per_row) * 8, (i / per_row) % h, 7, 1, kPanel);
        put(wd, 0, 0, "idle");
        s.widgets.push_back(wd);
    }
    return s;
}

}  // namespace

DulmRgb xterm_rgb(int index) { return dulm::palette256()[index]; }

DulmRgb true_colour(int index) {
    DulmRgb c = xterm_rgb(index);
    auto off = [](uint8_t v) { return uint8_t(v > 127 ? v - 13 : v + 13); };
    return DulmRgb{off(c.r), off(c.g), off(c.b)};
}

std::vector<Scene> make_scenes(int w, int h) {
    return {one_row(w, h),  typing(w, h), big_row(w, h), dashboard(w, h), churn(w, h),
            idle(w, h, 100, "nothing changes, 100 widgets"),
            idle(w, h, 5000, "nothing changes, 5000 widgets")};
}

}  // namespace frame_bench
