// The widest line of a gapped text (text_widest.h).
#include "text_widest.h"

namespace {

uint64_t g_walked = 0;

}  // namespace

namespace dulm {

uint64_t widest_bytes_walked() { return g_walked; }

namespace {

// Widens `w` by the lines from the line start `at` to the one that ends at `stop` or past it
// (each line lies whole on one side of the gap).
void widen_lines(WidestLine &w, const GapText &g, int32_t at, int32_t stop) {
    for (const int32_t from = at;;) {
        const Segment seg = segment_of(g, at);
        int64_t col = 0;
        while (at < seg.len && seg.t[at] != '\n') {
            const Glyph glyph = step_at(seg.t, seg.len, at);
            at += glyph.bytes;
            col += glyph.width;
        }
        if (col > w.width) w.width = col, w.end = at;
        if (at >= stop || at >= g.buf.len) {
            g_walked += uint64_t(at - from);
            return;
        }
        ++at;
    }
}

}  // namespace

int64_t widest_width(WidestLine &w, const GapText &g) {
    if (w.known) return w.width;
    w = WidestLine{1, 0, 1};
    widen_lines(w, g, 0, g.buf.len);
    return w.width;
}

void widen_from(WidestLine &w, const GapText &g, int32_t at) { widen_lines(w, g, at, g.buf.len); }

EditedLines edited_lines(const WidestLine &w, int32_t first, int32_t end) {
    return {first, end, w.known && w.end >= first && w.end <= end};
}

void widest_after_edit(WidestLine &w, const GapText &g, const EditedLines &e, int32_t delta) {
    if (!w.known) return;
    WidestLine now{0, 0, 1};
    widen_lines(now, g, e.first, e.end + delta);
    if (now.width >= w.width) w = now;
    else if (e.held) w.known = 0;
    else if (w.end > e.end) w.end += delta;  // a line after the edited ones
}

}  // namespace dulm
