// The buffer and layout records. The layout slot's defaults are the slot every buffer is
// created with, so a record of the uid alone restores it.
#include "recorder.h"

namespace dulm::py {
namespace {

// Declares the buffer commands as compile-time data, with no code of its own per command: an entry
// ties a method name to its opcode and to an ordered field list. record_rows turns the entries
// into rows, and recorder_methods exposes those rows as the exported span. Optional fields come
// after the required ones, so a positional call can stop early.
constexpr Record kBufferRecords[] = {
    record("buffer_clear", DULM_CMD_BUFFER_CLEAR, {text("scene"), int32("uid")}),
    record("buffer_free", DULM_CMD_BUFFER_FREE, {text("scene"), int32("uid")}),
    record("buffer_set_parent", DULM_CMD_BUFFER_SET_PARENT,
           {text("scene"), int32("uid"), int32("parent_uid")}),
    record("buffer_set_z_index", DULM_CMD_BUFFER_SET_Z_INDEX,
           {text("scene"), int32("uid"), int32("z")}),
    record("buffer_mark_redraw", DULM_CMD_BUFFER_MARK_REDRAW, {int32("uid")}),
    record("buffer_mark_children_geometry_dirty", DULM_CMD_BUFFER_MARK_CHILDREN_GEOMETRY_DIRTY,
           {int32("uid")}),
    record("buffer_set_layout_slot", DULM_CMD_BUFFER_SET_LAYOUT_SLOT,
           {int32("uid"), float32("grow").defaults_to(0.0), float32("shrink").defaults_to(1.0),
            int32("basis").defaults_to(int64_t{-1}), int32("min_w").defaults_to(int64_t{0}),
            int32("min_h").defaults_to(int64_t{0}), int32("max_w").defaults_to(int64_t{-1}),
            int32("max_h").defaults_to(int64_t{-1}), int32("align_self").defaults_to(int64_t{-1}),
            int32("grid_row").defaults_to(int64_t{0}), int32("grid_col").defaults_to(int64_t{0}),
            int32("row_span").defaults_to(int64_t{1}), int32("col_span").defaults_to(int64_t{1})}),
    record("buffer_set_layout_rect", DULM_CMD_BUFFER_SET_LAYOUT_RECT,
           {int32("uid"), int32("left"), int32("top"), int32("w"), int32("h")}),
    record("buffer_clear_layout_rect", DULM_CMD_BUFFER_CLEAR_LAYOUT_RECT, {int32("uid")}),
    record("buffer_set_grid_placement", DULM_CMD_BUFFER_SET_GRID_PLACEMENT,
           {int32("uid"), int32("row"), int32("col"), int32("row_span").defaults_to(int64_t{1}),
            int32("col_span").defaults_to(int64_t{1})}),
};
// The array itself is the template argument, which is why it has to be constexpr with static
// storage.
constexpr auto kBufferRows = record_rows<kBufferRecords>();

}  // namespace

// A const at namespace scope has internal linkage unless an earlier declaration says extern, so
// other files can reach this span only through such a declaration.
const RowSpan kBufferRecordMethods = recorder_methods(kBufferRows);

}  // namespace dulm::py
