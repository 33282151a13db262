// The records of the scroll-container widget: title, content size, offset, and attaching and
// detaching children (scene first, then the container).
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr Record kRecords[] = {
    record("scroll_container_set_title", DULM_CMD_SCROLL_CONTAINER_SET_TITLE,
           {handle("obj"), text("title")}),
    record("scroll_container_set_content_size", DULM_CMD_SCROLL_CONTAINER_SET_CONTENT_SIZE,
           {handle("obj"), int32("w"), int32("h")}),
    record("scroll_container_set_offset", DULM_CMD_SCROLL_CONTAINER_SET_OFFSET,
           {handle("obj"), int32("x"), int32("y")}),
    record("scroll_container_attach_child", DULM_CMD_SCROLL_CONTAINER_ATTACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
    record("scroll_container_detach_child", DULM_CMD_SCROLL_CONTAINER_DETACH_CHILD,
           {text("scene"), handle("obj"), int32("child_uid")}),
};
constexpr auto kRows = record_rows<kRecords>();

}  // namespace

const RowSpan kScrollContainerRecordMethods = recorder_methods(kRows);

}  // namespace dulm::py
