// The widget frame benchmark's log scenes: a screen-sized read-only TextArea or ListView
// showing a log of N lines that grows by one line a frame, the program setting the whole
// text (set_text) or the whole list (set_items, then the last item selected) each frame, as
// it holds its log. ncurses writes the same log as its users do: the widget's inside is a
// scrollok window that scrolls by one row, the new line written on its last row (the
// ListView's old selection written plain above it, its footer on the frame).
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

#include "widget_scenes.h"

namespace frame_bench {

namespace {

std::string log_line(int k) {
    char line[80];
    std::snprintf(line, sizeof line, "%06d  request %d handled in %3d us, status ok", k,
                  k * 7 % 100000, k * 13 % 1000);
    return line;
}

// The log as the program holds it: the text (lines joined by line feeds) or the items, at
// `base` + frame + 1 lines for frame `frame` (a new run starts again from `base`).
struct Log {
    int base;
    std::string text;
    std::vector<size_t> ends;  // the text's length after each line
    std::deque<std::string> items;
    std::vector<const char *> pointers;

    void append(int k, bool as_items) {
        if (as_items) {
            items.push_back(log_line(k));
            pointers.push_back(items.back().c_str());
        } else {
            if (!ends.empty()) text.push_back('\n');
            text.append(log_line(k));
            ends.push_back(text.size());
        }
    }
    void hold(int lines, bool as_items) {
        if (as_items) {
            while (int(items.size()) > lines) items.pop_back(), pointers.pop_back();
            while (int(items.size()) < lines) append(int(items.size()), true);
        } else {
            if (int(ends.size()) > lines) {
                ends.resize(size_t(lines));
                text.resize(ends.back());
            }
            while (int(ends.size()) < lines) append(int(ends.size()), false);
        }
    }
};

const Colours kFooterColours{248, 235};

WidgetScene textarea_log(int w, int h, int n) {
    char name[96];
    std::snprintf(name, sizeof name, "TextArea log of %d lines, whole text set a row", n);
    WidgetScene s{name, {WidgetPlan{WidgetKind::Text, 0, 0, w, h, kListBody, "", {}, -1}}, {},
                  5000, {}};
    if (n >= 100000) s.targets.push_back(Target{nullptr, 3});
    s.layout = CursesLayout::WidgetLog;
    auto log = std::make_shared<Log>(Log{n, {}, {}, {}, {}});
    log->hold(n, false);
    WidgetPlan area{WidgetKind::TextArea, 0, 0, w, h, kListBody, log->text, {}, -1};
    area.at_end = true;
    s.widgets.push_back(std::move(area));
    s.frame = [log, n, last = std::max(h - 2, 1)](int frame, std::vector<SetterCall> *calls,
                                                  std::vector<Edit> *edits) {
        if (calls) {
            log->hold(n + frame + 1, false);
            SetterCall call{1, {}};
            call.log_text = &log->text;
            calls->push_back(call);
        }
        if (!edits) return;
        edits->push_back(Edit{1, -1, 0, {}});
        edits->push_back(Edit{1, last, 1, log_line(n + frame)});
    };
    return s;
}

WidgetScene listview_log(int w, int h, int n) {
    char name[96];
    std::snprintf(name, sizeof name, "ListView log of %d items, whole list set a row", n);
    WidgetScene s{name, {WidgetPlan{WidgetKind::Text, 0, 0, w, h, kListBody, "", {}, -1}}, {},
                  5000, {}};
    s.layout = CursesLayout::WidgetLog;
    auto log = std::make_shared<Log>(Log{n, {}, {}, {}, {}});
    log->hold(n, true);
    WidgetPlan list{WidgetKind::ListView, 0, 0, w, h, kListBody, "log", {}, -1};
    list.items.assign(log->items.begin(), log->items.end());
    list.at_end = true;
    s.widgets.push_back(std::move(list));
    const int visible = std::max(h - 2, 1);
    s.frame = [log, n, w, h, visible](int frame, std::vector<SetterCall> *calls,
                                      std::vector<Edit> *edits) {
        const int count = n + frame + 1;
        if (calls) {
            log->hold(count, true);
            SetterCall call{1, {}, count - 1};
            call.log_items = &log->pointers;
            calls->push_back(call);
        }
        if (!edits) return;
        edits->push_back(Edit{1, -1, 0, {}});
        edits->push_back(Edit{1, visible - 1, 1, "  " + log_line(count - 2), kListBody});
        edits->push_back(Edit{1, visible, 1, "> " + log_line(count - 1), kListSelected});
        char footer[64];
        std::snprintf(footer, sizeof footer, "%d-%d / %d", count - visible + 1, count, count);
        const int x = std::max(w - int(std::string(footer).size()) - 2, 2);
        edits->push_back(Edit{1, h - 1, x, footer, kFooterColours});
    };
    return s;
}

// A screen-sized Text holding a log of n lines, the whole text set each frame with a line
// added past its rows: nothing shown changes (ncurses draws nothing), so the frame costs
// what reading the text costs.
WidgetScene text_log(int w, int h, int n) {
    char name[96];
    std::snprintf(name, sizeof name, "Text log of %d lines, a line added below its rows", n);
    WidgetScene s{name, {WidgetPlan{WidgetKind::Text, 0, 0, w, h, kListBody, "", {}, -1}}, {},
                  5000, {}};
    auto log = std::make_shared<Log>(Log{n, {}, {}, {}, {}});
    log->hold(n, false);
    s.widgets.push_back(WidgetPlan{WidgetKind::Text, 0, 0, w, h, kListBody, log->text, {}, -1});
    s.frame = [log, n](int frame, std::vector<SetterCall> *calls, std::vector<Edit> *) {
        if (!calls) return;
        log->hold(n + frame + 1, false);
        SetterCall call{1, {}};
        call.log_text = &log->text;
        calls->push_back(call);
    };
    return s;
}

}  // namespace

void add_log_scenes(std::vector<WidgetScene> &all, int w, int h) {
    for (int n : {1000, 100000}) all.push_back(textarea_log(w, h, n));
    for (int n : {1000, 100000}) all.push_back(listview_log(w, h, n));
    for (int n : {1000, 100000}) all.push_back(text_log(w, h, n));
}

}  // namespace frame_bench
