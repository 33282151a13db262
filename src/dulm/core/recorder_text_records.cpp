// The records of the text, clickable-text, box, badge and tag widgets. In the colour
// records the first triple is the foreground (a box's border) and the second the
// background. The tag's records follow the button's in the method order, so they form a
// table of their own.
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kTextRecords[] = {
    record("text_set_text", DULM_CMD_TEXT_SET_TEXT, {handle("obj"), text("text")}),
    record("text_set_foreground", DULM_CMD_TEXT_SET_FOREGROUND,
           {handle("obj"), rgb("r", "g", "b")}),
    record("text_set_background", DULM_CMD_TEXT_SET_BACKGROUND,
           {handle("obj"), rgb("r", "g", "b")}),
    record("text_clear_background", DULM_CMD_TEXT_CLEAR_BACKGROUND, {handle("obj")}),
    record("clickable_text_set_text", DULM_CMD_CLICKABLE_TEXT_SET_TEXT,
           {handle("obj"), text("text")}),
    record("clickable_text_set_label", DULM_CMD_CLICKABLE_TEXT_SET_LABEL,
           {handle("obj"), text("text")}),
    record("clickable_text_set_foreground", DULM_CMD_CLICKABLE_TEXT_SET_FOREGROUND,
           {handle("obj"), rgb("r", "g", "b")}),
    record("clickable_text_set_background", DULM_CMD_CLICKABLE_TEXT_SET_BACKGROUND,
           {handle("obj"), rgb("r", "g", "b")}),
    record("clickable_text_clear_background", DULM_CMD_CLICKABLE_TEXT_CLEAR_BACKGROUND,
           {handle("obj")}),
    record("clickable_text_reset", DULM_CMD_CLICKABLE_TEXT_RESET, {handle("obj")}),
    record("box_set_title", DULM_CMD_BOX_SET_TITLE, {handle("obj"), text("title")}),
    record("box_set_colors", DULM_CMD_BOX_SET_COLORS,
           {handle("obj"), rgb("fr", "fg", "fb"), rgb("br", "bg", "bb")}),
    record("badge_set_text", DULM_CMD_BADGE_SET_TEXT, {handle("obj"), text("text")}),
    record("badge_set_colors", DULM_CMD_BADGE_SET_COLORS,
           {handle("obj"), rgb("fr", "fg", "fb"), rgb("br", "bg", "bb")}),
};
constexpr auto kTextRows = record_rows<kTextRecords>();

constexpr Record kTagRecords[] = {
    record("tag_set_text", DULM_CMD_TAG_SET_TEXT, {handle("obj"), text("text")}),
    record("tag_set_brackets", DULM_CMD_TAG_SET_BRACKETS,
           {handle("obj"), uchar("left"), uchar("right")}),
    record("tag_set_colors", DULM_CMD_TAG_SET_COLORS,
           {handle("obj"), rgb("fr", "fg", "fb"), rgb("br", "bg", "bb")}),
};
constexpr auto kTagRows = record_rows<kTagRecords>();

}  // namespace

const RowSpan kTextRecordMethods = recorder_methods(kTextRows);
const RowSpan kTagRecordMethods = recorder_methods(kTagRows);

}  // namespace dulm::py
