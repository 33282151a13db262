// The real console's failure paths: a descriptor that is not open, a terminal whose other
// end is gone (reads of EIO, writes that fail), and what the console reports afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/posix_console.h"
#include "support/pty_pair.h"

using namespace dulm;

namespace {

// A pseudo-terminal whose controlling side is closed at once: the terminal is gone.
struct HungUpTerminal {
    int slave = -1;
    HungUpTerminal() {
        int master = -1;
        if (open_pty_pair(&master, &slave)) close(master);
    }
    ~HungUpTerminal() {
        if (slave >= 0) close(slave);
    }
};

TEST(PosixConsoleFailures, AClosedDescriptorIsAPollErrorAndAFailedWrite) {
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    close(fd);  // nothing opens another descriptor meanwhile: the number stays unused
    PosixConsole con(fd, fd);
    InputRecord buf[8];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(con.wait_input(1), -1) << i;  // the descriptor is invalid, every time
        EXPECT_EQ(con.read_input(buf, 8), 0) << i;
    }
    EXPECT_FALSE(con.write_output("x", 1));
    EXPECT_TRUE(con.write_output("", 0));  // nothing to write is no failure
}

TEST(PosixConsoleFailures, AReadErrorIsReportedOnceAndEndsTheInput) {
    // A directory polls as readable and fails every read (EISDIR), as a terminal that is
    // gone fails with EIO.
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    {
        PosixConsole con(fd, fd);
        InputRecord buf[8];
        EXPECT_EQ(con.read_input(buf, 8), -1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(con.read_input(buf, 8), 0) << i;
            EXPECT_EQ(con.wait_input(1), 0) << i;
        }
    }
    close(fd);
}

TEST(PosixConsoleFailures, AHungUpTerminalEndsTheInputAndRefusesWrites) {
    HungUpTerminal t;
    ASSERT_GE(t.slave, 0);
    PosixConsole con(t.slave, t.slave);
    InputRecord buf[8];
    // The read fails with EIO, or meets the end of input, depending on the system.
    EXPECT_LE(con.read_input(buf, 8), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(con.read_input(buf, 8), 0) << i;
        EXPECT_EQ(con.wait_input(1), 0) << i;
    }
    EXPECT_FALSE(con.write_output("hello", 5));
}

}  // namespace
