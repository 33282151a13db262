// Engine messages that show a caller-supplied name: control characters and ill-formed
// UTF-8 are escaped, long names are cut, plain names print unchanged; checked as the
// terminal shows them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/engine_fixture.h"
#include "support/vterm_screen.h"

namespace {

// Runs one engine call with stdout captured and returns the exact bytes it printed. The first two
// tests compare those bytes with the whole expected line, newline included; the last feeds them to
// a terminal screen and reads back what shows.
std::string captured(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

class MessageTextTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(dulm_init_scene("main"), 0);
    }
};

TEST_F(MessageTextTest, NamesAreEscapedAndCut) {
    const std::string long_plain(300, 'n');
    // 127 one-byte letters and a four-byte character make 131 bytes, so a cut at 128 would fall
    // inside the character; the whole character is dropped and 127 letters stay.
    const std::string emoji_at_cut = std::string(127, 'a') + "\xf0\x9f\x99\x82";
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"gone", "gone"},
        {"caf\xc3\xa9 \xe4\xb8\xad", "caf\xc3\xa9 \xe4\xb8\xad"},
        {"a\\b", "a\\b"},
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b", "c1\\xc2\\x9b"},        // U+009B, the one-byte CSI
        {"lone\x9b", "lone\\x9b"},             // a byte that is no UTF-8
        {"cut\xe4\xb8", "cut\\xe4\\xb8"},
        {"overlong\xc0\x9b", "overlong\\xc0\\x9b"},
        {long_plain, std::string(128, 'n') + "..."},
        {std::string(128, 'n'), std::string(128, 'n')},
        {emoji_at_cut, std::string(127, 'a') + "..."},  // never cut inside a character
        {std::string(200, '\x1b'), [] {
             std::string s;
             // The limit counts bytes of the name, not of the escaped text: 128 of the 200 ESC
             // bytes are shown, as 512 characters before the dots.
             for (int i = 0; i < 128; ++i) s += "\\x1b";
             return s + "...";
         }()},
    };
    for (const auto &c : cases) {
        const char *name = c.name.c_str();
        EXPECT_EQ(captured([&] { dulm_clear_scene(name); }), "Scene not found: " + c.shown + "\n")
            << testing::PrintToString(c.name);
    }
}

TEST_F(MessageTextTest, EveryMessageWithANameEscapesIt) {
    const char *bad = "x\x1b[2J";
    const std::string scene = "Scene not found: x\\x1b[2J\n";
    EXPECT_EQ(captured([&] { dulm_free_scene(bad); }), scene);
    EXPECT_EQ(captured([&] { dulm_clear_scene(bad); }), scene);
    EXPECT_EQ(captured([&] { dulm_scene_set_focus(bad, 1); }), scene);
    EXPECT_EQ(captured([&] { dulm_free_buffer(bad, 1); }), scene);
    EXPECT_EQ(captured([&] { dulm_clear_buffer(bad, 1); }), scene);
    DulmObject obj{};
    obj.uid = 1;
    EXPECT_EQ(captured([&] { dulm_init_buffer(bad, &obj); }), scene);
    // From here the scene exists, so the focus call gets past the scene lookup and fails on uid 7
    // instead. The checks above need the name still unknown.
    ASSERT_EQ(dulm_init_scene(bad), 0);
    EXPECT_EQ(captured([&] { dulm_scene_set_focus(bad, 7); }),
              "Object not found in scene: x\\x1b[2J\n");
}

TEST_F(MessageTextTest, TheTerminalShowsTheNameAsText) {
    dulm_test::VtermScreen vt(4, 60);
    vt.feed("kept\r\n");
    // Sent raw, these bytes would clear the screen and home the cursor, wiping the "kept" that row
    // 0 must still hold.
    vt.feed(captured([] { dulm_clear_scene("\x1b[2J\x1b[H\x9bZ"); }));
    auto row = [&](int r) {
        std::string s;
        for (int c = 0; c < 60; ++c) s += vt.cell(r, c).text.empty() ? " " : vt.cell(r, c).text;
        // On a blank row the search gives npos, and adding 1 wraps it to 0, so the result is
        // empty.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(row(0), "kept");
    EXPECT_EQ(row(1), "Scene not found: \\x1b[2J\\x1b[H\\x9bZ");
    // One newline after "kept" and one ending the message put the cursor on row 2.
    EXPECT_EQ(vt.cursor_row(), 2);
}

}  // namespace
