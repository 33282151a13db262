// TextArea: the frame, title, placeholder and cursor, the view that follows the cursor or
// the wheel, vertical moves that keep a column, editing and read-only keys, line feeds as
// hard boundaries, and areas too small for content that are never written past.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/text_gap.h"
#include "builders/text_widest.h"
#include "support/entry_heads.h"

namespace {

TEST(TextAreaDrawTest, FrameTitleContentAndPlaceholder) {
    LoneWidget w(dulm_textarea_builder(), 20, 5);
    ASSERT_EQ(dulm_textarea_set_text(&w.obj, "one\ntwo"), DULM_OK);
    const char *rows[] = {"+-TextArea---------+", "|one               |", "|two               |",
                          "|                  |", "+------------------+"};
    for (int y = 0; y < 5; ++y) EXPECT_EQ(w.row(y), rows[y]) << y;
    EXPECT_TRUE(same_rgb(w.at(1, 1).fg, {225, 230, 240}));
    EXPECT_TRUE(same_rgb(w.at(1, 1).bg, {18, 22, 32}));
    EXPECT_TRUE(same_rgb(w.at(0, 0).fg, {210, 220, 245}));
    EXPECT_TRUE(same_rgb(w.at(0, 0).bg, {26, 32, 46}));
    EXPECT_TRUE(same_rgb(w.at(4, 2).bg, {18, 22, 32}));  // no cursor without the focus
    w.input(0, 1, nullptr);
    EXPECT_TRUE(same_rgb(w.at(4, 2).bg, {234, 236, 242}));  // after "two"
    EXPECT_TRUE(same_rgb(w.at(4, 2).fg, {0, 0, 0}));

    ASSERT_EQ(dulm_textarea_set_text(&w.obj, ""), DULM_OK);
    ASSERT_EQ(dulm_textarea_set_placeholder(&w.obj, "write here"), DULM_OK);
    EXPECT_EQ(w.row(1), "|write here        |");
    EXPECT_TRUE(same_rgb(w.at(3, 1).fg, {118, 126, 142}));
    EXPECT_TRUE(same_rgb(w.at(1, 1).bg, {234, 236, 242}));  // the cursor over it
    ASSERT_EQ(dulm_button_textarea_set_text(&w.obj, "Notes"), DULM_OK);
    ASSERT_EQ(dulm_text_area_set_colors(&w.obj, 1, 2, 3, 4, 5, 6, 7, 8, 9), DULM_OK);
    EXPECT_EQ(w.row(0), "+-Notes------------+");
    EXPECT_TRUE(same_rgb(w.at(0, 0).fg, {7, 8, 9}));
    EXPECT_TRUE(same_rgb(w.at(0, 0).bg, {4, 5, 6}));
    EXPECT_TRUE(same_rgb(w.at(3, 1).fg, {7, 8, 9}));  // the placeholder takes the border colour

    int width = 0, height = 0;
    ASSERT_EQ(dulm_textarea_set_text(&w.obj, ""), DULM_OK);
    dulm_textarea_builder()->get_content_size(&w.obj, &width, &height);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    ASSERT_EQ(dulm_textarea_set_text(&w.obj, "ab\n日本語\n"), DULM_OK);
    dulm_textarea_builder()->get_content_size(&w.obj, &width, &height);
    EXPECT_EQ(width, 6);
    EXPECT_EQ(height, 3);
}

TEST(TextAreaDrawTest, SmallAreasDrawOnlyInsideTheirCells) {
    // Under the sanitizer build a write past the cells fails the test.
    for (int w = 1; w <= 4; ++w)
        for (int h = 1; h <= 4; ++h) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            LoneWidget area(dulm_textarea_builder(), w, h);
            ASSERT_EQ(dulm_textarea_set_text(&area.obj, "日本\nabcdef\nxyz"), DULM_OK);
            area.input(0, 1, nullptr);
            ASSERT_NE(area.draw(), nullptr);
            for (int x = 0; x < w; ++x)
                for (int y : {0, h - 1}) {
                    const std::string glyph = dulm_cell_text(&area.at(x, y));
                    EXPECT_TRUE(glyph == "-" || glyph == "+" || (y == 0 && x >= 2 && w > 3))
                        << x << "," << y << " " << glyph;
                }
        }
}

// A TextArea placed at column 10, row 4 (1-based 11, 5), `w` x `h`, with the focus.
class TextAreaTest : public BuilderSceneTest {
protected:
    void place(int w, int h, const char *text) {
        uid = make("TextAreaBuilder", 1.0f, 1.0f);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, w, h), DULM_OK);
        build();
        obj = handle(uid);
        ASSERT_EQ(dulm_textarea_set_text(obj, text), DULM_OK);
    }
    TextAreaHead &head() { return *static_cast<TextAreaHead *>(obj->state); }
    DulmInputEvent *key(int code, const char *text = "") {
        DulmInputEvent *ev = in.press_key(code, text);
        dulm_textarea_builder()->handle_input(obj, 1, 1, ev);
        return ev;
    }
    DulmInputEvent *mouse(int kind, int col, int row) {
        DulmInputEvent *ev = in.mouse_event(kind, col, row);
        dulm_textarea_builder()->handle_input(obj, 1, 1, ev);
        return ev;
    }
    std::string text() { return dulm_textarea_get_text(obj); }
    std::string row(int y) { return row_text(dulm_textarea_builder()->draw(obj, buffer(uid)), 20, y); }
    int uid = 0;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(TextAreaTest, TheViewFollowsTheCursorAndPagesByTheViewport) {
    place(20, 5, "l1\nl2\nl3\nl4\nl5");
    EXPECT_EQ(row(1), "|l3                |");
    EXPECT_EQ(head().scroll_y, 2);
    key(33);  // Page Up: three lines, to the end of "l2"
    EXPECT_EQ(head().cursor, 5);
    EXPECT_EQ(row(1), "|l2                |");
    key(33);
    EXPECT_EQ(head().cursor, 2);
    EXPECT_EQ(row(1), "|l1                |");
    key(34);
    EXPECT_EQ(head().cursor, 11);  // line 3, column 2
}

TEST_F(TextAreaTest, VerticalMovesKeepTheRememberedColumn) {
    place(20, 5, "long line\nab\nanother");
    ASSERT_EQ(head().preferred_col, 7);  // the end of "another"
    key(38);  // into the shorter line: its end
    EXPECT_EQ(head().cursor, 12);
    key(38);  // back to the remembered column
    EXPECT_EQ(head().cursor, 7);
    key(40);
    key(40);
    EXPECT_EQ(head().cursor, 20);
    EXPECT_EQ(head().preferred_col, 7);
}

TEST_F(TextAreaTest, TheWheelScrollsAwayUntilTheCursorMoves) {
    place(20, 5, "1\n2\n3\n4\n5\n6\n7\n8");
    key(36);
    EXPECT_EQ(head().scroll_y, 5);
    EXPECT_EQ(mouse(DULM_MOUSE_WHEEL_FORWARD, 15, 6)->consumed_mouse, 1);
    EXPECT_EQ(row(1), "|4                 |");
    EXPECT_EQ(head().follow_cursor, 0);
    for (int k = 0; k < 4; ++k) mouse(DULM_MOUSE_WHEEL_FORWARD, 15, 6);
    EXPECT_EQ(head().scroll_y, 0);
    for (int k = 0; k < 6; ++k) mouse(DULM_MOUSE_WHEEL_BACK, 15, 6);
    EXPECT_EQ(head().scroll_y, 5);  // at most lines - vh
    mouse(DULM_MOUSE_WHEEL_FORWARD, 15, 6);
    EXPECT_EQ(head().cursor, 14);  // the wheel never moves the cursor
    key(39);  // at the end: nothing moves, but the view returns to the cursor
    EXPECT_EQ(head().follow_cursor, 1);
    EXPECT_EQ(row(3), "|8                 |");
}

// The view never hides lines at its top while rows at its bottom stand empty, nor columns
// at its left while the lines end short of its right edge: after the area grows, or the
// text shrinks, the view moves back; the cursor stays in view.
TEST_F(TextAreaTest, NoEmptyRowsOrColumnsWhileTextIsHiddenBeforeThem) {
    const char *six = "l1\nl2\nl3\nl4\nl5\nl6";
    const char *wide = "abcdefghijklmnopqrstuvwxy";  // 25 columns, the cursor after them
    struct Case {
        const char *name;
        int w, h;               // placed this size, drawn
        const char *text;
        std::vector<int> keys;  // then these keys
        int to_w, to_h;         // then grown to this size
        int scroll_x, scroll_y;
        int row;                // a buffer row and what it shows
        const char *shows;
    } cases[] = {
        {"grown until every line shows", 20, 6, six, {}, 20, 12, 0, 0, 1, "l1"},
        {"grown by one row", 20, 6, six, {}, 20, 7, 0, 1, 5, "l6"},
        {"the text loses its last line", 20, 6, six, {8, 8, 8}, 20, 6, 0, 1, 1, "l2"},
        {"grown until the line fits", 12, 4, wide, {}, 40, 4, 0, 0, 1, wide},
        {"grown short of the cursor cell", 12, 4, wide, {}, 24, 4, 4, 0, 1, "efghijklmnopqrstuvwxy"},
        {"grown with the cursor inside", 12, 4, wide, {37, 37, 37, 37, 37}, 20, 4, 7, 0, 1,
         "hijklmnopqrstuvwxy"},
        // No content row to note: the key's draw still moves the view to its new cursor.
        {"a key in an area without content rows", 12, 2, wide, {37}, 12, 2, 15, 0, 0,
         "-TextArea"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        place(c.w, c.h, c.text);
        dulm_textarea_builder()->handle_input(obj, 0, 1, in.press_key(0));  // the focus
        auto draw = [&] { return dulm_textarea_builder()->draw(obj, buffer(uid)); };
        ASSERT_NE(draw(), nullptr);
        ASSERT_TRUE(head().scroll_x > 0 || head().scroll_y > 0) << "the text scrolled";
        for (int code : c.keys) {
            key(code);
            draw();
        }
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, c.to_w, c.to_h), DULM_OK);
        build(1);
        const DulmCell *cells = draw();
        ASSERT_EQ(buffer(uid)->width, c.to_w);
        EXPECT_EQ(head().scroll_x, c.scroll_x);
        EXPECT_EQ(head().scroll_y, c.scroll_y);
        const std::string row = row_text(cells, c.to_w, c.row);
        EXPECT_EQ(row.substr(1, std::strlen(c.shows)), c.shows) << row;
        int cursor_cells = 0;  // the cursor is in view
        for (int y = 1; y + 1 < c.to_h; ++y)
            for (int x = 1; x + 1 < c.to_w; ++x)
                cursor_cells += same_rgb(cells[size_t(y) * size_t(c.to_w) + size_t(x)].bg,
                                         {234, 236, 242});
        EXPECT_EQ(cursor_cells, c.to_h > 2 ? 1 : 0);
        dulm_free_buffer("main", uid);
    }
}

TEST_F(TextAreaTest, TheScrollOffsetSlotReportsTheViewAndSkipsWhatIsMissing) {
    place(6, 4, "abcdefgh\n2\n3\n4\n5");
    key(35);  // End of the last line; the view follows it down
    const auto offset = dulm_textarea_builder()->get_scroll_offset;
    int x = -7, y = -7;
    offset(obj, &x, &y);
    EXPECT_EQ(x, head().scroll_x);
    EXPECT_EQ(y, head().scroll_y);
    EXPECT_EQ(y, 3);
    // Either output may be missing; an object without a state reports nothing.
    x = y = -7;
    offset(obj, nullptr, &y);
    offset(obj, &x, nullptr);
    EXPECT_EQ(x, head().scroll_x);
    EXPECT_EQ(y, 3);
    DulmObject stateless{};
    x = y = -7;
    offset(&stateless, &x, &y);
    offset(nullptr, &x, &y);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(y, -7);
}

TEST_F(TextAreaTest, ClicksPlaceTheCursorInsideTheFrame) {
    place(20, 5, "abc\n日本語");
    mouse(DULM_MOUSE_PRESS, 13, 6);  // buffer column 2, row 1: after "a"
    EXPECT_EQ(head().cursor, 1);
    mouse(DULM_MOUSE_RELEASE, 13, 7);  // row 2, the second half of 日
    EXPECT_EQ(head().cursor, 4);
    mouse(DULM_MOUSE_PRESS, 14, 7);  // the first half of 本
    EXPECT_EQ(head().cursor, 7);
    mouse(DULM_MOUSE_PRESS, 29, 7);  // past the line: its end
    EXPECT_EQ(head().cursor, 13);
    EXPECT_EQ(mouse(DULM_MOUSE_PRESS, 11, 6)->consumed_mouse, 0);  // the frame
    EXPECT_EQ(mouse(DULM_MOUSE_PRESS, 30, 6)->consumed_mouse, 0);
    EXPECT_EQ(mouse(DULM_MOUSE_PRESS, 13, 5)->consumed_mouse, 0);
    EXPECT_EQ(head().cursor, 13);
}

struct KeyStep {
    int code;
    const char *text;
    bool consumed;
};

TEST_F(TextAreaTest, EditingKeys) {
    place(20, 5, "hello world");
    for (int k = 0; k < 5; ++k) key(37);
    key(13);  // Enter splits the line
    EXPECT_EQ(text(), "hello \nworld");
    EXPECT_EQ(row(2), "|world             |");
    key(8);  // Backspace at a line start joins
    EXPECT_EQ(text(), "hello world");
    const KeyStep steps[] = {{'(', "(", true}, {'&', "&", true}, {46, "", true}, {'!', "!", true}};
    for (const KeyStep &s : steps) EXPECT_EQ(key(s.code, s.text)->consumed_keyboard, s.consumed);
    EXPECT_EQ(text(), "hello (&!orld");  // typed "(", "&", "!" are text; Delete took "w"
    key(36);
    key(46);
    key(39);
    key(8);
    EXPECT_EQ(text(), "llo (&!orld");
}

TEST_F(TextAreaTest, ReadOnlyMovesButNeverEdits) {
    place(20, 5, "ab\ncd");
    ASSERT_EQ(dulm_textarea_set_readonly(obj, 2), DULM_OK);
    EXPECT_EQ(head().read_only, 1);
    key(36);
    mouse(DULM_MOUSE_WHEEL_FORWARD, 15, 6);
    ASSERT_EQ(head().follow_cursor, 0);
    const KeyStep ignored[] = {{'x', "x", false}, {8, "", false}, {13, "", false},
                               {46, "", false},   {200, "", false}};
    for (const KeyStep &s : ignored) {
        EXPECT_EQ(key(s.code, s.text)->consumed_keyboard, s.consumed) << s.code;
        EXPECT_EQ(head().follow_cursor, 0) << s.code;  // left alone
    }
    EXPECT_EQ(text(), "ab\ncd");
    EXPECT_EQ(key('&', "&")->consumed_keyboard, 1);  // a typed "&" is Up
    EXPECT_EQ(head().cursor, 0);
    key('(', "(");
    EXPECT_EQ(head().cursor, 3);
    EXPECT_EQ(text(), "ab\ncd");
}

TEST_F(TextAreaTest, LineFeedsAreHardBoundaries) {
    // A joiner before the line feed and a combining mark after it stay on their lines.
    place(20, 5, "a\xe2\x80\x8d\n\xcc\x81" "b");
    EXPECT_EQ(head().cursor, 8);
    key(36);
    EXPECT_EQ(head().cursor, 5);
    key(37);
    EXPECT_EQ(head().cursor, 4);  // onto the line feed itself
    key(37);
    EXPECT_EQ(head().cursor, 0);
    key(39);
    EXPECT_EQ(head().cursor, 4);
    key(39);
    EXPECT_EQ(head().cursor, 5);
    key(46);  // the combining mark alone
    EXPECT_EQ(text(), "a\xe2\x80\x8d\nb");
    key(8);  // the line feed alone
    EXPECT_EQ(text(), "a\xe2\x80\x8d" "b");
}

// An edit in the middle of a long text moves the rest of the edited line, not the text after
// it: after the first key (which brings the gap to the line), ten more keys of each kind
// move no more than a few lines' bytes each. Each key is drawn, as a frame would.
TEST_F(TextAreaTest, AnEditMidTextMovesOnlyItsLine) {
    struct Case {
        const char *what;
        int code;
        const char *typed;
    };
    const Case cases[] = {{"a letter", 'x', "x"},
                          {"a wide glyph", 0x4E2D, "\xE4\xB8\xAD"},
                          {"Enter", 13, ""},
                          {"Backspace", 8, ""},
                          {"Delete", 46, ""}};
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(1000 + i) + " with some words\n";
    const int64_t line_bytes = 26;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(20, 8, lines.c_str());
        for (int i = 0; i < 200; ++i) key(38);  // Up, to the middle line
        key(36);                                 // Home
        for (int i = 0; i < 5; ++i) key(39);     // Right
        key(c.code, c.typed);
        row(1);
        const uint64_t before = dulm::gap_bytes_moved();
        for (int i = 0; i < 10; ++i) {
            key(c.code, c.typed);
            row(1);
        }
        EXPECT_LE(dulm::gap_bytes_moved() - before, uint64_t(10 * 3 * line_bytes));
        EXPECT_NE(text().size(), lines.size());  // the keys edited
        dulm_free_buffer("main", uid);
    }
}

// The gap follows the cursor, so that the first edit after a long way moves only its own
// line, as every later one does: each move pays for the lines it crosses (Up a line at a time,
// Page Up a page), and a click on a row the wheel brought into view pays for its distance.
TEST_F(TextAreaTest, TheFirstEditAfterALongMoveMovesOnlyItsLine) {
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(1000 + i) + " with some words\n";
    const uint64_t line_bytes = 26;
    struct Move {
        const char *what;
        int code;                // a key repeated `times`, each bounded; 0: the wheel and a click
        int times;
        uint64_t lines_crossed;  // by each key
    };
    const Move moves[] = {{"Up", 38, 200, 1}, {"Page Up", 33, 34, 6}, {"wheel and click", 0, 100, 0}};
    struct Edit {
        const char *what;
        int code;
        const char *typed;
    };
    const Edit edits[] = {{"a letter", 'x', "x"}, {"Enter", 13, ""}, {"Backspace", 8, ""},
                          {"Delete", 46, ""}};
    for (const Move &mv : moves)
        for (const Edit &e : edits) {
            SCOPED_TRACE(std::string(mv.what) + ", then " + e.what);
            place(20, 8, lines.c_str());
            row(1);
            for (int i = 0; i < mv.times; ++i) {
                const uint64_t before = dulm::gap_bytes_moved();
                if (mv.code) key(mv.code);
                else mouse(DULM_MOUSE_WHEEL_FORWARD, 15, 8);
                row(1);
                EXPECT_LE(dulm::gap_bytes_moved() - before, (mv.lines_crossed + 1) * line_bytes);
            }
            if (!mv.code) mouse(DULM_MOUSE_PRESS, 15, 8);  // line 197, column 3
            const int32_t at = head().cursor;
            EXPECT_LT(at, int32_t(lines.size()) * 3 / 4);  // the cursor went a long way
            row(1);
            const uint64_t before = dulm::gap_bytes_moved();
            key(e.code, e.typed);
            row(1);
            EXPECT_LE(dulm::gap_bytes_moved() - before, 2 * line_bytes);
            EXPECT_NE(text().size(), lines.size());  // the key edited
            dulm_free_buffer("main", uid);
        }
}

// The view scrolled right for a wide line, the cursor on a shorter line below it that still
// shows: each edit there asks whether some line reaches the view's right edge, which the
// widest line answers. That line stays known through the edits, which measure only their own
// line, never the whole text.
TEST_F(TextAreaTest, EditsBesideAWideLineMeasureOnlyTheirLine) {
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(1000 + i) + " with some words\n";
    lines += std::string(40, 'w') + "\n" + std::string(36, 's') + "\n";
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(2000 + i) + " with some words\n";
    const uint64_t line_bytes = 41;
    struct Edit {
        const char *what;
        int code;
        const char *typed;
    };
    const Edit edits[] = {{"a letter", 'x', "x"}, {"Backspace", 8, ""}, {"Delete", 46, ""}};
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        place(20, 8, lines.c_str());
        for (int i = 0; i < 202; ++i) key(38);  // Up, to the wide line
        key(35);                                 // End: the view scrolls right
        key(40);                                 // Down, to the end of the shorter line
        for (int i = 0; i < 8; ++i) key(37);     // Left, to its column 28
        row(1);
        const int32_t scrolled = head().scroll_x;
        ASSERT_EQ(scrolled, 22);  // the wide line's end shows at the right edge
        const uint64_t before = dulm::widest_bytes_walked();
        for (int i = 0; i < 5; ++i) {
            key(e.code, e.typed);
            row(1);
        }
        EXPECT_LE(dulm::widest_bytes_walked() - before, 5 * 2 * line_bytes);
        EXPECT_EQ(head().scroll_x, scrolled);  // the wide line still reaches the edge
        EXPECT_NE(text().size(), lines.size());  // the keys edited
        dulm_free_buffer("main", uid);
    }
}

// Typed text that joins what follows it: the cursor goes to the end of the grapheme that
// holds the typed text's end, and is drawn there.
TEST_F(TextAreaTest, TypingBeforeJoiningTextLeavesTheCursorAfterTheGrapheme) {
    const std::string acute = "\xcc\x81", ri_d = "\xf0\x9f\x87\xa9", ri_e = "\xf0\x9f\x87\xaa",
                      zwj = "\xe2\x80\x8d", man = "\xf0\x9f\x91\xa8", thumb = "\xf0\x9f\x91\x8d";
    struct Case {
        const char *name;
        std::string start, typed;
        int cursor, preferred_col;
    } cases[] = {
        {"a letter before a lone accent", acute + "abc", "e", 3, 1},
        {"a regional indicator before another", ri_e + "x", ri_d, 8, 2},
        {"an emoji and a joiner before an emoji", thumb + "x", man + zwj, 11, 2},
        {"a letter and a line feed before an accent", acute + "b", "a\n", 2, 0},
    };
    place(20, 5, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dulm_textarea_set_text(obj, ("x\n" + c.start).c_str()), DULM_OK);
        key(36);
        key('x', c.typed.c_str());
        EXPECT_EQ(text(), "x\n" + c.typed + c.start);
        EXPECT_EQ(head().cursor, 2 + c.cursor);
        EXPECT_EQ(head().preferred_col, c.preferred_col);
        const int y = c.typed.back() == '\n' ? 3 : 2;
        DulmCell *cells = dulm_textarea_builder()->draw(obj, buffer(uid));
        EXPECT_TRUE(same_rgb(cells[y * 20 + 1 + c.preferred_col].bg, {234, 236, 242}));
    }
}

// A text given from the area's own bytes (its whole text, or a part of it) is taken as it
// was, also when the buffer must grow to hold the old and new texts side by side.
TEST_F(TextAreaTest, ATextFromItsOwnBytesIsTakenWhole) {
    place(20, 5, "");
    const std::string big = std::string(300, 'x') + "\ntail";
    ASSERT_EQ(dulm_textarea_set_text(obj, big.c_str()), DULM_OK);
    ASSERT_EQ(dulm_textarea_set_text(obj, dulm_textarea_get_text(obj)), DULM_OK);
    EXPECT_EQ(text(), big);
    ASSERT_EQ(dulm_textarea_set_text(obj, dulm_textarea_get_text(obj) + 301), DULM_OK);
    EXPECT_EQ(text(), "tail");
    EXPECT_EQ(head().cursor, 4);
    int width = 0, height = 0;
    dulm_textarea_builder()->get_content_size(obj, &width, &height);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 1);
}

TEST_F(TextAreaTest, TextsAreRefusedWholeAndKeepTheOldText) {
    place(20, 5, "old");
    const std::string big(1000, 'x');
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_textarea_set_text(obj, big.c_str()), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(text(), "old");
    const int32_t len = head().text.buf.len;
    head().text.buf.len = head().text.gap_at = INT32_MAX - 3;  // the gap closed at that end
    EXPECT_EQ(dulm_textarea_set_text(obj, "ab"), DULM_ERR_OUT_OF_MEMORY);
    head().text.buf.len = head().text.gap_at = len;
    EXPECT_EQ(text(), "old");
    const std::string full(250, 'f');  // fills the 256 bytes without growing
    ASSERT_EQ(dulm_textarea_set_text(obj, full.c_str()), DULM_OK);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(key('x', "xxxxxxxxxx")->consumed_keyboard, 1);  // consumed, nothing typed
    dulm_alloc_fail_at(0);
    EXPECT_EQ(text(), full);
    EXPECT_EQ(dulm_textarea_set_text(obj, big.c_str()), DULM_OK);
    EXPECT_EQ(text(), big);
    EXPECT_EQ(dulm_textarea_set_placeholder(obj, "p"), DULM_OK);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_textarea_set_placeholder(obj, "q"), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(dulm_textarea_set_text(nullptr, "x"), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(dulm_textarea_get_text(nullptr), "");
}

}  // namespace
