// The continue witness: armed at its start, disarmed by each continue sent to the process,
// armed again on demand, gone once stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "platform/continue_witness.h"

namespace {

TEST(ContinueWitness, EachContinueDisarmsItUntilItIsArmedAgain) {
    ASSERT_TRUE(dulm::start_continue_witness());
    EXPECT_EQ(dulm::continue_witness_armed(), 1);
    for (int round = 0; round < 3; ++round) {
        kill(getpid(), SIGCONT);  // the process runs: a continue's only trace is the witness
        EXPECT_EQ(dulm::continue_witness_armed(), 0) << round;
        dulm::arm_continue_witness();
        EXPECT_EQ(dulm::continue_witness_armed(), 1) << round;
    }
    dulm::stop_continue_witness();
    EXPECT_EQ(dulm::continue_witness_armed(), -1);
    dulm::arm_continue_witness();  // without a witness: nothing is sent
    EXPECT_EQ(dulm::continue_witness_armed(), -1);
}

}  // namespace
