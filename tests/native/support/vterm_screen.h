// A terminal emulator for tests: replays renderer output and reads back what a
// terminal would show, cell by cell. Built on the system's libvterm, which the test build
// requires.
#ifndef DULM_TEST_VTERM_SCREEN_H
#define DULM_TEST_VTERM_SCREEN_H

#include <string>
#include <string_view>
#include <vector>

#include "engine/dulm.h"

namespace dulm_test {

struct ScreenCell {
    std::string text;  // UTF-8 of the cell's characters; "" for the right half of a wide one
    int width = 1;     // 2 for a wide character, 1 otherwise
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool dim = false;
    bool fg_default = true;
    bool bg_default = true;
    DulmRgb fg{};  // meaningful unless *_default; palette indices are resolved
    DulmRgb bg{};
};

class VtermScreen {
public:
    // A terminal decoding UTF-8, or with utf8 false one of single bytes (Latin-1).
    VtermScreen(int rows, int cols, bool utf8 = true);
    ~VtermScreen();
    VtermScreen(const VtermScreen &) = delete;
    VtermScreen &operator=(const VtermScreen &) = delete;

    static bool available();  // always true: the build requires libvterm

    void feed(std::string_view bytes);
    // Feeds output as a terminal that answers cursor-position requests sees it: what comes
    // before each request is shown, then the answer from the cursor there is appended to
    // `answers`. "ESC [ s" and "ESC [ u" save and restore the cursor (the emulator would
    // take the first for margins). `pending` keeps the start of a request cut at the end of
    // the bytes for the next call. Returns the number of answers.
    int feed_answering(std::string &pending, std::string_view bytes, std::string &answers);
    ScreenCell cell(int row, int col) const;
    // Zero-based cursor position.
    int cursor_row() const;
    int cursor_col() const;
    // Rows the whole screen scrolled up, into what would be the terminal's scrollback.
    int scrolled_rows() const;

private:
    struct Impl;
    Impl *impl_;
};

}  // namespace dulm_test

#endif
