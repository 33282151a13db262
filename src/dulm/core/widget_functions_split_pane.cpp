// Widget functions of the SplitPane. The tree operations take the pane's handle first and
// hand the engine the scene first; they read only the pane's uid, so any live object serves
// as the container. Colours are of kind int and reach the engine as their low 8 bits.
#include "function_tables.h"
#include "widget_functions_containers.h"

namespace dulm::py {
namespace {

constexpr Family kPane = family::split_pane;
constexpr Param kAddr = arg::address("obj_addr");

constexpr Row kRows[] = {
    released_row("dulm_splitpane_attach_child", kTreeParams,
                 tree_op<dulm_container_attach_child>, Res::Int),
    released_row("dulm_splitpane_detach_child", kTreeParams,
                 tree_op<dulm_container_detach_child>, Res::Int),
    released_row("dulm_splitpane_add_object", kAddParams, add_object<dulm_container_add_object>,
                 Res::Int)
        .refusing({1, 5, 2}),
    released_row("dulm_splitpane_set_orientation", {kAddr, arg::int32("orientation")},
                 widget<dulm_splitpane_set_orientation, kPane>, Res::Int),
    released_row("dulm_splitpane_set_split_ratio", {kAddr, arg::float32("ratio")},
                 widget<dulm_splitpane_set_split_ratio, kPane>, Res::Int),
    released_row("dulm_splitpane_set_split_pixels", {kAddr, arg::int32("pixels")},
                 widget<dulm_splitpane_set_split_pixels, kPane>, Res::Int),
    released_row("dulm_splitpane_set_divider_size", {kAddr, arg::int32("divider_size")},
                 widget<dulm_splitpane_set_divider_size, kPane>, Res::Int),
    released_row("dulm_splitpane_set_min_sizes",
                 {kAddr, arg::int32("min_first"), arg::int32("min_second")},
                 widget<dulm_splitpane_set_min_sizes, kPane>, Res::Int),
    released_row("dulm_splitpane_set_colors",
                 {kAddr, arg::int32("divider_fg_r"), arg::int32("divider_fg_g"),
                  arg::int32("divider_fg_b"), arg::int32("divider_bg_r"),
                  arg::int32("divider_bg_g"), arg::int32("divider_bg_b"), arg::int32("bg_r"),
                  arg::int32("bg_g"), arg::int32("bg_b")},
                 widget<dulm_splitpane_set_colors, kPane>, Res::Int),
    released_row("dulm_splitpane_clear_bg", {kAddr}, widget<dulm_splitpane_clear_bg, kPane>,
                 Res::Int),
};

}  // namespace

const RowSpan kWidgetSplitPane = rows_of(kRows);

}  // namespace dulm::py
