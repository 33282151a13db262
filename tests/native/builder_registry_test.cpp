// Builder registration: validation order and statuses, lookup, use counts, removal.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_fixture.h"
#include "engine/dulm_plugin.h"

namespace {

// Registers small test descriptors in the global dulm_registry and checks the statuses, entries
// and counters that result. One table-driven test changes a valid descriptor row by row, and the
// other tests are fixed sequences in which each expectation counts on the calls before it. Ids,
// builder_generation and builder_count are compared as absolute numbers, so a registration or
// removal added in the middle of a test shifts the values expected after it. An entry keeps the
// address of its descriptor, so the descriptors must stay in place while their entries are in use.
struct DescCase {
    // Serves as the trace label and also as the builder name, so two rows that register
    // successfully need different texts, or the second would be refused as a duplicate.
    const char *what;
    // Runs on a complete descriptor, so a row states only how it departs from a valid one.
    void (*mutate)(DulmBuilderDesc &);
    int status;
};

// Rows with two faults fix the order of the checks: struct size comes before the names, the names
// before the callbacks, and the callbacks before the ownership value. For example, a null draw
// together with ownership 2 must give the status of the missing draw.
const DescCase kDescCases[] = {
    {"abi 2", [](DulmBuilderDesc &d) { d.abi_version = 2; }, DULM_ERR_INCOMPATIBLE},
    {"size 119", [](DulmBuilderDesc &d) { d.struct_size = 119; }, DULM_ERR_INCOMPATIBLE},
    {"size 119 beats empty name",
     [](DulmBuilderDesc &d) { d.struct_size = 119; d.builder_name = ""; }, DULM_ERR_INCOMPATIBLE},
    {"empty builder name", [](DulmBuilderDesc &d) { d.builder_name = ""; },
     DULM_ERR_INVALID_ARGUMENT},
    {"null namespace", [](DulmBuilderDesc &d) { d.namespace_name = nullptr; },
     DULM_ERR_INVALID_ARGUMENT},
    {"empty name beats missing draw",
     [](DulmBuilderDesc &d) { d.builder_name = ""; d.draw = nullptr; }, DULM_ERR_INVALID_ARGUMENT},
    {"no draw", [](DulmBuilderDesc &d) { d.draw = nullptr; }, DULM_ERR_INVALID_STATE},
    {"no create", [](DulmBuilderDesc &d) { d.create = nullptr; }, DULM_ERR_INVALID_STATE},
    {"no destroy", [](DulmBuilderDesc &d) { d.destroy = nullptr; }, DULM_ERR_INVALID_STATE},
    {"no handle_input", [](DulmBuilderDesc &d) { d.handle_input = nullptr; },
     DULM_ERR_INVALID_STATE},
    {"missing draw beats ownership",
     [](DulmBuilderDesc &d) { d.draw = nullptr; d.cells_ownership = 2; }, DULM_ERR_INVALID_STATE},
    {"ownership 2", [](DulmBuilderDesc &d) { d.cells_ownership = 2; }, DULM_ERR_INVALID_ARGUMENT},
    {"larger struct is fine", [](DulmBuilderDesc &d) { d.struct_size = 4096; }, 0},
    {"ownership 1 is fine", [](DulmBuilderDesc &d) { d.cells_ownership = 1; }, 0},
};

}  // namespace

TEST_F(EngineTest, DescriptorValidationOrder) {
    for (const DescCase &c : kDescCases) {
        SCOPED_TRACE(c.what);
        DulmBuilderDesc d = make_test_descriptor("t", c.what);
        c.mutate(d);
        EXPECT_EQ(dulm_register_builder(&d), c.status);
    }
    // Two rows expect status 0, so a count of 2 also shows that no refused descriptor left an
    // entry behind.
    EXPECT_EQ(dulm_registry.builder_count, 2);
}

// A null descriptor gives the invalid-state status, not the invalid-argument one that null gets
// from retain and release, and the printed text is compared to the byte.
TEST_F(EngineTest, NullDescriptorPrintsAndFails) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(dulm_register_builder(nullptr), DULM_ERR_INVALID_STATE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to init standard builders\n");
}

TEST_F(EngineTest, RegistrationIdsLookupAndDuplicates) {
    DulmBuilderDesc a = make_test_descriptor("t", "A");
    DulmBuilderDesc b = make_test_descriptor("t", "B");
    DulmBuilderDesc a2 = make_test_descriptor("t", "A");
    ASSERT_EQ(dulm_register_builder(&a), 0);
    ASSERT_EQ(dulm_register_builder(&b), 0);
    // The second A is another descriptor object with equal names, so duplicates are recognised by
    // namespace and name and not by address.
    EXPECT_EQ(dulm_register_builder(&a2), DULM_ERR_ALREADY_EXISTS);
    DulmBuilderEntry *ea = dulm_find_builder("t", "A");
    DulmBuilderEntry *eb = dulm_find_builder("t", "B");
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    // The refused duplicate has not replaced the descriptor of the first registration.
    EXPECT_EQ(ea->desc, &a);
    EXPECT_EQ(ea->id, 1);
    EXPECT_EQ(eb->id, 2);
    EXPECT_EQ(ea->flags, 1u);
    EXPECT_NE(ea->builder_name, a.builder_name);  // the entry's own copy
    // Two registrations succeeded; the refused one does not advance the generation.
    EXPECT_EQ(dulm_registry.builder_generation, 2);
    EXPECT_EQ(dulm_find_builder("t", nullptr), nullptr);
    EXPECT_EQ(dulm_find_builder(nullptr, "A"), nullptr);
    EXPECT_EQ(dulm_find_builder("u", "A"), nullptr);
}

TEST_F(EngineTest, RetainReleaseAndUnregister) {
    DulmBuilderDesc a = make_test_descriptor("t", "A");
    ASSERT_EQ(dulm_register_builder(&a), 0);
    DulmBuilderEntry *e = dulm_find_builder("t", "A");
    EXPECT_EQ(dulm_builder_retain(nullptr), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_builder_release(nullptr), DULM_ERR_INVALID_ARGUMENT);
    // Releasing an entry that has no instances succeeds and leaves the count at 0 instead of
    // wrapping around.
    EXPECT_EQ(dulm_builder_release(e), 0);
    EXPECT_EQ(e->instances, 0u);
    EXPECT_EQ(dulm_builder_retain(e), 0);
    EXPECT_EQ(e->instances, 1u);
    // The entry is in use and also lacks the removable bit, so this status shows that use is
    // checked first; once released, the same call fails for the other reason.
    EXPECT_EQ(dulm_builder_unregister("t", "A"), DULM_ERR_BUSY);
    EXPECT_EQ(dulm_builder_release(e), 0);
    // Registration sets flags to 1, so the removable bit is never set.
    EXPECT_EQ(dulm_builder_unregister("t", "A"), DULM_ERR_INCOMPATIBLE);
    EXPECT_EQ(dulm_builder_unregister("t", "Z"), DULM_ERR_NOT_FOUND);
    EXPECT_EQ(dulm_builder_unregister(nullptr, "A"), DULM_ERR_INVALID_ARGUMENT);
}

TEST_F(EngineTest, UnregisterRemovableEntryClosesTheGap) {
    DulmBuilderDesc a = make_test_descriptor("t", "A");
    DulmBuilderDesc b = make_test_descriptor("t", "B");
    ASSERT_EQ(dulm_register_builder(&a), 0);
    ASSERT_EQ(dulm_register_builder(&b), 0);
    dulm_find_builder("t", "A")->flags |= 2;  // only outside code can set it
    EXPECT_EQ(dulm_builder_unregister("t", "A"), 0);
    EXPECT_EQ(dulm_registry.builder_count, 1);
    // B slides from index 1 to index 0 and keeps the id it was given, so an index is no lasting
    // handle to an entry.
    EXPECT_EQ(dulm_registry.builders[0]->id, 2);
    // Two registrations and one removal make 3: removals count as well.
    EXPECT_EQ(dulm_registry.builder_generation, 3);
    DulmBuilderDesc c = make_test_descriptor("t", "C");
    ASSERT_EQ(dulm_register_builder(&c), 0);
    EXPECT_EQ(dulm_find_builder("t", "C")->id, 4);  // ids are never reused
}

TEST_F(EngineTest, GrowthBeyondEightAndAllocationFailures) {
    // Static storage keeps the descriptors, and the name strings they point into, alive beyond the
    // test body.
    static std::string names[20];
    static DulmBuilderDesc descs[20];
    for (int i = 0; i < 20; ++i) {
        names[i] = "B" + std::to_string(i);
        descs[i] = make_test_descriptor("t", names[i].c_str());
    }
    for (int i = 0; i < 8; ++i) ASSERT_EQ(dulm_register_builder(&descs[i]), 0);
    // The ninth needs the array to grow: fail that growth (entry, two names, realloc).
    dulm_alloc_fail_at(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dulm_register_builder(&descs[8]), DULM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory reallocation failed!\n");
    // The failed growth leaves the eight entries as they were.
    EXPECT_EQ(dulm_registry.builder_count, 8);
    // The same descriptor is tried again after each failure, with the first, second and third
    // allocation failing in turn; a half-made entry left behind would turn the status into a
    // duplicate error.
    for (int n = 1; n <= 3; ++n) {
        dulm_alloc_fail_at(n);
        EXPECT_EQ(dulm_register_builder(&descs[8]), DULM_ERR_OUT_OF_MEMORY) << n;
    }
    dulm_alloc_fail_at(0);
    for (int i = 8; i < 20; ++i) ASSERT_EQ(dulm_register_builder(&descs[i]), 0);
    EXPECT_EQ(dulm_registry.builder_count, 20);
    // Twenty entries do not fit in 16 places, so growth by doubling from 8 ends at 32.
    EXPECT_EQ(dulm_registry.builder_capacity, 32);
    // The four failed attempts used up no ids: the twentieth success gets id 20.
    EXPECT_EQ(dulm_find_builder("t", "B19")->id, 20);
}

TEST_F(EngineTest, StandardRegistrationWalksTheExistingList) {
    EXPECT_EQ(dulm_register_standart_builders(), 0);
}

TEST_F(EngineTest, LookupFindsEntriesThatMovedOrCameBack) {
    DulmBuilderDesc a = make_test_descriptor("t", "A");
    DulmBuilderDesc b = make_test_descriptor("t", "B");
    DulmBuilderDesc c = make_test_descriptor("t", "C");
    // A second descriptor with B's names lets the table tell the entry registered later from the
    // one removed.
    DulmBuilderDesc b2 = make_test_descriptor("t", "B");
    DulmBuilderDesc uc = make_test_descriptor("u", "C");
    for (DulmBuilderDesc *d : {&a, &b, &c}) ASSERT_EQ(dulm_register_builder(d), 0);
    for (const char *name : {"A", "B"}) dulm_find_builder("t", name)->flags |= 2;
    // Each step: a builder removed or registered (or neither), then a lookup and the
    // descriptor it must find (null: none).
    struct Step {
        const char *what;
        const char *removes;
        DulmBuilderDesc *registers;
        const char *ns, *name;
        const DulmBuilderDesc *found;
    };
    // The steps build on each other and cannot be reordered. A, B and C start at indices 0, 1 and
    // 2; removing A puts C at 1, where B was, and removing B puts C at 0, so a position remembered
    // from an earlier lookup would point at the wrong entry or past the end.
    const Step steps[] = {
        {"C looked up last", nullptr, nullptr, "t", "C", &c},
        {"the same name in another namespace", nullptr, nullptr, "u", "C", nullptr},
        {"A removed: C moves down", "A", nullptr, "t", "C", &c},
        {"B looked up where C was found", nullptr, nullptr, "t", "B", &b},
        {"B removed: C moves down again", "B", nullptr, "t", "B", nullptr},
        {"B registered again", nullptr, &b2, "t", "B", &b2},
        {"C still found", nullptr, nullptr, "t", "C", &c},
        {"u C registered after t C", nullptr, &uc, "u", "C", &uc},
        {"t C after u C", nullptr, nullptr, "t", "C", &c},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.removes) {
            ASSERT_EQ(dulm_builder_unregister("t", s.removes), 0);
        }
        if (s.registers) {
            ASSERT_EQ(dulm_register_builder(s.registers), 0);
        }
        // The entry is looked up afresh in each step and compared by its descriptor, since
        // removals shift the positions of the entries.
        const DulmBuilderEntry *e = dulm_find_builder(s.ns, s.name);
        EXPECT_EQ(e ? e->desc : nullptr, s.found);
    }
    EXPECT_EQ(dulm_register_builder(&b2), DULM_ERR_ALREADY_EXISTS);
}
