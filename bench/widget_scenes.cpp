// The widget frame benchmark's scenes, each on a background Text that fills the screen:
//   one-row Text change         20 one-row Texts; one of them gets a new text
//   ListView selection moves    a screen-sized ListView of 500 items; the selection moves
//                               by one within the visible rows (two rows change, no scroll)
//   38-row Text, one row        a Text of 38 lines (fewer on a short screen); one line
//                               changes
//   dashboard in boxes          a title Text and six Boxes holding 42 one-row field Texts;
//                               every field gets a new value
//   70 / 200 one-row widgets    70 or 200 one-row Texts; every one gets a new text
#include <algorithm>
#include <cstdio>

#include "widget_scenes.h"

namespace frame_bench {

namespace {

const Colours kScreen{254, 17};  // light grey on dark blue
const Colours kPanel{223, 24};   // beige on steel blue
const Colours kTitle{231, 88};   // white on dark red

WidgetPlan text(int x, int y, int w, int h, Colours c, std::string t) {
    return WidgetPlan{WidgetKind::Text, x, y, w, h, c, std::move(t), {}};
}

WidgetPlan background(int w, int h) { return text(0, 0, w, h, kScreen, ""); }

const char *kOneRow = "one-row Text change";

// A Text's new row as ncurses writes it: the text, and blanks to the widget's width.
std::string whole_row(std::string text, int width) {
    if (int(text.size()) < width) text.resize(size_t(width), ' ');
    return text;
}

WidgetScene one_row(int w, int h) {
    WidgetScene s{kOneRow, {background(w, h)}, {}, 20000, nullptr, "<= 0.5"};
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
    WidgetScene s{"ListView selection moves", {background(w, h)}, {}, 20000, kOneRow, "<= 3"};
    WidgetPlan list{WidgetKind::ListView, 2, 1, w - 4, h - 2, kListBody, "items", {}};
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
    WidgetScene s{"38-row Text, one row changes", {background(w, h)}, {}, 20000, kOneRow, "<= 3"};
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
    WidgetScene s{"dashboard in boxes", {background(w, h)}, {}, 5000, nullptr, "<= 0.75"};
    s.widgets.push_back(text(0, 0, w, 1, kTitle, " dashboard: six boxes, 42 fields"));
    const int bw = w / 3, bh = (h - 1) / 2;
    for (int i = 0; i < kBoxes; ++i) {
        char title[16];
        std::snprintf(title, sizeof title, "box %d", i + 1);
        s.widgets.push_back(WidgetPlan{WidgetKind::Box, (i % 3) * bw, 1 + (i / 3) * bh, bw - 1,
                                       bh - 1, kPanel, title, {}});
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
    WidgetScene s{name, {background(w, h)}, {}, 5000, nullptr, "<= 1"};
    const int per_row = w / 8;
    for (int k = 0; k < count; ++k)
        s.widgets.push_back(text((k % per_row) * 8, 1 + (k / per_row) % (h - 1), 7, 1, kPanel,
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

// What a widget shows before the first frame, as rows of w characters.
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
    case WidgetKind::ListView:
        frame();
        for (int r = 0; r + 2 < plan.h && r < int(plan.items.size()); ++r)
            put(r + 1, 1, std::string(r == 0 ? "> " : "  ").append(plan.items[size_t(r)]));
        break;
    }
    return wd;
}

}  // namespace

std::vector<WidgetScene> make_widget_scenes(int w, int h) {
    return {one_row(w, h),
            list_move(w, h),
            text_row(w, h),
            boxed_dashboard(w, h),
            many_rows(w, h, 70, "70 one-row widgets change"),
            many_rows(w, h, 200, "200 one-row widgets change")};
}

Scene curses_scene(const WidgetScene &scene) {
    Scene s{scene.name, {}, {}, {}, scene.frames};
    for (const WidgetPlan &plan : scene.widgets) s.widgets.push_back(curses_widget(plan));
    s.edits = [frame = scene.frame](const Scene &, int i, std::vector<Edit> &out) {
        frame(i, nullptr, &out);
    };
    return s;
}

}  // namespace frame_bench
