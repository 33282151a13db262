// TextArea against a direct transcription of its rules that walks the text from byte 0 for
// every measure (the way the builder once drew): random texts with long lines, many lines,
// wide, combining, joined and invalid glyphs, driven by random keys, clicks, wheel turns,
// resizes, focus changes, set cursors and scroll offsets. After every step the state must
// agree, and every draw must give the same cells.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/entry_helpers.h"
#include "builders/text_edit.h"
#include "support/entry_heads.h"
#include "support/entry_oracle.h"

namespace {

// ---- the oracle ------------------------------------------------------------------------

struct Oracle {
    std::string text;
    int64_t cursor = 0, preferred_col = 0, scroll_x = 0, scroll_y = 0;
    bool follow = true, read_only = false, focused = false;

    int32_t len() const { return int32_t(text.size()); }
    const char *t() const { return text.c_str(); }

    // Gives the offset of the line feed that ends the line, or the text's length on the last line,
    // so the feed itself is outside the line. An offset equal to the length is accepted and comes
    // straight back.
    int32_t line_end(int32_t from) const {
        const size_t lf = text.find('\n', size_t(from));
        return lf == std::string::npos ? len() : int32_t(lf);
    }
    int32_t line_start(int64_t n) const {
        int32_t at = 0;
        for (int64_t k = 0; k < n && at < len(); ++k) {
            at = line_end(at);
            if (at < len()) ++at;
        }
        return at;
    }
    // Line feeds plus one: an empty text has one line, and a text ending in a feed has an empty
    // last line.
    int64_t line_count() const {
        int64_t lines = 1;
        for (char c : text) lines += c == '\n';
        return lines;
    }
    int64_t span_width(int32_t from, int32_t to) const {
        int64_t w = 0;
        for (int32_t at = from; at < to;) {
            dulm::Glyph g = dulm::glyph_at(t(), to, at);
            // A glyph of no bytes would leave the offset where it is and loop forever.
            if (g.bytes <= 0) break;
            w += g.width;
            at += g.bytes;
        }
        return w;
    }
    int64_t widest_line() const {
        // Starts at 1, so an empty text still counts as one column wide, which is also the content
        // width the test expects.
        int64_t widest = 1;
        for (int32_t at = 0;;) {
            const int32_t end = line_end(at);
            const int64_t w = span_width(at, end);
            if (w > widest) widest = w;
            if (end >= len()) return widest;
            at = end + 1;
        }
    }
    // The cursor position rule: a line feed starts a new line; any other grapheme adds its
    // width unless it would pass the cursor.
    void spot(int64_t &column, int64_t &line) const {
        // The cursor is clamped to the text before the walk, so an offset out of range measures as
        // the nearest end.
        const int32_t end = cursor < 0 ? 0 : (cursor > len() ? len() : int32_t(cursor));
        column = line = 0;
        for (int32_t at = 0; at < end;) {
            dulm::Glyph g = dulm::glyph_at(t(), len(), at);
            // A cursor inside a grapheme gets the column where that grapheme starts. With "日"
            // (three bytes, two columns), offset 1 gives column 0 and offset 3 gives column 2.
            if (g.bytes <= 0 || at + g.bytes > end) break;
            if (t()[at] == '\n') {
                ++line;
                column = 0;
            } else {
                column += g.width;
            }
            at += g.bytes;
        }
    }
    int32_t prev_boundary(int32_t p) const { return oracle_prev_boundary(text, p); }
    // Zero at or past the end of the text; callers that need a cell there, such as
    // cursor_cell_width, raise it to one.
    int32_t width_at(int64_t p) const {
        if (p < 0 || p >= len()) return 0;
        dulm::Glyph g = dulm::glyph_at(t(), len(), int32_t(p));
        return g.bytes > 0 ? g.width : 1;
    }
    // The search stays between the line's start and its feed, so a column past the end cannot run
    // into the next line. A line past the last gives an empty range at the end of the text.
    int32_t offset_of(int64_t line, int64_t column) const {
        const int32_t start = line_start(line);
        return dulm::offset_at_column(t(), start, line_end(start), column);
    }
    // Keeps a value between 0 and INT32_MAX; it also turns the negative limits of a text smaller
    // than the view into 0.
    static int64_t clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < 0 ? 0 : v); }

    // The columns of the cursor's cell, at least one and no more than the view's width.
    int64_t cursor_cell_width(int vw) const {
        int64_t cw = width_at(cursor);
        if (cw < 1) cw = 1;
        // Without this limit a wide glyph in a one-column view would push itself out: at column 5,
        // width 2 would give a scroll of 5 + 2 - 1 = 6, past the cursor, where width 1 gives 5.
        if (cw > vw) cw = vw;
        return cw;
    }
    // Moves the view by the least that brings the whole cursor cell into sight. From scroll 0 with
    // vw 8, a one-column cursor at column 10 gives 10 + 1 - 8 = 3, the cursor in the last view
    // column; a cursor already in sight changes nothing.
    void keep_visible(int vw, int vh) {
        int64_t col, line;
        spot(col, line);
        const int64_t cw = cursor_cell_width(vw);
        if (col < scroll_x) scroll_x = col;
        else if (scroll_x + vw < col + cw) scroll_x = col + cw - vw;
        if (line < scroll_y) scroll_y = line;
        else if (line >= scroll_y + vh) scroll_y = line + 1 - vh;
        scroll_x = clamp(scroll_x);
        scroll_y = clamp(scroll_y);
    }
    // The rule while not following: offsets are held to the text's size with no regard to the
    // cursor, which may stay out of sight. When the text is smaller than the view the limit is
    // negative and the offset becomes 0.
    void clamp_scroll(int vw, int vh) {
        const int64_t max_x = widest_line() - vw, max_y = line_count() - vh;
        if (scroll_x > max_x) scroll_x = clamp(max_x);
        if (scroll_y > max_y) scroll_y = clamp(max_y);
        if (scroll_x < 0) scroll_x = 0;
        if (scroll_y < 0) scroll_y = 0;
    }
    // While following: no line hidden at the top while rows at the bottom stand empty, no
    // column hidden at the left while every line and the cursor's cell end before the right.
    void keep_shown(int vw, int vh) {
        int64_t col, line;
        spot(col, line);
        const int64_t cw = cursor_cell_width(vw);
        // The cursor's cell can lie past the widest line. At the end of a 10-column line it takes
        // column 10, so 11 columns are used and a view of 8 may scroll to 3; counting the line
        // alone would allow 2 and hide the cursor again.
        const int64_t used = widest_line() > col + cw ? widest_line() : col + cw;
        // Offsets are only lowered here, and the limit is at least col + cw - vw, so what
        // keep_visible brought into sight stays in sight.
        if (scroll_x > used - vw) scroll_x = clamp(used - vw);
        if (scroll_y > line_count() - vh) scroll_y = clamp(line_count() - vh);
    }
    // Stores the column that vertical moves aim for. Sideways moves, inserts, Backspace and clicks
    // call it; vertical() does not, so going from column 12 through a 3-column line and on to a
    // longer one returns to column 12.
    void remember() {
        int64_t col, line;
        spot(col, line);
        preferred_col = clamp(col);
    }
    // Takes up following again, which a wheel turn or a freely set scroll offset had ended.
    void moved(int vw, int vh) {
        follow = true;
        keep_visible(vw, vh);
    }
    // An insert leaves the cursor at the end of the grapheme holding its last byte.
    void insert(const std::string &bytes) {
        // The grapheme is looked up after the insert because new bytes can join their neighbours.
        // Typing "e" at offset 0 before a two-byte combining accent gives last = 0, but the
        // grapheme now ends at 3, so the cursor goes to 3 and not 1.
        const int32_t pos = int32_t(cursor), last = pos + int32_t(bytes.size()) - 1;
        text.insert(size_t(pos), bytes);
        cursor = oracle_end_of_grapheme(text, last);
        remember();
    }
    // The target line is held to the first and last lines, so a page move near an end still moves
    // as far as it can. False means the offset came out the same, which key() treats as consumed
    // without a change.
    bool vertical(int64_t lines) {
        int64_t col, line;
        spot(col, line);
        int64_t target = line + lines;
        if (target < 0) target = 0;
        if (target > line_count() - 1) target = line_count() - 1;
        const int32_t to = offset_of(target, preferred_col);
        if (to == cursor) return false;
        cursor = to;
        return true;
    }
    // One key; false when left unconsumed.
    bool key(int code, const std::string &typed, int vw, int vh) {
        if (!focused) return false;
        // Typed text that begins with a line break is handled by its key code instead: "\na" sent
        // with code 10 inserts a single line feed and drops the "a".
        const bool is_text = !typed.empty() && typed[0] != '\n' && typed[0] != '\r';
        // Three outcomes: -1 for a key nothing here handles, left unconsumed; 0 for one consumed
        // without effect, such as Left at offset 0; 1 for one that acted.
        int result = -1;
        if (!read_only && is_text) {
            insert(typed);
            result = 1;
        } else {
            const int32_t at = int32_t(cursor);
            int64_t col, line;
            switch (code) {
            case 37:
                if (at > 0) cursor = prev_boundary(at);
                remember();
                result = at > 0;
                break;
            case 39:
                if (at < len()) cursor = dulm::next_boundary(t(), len(), at);
                remember();
                result = at < len();
                break;
            case 38: result = vertical(-1); break;
            case 40: result = vertical(1); break;
            case 33: result = vertical(-vh); break;
            case 34: result = vertical(vh); break;
            case 36:
            case 35:
                spot(col, line);
                // End stops before the line feed, so the cursor stays on its own line.
                cursor = code == 36 ? line_start(line) : line_end(line_start(line));
                remember();
                result = 1;
                break;
            default: break;
            }
            // Editing codes are reached only if no movement matched and the text is writable. In
            // read-only mode they keep -1 and go unconsumed, while movement keys still work.
            if (result < 0 && !read_only) {
                switch (code) {
                case 8:
                case 127:
                    result = at > 0;
                    if (at > 0) {
                        // The cursor moves to the boundary first, and the bytes between it and the
                        // old offset are then erased: after "e" with a combining accent, offset 3
                        // goes back to 0 and three bytes go together.
                        cursor = prev_boundary(at);
                        text.erase(size_t(cursor), size_t(at - cursor));
                        remember();
                    }
                    break;
                case 46:
                    // Delete leaves both the cursor's offset and preferred_col alone, so a later
                    // vertical move still aims for the column remembered before it.
                    result = at < len();
                    if (at < len())
                        text.erase(size_t(at), size_t(dulm::next_boundary(t(), len(), at) - at));
                    break;
                case 13:
                case 10: insert("\n"); result = 1; break;
                default: break;
                }
            }
            if (result < 0) return false;
        }
        // A key without effect, such as Up on the first line, still brings the view back to the
        // cursor if a wheel turn had left it. While already following, it leaves the scroll
        // offsets untouched.
        if (result > 0 || !follow) moved(vw, vh);
        return true;
    }
    void wheel(bool back, int vw, int vh) {
        // Back moves two lines towards the end of the text. The sum is clamped at 0 here and at
        // the last full view below: with 10 lines and 4 rows, 5 + 2 is cut to 6.
        scroll_y = clamp(scroll_y + (back ? 2 : -2));
        follow = false;
        clamp_scroll(vw, vh);
    }
    void click(int x, int y, int w, int h, int vw, int vh) {
        // Clicks on the frame do nothing, and a buffer two cells wide or high is all frame.
        if (x <= 0 || x >= w - 1 || y <= 0 || y >= h - 1) return;
        // The frame takes one cell, hence the -1: with scroll_x 3, a click at x 5 means column 7.
        cursor = offset_of(scroll_y + y - 1, scroll_x + x - 1);
        remember();
        moved(vw, vh);
    }

    // The draw, measuring every row from byte 0.
    void paint_line(DulmCell *cells, int w, int y, int64_t line, int room, dulm::Look look) const {
        if (line >= line_count()) return;
        const int32_t start = line_start(line), end = line_end(start);
        int64_t col = 0;
        for (int32_t at = start; at < end;) {
            dulm::Glyph g = dulm::glyph_at(t(), end, at);
            if (g.bytes <= 0) break;
            // The view column is taken before the glyph's width is added, and hidden glyphs still
            // advance col. With scroll_x 1 a wide glyph at column 0 has x = -1 and is not drawn,
            // so its right half stays blank and the next glyph lands at x 1.
            const int64_t x = col - scroll_x;
            col += g.width;
            if (g.width > 0 && x >= 0) {
                // A wide glyph with room for only its first cell is left out whole, so the
                // continuation cell cannot overwrite the frame.
                if (x >= room || (g.width == 2 && x + 1 >= room)) return;
                DulmGrapheme gr{};
                dulm_grapheme_next(t(), at + g.bytes, at, &gr);
                DulmCell &lead = dulm::cell_at(cells, w, int(x) + 1, y);
                dulm_cell_set_style(&lead, look.fg, look.bg, 1, 1);
                dulm_cell_set_grapheme(&lead, t(), &gr);
                if (g.width == 2) dulm_cell_init_continuation(&lead + 1);
            }
            at += g.bytes;
        }
    }
    // Not const: like the widget's draw it settles the scroll offsets first, so a draw on one side
    // alone could leave the two states apart.
    std::vector<DulmCell> draw(int w, int h) {
        std::vector<DulmCell> cells(size_t(w) * size_t(h));
        int vw = w < 2 ? w : w - 2, vh = h < 2 ? h : h - 2;
        // The view is at least one cell even when the frame takes the whole buffer, so the scroll
        // rules have a size to work with; room below is then 0 or less and no text is painted.
        if (vw < 1) vw = 1;
        if (vh < 1) vh = 1;
        if (follow) {
            keep_visible(vw, vh);
            keep_shown(vw, vh);
        } else {
            clamp_scroll(vw, vh);
        }
        const dulm::Look body{{225, 230, 240}, {18, 22, 32}}, frame{{210, 220, 245}, {26, 32, 46}};
        DulmCell *c = cells.data();
        dulm::fill_cells(c, w, h, body);
        dulm::draw_frame(c, w, h, frame, frame, frame);
        if (w > 3) dulm::put_text(c, w, h, 2, 0, w - 3, "TextArea", frame);
        const int room = vw < w - 2 ? vw : w - 2;
        for (int r = 0; r < vh && r + 1 < h - 1 && room > 0; ++r)
            paint_line(c, w, r + 1, scroll_y + r, room, body);
        if (!focused) return cells;
        int64_t col, line;
        spot(col, line);
        const int64_t dx = col - scroll_x, dy = line - scroll_y;
        // When not following, the cursor may be outside the view, and no cell is marked.
        if (dx < 0 || dx >= vw || dy < 0 || dy >= vh) return cells;
        const int x = int(dx) + 1, y = int(dy) + 1;
        if (x > w - 2 || y > h - 2) return cells;
        DulmCell &cell = dulm::cell_at(c, w, x, y);
        dulm_cell_set_style(&cell, {0, 0, 0}, {234, 236, 242}, 1, 1);
        // Asks the painted cell, not the text, for its width: a wide glyph left out for lack of
        // room leaves a plain cell, and then one cell alone is marked.
        if (cell.width == 2 && x + 1 <= w - 2)
            dulm_cell_set_style(&cell + 1, {0, 0, 0}, {234, 236, 242}, 1, 1);
        return cells;
    }
};

// A text as escaped bytes, for failure messages.
std::string hex(const std::string &t) {
    std::string out;
    char b[8];
    for (unsigned char c : t) {
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
    }
    return out;
}

// ---- random material -------------------------------------------------------------------

const char *const kPieces[] = {
    "a", "b", "x", " ", "\n", "\n", "\t", "日", "本", "é", "e\xcc\x81", "\xcc\x81", "\xe2\x80\x8d",
    "\xf0\x9f\x87\xa9", "\xf0\x9f\x87\xaa", "\xf0\x9f\x91\x8d", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
    "\xe2\x9d\xa4\xef\xb8\x8f", "\xff", "\xe2\x82", "1\xef\xb8\x8f\xe2\x83\xa3", "\xe0\xa4\x95"};

// The line feed stands twice in the table, which makes it twice as likely as another piece.
std::string random_piece(std::mt19937 &rng) {
    return kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
}

std::string random_text(std::mt19937 &rng) {
    std::string text;
    switch (rng() % 4) {
    case 0: break;                                                            // short
    case 1: text.assign(size_t(rng() % 300), 'q'); break;                     // one long line
    case 2: for (int k = rng() % 60; k > 0; --k) text += "l\n"; break;        // many lines
    default: break;
    }
    for (int k = int(rng() % 80); k > 0; --k) {
        // The place is a byte offset, so a piece may land inside a multi-byte character and split
        // it, which gives further invalid sequences.
        const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        text.insert(at, random_piece(rng));
    }
    return text;
}

// Runs the widget and an Oracle side by side: a step is applied to both, then the states are
// compared, and on about half the steps the drawn cells too.
class TextAreaOracleTest : public EntryOracleTest<TextAreaHead> {
protected:
    const DulmBuilderDesc *desc() { return dulm_textarea_builder(); }
    // Every call hands the widget the focus the oracle has.
    // A change marks the buffer for redraw, as the frame's routing does.
    void send(DulmInputEvent *ev) {
        if (desc()->handle_input(obj, 1, oracle->focused ? 1 : 0, ev))
            dulm_buffer_mark_redraw_by_uid(uid);
    }
    // The same sizes Oracle::draw works out for itself; keys, wheel turns and clicks need them
    // before a draw. Widths 1, 2 and 3 all give 1.
    int vw() const { return width < 2 ? width : (width - 2 < 1 ? 1 : width - 2); }
    int vh() const { return height < 2 ? height : (height - 2 < 1 ? 1 : height - 2); }

    // The text as the state holds it, read past its gap: taking it as one run would close the
    // gap, and the steps and draws that follow would never meet it open.
    std::string held_text() {
        const dulm::GapText &g = head().text;
        // The text lies in two runs, one from the buffer's start up to the gap and one ending a
        // byte short of its capacity. With capacity 16, length 10 and the gap at 4, the second run
        // is the 6 bytes from 16 - 1 - 6 = 9 to 14.
        const int32_t after = g.buf.len - g.gap_at;
        return std::string(g.buf.data, size_t(g.gap_at)) +
               std::string(g.buf.data + g.buf.capacity - 1 - after, size_t(after));
    }
    void expect_same_state(const Oracle &o, const std::string &what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(held_text(), o.text);
        // Reading the text through the call closes the gap, so it is done on one check in seven
        // and the gap stays open across the steps between.
        if (++states % 7 == 0) {
            ASSERT_EQ(std::string(dulm_textarea_get_text(obj)), o.text);
        }
        ASSERT_EQ(head().cursor, o.cursor);
        ASSERT_EQ(head().preferred_col, o.preferred_col);
        ASSERT_EQ(head().scroll_x, o.scroll_x);
        ASSERT_EQ(head().scroll_y, o.scroll_y);
        ASSERT_EQ(head().follow_cursor, o.follow ? 1 : 0);
    }
    void expect_same_cells(Oracle &o, const std::string &what) {
        SCOPED_TRACE(what);
        const std::vector<DulmCell> want = o.draw(width, height);
        DulmCell *got = desc()->draw(obj, buffer(uid));
        ASSERT_NE(got, nullptr);
        ++draws;
        // Compared again after both draws, since drawing may move the offsets.
        ASSERT_EQ(head().scroll_x, o.scroll_x) << hex(o.text);
        ASSERT_EQ(head().scroll_y, o.scroll_y);
        expect_oracle_cells(got, want, width, height);
    }

    InputFixture in;
    // Borrowed from the round's local Oracle. send() reads the focus through it, so it must be set
    // before an event goes out.
    const Oracle *oracle = nullptr;
    int states = 0;
};

TEST_F(TextAreaOracleTest, RandomStepsGiveTheSameStateAndCells) {
    // The seed is fixed, so the round and step named in a failure can be reached again by running
    // the test again.
    std::mt19937 rng(20261215);
    // The last code, 200, matches no case in Oracle::key, so it checks that an unknown key is left
    // unconsumed.
    const int kCodes[] = {37, 39, 38, 40, 33, 34, 36, 35, 8, 127, 46, 13, 10, 200};
    // One widget serves all the rounds, so each round has to put back focus, read-only state and
    // text to match a fresh Oracle.
    uid = make("TextAreaBuilder", 1.0f, 1.0f);
    obj = handle(uid);
    ASSERT_NE(obj, nullptr);
    for (int round = 0; round < 300; ++round) {
        place(1 + int(rng() % 40), 1 + int(rng() % 16));
        Oracle o;
        oracle = &o;
        send(in.pointer_at(1, 1));  // the focus as the oracle has it
        ASSERT_EQ(dulm_textarea_set_readonly(obj, 0), DULM_OK);
        o.text = random_text(rng);
        ASSERT_EQ(dulm_textarea_set_text(obj, o.text.c_str()), DULM_OK);
        o.cursor = o.len();
        o.remember();
        for (int stepno = 0; stepno < 150; ++stepno) {
            const std::string what =
                "round " + std::to_string(round) + " step " + std::to_string(stepno);
            // Of 20 kinds, 8 are keys. Kind 18, and kind 17 three times in four, change nothing,
            // but the checks below still run.
            const unsigned kind = rng() % 20;
            if (kind < 8) {  // a key: a movement or editing code, or typed text
                if (rng() % 3 == 0) {
                    std::string typed = random_piece(rng);
                    if (rng() % 4 == 0) typed += random_piece(rng);
                    // Goes through unsigned char so that bytes from 0x80 up give positive codes. A
                    // typed "\n" gives 10 and takes the Enter path.
                    const int code = static_cast<unsigned char>(typed[0]);
                    const bool consumed = o.key(code, typed, vw(), vh());
                    send(in.press_key(code, typed.c_str()));
                    ASSERT_EQ(in.ev.consumed_keyboard == 1, consumed)
                        << what << " typed " << hex(typed) << " in " << hex(o.text);
                } else {
                    const int code = kCodes[rng() % (sizeof kCodes / sizeof kCodes[0])];
                    const bool consumed = o.key(code, "", vw(), vh());
                    send(in.press_key(code));
                    ASSERT_EQ(in.ev.consumed_keyboard == 1, consumed) << what << " code " << code;
                }
            } else if (kind < 10) {  // the wheel
                const bool back = rng() % 2;
                o.wheel(back, vw(), vh());
                send(in.mouse_event(back ? DULM_MOUSE_WHEEL_BACK : DULM_MOUSE_WHEEL_FORWARD, 11,
                                    5));
            } else if (kind < 12) {  // a click somewhere in the buffer
                // Covers the frame cells too, so ignored clicks are also tried. The oracle takes
                // the place within the buffer, the event the same place moved by 11 and 5.
                const int x = int(rng() % unsigned(width)), y = int(rng() % unsigned(height));
                o.click(x, y, width, height, vw(), vh());
                send(in.mouse_event(DULM_MOUSE_PRESS, 11 + x, 5 + y));
            } else if (kind < 13) {  // a resize, which the engine may draw at once
                place(1 + int(rng() % 40), 1 + int(rng() % 16));
                // The cells are dropped; the call is made for what a draw does to the oracle's
                // scroll offsets.
                o.draw(width, height);
            } else if (kind < 14) {  // the focus comes or goes
                o.focused = rng() % 4 != 0;
                send(in.pointer_at(1, 1));
            } else if (kind < 15) {  // a cursor set anywhere, even inside a grapheme
                // The remembered column is left as it was on both sides, so the next vertical move
                // aims for the old one.
                o.cursor = o.len() ? int64_t(rng() % unsigned(o.len() + 1)) : 0;
                head().cursor = int32_t(o.cursor);
                poked();
            } else if (kind < 16) {  // a scroll offset set freely, the view left there
                // Often far past the text. The state check expects the offsets unclamped, and the
                // next draw pulls them in through clamp_scroll.
                o.scroll_x = rng() % 400;
                o.scroll_y = rng() % 80;
                o.follow = false;
                head().scroll_x = int32_t(o.scroll_x);
                head().scroll_y = int32_t(o.scroll_y);
                head().follow_cursor = 0;
                poked();
            } else if (kind < 17) {
                o.read_only = rng() % 3 == 0;
                ASSERT_EQ(dulm_textarea_set_readonly(obj, o.read_only), DULM_OK);
            } else if (kind < 18 && rng() % 4 == 0) {
                o.text = random_text(rng);
                ASSERT_EQ(dulm_textarea_set_text(obj, o.text.c_str()), DULM_OK);
                o.cursor = o.len();
                o.scroll_x = o.scroll_y = 0;
                o.follow = true;
                o.remember();
            } else if (kind == 19) {  // the text set again as a change of itself
                const size_t at = o.text.empty() ? 0 : rng() % (o.text.size() + 1);
                const unsigned how = rng() % 4;
                std::string next = o.text;
                if (how == 0) next += "\n" + random_piece(rng);  // a log's new line
                else if (how == 1) next.insert(at, random_piece(rng));
                else if (how == 2) next.resize(at);
                if (how == 3) {  // a part of the text itself, from the widget's own bytes
                    next = o.text.substr(at);
                    ASSERT_EQ(dulm_textarea_set_text(obj, dulm_textarea_get_text(obj) + at), DULM_OK);
                } else {
                    ASSERT_EQ(dulm_textarea_set_text(obj, next.c_str()), DULM_OK);
                }
                o.text = next;
                // However little the text changed, setting it puts the cursor at the end, the
                // scroll at 0 and following on.
                o.cursor = o.len();
                o.scroll_x = o.scroll_y = 0;
                o.follow = true;
                o.remember();
            }
            // Must come before the draw, which may move the scroll offsets and so hide a
            // difference the step itself left.
            expect_same_state(o, what);
            // A failed ASSERT in a helper returns from that helper alone, so the test has to stop
            // itself here.
            if (HasFatalFailure()) return;
            if (rng() % 2) expect_same_cells(o, what);
            if (HasFatalFailure()) return;
            int cw = 0, ch = 0;
            desc()->get_content_size(obj, &cw, &ch);
            // The content size is that of the text without the frame, and at least 1 by 1 for an
            // empty text.
            ASSERT_EQ(cw, o.widest_line()) << what;
            ASSERT_EQ(ch, o.line_count()) << what;
        }
        // The Oracle dies with the round, so the pointer to it is cleared first.
        oracle = nullptr;
    }
    // 300 rounds of 150 steps are 45000, about half of them drawn, so 3000 is far below a full
    // run.
    EXPECT_GT(draws, 3000);  // the comparison ran
}

}  // namespace
