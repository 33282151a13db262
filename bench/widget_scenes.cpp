// The widget frame benchmark's scenes, each on a background Text that fills the screen:
//   one-row Text change         20 one-row Texts; one of them gets a new text
//   ListView selection moves    a screen-sized ListView of 500 items; the selection moves
//                               by one within the visible rows (two rows change, no scroll)
//   38-row Text, one row        a Text of 38 lines (fewer on a short screen); one line
//                               changes
//   dashboard in boxes          a title Text and six Boxes holding 42 one-row field Texts;
//                               every field gets a new value
//   70 / 200 / 1,000 widgets    70, 200 or 1,000 one-row Texts (past the screen's rows below
//                               it); every one gets a new text
//   one of N one-row Texts      N = 100 to 20,000 Texts in rows of 10-cell Texts (those past
//                               the screen's rows lie below it); one shown Text changes
//   972-Text dashboard          six Boxes holding 486 label and 486 value Texts as their
//                               children (those that do not fit lie below the screen); 75
//                               shown values change
//   ScrollContainer scrolls     a screen-sized ScrollContainer of N one-row Texts; its offset
//                               moves by one row (ncurses: a pad, one prefresh)
//   Boxes nested D deep         D Boxes each the child of the last, a Text in the deepest
//                               changes (ncurses: a chain of derwins)
//   first frame                 the 972-Text dashboard from program start to its first frame
//   one of 60 one-row Texts     60 one-row Texts; one changes, or one gains a typed character
//   screen-sized Text           one Text of full-width lines filling the screen; one changes
//   a log grows by one row      a screen-sized ScrollContainer of N default one-row Texts
//                               gains one at its bottom, its content grows by the row and its
//                               offset goes to the bottom (ncurses: a scrollok stdscr that
//                               scrolls by a line); or with its content size set once
#include <algorithm>
#include <cstdio>

#include "widget_scenes.h"

namespace frame_bench {

namespace {

const Colours kScreen{254, 17};  // light grey on dark blue
const Colours kPanel{223, 24};   // beige on steel blue
const Colours kTitle{231, 88};   // white on dark red

WidgetPlan text(int x, int y, int w, int h, Colours c, std::string t, int parent = -1) {
    return WidgetPlan{WidgetKind::Text, x, y, w, h, c, std::move(t), {}, parent};
}

Target kNcurses(double limit, bool every_size = false) { return Target{nullptr, limit, every_size}; }

WidgetPlan background(int w, int h) { return text(0, 0, w, h, kScreen, ""); }

const char *kOneRow = "one-row Text change";

// A Text's new row as ncurses writes it: the text, and blanks to the widget's width.
std::string whole_row(std::string text, int width) {
    if (int(text.size()) < width) text.resize(size_t(width), ' ');
    return text;
}

WidgetScene one_row(int w, int h) {
    WidgetScene s{kOneRow, {background(w, h)}, {}, 20000, {kNcurses(0.5)}};
    for (int i = 0; i < 20; ++i)
        s.widgets.push_back(text(2, 1 + i * (h - 2) / 20, w - 4, 1, kPanel,
                                 "a row of text that stays the same"));
    s.frame = [width = w - 4](int frame, std::vector<SetterCall> *calls,
                              std::vector<Edit> *edits) {
        char line[64];
        std::snprintf(line, sizeof line, "status: frame %08d ok", frame);
        if (calls) calls->push_back(SetterCall{11, line});
        if (edits) edits->push_back(Edit{11, 0, 0, whole_row(line, width)});
    };
    return s;
}

std::string item_label(int k) {
    char label[32];
    std::snprintf(label, sizeof label, "item %03d of the list", k);
    return label;
}

// The selection after `step` moves: 0, 1, ... up to the last visible row and back.
int bounce(int step, int rows) {
    if (rows < 2) return 0;
    const int period = 2 * (rows - 1), t = step % period;
    return t < rows ? t : period - t;
}

WidgetScene list_move(int w, int h) {
    WidgetScene s{"ListView selection moves", {background(w, h)}, {}, 20000, {{kOneRow, 3}}};
    WidgetPlan list{WidgetKind::ListView, 2, 1, w - 4, h - 2, kListBody, "items", {}, -1};
    for (int k = 0; k < 500; ++k) list.items.push_back(item_label(k));
    s.widgets.push_back(list);
    const int visible = h - 4, inner = w - 6;
    s.frame = [visible, inner](int frame, std::vector<SetterCall> *calls,
                               std::vector<Edit> *edits) {
        const int from = bounce(frame, visible), to = bounce(frame + 1, visible);
        if (calls) calls->push_back(SetterCall{1, {}, to});
        if (!edits) return;
        auto row = [inner](const char *marker, int k) {
            std::string r = std::string(marker).append(item_label(k));
            r.resize(size_t(std::max(inner, 0)), ' ');
            return r;
        };
        edits->push_back(Edit{1, 1 + from, 1, row("  ", from), kListBody});
        edits->push_back(Edit{1, 1 + to, 1, row("> ", to), kListSelected});
    };
    return s;
}

std::string text_line(int k) {
    char line[64];
    std::snprintf(line, sizeof line, "line %02d  a line of a longer text that stays", k);
    return line;
}

std::string status_line(int k, int frame) {
    char line[64];
    std::snprintf(line, sizeof line, "line %02d  status: frame %08d ok", k, frame);
    return line;
}

WidgetScene text_row(int w, int h) {
    const int rows = std::min(38, h - 2), changing = rows / 2;
    WidgetScene s{"38-row Text, one row changes", {background(w, h)}, {}, 20000, {{kOneRow, 3}}};
    std::string body;
    for (int k = 0; k < rows; ++k) body.append(k ? "\n" : "").append(text_line(k));
    s.widgets.push_back(text(2, 1, w - 4, rows, kPanel, body));
    // The text before and after the changing line.
    std::string head, tail;
    for (int k = 0; k < rows; ++k) {
        if (k < changing) head.append(text_line(k)).append("\n");
        if (k > changing) tail.append("\n").append(text_line(k));
    }
    s.frame = [head, tail, changing, width = w - 4](int frame, std::vector<SetterCall> *calls,
                                                    std::vector<Edit> *edits) {
        const std::string line = status_line(changing, frame);
        if (calls) calls->push_back(SetterCall{1, std::string(head).append(line).append(tail)});
        if (edits) edits->push_back(Edit{1, changing, 0, whole_row(line, width)});
    };
    return s;
}

constexpr int kBoxes = 6, kFieldsPerBox = 7;

std::string field_text(int f, int frame) {
    char t[40];
    std::snprintf(t, sizeof t, "field %d: %8d", f % kFieldsPerBox, frame * 31 + f * 7);
    return t;
}

// Widgets: the background, the title, six boxes, then the fields box by box.
WidgetScene boxed_dashboard(int w, int h) {
    WidgetScene s{"dashboard in boxes", {background(w, h)}, {}, 5000, {kNcurses(0.75)}};
    s.widgets.push_back(text(0, 0, w, 1, kTitle, " dashboard: six boxes, 42 fields"));
    const int bw = w / 3, bh = (h - 1) / 2;
    for (int i = 0; i < kBoxes; ++i) {
        char title[16];
        std::snprintf(title, sizeof title, "box %d", i + 1);
        s.widgets.push_back(WidgetPlan{WidgetKind::Box, (i % 3) * bw, 1 + (i / 3) * bh, bw - 1,
                                       bh - 1, kPanel, title, {}, -1});
    }
    for (int i = 0; i < kBoxes; ++i) {
        const WidgetPlan box = s.widgets[size_t(2 + i)];
        for (int f = 0; f < kFieldsPerBox; ++f)
            s.widgets.push_back(text(box.x + 2, box.y + 1 + f * (box.h - 2) / kFieldsPerBox,
                                     std::min(box.w - 4, 18), 1, kPanel,
                                     field_text(i * kFieldsPerBox + f, -1)));
    }
    s.frame = [](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
        for (int f = 0; f < kBoxes * kFieldsPerBox; ++f) {
            const std::string t = field_text(f, frame);
            if (calls) calls->push_back(SetterCall{2 + kBoxes + f, t});
            if (edits) edits->push_back(Edit{2 + kBoxes + f, 0, 0, t});
        }
    };
    return s;
}

WidgetScene many_rows(int w, int h, int count, const char *name) {
    WidgetScene s{name, {background(w, h)}, {}, 5000, {kNcurses(1)}};
    const int per_row = w / 8;
    for (int k = 0; k < count; ++k)
        s.widgets.push_back(text((k % per_row) * 8, 1 + k / per_row, 7, 1, kPanel,
                                 "      0"));
    s.frame = [count](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
        for (int k = 0; k < count; ++k) {
            char t[16];
            std::snprintf(t, sizeof t, "%7d", (frame * 7 + k * 13) % 10000000);
            if (calls) calls->push_back(SetterCall{1 + k, t});
            if (edits) edits->push_back(Edit{1 + k, 0, 0, t});
        }
    };
    return s;
}

// The name of a scene of n widgets.
std::string counted(const char *format, int n) {
    char name[96];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

const char *const kFewTexts = "one of 100 one-row Texts changes";

// n one-row Texts 9 cells wide, ten cells apart, in rows from row 1 (past the screen's last
// row they lie below it); frame i changes one of those shown.
WidgetScene one_of_many(int w, int h, int n) {
    WidgetScene s{counted("one of %d one-row Texts changes", n), {background(w, h)}, {}, 20000, {}};
    if (n >= 1000) s.targets.push_back(kNcurses(1));
    if (n >= 20000) s.targets.push_back({kFewTexts, 3});
    const int per_row = std::max(w / 10, 1);
    for (int k = 0; k < n; ++k)
        s.widgets.push_back(text((k % per_row) * 10, 1 + k / per_row, 9, 1, kPanel,
                                 counted("text %04d", k % 10000)));
    const int shown = std::min(n, per_row * std::max(h - 1, 1));
    s.frame = [shown](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
        const int k = int((int64_t(frame) * 7919) % shown);
        const std::string t = counted("%9d", frame);
        if (calls) calls->push_back(SetterCall{1 + k, t});
        if (edits) edits->push_back(Edit{1 + k, 0, 0, t});
    };
    return s;
}

// Six Boxes, 81 label and value pairs in each as the Box's children, in columns of 11
// cells; pairs that do not fit in a Box lie below the screen. Frame i changes 75 shown
// values.
WidgetScene dashboard_972(int w, int h) {
    WidgetScene s{"972-Text dashboard in six Boxes, 75 values change", {background(w, h)}, {},
                  2000, {kNcurses(0.75, true)}};
    s.widgets.push_back(text(0, 0, w, 1, kTitle, " dashboard: six boxes, 972 texts"));
    const int bw = w / 3, bh = (h - 1) / 2;
    std::vector<int> shown;  // the value Texts on the screen
    for (int i = 0; i < kBoxes; ++i) {
        const int box = int(s.widgets.size());
        const WidgetPlan b{WidgetKind::Box, (i % 3) * bw, 1 + (i / 3) * bh, bw - 1, bh - 1,
                           kPanel, counted("box %d", i + 1), {}, -1};
        s.widgets.push_back(b);
        const int rows = std::max(b.h - 2, 1), columns = (b.w - 2) / 11;
        for (int p = 0; p < 81; ++p) {
            const int c = p / rows, fits = c < columns;
            const int x = b.x + 1 + (fits ? c * 11 : 0), y = fits ? b.y + 1 + p % rows : h + p;
            s.widgets.push_back(text(x, y, 4, 1, kPanel, counted("f%02d:", p), box));
            if (fits) shown.push_back(int(s.widgets.size()));
            s.widgets.push_back(text(x + 4, y, 6, 1, kPanel, "     0", box));
        }
    }
    s.frame = [shown](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
        for (int j = 0; j < 75; ++j) {
            const int k = shown[size_t((int64_t(frame) * 75 + j) % int64_t(shown.size()))];
            const std::string t = counted("%6d", (frame * 31 + k * 7) % 1000000);
            if (calls) calls->push_back(SetterCall{k, t});
            if (edits) edits->push_back(Edit{k, 0, 0, t});
        }
    };
    return s;
}

// A screen-sized ScrollContainer without a frame holding n one-row Texts; frame i moves
// its offset by one row, down to the last and back.
WidgetScene scrolled(int w, int h, int n) {
    WidgetScene s{counted("ScrollContainer of %d rows scrolls by one", n), {}, {}, 5000, {}};
    if (n >= 1000) s.targets.push_back(kNcurses(1.5));
    if (n >= 10000) s.targets.push_back({"ScrollContainer of 100 rows scrolls by one", 1.5});
    s.layout = CursesLayout::Pad;
    s.widgets.push_back(WidgetPlan{WidgetKind::ScrollContainer, 0, 0, w, h, kPanel, "", {}, -1});
    for (int k = 0; k < n; ++k)
        s.widgets.push_back(text(0, k, w, 1, k % 2 ? kPanel : kScreen,
                                 counted("row %05d of the scrolled list", k), 0));
    const int range = std::max(n - h, 0);
    s.frame = [range](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *) {
        if (calls) calls->push_back(SetterCall{0, {}, -1, bounce(frame + 1, range + 1)});
    };
    return s;
}

// d Boxes each the child of the last, each one cell inside its parent while that leaves
// room, then on it; a Text in the deepest changes.
WidgetScene nested(int w, int h, int d) {
    WidgetScene s{counted("Boxes nested %d deep, the deepest Text changes", d), {background(w, h)},
                  {}, 20000, {}};
    if (d == 400) s.targets.push_back(kNcurses(1.5));
    if (d == 1000) s.targets.push_back({"Boxes nested 100 deep, the deepest Text changes", 12});
    s.layout = CursesLayout::Nested;
    WidgetPlan box{WidgetKind::Box, 0, 0, w, h, kPanel, "", {}, -1};
    for (int k = 0; k < d; ++k) {
        if (box.w >= 28 && box.h >= 5) box.x += 1, box.y += 1, box.w -= 2, box.h -= 2;
        box.parent = k == 0 ? -1 : int(s.widgets.size()) - 1;
        s.widgets.push_back(box);
    }
    const int deepest = int(s.widgets.size()) - 1, tw = std::min(box.w - 2, 24);
    s.widgets.push_back(text(box.x + 1, box.y + 1, tw, 1, kTitle, "deepest", deepest));
    s.frame = [k = deepest + 1, tw](int frame, std::vector<SetterCall> *calls,
                                    std::vector<Edit> *edits) {
        const std::string t = counted("frame %08d", frame);
        if (calls) calls->push_back(SetterCall{k, t});
        if (edits) edits->push_back(Edit{k, 0, 0, whole_row(t, tw)});
    };
    return s;
}

// 60 one-row Texts in columns filling the screen; frame i changes one, or types one
// character into the one in the middle (the text grows by a character, and starts again
// when it fills the Text).
WidgetScene sixty_rows(int w, int h, bool typing) {
    WidgetScene s{typing ? "one character typed into one of 60 Texts" : "one of 60 one-row Texts changes",
                  {background(w, h)}, {}, 20000, {kNcurses(0.5)}};
    const int columns = (60 + std::max(h, 1) - 1) / std::max(h, 1), rows = (60 + columns - 1) / columns;
    const int tw = w / columns - 1;
    for (int k = 0; k < 60; ++k)
        s.widgets.push_back(text((k / rows) * (tw + 1), k % rows, tw, 1, kPanel,
                                 counted("text %02d that stays the same", k)));
    if (typing) {
        const std::string typed(size_t(std::max(tw, 1)), 'x');
        s.frame = [typed, tw](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
            const int n = frame % int(typed.size()) + 1;
            if (calls) calls->push_back(SetterCall{31, typed.substr(0, size_t(n))});
            if (!edits) return;
            if (n == 1)
                edits->push_back(Edit{31, 0, 0, whole_row("x", tw)});
            else
                edits->push_back(Edit{31, 0, n - 1, "x"});
        };
        return s;
    }
    s.frame = [tw](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits) {
        const int k = 1 + (frame * 7) % 60;
        const std::string t = counted("status: frame %08d ok", frame);
        if (calls) calls->push_back(SetterCall{k, t});
        if (edits) edits->push_back(Edit{k, 0, 0, whole_row(t, tw)});
    };
    return s;
}

// One Text of h lines each w characters wide; frame i changes the middle line.
WidgetScene screen_text(int w, int h) {
    WidgetScene s{"one line of a screen-sized Text changes", {background(w, h)}, {}, 20000,
                  {{"one of 60 one-row Texts changes", 2}}};
    auto line = [w](int k, int frame) {
        std::string l = frame < 0 ? text_line(k) : status_line(k, frame);
        return whole_row(l, w).substr(0, size_t(w));
    };
    std::string head, tail;
    const int changing = h / 2;
    for (int k = 0; k < h; ++k) {
        if (k < changing) head.append(line(k, -1)).append("\n");
        if (k > changing) tail.append("\n").append(line(k, -1));
    }
    s.widgets.push_back(text(0, 0, w, h, kPanel, head + line(changing, -1) + tail));
    s.frame = [head, tail, changing, line](int frame, std::vector<SetterCall> *calls,
                                           std::vector<Edit> *edits) {
        const std::string l = line(changing, frame);
        if (calls) calls->push_back(SetterCall{1, std::string(head).append(l).append(tail)});
        if (edits) edits->push_back(Edit{1, changing, 0, l});
    };
    return s;
}

const char *const kLog1000 = "log grows a row: ScrollContainer of 1000 rows";

// A screen-sized ScrollContainer without a frame holding n default one-row Texts; frame i
// adds the Text of row n + i at its bottom and shows the bottom. Growing, the content is as
// tall as the rows and grows by each, and the rows are placed in content cells (fractions
// of a growing size would move them); set once, the content holds every row the run can
// add and the rows are placed by add_object_at.
WidgetScene log_rows(int w, int h, int n, bool growing) {
    constexpr int kFrames = 2000;
    const int content = growing ? n : n + kFrames;
    WidgetScene s{growing ? counted("log grows a row: ScrollContainer of %d rows", n)
                          : counted("log of %d rows grows a row, content size fixed", n),
                  {}, {}, kFrames, {}};
    if (n == 1000 && growing) s.targets.push_back(kNcurses(1.5));
    if (n == 10000) s.targets.push_back({kLog1000, 1.5});
    s.layout = CursesLayout::Log;
    s.rows_in_cells = growing;
    s.widgets.push_back(WidgetPlan{WidgetKind::ScrollContainer, 0, 0, w, h, {-1, -1}, "", {}, -1});
    s.widgets[0].content_h = content;
    for (int k = 0; k < n; ++k)
        s.widgets.push_back(text(0, k, w, 1, {-1, -1}, counted("log row %06d: an event was noted", k), 0));
    // ncurses writes the new line from the call itself (a log window has no rows of its own).
    s.frame = [n, h, growing](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *) {
        const int row = n + frame;
        SetterCall c{0, counted("log row %06d: an event was noted", row), -1, std::max(row + 1 - h, 0)};
        c.add_row = row;
        if (growing) c.content_h = row + 1;
        if (calls) calls->push_back(c);
    };
    return s;
}

}  // namespace

Widget curses_widget(const WidgetPlan &plan) {
    Widget wd{plan.x, plan.y, plan.w, plan.h, plan.colours,
              std::vector<std::string>(size_t(std::max(plan.h, 0)), std::string(size_t(std::max(plan.w, 0)), ' '))};
    auto put = [&](int row, int col, const std::string &t) {
        if (row < 0 || row >= plan.h) return;
        std::string &r = wd.rows[size_t(row)];
        for (size_t i = 0; i < t.size() && col + int(i) < plan.w; ++i) r[size_t(col) + i] = t[i];
    };
    auto frame = [&] {
        if (plan.w < 2 || plan.h < 2) return;
        std::string edge(size_t(plan.w), '-');
        edge.front() = edge.back() = '+';
        put(0, 0, edge);
        put(plan.h - 1, 0, edge);
        for (int y = 1; y + 1 < plan.h; ++y) put(y, 0, "|"), put(y, plan.w - 1, "|");
        put(0, 2, plan.text);
    };
    switch (plan.kind) {
    case WidgetKind::Text: {
        int row = 0;
        size_t at = 0;
        while (row < plan.h && at <= plan.text.size()) {
            const size_t end = std::min(plan.text.find('\n', at), plan.text.size());
            put(row++, 0, plan.text.substr(at, end - at));
            at = end + 1;
        }
        break;
    }
    case WidgetKind::Box: frame(); break;
    case WidgetKind::ScrollContainer: break;  // its children cover it
    case WidgetKind::ListView: {
        frame();
        const int n = int(plan.items.size()), rows = std::max(plan.h - 2, 0);
        const int first = plan.at_end ? std::max(n - rows, 0) : 0, selected = plan.at_end ? n - 1 : 0;
        for (int r = 0; r < rows && first + r < n; ++r)
            put(r + 1, 1, std::string(first + r == selected ? "> " : "  ").append(plan.items[size_t(first + r)]));
        break;
    }
    case WidgetKind::TextArea: {  // framed, its last lines
        WidgetPlan titled = plan;
        titled.kind = WidgetKind::Box;
        titled.text = "TextArea";
        wd = curses_widget(titled);
        const int rows = std::max(plan.h - 2, 0);
        size_t start = plan.text.size();
        int shown = 0;
        while (shown < rows && start > 0) {
            const size_t lf = start > 1 ? plan.text.rfind('\n', start - 2) : std::string::npos;
            ++shown;
            start = lf == std::string::npos ? 0 : lf + 1;
            if (lf == std::string::npos) break;
        }
        for (int r = 0; r < shown; ++r) {
            const size_t end = std::min(plan.text.find('\n', start), plan.text.size());
            put(r + 1, 1, plan.text.substr(start, end - start));
            start = end + 1;
        }
        break;
    }
    }
    return wd;
}

std::vector<WidgetScene> make_widget_scenes(int w, int h) {
    std::vector<WidgetScene> all = {one_row(w, h),
                                    list_move(w, h),
                                    text_row(w, h),
                                    boxed_dashboard(w, h),
                                    many_rows(w, h, 70, "70 one-row widgets change"),
                                    many_rows(w, h, 200, "200 one-row widgets change"),
                                    many_rows(w, h, 1000, "1,000 one-row widgets change")};
    for (int n : {100, 1000, 5000, 20000}) all.push_back(one_of_many(w, h, n));
    all.push_back(dashboard_972(w, h));
    for (int n : {100, 1000, 10000}) all.push_back(scrolled(w, h, n));
    for (int d : {50, 100, 400, 1000}) all.push_back(nested(w, h, d));
    WidgetScene start = dashboard_972(w, h);
    start.name = "first frame of the 972-Text dashboard, from start";
    start.first_frame = true;
    start.frames = 20;
    start.targets = {kNcurses(2)};
    all.push_back(std::move(start));
    all.push_back(sixty_rows(w, h, false));
    all.push_back(sixty_rows(w, h, true));
    all.push_back(screen_text(w, h));
    for (int n : {1000, 10000}) all.push_back(log_rows(w, h, n, true));
    all.push_back(log_rows(w, h, 10000, false));
    add_log_scenes(all, w, h);
    add_default_text_scenes(all, w, h);
    return all;
}

}  // namespace frame_bench
