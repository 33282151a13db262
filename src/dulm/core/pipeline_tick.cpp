// pipeline_tick: one whole engine iteration for a named scene in one call, without the GIL.
#include "function_tables.h"
#include "pixels/pixels.h"

namespace dulm::py {
namespace {

constexpr Row kRows[] = {
    row("pipeline_tick", {arg::bytes("scene_name")}, forward<dulm_pipeline_tick>, Res::None)
        .with_doc("Run one engine iteration for the scene natively: subcycles, geometry, "
                  "build_content, composite and render, all without the GIL. Mirrors the "
                  "native benchmark's function of the same name."),
};

}  // namespace

const RowSpan kPipelineTick = rows_of(kRows);

}  // namespace dulm::py
