// The renderer: exact output for small changes, statistics, policy and invalidation,
// failure handling, and replays in a terminal emulator against the final buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/render/colour_internal.h"
#include "engine/dulm.h"
#include "engine/render/plain_glyphs.h"
#include "engine/render/renderer_internal.h"
#include "platform/fake_console.h"
#include "support/vterm_screen.h"

namespace {

constexpr DulmRenderPolicy kAll = {1, 0, 1, 1, 1, 1, 1};
constexpr DulmRenderPolicy kAllRep = {1, 1, 1, 1, 1, 1, 1};

DulmRgb rgb(int r, int g, int b) {
    return DulmRgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

const DulmRgb kWhite = rgb(255, 255, 255);
const DulmRgb kBlack = rgb(0, 0, 0);

// A final buffer with its own cells (and row flags, for tracked buffers).
struct Screen {
    int w, h;
    std::vector<DulmCell> cells;
    std::vector<uint8_t> dirty;
    DulmFinalBuffer fb{};

    Screen(int width, int height, bool tracked = false)
        : w(width), h(height), cells(static_cast<size_t>(width) * height), dirty(height, 0) {
        fb.cells = cells.data();
        fb.width = w;
        fb.height = h;
        if (tracked) {
            fb.rows_tracked = 1;
            fb.row_dirty = dirty.data();
        }
        clear();
    }
    DulmCell &at(int x, int y) { return cells[static_cast<size_t>(y) * w + x]; }
    void clear(DulmRgb fg = kWhite, DulmRgb bg = kBlack) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) dulm_cell_init_char(&at(x, y), ' ', fg, bg, 1, 1);
    }
    // Writes a text run (wide glyphs get their right halves).
    void text(int x, int y, const std::string &s, DulmRgb fg = kWhite, DulmRgb bg = kBlack) {
        dulm_cells_put_text_n(cells.data(), w, h, x, y, w - x, s.data(),
                              static_cast<int>(s.size()), fg, bg, 1, 1);
        dulm_final_buffer_mark_rows(&fb, y, y + 1);
    }
};

class RendererTest : public ::testing::Test {
protected:
    dulm::FakeConsole console;

    void SetUp() override {
        dulm_alloc_fail_at(0);
        dulm::set_console(&console);
        console.set_tty(false, false);
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
    }
    void TearDown() override {
        dulm_alloc_fail_at(0);
        dulm::renderer_reset_state();
        dulm::set_console(nullptr);
    }

    std::string render(Screen &s) {
        dulm_render_streaming(&s.fb, nullptr, nullptr);
        return console.take_output();
    }
    static DulmRendererStats stats() {
        DulmRendererStats st{};
        dulm_renderer_get_last_stats(&st);
        return st;
    }
};

TEST_F(RendererTest, UnchangedFrameWritesOnlyTheFraming) {
    for (bool tty : {false, true}) {
        dulm::renderer_reset_state();
        console.set_tty(false, tty);
        Screen s(10, 4);
        s.text(0, 0, "hello");
        std::string first = render(s);
        EXPECT_EQ(first.rfind(tty ? "\x1b[?25l\x1b[H\x1b[0;97;40m" : "\x1b[H\x1b[0;97;40m", 0), 0u)
            << first;
        EXPECT_EQ(stats().full_redraw, 1);
        EXPECT_EQ(stats().tty_mode, tty ? 1 : 0);
        EXPECT_EQ(render(s), tty ? "\x1b[?25l\x1b[?25h\x1b[0m" : "\x1b[0m");
        DulmRendererStats st = stats();
        EXPECT_EQ(st.rows_skipped, 4);
        EXPECT_EQ(st.rows_changed, 0);
        EXPECT_EQ(st.rows_hashed, 4);
        EXPECT_EQ(st.cells_changed, 0u);
        EXPECT_EQ(st.bytes_written, tty ? 16u : 4u);
        EXPECT_EQ(dulm_renderer_get_last_frame_bytes(), st.bytes_written);
    }
}

TEST_F(RendererTest, OneChangedCellIsOneShortRun) {
    Screen s(20, 6);
    render(s);
    s.text(4, 2, "X", rgb(255, 0, 0), kBlack);
    EXPECT_EQ(render(s), "\x1b[3;5H\x1b[0;91;40mX\x1b[0m");
    DulmRendererStats st = stats();
    EXPECT_EQ(st.full_redraw, 0);
    EXPECT_EQ(st.rows_total, 6);
    EXPECT_EQ(st.rows_hashed, 6);
    EXPECT_EQ(st.rows_changed, 1);
    EXPECT_EQ(st.rows_skipped, 5);
    EXPECT_EQ(st.cells_total, 120u);
    EXPECT_EQ(st.cells_changed, 1u);
    EXPECT_EQ(st.cells_quantised, 1u);  // the text run cleared that cell's cache
    EXPECT_EQ(st.rows_quantised, 1);
    EXPECT_EQ(st.runs, 1);
    EXPECT_EQ(st.cursor_moves, 1);
    EXPECT_EQ(st.sgr_changes, 1);
}

TEST_F(RendererTest, CursorTakesTheShortestMove) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> cells;  // (x, y) changed to "#"
        const char *out;
        int moves;
    } cases[] = {
        {"gap of one", {{2, 1}, {4, 1}}, "\x1b[2;3H\x1b[0;97;40m#\x1b[C#\x1b[0m", 2},
        {"gap of three", {{2, 1}, {6, 1}}, "\x1b[2;3H\x1b[0;97;40m#\x1b[3C#\x1b[0m", 2},
        {"first row", {{0, 0}}, "\x1b[H\x1b[0;97;40m#\x1b[0m", 1},
        {"first row, later column", {{5, 0}}, "\x1b[;6H\x1b[0;97;40m#\x1b[0m", 1},
        {"first column", {{0, 3}}, "\x1b[4H\x1b[0;97;40m#\x1b[0m", 1},
        {"next row, first column", {{3, 1}, {0, 2}},
         "\x1b[2;4H\x1b[0;97;40m#\r\n#\x1b[0m", 2},
        {"after the right margin", {{9, 1}, {0, 2}},
         "\x1b[2;10H\x1b[0;97;40m#\x1b[3H#\x1b[0m", 2},
        {"backwards on a later row", {{8, 1}, {2, 2}},
         "\x1b[2;9H\x1b[0;97;40m#\x1b[3;3H#\x1b[0m", 2},
        {"adjacent cells join", {{2, 1}, {3, 1}}, "\x1b[2;3H\x1b[0;97;40m##\x1b[0m", 1},
    };
    for (const Case &c : cases) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
        Screen s(10, 4);
        render(s);
        for (auto [x, y] : c.cells) s.text(x, y, "#");
        EXPECT_EQ(render(s), c.out) << c.name;
        EXPECT_EQ(stats().cursor_moves, c.moves) << c.name;
    }
}

TEST_F(RendererTest, RunsSplitAtStyleChanges) {
    Screen s(10, 2);
    render(s);
    s.text(1, 0, "ab", rgb(255, 0, 0));
    s.text(3, 0, "cd", rgb(255, 0, 0), rgb(0, 0, 255));
    s.at(5, 0).bold = 1;
    dulm_cell_set_char(&s.at(5, 0), 'e');
    EXPECT_EQ(render(s), "\x1b[;2H\x1b[0;91;40mab\x1b[104mcd\x1b[1;97;40me\x1b[0m");
    DulmRendererStats st = stats();
    EXPECT_EQ(st.runs, 3);
    EXPECT_EQ(st.sgr_changes, 3);
    EXPECT_EQ(st.cells_changed, 5u);
}

TEST_F(RendererTest, RepeatsUseRepOnlyWhenShorter) {
    dulm_renderer_set_policy(&kAllRep);
    Screen s(50, 4);
    for (int x = 0; x < 50; ++x) dulm_cell_set_char(&s.at(x, 0), 'x');
    render(s);
    DulmRgb red = rgb(255, 0, 0);
    s.text(0, 1, std::string(40, ' '), kWhite, red);  // 40 spaces: one and REP 39
    s.text(0, 2, "   ", kWhite, red);                 // 3 spaces stay literal
    std::string out = render(s);
    EXPECT_EQ(out, "\x1b[2H\x1b[0;97;101m \x1b[39b\r\n   \x1b[0m");
    EXPECT_EQ(stats().rep_uses, 1);
    EXPECT_EQ(stats().rep_cells, 39u);
}

// The writer of one-byte glyphs stops at the first other cell and groups what a glyph by
// glyph writer groups: cells of the same text (the same pointer or another copy of the byte),
// width and flags, written with REP where that is shorter.
TEST(PlainGlyphsTest, WritesWhatGlyphByGlyphWritingWrites) {
    static const char kCopies[] = "aab  -";  // bytes outside the interned texts
    const char *texts[] = {"a", "b", " ", "-", kCopies, kCopies + 1, kCopies + 2, kCopies + 3};
    std::mt19937 rng(11);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 400; ++round) {
        std::vector<DulmCell> row(1 + pick(40));
        for (DulmCell &c : row) {
            c = DulmCell{};
            c.sym = texts[pick(8)];
            c.sym_len = 1;
            c.width = static_cast<uint8_t>(pick(8) ? 1 : 0);
            c.flags = pick(8) ? 0 : DULM_CELL_FLAG_COMBINING;
            if (pick(12) == 0) c.sym = "\x01";     // not printable
            if (pick(12) == 0) c.sym = "ab", c.sym_len = 2;
            if (pick(16) == 0) c.flags = DULM_CELL_FLAG_EMOJI;
        }
        const bool rep = pick(2);
        const int e = static_cast<int>(row.size()) - pick(3);
        // Glyph by glyph: each plain cell and the equal ones after it as a group.
        std::string want;
        int want_end = 0, reps = 0;
        while (want_end < e && dulm::plain_glyph(row[want_end])) {
            const DulmCell &a = row[want_end];
            int count = 1;
            while (want_end + count < e) {
                const DulmCell &b = row[want_end + count];
                if (b.sym_len != 1 || b.width != a.width || b.flags != a.flags ||
                    b.sym[0] != a.sym[0])
                    break;
                ++count;
            }
            const int n = count - 1;
            if (rep && n > static_cast<int>(std::to_string(n).size()) + 3) {
                want += a.sym[0] + ("\x1b[" + std::to_string(n) + "b");
                ++reps;
            } else {
                want += std::string(static_cast<size_t>(count), a.sym[0]);
            }
            want_end += count;
        }
        std::vector<char> out(row.size() + 16);
        dulm::PlainWriter writer{out.data(), rep};
        const int end = writer.cells(row.data(), 0, e);
        ASSERT_EQ(end, want_end) << "round " << round;
        ASSERT_EQ(std::string(out.data(), writer.q), want) << "round " << round;
        ASSERT_EQ(writer.rep_uses, reps) << "round " << round;
    }
}

TEST_F(RendererTest, RepIsNotUsedForMultiCodePointOrWideGlyphs) {
    dulm_renderer_set_policy(&kAllRep);
    Screen s(20, 3);
    render(s);
    std::string combined, wide;
    for (int i = 0; i < 8; ++i) combined += "e\xcc\x81";
    for (int i = 0; i < 6; ++i) wide += "\xe8\xa1\xa8";
    s.text(0, 0, combined);
    s.text(0, 1, wide);
    std::string out = render(s);
    EXPECT_EQ(stats().rep_uses, 0);
    int accents = 0;
    for (size_t at = 0; (at = out.find("e\xcc\x81", at)) != std::string::npos; at += 3) ++accents;
    EXPECT_EQ(accents, 8);  // each one written whole
    EXPECT_NE(out.find(wide), std::string::npos);
}

TEST_F(RendererTest, MarkRowsDirty) {
    dulm::renderer_reset_state();  // no pending invalidation from the fixture
    Screen s(8, 6);
    dulm_renderer_mark_rows_dirty(2, 5);  // before any render: invalidates
    render(s);
    EXPECT_EQ(stats().invalidated, 1);
    render(s);
    EXPECT_EQ(stats().invalidated, 0);

    dulm_renderer_mark_rows_dirty(2, 5);
    EXPECT_EQ(render(s), "\x1b[0m");  // rows 2-4 are looked at, nothing differs
    EXPECT_EQ(stats().rows_changed, 3);
    EXPECT_EQ(stats().rows_skipped, 3);
    EXPECT_EQ(stats().runs, 0);

    dulm_renderer_mark_rows_dirty(4, 1000);  // clipped to the rows there are
    dulm_renderer_mark_rows_dirty(-5, 1);
    dulm_renderer_mark_rows_dirty(3, 3);  // empty
    render(s);
    EXPECT_EQ(stats().rows_changed, 3);
    render(s);
    EXPECT_EQ(stats().rows_changed, 0);

    // Overlapping marks: a row marked twice is still dirty.
    dulm_renderer_mark_rows_dirty(1, 3);
    dulm_renderer_mark_rows_dirty(2, 4);
    dulm_renderer_mark_rows_dirty(2, 3);
    render(s);
    EXPECT_EQ(stats().rows_changed, 3);
    EXPECT_EQ(stats().rows_skipped, 3);
}

TEST_F(RendererTest, SizeChangeRedrawsEverything) {
    Screen a(10, 3);
    render(a);
    Screen b(12, 3);
    render(b);
    DulmRendererStats st = stats();
    EXPECT_EQ(st.front_resized, 1);
    EXPECT_EQ(st.full_redraw, 1);
    EXPECT_EQ(st.rows_hashed, 0);
    EXPECT_EQ(st.rows_changed, 3);
    EXPECT_EQ(st.cells_changed, 36u);
    EXPECT_EQ(st.front_width, 12);
    EXPECT_EQ(st.front_height, 3);
    Screen c(12, 5);
    render(c);
    EXPECT_EQ(stats().hashes_resized, 1);
    EXPECT_EQ(stats().hash_rows, 5);
    render(c);
    EXPECT_EQ(stats().front_resized, 0);
    EXPECT_EQ(stats().full_redraw, 0);
    EXPECT_EQ(c.fb.full_redraw, 0);
}

TEST_F(RendererTest, PolicyAndInvalidateForceAFullRedraw) {
    Screen s(6, 2);
    render(s);
    render(s);
    ASSERT_EQ(stats().full_redraw, 0);
    dulm_renderer_invalidate_all();
    render(s);
    EXPECT_EQ(stats().invalidated, 1);
    EXPECT_EQ(stats().full_redraw, 1);
    EXPECT_EQ(stats().cells_changed, 12u);
    dulm_renderer_set_policy(&kAllRep);
    render(s);
    EXPECT_EQ(stats().full_redraw, 1);
    dulm_renderer_set_policy(nullptr);
    render(s);
    EXPECT_EQ(stats().full_redraw, 0);
}

TEST_F(RendererTest, InvalidateSurvivesARenderThatDoesNotGoAhead) {
    Screen s(6, 2);
    render(s);
    dulm_renderer_invalidate_all();
    DulmFinalBuffer empty{};
    EXPECT_EQ(dulm_render_streaming(&empty, nullptr, nullptr), nullptr);
    EXPECT_EQ(stats().invalidated, 1);  // it started with the flag set
    EXPECT_EQ(empty.full_redraw, 1);
    EXPECT_EQ(dulm_render_streaming(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(stats().invalidated, 0);  // a null buffer ends before the flag is read
    DulmFinalBuffer zero_width{s.cells.data(), 0, 2, 0, 0, nullptr};
    EXPECT_EQ(dulm_render_streaming(&zero_width, nullptr, nullptr), nullptr);
    EXPECT_EQ(stats().invalidated, 1);
    EXPECT_EQ(console.take_output(), "");
    EXPECT_EQ(dulm_render_streaming(&s.fb, nullptr, nullptr), &s.fb);
    EXPECT_EQ(stats().invalidated, 1);
    EXPECT_EQ(stats().full_redraw, 1);
}

TEST_F(RendererTest, LostOutputMakesTheNextRenderFull) {
    Screen s(10, 3);
    render(s);
    s.text(0, 1, "abc");
    console.fail_write_after(0);
    render(s);
    EXPECT_EQ(stats().bytes_written, 0u);
    console.fail_write_after(-1);
    s.text(0, 2, "z");
    render(s);
    DulmRendererStats st = stats();
    EXPECT_EQ(st.invalidated, 1);
    EXPECT_EQ(st.full_redraw, 1);
    EXPECT_EQ(st.cells_changed, 30u);
    render(s);
    EXPECT_EQ(stats().full_redraw, 0);
}

TEST_F(RendererTest, AllocationFailureRendersNothingAndRecovers) {
    int failed = 0;
    for (uint64_t n = 1; n <= 12; ++n) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
        Screen s(10, 3);
        dulm_alloc_fail_at(n);
        DulmFinalBuffer *r = dulm_render_streaming(&s.fb, nullptr, nullptr);
        dulm_alloc_fail_at(0);
        std::string out = console.take_output();
        render(s);
        if (r == nullptr) {
            ++failed;
            EXPECT_EQ(out, "") << "failure " << n;
            // The policy's invalidation waits for a render that goes ahead.
            EXPECT_EQ(stats().invalidated, 1) << "failure " << n;
            EXPECT_EQ(stats().full_redraw, 1) << "failure " << n;
        } else {
            EXPECT_EQ(stats().full_redraw, 0) << "failure " << n;
        }
    }
    EXPECT_GE(failed, 4);  // front, output, hash and key arrays
}

TEST_F(RendererTest, RowCallbackSeesEveryRowInOrder) {
    Screen s(5, 4);
    render(s);
    s.text(0, 2, "q");
    struct Seen {
        std::vector<int> rows;
        DulmFinalBuffer *fb = nullptr;
    } seen;
    auto cb = [](DulmFinalBuffer *fb, int row, void *user) {
        Seen *v = static_cast<Seen *>(user);
        v->rows.push_back(row);
        v->fb = fb;
    };
    dulm_render_streaming(&s.fb, cb, &seen);
    EXPECT_EQ(seen.rows, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(seen.fb, &s.fb);
}

TEST_F(RendererTest, FormatUintCoversThirtyTwoBits) {
    struct Case {
        uint32_t v;
        const char *s;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {99999, "99999"}, {100000, "100000"},
                 {4294967295u, "4294967295"}};
    for (const Case &c : cases) {
        char buf[16];
        int n = dulm_format_uint(buf, c.v);
        EXPECT_EQ(std::string(buf, n), c.s);
    }
}

TEST_F(RendererTest, CursorMovesPastFiveDigits) {
    Screen wide(100005, 1);
    render(wide);
    wide.text(100003, 0, "w");
    EXPECT_EQ(render(wide), "\x1b[;100004H\x1b[0;97;40mw\x1b[0m");
    Screen tall(1, 100002);
    render(tall);
    tall.text(0, 100001, "t");
    EXPECT_EQ(render(tall), "\x1b[100002H\x1b[0;97;40mt\x1b[0m");
}

TEST_F(RendererTest, QuantisedCacheIsKeptWhenValid) {
    Screen s(4, 1);
    DulmCell &c = s.at(1, 0);
    dulm_cell_init_char(&c, 'k', rgb(128, 128, 128), kBlack, 1, 1);
    c.q_fg = rgb(255, 0, 0);  // a valid cache is believed, and sent in its own form
    c.q_bg = kBlack;
    c.q_cached = 1;
    std::string out = render(s);
    EXPECT_NE(out.find("\x1b[91mk"), std::string::npos) << out;
    EXPECT_EQ(stats().cells_quantised, 3u);
}

// ---- wide glyphs and column accounting ----

TEST_F(RendererTest, RunsCoverWholeWideGlyphs) {
    Screen s(10, 2);
    s.text(2, 0, "\xe8\xa1\xa8" "ab");  // wide at columns 2-3
    render(s);

    // Only the lead changes: the run takes the right half too, and the cursor knows
    // the glyph took two columns.
    s.text(2, 0, "\xe4\xb8\xad");
    s.text(4, 0, "Z");
    EXPECT_EQ(render(s), "\x1b[;3H\x1b[0;97;40m\xe4\xb8\xadZ\x1b[0m");
    EXPECT_EQ(stats().cells_changed, 3u);
    EXPECT_EQ(stats().runs, 1);

    // Only the right half changes (its background): the run starts at the lead, with
    // the lead's style.
    dulm_cell_set_style(&s.at(3, 0), kWhite, rgb(0, 0, 255), 1, 1);
    EXPECT_EQ(render(s), "\x1b[;3H\x1b[0;97;40m\xe4\xb8\xad\x1b[0m");
    EXPECT_EQ(stats().cells_changed, 2u);
}

TEST_F(RendererTest, ShortGlyphOutputIsPaddedToTheCellWidth) {
    DulmRenderPolicy no_marks = kAll;
    no_marks.combining_ok = 0;
    dulm_renderer_set_policy(&no_marks);
    Screen s(10, 2);
    render(s);
    // A lone combining mark sends nothing under this policy: a space stands in.
    DulmGrapheme g{};
    const char mark[] = "\xcc\x81";
    dulm_grapheme_next(mark, 2, 0, &g);
    dulm_cell_set_grapheme(&s.at(1, 0), mark, &g);
    dulm_cell_set_char(&s.at(2, 0), 'y');
    EXPECT_EQ(render(s), "\x1b[;2H\x1b[0;97;40m y\x1b[0m");

    // A text longer than its cell is cut to the cell's columns.
    dulm_cell_set_utf8(&s.at(5, 1), "abc", 3);
    dulm_cell_set_char(&s.at(6, 1), 'q');
    EXPECT_EQ(render(s), "\x1b[2;6H\x1b[0;97;40maq\x1b[0m");
}

TEST_F(RendererTest, BrokenWideGlyphsNeverShiftTheRow) {
    Screen s(6, 2);
    render(s);
    // A wide glyph in the last column with no right half, and a stray right half.
    dulm_cell_set_utf8(&s.at(5, 0), "\xe8\xa1\xa8", 3);
    dulm_cell_init_continuation(&s.at(1, 0));
    dulm_cell_set_char(&s.at(2, 0), 'k');
    EXPECT_EQ(render(s), "\x1b[;2H\x1b[0;97;40m k\x1b[2C?\x1b[0m");
}

// ---- replays ----

// What the terminal must show for each cell of `s`.
void expect_screen_shows(const dulm_test::VtermScreen &vt, Screen &s, const char *when) {
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            const DulmCell &c = s.at(x, y);
            dulm_test::ScreenCell got = vt.cell(y, x);
            std::string where = std::string(when) + " at " + std::to_string(x) + "," +
                                std::to_string(y);
            if (c.flags & DULM_CELL_FLAG_CONTINUATION) {
                ASSERT_EQ(got.text, "") << where;
                continue;
            }
            std::string want(dulm_cell_text(&c), dulm_cell_text_len(&c));
            std::string shown = got.text.empty() ? " " : got.text;
            ASSERT_EQ(shown, want.empty() ? " " : want) << where;
            ASSERT_EQ(got.width, c.width == 2 ? 2 : 1) << where;
            ASSERT_EQ(got.bold, c.bold != 0) << where;
            ASSERT_EQ(got.underline, c.underline != 0) << where;
            ASSERT_EQ(got.italic, c.italic != 0) << where;
            ASSERT_EQ(got.dim, c.dim != 0) << where;
            auto colour_ok = [](DulmRgb shown_rgb, DulmRgb set) {
                DulmRgb q = dulm_rgb565_round(set);
                return std::abs(shown_rgb.r - q.r) <= 3 && std::abs(shown_rgb.g - q.g) <= 3 &&
                       std::abs(shown_rgb.b - q.b) <= 3;
            };
            ASSERT_EQ(got.fg_default, !c.custom_fg) << where;
            ASSERT_EQ(got.bg_default, !c.custom_bg) << where;
            if (c.custom_fg) {
                ASSERT_TRUE(colour_ok(got.fg, c.fg))
                    << where << " fg " << int(got.fg.r) << "," << int(got.fg.g) << ","
                    << int(got.fg.b) << " set " << int(c.fg.r) << "," << int(c.fg.g) << ","
                    << int(c.fg.b);
            }
            if (c.custom_bg) {
                ASSERT_TRUE(colour_ok(got.bg, c.bg))
                    << where << " bg " << int(got.bg.r) << "," << int(got.bg.g) << ","
                    << int(got.bg.b) << " set " << int(c.bg.r) << "," << int(c.bg.g) << ","
                    << int(c.bg.b);
            }
        }
    }
}

TEST_F(RendererTest, ReplayShowsGlyphsColoursAndAttributes) {
    Screen s(24, 5);
    dulm_test::VtermScreen vt(s.h + 1, s.w);
    s.text(0, 0, "plain \xe8\xa1\xa8\xe4\xb8\xad \xc3\xa9\xe2\x94\x80", kWhite, kBlack);
    s.text(0, 1, "standard", rgb(255, 0, 0), rgb(0, 0, 255));
    s.text(9, 1, "palette", rgb(175, 175, 175), rgb(8, 8, 8));
    s.text(0, 2, "true colour", rgb(128, 128, 128), rgb(100, 50, 20));
    s.text(0, 3, "attrs");
    s.at(0, 3).bold = s.at(1, 3).underline = s.at(2, 3).italic = s.at(3, 3).dim = 1;
    s.at(4, 3).bold = s.at(4, 3).dim = s.at(4, 3).italic = s.at(4, 3).underline = 1;
    s.text(0, 4, "default");
    for (int x = 0; x < 7; ++x) s.at(x, 4).custom_fg = s.at(x, 4).custom_bg = 0;
    vt.feed(render(s));
    expect_screen_shows(vt, s, "full redraw");

    // A sequence of changed frames, each replayed on the same terminal.
    s.text(3, 0, "\xe4\xb8\xad" "x");  // a wide glyph over two narrow cells
    s.text(2, 1, "E", rgb(0, 255, 0));
    s.at(5, 3).bold = 1;
    vt.feed(render(s));
    expect_screen_shows(vt, s, "frame 2");
    s.text(6, 0, "narrow", kWhite, rgb(0, 128, 0));  // narrow glyphs over wide ones
    s.at(0, 3).bold = 0;
    s.at(3, 3).dim = 0;
    vt.feed(render(s));
    expect_screen_shows(vt, s, "frame 3");
}

TEST_F(RendererTest, ReplayAcrossOutputBufferFlushes) {
    // Every cell of its own true colour: far more output than one buffer holds.
    Screen s(200, 80);
    std::mt19937 rng(7);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            dulm_cell_init_char(&s.at(x, y), 'a' + static_cast<int>(rng() % 26),
                                rgb(rng() % 256, rng() % 256, rng() % 256),
                                rgb(rng() % 256, rng() % 256, rng() % 256), 1, 1);
    for (int y = 10; y < 14; ++y) {  // long runs of one multi-byte glyph
        std::string line;
        for (int x = 0; x < s.w; ++x) line += "\xe2\x94\x80";
        s.text(0, y, line, rgb(0, 255, 0), rgb(20, 40, 60));
    }
    dulm_test::VtermScreen vt(s.h + 1, s.w);
    std::string out = render(s);
    EXPECT_GT(out.size(), 262144u);
    EXPECT_EQ(stats().bytes_written, out.size());
    vt.feed(out);
    expect_screen_shows(vt, s, "large frame");
}

// Random screens: glyphs of every width, colours, attributes, set and unset colours.
struct RandomFrames {
    std::mt19937 rng;
    // Draws glyphs whose width terminals may count otherwise too.
    bool uncertain = false;
    // Flags the columns written (as the compositor's partial paths do) instead of rows.
    bool columns = false;
    explicit RandomFrames(unsigned seed, bool uncertain_glyphs = false)
        : rng(seed), uncertain(uncertain_glyphs) {}

    void mark(Screen &s, int x0, int y, int x1) {
        if (columns)
            dulm::final_buffer_mark_columns(&s.fb, y, y + 1, x0, x1);
        else
            dulm_final_buffer_mark_rows(&s.fb, y, y + 1);
    }

    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    DulmRgb colour() {
        static const DulmRgb few[] = {{0, 0, 0}, {255, 0, 0}, {0, 128, 0}, {128, 128, 128},
                                      {175, 175, 175}, {255, 255, 255}};
        if (pick(3) == 0) return rgb(pick(256), pick(256), pick(256));
        return few[pick(6)];
    }
    void cell(Screen &s, int x, int y) {
        static const char *glyphs[] = {"a", "Z", " ", "#", "\xc3\xa9", "\xe2\x94\x80",
                                       "\xe8\xa1\xa8", "\xe4\xb8\xad", "e\xcc\x81", "~",
                                       "\xe2\x9d\xa4", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                       "\xe2\x8c\x9a", "\xf0\xa0\x80\x80",
                                       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"};
        const char *g = glyphs[pick(uncertain ? 15 : 10)];
        DulmRgb fg = colour(), bg = colour();
        int used = dulm_cells_put_text_n(s.cells.data(), s.w, s.h, x, y, 1 + (x + 1 < s.w),
                                         g, static_cast<int>(strlen(g)), fg, bg,
                                         pick(5) != 0, pick(5) != 0);
        if (used == 0) dulm_cell_init_char(&s.at(x, y), 'w', fg, bg, 1, 1);
        DulmCell &c = s.at(x, y);
        c.bold = pick(4) == 0;
        c.dim = pick(5) == 0;
        c.italic = pick(5) == 0;
        c.underline = pick(5) == 0;
        if (used == 2) {  // the right half carries the lead's look
            DulmCell &r = s.at(x + 1, y);
            r.bold = c.bold;
            r.dim = c.dim;
            r.italic = c.italic;
            r.underline = c.underline;
        }
        mark(s, x, y, x + (used == 2 ? 2 : 1));
    }
    // Rewrites a random part of the screen: whole screen, some rows, or a few cells.
    void change(Screen &s) {
        int kind = pick(4);
        int count = kind == 0 ? s.w * s.h : kind == 1 ? s.w * 2 : 1 + pick(6);
        for (int i = 0; i < count; ++i) cell(s, pick(s.w), pick(s.h));
        repair(s);
    }
    // Repairs wide glyphs cut by later writes, as the compositor does.
    void repair(Screen &s) {
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.w; ++x) {
                DulmCell &c = s.at(x, y);
                bool cont = c.flags & DULM_CELL_FLAG_CONTINUATION;
                if (cont && (x == 0 || s.at(x - 1, y).width != 2 ||
                             (s.at(x - 1, y).flags & DULM_CELL_FLAG_CONTINUATION))) {
                    dulm_cell_set_char(&c, ' ');
                    c.flags = 0;
                    mark(s, x, y, x + 1);
                } else if (!cont && c.width == 2 &&
                           (x + 1 >= s.w ||
                            !(s.at(x + 1, y).flags & DULM_CELL_FLAG_CONTINUATION))) {
                    dulm_cell_set_char(&c, '?');
                    mark(s, x, y, x + 1);
                }
            }
        }
    }
};

TEST_F(RendererTest, RandomFrameSequencesReplayToTheLastBuffer) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(seed % 2 ? &kAll : &kAllRep);
        console.set_tty(false, seed % 3 == 0);
        Screen s(17 + static_cast<int>(seed % 5), 6);
        RandomFrames gen(seed);
        dulm_test::VtermScreen vt(s.h + 1, s.w);
        for (int frame = 0; frame < 25; ++frame) {
            gen.change(s);
            std::string out = render(s);
            vt.feed(out);
            if (getenv("DUMP")) printf("%s\n", testing::PrintToString(out).c_str());
            std::string when = "seed " + std::to_string(seed) + " frame " + std::to_string(frame);
            expect_screen_shows(vt, s, when.c_str());
            if (HasFatalFailure()) return;
        }
    }
}

bool same_stats(const DulmRendererStats &a, const DulmRendererStats &b) {
    return a.frame_width == b.frame_width && a.frame_height == b.frame_height &&
           a.full_redraw == b.full_redraw && a.tty_mode == b.tty_mode &&
           a.invalidated == b.invalidated && a.front_resized == b.front_resized &&
           a.hashes_resized == b.hashes_resized && a.front_width == b.front_width &&
           a.front_height == b.front_height && a.hash_rows == b.hash_rows &&
           a.rows_total == b.rows_total && a.rows_hashed == b.rows_hashed &&
           a.rows_changed == b.rows_changed && a.rows_skipped == b.rows_skipped &&
           a.rows_quantised == b.rows_quantised && a.cells_total == b.cells_total &&
           a.cells_changed == b.cells_changed && a.cells_quantised == b.cells_quantised &&
           a.runs == b.runs && a.cursor_moves == b.cursor_moves &&
           a.sgr_changes == b.sgr_changes && a.rep_uses == b.rep_uses &&
           a.rep_cells == b.rep_cells && a.bytes_written == b.bytes_written;
}

// With correct row marks, a tracked buffer renders byte for byte and figure for figure
// what keying every row renders.
TEST_F(RendererTest, TrackedRowsRenderExactlyAsKeyingEveryRow) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::vector<std::string> outputs[2];
        std::vector<DulmRendererStats> figures[2];
        for (int tracked = 0; tracked < 2; ++tracked) {
            dulm::renderer_reset_state();
            dulm_renderer_set_policy(&kAllRep);
            Screen s(30, 8, tracked == 1);
            RandomFrames gen(seed);
            for (int frame = 0; frame < 30; ++frame) {
                gen.change(s);
                if (frame % 7 == 3) dulm_renderer_mark_rows_dirty(2, 4);
                if (frame % 11 == 5) dulm_renderer_invalidate_all();
                outputs[tracked].push_back(render(s));
                figures[tracked].push_back(stats());
                if (tracked) {
                    EXPECT_EQ(s.dirty, std::vector<uint8_t>(s.h, 0));
                }
            }
        }
        for (size_t f = 0; f < outputs[0].size(); ++f) {
            ASSERT_EQ(outputs[0][f], outputs[1][f]) << "seed " << seed << " frame " << f;
            ASSERT_TRUE(same_stats(figures[0][f], figures[1][f]))
                << "seed " << seed << " frame " << f;
        }
    }
}

// Rows flagged with the columns written render byte for byte and figure for figure what
// keying every row renders, also around glyphs whose width terminals may count otherwise,
// and on wide rows written in several places apart.
TEST_F(RendererTest, WrittenColumnsRenderExactlyAsKeyingEveryRow) {
    for (unsigned seed = 1; seed <= 16; ++seed) {
        std::vector<std::string> outputs[2];
        std::vector<DulmRendererStats> figures[2];
        for (int by_columns = 0; by_columns < 2; ++by_columns) {
            dulm::renderer_reset_state();
            dulm_renderer_set_policy(seed % 2 ? &kAll : &kAllRep);
            Screen s(seed <= 8 ? 30 : 120, 8, by_columns == 1);
            RandomFrames gen(seed, true);
            gen.columns = by_columns == 1;
            for (int frame = 0; frame < 40; ++frame) {
                // Mostly a few cells, as a partial composite writes.
                if (frame % 5 == 0) gen.change(s);
                else for (int i = 0, n = 1 + gen.pick(4); i < n; ++i) gen.cell(s, gen.pick(s.w), gen.pick(s.h));
                if (frame % 7 == 3) dulm_renderer_mark_rows_dirty(2, 4);
                if (frame % 9 == 4 && by_columns) dulm_final_buffer_mark_rows(&s.fb, 5, 6);
                outputs[by_columns].push_back(render(s));
                figures[by_columns].push_back(stats());
            }
        }
        for (size_t f = 0; f < outputs[0].size(); ++f) {
            ASSERT_EQ(outputs[0][f], outputs[1][f]) << "seed " << seed << " frame " << f;
            ASSERT_TRUE(same_stats(figures[0][f], figures[1][f]))
                << "seed " << seed << " frame " << f;
        }
    }
    // Only the flagged columns are keyed: a cell written beside them without a flag (which
    // breaks the contract) is not seen.
    dulm::renderer_reset_state();
    Screen s(10, 2, true);
    render(s);
    dulm_cell_set_char(&s.at(3, 1), 'u');
    dulm_cell_set_char(&s.at(8, 1), 'v');
    dulm::final_buffer_mark_columns(&s.fb, 1, 2, 3, 4);
    EXPECT_EQ(render(s), "\x1b[2;4H\x1b[0;97;40mu\x1b[0m");
    // Flagged whole, the row is keyed whole again.
    dulm_cell_set_char(&s.at(3, 1), 'w');
    dulm::final_buffer_mark_columns(&s.fb, 1, 2, 3, 4);
    dulm_final_buffer_mark_rows(&s.fb, 1, 2);
    EXPECT_EQ(render(s), "\x1b[2;4H\x1b[0;97;40mw\x1b[4Cv\x1b[0m");
    // Flagged in two places far apart, the columns between are not keyed either.
    dulm::renderer_reset_state();
    Screen wide(60, 2, true);
    render(wide);
    for (int x : {2, 30, 50}) dulm_cell_set_char(&wide.at(x, 1), 'u');
    dulm::final_buffer_mark_columns(&wide.fb, 1, 2, 2, 3);
    dulm::final_buffer_mark_columns(&wide.fb, 1, 2, 50, 51);
    EXPECT_EQ(render(wide), "\x1b[2;3H\x1b[0;97;40mu\x1b[47Cu\x1b[0m");
}

// A cell given a colour the console shows as its old one leaves its row unchanged, and its
// colours unquantised. When other columns of the row change in a later frame, the row is
// quantised whole: keyed in its written columns (one span, or several apart) it gives the
// cells, the output and the figures, quantisation counters included, of keying it whole.
TEST_F(RendererTest, ACellRecolouredAlikeIsQuantisedWithItsRowWhenTheRowNextChanges) {
    struct Case {
        const char *what;
        int recoloured;          // its background becomes one shown as black
        std::vector<int> later;  // the columns that change later, far apart
    } cases[] = {
        {"before one span", 2, {20}},
        {"after one span", 30, {5}},
        {"between two spans", 20, {3, 40}},
        {"before two spans", 0, {20, 40}},
        {"after two spans", 47, {3, 25}},
    };
    for (const Case &c : cases) {
        std::string outputs[2];
        DulmRendererStats figures[2];
        std::vector<DulmCell> cells[2];
        for (int by_columns = 0; by_columns < 2; ++by_columns) {
            dulm::renderer_reset_state();
            Screen s(48, 3, by_columns == 1);
            const auto mark = [&](int x) {
                if (by_columns)
                    dulm::final_buffer_mark_columns(&s.fb, 1, 2, x, x + 1);
                else
                    dulm_final_buffer_mark_rows(&s.fb, 1, 2);
            };
            render(s);
            DulmCell &alike = s.at(c.recoloured, 1);
            alike.bg = rgb(1, 2, 3);
            alike.q_cached = 0;
            mark(c.recoloured);
            EXPECT_EQ(render(s), "\x1b[0m") << c.what;
            EXPECT_EQ(stats().cells_quantised, 0u) << c.what;
            for (int x : c.later) {
                dulm_cell_set_char(&s.at(x, 1), 'u');
                mark(x);
            }
            outputs[by_columns] = render(s);
            figures[by_columns] = stats();
            cells[by_columns] = s.cells;
        }
        EXPECT_EQ(outputs[0], outputs[1]) << c.what;
        EXPECT_TRUE(same_stats(figures[0], figures[1])) << c.what;
        EXPECT_EQ(figures[1].cells_quantised, c.later.size() + 1) << c.what;
        EXPECT_EQ(figures[1].rows_quantised, 1) << c.what;
        EXPECT_EQ(std::memcmp(cells[0].data(), cells[1].data(), cells[0].size() * sizeof(DulmCell)), 0)
            << c.what;
    }
}

TEST_F(RendererTest, TrackedRowsSkipOnlyWhatNothingMarked) {
    Screen s(10, 4, true);
    render(s);
    // Writing a cell without marking its row breaks the contract; the row is spared,
    // which shows that unmarked rows are not keyed.
    dulm_cell_set_char(&s.at(3, 1), 'u');
    EXPECT_EQ(render(s), "\x1b[0m");
    EXPECT_EQ(stats().rows_skipped, 4);
    // A mark through the renderer is honoured even without the buffer's flag.
    dulm_renderer_mark_rows_dirty(1, 2);
    EXPECT_EQ(render(s), "\x1b[2;4H\x1b[0;97;40mu\x1b[0m");

    // Another buffer rendered in between: the marks of this one are not trusted.
    Screen other(10, 4);
    render(other);
    dulm_cell_set_char(&s.at(0, 3), 'v');
    std::string out = render(s);
    EXPECT_NE(out.find('v'), std::string::npos);
    EXPECT_NE(out.find('u'), std::string::npos);
}

TEST(FinalBufferTest, MarkRowsClampsToTheBuffer) {
    uint8_t flags[4] = {};
    DulmFinalBuffer fb{nullptr, 3, 4, 0, 1, flags};
    dulm_final_buffer_mark_rows(&fb, -2, 1);
    dulm_final_buffer_mark_rows(&fb, 3, 99);
    dulm_final_buffer_mark_rows(&fb, 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(flags, flags + 4), (std::vector<uint8_t>{1, 0, 0, 1}));
    DulmFinalBuffer untracked{nullptr, 3, 4, 0, 0, nullptr};
    dulm_final_buffer_mark_rows(&untracked, 0, 4);  // nothing to mark
    dulm_final_buffer_mark_rows(nullptr, 0, 4);
}

}  // namespace

TEST_F(RendererTest, GlyphsWithoutAColumnOfTheirOwnNeverShiftTheRow) {
    constexpr DulmRenderPolicy kLoad = {1, 0, 1, 0, 0, 0, 1};
    // A lone combining mark, joiner, variation selector and tag, each alone in a cell.
    const char *lone[] = {"\xcc\x81", "\xe2\x80\x8d", "\xef\xb8\x8f", "\xf3\xa0\x80\xa1"};
    for (const DulmRenderPolicy *policy : {&kAll, &kLoad}) {
        for (const char *t : lone) {
            dulm::renderer_reset_state();
            dulm_renderer_set_policy(policy);
            Screen s(6, 2);
            DulmGrapheme g{};
            dulm_grapheme_next(t, static_cast<int>(strlen(t)), 0, &g);
            dulm_cell_set_grapheme(&s.at(1, 0), t, &g);
            dulm_cell_set_char(&s.at(2, 0), 'y');
            dulm_cell_set_char(&s.at(3, 0), 'z');
            dulm_test::VtermScreen vt(s.h + 1, s.w);
            vt.feed(render(s));
            std::string where = std::string("glyph ") + t + " policy combining_ok " +
                                std::to_string(policy->combining_ok);
            EXPECT_EQ(vt.cell(0, 2).text, "y") << where;
            EXPECT_EQ(vt.cell(0, 3).text, "z") << where;
            EXPECT_EQ(vt.cell(0, 4).text, " ") << where;
        }
    }
}

TEST_F(RendererTest, IllFormedBytesInAClusterNeverReachTheTerminal) {
    // Clusters as the segmenter cuts them: ill-formed bytes after a joiner stay inside.
    const char *texts[] = {"e\xe2\x80\x8d\x9b", "e\xe2\x80\x8d\xc0\x9b", "e\xe2\x80\x8d\xff"};
    for (const char *t : texts) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
        Screen s(6, 2);
        DulmGrapheme g{};
        dulm_grapheme_next(t, static_cast<int>(strlen(t)), 0, &g);
        ASSERT_EQ(g.byte_len, static_cast<int>(strlen(t))) << testing::PrintToString(t);
        dulm_cell_set_grapheme(&s.at(1, 0), t, &g);
        dulm_cell_set_char(&s.at(2, 0), 'y');
        dulm_cell_set_char(&s.at(3, 0), 'z');
        const std::string bytes = render(s);
        EXPECT_EQ(bytes.find_first_of("\x9b\xc0\xff"), std::string::npos)
            << testing::PrintToString(t);
        dulm_test::VtermScreen vt(s.h + 1, s.w);
        vt.feed(bytes);
        EXPECT_EQ(vt.cell(0, 1).text.substr(0, 1), "e") << testing::PrintToString(t);
        EXPECT_EQ(vt.cell(0, 2).text, "y") << testing::PrintToString(t);
        EXPECT_EQ(vt.cell(0, 3).text, "z") << testing::PrintToString(t);
    }
}

// ---- glyphs whose width terminals count otherwise ----

namespace {

// The 1-based column of the first cell of `s`'s row 0 that holds `t`.
int column_of(Screen &s, const char *t) {
    for (int x = 0; x < s.w; ++x)
        if (std::string(dulm_cell_text(&s.at(x, 0)), dulm_cell_text_len(&s.at(x, 0))) == t)
            return x + 1;
    return 0;
}

}  // namespace

TEST_F(RendererTest, AgreedTextIsWrittenAsOneRunWithoutCursorPlacement) {
    // Latin, Greek, Cyrillic, kana, CJK, Hangul and fullwidth forms: no byte more than the text.
    const char *texts[] = {"plain ascii!", "h\xc3\xa9llo w\xc3\xb6rld \xc5\x93", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1",
                           "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
                           "\xe4\xb8\xad\xe6\x96\x87\xe3\x81\x8b\xe3\x82\xab\xed\x95\x9c\xef\xbc\xa1"};
    for (const char *t : texts) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
        Screen probe(40, 1);
        const int w = dulm_cells_put_text_n(probe.cells.data(), probe.w, 1, 0, 0, probe.w, t,
                                            int(std::strlen(t)), kWhite, kBlack, 1, 1);
        Screen s(w, 1);
        s.text(0, 0, t);
        EXPECT_EQ(render(s), std::string("\x1b[H\x1b[0;97;40m") + t + "\x1b[0m") << t;
        EXPECT_EQ(stats().cursor_moves, 1) << t;
    }
}

TEST_F(RendererTest, TheCursorIsPlacedAfterEveryGlyphTerminalsMayCountOtherwise) {
    // A narrow symbol the engine counts wide, marks and joiners the engine gives a column
    // (Hangul vowel, Hebrew point, Thai mark, zero-width space), an accent of a block the probe
    // does not measure, a flag, a skin tone and a joined sequence, a CJK ideograph outside the
    // agreed planes.
    const char *glyphs[] = {"\xe2\x9d\xa4", "\xe1\x85\xa1", "\xd6\xb0", "\xe0\xb8\xb1",
                            "\xe2\x80\x8b", "e\xe2\x83\x97", "\xf0\x9f\x87\xba\xf0\x9f\x87\xb8",
                            "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                            "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",
                            "\xf0\xa0\x80\x8b"};
    for (const char *gl : glyphs) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
        Screen s(12, 1);
        s.text(0, 0, std::string("a") + gl + gl + "b");
        const int b = column_of(s, "b");
        ASSERT_GT(b, 2) << gl;
        const std::string out = render(s);
        EXPECT_NE(out.find("\x1b[;" + std::to_string(b) + "Hb"), std::string::npos)
            << testing::PrintToString(out);
        EXPECT_EQ(stats().cursor_moves, 3) << gl;  // the start, after each of the two
    }
}

TEST_F(RendererTest, ChangedUncertainGlyphsShowAsAFullRepaintShows) {
    if (!dulm_test::VtermScreen::available()) GTEST_SKIP() << "no terminal emulator";
    // Each pair: the row before and after; only some cells change.
    struct Case {
        const char *before, *after;
    };
    const Case cases[] = {
        {"\xe2\x9d\xa4\xe2\x9d\xa4" "ab  right", "\xe2\x9d\xa4\xe2\x9d\xa4" "ab  RIGHT"},
        {"\xf0\x9f\x91\x8d" "abcdef", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" "abcdef"},
        {"x\xf0\x9f\x91\xa8" "abcdef", "x\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9" "abcdef"},
        {"\xe1\x84\x80" "abcd", "\xe1\x84\x80\xe1\x85\xa1" "abcd"},
        {"a\xe2\x80\x8b" "bcdef", "a\xe2\x80\x8b" "bcdeF"},
    };
    for (const Case &c : cases) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
        Screen s(14, 1);
        dulm_test::VtermScreen partial(2, s.w), full(2, s.w);
        s.text(0, 0, c.before);
        partial.feed(render(s));
        s.clear();
        s.text(0, 0, c.after);
        partial.feed(render(s));
        dulm_renderer_invalidate_all();
        full.feed(render(s));
        for (int x = 0; x < s.w; ++x)
            EXPECT_EQ(partial.cell(0, x).text, full.cell(0, x).text)
                << c.after << " column " << x;
    }
}

namespace {

// Rows of text drawn on a blank screen of `w` columns.
void draw_rows(Screen &s, const std::vector<std::string> &rows) {
    s.clear();
    for (size_t y = 0; y < rows.size(); ++y) s.text(0, int(y), rows[y]);
}

// Every cell of a terminal, row by row: its text (" " when empty), "(2)" after a wide one.
std::string screen_text(const dulm_test::VtermScreen &vt, int rows, int cols) {
    std::string out;
    for (int y = 0; y < rows; ++y) {
        out += "[";
        for (int x = 0; x < cols; ++x) {
            const dulm_test::ScreenCell c = vt.cell(y, x);
            out += c.text.empty() ? " " : c.text;
            if (c.width == 2) out += "(2)";
        }
        out += "]\n";
    }
    return out;
}

}  // namespace

// A terminal that counts widths by code point draws some glyphs narrower or wider than the
// engine counts them. After a frame that changes some cells, every row (and the row below the
// frame) shows what a full repaint on a fresh terminal shows.
TEST_F(RendererTest, GlyphsDrawnOtherwiseShowWhatAFullRepaintShows) {
    struct Case {
        const char *what;
        int w;
        std::vector<std::string> before, after;
        bool tracked = false;
    };
    const std::string heart = "\xe2\x9d\xa4", check = "\xe2\x9c\x93", flag = "\xf0\x9f\x87\xba";
    const std::string melt = "\xf0\x9f\xab\xa0", pair = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9";
    const std::string watch = "\xe2\x8c\x9a", ext_b = "\xf0\xa0\x80\x80", sign = "\xd8\x80";
    const std::vector<Case> cases = {
        // Counted two columns, drawn in one: the second column keeps no earlier text.
        {"symbols", 10, {"a" + heart + "b" + check + "c"}, {heart + "b" + check + "c"}},
        {"a lone regional indicator", 10, {"a" + flag + "bc"}, {flag + "bc"}},
        {"a newer emoji", 10, {"a" + melt + "bc"}, {melt + "bc"}},
        {"a joined sequence", 12, {"ab" + pair + "cdefgh"}, {pair + "cdefgh"}},
        {"an Arabic number sign", 10, {"abcdef"}, {"a" + sign + "bcd"}},
        // Counted one column, drawn in two, in the last column: the next row stays as it is.
        {"a watch in the last column", 6, {"abcdef", "AB    ", "xyz"},
         {"abcde" + watch, "AB    ", "xyz"}},
        {"an ideograph of plane 2", 6, {"abcdef", "AB", "xyz"}, {"abcde" + ext_b, "AB", "xyz"}},
        {"a sequence in the last two columns", 6, {"abcdef", "ABCDEF", "xyz"},
         {"abcd" + pair, "ABCDEF", "xyz"}},
        {"rows written only in columns", 6, {"abcdef", "ABCDEF", "xyz"},
         {"abcde" + watch, "ABCDEF", "xyz"}, true},
        {"the row below written only in columns", 6, {"abcdef", "ABCDEF", "xyz"},
         {"abcde" + watch, "ABCDEf", "xyz"}, true},
        // In the last row: the row below the frame, which frames never draw, is left blank.
        {"a watch in the last row", 6, {"abcdef", "ABCDEF"}, {"abcdef", "ABCDE" + watch}},
    };
    for (const DulmRenderPolicy *policy : {&kAll, &kAllRep}) {
        for (const Case &c : cases) {
            dulm::renderer_reset_state();
            dulm_renderer_set_policy(policy);
            const int h = int(c.before.size());
            Screen s(c.w, h, c.tracked);
            dulm_test::VtermScreen partial(h + 1, c.w), full(h + 1, c.w);
            draw_rows(s, c.before);
            partial.feed(render(s));
            const std::vector<DulmCell> old = s.cells;
            s.clear();
            for (size_t y = 0; y < c.after.size(); ++y)
                dulm_cells_put_text_n(s.cells.data(), s.w, s.h, 0, int(y), s.w, c.after[y].data(),
                                      int(c.after[y].size()), kWhite, kBlack, 1, 1);
            for (int y = 0; y < h; ++y) {  // flag the columns that changed
                int lo = s.w, hi = 0;
                for (int x = 0; x < s.w; ++x) {
                    const DulmCell &a = old[size_t(y) * s.w + x], &b = s.at(x, y);
                    if (std::string(dulm_cell_text(&a)) != dulm_cell_text(&b) || a.flags != b.flags)
                        lo = std::min(lo, x), hi = x + 1;
                }
                if (lo < hi) dulm::final_buffer_mark_columns(&s.fb, y, y + 1, lo, hi);
            }
            partial.feed(render(s));
            dulm_renderer_invalidate_all();
            full.feed(render(s));
            EXPECT_EQ(screen_text(partial, h + 1, c.w), screen_text(full, h + 1, c.w))
                << c.what << ", rep " << policy->use_rep;
        }
    }
}

// A window of one row has no row below the frame: a glyph that terminals may draw two
// wide never goes where two columns do not fit, since the wrap would scroll the only row.
// In the last column it is a "?"; a column before, it is written (and the cell after it
// written again). The row stays as drawn, in a frame that changes it and in a repaint.
TEST_F(RendererTest, AOneRowWindowKeepsItsRowAroundAGlyphTerminalsMayDrawWide) {
    const std::string watch = "\xe2\x8c\x9a", ext_b = "\xf0\xa0\x80\x80";
    console.set_window(6, 1);
    for (const DulmRenderPolicy *policy : {&kAll, &kAllRep}) {
        for (const std::string &glyph : {watch, ext_b}) {
            SCOPED_TRACE(std::to_string(policy->use_rep) + " " + glyph);
            struct Case {
                std::string row, shown;
            } cases[] = {
                {"abcde" + glyph, "[abcde?]\n"},
                {"abcd" + glyph + "f", "[abcd" + glyph + "f]\n"},
            };
            for (const Case &c : cases) {
                dulm::renderer_reset_state();
                dulm_renderer_set_policy(policy);
                Screen s(6, 1);
                dulm_test::VtermScreen partial(1, 6), full(1, 6);
                draw_rows(s, {"abcdef"});
                partial.feed(render(s));
                draw_rows(s, {c.row});
                const std::string changed = render(s);
                partial.feed(changed);
                dulm_renderer_invalidate_all();
                const std::string repaint = render(s);
                full.feed(repaint);
                for (const std::string *out : {&changed, &repaint})
                    EXPECT_EQ(out->find("\x1b[2H"), std::string::npos) << "no move past the window";
                for (const dulm_test::VtermScreen *vt : {&partial, &full}) {
                    EXPECT_EQ(screen_text(*vt, 1, 6), c.shown);
                    EXPECT_EQ(vt->scrolled_rows(), 0) << "the only row never scrolled";
                }
            }
        }
    }
}

// A window one column wide: every column is the last, and a code point that terminals may
// draw two wide fits in no row (it would wrap without end; an emulator may fail on it). Such a
// glyph is a "?" in every row, with or without a row below the frame, in a frame that changes
// it and in a repaint; a glyph every terminal counts one wide is sent as it is.
TEST_F(RendererTest, AOneColumnWindowGetsNoGlyphTerminalsMayDrawWide) {
    const std::string watch = "\xe2\x8c\x9a", ext_b = "\xf0\xa0\x80\x80", e = "\xc3\xa9";
    for (const int window_rows : {4, 5}) {
        console.set_window(1, window_rows);
        for (const DulmRenderPolicy *policy : {&kAll, &kAllRep}) {
            SCOPED_TRACE(std::to_string(window_rows) + " rows, rep " +
                         std::to_string(policy->use_rep));
            dulm::renderer_reset_state();
            dulm_renderer_set_policy(policy);
            Screen s(1, 4);
            dulm_test::VtermScreen partial(window_rows, 1), full(window_rows, 1);
            draw_rows(s, {"a", "b", "c", "d"});
            partial.feed(render(s));
            draw_rows(s, {watch, e, ext_b, watch});
            const std::string changed = render(s);
            dulm_renderer_invalidate_all();
            const std::string repaint = render(s);
            for (const std::string *out : {&changed, &repaint}) {
                ASSERT_EQ(out->find(watch), std::string::npos) << *out;
                ASSERT_EQ(out->find(ext_b), std::string::npos) << *out;
                EXPECT_NE(out->find(e), std::string::npos) << *out;
            }
            partial.feed(changed);
            full.feed(repaint);
            for (const dulm_test::VtermScreen *vt : {&partial, &full}) {
                EXPECT_EQ(screen_text(*vt, 4, 1), "[?]\n[" + e + "]\n[?]\n[?]\n");
                EXPECT_EQ(vt->scrolled_rows(), 0);
            }
        }
    }
}

// Box drawing, which the probe measures, is trusted: a new row of it is its bytes alone,
// repeated with REP when the policy allows; glyphs of unmeasured classes are still placed.
TEST_F(RendererTest, MeasuredBoxDrawingCostsWhatItDraws) {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "\xe2\x94\x80";
    Screen s(60, 3);
    render(s);
    s.text(0, 1, line);
    std::string out = render(s);
    EXPECT_EQ(out, "\x1b[2H\x1b[0;97;40m" + line + "\x1b[0m");
    EXPECT_EQ(stats().cursor_moves, 1);

    dulm_renderer_set_policy(&kAllRep);
    render(s);
    s.text(0, 2, line);
    out = render(s);
    EXPECT_EQ(out, "\x1b[3H\x1b[0;97;40m\xe2\x94\x80\x1b[59b\x1b[0m");
    EXPECT_EQ(stats().rep_uses, 1);

    // A frame with corners, tees and lines, changed in part, shows as a full repaint shows.
    const std::vector<std::string> before = {
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\xac\xe2\x94\x80\xe2\x94\x90",
        "\xe2\x94\x82" "ab\xe2\x94\x82" "c\xe2\x94\x82",
        "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\xb4\xe2\x94\x80\xe2\x94\x98"};
    const std::vector<std::string> after = {
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90",
        "\xe2\x94\x82" "abc\xe2\x94\x82",
        "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x9d"};
    for (const DulmRenderPolicy *policy : {&kAll, &kAllRep}) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(policy);
        Screen box(6, 3);
        dulm_test::VtermScreen partial(4, 6), full(4, 6);
        draw_rows(box, before);
        partial.feed(render(box));
        draw_rows(box, after);
        for (int y = 0; y < 3; ++y) dulm_final_buffer_mark_rows(&box.fb, y, y + 1);
        partial.feed(render(box));
        EXPECT_EQ(stats().cursor_moves, 3);  // one per changed row
        dulm_renderer_invalidate_all();
        full.feed(render(box));
        EXPECT_EQ(screen_text(partial, 4, 6), screen_text(full, 4, 6));
    }

    // Accented letters are measured too; a bullet is not, and is still placed.
    dulm::renderer_reset_state();
    dulm_renderer_set_policy(&kAll);
    Screen t(12, 1);
    t.text(0, 0, "e\xcc\x81" "e\xcc\x81" "e\xcc\x81x");
    render(t);
    EXPECT_EQ(stats().cursor_moves, 1);
    t.text(0, 0, "\xe2\x80\xa2\xe2\x80\xa2x");
    EXPECT_EQ(render(t), "\x1b[H\x1b[0;97;40m\xe2\x80\xa2\x1b[;2H\xe2\x80\xa2\x1b[;3Hx\x1b[0m");
}

// Random frames with glyphs terminals draw otherwise, flagged by rows and by columns: the
// terminal that saw every frame shows what a full repaint shows on a fresh one.
TEST_F(RendererTest, RandomFramesShowWhatAFullRepaintShows) {
    for (unsigned seed = 1; seed <= 16; ++seed) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(seed % 2 ? &kAll : &kAllRep);
        Screen s(9 + int(seed % 4), 5, seed % 3 != 0);
        RandomFrames gen(seed, true);
        gen.columns = seed % 3 == 1;
        dulm_test::VtermScreen live(s.h + 1, s.w);
        for (int frame = 0; frame < 30; ++frame) {
            if (frame % 4 == 0) gen.change(s);
            else for (int i = 0, n = 1 + gen.pick(3); i < n; ++i) gen.cell(s, gen.pick(s.w), gen.pick(s.h));
            gen.repair(s);
            live.feed(render(s));
            dulm_renderer_invalidate_all();
            dulm_test::VtermScreen fresh(s.h + 1, s.w);
            fresh.feed(render(s));
            ASSERT_EQ(screen_text(live, s.h + 1, s.w), screen_text(fresh, s.h + 1, s.w))
                << "seed " << seed << " frame " << frame;
        }
    }
}

namespace {

// The colour cache of every cell of a dirty row is what quantise_cell gives it, and the cells of
// other rows keep theirs: rows that change at their start, at their end or not at all, stretches of
// repeated cells, cells already cached (which keep stale values) and set flags of any byte value.
TEST_F(RendererTest, DirtyRowsAreQuantisedAsEachCellAlone) {
    std::mt19937 rng(11);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const DulmRgb few[] = {rgb(0, 0, 0), rgb(128, 128, 128), rgb(20, 40, 60), rgb(95, 135, 175)};
    for (int round = 0; round < 60; ++round) {
        Screen s(1 + pick(40), 1 + pick(6), pick(2) == 0);
        render(s);
        const std::vector<DulmCell> shown = s.cells;
        for (DulmCell &c : s.cells) {
            if (pick(4) == 0) {  // a row changes from here on
                dulm_cell_init_char(&c, 'a' + pick(3), few[pick(4)], few[pick(4)], 1, 1);
                const uint8_t flags[] = {0, 1, 2, 0xFF};
                c.custom_fg = flags[pick(4)];
                c.custom_bg = flags[pick(4)];
            }
            if (&c != &s.cells[0] && pick(2) == 0) c = (&c)[-1];  // a repeat of the cell before
            c.q_cached = pick(5) == 0;
            c.q_fg = rgb(pick(256), 1, 2);
            c.q_bg = rgb(3, pick(256), 4);
        }
        dulm_final_buffer_mark_rows(&s.fb, 0, s.h);
        std::vector<DulmCell> before = s.cells;
        render(s);
        // A row is dirty when a cell shows another glyph or style than it showed.
        auto look = [](const DulmCell &c) {
            return std::to_string(c.width) + "/" + std::to_string(c.flags) + "/" +
                   std::to_string(dulm_cell_style_key(&c)) + "/" +
                   std::string(c.sym ? c.sym : "", c.sym ? size_t(c.sym_len) : 0);
        };
        uint64_t want = 0;
        for (int y = 0; y < s.h; ++y) {
            bool changed = false;
            for (int x = 0; x < s.w; ++x)
                changed |= look(shown[size_t(y) * s.w + x]) != look(before[size_t(y) * s.w + x]);
            for (int x = 0; x < s.w; ++x) {
                DulmCell each = before[size_t(y) * s.w + x];
                if (changed) want += dulm::quantise_cell(each);
                ASSERT_EQ(std::memcmp(&each, &s.at(x, y), sizeof(DulmCell)), 0)
                    << "round " << round << " cell " << x << "," << y;
            }
        }
        EXPECT_EQ(stats().cells_quantised, want) << "round " << round;
    }
}

}  // namespace

namespace {

// A row of labelled widgets with one-column gaps between them, as a scrolled row of Buttons
// shows: "[lab]" cells in the widget's colours, the gaps in the container's.
struct WidgetRow {
    std::string labels;  // one letter a widget; '.' a gap
    std::vector<int> styles;  // each cell's colours, an index into kRowColours
};

const DulmRgb kRowColours[][2] = {
    {{255, 255, 255}, {0, 0, 128}},  // a widget's
    {{200, 200, 200}, {30, 30, 30}},  // the gaps'
    {{255, 0, 0}, {0, 0, 128}},      // another widget's
    {{0, 255, 0}, {60, 0, 60}},      // another gap's
    {{255, 255, 255}, {0, 0, 128}},  // the first widget's, bold
};

void draw_widget_row(Screen &s, int y, const WidgetRow &r) {
    for (int x = 0; x < s.w && x < int(r.labels.size()); ++x) {
        const auto &c = kRowColours[r.styles[size_t(x)]];
        dulm_cell_init_char(&s.at(x, y), r.labels[size_t(x)] == '.' ? ' ' : r.labels[size_t(x)],
                            c[0], c[1], 1, 1);
        s.at(x, y).bold = r.styles[size_t(x)] == 4;
    }
    dulm_final_buffer_mark_rows(&s.fb, y, y + 1);
}

}  // namespace

// Cells keyed from the style of a cell before them (a label's letters, a gap between widgets
// styled as the gap before the widget) show their own colours when those change: a letter
// recoloured or made bold among letters that keep theirs, a gap that takes a third style, a widget whose
// colours become those of the gap before it.
TEST_F(RendererTest, RowsOfWidgetsAndGapsShowTheirOwnColours) {
    const WidgetRow before{"ab.cd.ef.gh", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}};
    const WidgetRow after[] = {
        {"ab.cd.ef.gh", {0, 2, 1, 0, 0, 1, 0, 0, 1, 0, 0}},  // a letter recoloured
        {"ab.cd.ef.gh", {0, 0, 1, 0, 0, 3, 0, 0, 1, 0, 0}},  // one gap restyled
        {"ab.cd.ef.gh", {0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0}},  // every gap restyled
        {"ab.cd.ef.gh", {0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0}},  // a widget in the gaps' colours
        {"ab.cd.ef.gh", {1, 0, 1, 0, 1, 1, 0, 2, 1, 2, 0}},  // styles crossed
        {"ab.cd.ef.gh", {2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2}},  // the widgets' colours all new
        {"ab.cd.ef.gh", {0, 4, 1, 0, 0, 1, 0, 0, 1, 0, 0}},  // a letter made bold
    };
    for (const WidgetRow &now : after) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kAll);
        Screen s(int(before.labels.size()), 2, true);
        dulm_test::VtermScreen vt(s.h + 1, s.w);
        draw_widget_row(s, 0, before);
        draw_widget_row(s, 1, before);
        vt.feed(render(s));
        expect_screen_shows(vt, s, "first frame");
        draw_widget_row(s, 1, now);
        vt.feed(render(s));
        std::string when = "restyled";
        for (int k : now.styles) when += char('0' + k);
        expect_screen_shows(vt, s, when.c_str());
    }
}
