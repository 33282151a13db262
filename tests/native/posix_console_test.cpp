// The real console on a pseudo-terminal: mode words and their exact restore, mouse
// tracking, decoding of what the terminal sends, output, size, code pages, and the input
// thread started and stopped on it; and on descriptors that are no terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "platform/posix_console.h"
#include "support/pty_pair.h"
#include "support/scoped_locale.h"
#include "support/watched_console.h"

using namespace dulm;

namespace {

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_pty_pair(&master, &slave));
        ASSERT_EQ(tcgetattr(slave, &original), 0);
        con = std::make_unique<PosixConsole>(slave, slave);
    }
    void TearDown() override {
        dulm_stop_input_listening();
        set_console(nullptr);
        con.reset();
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }

    std::string from_terminal() { return read_until_quiet(master); }
    void type(const std::string &bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // Waits and reads until n records came or a generous limit passed.
    std::vector<InputRecord> records(size_t n) {
        std::vector<InputRecord> got;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < n && std::chrono::steady_clock::now() < limit) {
            if (con->wait_input(10) <= 0) continue;
            InputRecord buf[64];
            int k = con->read_input(buf, 64);
            for (int i = 0; i < k; ++i) got.push_back(buf[i]);
        }
        return got;
    }
    // The input thread switches the terminal as it starts.
    bool wait_for_raw_mode() {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < limit) {
            if (!(current().c_lflag & ICANON)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    termios current() {
        termios t;
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t;
    }

    int master = -1;
    int slave = -1;
    termios original{};
    std::unique_ptr<PosixConsole> con;
};

TEST_F(PtyTest, ModeWordFollowsTermiosAndRestoresItExactly) {
    EXPECT_TRUE(con->stdin_is_tty());
    EXPECT_TRUE(con->stdout_is_tty());
    uint32_t saved = 0;
    ASSERT_TRUE(con->get_input_mode(&saved));
    EXPECT_EQ(saved & (kInputProcessed | kInputLine | kInputEcho | kInputMouse),
              kInputProcessed | kInputLine | kInputEcho);

    ASSERT_TRUE(con->set_input_mode(0x98));
    termios raw = current();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(from_terminal(), kMouseOn);
    uint32_t now = 0;
    ASSERT_TRUE(con->get_input_mode(&now));
    EXPECT_EQ(now, 0x98u);

    ASSERT_TRUE(con->set_input_mode(saved));
    EXPECT_TRUE(same_termios(current(), original));
    EXPECT_EQ(from_terminal(), kMouseOff);

    // A word that was never read is mapped bit by bit.
    ASSERT_TRUE(con->set_input_mode(kInputLine | kInputEcho));
    termios mapped = current();
    EXPECT_TRUE(mapped.c_lflag & ICANON);
    EXPECT_TRUE(mapped.c_lflag & ECHO);
    EXPECT_FALSE(mapped.c_lflag & ISIG);
    EXPECT_EQ(from_terminal(), "");
    ASSERT_TRUE(con->set_input_mode(saved));
    EXPECT_TRUE(same_termios(current(), original));
}

TEST_F(PtyTest, MouseBitAloneSwitchesTrackingWhileInputStaysRaw) {
    uint32_t saved = 0;
    ASSERT_TRUE(con->get_input_mode(&saved));
    struct Step {
        uint32_t word;
        const char *sent;
    };
    const Step steps[] = {{0x88, ""}, {0x98, kMouseOn}, {0x98, ""}, {0x88, kMouseOff}};
    for (const Step &s : steps) {
        ASSERT_TRUE(con->set_input_mode(s.word));
        EXPECT_FALSE(current().c_lflag & (ICANON | ECHO | ISIG)) << std::hex << s.word;
        EXPECT_EQ(from_terminal(), s.sent) << std::hex << s.word;
    }
    ASSERT_TRUE(con->set_input_mode(saved));
    EXPECT_TRUE(same_termios(current(), original));
}

TEST_F(PtyTest, DecodesWhatTheTerminalSends) {
    ASSERT_TRUE(con->set_input_mode(0x98));
    from_terminal();
    type("a\r\x03\x1b[A\x1b[<0;3;4M");
    std::vector<InputRecord> got = records(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].key.unit, 'a');
    EXPECT_EQ(got[1].key.unit, 13);  // Enter stays CR
    EXPECT_EQ(got[2].key.unit, 3);   // Ctrl+C is a key, not a signal
    EXPECT_EQ(got[3].key.virtual_key, kVkUp);
    ASSERT_EQ(got[4].kind, RecordKind::Mouse);
    EXPECT_EQ(got[4].mouse.x, 2);
    EXPECT_EQ(got[4].mouse.y, 3);

    // A key, then a lone ESC that becomes a key after its time-out.
    type("\x1b[B\x1b");
    got = records(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].key.virtual_key, kVkDown);
    EXPECT_EQ(got[1].key.unit, 27);

    // A cursor report comes as its own record.
    type("\x1b[7;9R");
    got = records(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, RecordKind::CursorReport);
    EXPECT_EQ(got[0].cursor.row, 7);
    EXPECT_EQ(got[0].cursor.col, 9);
    int32_t row = 0, col = 0;
    ASSERT_TRUE(con->take_cursor_report(&row, &col));
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 9);
    EXPECT_FALSE(con->take_cursor_report(&row, &col));
}

TEST_F(PtyTest, ReadNeverBlocks) {
    InputRecord buf[64];
    EXPECT_EQ(con->wait_input(5), 0);
    EXPECT_EQ(con->read_input(buf, 64), 0);
    EXPECT_EQ(con->read_input(buf, 0), 0);
}

TEST_F(PtyTest, OutputSizeAndCodePages) {
    std::string big(100000, 'x');
    std::thread reader([&] {
        size_t total = 0;
        char buf[4096];
        while (total < big.size()) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            total += (size_t)n;
        }
        EXPECT_EQ(total, big.size());
    });
    // Raw output so the line discipline passes every byte unchanged; a non-blocking
    // descriptor, so a full terminal buffer makes writes come back short or refused.
    termios t = current();
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    ASSERT_EQ(fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_TRUE(con->write_output(big.data(), big.size()));
    reader.join();
    EXPECT_TRUE(con->write_output(nullptr, 0));

    winsize ws{};
    ws.ws_col = 132;
    ws.ws_row = 43;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    int w = 0, h = 0;
    ASSERT_TRUE(con->window_size(&w, &h));
    EXPECT_EQ(w, 132);
    EXPECT_EQ(h, 43);

    uint32_t out_mode = 0;
    ASSERT_TRUE(con->get_output_mode(&out_mode));
    ASSERT_TRUE(con->set_output_mode(out_mode | kOutputVirtualTerminal));
    ASSERT_TRUE(con->get_output_mode(&out_mode));
    EXPECT_TRUE(out_mode & kOutputVirtualTerminal);
}

// The terminal speaks its locale's encoding: the code pages are the locale's, only that one
// can be set, and typed bytes are decoded in it (Latin-1 bytes as their letters where the
// locale is not UTF-8; control codes 0x80 to 0x9F as nothing).
TEST_F(PtyTest, CodePagesAndTypedBytesFollowTheLocale) {
    termios t = current();
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    struct Case {
        const char *locale;
        uint32_t cp;
        std::string typed, units;  // units: UTF-16 of the key records, as hex
    } cases[] = {
        {"C.UTF-8", kCodePageUtf8, "\xc3\xa9\xd0\x96", "e9 416"},
        {"en_US.utf8", kCodePageUtf8, "\xc3\xa9", "e9"},
        {"de_DE.ISO-8859-1", 20127, "\xe9\x85\xc3\xa9", "e9 c3 a9"},
        {"C", 20127, "\xe9" "a", "e9 61"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        ScopedLocale locale(c.locale);
        EXPECT_EQ(con->get_output_code_page(), c.cp);
        EXPECT_EQ(con->get_input_code_page(), c.cp);
        EXPECT_EQ(con->set_output_code_page(kCodePageUtf8), c.cp == kCodePageUtf8);
        EXPECT_EQ(con->set_input_code_page(kCodePageUtf8), c.cp == kCodePageUtf8);
        EXPECT_TRUE(con->set_output_code_page(c.cp));
        EXPECT_TRUE(con->set_input_code_page(c.cp));
        EXPECT_FALSE(con->set_input_code_page(437));
        ASSERT_EQ(write(master, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
        std::string units;
        InputRecord buf[16];
        for (int pass = 0; pass < 1000 && units.size() < c.units.size(); ++pass) {
            if (con->wait_input(10) <= 0) continue;
            const int n = con->read_input(buf, 16);
            for (int i = 0; i < n; ++i) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%s%x", units.empty() ? "" : " ", buf[i].key.unit);
                units += hex;
            }
        }
        EXPECT_EQ(units, c.units);
    }
}

TEST(PosixConsoleLocale, CodePageFollowsTheLocale) {
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char *v = getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
        unsetenv(names[i]);
    }
    struct Case {
        const char *lc_all, *lang;
        uint32_t cp;
    } cases[] = {{nullptr, "en_US.UTF-8", kCodePageUtf8}, {nullptr, "de_DE.utf8", kCodePageUtf8},
                 {"C", "en_US.UTF-8", 20127}, {nullptr, nullptr, 20127}};
    for (const Case &c : cases) {
        if (c.lc_all) setenv("LC_ALL", c.lc_all, 1); else unsetenv("LC_ALL");
        if (c.lang) setenv("LANG", c.lang, 1); else unsetenv("LANG");
        PosixConsole con(0, 1);
        EXPECT_EQ(con.get_output_code_page(), c.cp) << (c.lang ? c.lang : "-");
        EXPECT_EQ(con.get_input_code_page(), c.cp);
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i]) setenv(names[i], saved[i].c_str(), 1); else unsetenv(names[i]);
    }
}

TEST(PosixConsolePipe, NoTerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        PosixConsole con(fds[0], fds[1]);
        EXPECT_FALSE(con.stdin_is_tty());
        EXPECT_FALSE(con.stdout_is_tty());
        uint32_t mode;
        EXPECT_FALSE(con.get_input_mode(&mode));
        EXPECT_FALSE(con.set_input_mode(0x98));
        EXPECT_FALSE(con.get_output_mode(&mode));
        EXPECT_FALSE(con.set_output_code_page(kCodePageUtf8));
        int w, h;
        EXPECT_FALSE(con.window_size(&w, &h));

        // Bytes through a pipe decode as from a terminal; the end of input then reads
        // as a quiet console.
        ASSERT_TRUE(con.write_output("q\x1b[C", 4));
        close(fds[1]);
        fds[1] = -1;
        InputRecord buf[64];
        ASSERT_EQ(con.wait_input(10), 1);
        ASSERT_EQ(con.read_input(buf, 64), 2);
        EXPECT_EQ(buf[0].key.unit, 'q');
        EXPECT_EQ(buf[1].key.virtual_key, kVkRight);
        for (int i = 0; i < 3; ++i) {
            con.wait_input(1);
            EXPECT_EQ(con.read_input(buf, 64), 0);
        }
        EXPECT_EQ(con.wait_input(1), 0);
    }
    close(fds[0]);
}

// The fake clock of the console below: it moves only when a test moves it.
uint64_t g_fake_ms = 1000;
uint64_t fake_clock() { return g_fake_ms; }

// Key records as text: printable units as themselves, others as <u+XXXX>, keys without a
// unit as <vk N>.
std::string keys_as_text(const std::vector<InputRecord> &records) {
    std::string s;
    char tag[32];
    for (const InputRecord &r : records) {
        if (r.kind != RecordKind::Key) continue;
        if (r.key.unit >= 0x20 && r.key.unit < 0x7F) {
            s += char(r.key.unit);
            continue;
        }
        if (r.key.unit != 0) std::snprintf(tag, sizeof tag, "<u+%04X>", unsigned(r.key.unit));
        else std::snprintf(tag, sizeof tag, "<vk %u>", unsigned(r.key.virtual_key));
        s += tag;
    }
    return s;
}

// Everything the console decodes from what is left in the pipe.
void read_all(PosixConsole &con, std::vector<InputRecord> &got) {
    InputRecord buf[64];
    for (int n; (n = con.read_input(buf, 64)) > 0;) got.insert(got.end(), buf, buf + n);
}

// A read takes at most 256 bytes: a paste whose key sequence or letter straddles that bound
// has the rest of it read later, maybe long after (the reader holds back while the program's
// queue is full). The rest was waiting all along, so no time-out cuts the sequence in two.
// A sequence whose rest truly comes late is still ended by its time-out.
TEST(PosixConsolePipe, ASequenceCutByTheReadBoundWaitsForItsRestHoweverLate) {
    ScopedLocale locale("C.UTF-8");
    const std::string x255(255, 'x'), x254(254, 'x');
    struct Case {
        const char *name;
        std::string first, later;  // later: written only after the clock moved
        std::string keys;
    } cases[] = {
        {"Esc [ A cut after Esc", x255 + "\x1b[A", "", x255 + "<vk 38>"},
        {"Esc [ A cut after [", x254 + "\x1b[A", "", x254 + "<vk 38>"},
        {"a two-byte letter", x255 + "\xc3\xa9", "", x255 + "<u+00E9>"},
        {"a four-byte emoji", x254 + "\xf0\x9f\x99\x82", "", x254 + "<u+D83D><u+DE42>"},
        {"Esc typed alone, [ A long after", "q\x1b", "[A", "q<u+001B>[A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        {
            PosixConsole con(fds[0], fds[1], fake_clock);
            ASSERT_EQ(write(fds[1], c.first.data(), c.first.size()), ssize_t(c.first.size()));
            std::vector<InputRecord> got;
            InputRecord one;
            ASSERT_EQ(con.read_input(&one, 1), 1);  // one read of at most 256 bytes
            got.push_back(one);
            g_fake_ms += 1000;  // the reader came back long after the time-out
            if (!c.later.empty()) {
                read_all(con, got);
                ASSERT_EQ(write(fds[1], c.later.data(), c.later.size()), ssize_t(c.later.size()));
            }
            read_all(con, got);
            EXPECT_EQ(keys_as_text(got), c.keys);
        }
        close(fds[0]);
        close(fds[1]);
    }
}

// Polls snapshots for key codes until n came or a generous limit passed.
std::vector<int32_t> snapshot_codes(size_t n) {
    std::vector<int32_t> codes;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (codes.size() < n && std::chrono::steady_clock::now() < limit) {
        DulmInputEvent ev;
        dulm_get_input_snapshot(&ev);
        if (ev.keyboard->has_event) {
            codes.push_back(ev.keyboard->code);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return codes;
}

TEST_F(PtyTest, ThreadOnTheTerminal) {
    set_console(con.get());
    input_clear_rings();
    for (int round = 0; round < 2; ++round) {
        dulm_listen_input();
        ASSERT_TRUE(wait_for_raw_mode());
        type("x\x1b[H");
        EXPECT_EQ(snapshot_codes(2), (std::vector<int32_t>{'x', 36})) << round;
        EXPECT_NE(dulm_stop_input_listening(), 0);
        EXPECT_TRUE(same_termios(current(), original)) << round;
        EXPECT_EQ(from_terminal(), std::string(kMouseOn) + kMouseOff) << round;
    }
}

// Polls a condition until it holds or a generous limit passed.
template <class Condition>
bool eventually(Condition holds) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// CPU time the input thread takes in one second with nothing to read. A thread that waits
// out its passes takes a few milliseconds; one that spins takes most of the second, even
// on a busy machine.
constexpr double kIdleCpuLimitMs = 150;
double idle_second_cpu_ms(const WatchedConsole &watched) {
    const double before = watched.waiter_cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return watched.waiter_cpu_ms() - before;
}

// Stopping ends the thread, and soon: it sees the request within one pass.
void expect_prompt_stop() {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dulm_stop_input_listening(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(dulm_stop_input_listening(), 0) << "the thread has ended";
}

TEST_F(PtyTest, ThreadStopsAfterTheTerminalHungUp) {
    WatchedConsole watched(*con);
    set_console(&watched);
    uint32_t before = 0;
    ASSERT_TRUE(con->get_input_mode(&before));
    dulm_listen_input();
    ASSERT_TRUE(wait_for_raw_mode());
    type("x");
    ASSERT_EQ(snapshot_codes(1), std::vector<int32_t>{'x'}) << "the thread reads the terminal";
    from_terminal();

    close(master);  // the terminal hangs up
    master = -1;
    // The console finds the input gone and reads no more; the thread waits out every pass.
    ASSERT_TRUE(eventually([&] { return con->input_gone(); }));
    const int reads = watched.reads(), waits = watched.waits();
    EXPECT_LT(idle_second_cpu_ms(watched), kIdleCpuLimitMs);
    EXPECT_EQ(watched.reads(), reads);
    EXPECT_GT(watched.waits(), waits) << "the thread still runs its passes";
    EXPECT_FALSE(con->write_output("x", 1)) << "lost output is reported";
    DulmInputEvent ev;
    dulm_get_input_snapshot(&ev);
    EXPECT_EQ(ev.keyboard->has_event, 0);

    expect_prompt_stop();
    // The thread still asked for the mode it found, though a terminal that is gone keeps
    // no settings to restore.
    EXPECT_EQ(watched.last_mode_set(), before);
}

TEST(PosixConsoleNoTerminal, ThreadStopsReadingAtTheEndOfInput) {
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    {
        PosixConsole con(in, out);
        WatchedConsole watched(con);
        set_console(&watched);
        dulm_listen_input();
        ASSERT_TRUE(eventually([&] { return con.input_gone(); }));
        const int reads = watched.reads();
        EXPECT_LT(idle_second_cpu_ms(watched), kIdleCpuLimitMs);
        EXPECT_EQ(watched.reads(), reads);
        expect_prompt_stop();
        set_console(nullptr);
    }
    close(in);
    close(out);
}

}  // namespace
