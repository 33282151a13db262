// The records of the progress-bar, button, status, divider and checkbox widgets. In the
// method order the progress bar's come first, the button's between the badge's and the
// tag's, and the status, divider and checkbox records after the tag's, so they form three
// tables. The progress bar's symbols and the divider's are unsigned-char bytes; the alias
// add_progress_style takes its symbols as signed-char bytes instead.
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kProgressRecords[] = {
    record("progressbar_set_value", DULM_CMD_PROGRESSBAR_SET_VALUE,
           {handle("obj"), float32("value")}),
    record("progressbar_set_style", DULM_CMD_PROGRESSBAR_SET_STYLE,
           {handle("obj"), uchar("fill"), uchar("empty"), rgb("fr", "fg", "fb"),
            rgb("er", "eg", "eb")}),
    record("progressbar_show_percentage", DULM_CMD_PROGRESSBAR_SHOW_PERCENTAGE,
           {handle("obj"), flag("show").defaults_to(int64_t{1})}),
};
constexpr auto kProgressRows = record_rows<kProgressRecords>();

constexpr Alias kProgressAliasTable[] = {
    alias("add_progress_value", "progressbar_set_value",
          {arg::object("obj_addr"), arg::float32("value")}),
    alias("add_progress_style", "progressbar_set_style",
          {arg::object("obj_addr"), arg::char8("fill"), arg::char8("empty"), arg::uint8("fr"),
           arg::uint8("fg"), arg::uint8("fb"), arg::uint8("er"), arg::uint8("eg"),
           arg::uint8("eb")}),
};
constexpr auto kProgressAliasRows = alias_rows<kProgressAliasTable>();

constexpr Record kButtonRecords[] = {
    record("button_set_label", DULM_CMD_BUTTON_SET_LABEL, {handle("obj"), text("label")}),
    record("button_reset", DULM_CMD_BUTTON_RESET, {handle("obj")}),
};
constexpr auto kButtonRows = record_rows<kButtonRecords>();

constexpr Record kIndicatorRecords[] = {
    record("status_set_text", DULM_CMD_STATUS_SET_TEXT, {handle("obj"), text("text")}),
    record("status_set_level", DULM_CMD_STATUS_SET_LEVEL, {handle("obj"), int32("level")}),
    record("status_set_palette", DULM_CMD_STATUS_SET_PALETTE,
           {handle("obj"), rgb("ok_r", "ok_g", "ok_b"), rgb("warn_r", "warn_g", "warn_b"),
            rgb("err_r", "err_g", "err_b"), rgb("idle_r", "idle_g", "idle_b")}),
    record("divider_set_orientation", DULM_CMD_DIVIDER_SET_ORIENTATION,
           {handle("obj"), int32("orientation")}),
    record("divider_set_symbol", DULM_CMD_DIVIDER_SET_SYMBOL, {handle("obj"), uchar("sym")}),
    record("divider_set_color", DULM_CMD_DIVIDER_SET_COLOR, {handle("obj"), rgb("r", "g", "b")}),
    record("checkbox_set_label", DULM_CMD_CHECKBOX_SET_LABEL, {handle("obj"), text("label")}),
    record("checkbox_set_checked", DULM_CMD_CHECKBOX_SET_CHECKED,
           {handle("obj"), flag("checked")}),
    record("checkbox_toggle", DULM_CMD_CHECKBOX_TOGGLE, {handle("obj")}),
    record("checkbox_set_disabled", DULM_CMD_CHECKBOX_SET_DISABLED,
           {handle("obj"), flag("disabled")}),
};
constexpr auto kIndicatorRows = record_rows<kIndicatorRecords>();

}  // namespace

const RowSpan kProgressRecordMethods = recorder_methods(kProgressRows);
const RowSpan kProgressAliases = recorder_methods(kProgressAliasRows);
const RowSpan kButtonRecordMethods = recorder_methods(kButtonRows);
const RowSpan kIndicatorRecordMethods = recorder_methods(kIndicatorRows);

}  // namespace dulm::py
