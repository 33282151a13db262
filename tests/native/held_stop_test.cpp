// The held stop: held at its start, discarded by each continue sent to the process, held
// again on demand, gone once ended; letting it act stops the process exactly while it is
// held, as SIGTSTP stops it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/held_stop.h"

namespace {

TEST(HeldStop, EachContinueDiscardsItUntilItIsHeldAgain) {
    ASSERT_TRUE(dulm::start_held_stop());
    EXPECT_EQ(dulm::stop_is_held(), 1);
    for (int round = 0; round < 3; ++round) {
        kill(getpid(), SIGCONT);  // the process runs: a continue's only trace is the discard
        EXPECT_EQ(dulm::stop_is_held(), 0) << round;
        dulm::hold_stop();
        EXPECT_EQ(dulm::stop_is_held(), 1) << round;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)  // a forked process has no holding thread of its own
        _exit(dulm::stop_is_held() == -1 && !dulm::let_held_stop_act() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    dulm::end_held_stop();
    EXPECT_EQ(dulm::stop_is_held(), -1);
    dulm::hold_stop();  // without the thread: nothing is sent
    EXPECT_EQ(dulm::stop_is_held(), -1);
    EXPECT_FALSE(dulm::let_held_stop_act());
}

// The child's steps; 0 when each went as it should. Its own process group under the test's
// keeps job control, so a stop stops it.
int stop_while_held_and_not_after_a_continue() {
    if (setpgid(0, 0) != 0) return 10;
    signal(SIGTSTP, SIG_DFL);
    if (!dulm::start_held_stop()) return 11;
    if (!dulm::let_held_stop_act()) return 12;  // stops here until the test continues it
    if (dulm::stop_is_held() != 0) return 13;   // the stop took it
    dulm::hold_stop();
    kill(getpid(), SIGCONT);  // discards it: letting it act now does nothing
    if (!dulm::let_held_stop_act()) return 14;
    dulm::end_held_stop();
    return 0;
}

TEST(HeldStop, LettingItActStopsTheProcessOnlyWhileNoContinueCameSinceItWasHeld) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(stop_while_held_and_not_after_a_continue());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "stopped again after the continue";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
