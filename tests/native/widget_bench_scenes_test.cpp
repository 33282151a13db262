// The widget frame benchmark's scenes: made of standard widgets and driven by their setters,
// they show, frame after frame, the screen their ncurses side draws (the same glyphs where
// both draw alike: everywhere but a ListView's frame, and the ListView's changed rows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/vterm_screen.h"
#include "widget_objects.h"
#include "widget_scenes.h"

namespace {

using frame_bench::Edit;
using frame_bench::SetterCall;
using frame_bench::WidgetKind;
using frame_bench::WidgetScene;

// What ncurses is given: the widgets' rows, with every frame's edits written in, and a
// ScrollContainer's children (with the rows a log adds) shown from its offset.
struct CursesModel {
    const WidgetScene &scene;
    std::vector<frame_bench::Widget> widgets;
    std::vector<bool> scrolled;  // per widget: a ScrollContainer's child
    int offset = 0;
    explicit CursesModel(const WidgetScene &s) : scene(s) {
        for (const auto &plan : s.widgets) {
            widgets.push_back(frame_bench::curses_widget(plan));
            scrolled.push_back(plan.parent >= 0 &&
                               s.widgets[size_t(plan.parent)].kind == WidgetKind::ScrollContainer);
        }
    }
    void edit(const Edit &e) {
        if (e.row < 0) return scroll(widgets[size_t(e.widget)]);
        std::string &row = widgets[size_t(e.widget)].rows[size_t(e.row)];
        row.replace(size_t(e.col), e.text.size(), e.text);
    }
    // A log's inside moves up by one row; its last row is blank.
    static void scroll(frame_bench::Widget &wd) {
        for (int y = 1; y + 1 < wd.h; ++y) {
            const std::string below = y + 2 < wd.h ? wd.rows[size_t(y + 1)] : std::string(size_t(wd.w), ' ');
            wd.rows[size_t(y)].replace(1, size_t(wd.w - 2), below, 1, size_t(wd.w - 2));
        }
    }
    void call(const SetterCall &c) {
        if (c.offset_y >= 0) offset = c.offset_y;
        if (c.add_row < 0) return;
        frame_bench::WidgetPlan row{WidgetKind::Text, 0, c.add_row, scene.widgets[size_t(c.widget)].w, 1, {-1, -1}, c.text, {}, c.widget};
        widgets.push_back(frame_bench::curses_widget(row));
        scrolled.push_back(true);
    }
    // The screen's row y, the later widgets above the earlier ones.
    std::string row(int y, int w) const {
        std::string r(size_t(w), ' ');
        for (size_t i = 0; i < widgets.size(); ++i) {
            const frame_bench::Widget &wd = widgets[i];
            const int top = scrolled[i] ? wd.y - offset : wd.y;
            if (y >= top && y < top + wd.h)
                for (int x = 0; x < wd.w && wd.x + x < w; ++x)
                    r[size_t(wd.x + x)] = wd.rows[size_t(y - top)][size_t(x)];
        }
        return r;
    }
};

std::string screen_row(const dulm_test::VtermScreen &vt, int y, int w) {
    std::string r;
    for (int x = 0; x < w; ++x) {
        const std::string t = vt.cell(y, x).text;
        r += t.empty() ? " " : t;
    }
    return r;
}

class WidgetBenchScenes : public EngineTest {};

TEST_F(WidgetBenchScenes, EachFrameShowsWhatTheCursesSideDraws) {
    ASSERT_EQ(dulm_register_standart_builders(), 0);
    for (auto [w, h] : {std::pair{80, 24}, std::pair{200, 60}}) {
        fake_console_.set_window(w, h);
        for (const WidgetScene &s : frame_bench::make_widget_scenes(w, h - 1)) {
            // The larger scenes come from the generators the smaller ones check; a start is
            // the dashboard's scene.
            if (s.widgets.size() > 2000 || s.first_frame) continue;
            SCOPED_TRACE(s.name + " at " + std::to_string(w));
            ASSERT_EQ(dulm_init_scene("bench"), 0);
            ASSERT_EQ(dulm_select_scene("bench"), 0);
            const std::vector<DulmObject *> objects = frame_bench::add_widgets(s, "bench");
            bool has_list = false;
            for (const auto &plan : s.widgets) has_list |= plan.kind == WidgetKind::ListView;
            // A fresh terminal: the renderer forgets what the last scene left on its screen.
            dulm_test::VtermScreen vt(h, w);
            dulm_renderer_invalidate_all();
            CursesModel model(s);
            dulm_main_loop();
            vt.feed(fake_console_.take_output());
            for (int frame = 0; frame < 3; ++frame) {
                std::vector<SetterCall> calls;
                std::vector<Edit> edits;
                s.frame(frame, &calls, &edits);
                ASSERT_FALSE(calls.empty());
                for (const SetterCall &c : calls) ASSERT_EQ(frame_bench::apply(s, objects, c), DULM_OK);
                for (const Edit &e : edits) model.edit(e);
                for (const SetterCall &c : calls) model.call(c);
                dulm_main_loop();
                const std::string out = fake_console_.take_output();
                ASSERT_FALSE(out.empty()) << "frame " << frame << " wrote nothing";
                vt.feed(out);
                for (int y = 0; y < h - 1; ++y) {
                    if (has_list && y > 0 && y < h - 2) continue;  // the ListView's frame
                    ASSERT_EQ(screen_row(vt, y, w), model.row(y, w)) << "row " << y << ", frame " << frame;
                }
                for (const Edit &e : edits) {
                    if (e.row < 0) continue;  // a scroll
                    const auto &wd = model.widgets[size_t(e.widget)];
                    if (wd.y + e.row >= h - 1) continue;
                    const std::string got = screen_row(vt, wd.y + e.row, w);
                    ASSERT_EQ(got.substr(size_t(wd.x + e.col), e.text.size()), e.text);
                }
            }
            dulm_free_scene("bench");
        }
    }
}

}  // namespace
