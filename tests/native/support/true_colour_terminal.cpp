// The native tests run as on a terminal that shows true colour, whatever terminal runs them;
// a test of another terminal sets the environment itself and puts this back.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class TrueColourTerminal : public ::testing::Environment {
public:
    void SetUp() override { setenv("COLORTERM", "truecolor", 1); }
};

[[maybe_unused]] ::testing::Environment *const g_registered =
    ::testing::AddGlobalTestEnvironment(new TrueColourTerminal);

}  // namespace
