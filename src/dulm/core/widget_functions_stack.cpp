// Widget functions of the stack (Row and Column) and the container functions it shares.
//
// The tree functions take the stack's handle first and hand the scene name first to the
// engine; add_object passes the namespace before the builder name and refuses None in that
// order (scene, namespace, builder). Detaching does not look at the stack: a handle of
// another builder is handed on as 0 and the child is detached all the same.
#include "function_tables.h"
#include "widget_frame.h"
#include "widget_functions_container.h"

namespace dulm::py {
namespace {

constexpr Family kStack = family::stack;
constexpr Param kAddr = arg::address("obj_addr");

constexpr Row kDirect[] = {
    released_row("dulm_stack_attach_child", kTreeParams, &checked<attach_child, kStack>,
                 Res::Int),
    released_row("dulm_stack_detach_child", kTreeParams, &checked<detach_child, kStack>,
                 Res::Int),
    released_row("dulm_stack_add_object", kAddParams, &checked<add_object, kStack>, Res::Int)
        .refusing({1, 5, 2}),
    released_row("dulm_stack_set_gap", {kAddr, arg::int32("gap")},
                 widget<dulm_stack_set_gap, kStack>, Res::Int),
    released_row("dulm_stack_set_padding",
                 {kAddr, arg::int32("left"), arg::int32("top"), arg::int32("right"),
                  arg::int32("bottom")},
                 widget<dulm_stack_set_padding, kStack>, Res::Int),
    released_row("dulm_stack_set_justify", {kAddr, arg::int32("justify")},
                 widget<dulm_stack_set_justify, kStack>, Res::Int),
    released_row("dulm_stack_set_align", {kAddr, arg::int32("align")},
                 widget<dulm_stack_set_align, kStack>, Res::Int),
    released_row("dulm_stack_set_bg", {kAddr, arg::int32("r"), arg::int32("g"), arg::int32("b")},
                 widget<dulm_stack_set_bg, kStack>, Res::Int),
    released_row("dulm_stack_clear_bg", {kAddr}, widget<dulm_stack_clear_bg, kStack>, Res::Int),
};

}  // namespace

const RowSpan kWidgetStack = rows_of(kDirect);

}  // namespace dulm::py
