// The fixed registration order of the standard builders:
// Canvas, Text, ClickableText, Box, Divider, Badge, Button, Tag, Status, Menu,
// ScrollContainer, Choice, Input, ProgressBar, Row, Column, SplitPane, Grid, Checkbox,
// ListView, TextArea, Dialog. A builder joins the list when it lands, in its place; the
// descriptor values of all 22 are listed in builder.h.
#include "standard_builders.h"

namespace dulm {

std::span<const DulmBuilderDesc *const> standard_builder_descriptors() {
    static const DulmBuilderDesc *const kDescriptors[] = {
        dulm_canvas_builder(),          // 1
        dulm_text_builder(),            // 2
        dulm_clickable_text_builder(),  // 3
        dulm_box_builder(),             // 4
        dulm_divider_builder(),         // 5
        dulm_badge_builder(),           // 6
        dulm_button_builder(),          // 7
        dulm_tag_builder(),             // 8
        dulm_status_builder(),          // 9
        dulm_menu_builder(),            // 10
        dulm_scroll_container_builder(),  // 11
        dulm_choice_builder(),          // 12
        dulm_input_builder(),           // 13
        dulm_progressbar_builder(),     // 14
        dulm_row_builder(),             // 15
        dulm_column_builder(),          // 16
        dulm_splitpane_builder(),       // 17
        dulm_grid_builder(),            // 18
        dulm_checkbox_builder(),        // 19
        dulm_listview_builder(),        // 20
        dulm_textarea_builder(),        // 21
        dulm_dialog_builder(),          // 22
    };
    return std::span<const DulmBuilderDesc *const>(kDescriptors);
}

namespace {

// The settled-cells test of a standard descriptor, or null: those whose draw paints from their
// own state and size alone through the draw skeleton.
DulmSettledCellsFn settled_cells_test(const DulmBuilderDesc *desc) {
    static const struct {
        const DulmBuilderDesc *desc;
        DulmSettledCellsFn test;
    } kTests[] = {
        {dulm_text_builder(), text_settled_cells},
        {dulm_clickable_text_builder(), text_settled_cells},
        {dulm_box_builder(), box_settled_cells},
        {dulm_divider_builder(), divider_settled_cells},
        {dulm_badge_builder(), badge_settled_cells},
        {dulm_button_builder(), button_settled_cells},
        {dulm_tag_builder(), tag_settled_cells},
        {dulm_status_builder(), status_settled_cells},
        {dulm_progressbar_builder(), progressbar_settled_cells},
        {dulm_checkbox_builder(), checkbox_settled_cells},
    };
    for (const auto &t : kTests)
        if (t.desc == desc) return t.test;
    return nullptr;
}

// Whether a standard descriptor's idle handle_input reads nothing of where its buffer lies
// nor of the pointer: all but those that follow the hover or read their own size there.
bool place_blind(const DulmBuilderDesc *desc) {
    const DulmBuilderDesc *const kReaders[] = {
        dulm_clickable_text_builder(), dulm_button_builder(),   dulm_checkbox_builder(),
        dulm_listview_builder(),       dulm_splitpane_builder(), dulm_textarea_builder(),
    };
    for (const DulmBuilderDesc *r : kReaders)
        if (r == desc) return false;
    return true;
}

// Whether a standard descriptor's handle_input reads a key only while focused: all but the
// Dialog's, which Esc closes wherever the focus lies.
bool focused_keys(const DulmBuilderDesc *desc) { return desc != dulm_dialog_builder(); }

// Whether a standard descriptor's handle_input reads the pointer only to test it against its
// own visible rectangle (or not at all), and its dispatched mouse calls change nothing but
// its own state and the capture: all but the Dialog (its backdrop), and the ListView and
// TextArea, which test the pointer against their rows. A ScrollContainer's wheel and drag
// scroll its own offset, which the engine follows; a SplitPane's drag moves only its stored
// divider, and its layout in the content pass places the panes, a move the geometry notes.
bool pointer_in_place(const DulmBuilderDesc *desc) {
    const DulmBuilderDesc *const kOthers[] = {
        dulm_dialog_builder(), dulm_listview_builder(), dulm_textarea_builder(),
    };
    for (const DulmBuilderDesc *o : kOthers)
        if (o == desc) return false;
    return true;
}

// Whether a standard descriptor's handle_input settles in each call: it applies what it was
// handed, stores the focus and the hover it reads, and takes its own dirty flag before it
// returns, leaving nothing for the next call (no count down, no step held over), and its
// draw changes nothing of its state unnoted (the ScrollContainer's notes a clamp of its
// offset).
bool settles_in_call(const DulmBuilderDesc *desc) {
    const DulmBuilderDesc *const kSettling[] = {
        dulm_button_builder(), dulm_clickable_text_builder(), dulm_checkbox_builder(),
        dulm_input_builder(), dulm_scroll_container_builder(),
    };
    for (const DulmBuilderDesc *d : kSettling)
        if (d == desc) return true;
    return false;
}

}  // namespace

}  // namespace dulm

// Registers each standard descriptor in order with its traits: every standard handle_input
// keeps the quiet promise (dulm_plugin.h).
extern "C" int dulm_register_standart_builders(void) {
    dulm_registry_enter();
    int status = 0;
    for (const DulmBuilderDesc *desc : dulm::standard_builder_descriptors()) {
        status = dulm_register_builder(desc);
        if (status != 0) break;
        const DulmBuilderTraits traits{1,
                                       dulm::settled_cells_test(desc),
                                       dulm::place_blind(desc),
                                       dulm::focused_keys(desc),
                                       dulm::pointer_in_place(desc),
                                       dulm::settles_in_call(desc)};
        status = dulm_builder_set_traits(desc, &traits);
        if (status != 0) break;
    }
    dulm_registry_leave();
    return status;
}
