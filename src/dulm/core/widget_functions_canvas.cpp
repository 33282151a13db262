// Widget functions of the Canvas. The symbol is of kind char and the colours of kind uchar;
// the sprite and grid addresses are of kind address and reach the canvas as pointers to the
// caller's cells, which it reads during the call only.
#include "function_tables.h"
#include "widget_frame.h"

namespace dulm::py {
namespace {

// Used by each row below, so a live object of another builder reaches the canvas functions as 0.
constexpr Family kCanvas = family::canvas;

constexpr Param kAddr = arg::address("obj_addr");
// One symbol parameter shared by the pixel and shape rows; the text row takes bytes in its place.
constexpr Param kSym = arg::char8("sym");
// Six parameters, the fg triple before the bg triple. This is a macro because a braced parameter
// list cannot take another list spliced into it; it is undefined again right after the table.
#define DULM_CANVAS_COLOURS                                                             \
    arg::uchar("fgr"), arg::uchar("fgg"), arg::uchar("fgb"), arg::uchar("bgr"),         \
        arg::uchar("bgg"), arg::uchar("bgb")

// Arguments are forwarded by position, so each list follows its engine function: the rectangle and
// circle rows, for example, put `filled` between the symbol and the colours. The family check
// covers the object handle alone; sprite and pixel addresses go through as given. Because the GIL
// is released during the call, other Python threads can run, so the caller must keep those cells
// alive and unchanged until the call returns.
constexpr Row kDirect[] = {
    released_row("dulm_canvas_set_pixel",
                 {kAddr, arg::int32("x"), arg::int32("y"), kSym, DULM_CANVAS_COLOURS},
                 widget<dulm_canvas_set_pixel, kCanvas>, Res::Int),
    released_row("dulm_canvas_draw_line",
                 {kAddr, arg::int32("x0"), arg::int32("y0"), arg::int32("x1"), arg::int32("y1"),
                  kSym, DULM_CANVAS_COLOURS},
                 widget<dulm_canvas_draw_line, kCanvas>, Res::Int),
    released_row("dulm_canvas_draw_rect",
                 {kAddr, arg::int32("x"), arg::int32("y"), arg::int32("w"), arg::int32("h"), kSym,
                  arg::int32("filled"), DULM_CANVAS_COLOURS},
                 widget<dulm_canvas_draw_rect, kCanvas>, Res::Int),
    released_row("dulm_canvas_draw_circle",
                 {kAddr, arg::int32("cx"), arg::int32("cy"), arg::int32("radius"), kSym,
                  arg::int32("filled"), DULM_CANVAS_COLOURS},
                 widget<dulm_canvas_draw_circle, kCanvas>, Res::Int),
    released_row("dulm_canvas_draw_text",
                 {kAddr, arg::int32("x"), arg::int32("y"), arg::bytes("text"),
                  DULM_CANVAS_COLOURS},
                 widget<dulm_canvas_draw_text, kCanvas>, Res::Int),
    released_row("dulm_canvas_draw_sprite",
                 {kAddr, arg::int32("dst_x"), arg::int32("dst_y"), arg::int32("sprite_w"),
                  arg::int32("sprite_h"), arg::address("sprite_ptr")},
                 widget<dulm_canvas_draw_sprite, kCanvas>, Res::Int),
    released_row("dulm_canvas_insert_buffer",
                 {kAddr, arg::address("pixels_ptr"), arg::int32("size")},
                 widget<dulm_canvas_insert_buffer, kCanvas>, Res::Int),
    released_row("dulm_canvas_cache_sprite",
                 {kAddr, arg::int32("sprite_w"), arg::int32("sprite_h"),
                  arg::address("sprite_ptr")},
                 widget<dulm_canvas_cache_sprite, kCanvas>, Res::Int),
    released_row("dulm_canvas_free_cached_sprite", {kAddr, arg::int32("sprite_id")},
                 widget<dulm_canvas_free_cached_sprite, kCanvas>, Res::None),
    released_row("dulm_canvas_draw_cached_sprite",
                 {kAddr, arg::int32("sprite_id"), arg::int32("dst_x"), arg::int32("dst_y")},
                 widget<dulm_canvas_draw_cached_sprite, kCanvas>, Res::Int),
};

#undef DULM_CANVAS_COLOURS

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
const RowSpan kWidgetCanvas = rows_of(kDirect);

}  // namespace dulm::py
