// The direct setters a differential session calls, by builder.
#include <cstring>
#include <string>

#include "support/differential_session.h"

namespace dulm_test::differential {

// Builds, on the first call, one table from a builder's name to the setters that may be called on
// its objects, and hands out the same table from then on. Session::setter_step and
// Session::setter_of look an object up by builder_of, take an entry by a random index modulo the
// list's size and call it with the session's generator. A name not in the table means no setter is
// called, while a listed name needs at least one entry, or that modulo would divide by zero.
// Arguments come from the generator or are constants, so a step depends on the order of the
// entries too.
const std::map<std::string, std::vector<Setter>> &setters() {
    static const std::map<std::string, std::vector<Setter>> table = [] {
        std::map<std::string, std::vector<Setter>> t;
        const std::vector<Setter> text = {
            [](DulmObject *o, Rng &r) { dulm_text_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_text_set_fg(o, channel(r), channel(r), channel(r)); },
            [](DulmObject *o, Rng &r) { dulm_text_set_bg(o, channel(r), channel(r), channel(r)); },
            [](DulmObject *o, Rng &) { dulm_text_clear_bg(o); },
        };
        // Each name gets its own copy of the list, so a setter added to one later would not reach
        // the other.
        t["TextBuilder"] = t["ClickableTextBuilder"] = text;
        const std::vector<Setter> panel = {
            [](DulmObject *o, Rng &r) { dulm_badge_box_tag_set_text(o, a_text(r)); },
        };
        t["TagBuilder"] = panel;
        // Added to the Tag's copy alone; panel itself stays as it was for the two builders below.
        t["TagBuilder"].push_back([](DulmObject *o, Rng &r) {
            dulm_tag_set_colors(o, channel(r), 0, 0, 0, channel(r), 0);
        });
        t["BoxBuilder"] = t["BadgeBuilder"] = panel;
        // Pushed after the copy was made, so only the Box gets it and the Badge keeps the text
        // setter alone.
        t["BoxBuilder"].push_back([](DulmObject *o, Rng &r) {
            dulm_badge_box_set_colors(o, channel(r), 0, 0, 0, 0, channel(r));
        });
        t["ButtonBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_button_textarea_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_button_set_border(o, int(r() % 2), 200, 0, 0); },
        };
        t["TextAreaBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_textarea_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_button_textarea_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) {  // a log: its text again with a line added
                // The new text is built in a string of its own before the setter runs, so the
                // argument never points into the text being replaced. "x" with "hello" drawn
                // becomes "x\nhello"; an empty draw still adds the line break.
                const std::string t = std::string(dulm_textarea_get_text(o)) + "\n" + a_text(r);
                dulm_textarea_set_text(o, t.c_str());
            },
            [](DulmObject *o, Rng &r) {  // a part of its own text
                // Here the getter's pointer goes straight back to the setter, with no copy made in
                // between.
                const char *t = dulm_textarea_get_text(o);
                // The + 1 lets the offset reach the terminator, which gives an empty text, and
                // keeps pick from a modulo by zero when the text is already empty. "hello" at
                // offset 2 gives "llo". Offsets count bytes, so the part may begin inside a
                // multi-byte character.
                dulm_textarea_set_text(o, t + pick(r, int(std::strlen(t)) + 1));
            },
        };
        t["CheckboxBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_checkbox_set_checked(o, int(r() % 2)); },
            [](DulmObject *o, Rng &r) { dulm_checkbox_dialog_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_checkbox_set_disabled(o, int(r() % 2)); },
        };
        // The selected index is drawn without regard to the number of options, so index 4 can meet
        // a list of two.
        t["ChoiceBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_choice_set_options(o, kItems, 1 + pick(r, 5)); },
            [](DulmObject *o, Rng &r) { dulm_choice_set_selected(o, pick(r, 5)); },
        };
        t["MenuBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_menu_set_items(o, kItems, 1 + pick(r, 5)); },
            [](DulmObject *o, Rng &r) { dulm_menu_set_title(o, a_text(r)); },
        };
        t["InputBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_input_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_input_set_placeholder(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_input_set_border(o, int(r() % 2), 0, 200, 0); },
        };
        // The count runs from 0 to 5, so unlike the Choice and the Menu a list can also be
        // emptied.
        t["ListViewBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_listview_set_items(o, kItems, pick(r, 6)); },
            [](DulmObject *o, Rng &r) {  // a log of lines that grows or starts again
                // Static and never changed after it is built, so the c_str() pointers handed out
                // below stay valid between calls.
                static const std::vector<std::string> lines = [] {
                    std::vector<std::string> l;
                    for (int k = 0; k < 64; ++k) l.push_back("line " + std::to_string(k) + std::string(size_t(k % 9), '-'));
                    return l;
                }();
                std::vector<const char *> p;
                // The first n lines, n from 0 to 64, so two calls in a row share their beginning:
                // from 10 to 12 two lines are added at the end, from 12 to 3 the tail goes.
                for (int k = 0, n = pick(r, 65); k < n; ++k) p.push_back(lines[size_t(k)].c_str());
                dulm_listview_set_items(o, p.data(), int(p.size()));
            },
            [](DulmObject *o, Rng &r) { dulm_listview_set_selected(o, pick(r, 5)); },
            [](DulmObject *o, Rng &r) { dulm_listview_set_title(o, a_text(r)); },
        };
        // The cast comes before the division, so the values are 0, 0.25, 0.5, 0.75 and 1 rather
        // than whole numbers.
        t["ProgressBarBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_progressbar_set_value(o, float(pick(r, 5)) / 4); },
            [](DulmObject *o, Rng &r) { dulm_progressbar_show_percentage(o, int(r() % 2)); },
        };
        t["StatusBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_status_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_status_set_level(o, pick(r, 4)); },
        };
        t["DividerBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_divider_set_orientation(o, pick(r, 2)); },
            [](DulmObject *o, Rng &r) { dulm_divider_set_symbol(o, "-=#"[pick(r, 3)]); },
        };
        t["CanvasBuilder"] = {
            [](DulmObject *o, Rng &r) {
                dulm_canvas_draw_text(o, pick(r, 10), pick(r, 4), a_text(r), 200, 200, 0, 0, 0,
                                      channel(r));
            },
            [](DulmObject *o, Rng &r) {
                // Width and height start at 0, so empty rectangles are asked for too.
                dulm_canvas_draw_rect(o, pick(r, 10), pick(r, 4), pick(r, 8), pick(r, 4), '#',
                                      int(r() % 2), 0, 200, 0, channel(r), 0, 0);
            },
        };
        t["RowBuilder"] = t["ColumnBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_stack_set_gap(o, pick(r, 3)); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_padding(o, pick(r, 2), pick(r, 2), 0, 0); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_justify(o, pick(r, 4)); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_align(o, pick(r, 4)); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_bg(o, 0, channel(r), 0); },
        };
        t["GridBuilder"] = {
            [](DulmObject *o, Rng &r) {
                // A count of 1 to 3 passes the beginning of the array: 2 passes {1, 1} and {0, 5}.
                // The array is local and ends with the call.
                const DulmGridTrack tracks[] = {{1, 1}, {0, 5}, {1, 2}};
                dulm_grid_set_columns(o, tracks, 1 + pick(r, 3));
            },
            [](DulmObject *o, Rng &r) {
                const DulmGridTrack tracks[] = {{1, 1}, {1, 1}, {0, 3}};
                dulm_grid_set_rows(o, tracks, 1 + pick(r, 3));
            },
            [](DulmObject *o, Rng &r) { dulm_grid_set_gaps(o, pick(r, 3), pick(r, 2)); },
            [](DulmObject *o, Rng &r) { dulm_grid_set_bg(o, 0, 0, channel(r)); },
        };
        // The ratio takes quarters from 0 to 1, both ends included, and the divider size may be 0.
        t["SplitPaneBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_orientation(o, pick(r, 2)); },
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_split_ratio(o, float(pick(r, 5)) / 4); },
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_divider_size(o, pick(r, 3)); },
            [](DulmObject *o, Rng &r) {
                dulm_splitpane_set_colors(o, 200, 0, 0, 0, 0, 200, 0, channel(r), 0);
            },
        };
        t["ScrollContainerBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_scroll_container_set_title(o, a_text(r)); },
            [](DulmObject *o, Rng &r) {
                dulm_scroll_container_set_offset(o, pick(r, 4), pick(r, 4));
            },
            [](DulmObject *o, Rng &r) { dulm_scroll_container_set_frame(o, int(r() % 2)); },
            [](DulmObject *o, Rng &r) {
                // Drawn apart from the offset, so the content can become smaller than the position
                // scrolled to.
                dulm_scroll_container_set_content_size(o, pick(r, 80), pick(r, 40));
            },
        };
        t["DialogBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_checkbox_dialog_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_dialog_set_body_size(o, pick(r, 40), pick(r, 12)); },
            [](DulmObject *o, Rng &r) {
                dulm_dialog_set_colors(o, 0, 0, channel(r), 200, 200, 0, 0, channel(r), 0);
            },
        };
        return t;
    }();
    return table;
}

}  // namespace dulm_test::differential
