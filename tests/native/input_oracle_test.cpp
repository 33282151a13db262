// Input against a direct transcription of its rules that walks the text from byte 0 for
// every measure: random texts (long ones, wide, combining, joined and invalid glyphs, line
// feeds) driven by random keys, clicks, resizes, set cursors and scroll offsets. After every
// step the state must agree, and every draw must give the same cells.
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

// Keeps a plain model of the text field, Oracle, and drives it in lockstep with the real object.
// Each random step is applied to both sides, then expect_same compares text and cursor, and on
// about half of the steps also the scroll offset and every cell. Drawing is part of the state:
// Oracle::draw first lets scroll_view settle the offset, and later clicks are read against it, so
// the two sides must draw at the same steps. The model keeps no cached measure, so column and
// width are computed anew from the text whenever they are needed.
struct Oracle {
    std::string text;
    int64_t cursor = 0, scroll = 0;
    bool border = true;

    int32_t len() const { return int32_t(text.size()); }
    const char *t() const { return text.c_str(); }

    struct Geometry {
        int row, x0, aw;
    };
    // The text area after the inset, in cells. With a border, 10 by 4 gives row 2, x0 1 and aw 8.
    // When the inset leaves no column, as for a bordered width of 2, the whole width is used
    // instead, so aw stays at least 1 for any w of 1 or more.
    Geometry geometry(int w, int h) const {
        const int inset = border ? 1 : (w > 4 ? 2 : 0);
        Geometry g{h >= 3 ? h / 2 : 0, inset, w - 2 * inset};
        if (g.aw < 1) g = {g.row, 0, w};
        return g;
    }
    // The summed widths of the graphemes that end at or before the cursor.
    int64_t column() const {
        const int32_t end = cursor < 0 ? 0 : (cursor > len() ? len() : int32_t(cursor));
        int64_t cc = 0;
        for (int32_t at = 0; at < end;) {
            dulm::Glyph g = dulm::glyph_at(t(), len(), at);
            // A cursor inside a grapheme counts as standing at its start: with a three-byte glyph
            // first and the cursor at 1, 0 + 3 > 1 ends the walk at column 0.
            if (g.bytes <= 0 || at + g.bytes > end) break;
            cc += g.width;
            at += g.bytes;
        }
        return cc;
    }
    int64_t text_width() const {
        int64_t w = 0;
        for (int32_t at = 0; at < len();) {
            dulm::Glyph g = dulm::glyph_at(t(), len(), at);
            if (g.bytes <= 0) break;
            w += g.width;
            at += g.bytes;
        }
        return w;
    }
    // Cells the cursor needs: the glyph under it, or 1 at the end of the text. A glyph of no width
    // still needs a cell. The cap at aw matters for a wide glyph in a one-cell area: with 2
    // instead of 1, scroll_view would move one column past the cursor.
    int32_t cursor_width(int aw) const {
        int32_t cw = cursor < len() ? dulm::glyph_at(t(), len(), int32_t(cursor)).width : 1;
        if (cw < 1) cw = 1;
        return cw > aw ? aw : cw;
    }
    int32_t prev_boundary(int32_t p) const { return oracle_prev_boundary(text, p); }
    // Scroll step 4, then the view pulled right while text is hidden at its left and cells
    // at its right stand empty.
    void scroll_view(int aw) {
        const int64_t cc = column(), cw = cursor_width(aw);
        if (cc < scroll) scroll = cc;
        else if (cc + cw > scroll + aw) scroll = cc - aw + cw;
        if (scroll < 0) scroll = 0;
        if (scroll > INT32_MAX) scroll = INT32_MAX;
        // The cursor's own cell counts as used, so a cursor after the last glyph keeps its room.
        // With total 10, cursor column 10, width 1 and aw 8, used is 11, and a scroll of 5 comes
        // back to 3.
        const int64_t total = text_width(), used = total > cc + cw ? total : cc + cw;
        if (scroll > 0 && used < scroll + aw) scroll = used > aw ? used - aw : 0;
    }
    void insert(const std::string &bytes) {
        // Index of the last inserted byte, taken before the cursor moves. The cursor then goes to
        // the end of the grapheme holding that byte, because typed bytes can join the text after
        // them: an e typed before a two-byte combining mark moves the cursor from 0 to 3.
        const int32_t last = int32_t(cursor) + int32_t(bytes.size()) - 1;
        text.insert(size_t(cursor), bytes);
        cursor = oracle_end_of_grapheme(text, last);
    }
    // Returns whether the key is consumed, which the test compares with the object's flag. Typed
    // text wins over the code, and a leading line feed or carriage return falls through to the
    // codes. A known key is consumed even when it changes nothing, such as backspace at offset 0.
    bool key(int code, const std::string &typed) {
        if (!typed.empty() && typed[0] != '\n' && typed[0] != '\r') {
            insert(typed);
            return true;
        }
        const int32_t at = int32_t(cursor);
        switch (code) {
        case 37: cursor = prev_boundary(at); return true;
        case 39: cursor = dulm::next_boundary(t(), len(), at); return true;
        case 36: cursor = 0; return true;
        case 35: cursor = len(); return true;
        case 8:
        case 127:
            if (at > 0) {
                cursor = prev_boundary(at);
                text.erase(size_t(cursor), size_t(at - cursor));
            }
            return true;
        case 46:
            if (at < len())
                text.erase(size_t(at), size_t(dulm::next_boundary(t(), len(), at) - at));
            return true;
        default: return false;
        }
    }
    void click(int x, int y, int w, int h) {
        const Geometry g = geometry(w, h);
        if (y != g.row || x < g.x0 || x >= g.x0 + g.aw) return;
        // Uses the offset left by the last draw and does not settle it first: with x0 1 and scroll
        // 3, a click at x 6 means text column 8.
        const int64_t col = int64_t(x - g.x0) + scroll;
        cursor = dulm::offset_at_column(t(), 0, len(), col < 0 ? 0 : col);
    }

    std::vector<DulmCell> draw(int w, int h) {
        std::vector<DulmCell> cells(size_t(w) * size_t(h));
        DulmCell *c = cells.data();
        const dulm::Look outer{{100, 140, 200}, {25, 25, 35}};
        const dulm::Look inside{{230, 230, 230}, {40, 40, 50}};
        dulm::fill_cells(c, w, h, outer);
        if (w >= 2) {
            if (h >= 3) {
                const int in = border ? 1 : 0;
                for (int y = in; y < h - in; ++y) dulm::fill_row(c, w, y, in, w - in, inside);
                if (border) dulm::draw_frame(c, w, h, outer, outer, outer);
            } else {
                dulm::fill_row(c, w, 0, 0, w, inside);
                if (border) {
                    dulm::put_char(c, w, 0, 0, '[', outer);
                    dulm::put_char(c, w, w - 1, 0, ']', outer);
                }
            }
        }
        const Geometry g = geometry(w, h);
        // Must come before the text and the cursor are placed, since both subtract scroll. This
        // changes the model, so a draw is never a mere query.
        scroll_view(g.aw);
        dulm::fill_row(c, w, g.row, g.x0, g.x0 + g.aw, inside);
        int64_t col = 0;
        for (int32_t at = 0; at < len();) {
            dulm::Glyph gl = dulm::glyph_at(t(), len(), at);
            if (gl.bytes <= 0) break;
            const int64_t x = col - scroll;
            // Advances before the visibility test, so glyphs hidden at the left still count. A
            // wide glyph cut by the left edge has x -1 and is skipped whole, leaving its visible
            // half blank.
            col += gl.width;
            if (gl.width > 0 && x >= 0) {
                if (x >= g.aw || (gl.width == 2 && x + 1 >= g.aw)) break;
                DulmCell &lead = dulm::cell_at(c, w, g.x0 + int(x), g.row);
                DulmGrapheme gr{};
                dulm_grapheme_next(t(), at + gl.bytes, at, &gr);
                dulm_cell_set_grapheme(&lead, t(), &gr);
                if (gl.width == 2) {
                    if (g.x0 + x + 1 > w - 1) dulm_cell_set_char(&lead, '?');
                    else dulm_cell_init_continuation(&lead + 1);
                }
            }
            at += gl.bytes;
        }
        const int64_t x = g.x0 + column() - scroll;
        if (x < g.x0 || x >= g.x0 + g.aw || x >= w) return cells;
        const dulm::Look cursor_look{{0, 0, 0}, {230, 230, 230}};
        const int cx = int(x);
        // Lays down the cursor's colours first; setting the grapheme afterwards passes no look. At
        // the end of the text this blank cell is the whole cursor.
        dulm::put_char(c, w, cx, g.row, ' ', cursor_look);
        if (cursor >= len()) return cells;
        dulm::Glyph gl = dulm::glyph_at(t(), len(), int32_t(cursor));
        if (gl.width == 2 && x + 1 >= g.x0 + g.aw) return cells;
        DulmGrapheme gr{};
        dulm_grapheme_next(t(), int32_t(cursor) + gl.bytes, int32_t(cursor), &gr);
        DulmCell &lead = dulm::cell_at(c, w, cx, g.row);
        dulm_cell_set_grapheme(&lead, t(), &gr);
        if (gl.width == 2) {
            if (cx + 1 > w - 1) {
                dulm_cell_set_char(&lead, '?');
            } else {
                dulm::put_char(c, w, cx + 1, g.row, ' ', cursor_look);
                dulm_cell_init_continuation(&lead + 1);
            }
        }
        return cells;
    }
};

// No piece holds a zero byte, which would cut the text where it is passed as a C string, and none
// holds a carriage return, which Oracle::key does not take as typed text.
const char *const kPieces[] = {
    "a", "b", "x", " ", "\n", "\t", "日", "本", "é", "e\xcc\x81", "\xcc\x81", "\xe2\x80\x8d",
    "\xf0\x9f\x87\xa9", "\xf0\x9f\x87\xaa", "\xf0\x9f\x91\x8d", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
    "\xe2\x9d\xa4\xef\xb8\x8f", "\xff", "\xe2\x82", "\xe0\xa4\x95"};

std::string random_piece(std::mt19937 &rng) {
    return kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
}

// One text in three starts with a run of up to 299 letters. Up to 59 pieces then go in at any byte
// offset, so one can split the bytes of another.
std::string random_text(std::mt19937 &rng) {
    std::string text(rng() % 3 == 0 ? size_t(rng() % 300) : 0, 'q');
    for (int k = int(rng() % 60); k > 0; --k)
        text.insert(text.empty() ? 0 : rng() % (text.size() + 1), random_piece(rng));
    return text;
}

class InputOracleTest : public EntryOracleTest<InputHead> {
protected:
    // As the frame's routing: a change marks the buffer for redraw.
    void send(DulmInputEvent *ev) {
        if (dulm_input_builder()->handle_input(obj, 1, 1, ev)) dulm_buffer_mark_redraw_by_uid(uid);
    }
    // Takes the model by reference because drawing settles its scroll. The assertions leave only
    // this function, so the caller has to check HasFatalFailure.
    void expect_same(Oracle &o, bool draw, const std::string &what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(std::string(dulm_input_get_text(obj)), o.text);
        ASSERT_EQ(head().cursor, o.cursor);
        if (!draw) return;
        const std::vector<DulmCell> want = o.draw(width, height);
        DulmCell *got = dulm_input_builder()->draw(obj, buffer(uid));
        ASSERT_NE(got, nullptr);
        ++draws;
        ASSERT_EQ(head().scroll, o.scroll);
        expect_oracle_cells(got, want, width, height);
    }
    InputFixture in;
};

TEST_F(InputOracleTest, RandomStepsGiveTheSameStateAndCells) {
    std::mt19937 rng(1215);
    // The last code, 200, is one the model does not handle, so refused keys are compared too.
    const int kCodes[] = {37, 39, 36, 35, 8, 127, 46, 200};
    uid = make("InputBuilder", 1.0f, 1.0f);
    obj = handle(uid);
    ASSERT_NE(obj, nullptr);
    for (int round = 0; round < 300; ++round) {
        place(1 + int(rng() % 30), 1 + int(rng() % 4));
        Oracle o;
        o.text = random_text(rng);
        ASSERT_EQ(dulm_input_set_text(obj, o.text.c_str()), DULM_OK);
        o.cursor = o.len();
        o.border = rng() % 4 != 0;
        ASSERT_EQ(dulm_input_set_border(obj, o.border, 100, 140, 200), DULM_OK);
        for (int stepno = 0; stepno < 100; ++stepno) {
            const std::string what =
                "round " + std::to_string(round) + " step " + std::to_string(stepno);
            const unsigned kind = rng() % 12;
            if (kind < 3) {
                std::string typed = random_piece(rng);
                if (rng() % 4 == 0) typed += random_piece(rng);
                if (typed[0] == '\n') typed[0] = 'n';  // a line feed would submit
                const int code = static_cast<unsigned char>(typed[0]);
                const bool consumed = o.key(code, typed);
                send(in.press_key(code, typed.c_str()));
                ASSERT_EQ(in.ev.consumed_keyboard == 1, consumed) << what;
            } else if (kind < 7) {
                const int code = kCodes[rng() % (sizeof kCodes / sizeof kCodes[0])];
                const bool consumed = o.key(code, "");
                send(in.press_key(code));
                ASSERT_EQ(in.ev.consumed_keyboard == 1, consumed) << what << " code " << code;
            } else if (kind < 9) {
                const int x = int(rng() % unsigned(width)), y = int(rng() % unsigned(height));
                o.click(x, y, width, height);
                send(in.mouse_event(DULM_MOUSE_PRESS, 11 + x, 5 + y));
            } else if (kind < 10) {
                place(1 + int(rng() % 30), 1 + int(rng() % 4));  // the engine draws it
                // The cells are dropped; the call is there for its effect on scroll, to match the
                // draw made by the resize.
                o.draw(width, height);
            } else if (kind < 11) {  // a cursor set anywhere, even inside a grapheme
                o.cursor = o.len() ? int64_t(rng() % unsigned(o.len() + 1)) : 0;
                head().cursor = int32_t(o.cursor);
                poked();
            } else {  // a scroll offset set freely
                o.scroll = rng() % 300;
                head().scroll = int32_t(o.scroll);
                poked();
            }
            // Steps without a draw let several changes pile up before the scroll offset is
            // settled.
            expect_same(o, rng() % 2, what);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(draws, 10000);  // the comparison ran
}

}  // namespace
