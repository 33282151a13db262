// The TextArea's widest line, kept with its gapped text: measured once for a text, then kept
// known through an edit by measuring only the lines the edit touched, so that a key never
// walks the whole text to learn how far the view may scroll sideways.
#ifndef DULM_TEXT_WIDEST_H
#define DULM_TEXT_WIDEST_H

#include <cstdint>

#include "text_gap.h"

namespace dulm {

struct WidestLine {
    int64_t width;  // the widest line's display width (at least 1), while `known`
    int32_t end;    // where a line that wide ends (its line feed, or len)
    int32_t known;
};

// The widest line's width, measured over the whole text when it is not known.
int64_t widest_width(WidestLine &w, const GapText &g);

// Widens `w` by the lines from the line start `at` to the end of the text.
void widen_from(WidestLine &w, const GapText &g, int32_t at);

// The lines an edit touches, taken before it: from the line start `first` to `end`, the end
// of the last of them; and whether the widest line was one of them.
struct EditedLines {
    int32_t first, end;
    bool held;
};
EditedLines edited_lines(const WidestLine &w, int32_t first, int32_t end);

// After the edit, which moved the text after those lines by `delta` bytes: the widest line
// stays known unless it was one of them and none of them is as wide any more.
void widest_after_edit(WidestLine &w, const GapText &g, const EditedLines &e, int32_t delta);

// Bytes the measures have walked so far (for tests).
uint64_t widest_bytes_walked();

}  // namespace dulm

#endif
