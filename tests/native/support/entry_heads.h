// The leading fields of the Input's and the TextArea's states, laid out as their builders lay
// them out (each builder's own file has the whole record), for tests that read them back or
// set them to reach a limit.
#ifndef DULM_TEST_ENTRY_HEADS_H
#define DULM_TEST_ENTRY_HEADS_H

#include <cstdint>

#include "builders/builder.h"
#include "builders/text_edit.h"
#include "builders/text_gap.h"

struct InputHead {
    dulm::EditBuffer text;  // data, len, capacity
    int32_t cursor;
    int32_t scroll;
    int32_t submitted;
    char *placeholder;
    int32_t custom_colors;
    DulmRgb colours[5];
    int32_t border_visible;
    dulm::CellStore cs;
};

struct TextAreaHead {
    char *title;
    dulm::CellStore cs;
    dulm::GapText text;  // buf (data, len, capacity), gap_at
    int32_t cursor;
    int32_t preferred_col;
    int32_t scroll_x;
    int32_t scroll_y;
    int32_t follow_cursor;
    int32_t read_only;
    int32_t focused;
};

#endif
