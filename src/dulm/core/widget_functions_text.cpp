// Widget functions of the Text, ClickableText, Box, Badge and Tag widgets.
//
// The ClickableText has no text or colour functions of its own: its state keeps the text,
// the colours and the background flag where the Text's does, so it reaches the Text's. Box,
// Badge and Tag share the text function, and Box and Badge the colour function. Each
// widget function accepts the objects of exactly the builders whose states it was made for.
// Colours of the dulm_ rows are of kind int and reach the engine as their low 8 bits;
// those of the py_dulm_ rows are of kind uint8.
#include "function_tables.h"
#include "widget_frame.h"

namespace dulm::py {
namespace {

constexpr Family kText = family::text;
constexpr Family kTextOnly = family::text_only;
constexpr Family kClickable = family::clickable_text;
constexpr Family kPanel = family::panel;
constexpr Family kBoxBadge = family::box_badge;
constexpr Family kTag = family::tag;

// The box's single colour: the border colour on a black background.
Native box_color(Call &c) {
    return to_native(dulm_badge_box_set_colors(c.ptr<DulmObject>(0), c.i32(1), c.i32(2),
                                               c.i32(3), 0, 0, 0));
}

constexpr Param kAddr = arg::address("obj_addr");
constexpr Param kPtr = arg::address("obj_ptr");

constexpr Params kAddrRgb = {kAddr, arg::int32("r"), arg::int32("g"), arg::int32("b")};
constexpr Params kAddrTwoColours = {kAddr,           arg::int32("fg_r"), arg::int32("fg_g"),
                                    arg::int32("fg_b"), arg::int32("bg_r"), arg::int32("bg_g"),
                                    arg::int32("bg_b")};
constexpr Params kPtrText = {kPtr, arg::bytes("text")};
constexpr Params kPtrRgb = {kPtr, arg::uint8("r"), arg::uint8("g"), arg::uint8("b")};

constexpr Row kDirect[] = {
    released_row("dulm_text_set_text", {kAddr, arg::bytes("text")},
                 widget<dulm_text_set_text, kText>, Res::Int),
    released_row("dulm_text_set_fg", kAddrRgb, widget<dulm_text_set_fg, kText>, Res::Int),
    released_row("dulm_text_set_bg", kAddrRgb, widget<dulm_text_set_bg, kText>, Res::Int),
    released_row("dulm_text_clear_bg", {kAddr}, widget<dulm_text_clear_bg, kText>, Res::Int),
    released_row("dulm_box_set_title", {kAddr, arg::bytes("title")},
                 widget<dulm_badge_box_tag_set_text, kPanel>, Res::Int),
    released_row("dulm_box_set_colors",
                 {kAddr, arg::int32("border_r"), arg::int32("border_g"), arg::int32("border_b"),
                  arg::int32("bg_r"), arg::int32("bg_g"), arg::int32("bg_b")},
                 widget<dulm_badge_box_set_colors, kBoxBadge>, Res::Int),
    released_row("dulm_box_set_color", kAddrRgb, &checked<box_color, kBoxBadge>, Res::Int),
    // Converts its arguments and does nothing else: the box always draws its border.
    stub_row("dulm_box_set_border", {kAddr, arg::int32("enabled")}),
    released_row("dulm_badge_set_text", {kAddr, arg::bytes("text")},
                 widget<dulm_badge_box_tag_set_text, kPanel>, Res::Int),
    released_row("dulm_badge_set_colors", kAddrTwoColours,
                 widget<dulm_badge_box_set_colors, kBoxBadge>, Res::Int),
    released_row("dulm_tag_set_text", {kAddr, arg::bytes("text")},
                 widget<dulm_badge_box_tag_set_text, kPanel>, Res::Int),
    released_row("dulm_tag_set_brackets", {kAddr, arg::int32("left"), arg::int32("right")},
                 widget<dulm_tag_set_brackets, kTag>, Res::Int),
    released_row("dulm_tag_set_colors", kAddrTwoColours, widget<dulm_tag_set_colors, kTag>,
                 Res::Int),
};

constexpr Row kHooks[] = {
    held_row("py_dulm_clickable_text_set_text", kPtrText, widget<dulm_text_set_text, kText>,
             Res::Int),
    held_row("py_dulm_clickable_text_set_label", kPtrText, widget<dulm_text_set_text, kText>,
             Res::Int),
    held_row("py_dulm_clickable_text_set_foreground", kPtrRgb, widget<dulm_text_set_fg, kText>,
             Res::Int),
    held_row("py_dulm_clickable_text_set_background", kPtrRgb, widget<dulm_text_set_bg, kText>,
             Res::Int),
    held_row("py_dulm_clickable_text_clear_background", {kPtr},
             widget<dulm_text_clear_bg, kText>, Res::Int),
    held_row("py_dulm_clickable_text_take_pressed", {kPtr},
             widget<dulm_clickable_text_take_pressed, kClickable>, Res::Int),
    held_row("py_dulm_clickable_text_reset", {kPtr}, widget<dulm_clickable_text_reset, kClickable>,
             Res::None),
    held_row("py_dulm_text_set_style",
             {kPtr, arg::int32("bold"), arg::int32("italic"), arg::int32("underlined"),
              arg::int32("dim")},
             widget<dulm_text_set_style, kTextOnly>, Res::Int),
};

}  // namespace

const RowSpan kWidgetText = rows_of(kDirect);
const RowSpan kWidgetTextHooks = rows_of(kHooks);

}  // namespace dulm::py
