// Widget functions of the ScrollContainer: title, content size, offset and their getters,
// the two tuple getters, the object-adding and tree operations (handle first, scene first
// at the engine; any live object serves as the container), the feed-input stub, and the
// two hooks for colours (kind uint8) and the frame.
#include "function_tables.h"
#include "widget_functions_containers.h"

namespace dulm::py {
namespace {

// The family handed to the widget and checked wrappers of the rows that need a real scroll
// container. The two add rows name family::any_object instead, so changing this constant does not
// affect them.
constexpr Family kScroll = family::scroll_container;
constexpr Param kAddr = arg::address("obj_addr");
// Same kind of handle as kAddr under another parameter name; the rows of kHooks use this one.
constexpr Param kPtr = arg::address("obj_ptr");

// The engine's return value becomes the native result, while the two numbers travel separately in
// the call's record. The row pairs this with int_tuple_if_ok<2>, whose count has to match
// IntOuts<2>.
Native viewport_offset(Call &c) {
    IntOuts<2> &o = c.record<IntOuts<2>>();
    return to_native(dulm_scroll_container_get_viewport_offset(c.ptr<DulmObject>(0), &o.v[0],
                                                               &o.v[1]));
}

// Works as viewport_offset does, with four slots; the row's int_tuple_if_ok<4> has to change
// together with IntOuts<4>.
Native viewport_insets(Call &c) {
    IntOuts<4> &o = c.record<IntOuts<4>>();
    return to_native(dulm_scroll_container_get_viewport_insets(
        c.ptr<DulmObject>(0), &o.v[0], &o.v[1], &o.v[2], &o.v[3]));
}

// The fractional and the content-cell adds: (obj, scene, builder, four numbers, namespace).
constexpr Params add_params(const char *a, const char *b, const char *c, const char *d,
                            Kind kind) {
    // Positions matter here: the handle is 0, scene 1, builder 2, the numbers 3 to 6 and the
    // namespace 7. The add functions below and the rows' refusing({1, 7, 2}) use these indexes, so
    // moving a parameter means changing them all. The namespace comes last because it has a
    // default.
    return {kAddr,
            arg::bytes("scene_name"),
            arg::bytes("builder_name"),
            arg::of(a, kind),
            arg::of(b, kind),
            arg::of(c, kind),
            arg::of(d, kind),
            arg::bytes("namespace_name").defaults_to("dulm")};
}

// Needs a row built with Kind::Float, since it reads the numbers with f32. The namespace (7) goes
// to the engine ahead of the builder (2): a call (h, "main", "B", 0.5, 0.25, 0, 0.1) arrives as
// "main", h, "dulm", "B", 0.5, 0.25, 0, 0.1. The size comes first, then the top margin before the
// left one.
Native add_by_fractions(Call &c) {
    return to_native(dulm_scroll_container_add_object(c.str(1), c.ptr<DulmObject>(0), c.str(7),
                                                      c.str(2), c.f32(3), c.f32(4), c.f32(5),
                                                      c.f32(6)));
}

// The Kind::Int counterpart, read with i32. Here the position precedes the size, the reverse of
// add_by_fractions: 2, 3, 10, 4 means x 2, y 3, width 10, height 4. All four are plain integers,
// so the compiler would not notice a swap.
Native add_at_cells(Call &c) {
    return to_native(dulm_scroll_container_add_object_at(c.str(1), c.ptr<DulmObject>(0),
                                                         c.str(7), c.str(2), c.i32(3), c.i32(4),
                                                         c.i32(5), c.i32(6)));
}

// Some rows share an engine function: get_scroll_pos calls the same getter as get_offset_y, so it
// reports the vertical offset alone. Attaching uses the general container function, but detaching
// uses the scroll container's own.
constexpr Row kRows[] = {
    released_row("dulm_scroll_container_set_title", {kAddr, arg::bytes("title")},
                 widget<dulm_scroll_container_set_title, kScroll>, Res::Int),
    released_row("dulm_scroll_container_set_content_size",
                 {kAddr, arg::int32("content_w"), arg::int32("content_h")},
                 widget<dulm_scroll_container_set_content_size, kScroll>, Res::Int),
    released_row("dulm_scroll_container_set_offset",
                 {kAddr, arg::int32("offset_x"), arg::int32("offset_y")},
                 widget<dulm_scroll_container_set_offset, kScroll>, Res::Int),
    released_row("dulm_scroll_container_get_offset_x", {kAddr},
                 widget<dulm_scroll_container_get_offset_x, kScroll>, Res::Int),
    released_row("dulm_scroll_container_get_offset_y", {kAddr},
                 widget<dulm_scroll_container_get_offset_y, kScroll>, Res::Int),
    released_row("dulm_scroll_container_is_viewport", {kAddr},
                 widget<dulm_scroll_container_is_viewport, kScroll>, Res::Int),
    released_row("dulm_scroll_container_get_viewport_offset", {kAddr},
                 &checked<viewport_offset, kScroll>, custom(int_tuple_if_ok<2>)),
    released_row("dulm_scroll_container_get_viewport_insets", {kAddr},
                 &checked<viewport_insets, kScroll>, custom(int_tuple_if_ok<4>)),
    released_row("dulm_scroll_container_get_content_width", {kAddr},
                 widget<dulm_scroll_container_get_content_width, kScroll>, Res::Int),
    released_row("dulm_scroll_container_get_content_height", {kAddr},
                 widget<dulm_scroll_container_get_content_height, kScroll>, Res::Int),
    released_row("dulm_scroll_container_add_object",
                 add_params("width_mod", "height_mod", "margin_top_mod", "margin_left_mod",
                            Kind::Float),
                 &checked<add_by_fractions, family::any_object>, Res::Int)
        .refusing({1, 7, 2}),
    released_row("dulm_scroll_container_attach_child", kTreeParams,
                 tree_op<dulm_container_attach_child>, Res::Int),
    released_row("dulm_scroll_container_detach_child", kTreeParams,
                 tree_op<dulm_scroll_container_detach_child>, Res::Int),
    released_row("dulm_scroll_container_add_object_at",
                 add_params("content_x", "content_y", "content_w", "content_h", Kind::Int),
                 &checked<add_at_cells, family::any_object>, Res::Int)
        .refusing({1, 7, 2}),
    // Converts its arguments and does nothing else: keys and the mouse reach the container
    // through the frame.
    stub_row("dulm_scroll_container_feed_input", {kAddr, arg::any("snap")}),
    released_row("dulm_scroll_container_get_scroll_pos", {kAddr},
                 widget<dulm_scroll_container_get_offset_y, kScroll>, Res::Int),
};

// The colour parameters run border, text, border background, body background, three channels each.
constexpr Row kHooks[] = {
    held_row("py_dulm_scroll_container_set_colors",
             {kPtr, arg::uint8("border_r"), arg::uint8("border_g"), arg::uint8("border_b"),
              arg::uint8("text_r"), arg::uint8("text_g"), arg::uint8("text_b"),
              arg::uint8("border_bg_r"), arg::uint8("border_bg_g"), arg::uint8("border_bg_b"),
              arg::uint8("body_bg_r"), arg::uint8("body_bg_g"), arg::uint8("body_bg_b")},
             widget<dulm_scroll_container_set_colors, kScroll>, Res::Int),
    held_row("py_dulm_scroll_container_set_frame", {kPtr, arg::int32("frame")},
             widget<dulm_scroll_container_set_frame, kScroll>, Res::Int),
};

}  // namespace

// The row arrays have internal linkage, so other source files reach them through these two spans.
const RowSpan kWidgetScrollContainer = rows_of(kRows);
const RowSpan kWidgetScrollContainerHooks = rows_of(kHooks);

}  // namespace dulm::py
