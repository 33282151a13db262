// Private to the terminal area: pieces of the probe that tests check on their own, and what
// the frame asks of the terminal.
#ifndef DULM_TERMINAL_INTERNAL_H
#define DULM_TERMINAL_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "dulm.h"

namespace dulm {

// Largest row or column a cursor-position report may carry; more digits are refused.
constexpr int kReportMaxDigits = 5;
constexpr int kReportMaxValue = 99999;

// True once after engine messages were written while the terminal is prepared for frames:
// they went where the cursor stood (a line feed on the last row scrolls the screen), so the
// next frame repaints. Called by the frame.
bool terminal_take_message_mark();

// REP counts as faster when it saves more than the minimum gain and at least the ratio.
bool rep_is_faster(uint64_t literal_sum_us, uint64_t rep_sum_us);

// Finds the first ESC [ row ; col R in text[0 .. len), at least one and at most
// kReportMaxDigits digits on each side; true with row and col.
bool find_cursor_report(const char *text, size_t len, int *row, int *col);

}  // namespace dulm

#endif
