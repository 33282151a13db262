// Text measurement and colour precision: the UTF-8 decoders, the code-point classes and
// widths and the column count of a text (one engine call each, GIL held), and a colour
// rounded through RGB565 as the renderer's colour cache rounds it.
#include <algorithm>
#include <climits>

#include "function_tables.h"

namespace dulm::py {
namespace {

// ---- colour

// One channel clamped to 0..255, then rounded to the nearest of `levels` levels and
// expanded back to the nearest 8-bit value.
int round_channel(int32_t v, int levels) {
    const int c = std::clamp<int32_t>(v, 0, 255);
    const int top = levels - 1;
    const int q = (c * top + 127) / 255;
    return (q * 255 + top / 2) / top;
}

Native nothing(Call &) { return Native{}; }

PyObject *rgb16_tuple(Call &c, Native) {
    return Py_BuildValue("(iii)", round_channel(c.i32(0), 32), round_channel(c.i32(1), 64),
                         round_channel(c.i32(2), 32));
}

// ---- text

struct Decoded {
    int32_t consumed;
    uint32_t cp;
};

// The decoder sees the full byte length of the object, so it never reads past its end.
Native utf8_decode(Call &c) {
    uint32_t cp = 0;
    const Py_ssize_t len = PyBytes_GET_SIZE(c.py[0]);
    const int n = dulm_utf8_decode(c.str(0), static_cast<int>(std::min<Py_ssize_t>(len, INT_MAX)),
                                   &cp);
    c.record<Decoded>() = Decoded{n, cp};
    return Native{};
}

PyObject *decoded_tuple(Call &c, Native) {
    const Decoded &d = c.record_as<Decoded>();
    return Py_BuildValue("(iI)", d.consumed, static_cast<unsigned int>(d.cp));
}

constexpr Row kRgb16[] = {
    row("dulm_rgb16", {arg::int32("r"), arg::int32("g"), arg::int32("b")}, nothing,
        custom(rgb16_tuple))
        .held(),
};

constexpr Params kCodepoint = {arg::uint32("cp")};

constexpr Row kUnicode[] = {
    row("py_dulm_utf8_len", {arg::bytes("s")}, forward<dulm_utf8_len>, Res::Int).held(),
    row("py_dulm_utf8_decode", {arg::bytes("s")}, utf8_decode, custom(decoded_tuple)).held(),
    row("py_dulm_codepoint_is_box", kCodepoint, forward<dulm_codepoint_is_box>, Res::Int).held(),
    row("py_dulm_codepoint_is_combining", kCodepoint, forward<dulm_codepoint_is_combining>,
        Res::Int)
        .held(),
    row("py_dulm_codepoint_is_wide", kCodepoint, forward<dulm_codepoint_is_wide>, Res::Int)
        .held(),
    row("py_dulm_codepoint_is_emoji", kCodepoint, forward<dulm_codepoint_is_emoji>, Res::Int)
        .held(),
    row("py_dulm_codepoint_cell_width", kCodepoint, forward<dulm_codepoint_cell_width>,
        Res::Int)
        .held(),
    row("py_dulm_text_cell_count", {arg::bytes("text")}, forward<dulm_text_cell_count>,
        Res::Int)
        .held(),
};

}  // namespace

const RowSpan kColourRound = rows_of(kRgb16);
const RowSpan kUnicodeHooks = rows_of(kUnicode);

}  // namespace dulm::py
