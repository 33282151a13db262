// A TextArea filling the terminal over a long text, edited through frames: keys typed as the
// terminal sends them, each frame in the checking mode (every shortcut on, then all off), the
// screen read back through a terminal emulator. After every key the rows shown, the cursor's
// cell and offset, and at the end the text, must be what a plain model of lines says: a
// vector of strings edited in place, its view moved by the follow rules written out. Each key
// moves text bytes only on the lines it reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builders/builder.h"
#include "builders/input_helpers.h"
#include "builders/text_gap.h"
#include "engine/door/changes.h"
#include "engine/terminal/input_thread_internal.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"
#include "support/entry_heads.h"
#include "support/vterm_screen.h"

namespace {

constexpr int kCols = 80, kRows = 24, kViewW = kCols - 2, kViewH = kRows - 2;
constexpr int kLines = 2000;

// Line i: its number and a run of letters, some lines wider than the view.
std::string line_text(int i) {
    std::string s = "L" + std::to_string(i) + " ";
    const int n = (i * 37) % 160;
    for (int k = 0; k < n; ++k) s += char('a' + (i + k) % 26);
    return s;
}

// The TextArea's rules for ASCII text, on a vector of lines.
struct Model {
    std::vector<std::string> lines;
    int line = 0, col = 0, pref = 0, top = 0, left = 0;

    int len(int l) const { return int(lines[size_t(l)].size()); }
    int last() const { return int(lines.size()) - 1; }
    int64_t offset() const {
        int64_t at = col;
        for (int l = 0; l < line; ++l) at += len(l) + 1;
        return at;
    }
    std::string text() const {
        std::string t;
        for (size_t l = 0; l < lines.size(); ++l) t += (l ? "\n" : "") + lines[l];
        return t;
    }
    int widest() const {
        int w = 1;
        for (int l = 0; l <= last(); ++l) w = std::max(w, len(l));
        return w;
    }
    // The view keeps the cursor's cell in sight, then hides no line at the top while rows
    // below stand empty and no column at the left while everything ends before the right.
    void follow() {
        if (col < left) left = col;
        else if (left + kViewW < col + 1) left = col + 1 - kViewW;
        if (line < top) top = line;
        else if (line >= top + kViewH) top = line + 1 - kViewH;
        top = std::max(0, std::min(top, int(lines.size()) - kViewH));
        if (left > 0 && col + 1 < left + kViewW && widest() < left + kViewW)
            left = std::max(0, std::max(widest(), col + 1) - kViewW);
    }
    void vertical(int by) {
        line = std::clamp(line + by, 0, last());
        col = std::min(pref, len(line));
    }
    void key(int code) {
        std::string &here = lines[size_t(line)];
        switch (code) {
        case dulm::kKeyEnter:
            lines.insert(lines.begin() + line + 1, here.substr(size_t(col)));
            lines[size_t(line)].resize(size_t(col));
            ++line, col = pref = 0;
            break;
        case dulm::kKeyBackspace:
            if (col > 0) {
                here.erase(size_t(--col), 1);
            } else if (line > 0) {
                col = len(line - 1);
                lines[size_t(line - 1)] += here;
                lines.erase(lines.begin() + line--);
            }
            pref = col;
            break;
        case dulm::kKeyDelete:
            if (col < len(line)) here.erase(size_t(col), 1);
            else if (line < last()) {
                here += lines[size_t(line + 1)];
                lines.erase(lines.begin() + line + 1);
            }
            break;
        case dulm::kKeyLeft:
            if (col > 0) --col;
            else if (line > 0) col = len(--line);
            pref = col;
            break;
        case dulm::kKeyRight:
            if (col < len(line)) ++col;
            else if (line < last()) ++line, col = 0;
            pref = col;
            break;
        case dulm::kKeyUp: vertical(-1); break;
        case dulm::kKeyDown: vertical(1); break;
        case dulm::kKeyPageUp: vertical(-kViewH); break;
        case dulm::kKeyPageDown: vertical(kViewH); break;
        case dulm::kKeyHome: col = pref = 0; break;
        case dulm::kKeyEnd: col = pref = len(line); break;
        default:  // a typed letter
            here.insert(size_t(col), 1, char(code));
            pref = ++col;
            break;
        }
        follow();
    }
};

class TextAreaLongTextTest : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        for (int i = 0; i < kLines; ++i) model_.lines.push_back(line_text(i));
        uid_ = dulm_create_object("dulm", "TextAreaBuilder", "main", 0, 0, 0, 0);
        ASSERT_GT(uid_, 0);
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid_, 0, 0, kCols, kRows), DULM_OK);
        obj_ = dulm_get_object_addr_by_uid(uid_);
        ASSERT_EQ(dulm_textarea_set_text(obj_, model_.text().c_str()), DULM_OK);
        ASSERT_EQ(dulm_scene_set_focus("main", uid_), DULM_OK);
        model_.line = model_.last();
        model_.col = model_.pref = model_.len(model_.last());
        model_.follow();
        kept_.fresh();
        frame();
    }
    void frame() {
        dulm_main_loop();
        screen_.feed(fake_console_.take_output());
    }
    // One key as the terminal sends it, its frame, and the model's step; then the check.
    void press(int code) {
        if (HasFatalFailure()) return;
        {
            dulm::InputLockGuard g;
            if (code >= 'a' && code <= 'z') dulm_input_push_char(uint32_t(code));
            else dulm_input_push_key(code, "");
        }
        const uint64_t moved = dulm::gap_bytes_moved();
        const int from = model_.line;
        frame();
        model_.key(code);
        expect_shown();
        // The text moved for it only where the key went: the lines between the cursor's
        // old and new places and their neighbours, however far the last edit lies.
        const int lo = std::max(0, std::min(from, model_.line) - 1);
        const int hi = std::min(model_.last(), std::max(from, model_.line) + 1);
        uint64_t crossed = 0;
        for (int l = lo; l <= hi; ++l) crossed += uint64_t(model_.len(l)) + 1;
        EXPECT_LE(dulm::gap_bytes_moved() - moved, crossed) << "key " << code;
    }
    // The text as it stands, read across the gap without closing it.
    std::string text_now() const {
        const auto &g = static_cast<const TextAreaHead *>(obj_->state)->text;
        std::string t(size_t(g.buf.len), '\0');
        for (int32_t p = 0; p < g.buf.len; ++p) t[size_t(p)] = dulm::byte_at(g, p);
        return t;
    }
    // To line `line`, column `col` (clipped to the line), by the keys a user would press.
    void go_to(int line, int col) {
        while (model_.line - line >= kViewH) press(dulm::kKeyPageUp);
        while (line - model_.line >= kViewH) press(dulm::kKeyPageDown);
        while (model_.line > line) press(dulm::kKeyUp);
        while (model_.line < line) press(dulm::kKeyDown);
        col = std::min(col, model_.len(line));
        if (col > model_.len(line) / 2) {
            press(dulm::kKeyEnd);
            while (model_.col > col) press(dulm::kKeyLeft);
        } else {
            press(dulm::kKeyHome);
            while (model_.col < col) press(dulm::kKeyRight);
        }
    }
    std::string shown_row(int y) const {
        std::string out;
        for (int x = 1; x <= kViewW; ++x) {
            const std::string t = screen_.cell(y, x).text;
            out += t.empty() ? std::string(" ") : t;
        }
        return out;
    }
    std::string model_row(int y) const {
        const int l = model_.top + y - 1;
        std::string out;
        if (l <= model_.last() && model_.left < model_.len(l))
            out = model_.lines[size_t(l)].substr(size_t(model_.left), size_t(kViewW));
        return out + std::string(size_t(kViewW) - out.size(), ' ');
    }
    // Whether a cell's background differs from the body's at (x0, y0) (the terminal may
    // show either as a palette colour).
    bool stands_out(int x, int y, int x0, int y0) const {
        const dulm_test::ScreenCell c = screen_.cell(y, x), body = screen_.cell(y0, x0);
        return c.bg.r != body.bg.r || c.bg.g != body.bg.g || c.bg.b != body.bg.b;
    }
    void expect_shown() {
        const auto &head = *static_cast<const TextAreaHead *>(obj_->state);
        ASSERT_EQ(head.cursor, model_.offset()) << "line " << model_.line << " col " << model_.col;
        ASSERT_EQ(head.scroll_y, model_.top);
        ASSERT_EQ(head.scroll_x, model_.left);
        for (int y = 1; y <= kViewH; ++y) ASSERT_EQ(shown_row(y), model_row(y)) << "row " << y;
        const int cy = model_.line - model_.top + 1, cx = model_.col - model_.left + 1;
        const int body_y = cy == 1 ? 2 : 1;  // a row without the cursor
        for (int y = 1; y <= kViewH; ++y)
            for (int x = 1; x <= kViewW; ++x)
                ASSERT_EQ(stands_out(x, y, 1, body_y), y == cy && x == cx) << x << "," << y;
    }

    Model model_;
    int uid_ = 0;
    DulmObject *obj_ = nullptr;
    dulm_test::VtermScreen screen_{kRows, kCols};
    dulm_test::KeptChecking kept_;
};

// A line wider than the view, and where on it the cases start.
int wide_line() {
    for (int i = kLines / 2;; ++i)
        if (line_text(i).size() >= 150) return i;
}

struct Case {
    const char *what;
    int line, col;  // where the keys start (line -1: the last; col clipped to the line)
    std::vector<int> keys;
};

TEST_F(TextAreaLongTextTest, EditsShowWhatAPlainModelOfLinesShows) {
    const int mid = kLines / 2, wide = wide_line();
    const Case cases[] = {
        {"typing at the start", 0, 0, {'a', 'b', 'c'}},
        {"typing in the middle", mid, 5, {'x', 'y', 'z', dulm::kKeyLeft, 'w'}},
        {"typing at the end", -1, 1 << 20, {'q', 'r'}},
        {"newlines at the start", 0, 0, {dulm::kKeyEnter, dulm::kKeyEnter, 'n'}},
        {"a newline mid-line", mid, 7, {dulm::kKeyEnter, 'n', dulm::kKeyUp, dulm::kKeyDown}},
        {"newlines at the end", -1, 1 << 20, {dulm::kKeyEnter, 'e', dulm::kKeyEnter}},
        {"Backspace mid-line", mid, 6, {dulm::kKeyBackspace, dulm::kKeyBackspace, 'b'}},
        {"Backspace joins two lines", mid, 0, {dulm::kKeyBackspace, dulm::kKeyBackspace, 'j'}},
        {"Backspace at the start does nothing", 0, 0, {dulm::kKeyBackspace, 'a'}},
        {"Delete mid-line", mid, 3, {dulm::kKeyDelete, dulm::kKeyDelete, 'd'}},
        {"Delete joins two lines", mid, 1 << 20, {dulm::kKeyDelete, dulm::kKeyDelete, 'j'}},
        {"Delete at the end does nothing", -1, 1 << 20, {dulm::kKeyDelete, 'z'}},
        {"typing far right on a wide line", wide, 120, {'w', 'w', dulm::kKeyRight, 'v'}},
        {"a newline far right scrolls back", wide, 120, {dulm::kKeyEnter, 'n', dulm::kKeyBackspace, 'm'}},
        {"Backspace joins onto a wide line", wide + 1, 0, {dulm::kKeyBackspace, 'k', dulm::kKeyDown, dulm::kKeyUp}},
        {"Delete joins a wide line to the next", wide, 1 << 20, {dulm::kKeyDelete, 'k', dulm::kKeyHome, 'h'}},
        {"page keys and edits far apart", 10, 2, {'p', dulm::kKeyPageDown, dulm::kKeyPageDown, 'q', dulm::kKeyPageUp, dulm::kKeyBackspace}},
    };
    const uint64_t partial = dulm::partial_paint_count();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        go_to(c.line < 0 ? model_.last() : c.line, c.col);
        for (int k : c.keys) press(k);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(text_now(), model_.text());
    }
    EXPECT_EQ(std::string(dulm_textarea_get_text(obj_)), model_.text());
    EXPECT_GT(dulm::partial_paint_count(), partial);  // keys repainted only their rows
    EXPECT_EQ(dulm::changes::checking_differences(), 0u);
}

}  // namespace
