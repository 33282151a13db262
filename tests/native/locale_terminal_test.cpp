// The engine on a real pseudo-terminal whose locale is, or is not, UTF-8: the output follows
// the locale (UTF-8 where it names UTF-8, else ASCII, so a single-byte terminal shows every
// glyph in its own cell and the box stays whole), the probe measures no multi-byte sample a
// single-byte terminal would count wrongly, and typed bytes arrive as their letters.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "engine/dulm.h"
#include "platform/posix_console.h"
#include "support/patient_console.h"
#include "support/pty_far_end.h"
#include "support/pty_pair.h"
#include "support/scoped_locale.h"

namespace {

constexpr int kRows = 12;
constexpr int kCols = 40;

bool all_ascii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The first key the program's snapshots show (generous bound); has_event 0 for none.
DulmKeyEvent next_key(dulm_test::PtyFarEnd &far) {
    DulmKeyEvent key{};
    far.wait_until([&] {
        DulmInputEvent snap{};
        dulm_get_input_snapshot(&snap);
        if (snap.keyboard && snap.keyboard->has_event) key = *snap.keyboard;
        return key.has_event != 0;
    });
    return key;
}

TEST(LocaleTerminal, OutputProbeAndTypedBytesFollowTheLocale) {
    struct Case {
        const char *locale;
        bool utf8;
        std::string typed;  // "é" as the terminal sends it
    } cases[] = {{"C.UTF-8", true, "\xc3\xa9"}, {"de_DE.ISO-8859-1", false, "\xe9"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        ScopedLocale locale(c.locale);
        int master = -1, slave = -1;
        ASSERT_TRUE(open_pty_pair(&master, &slave));
        winsize ws{};
        ws.ws_row = kRows;
        ws.ws_col = kCols;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
        {
            dulm::PosixConsole terminal(slave, slave);
            dulm_test::PtyFarEnd far(master, kRows, kCols, c.utf8);
            PatientConsole console(terminal, far.answers());  // a late far end costs no time
            dulm::set_console(&console);
            dulm_destroy_registry();
            dulm_terminal_config_ensure_defaults();
            dulm_registry.terminal_config.encoding = 0;
            dulm_registry.terminal_config.probe_mode = 2;
            ASSERT_EQ(dulm_init(), 0);
            DulmTerminalInfo info{};
            dulm_terminal_get_info(&info);
            EXPECT_EQ(info.active_encoding, c.utf8 ? 1 : 2);
            EXPECT_EQ(info.unicode_output, c.utf8 ? 1 : 0);
            EXPECT_EQ(info.unicode_input, c.utf8 ? 1 : 0);
            const DulmTerminalProbe &tp = dulm_registry.terminal_probe;
            EXPECT_EQ(tp.cursor_report_ok, 1);
            EXPECT_EQ(tp.width_ok_cyrillic, c.utf8 ? 1 : 0) << "measured only in UTF-8";
            EXPECT_EQ(dulm_registry.render_policy.mode, c.utf8 ? 1 : 2);

            ASSERT_EQ(dulm_register_standart_builders(), 0);
            ASSERT_EQ(dulm_init_scene("main"), 0);
            ASSERT_EQ(dulm_select_scene("main"), 0);
            const int box = dulm_create_object("dulm", "BoxBuilder", "main", 1.0f, 0.5f, 0.0f, 0.0f);
            const int text = dulm_create_object("dulm", "TextBuilder", "main", 0.8f, 0.2f, 0.4f, 0.1f);
            ASSERT_GT(box, 0);
            ASSERT_GT(text, 0);
            ASSERT_EQ(dulm_set_buffer_parent("main", text, box), 0);
            ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(text),
                                         "caf\xc3\xa9 \xd0\x96 end"), 0);
            const size_t before = far.received().size();
            dulm_main_loop();
            int row = -1;
            ASSERT_TRUE(far.wait_until([&] {
                for (int r = 0; r < kRows; ++r)
                    if (far.row_text(r).find("end") != std::string::npos) row = r;
                return row >= 0;
            }));
            const std::string shown = far.row_text(row);
            EXPECT_EQ(far.cell_text(row, kCols - 1), "|") << "the border keeps its column: " << shown;
            EXPECT_EQ(far.cell_text(row, kCols - 2), " ") << shown;
            if (c.utf8) {
                EXPECT_NE(shown.find("caf\xc3\xa9 \xd0\x96 end"), std::string::npos) << shown;
            } else {
                EXPECT_TRUE(all_ascii(far.received().substr(before))) << "ASCII output only";
            }

            ASSERT_TRUE(far.type(c.typed));
            const DulmKeyEvent key = next_key(far);
            EXPECT_EQ(key.code, 0xE9) << "typed as its letter";
            EXPECT_STREQ(key.text, "\xc3\xa9");
            EXPECT_EQ(dulm_shutdown(), 0);
            dulm::set_console(nullptr);
        }
        close(slave);
        close(master);
    }
}

}  // namespace
