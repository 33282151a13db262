// The records of the dialog widget: attaching and detaching children and the activation
// (scene first, then the dialog), title, body size, padding, the two close flags, and
// colours (backdrop, border, body).
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kRecords[] = {
    record("dialog_attach_child", DULM_CMD_DIALOG_ATTACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("dialog_detach_child", DULM_CMD_DIALOG_DETACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("dialog_set_title", DULM_CMD_DIALOG_SET_TITLE, {handle("obj"), text("title")}),
    record("dialog_set_body_size", DULM_CMD_DIALOG_SET_BODY_SIZE,
           {handle("obj"), int32("w"), int32("h")}),
    record("dialog_set_padding", DULM_CMD_DIALOG_SET_PADDING,
           {handle("obj"), int32("l"), int32("t"), int32("r"), int32("b")}),
    record("dialog_set_close_on_esc", DULM_CMD_DIALOG_SET_CLOSE_ON_ESC,
           {handle("obj"), flag("close")}),
    record("dialog_set_close_on_backdrop", DULM_CMD_DIALOG_SET_CLOSE_ON_BACKDROP,
           {handle("obj"), flag("close")}),
    record("dialog_set_colors", DULM_CMD_DIALOG_SET_COLORS,
           {handle("obj"), rgb("ar", "ag", "ab"), rgb("br", "bg", "bb"), rgb("cr", "cg", "cb")}),
    record("dialog_activate", DULM_CMD_DIALOG_ACTIVATE, {text("scene"), handle("obj")}),
    record("dialog_deactivate", DULM_CMD_DIALOG_DEACTIVATE, {text("scene"), handle("obj")}),
};
constexpr auto kRows = record_rows<kRecords>();

}  // namespace

const RowSpan kDialogRecordMethods = recorder_methods(kRows);

}  // namespace dulm::py
