// Scenes of Texts made as most programs make them, setting no colour (their cells take the
// background of what lies below):
//   ScrollContainer of N default Texts   a screen-sized ScrollContainer without a frame, N
//                                        one-row Texts; its offset moves by one row
//                                        (ncurses: a pad, one prefresh)
//   972 default Texts as roots           six Boxes under 486 label and 486 value Texts that
//                                        are roots of their own; 75 values drawn at random
//                                        from those shown (75 apart) change
//   972 default Texts as Box children    the same with the Texts as the Boxes' children
//   first frame                          the dashboard as roots, from program start to its
//                                        first frame
//   first frame of 5,000 two-cell Texts  5,000 roots of two cells each, in rows of the screen
//                                        from the top, made in order (no z index set), from
//                                        program start to the first frame
// ncurses writes each Text in the colours of what lies below it.
#include <algorithm>
#include <cstdio>

#include "widget_scenes.h"

namespace frame_bench {

namespace {

const Colours kBlank{231, 16};      // the empty screen: white on black
const Colours kScrollBody{254, 234};  // the ScrollContainer's body
const Colours kBox{223, 24};        // the Boxes' colours, set as a theme would

WidgetPlan default_text(int x, int y, int w, std::string t, Colours below, int parent = -1) {
    WidgetPlan p{WidgetKind::Text, x, y, w, 1, below, std::move(t), {}, parent};
    p.default_colours = true;
    return p;
}

std::string counted(const char *format, int n) {
    char name[96];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

// 0, 1, ... `last` and back, by one a step.
int bounce(int step, int last) {
    if (last < 1) return 0;
    const int t = step % (2 * last);
    return t <= last ? t : 2 * last - t;
}

// A well-mixed number of (frame, j), the same for dulm and ncurses.
uint32_t mixed(int frame, int j) {
    uint64_t x = uint64_t(uint32_t(frame)) << 32 | uint32_t(j);
    x ^= x >> 33, x *= 0xff51afd7ed558ccdULL, x ^= x >> 33, x *= 0xc4ceb9fe1a85ec53ULL;
    return uint32_t(x ^ (x >> 33));
}

const char *const kFewRows = "ScrollContainer of 100 default Texts scrolls by one";

WidgetScene scrolled_default(int w, int h, int n) {
    WidgetScene s{counted("ScrollContainer of %d default Texts scrolls by one", n), {}, {}, 5000, {}};
    if (n >= 1000) s.targets.push_back(Target{nullptr, 1.5});
    if (n >= 10000) s.targets.push_back(Target{kFewRows, 1.5});
    s.layout = CursesLayout::Pad;
    s.widgets.push_back(WidgetPlan{WidgetKind::ScrollContainer, 0, 0, w, h, kScrollBody, "", {}, -1});
    for (int k = 0; k < n; ++k)
        s.widgets.push_back(default_text(0, k, w, counted("row %05d of the scrolled list", k),
                                         kScrollBody, 0));
    const int range = std::max(n - h, 0);
    s.frame = [range](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *) {
        if (calls) calls->push_back(SetterCall{0, {}, -1, bounce(frame + 1, range)});
    };
    return s;
}

constexpr int kBoxes = 6, kPairs = 81;

// A title, six Boxes, and in each Box 81 label and value pairs in columns of 11 cells, as
// roots or as the Box's children; pairs that do not fit lie below the screen.
WidgetScene default_dashboard(int w, int h, bool roots) {
    WidgetScene s{roots ? "972 default Texts as roots over six Boxes, 75 random values change"
                        : "972 default Texts as Box children, 75 random values change",
                  {}, {}, 2000, {Target{nullptr, 0.75, true}}};
    s.widgets.push_back(default_text(0, 0, w, " dashboard: six boxes, 972 texts", kBlank));
    const int bw = w / 3, bh = (h - 1) / 2;
    std::vector<int> boxes, shown;  // the Boxes, and the value Texts on the screen
    for (int i = 0; i < kBoxes; ++i) {
        boxes.push_back(int(s.widgets.size()));
        s.widgets.push_back(WidgetPlan{WidgetKind::Box, (i % 3) * bw, 1 + (i / 3) * bh, bw - 1,
                                       bh - 1, kBox, counted("box %d", i + 1), {}, -1});
    }
    for (int i = 0; i < kBoxes; ++i) {
        const WidgetPlan b = s.widgets[size_t(boxes[size_t(i)])];
        const int parent = roots ? -1 : boxes[size_t(i)];
        const int rows = std::max(b.h - 2, 1), columns = (b.w - 2) / 11;
        for (int p = 0; p < kPairs; ++p) {
            const int c = p / rows, fits = c < columns;
            const int x = b.x + 1 + (fits ? c * 11 : 0), y = fits ? b.y + 1 + p % rows : h + p;
            s.widgets.push_back(default_text(x, y, 4, counted("f%02d:", p), kBox, parent));
            if (fits) shown.push_back(int(s.widgets.size()));
            s.widgets.push_back(default_text(x + 4, y, 6, "     0", kBox, parent));
        }
    }
    s.frame = [shown](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
        std::vector<bool> taken(shown.size());
        for (int j = 0; j < 75; ++j) {
            const uint32_t r = mixed(frame, j);
            size_t at = r % shown.size();  // 75 apart: the next one not taken
            while (taken[at]) at = (at + 1) % shown.size();
            taken[at] = true;
            const int k = shown[at];
            const std::string t = counted("%6d", int((r >> 8) % 1000000));
            if (calls) calls->push_back(SetterCall{k, t});
            if (edits) edits->push_back(Edit{k, 0, 0, t});
        }
    };
    return s;
}

// n Texts of two cells ("%02d" of their index), side by side from the top-left, a row of the
// screen after another.
WidgetScene two_cell_texts(int w, int h, int n) {
    WidgetScene s{counted("first frame of %d two-cell Texts, from start", n), {}, {}, 20,
                  {Target{nullptr, 1.5}}};
    const int per_row = std::max(w / 2, 1);
    for (int k = 0; k < n; ++k) {
        const int x = (k % per_row) * 2, y = k / per_row;
        s.widgets.push_back(default_text(x, y < h ? y : h, 2, counted("%02d", k % 100), kBlank));
    }
    s.first_frame = true;
    s.made_in_order = true;
    return s;
}

}  // namespace

void add_default_text_scenes(std::vector<WidgetScene> &all, int w, int h) {
    for (int n : {100, 1000, 10000}) all.push_back(scrolled_default(w, h, n));
    all.push_back(default_dashboard(w, h, true));
    all.push_back(default_dashboard(w, h, false));
    WidgetScene start = default_dashboard(w, h, true);
    start.name = "first frame of the 972 default-Text dashboard, from start";
    start.first_frame = true;
    start.frames = 20;
    start.targets = {Target{nullptr, 1.5}};
    all.push_back(std::move(start));
    all.push_back(two_cell_texts(w, h, 5000));
}

}  // namespace frame_bench
