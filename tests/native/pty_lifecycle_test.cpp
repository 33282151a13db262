// The whole engine on a real pseudo-terminal: initialisation (preparation, probe, input
// thread), a few frames and shutdown must leave the terminal settings exactly as found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "engine/dulm.h"
#include "platform/posix_console.h"
#include "support/patient_console.h"
#include "support/pty_pair.h"

namespace {

// The far end of the terminal: keeps what the engine wrote and answers every
// cursor-position request as a terminal whose cursor sits in column 2 of row 24.
class Responder {
public:
    explicit Responder(int master) : master_(master), thread_([this] { run(); }) {}
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    std::string received() {
        std::lock_guard<std::mutex> g(mutex_);
        return received_;
    }
    const std::atomic<int> &answers() const { return answers_; }
    // Whether the engine wrote `text`, waiting for it as long as a loaded machine may need.
    bool wait_for(const std::string &text) {
        std::unique_lock<std::mutex> g(mutex_);
        return arrived_.wait_for(g, std::chrono::seconds(30), [&] {
            return received_.find(text) != std::string::npos;
        });
    }

private:
    void run() {
        size_t answered = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> g(mutex_);
            received_.append(buf, size_t(n));
            arrived_.notify_all();
            for (size_t at; (at = received_.find("\x1b[6n", answered)) != std::string::npos;) {
                answered = at + 4;
                static const char reply[] = "\x1b[24;2R";
                if (write(master_, reply, sizeof reply - 1) < 0) break;
                answers_.fetch_add(1);
            }
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answers_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string received_;
    std::thread thread_;
};

// A pseudo-terminal of 80 x 24 cells; false when one cannot be had.
bool open_pty(int *master, int *slave) {
    if (!open_pty_pair(master, slave)) return false;
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    return ioctl(*master, TIOCSWINSZ, &ws) == 0;
}

TEST(PtyLifecycle, InitFramesAndShutdownLeaveTheTerminalAsFound) {
    int master = -1, slave = -1;
    ASSERT_TRUE(open_pty(&master, &slave));
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    {
        dulm::PosixConsole terminal(slave, slave);
        Responder far_end(master);
        PatientConsole console(terminal, far_end.answers());
        dulm::set_console(&console);
        struct Uninstall {  // a failed assertion leaves no engine on this console behind
            ~Uninstall() {
                dulm_shutdown();
                dulm::set_console(nullptr);
            }
        } uninstall;
        dulm_destroy_registry();
        ASSERT_EQ(dulm_init(), 0);
        EXPECT_EQ(dulm_registry.terminal_probe.cursor_report_ok, 1);
        EXPECT_EQ(dulm_registry.terminal_info.prepared, 1);
        termios prepared{};
        ASSERT_EQ(tcgetattr(slave, &prepared), 0);
        EXPECT_EQ(prepared.c_lflag & ICANON, 0u) << "init returns with the input mode set";
        ASSERT_EQ(dulm_register_standart_builders(), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        int uid = dulm_create_object("dulm", "TextBuilder", "main", 1, 1, 0, 0);
        ASSERT_GT(uid, 0);
        ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "hello"), 0);
        ASSERT_EQ(dulm_select_scene("main"), 0);
        for (int i = 0; i < 5; ++i) dulm_main_loop();

        termios during{};
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        EXPECT_FALSE(same_termios(before, during)) << "the engine runs with its own input mode";

        ASSERT_EQ(dulm_shutdown(), 0);
        EXPECT_TRUE(far_end.wait_for("hello"));
        dulm::set_console(nullptr);
    }

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same_termios(before, after));
    close(slave);
    close(master);
}

// After the terminal hangs up, frames go on while their output is lost, and shutdown still
// ends the input thread and returns.
TEST(PtyLifecycle, FramesGoOnAndShutdownReturnsAfterTheTerminalHungUp) {
    int master = -1, slave = -1;
    ASSERT_TRUE(open_pty(&master, &slave));
    {
        dulm::PosixConsole console(slave, slave);
        dulm::set_console(&console);
        {
            Responder far_end(master);
            dulm_destroy_registry();
            ASSERT_EQ(dulm_init(), 0);
            ASSERT_EQ(dulm_register_standart_builders(), 0);
            ASSERT_EQ(dulm_init_scene("main"), 0);
            ASSERT_EQ(dulm_select_scene("main"), 0);
        }
        int uid = dulm_create_object("dulm", "TextBuilder", "main", 1, 1, 0, 0);
        ASSERT_GT(uid, 0);
        dulm_main_loop();
        close(master);  // the terminal hangs up
        const uint64_t frames = dulm_registry.frame_counter;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(dulm_text_set_text(dulm_get_object_addr_by_uid(uid), i % 2 ? "a" : "b"), 0);
            dulm_main_loop();
        }
        EXPECT_EQ(dulm_registry.frame_counter, frames + 20);
        EXPECT_FALSE(console.write_output("x", 1));

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dulm_shutdown(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(dulm_stop_input_listening(), 0) << "shutdown ended the input thread";
        dulm::set_console(nullptr);
    }
    close(slave);
}

}  // namespace
