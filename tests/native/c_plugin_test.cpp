// A plug-in builder written in C keeps the promise of its quiet trait with the C calls of
// dulm_plugin.h: a change of its own state noted there reaches its next handle_input in a
// quiet frame, as the checking mode (every frame also run with every shortcut off) confirms.
#include <gtest/gtest.h>

#include <string>

#include "engine/door/changes.h"
#include "engine/dulm_plugin.h"
#include "plugin/c_counter_builder.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"

namespace {

class CPluginTest : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        kept_.fresh();
    }
    dulm_test::KeptChecking kept_;
};

enum class Bump { kOwnNoted, kAnyNoted, kNotNoted };

TEST_F(CPluginTest, AQuietCBuilderNotesItsOwnChangesThroughTheCCalls) {
    ASSERT_EQ(dulm_register_builder(c_counter_descriptor()), 0);
    ASSERT_EQ(c_counter_file_quiet(), 0);
    const int uid = dulm_create_object("test", "CCounter", "main", 0.5f, 0.5f, 0, 0);
    ASSERT_GT(uid, 0);
    DulmObject *obj = dulm_get_object_addr_by_uid(uid);
    ASSERT_NE(obj, nullptr);
    // Settled first: later idle frames skip the counter unless a change of it was noted.
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    ASSERT_EQ(dulm::changes::checking_differences(), 0u)
        << dulm::changes::first_checking_difference();

    const struct {
        Bump bump;
        bool differs;  // the checking mode finds the quiet frame skipped a call that acts
    } cases[] = {{Bump::kOwnNoted, false}, {Bump::kAnyNoted, false}, {Bump::kNotNoted, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.bump));
        kept_.fresh();
        if (c.bump == Bump::kAnyNoted) c_counter_bump_any(obj);
        else c_counter_bump(obj, c.bump == Bump::kOwnNoted);
        for (int i = 0; i < 3; ++i) dulm_main_loop();
        EXPECT_EQ(dulm::changes::checking_differences() > 0, c.differs)
            << dulm::changes::first_checking_difference();
    }
}

}  // namespace
