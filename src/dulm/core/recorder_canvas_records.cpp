// The records of the canvas. The symbol is an unsigned-char byte; the first colour triple
// is the foreground and the second the background. Caching a sprite, drawing an uncached
// one and inserting a grid are module functions only: no method writes records 72 and 77.
#include "recorder.h"

namespace dulm::py {
namespace {

constexpr FieldGroup kFg = rgb("fr", "fg", "fb");
constexpr FieldGroup kBg = rgb("br", "bg", "bb");

constexpr Record kCanvasRecords[] = {
    record("canvas_set_pixel", DULM_CMD_CANVAS_SET_PIXEL,
           {handle("obj"), int32("x"), int32("y"), uchar("sym"), kFg, kBg}),
    record("canvas_draw_line", DULM_CMD_CANVAS_DRAW_LINE,
           {handle("obj"), int32("x0"), int32("y0"), int32("x1"), int32("y1"), uchar("sym"), kFg,
            kBg}),
    record("canvas_draw_rect", DULM_CMD_CANVAS_DRAW_RECT,
           {handle("obj"), int32("x"), int32("y"), int32("w"), int32("h"), uchar("sym"),
            flag("filled"), kFg, kBg}),
    record("canvas_draw_circle", DULM_CMD_CANVAS_DRAW_CIRCLE,
           {handle("obj"), int32("cx"), int32("cy"), int32("radius"), uchar("sym"),
            flag("filled"), kFg, kBg}),
    record("canvas_draw_text", DULM_CMD_CANVAS_DRAW_TEXT,
           {handle("obj"), int32("x"), int32("y"), text("text"), kFg, kBg}),
    record("canvas_free_cached_sprite", DULM_CMD_CANVAS_FREE_CACHED_SPRITE,
           {handle("obj"), int32("sprite_id")}),
    record("canvas_draw_cached_sprite", DULM_CMD_CANVAS_DRAW_CACHED_SPRITE,
           {handle("obj"), int32("sprite_id"), int32("x"), int32("y")}),
};
constexpr auto kCanvasRows = record_rows<kCanvasRecords>();

}  // namespace

const RowSpan kCanvasRecordMethods = recorder_methods(kCanvasRows);

}  // namespace dulm::py
