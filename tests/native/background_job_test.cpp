// A job in the background of its terminal, under a small job-control shell: the console and
// the whole engine change no terminal mode while the job is not in front (so the terminal
// never stops it with SIGTTOU), the job runs on and ends, and the modes it asked for are
// applied once the shell puts it in front.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "engine/dulm.h"
#include "platform/posix_console.h"
#include "support/pty_pair.h"

namespace {

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr uint32_t kRawWithMouse = 0x98;  // as the input thread sets it
constexpr int kJobStopped = 90;

// The job's side of the shell: asks to be put in front and returns once it is.
struct Shell {
    int ask = -1;
    int told = -1;
    bool to_front() const {
        char c = 'f';
        return write(ask, &c, 1) == 1 && read(told, &c, 1) == 1;
    }
};

// What the job does; 0 when every step went as it should.
using Job = int (*)(int tty, const Shell &shell);

bool termios_is(int tty, const termios &expected) {
    termios now{};
    return tcgetattr(tty, &now) == 0 && same_termios(now, expected);
}

bool raw_now(int tty) {
    termios now{};
    return tcgetattr(tty, &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
}

enum class Guard { None, BeforeTheSet, AfterTheSet };

// The console, with its signals guarded before or after the set, or not at all: a word set
// out of front changes nothing and is what the console reads back; in front the first wait
// applies it, and the word read before comes back exactly.
int console_job(int tty, const Shell &shell, Guard guard) {
    dulm::PosixConsole con(tty, tty);
    termios before{};
    uint32_t cooked = 0;
    if (tcgetattr(tty, &before) != 0 || !con.get_input_mode(&cooked)) return 1;
    if (guard == Guard::BeforeTheSet) con.guard_signals(cooked);
    if (!con.set_input_mode(kRawWithMouse)) return 2;
    if (!termios_is(tty, before)) return 3;
    uint32_t word = 0;
    if (!con.get_input_mode(&word) || word != kRawWithMouse) return 4;
    if (guard == Guard::AfterTheSet) con.guard_signals(cooked);  // the last call out of front
    if (!shell.to_front()) return 5;
    con.wait_input(0);
    if (!raw_now(tty)) return 6;
    if (!con.get_input_mode(&word) || word != kRawWithMouse) return 7;
    if (!con.set_input_mode(cooked) || !termios_is(tty, before)) return 8;
    if (guard != Guard::None) con.release_signals();
    return 0;
}

int unguarded_console(int tty, const Shell &shell) {
    return console_job(tty, shell, Guard::None);
}
int guarded_console(int tty, const Shell &shell) {
    return console_job(tty, shell, Guard::BeforeTheSet);
}
int guarded_after_the_set(int tty, const Shell &shell) {
    return console_job(tty, shell, Guard::AfterTheSet);
}

// The engine from init to shutdown without ever being in front: frames, the input thread
// stopped and started, the probe run again by the setters.
int engine_in_the_background(int tty, const Shell &) {
    termios before{};
    if (tcgetattr(tty, &before) != 0) return 1;
    dulm::PosixConsole con(tty, tty);
    dulm::set_console(&con);
    dulm_destroy_registry();
    if (dulm_init() != 0) return 2;
    if (dulm_register_standart_builders() != 0 || dulm_init_scene("main") != 0 ||
        dulm_select_scene("main") != 0)
        return 3;
    const int uid = dulm_create_object("dulm", "TextBuilder", "main", 1, 1, 0, 0);
    if (uid <= 0 || dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "hello") != 0) return 4;
    for (int i = 0; i < 5; ++i) dulm_main_loop();
    dulm_stop_input_listening();
    dulm_listen_input();
    if (dulm_terminal_config_set_probe_mode(2) != 0) return 5;
    if (dulm_terminal_config_set_encoding(0) != 0) return 6;
    for (int i = 0; i < 5; ++i) dulm_main_loop();
    if (dulm_shutdown() != 0) return 7;
    dulm::set_console(nullptr);
    return termios_is(tty, before) ? 0 : 8;
}

// A thread that keeps the read stop blocked (as the input thread does) reads without asking
// whether it is in front: out of front the system refuses the read, so typed bytes wait and
// the job is not stopped; in front they are read. The test typed a line before the job ran.
int reader_with_the_stop_blocked(int tty, const Shell &shell) {
    dulm::PosixConsole con(tty, tty);
    dulm_thread_block_read_stops();
    if (!dulm_thread_read_stops_blocked()) return 1;
    dulm::InputRecord records[16];
    if (con.read_input(records, 16) != 0) return 2;  // refused out of front
    if (!shell.to_front()) return 3;
    return con.read_input(records, 16) >= 2 ? 0 : 4;  // the line, read in front
}

// The shell: a session of its own with the terminal as its controlling terminal, the job in a
// process group of its own, in the background until it asks for the front. Its status is the
// job's, or kJobStopped when the job was stopped (then it is killed).
int run_shell(int tty, Job job) {
    if (setsid() < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) return 80;
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_signal, nullptr);
    const int child_fd = signalfd(-1, &child_signal, 0);
    int up[2], down[2];
    if (child_fd < 0 || pipe(up) != 0 || pipe(down) != 0) return 81;
    const pid_t pid = fork();
    if (pid < 0) return 82;
    if (pid == 0) {
        setpgid(0, 0);
        sigprocmask(SIG_UNBLOCK, &child_signal, nullptr);
        close(up[0]);
        close(down[1]);
        _exit(job(tty, Shell{up[1], down[0]}));
    }
    setpgid(pid, pid);
    close(up[1]);
    close(down[0]);
    pollfd fds[2] = {{child_fd, POLLIN, 0}, {up[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) {
            char c = 0;
            if (read(up[0], &c, 1) == 1) {
                tcsetpgrp(tty, pid);
                if (write(down[1], &c, 1) != 1) return 83;
            } else {
                fds[1].fd = -1;  // the job ended its side
            }
        }
        if (!(fds[0].revents & POLLIN)) continue;
        signalfd_siginfo info;
        if (read(child_fd, &info, sizeof info) != ssize_t(sizeof info)) return 84;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG | WUNTRACED) != pid) continue;
        if (WIFSTOPPED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kJobStopped;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 85;
    }
}

TEST(BackgroundJob, NothingChangesTheTerminalOutOfFrontAndTheModesComeInFront) {
    const struct {
        const char *name;
        Job job;
        std::string written;  // what the terminal received, all of it
        const char *typed = "";  // before the job runs (the terminal echoes it)
    } cases[] = {
        {"the console alone", unguarded_console, std::string(kMouseOn) + kMouseOff},
        {"the console guarded", guarded_console, std::string(kMouseOn) + kMouseOff},
        {"the console guarded after the set", guarded_after_the_set,
         std::string(kMouseOn) + kMouseOff},
        {"the engine, never in front", engine_in_the_background, ""},
        {"a reader with the read stop blocked", reader_with_the_stop_blocked, "ab\r\n", "ab\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        ASSERT_TRUE(open_pty_pair(&master, &slave));
        const ssize_t typed = ssize_t(std::string(c.typed).size());
        ASSERT_EQ(write(master, c.typed, size_t(typed)), typed);
        const pid_t shell = fork();
        ASSERT_GE(shell, 0);
        if (shell == 0) _exit(run_shell(slave, c.job));
        int status = 0;
        ASSERT_EQ(waitpid(shell, &status, 0), shell);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), kJobStopped) << "the terminal stopped the job";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_until_quiet(master), c.written);
        close(slave);
        close(master);
    }
}

}  // namespace
