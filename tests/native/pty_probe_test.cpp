// The terminal probe on a real pseudo-terminal whose far end is an emulator that answers
// every cursor request with where its cursor stands. A program that printed a few
// characters first, or a frame whose last write ended on row 1, leaves the cursor there
// when the first request comes, and the answer reads like F3 held with modifiers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "platform/posix_console.h"
#include "support/patient_console.h"
#include "support/pty_pair.h"
#include "support/scoped_locale.h"
#include "support/vterm_screen.h"

namespace {

constexpr int kRows = 24;
constexpr int kCols = 80;

// The far end: everything the engine writes goes through the emulator, and each request
// is answered from the emulator's cursor at that point of the stream.
class EmulatedTerminal {
public:
    EmulatedTerminal(int master, std::string_view shown_before)
        : master_(master), screen_(kRows, kCols) {
        screen_.feed(shown_before);
        thread_ = std::thread([this] { run(); });
    }
    ~EmulatedTerminal() {
        stop_ = true;
        thread_.join();
    }
    EmulatedTerminal(const EmulatedTerminal &) = delete;
    EmulatedTerminal &operator=(const EmulatedTerminal &) = delete;

    const std::atomic<int> &answers() const { return answers_; }

    // The rows of the answers given so far, one digit each (rows above 9 as '+').
    std::string answered_rows() {
        std::string rows;
        for (int i = 0; i < answers_.load() && i < kKeptRows; ++i) rows += rows_[i].load();
        return rows;
    }

private:
    static constexpr int kKeptRows = 64;

    void run() {
        std::string pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            pending.append(buf, size_t(n));
            for (size_t at; (at = pending.find("\x1b[6n")) != std::string::npos;) {
                screen_.feed(saves_as_dec(pending.substr(0, at + 4)));
                pending.erase(0, at + 4);
                answer();
            }
        }
    }
    // The emulator takes "ESC [ s" for setting margins, which homes the cursor; a terminal
    // without margins mode saves the cursor, as "ESC 7" does ("ESC [ u" and "ESC 8" alike).
    static std::string saves_as_dec(std::string bytes) {
        for (auto [from, to] : {std::pair{"\x1b[s", "\x1b" "7"}, std::pair{"\x1b[u", "\x1b" "8"}}) {
            for (size_t at; (at = bytes.find(from)) != std::string::npos;) bytes.replace(at, 3, to);
        }
        return bytes;
    }
    void answer() {
        const int row = screen_.cursor_row() + 1;
        char reply[32];
        const int len = std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", row,
                                      screen_.cursor_col() + 1);
        const int i = answers_.load();
        if (i < kKeptRows) rows_[i] = row <= 9 ? char('0' + row) : '+';
        if (write(master_, reply, size_t(len)) != len) stop_ = true;
        answers_ = i + 1;  // counted once written: the console's clock waits for it
    }

    int master_;
    dulm_test::VtermScreen screen_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answers_{0};
    std::atomic<char> rows_[kKeptRows]{};
    std::thread thread_;
};

bool open_pty(int *master, int *slave) {
    if (!open_pty_pair(master, slave)) return false;
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    return ioctl(*master, TIOCSWINSZ, &ws) == 0;
}

void expect_a_whole_probe(const char *when) {
    SCOPED_TRACE(when);
    const DulmTerminalProbe &tp = dulm_registry.terminal_probe;
    EXPECT_EQ(tp.cursor_report_ok, 1);
    EXPECT_EQ(tp.width_ok_latin, 1);
    EXPECT_EQ(tp.width_ok_cyrillic, 1);
    EXPECT_EQ(tp.width_ok_box, 1);
    EXPECT_EQ(tp.width_ok_cjk, 1);
    EXPECT_EQ(dulm_registry.render_policy.box_ok, 1) << "box drawing is not replaced";
    EXPECT_EQ(dulm_registry.render_policy.wide_ok, 1) << "wide glyphs are not replaced";
}

TEST(PtyProbe, TheAnswerFromRowOneCountsAtInitAndAtEveryProbeAgain) {
    ScopedLocale locale("C.UTF-8");  // the samples past ASCII are measured in UTF-8 only
    int master = -1, slave = -1;
    ASSERT_TRUE(open_pty(&master, &slave));
    {
        dulm::PosixConsole terminal(slave, slave);
        EmulatedTerminal far_end(master, "abcd");  // printed before init: row 1, column 5
        PatientConsole console(terminal, far_end.answers());
        dulm::set_console(&console);
        struct Uninstall {  // a failed assertion leaves no engine on this console behind
            ~Uninstall() {
                dulm_shutdown();
                dulm::set_console(nullptr);
            }
        } uninstall;
        dulm_destroy_registry();
        dulm_terminal_config_ensure_defaults();
        dulm_registry.terminal_config.encoding = 0;
        dulm_registry.terminal_config.probe_mode = 2;
        ASSERT_EQ(dulm_init(), 0);
        ASSERT_EQ(far_end.answered_rows().substr(0, 1), "1") << "the first answer is from row 1";
        expect_a_whole_probe("at init");

        // With the input thread running, a probe again after a write that ended on row 1.
        const std::string_view title = "\x1b[1;9Htitle";
        ASSERT_TRUE(console.write_output(title.data(), title.size()));
        ASSERT_TRUE(console.wait_until_answered()) << "every request of init is answered";
        const size_t before = far_end.answered_rows().size();
        ASSERT_EQ(dulm_terminal_config_set_encoding(0), 0);
        ASSERT_EQ(far_end.answered_rows().substr(before, 1), "1");
        expect_a_whole_probe("probe again");
        EXPECT_EQ(dulm_terminal_probe(), DULM_OK);
        EXPECT_EQ(dulm::input_queued_keys(), 0) << "no answer reached the program as a key";

        EXPECT_EQ(dulm_shutdown(), 0);
        dulm::set_console(nullptr);
    }
    close(slave);
    close(master);
}

}  // namespace
