// The records of the stack (Row and Column). The tree records carry the scene first and the
// stack second, as the engine takes them; creating a child inside a stack is a direct call
// only.
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kStackRecords[] = {
    record("stack_attach_child", DULM_CMD_STACK_ATTACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("stack_detach_child", DULM_CMD_STACK_DETACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("stack_set_gap", DULM_CMD_STACK_SET_GAP, {handle("obj"), int32("gap")}),
    record("stack_set_padding", DULM_CMD_STACK_SET_PADDING,
           {handle("obj"), int32("l"), int32("t"), int32("r"), int32("b")}),
    record("stack_set_justify", DULM_CMD_STACK_SET_JUSTIFY, {handle("obj"), int32("justify")}),
    record("stack_set_align", DULM_CMD_STACK_SET_ALIGN, {handle("obj"), int32("align")}),
    record("stack_set_background", DULM_CMD_STACK_SET_BACKGROUND,
           {handle("obj"), rgb("r", "g", "b")}),
    record("stack_clear_background", DULM_CMD_STACK_CLEAR_BACKGROUND, {handle("obj")}),
};
constexpr auto kStackRows = record_rows<kStackRecords>();

}  // namespace

const RowSpan kStackRecordMethods = recorder_methods(kStackRows);

}  // namespace dulm::py
