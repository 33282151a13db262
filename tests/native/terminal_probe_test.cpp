// The terminal probe against a small terminal model on the fake console: silent and
// answering terminals, glyph widths, REP and its timing on the fake clock, the report reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/terminal/input_thread_internal.h"
#include "engine/terminal/terminal_internal.h"
#include "platform/fake_terminal_model.h"
#include "support/engine_fixture.h"

namespace {

// The registry is global, so settings and results of one test or table row would otherwise carry
// over into the next.
void reset_terminal_records() {
    dulm_registry.terminal_config = DulmTerminalConfig{};
    dulm_registry.terminal_info = DulmTerminalInfo{};
    dulm_registry.terminal_probe = DulmTerminalProbe{};
}

// Puts a fresh fake terminal behind the console for each test. A test adjusts or replaces the
// terminal, calls probe() and then reads result() and policy(), both of which look at the global
// registry.
class ProbeTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        reset_terminal_records();
        install(std::make_unique<dulm::FakeTerminal>());
    }
    void TearDown() override {
        // The input thread is stopped first, while the console it reads from still exists; only
        // then do the scope and the terminal go, and the key rings are emptied last.
        dulm_stop_input_listening();
        scope.reset();
        term.reset();
        reset_terminal_records();
        dulm::input_clear_rings();
        EngineTest::TearDown();
    }
    void install(std::unique_ptr<dulm::FakeTerminal> t) {
        // The scope was made from the old terminal, so it ends before that terminal is replaced,
        // and a new scope is made from the new one.
        scope.reset();
        term = std::move(t);
        scope = std::make_unique<dulm::ScopedFakeConsole>(*term);
    }
    // Prepares with the given settings and probes; the probe's status.
    int probe(int encoding = 0, int probe_mode = 2) {
        // The defaults are filled in first so that the two settings stored after them stand.
        dulm_terminal_config_ensure_defaults();
        dulm_registry.terminal_config.encoding = encoding;
        dulm_registry.terminal_config.probe_mode = probe_mode;
        dulm_terminal_prepare();
        // Drops whatever the preparation wrote, so output() afterwards holds the probe's bytes
        // alone.
        term->take_output();
        return dulm_terminal_probe();
    }
    const DulmTerminalProbe &result() { return dulm_registry.terminal_probe; }
    const DulmRenderPolicy &policy() {
        // The policy is worked out anew on each call, from the settings and probe results of that
        // moment.
        dulm_terminal_select_policy();
        return dulm_registry.render_policy;
    }

    // Declared before scope, because members are destroyed in reverse order and the scope has to
    // end before its terminal.
    std::unique_ptr<dulm::FakeTerminal> term;
    std::unique_ptr<dulm::ScopedFakeConsole> scope;
};

TEST_F(ProbeTest, SilentTerminalCostsOneReplyTimeAndRestoresTheInputMode) {
    term->set_silent(true);
    const uint32_t original = term->input_mode_word();
    const uint64_t start = term->tick_ms();
    EXPECT_EQ(probe(), DULM_ERR_UNAVAILABLE);
    // Hide and save the cursor, ask once, then clean up: row 999 is clamped to the last row, that
    // line is erased, and the cursor is restored and shown. With no answer to the first request,
    // no width or REP sample is drawn.
    EXPECT_EQ(term->output(),
              "\x1b[?25l\x1b[s" "\x1b[6n" "\x1b[999;1H\x1b[2K\x1b[u\x1b[?25h");
    const uint64_t waited = term->tick_ms() - start;
    EXPECT_GE(waited, uint64_t{DULM_PROBE_REPLY_TIMEOUT_MS});
    // The wait goes in slices, so it may overrun the reply time by a little, two polls at most.
    EXPECT_LE(waited, uint64_t{DULM_PROBE_REPLY_TIMEOUT_MS + 2 * DULM_PROBE_POLL_MS});
    const std::vector<uint32_t> modes = term->input_mode_history();
    // Exactly two changes: line input and echo go off and virtual terminal input comes on for the
    // probe, then the original word returns.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0], (original & ~(dulm::kInputLine | dulm::kInputEcho)) |
                            dulm::kInputVirtualTerminal);
    EXPECT_EQ(modes[1], original);
    EXPECT_EQ(result().cursor_report_ok, 0);
    // Latin counts as good without an answer. Mode stays 1 although Cyrillic is 0, because nothing
    // was measured; a measured wrong Cyrillic width gives mode 2 in GlyphWidthsChooseThePolicy.
    EXPECT_EQ(result().width_ok_latin, 1);
    EXPECT_EQ(result().width_ok_cyrillic, 0);
    EXPECT_EQ(result().rep_supported, 0);
    const DulmRenderPolicy &p = policy();
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.use_rep, 0);
    EXPECT_EQ(p.box_ok, 0);
}

TEST_F(ProbeTest, AnsweringTerminalPassesEveryProbe) {
    term->set_costs(100, 200);  // literal text is much slower than REP
    EXPECT_EQ(probe(), DULM_OK);
    const DulmTerminalProbe &r = result();
    EXPECT_EQ(r.vt_enabled, 1);
    EXPECT_EQ(r.cursor_report_ok, 1);
    EXPECT_EQ(r.width_ok_latin, 1);
    EXPECT_EQ(r.width_ok_cyrillic, 1);
    EXPECT_EQ(r.width_ok_box, 1);
    EXPECT_EQ(r.width_ok_cjk, 1);
    EXPECT_EQ(r.width_ok_combining, 1);
    EXPECT_EQ(r.width_ok_emoji, 1);
    EXPECT_EQ(r.rep_supported, 1);
    EXPECT_EQ(r.rep_faster, 1);
    EXPECT_GT(r.literal_us, r.rep_us);
    // plain request, six widths, the REP check, two warm-ups and four rounds of two
    EXPECT_EQ(term->requests(), 1 + 6 + 1 + 2 + 8);
    const std::string out = term->output();
    const std::string finish = "\x1b[999;1H\x1b[2K\x1b[u\x1b[?25h";
    // The same cleanup as on a silent terminal must also close a full probe.
    EXPECT_TRUE(out.ends_with(finish));
    const DulmRenderPolicy &p = policy();
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.use_rep, 1);
    EXPECT_EQ(p.box_ok, 1);
    EXPECT_EQ(p.wide_ok, 1);
    EXPECT_EQ(p.combining_ok, 1);
    EXPECT_EQ(p.emoji_ok, 1);
    EXPECT_EQ(term->input_mode_history().back(), term->input_mode_word());
}

TEST_F(ProbeTest, GlyphWidthsChooseThePolicy) {
    // Each row gives one glyph a wrong width and expects just the matching permission to go: a
    // combining mark that takes a column clears combining_ok, a narrow emoji clears emoji_ok.
    // Cyrillic differs, as with encoding 0 it turns the whole mode to 2 and clears the wide,
    // combining and emoji permissions together.
    struct Case {
        uint32_t cp;
        int width;
        int encoding;
        int mode, box_ok, wide_ok, combining_ok, emoji_ok;
    } cases[] = {
        {0x0416, 2, 0, 2, 1, 0, 0, 0},  // wide Cyrillic: ASCII unless UTF-8 is asked for
        {0x0416, 2, 1, 1, 1, 1, 1, 1},
        {0x2500, 2, 0, 1, 0, 1, 1, 1},
        {0x8868, 1, 0, 1, 1, 0, 1, 1},
        {0x0301, 1, 0, 1, 1, 1, 0, 1},
        {0x1F642, 1, 0, 1, 1, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp << " width " << c.width);
        install(std::make_unique<dulm::FakeTerminal>());
        // Set after install, since the width belongs to the terminal just made.
        term->set_glyph_width(c.cp, c.width);
        reset_terminal_records();
        EXPECT_EQ(probe(c.encoding), DULM_OK);
        const DulmRenderPolicy &p = policy();
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.box_ok, c.box_ok);
        EXPECT_EQ(p.wide_ok, c.wide_ok);
        EXPECT_EQ(p.combining_ok, c.combining_ok);
        EXPECT_EQ(p.emoji_ok, c.emoji_ok);
    }
}

// An answer from row 1 ("ESC [ 1 ; c R") reads like F3 held with modifiers; to the probe
// it is the answer: when the program printed a few characters before the probe, when the
// input thread runs (a probe again, after a frame that ended on row 1), and on a terminal of
// one row, where every answer comes from row 1.
TEST_F(ProbeTest, AnAnswerFromRowOneIsTheAnswer) {
    // The texts place the cursor on purpose: "abcd" leaves it in column 5, the fifteen letters in
    // column 16, the highest modifier number a key sequence carries, and "title" from column 9
    // ends at column 14. On 24 rows the width samples are drawn on the last row, so there it is
    // the first request that is answered from row 1.
    struct Case {
        const char *name;
        int rows;
        const char *shown_before;
        bool listening;
    } cases[] = {
        {"printed before the probe", 24, "abcd", false},
        {"the last column a modifier reaches", 24, "abcdefghijklmno", false},
        {"a probe again after a frame", 24, "\x1b[1;9Htitle", true},
        {"a terminal of one row", 1, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::make_unique<dulm::FakeTerminal>(c.rows, 120));
        reset_terminal_records();
        term->write_output(c.shown_before, std::strlen(c.shown_before));
        // The fake's rows count from one. If the text had moved the cursor off row 1, the case
        // would test nothing.
        ASSERT_EQ(term->cursor_row(), 1);
        // Started before the probe, so that the thread is already reading the console when the
        // answers come.
        if (c.listening) dulm_listen_input();
        EXPECT_EQ(probe(), DULM_OK);
        EXPECT_EQ(result().cursor_report_ok, 1);
        EXPECT_EQ(result().width_ok_box, 1);
        EXPECT_EQ(result().width_ok_cjk, 1);
        EXPECT_EQ(result().width_ok_emoji, 1);
        EXPECT_EQ(result().rep_supported, 1);
        EXPECT_EQ(policy().box_ok, 1);
        EXPECT_EQ(policy().wide_ok, 1);
        EXPECT_EQ(term->requests(), 1 + 6 + 1 + 2 + 8);
        // The thread has to be gone before the direct read below, or it could take the pushed
        // bytes first.
        if (c.listening) {
            EXPECT_EQ(dulm_stop_input_listening(), 1);
        }
        EXPECT_EQ(dulm::input_queued_keys(), 0) << "no answer became a key";
        // Once the probe is over, the same bytes are F3 again.
        term->push_bytes("\x1b[1;5R");
        dulm::InputRecord rec{};
        ASSERT_EQ(term->read_input(&rec, 1), 1);
        EXPECT_EQ(rec.kind, dulm::RecordKind::Key);
        // Virtual key codes of the function keys are consecutive, so F1 + 2 is F3.
        EXPECT_EQ(rec.key.virtual_key, dulm::kVkF1 + 2);
    }
}

TEST_F(ProbeTest, BasicModeSkipsTheWideProbes) {
    // Probe mode 1 draws three width samples instead of six, so 15 requests instead of 18. The box
    // sample is among them; CJK is not drawn and its flag stays 0.
    EXPECT_EQ(probe(0, 1), DULM_OK);
    EXPECT_EQ(term->requests(), 1 + 3 + 1 + 2 + 8);
    EXPECT_EQ(result().width_ok_box, 1);
    EXPECT_EQ(result().width_ok_cjk, 0);
    EXPECT_EQ(policy().wide_ok, 0);
    reset_terminal_records();
    install(std::make_unique<dulm::FakeTerminal>());
    // Encoding 2 leaves one width sample even in the full probe mode, which makes 13 requests.
    EXPECT_EQ(probe(2, 2), DULM_OK);
    EXPECT_EQ(term->requests(), 1 + 1 + 1 + 2 + 8) << "ASCII draws only the Latin sample";
    EXPECT_EQ(result().width_ok_cyrillic, 0);
}

TEST_F(ProbeTest, RepTimingDecidesOnTheFakeClock) {
    // The dear REP costs follow the width, as a narrower row holds less text to beat: at 80
    // columns a full row at 100 per glyph takes 8000, and 7800 is 97.5 percent of that, too little
    // gain. Six columns are the narrowest shown to work; at five REP counts as unsupported even
    // though the terminal has it.
    struct Case {
        const char *name;
        int columns;
        bool rep;
        uint32_t glyph_us, rep_us;
        int supported, faster;
    } cases[] = {
        {"rep far cheaper", 120, true, 100, 100, 1, 1},
        {"rep as dear as text", 120, true, 100, 9500, 1, 0},
        {"nothing costs time", 120, true, 0, 0, 1, 0},
        {"no rep", 120, false, 100, 0, 0, 0},
        {"80 columns, rep cheaper", 80, true, 100, 100, 1, 1},
        {"80 columns, rep as dear as text", 80, true, 100, 7800, 1, 0},
        {"six columns, rep cheaper", 6, true, 100, 100, 1, 1},
        {"five columns: no rep", 5, true, 100, 100, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::make_unique<dulm::FakeTerminal>(24, c.columns));
        term->set_rep_supported(c.rep);
        term->set_costs(c.glyph_us, c.rep_us);
        reset_terminal_records();
        EXPECT_EQ(probe(), DULM_OK);
        EXPECT_EQ(result().rep_supported, c.supported);
        EXPECT_EQ(result().rep_faster, c.faster);
        // REP is used when it is faster, not merely when it works: the rows where it is as dear as
        // text are supported and still expect 0.
        EXPECT_EQ(policy().use_rep, c.faster);
    }
}

// A terminal that answers the first `answered` requests and none after them.
class TerminalFallingSilent : public dulm::FakeTerminal {
public:
    explicit TerminalFallingSilent(int answered) : answered_(answered) {}

protected:
    // The count is checked before the bytes are handled, so with answered_ at 7 the eighth request
    // already meets a silent terminal. This needs each request to arrive in a write of its own.
    // The silence is not lifted again.
    void on_output(std::string_view bytes) override {
        if (requests() >= answered_) set_silent(true);
        FakeTerminal::on_output(bytes);
    }

private:
    int answered_;
};

TEST_F(ProbeTest, NoReplyToTheRepeatCheckMeansNoRepeat) {
    // The plain request and the six widths are answered, the REP check is not: REP counts
    // as unsupported, nothing is timed, and the rest of the probe stands.
    install(std::make_unique<TerminalFallingSilent>(7));
    const uint64_t start = term->tick_ms();
    EXPECT_EQ(probe(), DULM_OK);
    // The fake counts a request it does not answer. A ninth would mean that the timing had
    // started.
    EXPECT_EQ(term->requests(), 8);
    // The missing answer costs a full reply time, yet the probe still ends with DULM_OK, because
    // the plain request was answered.
    EXPECT_GE(term->tick_ms() - start, uint64_t{DULM_PROBE_REPLY_TIMEOUT_MS});
    EXPECT_EQ(result().cursor_report_ok, 1);
    EXPECT_EQ(result().width_ok_cjk, 1);
    EXPECT_EQ(result().rep_supported, 0);
    EXPECT_EQ(result().rep_faster, 0);
    EXPECT_EQ(policy().use_rep, 0);
    EXPECT_EQ(term->input_mode_history().back(), term->input_mode_word());
}

TEST_F(ProbeTest, AFailingWaitReadsNothingAndEndsAtTheReplyTime) {
    // Every wait fails: the reader sleeps out each slice instead of spinning or reading,
    // so the terminal's answer stays unread and the probe gives up after one reply time.
    term->fail_wait(true);
    const uint64_t start = term->tick_ms();
    EXPECT_EQ(probe(), DULM_ERR_UNAVAILABLE);
    const uint64_t waited = term->tick_ms() - start;
    EXPECT_GE(waited, uint64_t{DULM_PROBE_REPLY_TIMEOUT_MS});
    EXPECT_LE(waited, uint64_t{DULM_PROBE_REPLY_TIMEOUT_MS + 2 * DULM_PROBE_POLL_MS});
    // The first request already fails, so nothing further is asked.
    EXPECT_EQ(term->requests(), 1);
    EXPECT_EQ(term->read_calls(), 0);
    EXPECT_GT(term->wait_calls(), 1);
    // Bounds the number of waits so that a loop that spins on the failing call is caught; the fake
    // clock alone would not show it.
    EXPECT_LE(term->wait_calls(), DULM_PROBE_REPLY_TIMEOUT_MS + 2);  // one per slept slice
    EXPECT_GT(term->pending_records(), 0u);  // the report that came
    EXPECT_EQ(result().cursor_report_ok, 0);
    EXPECT_EQ(term->input_mode_history().back(), term->input_mode_word());
}

// The table fixes both limits: the gain must exceed 800 and REP may take at most 97 percent of the
// literal time. 1500 against 800 is a good ratio but gains only 700; 100000 against 98000 gains
// 2000 but stays at 98 percent. The pairs 801 and 800, and 97000 and 97001, sit on either side of
// each limit.
TEST(RepThreshold, GainAndRatioMustBothHold) {
    struct Case {
        uint64_t literal, rep;
        bool faster;
    } cases[] = {
        {10000, 9000, true},     {1500, 800, false},     {100000, 98000, false},
        {100000, 97000, true},   {100000, 97001, false}, {801, 0, true},
        {800, 0, false},         {0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dulm::rep_is_faster(c.literal, c.rep), c.faster) << c.literal << " " << c.rep;
}

TEST_F(ProbeTest, NoTrafficWhenTheProbeCannotRun) {
    // Not probing is a success, and the flags are then assumed. With the probe switched off,
    // Cyrillic and box drawing are taken as good, or both as bad for ASCII; where the terminal
    // cannot be asked, Cyrillic stays good but box drawing does not.
    struct Case {
        const char *name;
        bool in_tty, out_tty, vt;
        int probe_mode, encoding;
        int cyrillic, box;
    } cases[] = {
        {"probe off", true, true, true, 0, 0, 1, 1},
        {"probe off, ascii", true, true, true, 0, 2, 0, 0},
        {"input redirected", false, true, true, 2, 0, 1, 0},
        {"output redirected", true, false, true, 2, 0, 1, 0},
        {"no vt", true, true, false, 2, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::make_unique<dulm::FakeTerminal>());
        term->set_tty(c.in_tty, c.out_tty);
        reset_terminal_records();
        // Filled here so that enable_vt can be changed afterwards; the case relies on the second
        // call, inside probe(), leaving that 0 in place.
        dulm_terminal_config_ensure_defaults();
        dulm_registry.terminal_config.enable_vt = c.vt ? 1 : 0;
        EXPECT_EQ(probe(c.encoding, c.probe_mode), DULM_OK);
        EXPECT_EQ(term->output(), "");
        EXPECT_EQ(term->requests(), 0);
        EXPECT_EQ(result().width_ok_latin, 1);
        EXPECT_EQ(result().width_ok_cyrillic, c.cyrillic);
        EXPECT_EQ(result().width_ok_box, c.box);
    }
}

TEST_F(ProbeTest, InputModeFailureEndsTheProbeBeforeAnyOutput) {
    for (bool fail_get : {true, false}) {
        install(std::make_unique<dulm::FakeTerminal>());
        reset_terminal_records();
        dulm_terminal_prepare();
        // Set after the preparation, so that the failure hits the probe's own calls: reading the
        // mode in the first round, setting it in the second.
        term->fail_input_mode(fail_get, !fail_get);
        EXPECT_EQ(dulm_terminal_probe(), DULM_ERR_UNAVAILABLE);
        // Without the mode change a real terminal could echo its answers and hold them back until
        // Enter, so no request may go out.
        EXPECT_EQ(term->output(), "");
        EXPECT_EQ(result().width_ok_latin, 1);
    }
}

TEST_F(ProbeTest, WidthProbeSequenceAndItsArea) {
    // The move takes 8 bytes, the erase 4 and the request 4, so 111 letters make 127 bytes and one
    // more letter makes 128, which is refused.
    const std::string fits(111, 'A');  // with the moves and the request: 127 bytes
    const std::string too_long(112, 'A');
    struct Case {
        const char *name;
        const char *text;
        int width;
        int ok;
        bool writes;
    } cases[] = {
        {"null text draws nothing", nullptr, 0, 1, true},
        {"latin", "A", 1, 1, true},
        {"wrong width", "A", 2, 0, true},
        {"longest that fits", fits.c_str(), 111, 1, true},
        {"one byte too long", too_long.c_str(), 112, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With 200 columns the 111 letters stay on one line; a wrap would spoil the column that
        // the answer reports.
        install(std::make_unique<dulm::FakeTerminal>(24, 200));
        // The width follows from the reported column: after "A" from column 1 the cursor stands in
        // column 2, so the width is 1, and null text with width 0 stays in column 1.
        EXPECT_EQ(dulm_terminal_probe_width(c.text, c.width), c.ok);
        const std::string expected =
            c.writes ? "\x1b[999;1H\x1b[2K" + std::string(c.text ? c.text : "") + "\x1b[6n" : "";
        EXPECT_EQ(term->output(), expected);
    }
}

TEST_F(ProbeTest, LostOutputCountsAsNoAnswer) {
    dulm_terminal_prepare();
    // Hiding takes 6 bytes and saving 3, which is 9 and within the limit; the 4 bytes of the
    // request would make 13.
    term->fail_write_after(10);  // the hide-and-save sequence passes, the request does not
    EXPECT_EQ(dulm_terminal_probe(), DULM_ERR_UNAVAILABLE);
    EXPECT_EQ(result().cursor_report_ok, 0);
    EXPECT_EQ(result().width_ok_latin, 1);
    EXPECT_EQ(term->requests(), 0);
}

TEST_F(ProbeTest, ReportReaderTakesCharactersAndRecordsAndRefusesAbsurdNumbers) {
    // A number may have five digits but not six, and an empty one is refused. After a broken
    // sequence the reader starts over, so a good report behind it still counts. On failure row and
    // col keep the 0 they came with.
    struct Case {
        const char *name;
        std::string bytes;
        bool as_keys;
        int ok, row, col;
    } cases[] = {
        {"decoded report", "\x1b[12;34R", false, 1, 12, 34},
        {"report as typed characters", "\x1b[12;34R", true, 1, 12, 34},
        {"noise before", "ab\x1b[3;4R", true, 1, 3, 4},
        {"broken then good", "\x1b[1;2x\x1b[5;6R", true, 1, 5, 6},
        {"five digits", "\x1b[99999;1R", true, 1, 99999, 1},
        {"six digits", "\x1b[100000;1R", true, 0, 0, 0},
        {"huge decoded", "\x1b[99999999999;1R", false, 0, 0, 0},
        {"empty row", "\x1b[;5R", true, 0, 0, 0},
        {"plain keys", "hello", true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::make_unique<dulm::FakeTerminal>());
        if (c.as_keys) {
            // Typed one by one, the report reaches the reader as single characters to be put
            // together; push_bytes below lets the fake decode it into a report first.
            for (char ch : c.bytes) term->push_key(0, static_cast<unsigned char>(ch));
        } else {
            term->push_bytes(c.bytes);
        }
        int row = 0, col = 0;
        EXPECT_EQ(dulm_terminal_read_cursor_report(DULM_PROBE_REPLY_TIMEOUT_MS, &row, &col), c.ok);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(col, c.col);
        EXPECT_EQ(term->pending_records(), 0u) << "everything read is consumed";
    }
}

TEST_F(ProbeTest, ReportReaderGivesUpAfterSixtyFourCharacters) {
    for (int i = 0; i < 70; ++i) term->push_key(0, 'x');
    term->push_bytes("\x1b[1;1R");
    int row = 0, col = 0;
    const uint64_t start = term->tick_ms();
    EXPECT_EQ(dulm_terminal_read_cursor_report(DULM_PROBE_REPLY_TIMEOUT_MS, &row, &col), 0);
    EXPECT_LT(term->tick_ms() - start, uint64_t{DULM_PROBE_REPLY_TIMEOUT_MS});
    // Of the 71 records, 70 letters and one decoded report, the reader takes 64. Six letters and
    // the report remain, and it is the count that ends the read, not the clock.
    EXPECT_EQ(term->pending_records(), 7u);
}

TEST_F(ProbeTest, ReportReaderSkipsMouseAndKeyUpRecords) {
    // The mouse record and the key release lie ahead of the report, so the reader has to get past
    // both to find it.
    term->push_mouse(1, 1, 1, 0);
    term->push_key(0, 'z', false);
    term->set_reply_as_keys(true);
    for (char ch : std::string("\x1b[7;8R")) term->push_key(0, static_cast<unsigned char>(ch));
    int row = 0, col = 0;
    EXPECT_EQ(dulm_terminal_read_cursor_report(DULM_PROBE_REPLY_TIMEOUT_MS, &row, &col), 1);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 8);
}

TEST_F(ProbeTest, RepliesNeverReachTheInputThread) {
    term->set_reply_as_keys(true);  // replies that a reader would take for typed keys
    dulm_terminal_prepare();
    dulm_listen_input();
    EXPECT_EQ(dulm_terminal_probe(), DULM_OK);
    EXPECT_EQ(result().width_ok_cjk, 1);
    term->push_key(0, 'k');  // the thread reads again afterwards
    // The thread takes the key in its own time, so the test polls, and gives up after 2000 rounds
    // instead of hanging.
    for (int i = 0; i < 2000 && dulm::input_queued_keys() == 0; ++i) dulm_platform_sleep_ms(1);
    EXPECT_EQ(dulm_stop_input_listening(), 1);
    DulmInputEvent snap{};
    // Each snapshot takes one key from the queue: the first must be the 'k', and the second must
    // find nothing.
    dulm_get_input_snapshot(&snap);
    EXPECT_EQ(snap.keyboard->code, 'k');
    dulm_get_input_snapshot(&snap);
    EXPECT_EQ(snap.keyboard->has_event, 0) << "no reply arrived as a key";
}

// Keys of a paste wait in the reader's queue while a probe runs: the probe takes its
// answers at once, and afterwards every key arrives, in order.
TEST_F(ProbeTest, AnswersAreTakenWhileKeysWait) {
    dulm_terminal_prepare();
    dulm_listen_input();
    for (int i = 0; i < 300; ++i) term->push_key(0, uint16_t('a' + i % 26));
    // Waits until the terminal is drained and keys are held by the reader, which is the state the
    // probe has to cope with.
    for (int i = 0; i < 5000 && (term->pending_records() > 0 || dulm::input_waiting_keys() == 0);
         ++i)
        dulm_platform_sleep_ms(1);
    // If no key were waiting here, the rest would pass without testing anything.
    ASSERT_GT(dulm::input_waiting_keys(), 0u);
    EXPECT_EQ(dulm_terminal_probe(), DULM_OK);
    EXPECT_EQ(result().cursor_report_ok, 1);
    EXPECT_EQ(result().width_ok_cjk, 1);
    EXPECT_EQ(dulm_stop_input_listening(), 1);
    std::string typed;
    DulmInputEvent snap{};
    // One key per snapshot until none is left. The letters run through the alphabet, so a lost,
    // doubled or swapped key shows up in the comparison.
    for (dulm_get_input_snapshot(&snap); snap.keyboard->has_event; dulm_get_input_snapshot(&snap))
        typed += snap.keyboard->text;
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += char('a' + i % 26);
    EXPECT_EQ(typed, sent);
}

}  // namespace
