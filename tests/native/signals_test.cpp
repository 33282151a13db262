// The terminal's signal guard on a pseudo-terminal: which handlers it installs, what it puts
// back, and the noting of window-size signals (a program's own handler still runs). The exit
// handler itself, which ends the process, is checked end to end in tests/terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/posix_console.h"
#include "support/pty_pair.h"

namespace {

std::atomic<int> g_own_calls{0};
void own_handler(int) { g_own_calls.fetch_add(1); }

struct sigaction action_of(int sig) {
    struct sigaction a{};
    sigaction(sig, nullptr, &a);
    return a;
}

bool is_default(int sig) {
    const struct sigaction a = action_of(sig);
    return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_DFL;
}

void set_handler(int sig, void (*fn)(int)) {
    struct sigaction a{};
    a.sa_handler = fn;
    sigemptyset(&a.sa_mask);
    sigaction(sig, &a, nullptr);
}

class SignalGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_pty_pair(&master, &slave));
        con = std::make_unique<dulm::PosixConsole>(slave, slave);
        for (int sig : {SIGTERM, SIGHUP, SIGWINCH}) ASSERT_TRUE(is_default(sig));
    }
    void TearDown() override {
        con->release_signals();
        for (int sig : {SIGTERM, SIGHUP, SIGWINCH}) set_handler(sig, SIG_DFL);
        con.reset();
        close(slave);
        close(master);
    }
    void guard() {
        uint32_t word = 0;
        ASSERT_TRUE(con->get_input_mode(&word));
        con->guard_signals(word);
    }

    int master = -1;
    int slave = -1;
    std::unique_ptr<dulm::PosixConsole> con;
};

TEST_F(SignalGuardTest, OnlyDefaultExitActionsAreTakenAndReleaseGivesThemBack) {
    set_handler(SIGHUP, own_handler);  // the program chose what SIGHUP does
    guard();
    EXPECT_FALSE(is_default(SIGTERM));
    EXPECT_EQ(action_of(SIGHUP).sa_handler, own_handler);
    EXPECT_FALSE(is_default(SIGWINCH));
    guard();  // a second guard changes nothing
    con->release_signals();
    EXPECT_TRUE(is_default(SIGTERM));
    EXPECT_EQ(action_of(SIGHUP).sa_handler, own_handler);
    EXPECT_TRUE(is_default(SIGWINCH));
    con->release_signals();  // a second release neither
    EXPECT_TRUE(is_default(SIGTERM));
}

TEST_F(SignalGuardTest, AHandlerInstalledAfterTheGuardStaysAtRelease) {
    guard();
    set_handler(SIGTERM, own_handler);
    con->release_signals();
    EXPECT_EQ(action_of(SIGTERM).sa_handler, own_handler);
}

TEST_F(SignalGuardTest, WindowSizeSignalsAreNotedOnceAndTheProgramsHandlerStillRuns) {
    set_handler(SIGWINCH, own_handler);
    g_own_calls = 0;
    guard();
    EXPECT_FALSE(con->take_window_size_signal());
    raise(SIGWINCH);
    raise(SIGWINCH);
    EXPECT_TRUE(con->take_window_size_signal());
    EXPECT_FALSE(con->take_window_size_signal());
    EXPECT_EQ(g_own_calls.load(), 2);
    con->release_signals();
    EXPECT_EQ(action_of(SIGWINCH).sa_handler, own_handler);
    raise(SIGWINCH);
    EXPECT_FALSE(con->take_window_size_signal()) << "released: no longer noted";
    EXPECT_EQ(g_own_calls.load(), 3);
}

}  // namespace
