// The stream reader: framing, counting, bounds, the builder-string split and the adapter.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/string_table.h"
#include "stream_writer.h"
#include "support/engine_fixture.h"

namespace {

std::string installed_first_string() {
    dulm::StringTable *t = dulm::string_table_acquire();
    std::string s = t ? dulm::string_table_get(t, 0) : "<none>";
    dulm::string_table_release(t);
    return s;
}

class CommandStreamTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Gives each test a known table, so a stream that installs nothing still reads back as
        // "before".
        Stream().strings({"before"}).execute();
    }
    void TearDown() override {
        remove_string_table();
        EngineTest::TearDown();
    }
};

std::vector<uint8_t> bytes_of(std::initializer_list<uint8_t> b) { return b; }

}  // namespace

// String-table records are the markers: the installed table shows which records ran.
TEST_F(CommandStreamTest, Framing) {
    const Stream table_a = Stream().strings({"a"});
    // The result is the number of records run, or DULM_ERR_TRUNCATED. A leftover too short for a
    // header ends the stream quietly, but a whole header whose payload is missing is an error.
    // Records ahead of the cut keep their effect: a 10-byte length with 4 bytes behind it fails,
    // yet "a" stays installed.
    struct Case {
        const char *what;
        Stream stream;
        int result;
        const char *installed;
    } cases[] = {
        {"empty", Stream(), 0, "before"},
        {"1 byte", Stream().tail(bytes_of({255})), 0, "before"},
        {"4 bytes", Stream().tail(bytes_of({255, 0, 0, 0})), 0, "before"},
        {"header only, empty table", Stream().header(255, 0), 1, "<none>"},
        {"one record", Stream().strings({"a"}), 1, "a"},
        {"declared length past the end", Stream(table_a).header(1, 10).tail({'a', 0, 0, 0}),
         DULM_ERR_TRUNCATED, "a"},
        {"first record truncated", Stream().header(255, 3).tail({'x', 0}), DULM_ERR_TRUNCATED,
         "before"},
        {"largest length does not wrap", Stream(table_a).header(255, 0xFFFFFFFFu),
         DULM_ERR_TRUNCATED, "a"},
        {"length one past the end", Stream(table_a).header(255, 2).tail({'b'}),
         DULM_ERR_TRUNCATED, "a"},
        {"3 trailing bytes", Stream(table_a).strings({"b"}).tail({1, 2, 3}), 2, "b"},
        {"4 trailing bytes", Stream(table_a).tail({255, 9, 0, 0}), 1, "a"},
        {"unassigned opcodes counted and skipped",
         Stream().header(0, 3).tail({1, 2, 3}).header(200, 0).header(13, 1).tail({9})
             .strings({"c"}),
         4, "c"},
    };
    for (const Case &c : cases) {
        // Reset for each case, or one that installs nothing would show the table of the case
        // before it.
        Stream().strings({"before"}).execute();
        EXPECT_EQ(c.stream.execute(), c.result) << c.what;
        EXPECT_EQ(installed_first_string(), c.installed) << c.what;
    }
}

// A null pointer wins over the size: a claimed 100 bytes still gives 0, not a truncation error.
TEST_F(CommandStreamTest, NullDataIsAnEmptyStream) {
    EXPECT_EQ(dulm_execute_command_buffer(nullptr, 0), 0);
    EXPECT_EQ(dulm_execute_command_buffer(nullptr, 100), 0);
}

// The split is at the first colon, and only when both sides have text: "ext:a:b" gives "ext" and
// "a:b", while ":Gauge" and "ext:" stay whole under "dulm". The caller frees the namespace; the
// name is only read.
TEST_F(CommandStreamTest, SplitBuilderSpec) {
    struct Case {
        const char *key_text;
        const char *ns;
        const char *name;
    } cases[] = {
        {"ButtonBuilder", "dulm", "ButtonBuilder"},
        {"ext:Gauge", "ext", "Gauge"},
        {"ext:a:b", "ext", "a:b"},
        {":Gauge", "dulm", ":Gauge"},
        {"ext:", "dulm", "ext:"},
        {":", "dulm", ":"},
        {"", "dulm", ""},
    };
    for (const Case &c : cases) {
        const char *name = nullptr;
        char *ns = dulm_split_builder_spec(c.key_text, &name);
        ASSERT_NE(ns, nullptr) << c.key_text;
        EXPECT_STREQ(ns, c.ns) << c.key_text;
        EXPECT_STREQ(name, c.name) << c.key_text;
        dulm_free(ns);
    }
    const char *name = nullptr;
    EXPECT_EQ(dulm_split_builder_spec(nullptr, &name), nullptr);
    EXPECT_EQ(dulm_split_builder_spec("a:b", nullptr), nullptr);
    // Both forms fail with the first allocation, so the default "dulm" is allocated as well, and
    // the namespace can be freed the same way whether or not the text had a colon.
    for (const char *key_text : {"ext:Gauge", "Gauge"}) {
        dulm_alloc_fail_at(1);
        EXPECT_EQ(dulm_split_builder_spec(key_text, &name), nullptr) << key_text;
        dulm_alloc_fail_at(0);
    }
}

TEST_F(CommandStreamTest, BatchExecutorIsTheReaderAndIsInstalledAtInit) {
    const Stream two = Stream().strings({"x"}).strings({"y"});
    int user = 0;
    EXPECT_EQ(dulm_command_buffer_batch_executor(two.bytes.data(), two.bytes.size(), &user), 2);
    EXPECT_EQ(installed_first_string(), "y");
    const Stream cut = Stream().header(255, 9);
    EXPECT_EQ(dulm_command_buffer_batch_executor(cut.bytes.data(), cut.bytes.size(), nullptr),
              DULM_ERR_TRUNCATED);

    // Nothing pending and no commit handler: what the commit below runs is this test's one stream.
    dulm_batch_clear_pending();
    dulm_batch_set_commit_handler(nullptr, nullptr);
    ASSERT_EQ(dulm_init_registry(), 0);  // installs the executor again
    const Stream queued = Stream().strings({"queued"});
    ASSERT_EQ(dulm_batch_enqueue(queued.bytes.data(), queued.bytes.size()), 1);
    dulm_batch_global_commit();
    EXPECT_EQ(installed_first_string(), "queued");
}

// Random records (raw-address records excepted) never crash the reader or the engine.
TEST_F(CommandStreamTest, SurvivesRandomStreams) {
    std::mt19937 rng(12345);
    testing::internal::CaptureStdout();  // engine messages about missing scenes
    for (int round = 0; round < 3000; ++round) {
        Stream s;
        s.strings({"s", "dulm:TextBuilder", "", "x:y"});
        const int records = static_cast<int>(rng() % 6);
        for (int r = 0; r < records; ++r) {
            // The cast keeps the low byte, so any opcode from 0 to 255 can come up, unassigned
            // ones included.
            uint8_t op = static_cast<uint8_t>(rng());
            // Opcode 0 is counted and skipped, as Framing shows, so the record count stays right.
            if (op == DULM_CMD_CANVAS_INSERT_BUFFER || op == DULM_CMD_CANVAS_DRAW_SPRITE) op = 0;
            Payload p;
            const int len = static_cast<int>(rng() % 60);
            // At least three bytes in four are 0 to 3, the indexes of the four strings above.
            for (int i = 0; i < len; ++i) p.u8(static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 4));
            s.record(op, p);
        }
        // The + 1 lets the cut leave anything from no bytes to the whole stream.
        if (rng() % 4 == 0) s.bytes.resize(rng() % (s.bytes.size() + 1));
        const int n = s.execute();
        // The extra one is the string-table record; a cut can lower the count down to 0.
        EXPECT_TRUE(n == DULM_ERR_TRUNCATED || (n >= 0 && n <= records + 1));
    }
    testing::internal::GetCapturedStdout();
}
