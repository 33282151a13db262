// The terminal's signal guard on a pseudo-terminal: which handlers it installs, what it puts
// back, the noting of window-size signals (a program's own handler still runs), and the
// continue handler preparing the terminal again. The exit and stop handlers, which end or
// stop the process, are checked end to end in tests/terminal; a stop the kernel discards is
// checked here in a child of its own session, and bursts of continues and stops in a child
// whose own threads take signals too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/held_stop.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "platform/posix_console.h"
#include "support/pty_pair.h"

namespace {

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[999;1H\x1b[?25h";
constexpr int kGuarded[] = {SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};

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
        for (int sig : kGuarded) set_handler(sig, SIG_DFL);
    }
    void TearDown() override {
        con->release_signals();
        for (int sig : kGuarded) set_handler(sig, SIG_DFL);
        con.reset();
        close(slave);
        close(master);
    }
    void guard() {
        uint32_t word = 0;
        ASSERT_TRUE(con->get_input_mode(&word));
        con->guard_signals(word);
    }
    termios current() {
        termios t{};
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t;
    }
    std::string from_terminal() { return read_until_quiet(master); }

    int master = -1;
    int slave = -1;
    std::unique_ptr<dulm::PosixConsole> con;
};

// SIGTERM, SIGHUP and SIGTSTP are taken only where the program left the default action;
// SIGCONT and SIGWINCH always (the program's handler still runs after ours).
TEST_F(SignalGuardTest, OnlyDefaultExitAndStopActionsAreTakenAndReleaseGivesThemBack) {
    for (int chosen : {SIGHUP, SIGTSTP}) {
        set_handler(chosen, own_handler);  // the program chose what this signal does
        guard();
        for (int sig : kGuarded) {
            if (sig == chosen) {
                EXPECT_EQ(action_of(sig).sa_handler, own_handler) << sig;
            } else {
                EXPECT_FALSE(is_default(sig)) << sig;
            }
        }
        guard();  // a second guard changes nothing
        con->release_signals();
        for (int sig : kGuarded) {
            if (sig == chosen) {
                EXPECT_EQ(action_of(sig).sa_handler, own_handler) << sig;
            } else {
                EXPECT_TRUE(is_default(sig)) << sig;
            }
        }
        con->release_signals();  // a second release neither
        EXPECT_TRUE(is_default(SIGTERM));
        set_handler(chosen, SIG_DFL);
    }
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

// A continue puts the input mode word set last on the terminal again (whatever a stop or the
// shell left there), switches mouse tracking back on and is noted once for the next frame.
TEST_F(SignalGuardTest, AContinuePreparesTheTerminalAgainAndIsNotedOnce) {
    set_handler(SIGCONT, own_handler);
    g_own_calls = 0;
    const termios cooked = current();
    guard();
    ASSERT_TRUE(con->set_input_mode(0x98));  // as the input thread sets it: raw, mouse on
    const termios raw = current();
    ASSERT_FALSE(same_termios(raw, cooked));
    ASSERT_EQ(from_terminal(), kMouseOn);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);  // as the shell had it while stopped

    raise(SIGCONT);
    EXPECT_TRUE(same_termios(current(), raw));
    EXPECT_EQ(from_terminal(), kMouseOn);
    EXPECT_TRUE(con->take_continue_signal());
    EXPECT_FALSE(con->take_continue_signal());
    EXPECT_EQ(g_own_calls.load(), 1);

    con->release_signals();
    EXPECT_EQ(action_of(SIGCONT).sa_handler, own_handler);
    raise(SIGCONT);
    EXPECT_FALSE(con->take_continue_signal()) << "released: no longer noted";
    EXPECT_EQ(g_own_calls.load(), 2);
}

// What the child of StopThatTheKernelDiscards found; 0 when all was right.
int stop_in_orphaned_group(int slave) {
    if (setsid() < 0) return 10;  // its own session: the process group has no job control
    dulm::PosixConsole con(slave, slave);
    uint32_t cooked = 0;
    if (!con.get_input_mode(&cooked)) return 11;
    con.guard_signals(cooked);
    if (!con.set_input_mode(0x98)) return 12;
    termios raw{};
    if (tcgetattr(slave, &raw) != 0) return 13;
    if (con.take_continue_signal()) return 14;
    raise(SIGTSTP);  // discarded after the handler's restore: no stop, no continue
    termios after{};
    if (tcgetattr(slave, &after) != 0 || !same_termios(after, raw)) return 15;
    if (!con.take_continue_signal()) return 16;
    con.set_input_mode(cooked);
    con.release_signals();
    return 0;
}

// A stop the kernel discards (an orphaned process group) restores the terminal and prepares
// it again at once, as a continue would.
TEST_F(SignalGuardTest, AStopTheKernelDiscardsPreparesTheTerminalAgainAtOnce) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(stop_in_orphaned_group(slave));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child stopped: its process group was not orphaned";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string sent = from_terminal();
    const std::string expected = std::string(kMouseOn) + kMouseOff + kLeaveScreen + kMouseOn +
                                 kMouseOff;
    EXPECT_EQ(sent, expected);
}

// A release begun on another thread while the stop handler is inside: the hook lets the
// release run up to the stop's put-back (the window-size signal is put back before it) and
// only then lets the handler end.
std::atomic<bool> g_release_go{false};
void release_meets_the_stop_handler() {
    g_release_go.store(true);
    while (!is_default(SIGWINCH)) sched_yield();
}

// What the child of AReleaseDuringTheStopHandlerPutsTheDefaultBack found; 0 when all was
// right. Its own session: the kernel discards the stop after the handler's restore.
int release_while_the_stop_handler_runs(int slave) {
    if (setsid() < 0) return 10;
    dulm::PosixConsole con(slave, slave);
    uint32_t cooked = 0;
    if (!con.get_input_mode(&cooked)) return 11;
    con.guard_signals(cooked);
    if (is_default(SIGTSTP) || dulm::stop_is_held() != 1) return 12;
    std::thread releaser([&con] {
        while (!g_release_go.load()) sched_yield();
        con.release_signals();
    });
    dulm::set_stop_handler_hook(release_meets_the_stop_handler);
    raise(SIGTSTP);
    releaser.join();
    dulm::set_stop_handler_hook(nullptr);
    if (!is_default(SIGTSTP)) return 13;  // the handler left no action of ours behind
    if (dulm::stop_is_held() != -1) return 14;
    con.guard_signals(cooked);  // a later guard finds the default and holds the stop again
    if (is_default(SIGTSTP) || dulm::stop_is_held() != 1) return 15;
    con.release_signals();
    return is_default(SIGTSTP) && dulm::stop_is_held() == -1 ? 0 : 16;
}

// Shutdown's release of the signals while a stop handler runs puts SIGTSTP's default back,
// and the next guard takes it again with a held stop behind it.
TEST_F(SignalGuardTest, AReleaseDuringTheStopHandlerPutsTheDefaultBack) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(release_while_the_stop_handler_runs(slave));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child stopped: its process group was not orphaned";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the child of TheProgramsOwnContinueHandlerRunsOnceAfterAStop found; 0 when all was
// right. Its one thread takes the stop and, once continued, the continue after it.
int stop_with_own_continue_handler(dulm::PosixConsole &con) {
    if (setpgid(0, 0) != 0) return 10;  // a process group under the test's: a stop stops it
    set_handler(SIGCONT, own_handler);
    g_own_calls = 0;
    uint32_t cooked = 0;
    if (!con.get_input_mode(&cooked)) return 11;
    con.guard_signals(cooked);
    raise(SIGTSTP);  // stops here until the test continues it
    if (g_own_calls.load() != 1) return 20 + g_own_calls.load();
    if (!con.take_continue_signal()) return 12;
    con.release_signals();
    return 0;
}

// The continue that ends a stop reaches the program's own handler: the stop handler, ending
// while it is pending, leaves it to the continue handler.
TEST_F(SignalGuardTest, TheProgramsOwnContinueHandlerRunsOnceAfterAStop) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(stop_with_own_continue_handler(*con));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

sigset_t g_thread_mask;
void *read_thread_mask(void *) {
    pthread_sigmask(SIG_BLOCK, nullptr, &g_thread_mask);
    return nullptr;
}

// An engine thread leaves the signals from outside to the program's threads, so a continue
// that comes while a stop's handler runs waits for it rather than running beside it; faults
// and the terminal's stops for a read or write from the background stay deliverable.
TEST(EngineThreads, StartWithTheSignalsFromOutsideBlocked) {
    DulmThread t{};
    ASSERT_EQ(dulm_thread_start(&t, read_thread_mask, nullptr), 0);
    dulm_thread_join(&t);
    for (int sig : {SIGCONT, SIGTSTP, SIGWINCH, SIGTERM, SIGHUP, SIGINT})
        EXPECT_EQ(sigismember(&g_thread_mask, sig), 1) << sig;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGTTIN, SIGTTOU})
        EXPECT_EQ(sigismember(&g_thread_mask, sig), 0) << sig;
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGCONT), 0) << "the starting thread's mask is as it was";
}

// A program whose own threads take signals: the main thread and kProgramThreads more, each
// counting its turns in memory the test shares, with the console guarded and prepared. The
// threads stay runnable (they yield between turns), so one of them takes each signal at once
// and the handlers meet in every order.
constexpr int kProgramThreads = 8;
constexpr int kBursts = 2000;

struct Turns {
    std::atomic<uint64_t> of[kProgramThreads + 1];
};

void *count_turns(void *count) {
    for (;;) {
        static_cast<std::atomic<uint64_t> *>(count)->fetch_add(1);
        sched_yield();
    }
}

[[noreturn]] void run_counting_program(int slave, Turns *turns) {
    setpgid(0, 0);  // a process group under the test's: a stop stops it
    dulm::PosixConsole con(slave, slave);
    uint32_t cooked = 0;
    if (!con.get_input_mode(&cooked)) _exit(11);
    con.guard_signals(cooked);
    if (!con.set_input_mode(0x98)) _exit(12);
    for (int i = 1; i <= kProgramThreads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, count_turns, &turns->of[i]) != 0) _exit(13);
    }
    count_turns(&turns->of[0]);
    _exit(14);
}

class CountingProgram {
public:
    CountingProgram() {
        EXPECT_TRUE(open_pty_pair(&master_, &slave_));
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        void *shared = mmap(nullptr, sizeof(Turns), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(shared, MAP_FAILED);
        turns_ = new (shared) Turns{};
        pid_ = fork();
        if (pid_ == 0) run_counting_program(slave_, turns_);
    }
    ~CountingProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        munmap(turns_, sizeof(Turns));
        close(slave_);
        close(master_);
    }
    pid_t pid() const { return pid_; }
    termios terminal() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // Waits until every thread counted a turn after `since` (each has run the program's own
    // code since, so no handler that began before is still running); false once the
    // program is seen stopped or has ended.
    bool each_thread_turns(const uint64_t (&since)[kProgramThreads + 1]) {
        for (;;) {
            bool all = true;
            for (int i = 0; i <= kProgramThreads; ++i) all = all && turns_->of[i].load() > since[i];
            if (all) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG | WUNTRACED) != 0) return false;
            char drained[4096];
            while (read(master_, drained, sizeof drained) > 0) {
            }
            sched_yield();
        }
    }
    void turns_now(uint64_t (&now)[kProgramThreads + 1]) const {
        for (int i = 0; i <= kProgramThreads; ++i) now[i] = turns_->of[i].load();
    }

private:
    int master_ = -1;
    int slave_ = -1;
    Turns *turns_ = nullptr;
    pid_t pid_ = -1;
};

// A continue, a stop and a continue sent back to back from another process: whichever threads
// take them, in whatever order their handlers run, the program runs on after the last one
// with the terminal prepared. Each burst is checked once every thread has run again.
TEST(JobControlBursts, AContinueSentLastAlwaysLeavesTheProgramRunningWithTheTerminalPrepared) {
    CountingProgram program;
    ASSERT_GT(program.pid(), 0);
    const uint64_t none[kProgramThreads + 1] = {};
    ASSERT_TRUE(program.each_thread_turns(none)) << "the program never ran";
    const termios prepared = program.terminal();
    ASSERT_EQ(prepared.c_lflag & ICANON, 0u);
    for (int burst = 0; burst < kBursts; ++burst) {
        kill(program.pid(), SIGCONT);
        kill(program.pid(), SIGTSTP);
        kill(program.pid(), SIGCONT);
        uint64_t since[kProgramThreads + 1];
        program.turns_now(since);
        ASSERT_TRUE(program.each_thread_turns(since)) << "stopped after burst " << burst;
        ASSERT_TRUE(same_termios(program.terminal(), prepared)) << "burst " << burst;
    }
}


// Guards and releases round after round, as init and shutdown do, in a program whose own
// threads take signals too, while another process sends continue, stop, continue bursts.
constexpr int kGuardRounds = 300;

struct Rounds {
    std::atomic<int> done{0};
    std::atomic<int> left_caught{0};  // releases after which SIGTSTP was not the default
};

[[noreturn]] void guard_and_release_rounds(int slave, Rounds *rounds) {
    setpgid(0, 0);  // a process group under the test's: a stop stops it
    for (int sig : kGuarded) set_handler(sig, SIG_DFL);
    dulm::PosixConsole con(slave, slave);
    uint32_t cooked = 0;
    if (!con.get_input_mode(&cooked)) _exit(11);
    static std::atomic<uint64_t> turns{0};
    for (int i = 0; i < 4; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, count_turns, &turns) != 0) _exit(12);
    }
    for (int round = 0; round < kGuardRounds; ++round) {
        con.guard_signals(cooked);
        for (int k = 0; k < 100; ++k) sched_yield();  // the guard stands a while
        con.release_signals();
        if (!is_default(SIGTSTP)) rounds->left_caught.fetch_add(1);
        rounds->done.fetch_add(1);
    }
    _exit(0);
}

// Whatever handler a release meets, SIGTSTP has its default action after it, so the next
// guard takes it again with a held stop behind it. The bursts go on until the program ends:
// the last signal it gets is a continue.
TEST(JobControlBursts, EveryReleaseAmidBurstsPutsTheStopsDefaultBack) {
    int master = -1, slave = -1;
    ASSERT_TRUE(open_pty_pair(&master, &slave));
    void *shared = mmap(nullptr, sizeof(Rounds), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Rounds *rounds = new (shared) Rounds{};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) guard_and_release_rounds(slave, rounds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGCONT);
        kill(pid, SIGTSTP);
        kill(pid, SIGCONT);
        sched_yield();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(rounds->done.load(), kGuardRounds);
    EXPECT_EQ(rounds->left_caught.load(), 0);
    munmap(shared, sizeof(Rounds));
    close(slave);
    close(master);
}

}  // namespace
