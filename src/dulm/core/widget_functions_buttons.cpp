// Widget functions of the ProgressBar, Divider, Button, Status and Checkbox widgets.
//
// Each widget function accepts the objects of its own builder alone. Colours of the dulm_
// rows are of kind int and reach the engine as their low 8 bits (the progress style's are of
// kind uchar, its symbols of kind char); those of the py_dulm_ rows are of kind uint8. The
// Button's three readers of the press all take it, and the Status's level has two names.
#include "function_tables.h"
#include "widget_frame.h"

namespace dulm::py {
namespace {

// The family is a template argument of widget<>, so each row's check is fixed at compile time. A
// row copied from another widget with the wrong constant still compiles, but it would turn the
// widget's own handles into 0 and the engine would answer as for a missing object.
constexpr Family kProgressBar = family::progressbar;
constexpr Family kDivider = family::divider;
constexpr Family kButton = family::button;
constexpr Family kStatus = family::status;
constexpr Family kCheckbox = family::checkbox;

// The handle has to stay the first parameter of each row, because the family check reads and
// replaces argument 0 only.
constexpr Param kAddr = arg::address("obj_addr");
// The same kind of parameter under the name the py_dulm_ family uses.
constexpr Param kPtr = arg::address("obj_ptr");

// Nine parameters: the handle, two symbols, then two colour triples. They are forwarded by
// position, so this order must match the engine function's.
constexpr Params kStyle = {kAddr,           arg::char8("fill"), arg::char8("empty"),
                           arg::uchar("fr"), arg::uchar("fg"),   arg::uchar("fb"),
                           arg::uchar("er"), arg::uchar("eg"),   arg::uchar("eb")};
// The handle and four triples, in the order ok, warn, err, idle: thirteen parameters in all. Being
// of kind int, a channel out of range is not refused but wraps to its low 8 bits: 300 arrives as
// 44 (300 - 256) and -1 as 255.
constexpr Params kPalette = {kAddr,
                             arg::int32("ok_r"),   arg::int32("ok_g"),   arg::int32("ok_b"),
                             arg::int32("warn_r"), arg::int32("warn_g"), arg::int32("warn_b"),
                             arg::int32("err_r"),  arg::int32("err_g"),  arg::int32("err_b"),
                             arg::int32("idle_r"), arg::int32("idle_g"), arg::int32("idle_b")};

// Several rows share one engine function. The three readers of the button's press all bind
// dulm_button_take_pressed, so asking through one name can use up the press another name was meant
// to see. The label setters bind functions that also serve the TextArea and the Dialog; only the
// family in the row keeps them to Button and Checkbox. The stub row makes no handle check at all
// and answers 0 even for a dead handle. Rows with Res::None, such as dulm_button_reset, give the
// caller no sign that the handle was replaced by 0.
constexpr Row kDirect[] = {
    // ProgressBar
    released_row("dulm_progressbar_set_value", {kAddr, arg::float32("value")},
                 widget<dulm_progressbar_set_value, kProgressBar>, Res::Int),
    released_row("dulm_progressbar_get_value", {kAddr},
                 widget<dulm_progressbar_get_value, kProgressBar>, Res::Float),
    released_row("dulm_progressbar_set_style", kStyle,
                 widget<dulm_progressbar_set_style, kProgressBar>, Res::Int),
    released_row("dulm_progressbar_show_percentage", {kAddr, arg::int32("show")},
                 widget<dulm_progressbar_show_percentage, kProgressBar>, Res::None),
    // Divider
    released_row("dulm_divider_set_orientation", {kAddr, arg::int32("orientation")},
                 widget<dulm_divider_set_orientation, kDivider>, Res::Int),
    released_row("dulm_divider_set_symbol", {kAddr, arg::int32("sym")},
                 widget<dulm_divider_set_symbol, kDivider>, Res::Int),
    released_row("dulm_divider_set_color",
                 {kAddr, arg::int32("r"), arg::int32("g"), arg::int32("b")},
                 widget<dulm_divider_set_color, kDivider>, Res::Int),
    // Button
    released_row("dulm_button_set_label", {kAddr, arg::bytes("label")},
                 widget<dulm_button_textarea_set_text, kButton>, Res::Int),
    released_row("dulm_button_take_pressed", {kAddr}, widget<dulm_button_take_pressed, kButton>,
                 Res::Int),
    released_row("dulm_button_reset", {kAddr}, widget<dulm_button_reset, kButton>, Res::None),
    // Converts its arguments and does nothing else: the button takes its input from the frame.
    stub_row("dulm_button_feed_input", {kAddr, arg::any("snap")}),
    released_row("dulm_button_is_pressed", {kAddr}, widget<dulm_button_take_pressed, kButton>,
                 Res::Int),
    released_row("dulm_button_get_state", {kAddr}, widget<dulm_button_take_pressed, kButton>,
                 Res::Int),
    // Status
    released_row("dulm_status_set_text", {kAddr, arg::bytes("text")},
                 widget<dulm_status_set_text, kStatus>, Res::Int),
    released_row("dulm_status_set_level", {kAddr, arg::int32("level")},
                 widget<dulm_status_set_level, kStatus>, Res::Int),
    released_row("dulm_status_set_palette", kPalette, widget<dulm_status_set_palette, kStatus>,
                 Res::Int),
    released_row("dulm_status_set_status", {kAddr, arg::int32("status")},
                 widget<dulm_status_set_level, kStatus>, Res::Int),
    // Checkbox
    released_row("dulm_checkbox_set_label", {kAddr, arg::bytes("label")},
                 widget<dulm_checkbox_dialog_set_text, kCheckbox>, Res::Int),
    released_row("dulm_checkbox_set_checked", {kAddr, arg::int32("checked")},
                 widget<dulm_checkbox_set_checked, kCheckbox>, Res::Int),
    released_row("dulm_checkbox_get_checked", {kAddr},
                 widget<dulm_checkbox_get_checked, kCheckbox>, Res::Int),
    released_row("dulm_checkbox_toggle", {kAddr}, widget<dulm_checkbox_toggle, kCheckbox>,
                 Res::Int),
    released_row("dulm_checkbox_take_changed", {kAddr},
                 widget<dulm_checkbox_take_changed, kCheckbox>, Res::Int),
    released_row("dulm_checkbox_set_disabled", {kAddr, arg::int32("disabled")},
                 widget<dulm_checkbox_set_disabled, kCheckbox>, Res::Int),
};

// These calls keep the GIL during the engine call, unlike the table above, but run the same handle
// check. Colours come as triples, foreground or label before background, and the border row puts
// `visible` ahead of its single triple.
constexpr Row kHooks[] = {
    held_row("py_dulm_button_set_border",
             {kPtr, arg::int32("visible"), arg::uint8("r"), arg::uint8("g"), arg::uint8("b")},
             widget<dulm_button_set_border, kButton>, Res::Int),
    held_row("py_dulm_button_set_colors",
             {kPtr, arg::uint8("label_r"), arg::uint8("label_g"), arg::uint8("label_b"),
              arg::uint8("bg_r"), arg::uint8("bg_g"), arg::uint8("bg_b")},
             widget<dulm_button_set_colors, kButton>, Res::Int),
    held_row("py_dulm_button_set_transparent_background", {kPtr, arg::int32("transparent")},
             widget<dulm_button_set_transparent_background, kButton>, Res::Int),
    held_row("py_dulm_checkbox_set_colors",
             {kPtr, arg::uint8("fg_r"), arg::uint8("fg_g"), arg::uint8("fg_b"),
              arg::uint8("bg_r"), arg::uint8("bg_g"), arg::uint8("bg_b")},
             widget<dulm_checkbox_set_colors, kCheckbox>, Res::Int),
};

}  // namespace

// The two tables stay separate because their rows follow different lock and GIL rules.
const RowSpan kWidgetButtons = rows_of(kDirect);
const RowSpan kWidgetButtonHooks = rows_of(kHooks);

}  // namespace dulm::py
