// The scenes of the widget frame benchmark: standard widgets (Text, Box, ListView,
// ScrollContainer) as a program places them, and for every frame the setter calls it makes.
// Each scene also gives, for ncurses, the rows those calls change and the way an ncurses
// program would hold the screen (stdscr, a pad for scrolling, derwins for nesting).
#ifndef DULM_BENCH_WIDGET_SCENES_H
#define DULM_BENCH_WIDGET_SCENES_H

#include <memory>
#include <string>
#include <vector>

#include "frame_scenes.h"

struct DulmObject;

namespace frame_bench {

class PipeConsole;
struct StructureSteps;

enum class WidgetKind { Text, Box, ListView, ScrollContainer, TextArea };

struct WidgetPlan {
    WidgetKind kind;
    // On the screen; a ScrollContainer's children in its content (the container at 0, 0
    // with no frame shows content row r on screen row r - offset).
    int x, y, w, h;
    Colours colours;
    std::string text;                // a Text's text, a Box's title, a ListView's title
    std::vector<std::string> items;  // a ListView's items
    int parent = -1;                 // the plan this one is a child of
    int content_h = -1;  // a ScrollContainer's content height (else as tall as its children)
    // A log: a ListView shows its last item selected; a TextArea (read-only, `text` its
    // content) shows its last lines.
    bool at_end = false;
    // A Text made as a program makes one that sets no colour: dulm sets neither colour, so
    // its cells take their background from what lies below; ncurses writes it in `colours`,
    // those of what lies below.
    bool default_colours = false;
};

// One setter call: a Text's new text, a ListView's new selection, or a ScrollContainer's
// new vertical offset.
struct SetterCall {
    int widget;
    std::string text;
    int selected = -1;  // a ListView's selection when not negative
    int offset_y = -1;  // a ScrollContainer's offset when not negative
    // A log's growth: a ScrollContainer gains a one-row Text of `text` at this content row,
    // and (when positive) its content height becomes `content_h`, before the offset is set.
    int add_row = -1;
    int content_h = -1;
    // A log's whole text or items, held by the scene as a program holds its log (not copied
    // into the call); the items' last one selected.
    const std::string *log_text = nullptr;
    const std::vector<const char *> *log_items = nullptr;
};

// How the ncurses program holds the screen: everything on stdscr; a ScrollContainer's
// children on a pad shown by one prefresh a frame; each child in a derwin of its parent's
// window.
// A log (a ScrollContainer whose rows are added at its bottom) is a scrollok stdscr that
// scrolls by a line for each row added.
// WidgetLog: everything on stdscr but a log widget's inside, a scrollok derwin that an edit of
// row -1 scrolls by one row.
enum class CursesLayout { Screen, Pad, Nested, Log, WidgetLog };

// A scene's frames held to `limit` times those of ncurses (`of` null) or of the scene named
// `of` in the same run: at 200x60, and with `every_size` at 80x24 too.
struct Target {
    const char *of;
    double limit;
    bool every_size = false;
};

struct WidgetScene {
    std::string name;
    std::vector<WidgetPlan> widgets;
    // The setter calls of frame i, and for ncurses the rows they change.
    // Either list may be null: only the other is made.
    std::function<void(int frame, std::vector<SetterCall> *calls, std::vector<Edit> *edits)>
        frame;
    int frames;
    std::vector<Target> targets;
    CursesLayout layout = CursesLayout::Screen;
    // Timed from program start to the first frame shown, `frames` starts, instead of frames.
    bool first_frame = false;
    // The widgets are made in the order they are drawn, as most programs make them: no z
    // index is set.
    bool made_in_order = false;
    // A ScrollContainer's children are placed by layout rectangles in content cells (they keep
    // their cells when the content grows) instead of fractions of the content size, and get
    // no z index of their own.
    bool rows_in_cells = false;
    // A scene whose frames change the structure (widget_structure.cpp): its own steps
    // instead of setter calls and edits.
    std::shared_ptr<const StructureSteps> steps = nullptr;
};

// What a structure scene does beyond its plans, on each side.
struct StructureSteps {
    // Adds what the plans do not say (a Grid and its children, a dialog) after the widgets.
    std::function<void(std::vector<DulmObject *> &objects, const char *scene_name)> make;
    // Before a dulm run's first frame and after its last (the input a scene feeds through a
    // pseudo-terminal starts and stops there).
    std::function<void(PipeConsole &console)> begin, end;
    // Frame i's change, before its main loop.
    std::function<void(int frame, const std::vector<DulmObject *> &objects,
                       const char *scene_name, PipeConsole &console)>
        act;
    // The ncurses program's run of the scene (nothing without ncursesw).
    std::function<FrameCost(int w, int h, int out_fd, uint64_t (*settled)())> curses_run;
};

// The structure scenes on a w x h screen (widget_structure.cpp).
std::vector<WidgetScene> make_structure_scenes(int w, int h);

// A run of a scene's frames (or starts) stops after this many seconds, once past its first
// 16 frames (or first start).
inline constexpr double kRunSeconds = 0.6;

// The scenes on a w x h screen.
std::vector<WidgetScene> make_widget_scenes(int w, int h);
// The scenes of Texts that set no colour (widget_default_scenes.cpp), added to `all`.
void add_default_text_scenes(std::vector<WidgetScene> &all, int w, int h);

// The log scenes (widget_log_scenes.cpp): a log grown by one line a frame, its whole text
// or list set each frame.
void add_log_scenes(std::vector<WidgetScene> &all, int w, int h);

// The scenes of changes that touch what they change (widget_change_scenes.cpp): a log's
// middle row freed, a Menu made and freed, a SplitPane's divider dragged, the full-window
// Dialog.
void add_change_scenes(std::vector<WidgetScene> &all, int w, int h);

// What a widget shows before the first frame, as h rows of w characters.
Widget curses_widget(const WidgetPlan &plan);

// The colours the ListView draws, as the nearest xterm indices (for ncurses).
inline constexpr Colours kListBody{254, 234}, kListSelected{254, 61};

// ncurses drawing a scene as its users would write the program (widget_curses.cpp), to
// out_fd: its frames, or for a first-frame scene its starts. Nothing without ncursesw.
FrameCost curses_widget_run(const WidgetScene &scene, int w, int h, int out_fd,
                            uint64_t (*settled)());

}  // namespace frame_bench

#endif
