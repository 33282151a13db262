// Widget families: which builders' states a widget function was made for.
//
// Handles are addresses, and an address can be reused by an object of another builder, so
// both roads to a widget function check the handle's family before the call: the module's
// direct calls and the command-stream records. A family is a test of the descriptor; the
// families of the standard widget functions are listed here once, for both roads.
//
//   constexpr Family text = family_of<dulm_text_builder, dulm_clickable_text_builder>;
#ifndef DULM_WIDGET_FAMILY_H
#define DULM_WIDGET_FAMILY_H

#include "dulm.h"
#include "scene/scene_internal.h"

namespace dulm {

using Family = bool (*)(const DulmBuilderDesc *desc);

// The family of the descriptors that these getters return.
template <const DulmBuilderDesc *(*... Getters)()>
bool family_of(const DulmBuilderDesc *desc) {
    return ((desc == Getters()) || ...);
}

// Whether `obj` is a live object record of the family. Under the registry lock.
inline bool object_in_family(const DulmObject *obj, Family family) {
    if (obj == nullptr || !dulm_object_is_live(obj)) return false;
    const DulmBuilderEntry *entry = obj->builder;
    return entry != nullptr && entry->desc != nullptr && family(entry->desc);
}

namespace family {

// Text and ClickableText share text, colours and background.
inline constexpr Family text = family_of<dulm_text_builder, dulm_clickable_text_builder>;
inline constexpr Family text_only = family_of<dulm_text_builder>;
inline constexpr Family clickable_text = family_of<dulm_clickable_text_builder>;
// Box, Badge and Tag share the text; Box and Badge the colours.
inline constexpr Family panel = family_of<dulm_box_builder, dulm_badge_builder, dulm_tag_builder>;
inline constexpr Family box_badge = family_of<dulm_box_builder, dulm_badge_builder>;
inline constexpr Family tag = family_of<dulm_tag_builder>;
// Choice, Menu, Input, TextArea and ListView; Choice and Menu share the selection getter.
inline constexpr Family choice = family_of<dulm_choice_builder>;
inline constexpr Family menu = family_of<dulm_menu_builder>;
inline constexpr Family choice_menu = family_of<dulm_choice_builder, dulm_menu_builder>;
inline constexpr Family input = family_of<dulm_input_builder>;
inline constexpr Family textarea = family_of<dulm_textarea_builder>;
inline constexpr Family listview = family_of<dulm_listview_builder>;

// Buttons and indicators: each widget's functions serve its own builder alone.
inline constexpr Family button = family_of<dulm_button_builder>;
inline constexpr Family checkbox = family_of<dulm_checkbox_builder>;
inline constexpr Family progressbar = family_of<dulm_progressbar_builder>;
inline constexpr Family status = family_of<dulm_status_builder>;
inline constexpr Family divider = family_of<dulm_divider_builder>;
// Canvas: the grid, its queue and its sprite cache.
inline constexpr Family canvas = family_of<dulm_canvas_builder>;

// Row and Column share the stack's functions; the grid has its own.
inline constexpr Family stack = family_of<dulm_row_builder, dulm_column_builder>;
inline constexpr Family grid = family_of<dulm_grid_builder>;

// ----- SplitPane, ScrollContainer and Dialog -----
inline constexpr Family split_pane = family_of<dulm_splitpane_builder>;
inline constexpr Family scroll_container = family_of<dulm_scroll_container_builder>;
inline constexpr Family dialog = family_of<dulm_dialog_builder>;
// The container tree operations (attach, detach, add, a dialog's activation) read only the
// container's uid, never its state: any live object serves.
inline bool any_builder(const DulmBuilderDesc *) { return true; }
inline constexpr Family any_object = any_builder;

}  // namespace family
}  // namespace dulm

#endif
