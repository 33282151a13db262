// The traits a builder files, as the engine reads them from records of every size the record
// has had: a plug-in built before focused_keys and pointer_in_place, or before
// settles_in_call, passes a shorter record, and the engine reads nothing past its end (nor its
// padding).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

#include "engine/core/builder_traits.h"
#include "engine/dulm_plugin.h"

namespace {

// The record as it stood before it grew: what an older plug-in's compiler lays out.
struct FirstTraits {
    int32_t quiet_input;
    DulmSettledCellsFn settled_cells;
    int32_t place_blind;
};
static_assert(sizeof(FirstTraits) >= DULM_BUILDER_TRAITS_FIRST_SIZE);

// The record before settles_in_call, as its plug-ins' compilers laid it out: its size takes
// in the padding after pointer_in_place.
struct PointerTraits {
    int32_t quiet_input;
    DulmSettledCellsFn settled_cells;
    int32_t place_blind;
    int32_t focused_keys;
    int32_t pointer_in_place;
};
static_assert(sizeof(PointerTraits) <= offsetof(DulmBuilderTraits, settles_in_call));

int first_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
int second_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
int third_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
int fourth_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
int padded_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }

struct Filed {
    bool quiet, blind, focused_keys, in_place, settles;
    bool operator==(const Filed &) const = default;
};

Filed filed_for(DulmHandleInputFn fn) {
    return Filed{dulm::handler_is_quiet(fn), dulm::handler_is_place_blind(fn),
                 dulm::handler_reads_focused_keys(fn), dulm::handler_reads_pointer_in_place(fn),
                 dulm::handler_settles_in_call(fn)};
}

// Files the record at `record` as an older plug-in's call does: the function itself, not
// this header's macro.
int file_first(const DulmBuilderDesc *desc, const void *record) {
    return (dulm_builder_set_traits)(desc, static_cast<const DulmBuilderTraits *>(record));
}

TEST(BuilderTraits, EachRecordSizeIsReadOnlyAsFarAsItReaches) {
    static DulmBuilderDesc descs[6];
    const FirstTraits first{1, nullptr, 1};
    // The first record in a block whose bytes past it are not 0: what lies beyond it in a
    // plug-in's memory is nothing the engine may read as traits.
    alignas(DulmBuilderTraits) unsigned char padded[sizeof(DulmBuilderTraits) + 16];
    std::memset(padded, 0x01, sizeof padded);
    std::memcpy(padded, &first, sizeof first);
    // The first record alone in a block of its own size (the sanitizer build sees a read
    // past it).
    auto *alone = static_cast<FirstTraits *>(std::malloc(sizeof(FirstTraits)));
    ASSERT_NE(alone, nullptr);
    *alone = FirstTraits{1, nullptr, 0};
    const DulmBuilderTraits today{1, nullptr, 0, 1, 1, 1};
    // The record before settles_in_call, every byte past its fields (its padding) not 0.
    alignas(DulmBuilderTraits) unsigned char pointer_record[sizeof(DulmBuilderTraits)];
    std::memset(pointer_record, 0x01, sizeof pointer_record);
    const PointerTraits before_settles{1, nullptr, 0, 1, 1};
    std::memcpy(pointer_record, &before_settles,
                offsetof(PointerTraits, pointer_in_place) + sizeof(int32_t));
    const struct Case {
        const char *what;
        DulmHandleInputFn fn;
        std::function<int(const DulmBuilderDesc *)> file;
        Filed want;
    } kCases[] = {
        {"the first record, more bytes after it", first_input,
         [&](const DulmBuilderDesc *d) { return file_first(d, padded); },
         {true, true, false, false, false}},
        {"the first record, alone in its block", second_input,
         [&](const DulmBuilderDesc *d) { return file_first(d, alone); },
         {true, false, false, false, false}},
        {"today's record through the header", third_input,
         [&](const DulmBuilderDesc *d) { return dulm_builder_set_traits(d, &today); },
         {true, false, true, true, true}},
        {"the record before settles_in_call, its padding not 0", padded_input,
         [&](const DulmBuilderDesc *d) {
             return dulm_builder_set_traits_sized(
                 d, reinterpret_cast<const DulmBuilderTraits *>(pointer_record),
                 sizeof(PointerTraits));
         },
         {true, false, true, true, false}},
        {"a later, longer record", fourth_input,
         [&](const DulmBuilderDesc *d) {
             alignas(DulmBuilderTraits) unsigned char later[sizeof(DulmBuilderTraits) + 8];
             std::memset(later, 0x01, sizeof later);
             std::memcpy(later, &today, sizeof today);
             return dulm_builder_set_traits_sized(
                 d, reinterpret_cast<const DulmBuilderTraits *>(later), sizeof later);
         },
         {true, false, true, true, true}},
    };
    for (size_t k = 0; k < std::size(kCases); ++k) {
        const Case &c = kCases[k];
        SCOPED_TRACE(c.what);
        descs[k] = DulmBuilderDesc{};
        descs[k].handle_input = c.fn;
        ASSERT_EQ(c.file(&descs[k]), 0);
        EXPECT_EQ(filed_for(c.fn), c.want);
    }
    std::free(alone);
}

int fifth_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }

// A thread that asked about an operation asks again after its traits were filed anew, by
// its own descriptor or by a second one that shares it: each answer is the filing's now.
TEST(BuilderTraits, AnswersFollowEveryNewFiling) {
    static DulmBuilderDesc own{}, sharing{};
    own.handle_input = sharing.handle_input = fifth_input;
    const DulmBuilderTraits quiet{1, nullptr, 1, 1, 0, 0}, loud{0, nullptr, 0, 0, 0, 0},
        reading{1, nullptr, 0, 0, 1, 1};
    const struct Step {
        const DulmBuilderDesc *desc;
        const DulmBuilderTraits *traits;
        Filed want;
    } steps[] = {
        {&own, &quiet, {true, true, true, false, false}},
        {&own, &reading, {true, false, false, true, true}},
        {&own, &loud, {false, false, false, false, false}},
        {&own, &quiet, {true, true, true, false, false}},
        // Quiet when either files it so; blind, keys when focused, in place and settling only
        // when both do.
        {&sharing, &reading, {true, false, false, false, false}},
    };
    for (const Step &step : steps) {
        ASSERT_EQ(dulm_builder_set_traits(step.desc, step.traits), 0);
        for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(filed_for(fifth_input), step.want);
    }
}

int sixth_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
int seventh_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }

// Descriptors that share an operation, filed apart with others between them: the operation's
// answers take in each of its descriptors (quiet when one files it so, the rest when all do)
// and the others' answers stay their own.
TEST(BuilderTraits, ASharedOperationIsJudgedByEveryDescriptorFiledForIt) {
    static DulmBuilderDesc shared[3], others[2];
    for (DulmBuilderDesc &d : shared) d.handle_input = sixth_input;
    others[0].handle_input = seventh_input;
    others[1].handle_input = nullptr;  // filed without an operation: in no answer
    const DulmBuilderTraits all{1, nullptr, 1, 1, 1, 1}, loud{0, nullptr, 0, 0, 0, 0},
        keys{1, nullptr, 0, 1, 0, 1};
    const struct Step {
        const DulmBuilderDesc *desc;
        const DulmBuilderTraits *traits;
        Filed shared_want, other_want;
    } steps[] = {
        {&shared[0], &all, {true, true, true, true, true}, {false, false, false, false, false}},
        {&others[0], &keys, {true, true, true, true, true}, {true, false, true, false, true}},
        {&shared[1], &keys, {true, false, true, false, true}, {true, false, true, false, true}},
        {&others[1], &all, {true, false, true, false, true}, {true, false, true, false, true}},
        {&shared[2], &loud, {true, false, false, false, false}, {true, false, true, false, true}},
        {&shared[2], &all, {true, false, true, false, true}, {true, false, true, false, true}},
        {&shared[1], &all, {true, true, true, true, true}, {true, false, true, false, true}},
    };
    for (const Step &step : steps) {
        ASSERT_EQ(dulm_builder_set_traits(step.desc, step.traits), 0);
        EXPECT_EQ(filed_for(sixth_input), step.shared_want);
        EXPECT_EQ(filed_for(seventh_input), step.other_want);
    }
}

int eighth_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
int ninth_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }

// A descriptor filed again with the traits it has keeps its answers; one whose operation
// changed since, filed with the same traits, is answered for its operation now.
TEST(BuilderTraits, FilingAgainAsFiledKeepsTheAnswersOfTheOperationNow) {
    static DulmBuilderDesc desc{};
    desc.handle_input = eighth_input;
    const DulmBuilderTraits quiet{1, nullptr, 1, 0, 1, 0};
    const Filed filed{true, true, false, true, false}, none{false, false, false, false, false};
    for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(dulm_builder_set_traits(&desc, &quiet), 0);
        EXPECT_EQ(filed_for(eighth_input), filed);
    }
    desc.handle_input = ninth_input;
    ASSERT_EQ(dulm_builder_set_traits(&desc, &quiet), 0);
    EXPECT_EQ(filed_for(ninth_input), filed);
    EXPECT_EQ(filed_for(eighth_input), none);
}

TEST(BuilderTraits, ARecordShorterThanTheFirstIsRefused) {
    static DulmBuilderDesc desc{};
    desc.handle_input = first_input;
    const DulmBuilderTraits traits{1, nullptr, 1, 1, 1, 0};
    for (const size_t size : {size_t{0}, sizeof(int32_t), DULM_BUILDER_TRAITS_FIRST_SIZE - 1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(dulm_builder_set_traits_sized(&desc, &traits, size), DULM_ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(dulm_builder_set_traits_sized(nullptr, &traits, sizeof traits), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_builder_set_traits_sized(&desc, nullptr, sizeof traits), DULM_ERR_INVALID_ARGUMENT);
}

}  // namespace
