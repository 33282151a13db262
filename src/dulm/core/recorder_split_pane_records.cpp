// The records of the split-pane widget: attaching and detaching children (scene first, then
// the pane), orientation, ratio or cells, divider size, minimum sizes, and colours (divider
// foreground, divider background, background) or no background.
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kRecords[] = {
    record("split_pane_attach_child", DULM_CMD_SPLIT_PANE_ATTACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("split_pane_detach_child", DULM_CMD_SPLIT_PANE_DETACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("split_pane_set_orientation", DULM_CMD_SPLIT_PANE_SET_ORIENTATION,
           {handle("obj"), int32("orientation")}),
    record("split_pane_set_split_ratio", DULM_CMD_SPLIT_PANE_SET_SPLIT_RATIO,
           {handle("obj"), float32("ratio")}),
    record("split_pane_set_split_pixels", DULM_CMD_SPLIT_PANE_SET_SPLIT_PIXELS,
           {handle("obj"), int32("pixels")}),
    record("split_pane_set_divider_size", DULM_CMD_SPLIT_PANE_SET_DIVIDER_SIZE,
           {handle("obj"), int32("size")}),
    record("split_pane_set_min_sizes", DULM_CMD_SPLIT_PANE_SET_MIN_SIZES,
           {handle("obj"), int32("a"), int32("b")}),
    record("split_pane_set_colors", DULM_CMD_SPLIT_PANE_SET_COLORS,
           {handle("obj"), rgb("dfr", "dfg", "dfb"), rgb("dbr", "dbg", "dbb"),
            rgb("br", "bg", "bb")}),
    record("split_pane_clear_background", DULM_CMD_SPLIT_PANE_CLEAR_BACKGROUND,
           {handle("obj")}),
};
constexpr auto kRows = record_rows<kRecords>();

}  // namespace

const RowSpan kSplitPaneRecordMethods = recorder_methods(kRows);

}  // namespace dulm::py
