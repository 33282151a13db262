// Input: the box and bracket frames, horizontal scrolling with wide glyphs, the placeholder,
// an editing table over multi-byte and wide graphemes, submitting, clicks that place the
// cursor, and texts refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "support/entry_heads.h"

namespace {

InputHead &head(LoneWidget &w) { return *static_cast<InputHead *>(w.obj.state); }

void type(LoneWidget &w, InputFixture &in, const std::string &text) {
    for (char ch : text) w.input(1, 1, in.press_key((unsigned char)ch, std::string(1, ch).c_str()));
}

TEST(InputDrawTest, BoxAndBracketFrames) {
    LoneWidget box(dulm_input_builder(), 10, 3);
    ASSERT_EQ(dulm_input_set_text(&box.obj, "hello"), DULM_OK);
    EXPECT_EQ(box.row(0), "+--------+");
    EXPECT_EQ(box.row(1), "|hello   |");
    EXPECT_EQ(box.row(2), "+--------+");
    EXPECT_TRUE(same_rgb(box.at(6, 1).bg, {230, 230, 230}));  // the cursor block
    EXPECT_TRUE(same_rgb(box.at(6, 1).fg, {0, 0, 0}));
    EXPECT_TRUE(same_rgb(box.at(2, 1).bg, {40, 40, 50}));
    EXPECT_TRUE(same_rgb(box.at(0, 0).fg, {100, 140, 200}));
    EXPECT_TRUE(same_rgb(box.at(0, 0).bg, {25, 25, 35}));

    LoneWidget line(dulm_input_builder(), 10, 1);
    ASSERT_EQ(dulm_input_set_text(&line.obj, "hi"), DULM_OK);
    EXPECT_EQ(line.row(0), "[hi      ]");
    ASSERT_EQ(dulm_input_set_border(&line.obj, 0, 1, 2, 3), DULM_OK);
    EXPECT_EQ(line.row(0), "  hi      ");  // text area columns 2 to 7
    EXPECT_TRUE(same_rgb(line.at(4, 0).bg, {230, 230, 230}));
}

TEST(InputDrawTest, ScrollKeepsTheCursorInView) {
    LoneWidget w(dulm_input_builder(), 10, 1);
    InputFixture in;
    type(w, in, "abcdefghijklmnopqrst");
    EXPECT_EQ(w.row(0), "[nopqrst ]");
    EXPECT_EQ(head(w).scroll, 13);
    EXPECT_TRUE(same_rgb(w.at(8, 0).bg, {230, 230, 230}));
    w.input(1, 1, in.press_key(36));
    EXPECT_EQ(w.row(0), "[abcdefgh]");
    EXPECT_EQ(head(w).scroll, 0);

    // Wide glyphs take two cells; the one under the cursor fits whole.
    ASSERT_EQ(dulm_input_set_text(&w.obj, "日本語テキスト"), DULM_OK);
    EXPECT_EQ(w.row(0), "[ キスト ]");  // scroll 7: the glyph across it is not drawn
    w.input(1, 1, in.press_key(36));
    EXPECT_EQ(w.row(0), "[日本語テ]");
    for (int k = 0; k < 4; ++k) w.input(1, 1, in.press_key(39));
    EXPECT_EQ(w.row(0), "[本語テキ]");  // the cursor on the fifth glyph scrolls by one
}

// The view never hides text at its left while cells at its right stand empty: after the
// buffer grows, or the text shrinks, the text moves back right; the cursor stays in view.
TEST(InputDrawTest, NoEmptyCellsWhileTextIsHiddenAtTheLeft) {
    struct Case {
        const char *name;
        std::vector<int> keys;  // after typing "abcdefghijklmnopqrst" into a 10 x 1 Input
        int width;              // then drawn this wide
        std::string row;
        int scroll;
    } cases[] = {
        {"grown until the whole text fits", {}, 40,
         "[abcdefghijklmnopqrst" + std::string(18, ' ') + "]", 0},
        {"grown with the cursor inside", {37, 37, 37}, 16, "[ghijklmnopqrst]", 6},
        {"the text shrinks by Backspace", {8, 8, 8, 8, 8}, 10, "[ijklmno ]", 8},
        {"the text shrinks by Delete", {37, 37, 37, 37, 46, 46, 46}, 10, "[jklmnopt]", 9},
        {"exactly as wide: the cursor cell ends it", {}, 23, "[abcdefghijklmnopqrst ]", 0},
        {"one cell short", {}, 22, "[bcdefghijklmnopqrst ]", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoneWidget w(dulm_input_builder(), 10, 1);
        InputFixture in;
        type(w, in, "abcdefghijklmnopqrst");
        ASSERT_EQ(w.row(0), "[nopqrst ]");
        for (int code : c.keys) {
            w.input(1, 1, in.press_key(code));
            w.draw();
        }
        w.resize(c.width, 1);
        EXPECT_EQ(w.row(0), c.row);
        EXPECT_EQ(head(w).scroll, c.scroll);
    }
}

TEST(InputDrawTest, PlaceholderAndItsColours) {
    LoneWidget w(dulm_input_builder(), 12, 1);
    ASSERT_EQ(dulm_input_set_placeholder(&w.obj, "type here"), DULM_OK);
    EXPECT_EQ(w.row(0), "[type here ]");
    EXPECT_TRUE(same_rgb(w.at(1, 0).fg, {100, 100, 100}));
    EXPECT_TRUE(same_rgb(w.at(1, 0).bg, {40, 40, 50}));  // no cursor block
    struct Case {
        int r, g, b;
        DulmRgb placeholder;
    } cases[] = {{255, 255, 255, {95, 99, 104}}, {0, 0, 0, {156, 163, 175}},
                 {160, 160, 160, {95, 99, 104}}, {159, 160, 160, {156, 163, 175}}};
    for (const Case &c : cases) {
        ASSERT_EQ(dulm_input_set_colors(&w.obj, 1, 2, 3, c.r, c.g, c.b, 7, 8, 9), DULM_OK);
        EXPECT_TRUE(same_rgb(w.at(1, 0).fg, c.placeholder)) << c.r;
        EXPECT_TRUE(same_rgb(w.at(0, 0).fg, {7, 8, 9}));
    }
    ASSERT_EQ(dulm_input_set_placeholder(&w.obj, nullptr), DULM_OK);
    EXPECT_EQ(w.row(0), "[          ]");
    ASSERT_EQ(dulm_input_set_placeholder(&w.obj, "kept"), DULM_OK);
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_input_set_placeholder(&w.obj, "lost"), DULM_ERR_OUT_OF_MEMORY);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(w.row(0), "[kept      ]");
}

struct EditCase {
    const char *name;
    std::string start;  // the text, the cursor at its end
    std::vector<std::pair<int, std::string>> keys;  // (code, typed text)
    std::string text;
    int cursor;
};

TEST(InputEditTest, EditingTable) {
    const std::string acute = "e\xcc\x81";  // e + combining acute: one grapheme
    const EditCase cases[] = {
        {"typed text is inserted at the cursor", "ac", {{37, ""}, {'b', "b"}}, "abc", 2},
        {"\"#\" is inserted, End is the key", "ab", {{36, ""}, {35, "#"}, {35, ""}}, "#ab", 3},
        {"backspace takes a two-byte glyph whole", "aé", {{8, ""}}, "a", 1},
        {"backspace takes a wide glyph", "日本", {{127, ""}}, "日", 3},
        {"backspace takes a combining cluster", "x" + acute, {{8, ""}}, "x", 1},
        {"left and right step over clusters", "x" + acute + "y",
         {{37, ""}, {37, ""}, {39, ""}}, "x" + acute + "y", 4},
        {"delete after the cursor", "日本語", {{36, ""}, {39, ""}, {46, ""}}, "日語", 3},
        {"delete at the end changes nothing", "ab", {{46, ""}}, "ab", 2},
        {"backspace at the start changes nothing", "ab", {{36, ""}, {8, ""}}, "ab", 0},
        {"home and end", "abc", {{36, ""}, {39, ""}, {35, ""}}, "abc", 3},
        {"a pasted multi-glyph text is inserted whole", "a", {{'x', "日本"}}, "a日本", 7},
        {"a line feed as text is Enter, not text", "a", {{10, "\n"}}, "a", 1},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        LoneWidget w(dulm_input_builder(), 20, 1);
        ASSERT_EQ(dulm_input_set_text(&w.obj, c.start.c_str()), DULM_OK);
        InputFixture in;
        for (const auto &[code, text] : c.keys) {
            w.input(1, 1, in.press_key(code, text.c_str()));
            EXPECT_EQ(in.ev.consumed_keyboard, 1) << code;
        }
        EXPECT_EQ(dulm_input_get_text(&w.obj), c.text);
        EXPECT_EQ(head(w).cursor, c.cursor);
    }
}

// Typed text that joins what follows it: the cursor goes to the end of the grapheme that
// holds the typed text's end, so it never stands inside a grapheme.
TEST(InputEditTest, TypingBeforeJoiningTextLeavesTheCursorAfterTheGrapheme) {
    const std::string acute = "\xcc\x81", ri_d = "\xf0\x9f\x87\xa9", ri_e = "\xf0\x9f\x87\xaa",
                      zwj = "\xe2\x80\x8d", man = "\xf0\x9f\x91\xa8", thumb = "\xf0\x9f\x91\x8d";
    struct Case {
        const char *name;
        std::string start, typed;
        int cursor;
        std::string row;  // cells of a 10 x 1 Input, the glyph under the cursor included
        int cursor_cell;
    } cases[] = {
        {"a letter before a lone accent", acute + "abc", "e", 3, "[e" + acute + "abc    ]", 2},
        {"a regional indicator before another", ri_e + "x", ri_d, 8,
         "[" + ri_d + ri_e + "x     ]", 3},
        {"an emoji and a joiner before an emoji", thumb + "x", man + zwj, 11,
         "[" + man + zwj + thumb + "x     ]", 3},
        {"nothing joins: just past the typed text", "abc", "x", 1, "[xabc    ]", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoneWidget w(dulm_input_builder(), 10, 1);
        InputFixture in;
        ASSERT_EQ(dulm_input_set_text(&w.obj, c.start.c_str()), DULM_OK);
        w.input(1, 1, in.press_key(36));
        w.input(1, 1, in.press_key('x', c.typed.c_str()));
        EXPECT_EQ(dulm_input_get_text(&w.obj), c.typed + c.start);
        EXPECT_EQ(head(w).cursor, c.cursor);
        EXPECT_EQ(w.row(0), c.row);
        EXPECT_TRUE(same_rgb(w.at(c.cursor_cell, 0).bg, {230, 230, 230}));
        w.input(1, 1, in.press_key(8));  // Backspace takes the whole grapheme
        EXPECT_EQ(head(w).cursor, 0);
    }
}

TEST(InputEditTest, EnterSubmitsAndStopsEditing) {
    LoneWidget w(dulm_input_builder(), 20, 1);
    DulmObject *obj = &w.obj;
    InputFixture in;
    type(w, in, "ok");
    EXPECT_EQ(dulm_input_get_result(obj), nullptr);
    w.input(1, 1, in.press_key(13));
    EXPECT_EQ(dulm_input_is_submitted(obj), 1);
    EXPECT_STREQ(dulm_input_get_result(obj), "ok");
    EXPECT_EQ(w.row(0), "[ok                ]");
    EXPECT_TRUE(same_rgb(w.at(3, 0).bg, {40, 40, 50}));  // no cursor while submitted
    w.input(1, 1, in.press_key('z', "z"));
    EXPECT_EQ(in.ev.consumed_keyboard, 0);
    EXPECT_STREQ(dulm_input_get_text(obj), "ok");
    dulm_input_clear_submitted(obj);
    EXPECT_EQ(dulm_input_get_result(obj), nullptr);
    type(w, in, "!");  // the code of Page Up, typed: text
    EXPECT_STREQ(dulm_input_get_text(obj), "ok!");
    w.input(1, 0, in.press_key('q', "q"));  // keys only while focused
    EXPECT_STREQ(dulm_input_get_text(obj), "ok!");
    dulm_input_reset(obj);
    EXPECT_STREQ(dulm_input_get_text(obj), "");
    EXPECT_STREQ(dulm_input_get_text(nullptr), "");
    EXPECT_EQ(dulm_input_get_result(nullptr), nullptr);
}

TEST(InputEditTest, TextsAreRefusedWholeAndKeepTheOldText) {
    LoneWidget w(dulm_input_builder(), 20, 1);
    DulmObject *obj = &w.obj;
    ASSERT_EQ(dulm_input_set_text(obj, "old"), DULM_OK);
    const std::string big(200, 'x');
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_input_set_text(obj, big.c_str()), DULM_ERR_OUT_OF_MEMORY);
    InputFixture in;
    dulm_alloc_fail_at(1);
    w.input(1, 1, in.press_key('x', std::string(70, 'y').c_str()));
    dulm_alloc_fail_at(0);
    EXPECT_EQ(in.ev.consumed_keyboard, 1);  // a failed growth only consumes the key
    EXPECT_STREQ(dulm_input_get_text(obj), "old");
    // A text whose length would reach INT32_MAX is refused before anything is touched.
    InputHead &h = head(w);
    const int32_t len = h.text.len;
    h.text.len = INT32_MAX - 2;
    EXPECT_EQ(dulm_input_set_text(obj, "abc"), DULM_ERR_OUT_OF_MEMORY);
    h.text.len = len;
    EXPECT_STREQ(dulm_input_get_text(obj), "old");
    ASSERT_EQ(dulm_input_set_text(obj, big.c_str()), DULM_OK);
    EXPECT_EQ(dulm_input_get_text(obj), big);
    EXPECT_GT(h.text.capacity, 200);
}

// An Input at columns 10-19 of row 4 (1-based: 11-20, row 5).
class InputClickTest : public BuilderSceneTest {
protected:
    void SetUp() override {
        BuilderSceneTest::SetUp();
        uid = make("InputBuilder", 1.0f, 1.0f);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, 10, 1), DULM_OK);
        build();
        obj = handle(uid);
        ASSERT_EQ(dulm_input_set_text(obj, "a日b"), DULM_OK);
    }
    int32_t cursor() { return static_cast<InputHead *>(obj->state)->cursor; }
    DulmInputEvent *click(int col, int btn = 0) {
        DulmInputEvent *ev = in.mouse_event(DULM_MOUSE_PRESS, col, 5, btn);
        dulm_input_builder()->handle_input(obj, 1, 0, ev);
        return ev;
    }
    int uid = 0;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(InputClickTest, ClicksPlaceTheCursorOnGraphemes) {
    struct Case {
        int col, btn;
        int cursor;
        bool consumed;
    } cases[] = {
        {12, 0, 0, true},  {13, 0, 1, true},  {14, 0, 1, true},  // both halves of the wide glyph
        {15, 0, 4, true},  {16, 2, 5, true},                      // past the text; any button
        {11, 0, 5, false}, {20, 0, 5, false},                     // the brackets
    };
    for (const Case &c : cases) {
        EXPECT_EQ(click(c.col, c.btn)->consumed_mouse, c.consumed) << c.col;
        EXPECT_EQ(cursor(), c.cursor) << c.col;
    }
    ASSERT_EQ(dulm_input_set_border(obj, 0, 0, 0, 0), DULM_OK);
    click(13);  // column 2 of the buffer: before the first glyph
    EXPECT_EQ(cursor(), 0);
}

}  // namespace
