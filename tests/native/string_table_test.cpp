// The executor's string table: installation, removal, persistence, failures, sharing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/string_table.h"
#include "stream_writer.h"
#include "support/engine_fixture.h"

namespace {

// The installed strings, empty when no table is installed.
std::vector<std::string> installed_strings() {
    std::vector<std::string> out;
    // The acquired reference keeps the table alive while its strings are read. Each one is copied
    // into a std::string before the release, so the result does not depend on the table
    // afterwards.
    dulm::StringTable *t = dulm::string_table_acquire();
    if (!t) return out;
    for (uint64_t i = 0; i < t->count; ++i) out.emplace_back(t->strings[i]);
    dulm::string_table_release(t);
    return out;
}

bool has_table() {
    // With no table installed, the release is handed null. After the release the pointer is only
    // compared with null, never followed.
    dulm::StringTable *t = dulm::string_table_acquire();
    dulm::string_table_release(t);
    return t != nullptr;
}

class StringTableTest : public EngineTest {
protected:
    // The table outlives the registry, so a fresh engine alone would not clear it. Each test
    // removes it on both sides to keep its strings from reaching the next one.
    void SetUp() override {
        EngineTest::SetUp();
        remove_string_table();
    }
    void TearDown() override {
        remove_string_table();
        EngineTest::TearDown();
    }
};

}  // namespace

TEST_F(StringTableTest, PayloadsMakeTheirStrings) {
    using S = std::vector<std::string>;
    // Payloads with inner NULs give their length explicitly, because a std::string built from a
    // plain literal would stop at the first NUL.
    struct Case {
        std::string payload;
        S strings;  // empty: no table
    } cases[] = {
        {std::string("a\0b", 3), S{"a"}},  // bytes after the last NUL belong to no string
        {std::string("a\0\0b\0", 5), S{"a", "", "b"}},
        {std::string("\0", 1), S{""}},
        {"no terminator", S{}},
        {"", S{}},
        {std::string("scene\0Button\xc3\xa9\0", 15), S{"scene", "Button\xc3\xa9"}},
    };
    for (const Case &c : cases) {
        // An old table goes in first, so the rows that expect no table show that the record
        // removed it.
        Stream().strings({"old"}).execute();
        ASSERT_TRUE(has_table());
        EXPECT_EQ(Stream().record(DULM_CMD_STRING_TABLE, Payload().bytes(c.payload)).execute(), 1);
        EXPECT_EQ(installed_strings(), c.strings) << c.payload;
        EXPECT_EQ(has_table(), !c.strings.empty());
    }
}

TEST_F(StringTableTest, LaterTableInTheSameStreamReplacesTheEarlier) {
    // The result counts records, so two tables in one stream give 2.
    EXPECT_EQ(Stream().strings({"x"}).strings({"y", "z"}).execute(), 2);
    EXPECT_EQ(installed_strings(), (std::vector<std::string>{"y", "z"}));
}

TEST_F(StringTableTest, TablePersistsIntoStreamsWithoutOne) {
    Stream().strings({"kept"}).execute();
    EXPECT_EQ(Stream().header(200, 0).execute(), 1);
    EXPECT_EQ(installed_strings(), (std::vector<std::string>{"kept"}));
    dulm_destroy_registry();  // not freed with the registry
    ASSERT_EQ(dulm_init_registry(), 0);
    EXPECT_EQ(installed_strings(), (std::vector<std::string>{"kept"}));
}

TEST_F(StringTableTest, AllocationFailureLeavesNoTable) {
    for (uint64_t nth : {1u, 2u}) {  // the pointer array, then the copy
        Stream().strings({"old"}).execute();
        Stream s;
        s.strings({"new"});
        // The failure is armed once the stream is built and disarmed before the checks, so it can
        // only strike inside execute. The record still counts as one, and the old table is gone as
        // well.
        dulm_alloc_fail_at(nth);
        EXPECT_EQ(s.execute(), 1) << nth;
        dulm_alloc_fail_at(0);
        EXPECT_FALSE(has_table()) << nth;
    }
}

TEST_F(StringTableTest, HeldTableOutlivesItsReplacement) {
    Stream().strings({"first", "second"}).execute();
    dulm::StringTable *held = dulm::string_table_acquire();
    ASSERT_NE(held, nullptr);
    Stream().strings({"other"}).execute();
    // The held table has now been both replaced and uninstalled, yet its two strings stay readable
    // until the release below. Index 2 is one past the end and gives null.
    remove_string_table();
    EXPECT_EQ(held->count, 2u);
    EXPECT_STREQ(dulm::string_table_get(held, 1), "second");
    EXPECT_EQ(dulm::string_table_get(held, 2), nullptr);
    dulm::string_table_release(held);
    EXPECT_FALSE(has_table());
}
