// Which rows of a cell-wrapped text (the Text builder's layout) change when the text does,
// found line by line: a line laid from the same row with the same bytes shows the same cells.
// Costs what the shown rows hold, never the whole text.
#ifndef DULM_TEXT_ROWS_H
#define DULM_TEXT_ROWS_H

#include "builder.h"

namespace dulm {

// A line of a text as the layout places it: the bytes [pos, pos + len) that decide its cells
// (without its line feed, and only as far as the rows shown), from the start of row `row`,
// over `rows` rows.
struct TextLine {
    int pos, len, row, rows;
};

// The lines of a text laid out w wide that start above row h, in order.
class TextLines {
public:
    TextLines(const char *text, int w, int h);
    // The lines from byte `pos` of a text of `len` bytes, which starts a line at row `row`.
    TextLines(const char *text, int len, int w, int h, int pos, int row);
    // The next line; false after the last one shown, or when the layout halts inside it.
    bool next(TextLine &line);
    bool halted() const { return halted_; }

private:
    bool ascii_line(TextLine &line);
    bool walked_line(TextLine &line);
    const char *text_;
    int len_, w_, h_;
    int pos_ = 0, row_ = 0;
    bool done_ = false, halted_ = false;
};

// Changed rows gathered into spans of the cell store, joining those that touch (marked when
// a span ends, and at the end).
class ChangedRows {
public:
    ChangedRows(CellStore &cs, int h) : cs_(cs), h_(h) {}
    ~ChangedRows() { flush(); }
    ChangedRows(const ChangedRows &) = delete;
    ChangedRows &operator=(const ChangedRows &) = delete;
    // The rows of line `l`.
    void add(const TextLine &l);
    // Line `la` of `a` against line `lb` of `b`, both laid from the same row: nothing when
    // they show the same, the cells between their first and last differing bytes when those
    // lie in one row, their rows otherwise.
    void compare(const char *a, const TextLine &la, const char *b, const TextLine &lb, int w);

private:
    void flush();
    CellStore &cs_;
    int h_;
    int y0_ = -1, y1_ = -1;
};

// How many lines the layout walks have yielded so far (for tests).
uint64_t text_lines_walked();

// How many of the first n bytes of t are printable ASCII (0x20 to 0x7e) before the first
// that is not; eight at a time.
int64_t printable_run(const char *t, int64_t n);

// The length of the common start of a and b, n bytes at most.
int common_prefix(const char *a, const char *b, int n);

// The length of the common start of a kept text `kept` (kept_len bytes, none of them a NUL)
// and a NUL-ended `text`, with text's length in *len: one pass over the common start, then
// text's length counted only past it. `text` is read page by page of its own, so no read
// passes the page that holds its NUL.
int common_start(const char *kept, int kept_len, const char *text, size_t *len);

// Marks in `cs` the rows whose cells differ between `before` and `after` laid out w x h
// (everything when that cannot be told), and reports the change.
void mark_text_rows(CellStore &cs, const char *before, const char *after, int w, int h);

// The line on which row y0 of `text` (laid out w x h) is laid; false when the layout halts
// before it. An empty text has none: *line is then {0, 0, 0, 0}.
bool line_at_row(const char *text, int w, int h, int y0, TextLine *line);

}  // namespace dulm

#endif
