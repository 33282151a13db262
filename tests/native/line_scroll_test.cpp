// The renderer's line moves: a band of whole rows that moved up or down is moved by the
// terminal inside a scroll region, and only the rows that came into view (and rows that still
// differ) are written. Each render is replayed in a terminal emulator and must show the
// picture; the figures must be those of the picture, as with the moves off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "engine/render/colour_internal.h"
#include "engine/render/renderer_internal.h"
#include "platform/fake_console.h"
#include "support/vterm_screen.h"

namespace {

constexpr DulmRenderPolicy kPolicy = {1, 0, 1, 1, 1, 1, 1};

DulmRgb rgb(int r, int g, int b) { return DulmRgb{uint8_t(r), uint8_t(g), uint8_t(b)}; }

const DulmRgb kInk = rgb(230, 230, 230), kPaper = rgb(10, 20, 90), kStripe = rgb(90, 20, 10);

// A final buffer with its own cells and row flags.
struct Picture {
    int w, h;
    std::vector<DulmCell> cells;
    std::vector<uint8_t> flags;
    DulmFinalBuffer fb{};

    Picture(int width, int height, bool tracked)
        : w(width), h(height), cells(size_t(width) * height), flags(size_t(height), 0) {
        fb.cells = cells.data();
        fb.width = w;
        fb.height = h;
        if (tracked) fb.rows_tracked = 1, fb.row_dirty = flags.data();
        for (int y = 0; y < h; ++y) line(y, "");
    }
    DulmCell &at(int x, int y) { return cells[size_t(y) * w + x]; }
    // Row y: the text from column x0 on over blanks, white on one of two papers, the row's
    // columns before x0 left as they are.
    void line(int y, const std::string &text, int x0 = 0, int paper = 0) {
        const DulmRgb bg = paper % 2 ? kStripe : kPaper;
        for (int x = x0; x < w; ++x) dulm_cell_init_char(&at(x, y), ' ', kInk, bg, 1, 1);
        dulm_cells_put_text_n(cells.data(), w, h, x0, y, w - x0, text.data(), int(text.size()),
                              kInk, bg, 1, 1);
        dulm_final_buffer_mark_rows(&fb, y, y + 1);
    }
    // Wide glyphs cut by later writes are repaired as the compositor repairs them: a right
    // half without its glyph becomes a blank, a glyph without its right half a "?".
    void repair() {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                DulmCell &c = at(x, y);
                const bool half = c.flags & DULM_CELL_FLAG_CONTINUATION;
                const bool lead_before = x > 0 && at(x - 1, y).width == 2 &&
                                         !(at(x - 1, y).flags & DULM_CELL_FLAG_CONTINUATION);
                const bool half_after = x + 1 < w && (at(x + 1, y).flags & DULM_CELL_FLAG_CONTINUATION);
                if ((half && !lead_before) || (!half && c.width == 2 && !half_after)) {
                    dulm_cell_set_char(&c, half ? ' ' : '?');
                    c.flags = 0;
                    dulm_final_buffer_mark_rows(&fb, y, y + 1);
                }
            }
    }
    // Rows [top, bottom) moved by `shift` rows (up when positive), columns from x0 on; the
    // rows that come into view get `fill`. `noted`: a row moved from one nothing flagged
    // since the last render is flagged as moved from it, as the compositor's scroll step
    // flags it.
    void move(int top, int bottom, int shift, int x0, const std::string &fill, bool noted = false) {
        std::vector<DulmCell> was(cells);
        const std::vector<uint8_t> flagged(flags);
        for (int y = top; y < bottom; ++y) {
            const int from = y + shift;
            if (from >= top && from < bottom) {
                for (int x = x0; x < w; ++x) at(x, y) = was[size_t(from) * w + x];
                if (noted && x0 < w && !flagged[size_t(from)])
                    dulm::final_buffer_mark_moved_row(&fb, y, from, x0, w);
                else
                    dulm_final_buffer_mark_rows(&fb, y, y + 1);
            } else {
                line(y, fill + " " + std::to_string(y), x0, y);
            }
        }
    }
};

bool colour_near(DulmRgb shown, DulmRgb set) {
    const DulmRgb q = dulm_rgb565_round(set);
    return std::abs(shown.r - q.r) <= 3 && std::abs(shown.g - q.g) <= 3 &&
           std::abs(shown.b - q.b) <= 3;
}

// The emulator shows every cell of the picture: text and colours.
void expect_shows(const dulm_test::VtermScreen &vt, Picture &p, const std::string &when) {
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const DulmCell &c = p.at(x, y);
            const dulm_test::ScreenCell got = vt.cell(y, x);
            const std::string where = when + " at " + std::to_string(x) + "," + std::to_string(y);
            if (c.flags & DULM_CELL_FLAG_CONTINUATION) {  // the right half of a wide glyph
                ASSERT_EQ(got.text, "") << where;
                continue;
            }
            const std::string want(dulm_cell_text(&c), size_t(dulm_cell_text_len(&c)));
            ASSERT_EQ(got.text.empty() ? " " : got.text, want.empty() ? " " : want) << where;
            ASSERT_EQ(got.bg_default, !c.custom_bg) << where;
            ASSERT_EQ(got.fg_default, !c.custom_fg) << where;
            if (c.custom_bg) {
                ASSERT_TRUE(colour_near(got.bg, c.bg)) << where;
            }
            if (c.custom_fg) {
                ASSERT_TRUE(colour_near(got.fg, c.fg)) << where;
            }
        }
}

class LineScroll : public ::testing::Test {
protected:
    dulm::FakeConsole console;

    void SetUp() override {
        dulm::set_console(&console);
        console.set_tty(false, false);
        start(1);
    }
    void TearDown() override {
        dulm::renderer_reset_state();
        dulm::set_console(nullptr);
    }
    void start(int line_scroll) {
        dulm::renderer_reset_state();
        dulm_renderer_set_policy(&kPolicy);
        dulm::renderer_set_line_scroll(line_scroll);
    }
    std::string render(Picture &p) {
        dulm_render_streaming(&p.fb, nullptr, nullptr);
        return console.take_output();
    }
    static DulmRendererStats stats() {
        DulmRendererStats st{};
        dulm_renderer_get_last_stats(&st);
        return st;
    }
};

// Item n of a list: its number and a word of its own length and letter.
std::string item(int n) { return std::to_string(n) + " " + std::string(8 + n * 7 % 19, char('a' + n % 26)); }

// A list of items, striped, between a title row and a status row.
void fill_list(Picture &p, int top, int bottom, int first, int x0 = 0) {
    p.line(0, "title");
    for (int y = top; y < bottom; ++y) p.line(y, item(first + y - top), x0, first + y - top);
    p.line(p.h - 1, "status");
}

TEST_F(LineScroll, ABandMovedUpOrDownIsMovedByTheTerminalAndOnlyTheNewRowsAreWritten) {
    struct Case {
        int shift;
        const char *moves;  // the region, the cursor at its top, the lines deleted or inserted
    };
    // The band is rows 2 to 19 (1-based 3 to 20) of a 22-row frame.
    const Case cases[] = {{1, "\x1b[3;20r\x1b[3H\x1b[M\x1b[r"},
                          {3, "\x1b[3;20r\x1b[3H\x1b[3M\x1b[r"},
                          {-1, "\x1b[3;20r\x1b[3H\x1b[L\x1b[r"},
                          {-4, "\x1b[3;20r\x1b[3H\x1b[4L\x1b[r"}};
    for (const Case &c : cases) {
        const std::string when = "shift " + std::to_string(c.shift);
        std::string out[2];
        DulmRendererStats figures[2];
        for (int on = 0; on < 2; ++on) {
            start(on);
            Picture p(40, 22, true);
            dulm_test::VtermScreen vt(p.h + 1, p.w);
            fill_list(p, 2, 20, 100);
            vt.feed(render(p));
            p.move(2, 20, c.shift, 0, "new");
            out[on] = render(p);
            figures[on] = stats();
            vt.feed(out[on]);
            expect_shows(vt, p, when + (on ? " moved" : " rewritten"));
            if (HasFatalFailure()) return;
            EXPECT_EQ(figures[on].bytes_written, out[on].size()) << when;
            const dulm::LineScrollFigures moved = dulm::renderer_line_scrolls();
            EXPECT_EQ(moved.bands, on) << when;
            EXPECT_EQ(moved.rows, on ? std::abs(c.shift) : 0) << when;
        }
        // The attributes are reset before the moves, so the rows that come into view are blank
        // in the default colours.
        const size_t at = out[1].find(c.moves);
        ASSERT_NE(at, std::string::npos) << when << ": " << testing::PrintToString(out[1]);
        EXPECT_EQ(out[1].rfind("\x1b[0m", at), at - 4) << when;
        EXPECT_EQ(out[0].find("\x1b[3;20r"), std::string::npos) << when;
        // Only the rows that came into view are written: far fewer bytes than each moved row.
        EXPECT_LT(out[1].size() * 2, out[0].size()) << when;
        EXPECT_EQ(figures[1].rows_changed, figures[0].rows_changed) << when;
        EXPECT_EQ(figures[1].rows_skipped, figures[0].rows_skipped) << when;
    }
}

// A list scrolled row by row one way and back, as a wheel turns it: every frame moves the
// band by its row and writes only the row that came into view.
TEST_F(LineScroll, AListScrolledFrameAfterFrameWritesOnlyTheRowThatComesIntoView) {
    Picture p(60, 16, true);
    dulm_test::VtermScreen vt(p.h + 1, p.w);
    int first = 0;
    fill_list(p, 1, 15, first);
    vt.feed(render(p));
    for (int frame = 0; frame < 12; ++frame) {
        const int shift = frame < 6 ? 1 : -1;
        first += shift;
        fill_list(p, 1, 15, first);
        const std::string out = render(p);
        vt.feed(out);
        expect_shows(vt, p, "frame " + std::to_string(frame));
        if (HasFatalFailure()) return;
        const dulm::LineScrollFigures moved = dulm::renderer_line_scrolls();
        EXPECT_EQ(moved.bands, 1) << frame;
        EXPECT_EQ(moved.rows, 1) << frame;
        EXPECT_LT(out.size(), size_t(p.w) + 60) << frame << ": " << testing::PrintToString(out);
        EXPECT_EQ(stats().rows_changed, 14) << frame;
    }
}

// Rows that differ from their neighbours in a few cells cost less written over than moved
// and written whole where they come into view: they are written over.
TEST_F(LineScroll, RowsCheaperToWriteOverAreNotMoved) {
    Picture p(40, 14, true);
    dulm_test::VtermScreen vt(p.h + 1, p.w);
    for (int y = 1; y < 13; ++y) p.line(y, "entry " + std::to_string(100 + y) + " of the log", 0, 0);
    vt.feed(render(p));
    p.move(1, 13, 2, 0, "entry");
    const std::string out = render(p);
    vt.feed(out);
    expect_shows(vt, p, "written over");
    EXPECT_EQ(dulm::renderer_line_scrolls().bands, 0);
    EXPECT_EQ(out.find("\x1b[r"), std::string::npos) << testing::PrintToString(out);
}

TEST_F(LineScroll, RowsThatMovedOnlyInSomeColumnsAreNotMoved) {
    // Numbers in the first six columns stay; the list to their right moves.
    Picture p(40, 12, true);
    dulm_test::VtermScreen vt(p.h + 1, p.w);
    for (int y = 0; y < p.h; ++y) p.line(y, std::to_string(1000 + y), 0, 0);
    fill_list(p, 1, 11, 7, 6);
    vt.feed(render(p));
    for (int shift : {1, -2, 3}) {
        p.move(1, 11, shift, 6, "new");
        const std::string out = render(p);
        vt.feed(out);
        expect_shows(vt, p, "shift " + std::to_string(shift));
        if (HasFatalFailure()) return;
        EXPECT_EQ(dulm::renderer_line_scrolls().bands, 0);
        EXPECT_EQ(out.find("\x1b[r"), std::string::npos) << testing::PrintToString(out);
    }
}

TEST_F(LineScroll, RowsThatComeIntoViewShowTheirOwnColoursWhateverTheTerminalsColours) {
    Picture p(30, 10, false);
    dulm_test::VtermScreen vt(p.h + 1, p.w);
    fill_list(p, 1, 9, 0);
    vt.feed(render(p));
    for (int shift : {2, -3}) {
        p.move(1, 9, shift, 0, "shown");
        // The rows that come into view: a default-coloured start, then colours of their own.
        const int y0 = shift > 0 ? 9 - shift : 1;
        for (int y = y0; y < y0 + std::abs(shift); ++y)
            for (int x = 0; x < 4; ++x) p.at(x, y).custom_bg = p.at(x, y).custom_fg = 0;
        // Whatever attributes the terminal holds, a blank line comes in default.
        vt.feed("\x1b[48;2;200;0;0m");
        vt.feed(render(p));
        EXPECT_EQ(dulm::renderer_line_scrolls().bands, 1);
        expect_shows(vt, p, "shift " + std::to_string(shift));
        if (HasFatalFailure()) return;
    }
}

TEST_F(LineScroll, MovesAreOnlyForTerminalsKnownToHaveScrollRegions) {
    struct Case {
        int mode;          // the switch: on, off, or from the environment
        const char *term;  // TERM, or null for none
        bool moves;
    };
    const Case cases[] = {{-1, "xterm-256color", true}, {-1, "screen", true},
                          {-1, "tmux-256color", true},  {-1, "linux", true},
                          {-1, "dumb", false},          {-1, "vt100", false},
                          {-1, "", false},              {-1, nullptr, false},
                          {0, "xterm", false},          {1, "dumb", true}};
    const char *had = std::getenv("TERM");
    const std::string saved = had ? had : "";
    for (const Case &c : cases) {
        if (c.term) setenv("TERM", c.term, 1);
        else unsetenv("TERM");
        start(c.mode);
        Picture p(30, 10, true);
        fill_list(p, 1, 9, 0);
        render(p);
        p.move(1, 9, 1, 0, "new");
        render(p);
        EXPECT_EQ(dulm::renderer_line_scrolls().bands, c.moves ? 1 : 0)
            << (c.term ? c.term : "(none)") << " mode " << c.mode;
    }
    if (had) setenv("TERM", saved.c_str(), 1);
    else unsetenv("TERM");
}

// Random frames: bands of whole rows, or of their right part only, moved by random amounts,
// among edits of single cells, wide glyphs and rows written anew. Every render replays to the
// picture, and a tracked buffer renders byte for byte what keying every row renders.
TEST_F(LineScroll, RandomMovesAndEditsShowThePictureOnEveryPath) {
    int moved = 0;  // renders that moved lines
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::vector<std::string> outputs[2];
        for (int tracked = 0; tracked < 2; ++tracked) {
            start(1);
            std::mt19937 rng(seed);
            const auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
            Picture p(24 + int(seed % 4), 9 + int(seed % 3), tracked == 1);
            dulm_test::VtermScreen vt(p.h + 1, p.w);
            fill_list(p, 1, p.h - 1, 0);
            for (int frame = 0; frame < 30; ++frame) {
                const int kind = pick(5);
                if (kind <= 2) {
                    const int top = pick(p.h - 2), bottom = top + 2 + pick(p.h - top - 1);
                    const int lines = 1 + pick(bottom - top - 1);
                    p.move(top, bottom, pick(2) ? lines : -lines, kind == 2 ? pick(4) : 0,
                           "f" + std::to_string(frame));
                } else if (kind == 3) {
                    const int y = pick(p.h);
                    dulm_cells_put_text_n(p.cells.data(), p.w, p.h, pick(p.w - 2), y, 2,
                                          "\xe4\xb8\xad", 3, kInk, kStripe, 1, 1);
                    dulm_final_buffer_mark_rows(&p.fb, y, y + 1);
                } else {
                    p.line(pick(p.h), "row " + std::to_string(pick(1000)), 0, pick(2));
                }
                p.repair();
                const std::string out = render(p);
                outputs[tracked].push_back(out);
                moved += dulm::renderer_line_scrolls().bands > 0;
                vt.feed(out);
                expect_shows(vt, p,
                             "seed " + std::to_string(seed) + " frame " + std::to_string(frame));
                if (HasFatalFailure()) return;
            }
        }
        EXPECT_EQ(outputs[0], outputs[1]) << "seed " << seed;
    }
    EXPECT_GT(moved, 20);
}

// Rows flagged as moved from rows the last render left as they were (the compositor's scroll
// step) are keyed from those rows' front keys: every frame writes the bytes and figures of
// the same rows flagged whole, and shows the picture. Moves of some columns, edits beside
// them, wide glyphs repaired over moved rows and rows moved twice before a render are met.
TEST_F(LineScroll, RowsFlaggedAsMovedWriteWhatRowsFlaggedWholeWrite) {
    for (int lines = 0; lines < 2; ++lines)
        for (unsigned seed = 1; seed <= 6; ++seed) {
            std::vector<std::string> outputs[2];
            std::vector<uint64_t> changed[2];
            for (int noted = 0; noted < 2; ++noted) {
                start(lines);
                std::mt19937 rng(seed);
                const auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
                Picture p(30 + int(seed % 3), 12, true);
                dulm_test::VtermScreen vt(p.h + 1, p.w);
                fill_list(p, 1, p.h - 1, 0, 2);
                vt.feed(render(p));
                for (int frame = 0; frame < 40; ++frame) {
                    for (int more = pick(4) == 0 ? 2 : 1; more > 0; --more) {
                        const int step = pick(3) + 1;
                        p.move(1, p.h - 1, pick(2) ? step : -step, pick(3) ? 2 : 0,
                               "f" + std::to_string(frame), noted == 1);
                    }
                    if (pick(3) == 0) {  // a cell beside the moved columns
                        const int y = 1 + pick(p.h - 2);
                        dulm_cell_set_char(&p.at(pick(2), y), char('a' + pick(26)));
                        dulm_final_buffer_mark_rows(&p.fb, y, y + 1);
                    }
                    if (pick(4) == 0) {
                        const int y = pick(p.h);
                        dulm_cells_put_text_n(p.cells.data(), p.w, p.h, pick(p.w - 2), y, 2,
                                              "\xe4\xb8\xad", 3, kInk, kStripe, 1, 1);
                        dulm_final_buffer_mark_rows(&p.fb, y, y + 1);
                    }
                    p.repair();
                    const std::string out = render(p);
                    outputs[noted].push_back(out);
                    changed[noted].push_back(stats().rows_changed);
                    vt.feed(out);
                    expect_shows(vt, p, "seed " + std::to_string(seed) + " frame " +
                                            std::to_string(frame) + (noted ? " noted" : ""));
                    if (HasFatalFailure()) return;
                }
            }
            EXPECT_EQ(outputs[0], outputs[1]) << "seed " << seed << ", line moves " << lines;
            EXPECT_EQ(changed[0], changed[1]) << "seed " << seed << ", line moves " << lines;
        }
}

}  // namespace
