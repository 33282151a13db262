// Terminal configuration, preparation, policy selection and restore on the fake console.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/render/renderer_internal.h"
#include "platform/fake_terminal_model.h"
#include "support/engine_fixture.h"
#include "support/scoped_colour_terminal.h"

namespace {

// These tests run the terminal functions against a fake console and read the results back from
// four global records in dulm_registry: configuration, info, probe and render policy. Preparation
// turns the configuration into info and saves the console's earlier state, the probe records what
// the terminal answers, and policy selection combines these records into a render policy, which is
// then installed in the renderer. Restore later puts the saved state back. Because the records and
// the renderer outlive a test, the fixture clears both before and after each one. The last tests
// render a small frame to see which colour form a preparation chose.
void reset_terminal_records() {
    dulm_registry.terminal_config = DulmTerminalConfig{};
    dulm_registry.terminal_info = DulmTerminalInfo{};
    dulm_registry.terminal_probe = DulmTerminalProbe{};
    dulm_registry.render_policy = DulmRenderPolicy{};
}

// Compares raw bytes, so a field added to the struct is covered without a change here, and any
// padding counts as well.
bool same_policy(const DulmRenderPolicy &a, const DulmRenderPolicy &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Tests that compare policies through this text get both sets of values printed on a mismatch, but
// a field left out here would not be compared at all.
std::string policy_text(const DulmRenderPolicy &p) {
    return "{" + std::to_string(p.mode) + "," + std::to_string(p.use_rep) + "," +
           std::to_string(p.box_ok) + "," + std::to_string(p.wide_ok) + "," +
           std::to_string(p.combining_ok) + "," + std::to_string(p.emoji_ok) + "," +
           std::to_string(p.ascii_fallback) + "}";
}

class TerminalTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The records are zeroed before the fake goes in, so a test starts with config_ready 0 and
        // no saved console state.
        reset_terminal_records();
        dulm::renderer_reset_state();
        term = std::make_unique<dulm::FakeTerminal>();
        // The scope is built on a reference to the fake, so the fake has to exist first.
        scope = std::make_unique<dulm::ScopedFakeConsole>(*term);
    }
    void TearDown() override {
        // Reverse of the set-up order: the scope goes while the fake it refers to is still alive.
        scope.reset();
        term.reset();
        reset_terminal_records();
        dulm::renderer_reset_state();
        EngineTest::TearDown();
    }
    // Returns a reference to the live record, not a snapshot, so a later prepare or restore shows
    // through a reference already held.
    const DulmTerminalInfo &info() { return dulm_registry.terminal_info; }

    // Declared before scope, so that if the members are destroyed without TearDown, scope still
    // goes first.
    std::unique_ptr<dulm::FakeTerminal> term;
    std::unique_ptr<dulm::ScopedFakeConsole> scope;
};

TEST_F(TerminalTest, ConfigurationFillsItsDefaultsOnFirstUse) {
    EXPECT_EQ(dulm_registry.terminal_config.config_ready, 0);
    // 3 is the first value past the accepted range 0 to 2. UINT32_MAX would turn into -1 if it
    // were made signed before the check, and so would pass a test of the upper bound alone.
    for (uint32_t bad : {3u, 7u, UINT32_MAX}) {
        EXPECT_EQ(dulm_terminal_config_set_encoding(bad), DULM_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(dulm_terminal_config_set_probe_mode(bad), DULM_ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(dulm_registry.terminal_config.config_ready, 0) << "a refused value fills nothing";
    // A getter is enough to fill the defaults: only the two getters run between config_ready being
    // 0 above and 1 below.
    EXPECT_EQ(dulm_terminal_config_get_encoding(), 0);
    EXPECT_EQ(dulm_terminal_config_get_probe_mode(), 2);
    const DulmTerminalConfig &c = dulm_registry.terminal_config;
    EXPECT_EQ(c.config_ready, 1);
    EXPECT_EQ(c.enable_vt, 1);
    EXPECT_EQ(c.ascii_fallback, 1);
    EXPECT_EQ(c.restore_on_exit, 1);
    // A non-zero flag is kept as 1, not as the number given.
    EXPECT_EQ(dulm_terminal_config_set_ascii_fallback(5), 0);
    EXPECT_EQ(c.ascii_fallback, 1);
}

TEST_F(TerminalTest, SettersBeforeInitialisationOnlyStore) {
    // The fixture leaves the engine initialised, where a setter would prepare and probe at once,
    // so the registry is destroyed to reach the earlier state.
    dulm_destroy_registry();
    EXPECT_EQ(dulm_terminal_config_set_encoding(1), 0);
    EXPECT_EQ(dulm_terminal_config_set_probe_mode(0), 0);
    EXPECT_EQ(dulm_terminal_config_set_ascii_fallback(0), 0);
    EXPECT_EQ(dulm_terminal_config_get_encoding(), 1);
    EXPECT_EQ(dulm_terminal_config_get_probe_mode(), 0);
    EXPECT_EQ(info().prepared, 0);
    EXPECT_EQ(term->output(), "");
    // A policy that is still all zero shows that selection did not run, since even the default
    // policy has non-zero fields.
    EXPECT_TRUE(same_policy(dulm_registry.render_policy, DulmRenderPolicy{}));
}

TEST_F(TerminalTest, SettersAfterInitialisationApplyAtOnce) {
    // One call goes through preparation, probe, selection and installation. Encoding 2 becomes the
    // active encoding, and with the default fallback of 1 that gives mode 2.
    ASSERT_EQ(dulm_terminal_config_set_encoding(2), 0);
    EXPECT_EQ(info().prepared, 1);
    EXPECT_EQ(info().active_encoding, 2);
    EXPECT_EQ(dulm_registry.render_policy.mode, 2);
    EXPECT_EQ(dulm::renderer_policy().mode, 2) << "installed in the renderer";
    EXPECT_GT(term->requests(), 0) << "the probe ran";

    // Taking the output also empties the fake's record, so the check for empty output below covers
    // only the fallback setter.
    const std::string before = term->take_output();
    const size_t modes = term->input_mode_history().size();
    ASSERT_EQ(dulm_terminal_config_set_ascii_fallback(0), 0);
    // The active encoding is still 2, but without the fallback the policy goes back to mode 1.
    EXPECT_EQ(dulm_registry.render_policy.mode, 1);
    EXPECT_EQ(dulm_registry.render_policy.ascii_fallback, 0);
    EXPECT_EQ(dulm::renderer_policy().mode, 1);
    EXPECT_EQ(term->output(), "") << "a new fallback neither prepares nor probes";
    EXPECT_EQ(term->input_mode_history().size(), modes);
}

TEST_F(TerminalTest, PreparationMatrix) {
    for (int in_tty = 0; in_tty < 2; ++in_tty) {
        for (int out_tty = 0; out_tty < 2; ++out_tty) {
            for (uint32_t encoding = 0; encoding <= 2; ++encoding) {
                SCOPED_TRACE(testing::Message() << "in " << in_tty << " out " << out_tty
                                                << " encoding " << encoding);
                dulm::FakeTerminal t;
                dulm::ScopedFakeConsole s(t);
                t.set_tty(in_tty, out_tty);
                // Needed in every round: preparation keeps the first saved state, and setting the
                // defaults keeps a state still to be restored, so values from the previous
                // combination would otherwise carry over.
                reset_terminal_records();
                dulm_terminal_init_registry_defaults();
                // Written straight into the record, because the setter would prepare and probe by
                // itself and hide what the single prepare call below does.
                dulm_registry.terminal_config.encoding = int32_t(encoding);
                ASSERT_EQ(dulm_terminal_prepare(), 0);
                const DulmTerminalInfo &ti = info();
                EXPECT_EQ(ti.prepared, 1);
                EXPECT_EQ(ti.restored, 0);
                EXPECT_EQ(ti.requested_encoding, int32_t(encoding));
                EXPECT_EQ(ti.stdin_is_tty, in_tty);
                EXPECT_EQ(ti.stdout_is_tty, out_tty);
                // A mode is saved only for a stream that is a terminal; a redirected one has none
                // to put back.
                EXPECT_EQ(ti.stdin_mode_saved, in_tty);
                EXPECT_EQ(ti.stdout_mode_saved, out_tty);
                // Expected for a redirected output too; a refused output mode or enable_vt 0 turns
                // it off, as the next test shows.
                EXPECT_EQ(ti.vt_enabled, 1);
                EXPECT_EQ(dulm_registry.terminal_probe.vt_enabled, 1);
                EXPECT_STREQ(ti.output_codepage_name, "CP65001");
                const bool ascii = encoding == 2;
                // Requests 0 and 1 both end as active encoding 1; only request 2 gives 2.
                EXPECT_EQ(ti.active_encoding, ascii ? 2 : 1);
                EXPECT_EQ(ti.unicode_output, ascii ? 0 : 1);
                EXPECT_EQ(ti.unicode_input, ascii ? 0 : 1);
                if (out_tty) {
                    uint32_t mode = 0;
                    ASSERT_TRUE(t.get_output_mode(&mode));
                    EXPECT_NE(mode & dulm::kOutputVirtualTerminal, 0u);
                }
                // One terminal among the two streams is enough for the signal handlers to go in;
                // with both redirected none are installed.
                EXPECT_EQ(t.signals_guarded(), in_tty || out_tty);
                EXPECT_EQ(t.output(), "") << "preparation writes nothing";
            }
        }
    }
}

TEST_F(TerminalTest, VtStaysOffWhenTheOutputModeRefusesIt) {
    term->fail_output_mode(false, true);
    dulm_terminal_prepare();
    EXPECT_EQ(info().vt_enabled, 0);
    // Now the console accepts the mode and only the setting keeps VT off, so each cause is checked
    // by itself.
    dulm_registry.terminal_config.enable_vt = 0;
    term->fail_output_mode(false, false);
    dulm_terminal_prepare();
    EXPECT_EQ(info().vt_enabled, 0);
}

TEST_F(TerminalTest, RestoreRunsOncePerPreparationToTheFirstSavedState) {
    // The two pages differ from each other and from UTF-8, so swapping input and output, or saving
    // after the switch, would show.
    ASSERT_TRUE(term->set_output_code_page(437));
    ASSERT_TRUE(term->set_input_code_page(850));
    const uint32_t original = term->input_mode_word();
    dulm_terminal_prepare();
    EXPECT_EQ(term->get_output_code_page(), dulm::kCodePageUtf8);
    EXPECT_EQ(info().output_cp, 437u);
    EXPECT_EQ(info().input_cp, 850u);

    // The mode and page change again after preparation. Restore has to go back to what was saved,
    // not to what it finds.
    term->set_input_mode(dulm::kInputWindow);
    term->set_output_code_page(1252);
    EXPECT_TRUE(term->signals_guarded());
    dulm_terminal_restore();
    EXPECT_EQ(info().restored, 1);
    EXPECT_FALSE(term->signals_guarded()) << "restore puts the earlier handlers back";
    EXPECT_EQ(term->input_mode_word(), original);
    EXPECT_EQ(term->get_output_code_page(), 437u);
    EXPECT_EQ(term->get_input_code_page(), 850u);

    // A changed mode makes a second restore visible: had it run, the word would be the original
    // again.
    term->set_input_mode(dulm::kInputWindow);
    dulm_terminal_restore();
    EXPECT_EQ(term->input_mode_word(), dulm::kInputWindow) << "a second restore does nothing";

    dulm_terminal_prepare();  // keeps the first saved state
    // Preparing again clears the restored flag, which is what lets the next restore run.
    EXPECT_EQ(info().restored, 0);
    EXPECT_EQ(info().output_cp, 437u);
    dulm_terminal_restore();
    // This is the check that proves the first state was kept. The mode was kInputWindow when the
    // second preparation ran, so saving again would bring that back, while the output page was
    // already 437 either way.
    EXPECT_EQ(term->input_mode_word(), original);
    EXPECT_EQ(term->get_output_code_page(), 437u);
}

TEST_F(TerminalTest, RestoreIsOffWithoutRestoreOnExit) {
    const uint32_t original = term->input_mode_word();
    dulm_terminal_prepare();
    // Cleared after the preparation, so the setting is read when restore runs and not when the
    // state is saved.
    dulm_registry.terminal_config.restore_on_exit = 0;
    term->set_input_mode(dulm::kInputWindow);
    dulm_terminal_restore();
    EXPECT_EQ(info().restored, 0);
    EXPECT_NE(term->input_mode_word(), original);
}

TEST_F(TerminalTest, ResettingDefaultsKeepsAStateStillToRestore) {
    const uint32_t original = term->input_mode_word();
    ASSERT_TRUE(term->set_output_code_page(437));
    dulm_terminal_prepare();
    // Changes the policy away from its default so that the reset below has something to undo.
    dulm_registry.render_policy.use_rep = 1;
    dulm_terminal_init_registry_defaults();
    EXPECT_EQ(info().prepared, 1);
    // The reset puts active_encoding back to its default of 2 even though prepared stays 1, so the
    // two fields need not agree until the next preparation.
    EXPECT_EQ(info().active_encoding, 2);
    EXPECT_TRUE(same_policy(dulm_registry.render_policy, DulmRenderPolicy{1, 0, 1, 0, 0, 0, 1}));

    // Restoring still works after the reset, which shows that the saved mode and code page
    // survived it.
    term->set_input_mode(dulm::kInputWindow);
    dulm_terminal_restore();
    EXPECT_EQ(term->input_mode_word(), original);
    EXPECT_EQ(term->get_output_code_page(), 437u);

    dulm_terminal_init_registry_defaults();  // restored: nothing left to keep
    // With nothing left to restore, the reset record is zero throughout except for
    // active_encoding, so the saved pages and the prepared flag are gone as well.
    DulmTerminalInfo cleared{};
    cleared.active_encoding = 2;
    DulmTerminalInfo got{};
    ASSERT_EQ(dulm_terminal_get_info(&got), &got);
    EXPECT_EQ(std::memcmp(&got, &cleared, sizeof got), 0);
    EXPECT_EQ(dulm_terminal_get_info(nullptr), nullptr);
}

TEST_F(TerminalTest, PolicySelection) {
    struct Case {
        const char *name;
        // In the rows below the second value is the requested encoding, the third the probe mode
        // and the fifth the ASCII fallback.
        DulmTerminalConfig config;
        int stdout_tty, active_encoding;
        DulmTerminalProbe probe;
        DulmRenderPolicy expected;
    };
    //                                 vt rep lat cyr box cjk cmb emo rep fast
    const DulmTerminalProbe all_ok = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    // Cyrillic is the one width that fails here. With encoding 0 that alone gives mode 2 and turns
    // wide, combining and emoji off; with encoding 1 asked for outright the mode stays 1 and all
    // three stay on.
    const DulmTerminalProbe no_cyr = {1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    // No reply came, so the zero for Cyrillic is not taken as a wrong width: the mode stays 1,
    // with box drawing off.
    const DulmTerminalProbe silent = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Box drawing is 0 in this probe, yet the policy expects box_ok 1, because for an output that
    // is not a terminal the probe's widths do not decide.
    const DulmTerminalProbe redirected = {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // The probe mode limits what is believed. From the same full answers, mode 2 turns everything
    // on, mode 1 keeps repeat and box but drops wide, combining and emoji, and mode 0 drops repeat
    // too. In the last row the active encoding, not the requested one, leads to mode 2.
    const Case cases[] = {
        {"everything answers", {1, 0, 2, 1, 1, 1}, 1, 1, all_ok, {1, 1, 1, 1, 1, 1, 1}},
        {"redirected output", {1, 0, 2, 1, 1, 1}, 0, 1, redirected, {1, 0, 1, 0, 0, 0, 1}},
        {"ascii requested", {1, 2, 2, 1, 1, 1}, 1, 2, silent, {2, 0, 0, 0, 0, 0, 1}},
        {"ascii without fallback", {1, 2, 2, 1, 0, 1}, 1, 2, silent, {1, 0, 0, 0, 0, 0, 0}},
        {"wide cyrillic, auto", {1, 0, 2, 1, 1, 1}, 1, 1, no_cyr, {2, 0, 1, 0, 0, 0, 1}},
        {"wide cyrillic, utf-8", {1, 1, 2, 1, 1, 1}, 1, 1, no_cyr, {1, 0, 1, 1, 1, 1, 1}},
        {"basic probe", {1, 0, 1, 1, 1, 1}, 1, 1, all_ok, {1, 1, 1, 0, 0, 0, 1}},
        {"no probe", {1, 0, 0, 1, 1, 1}, 1, 1, all_ok, {1, 0, 1, 0, 0, 0, 1}},
        {"silent terminal", {1, 0, 2, 1, 1, 1}, 1, 1, silent, {1, 0, 0, 0, 0, 0, 1}},
        {"utf-8 failed to switch", {1, 0, 2, 1, 1, 1}, 1, 2, all_ok, {2, 1, 1, 0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        // Selection works from the records alone, so each row sets its inputs directly and needs
        // neither a preparation nor a probe.
        dulm_registry.terminal_config = c.config;
        dulm_registry.terminal_info.stdout_is_tty = c.stdout_tty;
        dulm_registry.terminal_info.active_encoding = c.active_encoding;
        dulm_registry.terminal_probe = c.probe;
        ASSERT_EQ(dulm_terminal_select_policy(), 0);
        EXPECT_EQ(policy_text(dulm_registry.render_policy), policy_text(c.expected)) << c.name;
    }
}

TEST_F(TerminalTest, RefreshOfARedirectedOutputWritesNothing) {
    term->set_tty(true, false);
    ASSERT_EQ(dulm_terminal_refresh_profile(), 0);
    EXPECT_EQ(term->output(), "");
    EXPECT_EQ(info().unicode_output, 1);
    EXPECT_EQ(info().active_encoding, 1);
    // The probe record says 0 for box drawing while the installed policy below has it on, as in
    // the redirected row of the selection table.
    EXPECT_EQ(dulm_registry.terminal_probe.width_ok_box, 0);
    EXPECT_EQ(policy_text(dulm::renderer_policy()), policy_text({1, 0, 1, 0, 0, 0, 1}));
}

// A frame of one grey cell on black, which has no short form: the colour the environment
// decides on shows in how it goes out.
struct GreyFrame {
    DulmCell cells[2];
    // fb points at this object's own cells, so a copy of a GreyFrame would still render the cells
    // of the one it was copied from.
    DulmFinalBuffer fb{};
    GreyFrame() {
        dulm_cell_init_char(&cells[0], 'g', DulmRgb{128, 128, 128}, DulmRgb{0, 0, 0}, 1, 1);
        dulm_cell_init_char(&cells[1], ' ', DulmRgb{128, 128, 128}, DulmRgb{0, 0, 0}, 1, 1);
        fb.cells = cells;
        fb.width = 2;
        fb.height = 1;
    }
    std::string render(dulm::FakeTerminal &t) {
        // Drops whatever was written earlier, so the returned text belongs to this frame alone.
        t.take_output();
        dulm_render_streaming(&fb, nullptr, nullptr);
        return t.take_output();
    }
};

// In these colour sequences 38;2 introduces red, green and blue, and 38;5 a palette index. 132,
// 130 and 132 are what 128 becomes when cut to 5, 6 and 5 bits and widened by repeating the top
// bits: 16 gives 132 and 32 gives 130. Entry 244 of the usual 256-colour palette is grey 128.
const std::string kTrueGrey = "38;2;132;130;132", kPaletteGrey = "38;5;244";

// Colours go out as the environment says the terminal shows them, decided as terminal
// programs decide it: true colour where COLORTERM says so (inside GNU screen, which sets STY,
// too), the nearest palette entry everywhere else.
TEST_F(TerminalTest, TheEnvironmentDecidesWhetherColoursGoOutInTrueColour) {
    const char *screen = "4242.pts-1.host";
    // A null pointer stands for an unset variable. STY neither turns true colour on by itself nor
    // off when COLORTERM asks for it, and an empty COLORTERM counts as no request.
    const struct Case {
        const char *colorterm, *sty;
        bool true_colour;
    } cases[] = {
        {"truecolor", nullptr, true}, {"24bit", nullptr, true},     {nullptr, nullptr, false},
        {"", nullptr, false},         {"rxvt-xpm", nullptr, false}, {nullptr, screen, false},
        {"truecolor", screen, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.colorterm ? c.colorterm : "(unset)") + (c.sty ? " in screen" : ""));
        // Has to come before the preparation, which is when the environment is read.
        ScopedColourTerminal env(c.colorterm, c.sty);
        ASSERT_EQ(dulm_terminal_prepare(), 0);
        GreyFrame frame;
        // Two cases in a row may reach the same decision, and then an unchanged frame would be
        // skipped and hold no colour to look for.
        dulm_renderer_invalidate_all();
        const std::string out = frame.render(*term);
        EXPECT_NE(out.find(c.true_colour ? kTrueGrey : kPaletteGrey), std::string::npos) << out;
        // The other form must be absent too, so a frame mixing both fails.
        EXPECT_EQ(out.find(c.true_colour ? kPaletteGrey : kTrueGrey), std::string::npos) << out;
    }
}

// Each preparation decides again, as a program that changes its environment before it starts
// the engine expects. A changed decision repaints the next frame in the new form; a cell's
// key, and so what counts as changed, stays as it was; an unchanged one repaints nothing.
TEST_F(TerminalTest, APreparationDecidesAgainAndRepaintsWithTheSameCellKeys) {
    ScopedColourTerminal env("truecolor", nullptr);
    GreyFrame frame;
    ASSERT_EQ(dulm_terminal_prepare(), 0);
    EXPECT_NE(frame.render(*term).find(kTrueGrey), std::string::npos);
    const uint64_t key = dulm_cell_style_key(&frame.cells[0]);
    // Without COLORTERM the decision becomes the palette, but only once a preparation reads the
    // environment again.
    unsetenv("COLORTERM");
    setenv("STY", "4242.pts-1.host", 1);
    DulmRendererStats st{};
    frame.render(*term);
    dulm_renderer_get_last_stats(&st);
    EXPECT_EQ(st.rows_skipped, 1) << "nothing decides before the next preparation";
    ASSERT_EQ(dulm_terminal_prepare(), 0);
    const std::string out = frame.render(*term);
    dulm_renderer_get_last_stats(&st);
    // The cells are the same as before, so the full redraw comes from the changed decision alone.
    EXPECT_EQ(st.full_redraw, 1);
    EXPECT_NE(out.find(kPaletteGrey), std::string::npos) << out;
    // The key does not depend on the form in which colours are sent, so comparing cells by key
    // gives the same answer before and after the switch.
    EXPECT_EQ(dulm_cell_style_key(&frame.cells[0]), key);
    ASSERT_EQ(dulm_terminal_prepare(), 0);
    frame.render(*term);
    dulm_renderer_get_last_stats(&st);
    EXPECT_EQ(st.rows_skipped, 1) << "the same decision repaints nothing";
}

}  // namespace
