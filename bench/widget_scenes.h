// The scenes of the widget frame benchmark: standard widgets (Text, Box, ListView) as a
// program places them, and for every frame the setter calls it makes. Each scene also
// gives, for ncurses, the same screen as windows and per frame the rows those calls change.
#ifndef DULM_BENCH_WIDGET_SCENES_H
#define DULM_BENCH_WIDGET_SCENES_H

#include <string>
#include <vector>

#include "frame_scenes.h"

namespace frame_bench {

enum class WidgetKind { Text, Box, ListView };

struct WidgetPlan {
    WidgetKind kind;
    int x, y, w, h;
    Colours colours;
    std::string text;                // a Text's text, a Box's title, a ListView's title
    std::vector<std::string> items;  // a ListView's items
};

// One setter call: a Text's new text, or a ListView's new selection.
struct SetterCall {
    int widget;
    std::string text;
    int selected = -1;  // a ListView's selection when not negative
};

struct WidgetScene {
    const char *name;
    std::vector<WidgetPlan> widgets;
    // The setter calls of frame i, and for ncurses the rows they change.
    // Either list may be null: only the other is made.
    std::function<void(int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits)>
        frame;
    int frames;
    // The scene whose one-row frame this one is compared with (null: with ncurses).
    const char *reference = nullptr;
    const char *target = "";  // the ratio this scene's frames are held to
};

// The scenes on a w x h screen.
std::vector<WidgetScene> make_widget_scenes(int w, int h);

// The same screen for ncurses: what each widget shows before the first frame, and the
// edits of each frame.
Scene curses_scene(const WidgetScene &scene);

// The colours the ListView draws, as the nearest xterm indices (for ncurses).
inline constexpr Colours kListBody{254, 234}, kListSelected{254, 61};

}  // namespace frame_bench

#endif
