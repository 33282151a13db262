// The scene and object records, and the aliases that record them under other names.
#include "recorder.h"

namespace dulm::py {
namespace {

// Describes the scene and object commands as compile-time tables. Each record pairs a method name
// and a command code with its fields in argument order; record_rows expands the records into rows,
// and recorder_methods wraps the rows in a span. Aliases name their target by string, so renaming
// a record means changing the alias that points to it. object_create_ex is object_create plus a
// set_focus flag, which is 1 when the caller leaves it out.
constexpr Record kSceneRecords[] = {
    record("scene_init", DULM_CMD_SCENE_INIT, {text("scene_name")}),
    record("scene_free", DULM_CMD_SCENE_FREE, {text("scene_name")}),
    record("scene_clear", DULM_CMD_SCENE_CLEAR, {text("scene_name")}),
    record("scene_select", DULM_CMD_SCENE_SELECT, {text("scene_name")}),
    record("scene_focus_set", DULM_CMD_SCENE_FOCUS_SET, {text("scene_name"), int32("uid")}),
    record("scene_focus_previous", DULM_CMD_SCENE_FOCUS_PREVIOUS, {text("scene_name")}),
    record("scene_modal_activate", DULM_CMD_SCENE_MODAL_ACTIVATE,
           {text("scene_name"), int32("uid")}),
    record("scene_modal_deactivate", DULM_CMD_SCENE_MODAL_DEACTIVATE,
           {text("scene_name"), int32("uid")}),
    record("scene_transaction_begin", DULM_CMD_SCENE_TRANSACTION_BEGIN, {text("scene_name")}),
    record("scene_transaction_commit", DULM_CMD_SCENE_TRANSACTION_COMMIT, {text("scene_name")}),
    record("object_create", DULM_CMD_OBJECT_CREATE,
           {text("builder"), text("scene"), float32("w"), float32("h"), float32("mt"),
            float32("ml")}),
    record("object_create_ex", DULM_CMD_OBJECT_CREATE_EX,
           {text("builder"), text("scene"), float32("w"), float32("h"), float32("mt"),
            float32("ml"), flag("set_focus").defaults_to(int64_t{1})}),
};
constexpr auto kSceneRows = record_rows<kSceneRecords>();

// An alias has its own argument list, so its keywords can differ from the target's: add_init_scene
// takes name where scene_init takes scene_name. add_create_object points at object_create, so it
// has no set_focus argument.
constexpr Alias kAliases[] = {
    alias("add_create_object", "object_create",
          {arg::object("builder"), arg::object("scene"), arg::float32("w"), arg::float32("h"),
           arg::float32("mt"), arg::float32("ml")}),
    alias("add_init_scene", "scene_init", {arg::object("name")}),
    alias("add_free_scene", "scene_free", {arg::object("name")}),
    alias("add_clear_scene", "scene_clear", {arg::object("name")}),
};
constexpr auto kAliasRows = alias_rows<kAliases>();

}  // namespace

const RowSpan kSceneRecordMethods = recorder_methods(kSceneRows);
const RowSpan kSceneAliases = recorder_methods(kAliasRows);

}  // namespace dulm::py
