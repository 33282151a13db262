// Widget functions of the Dialog. The tree operations and the activation take the dialog's
// handle first and hand the engine the scene first; they read only the dialog's uid, so any
// live object serves. Colours are of kind int and reach the engine as their low 8 bits.
#include "function_tables.h"
#include "widget_functions_containers.h"

namespace dulm::py {
namespace {

// For the rows that work on the dialog's own state. The tree and modal rows use family::any_object
// instead.
constexpr Family kDialog = family::dialog;
constexpr Param kAddr = arg::address("obj_addr");

// Swaps the order for the engine: Python gives the handle (0) and then the scene (1), while F
// takes the scene first. With F as a template argument, one body serves both activation and
// deactivation.
template <int (*F)(const char *, DulmObject *)>
Native modal_call(Call &c) {
    return to_native(F(c.str(1), c.ptr<DulmObject>(0)));
}
// Adds the handle check, so a handle that names no live object reaches F as a null pointer and not
// as a stale address.
template <int (*F)(const char *, DulmObject *)>
constexpr Invoke modal_op = &checked<modal_call<F>, family::any_object>;

// Attaching and adding go through the dialog's own engine functions, but detaching uses the
// general container one. The add row needs refusing({1, 5, 2}) because the engine takes scene,
// namespace and builder in that order while the parameters stand at 1, 5 and 2. The title setter
// is shared with the Checkbox's label, and kDialog is what limits it here. Colours are three
// triples: backdrop, border, body.
constexpr Row kRows[] = {
    released_row("dulm_dialog_attach_child", kTreeParams, tree_op<dulm_dialog_attach_child>,
                 Res::Int),
    released_row("dulm_dialog_detach_child", kTreeParams, tree_op<dulm_container_detach_child>,
                 Res::Int),
    released_row("dulm_dialog_add_object", kAddParams, add_object<dulm_dialog_add_object>,
                 Res::Int)
        .refusing({1, 5, 2}),
    released_row("dulm_dialog_set_title", {kAddr, arg::bytes("title")},
                 widget<dulm_checkbox_dialog_set_text, kDialog>, Res::Int),
    released_row("dulm_dialog_set_body_size", {kAddr, arg::int32("width"), arg::int32("height")},
                 widget<dulm_dialog_set_body_size, kDialog>, Res::Int),
    released_row("dulm_dialog_set_padding",
                 {kAddr, arg::int32("left"), arg::int32("top"), arg::int32("right"),
                  arg::int32("bottom")},
                 widget<dulm_dialog_set_padding, kDialog>, Res::Int),
    released_row("dulm_dialog_set_close_on_esc", {kAddr, arg::int32("enabled")},
                 widget<dulm_dialog_set_close_on_esc, kDialog>, Res::Int),
    released_row("dulm_dialog_set_close_on_backdrop", {kAddr, arg::int32("enabled")},
                 widget<dulm_dialog_set_close_on_backdrop, kDialog>, Res::Int),
    released_row("dulm_dialog_set_colors",
                 {kAddr, arg::int32("backdrop_r"), arg::int32("backdrop_g"),
                  arg::int32("backdrop_b"), arg::int32("border_r"), arg::int32("border_g"),
                  arg::int32("border_b"), arg::int32("body_r"), arg::int32("body_g"),
                  arg::int32("body_b")},
                 widget<dulm_dialog_set_colors, kDialog>, Res::Int),
    released_row("dulm_dialog_activate", {kAddr, arg::bytes("scene_name")},
                 modal_op<dulm_dialog_activate>, Res::Int),
    released_row("dulm_dialog_deactivate", {kAddr, arg::bytes("scene_name")},
                 modal_op<dulm_dialog_deactivate>, Res::Int),
    released_row("dulm_dialog_take_close_requested", {kAddr},
                 widget<dulm_dialog_take_close_requested, kDialog>, Res::Int),
};

}  // namespace

const RowSpan kWidgetDialog = rows_of(kRows);

}  // namespace dulm::py
