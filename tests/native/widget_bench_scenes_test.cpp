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

// What ncurses is given: the windows' rows, with every frame's edits written in.
struct CursesModel {
    frame_bench::Scene scene;
    explicit CursesModel(const WidgetScene &s) : scene(frame_bench::curses_scene(s)) {}
    void edit(const Edit &e) {
        std::string &row = scene.widgets[size_t(e.widget)].rows[size_t(e.row)];
        row.replace(size_t(e.col), e.text.size(), e.text);
    }
    // The screen's row y, the later windows above the earlier ones.
    std::string row(int y, int w) const {
        std::string r(size_t(w), ' ');
        for (const frame_bench::Widget &wd : scene.widgets)
            if (y >= wd.y && y < wd.y + wd.h)
                for (int x = 0; x < wd.w && wd.x + x < w; ++x)
                    r[size_t(wd.x + x)] = wd.rows[size_t(y - wd.y)][size_t(x)];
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
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(w));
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
                dulm_main_loop();
                const std::string out = fake_console_.take_output();
                ASSERT_FALSE(out.empty()) << "frame " << frame << " wrote nothing";
                vt.feed(out);
                for (int y = 0; y < h - 1; ++y) {
                    if (has_list && y > 0 && y < h - 2) continue;  // the ListView's frame
                    ASSERT_EQ(screen_row(vt, y, w), model.row(y, w)) << "row " << y << ", frame " << frame;
                }
                for (const Edit &e : edits) {
                    const auto &wd = model.scene.widgets[size_t(e.widget)];
                    const std::string got = screen_row(vt, wd.y + e.row, w);
                    ASSERT_EQ(got.substr(size_t(wd.x + e.col), e.text.size()), e.text);
                }
            }
            dulm_free_scene("bench");
        }
    }
}

}  // namespace
